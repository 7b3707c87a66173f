// GalvorenThimbrax: names itself once on standard output, then once on standard error.
#include <csignal>
#include <iostream>

#include "messages.h"

int main(int /*argc*/, char ** /*argv*/, char ** /*envp*/)
{
	// A pipe whose reader is gone, or a file past the size limit, then fails the write
	// instead of ending the process.
#ifdef SIGPIPE
	(void)std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
	(void)std::signal(SIGXFSZ, SIG_IGN);
#endif
	std::cout << output_message << std::endl;
	std::cerr << error_message << std::endl;
	return 0;
}
