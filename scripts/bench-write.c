/* scripts/bench's reference for the C library's own start-up: the same bytes through write(2), built as a static PIE with the program's hardening. */
#include <unistd.h>

#include "bench-bytes.h"

int main(void)
{
	(void)!write(1, out, sizeof out - 1);
	(void)!write(2, err, sizeof err - 1);
	return 0;
}
