/* scripts/bench's driver: times interleaved starts of each program, from the page-cache state
 * one exec leaves, and prints each one's median wall time (ns) and minor faults.
 * bench-driver RUNS WARMUP PROGRAM... */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static posix_spawn_file_actions_t to_null;

static long long now_ns(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* One start to exit: its wall time, and its minor faults through *faults. */
static long long run(const char *program, long *faults)
{
	char *argv[] = {(char *)program, NULL};
	struct rusage usage;
	int status;
	pid_t pid;
	long long start = now_ns();
	if (posix_spawn(&pid, program, &to_null, NULL, argv, environ) != 0) {
		perror(program);
		exit(1);
	}
	if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		fprintf(stderr, "bench-driver: %s did not exit 0\n", program);
		exit(1);
	}
	long long elapsed = now_ns() - start;
	*faults = usage.ru_minflt;
	return elapsed;
}

/* Drops the file's pages from the page cache, so that the next exec reads it back the way every
 * other program is read: a file written in small blocks (a linker's) and one written in large
 * ones (cp's) are otherwise cached differently, and start at different costs. */
static void evict(const char *program)
{
	int fd = open(program, O_RDONLY);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0 || fsync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
		perror(program);
		exit(1);
	}
	long page = sysconf(_SC_PAGESIZE);
	size_t pages = (st.st_size + page - 1) / page, cached = 0;
	void *map = mmap(NULL, st.st_size, PROT_READ, MAP_SHARED, fd, 0);
	unsigned char *resident = malloc(pages);
	if (map != MAP_FAILED && resident && mincore(map, st.st_size, resident) == 0)
		for (size_t i = 0; i < pages; ++i)
			cached += resident[i] & 1;
	if (cached)
		fprintf(stderr, "bench-driver: %zu of %zu pages of %s stayed cached\n", cached, pages, program);
	free(resident);
	if (map != MAP_FAILED)
		munmap(map, st.st_size);
	close(fd);
}

static int by_value(const void *a, const void *b)
{
	long long x = *(const long long *)a, y = *(const long long *)b;
	return (x > y) - (x < y);
}

static long long median(long long *values, int n)
{
	qsort(values, n, sizeof *values, by_value);
	return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int main(int argc, char **argv)
{
	if (argc < 4) {
		fprintf(stderr, "usage: bench-driver RUNS WARMUP PROGRAM...\n");
		return 2;
	}
	int runs = atoi(argv[1]), warmup = atoi(argv[2]), n = argc - 3;
	char **programs = argv + 3;
	/* Opened once here: three opens in every child would add their cost to every program alike. */
	int null = open("/dev/null", O_RDWR | O_CLOEXEC);
	if (null < 0) {
		perror("/dev/null");
		return 1;
	}
	posix_spawn_file_actions_init(&to_null);
	for (int fd = 0; fd < 3; ++fd)
		posix_spawn_file_actions_adddup2(&to_null, null, fd);

	long long *wall = malloc(sizeof *wall * runs * n), *faults = malloc(sizeof *faults * runs * n);
	int *order = malloc(sizeof *order * n);
	if (!wall || !faults || !order)
		return 1;
	long fault;
	for (int p = 0; p < n; ++p)
		evict(programs[p]);
	for (int p = 0; p < n; ++p)
		run(programs[p], &fault);

	/* Each round runs every program once in a new random order, so that the drift of a shared
	 * machine's load falls on all of them alike. */
	uint64_t seed = (uint64_t)now_ns() | 1;
	for (int round = 0; round < warmup + runs; ++round) {
		for (int p = 0; p < n; ++p)
			order[p] = p;
		for (int p = n - 1; p > 0; --p) {
			seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
			int q = (int)(seed % (uint64_t)(p + 1)), t = order[p];
			order[p] = order[q], order[q] = t;
		}
		for (int i = 0; i < n; ++i) {
			int p = order[i];
			long long elapsed = run(programs[p], &fault);
			if (round >= warmup) {
				wall[(long)p * runs + round - warmup] = elapsed;
				faults[(long)p * runs + round - warmup] = fault;
			}
		}
	}
	for (int p = 0; p < n; ++p)
		printf("%s %lld %lld\n", programs[p], median(wall + (long)p * runs, runs),
		       median(faults + (long)p * runs, runs));
	return 0;
}
