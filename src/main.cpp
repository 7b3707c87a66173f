// GalvorenThimbrax: names itself once on standard output, then once on standard error.
#include <csignal>
#include <iostream>

#include "messages.h"

int main(int /*argc*/, char ** /*argv*/, char ** /*envp*/)
{
#ifdef SIGPIPE
	// A pipe whose reader is gone then fails the write instead of ending the process.
	(void)std::signal(SIGPIPE, SIG_IGN);
#endif
	std::cout << output_message << std::endl;
	std::cerr << error_message << std::endl;
	return 0;
}
