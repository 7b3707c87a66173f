/* scripts/bench's baseline: the same bytes through C stdio, built as a static PIE with the program's hardening. */
#include <stdio.h>

#include "bench-bytes.h"

int main(void)
{
	fputs(out, stdout);
	fflush(stdout);
	fputs(err, stderr);
	return 0;
}
