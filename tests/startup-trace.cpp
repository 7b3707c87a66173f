// startup-trace PROGRAM < ADDRESSES: runs PROGRAM once with a breakpoint at each link-time
// address read (in hex, one per line) and prints those it reaches, in the order first reached.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <elf.h>
#include <fcntl.h>
#include <map>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__)
using registers = user_regs_struct;
static auto &pc(registers &regs) { return regs.rip; }
// The breakpoint instruction, the bits of a word it overwrites, and how far past its address the
// reported pc lies.
static const uint64_t trap = 0xcc, trap_mask = 0xff, trap_size = 1; // int3, reported past itself
#elif defined(__aarch64__)
using registers = user_pt_regs;
static auto &pc(registers &regs) { return regs.pc; }
static const uint64_t trap = 0xd4200000, trap_mask = 0xffffffff, trap_size = 0; // brk #0
#endif

static void fail(const char *what)
{
    std::perror(what);
    std::exit(2);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: startup-trace PROGRAM < ADDRESSES\n");
        return 2;
    }
    // Only the entry address is needed from the header; it is later subtracted from the pc at the
    // first stop.
    Elf64_Ehdr header{};
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0 || read(fd, &header, sizeof header) != sizeof header)
        fail(argv[1]);
    close(fd);
    // Keyed by link-time address, so an address read twice gets one breakpoint.
    std::map<uint64_t, long> words; // address: the word that the breakpoint replaced
    uint64_t address = 0;
    while (std::scanf("%" SCNx64, &address) == 1)
        words[address] = 0;

    pid_t pid = fork();
    if (pid == 0) {
        // The child's own output must not mix with the addresses printed on standard output.
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // Makes a successful exec stop the child with SIGTRAP before its first instruction, which
        // the parent waits for.
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execl(argv[1], argv[1], static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    registers regs{};
    iovec iov{&regs, sizeof regs};
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
        ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &iov) != 0)
        fail("startup-trace: the first stop");
    // The first stop is at the entry point: it gives the address the PIE was loaded at.
    const uint64_t base = pc(regs) - header.e_entry;
    for (auto &[at, word] : words) {
        // PEEKTEXT returns the word itself, so -1 may be valid data and only errno tells a
        // failure.
        errno = 0;
        word = ptrace(PTRACE_PEEKTEXT, pid, at + base, nullptr);
        // On x86_64 only the low byte changes: 0x1122334455667788 becomes 0x11223344556677cc.
        auto set = static_cast<long>((static_cast<uint64_t>(word) & ~trap_mask) | trap);
        if (errno != 0 || ptrace(PTRACE_POKETEXT, pid, at + base, set) != 0)
            fail("startup-trace: setting a breakpoint");
    }
    for (;;) {
        // The null last argument resumes the child without delivering the SIGTRAP that stopped it.
        if (ptrace(PTRACE_CONT, pid, nullptr, nullptr) != 0)
            fail("startup-trace: PTRACE_CONT");
        waitpid(pid, &status, 0);
        if (!WIFSTOPPED(status))
            break;
        if (WSTOPSIG(status) != SIGTRAP || ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &iov) != 0)
            fail("startup-trace: an unexpected stop");
        // On x86_64, with base 0x555555554000, a pc of 0x55555555513a gives 0x1139.
        const uint64_t at = pc(regs) - trap_size - base;
        auto hit = words.find(at);
        if (hit == words.end())
            fail("startup-trace: a stop at no breakpoint");
        std::printf("%" PRIx64 "\n", at);
        // Back to the replaced instruction, which then runs from its start. The breakpoint is not
        // set again, so later passes print nothing.
        pc(regs) = at + base;
        if (ptrace(PTRACE_POKETEXT, pid, at + base, hit->second) != 0 ||
            ptrace(PTRACE_SETREGSET, pid, NT_PRSTATUS, &iov) != 0)
            fail("startup-trace: removing a breakpoint");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The raw wait status: an exit code of 1 shows as 0x100.
        std::fprintf(stderr, "startup-trace: %s ended with status 0x%x\n", argv[1], status);
        return 2;
    }
    return 0;
}
