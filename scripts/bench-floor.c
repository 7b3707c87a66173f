/* scripts/bench's floor: the program's three system calls (write, write, exit_group) and no
 * C runtime at all, so that no start can be cheaper. x86_64 Linux only. */
#include <sys/syscall.h>

#include "bench-bytes.h"

static long call(long number, long a, long b, long c)
{
	long result;
	__asm__ volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
	return result;
}

void _start(void)
{
	call(SYS_write, 1, (long)out, sizeof out - 1);
	call(SYS_write, 2, (long)err, sizeof err - 1);
	call(SYS_exit_group, 0, 0, 0);
	for (;;)
		;
}
