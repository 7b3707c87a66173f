#!/usr/bin/env python3
"""Starts the program once per case with its three standard streams set up as the case says
(separate pipes or files, one shared pipe or file, a file appended to twice, a stream closed,
full, with its reader gone or on a file at a size limit, a pseudo-terminal for standard output,
standard error or both with the line discipline's onlcr off, odd or many arguments, an empty
environment, a UTF-8, an ASCII-only or a missing locale, standard input closed or held open) and
compares every byte of each stream, and the exit status, with the expected bytes. The load case
starts it 10,000 times, 16 at a time (--load-runs), and compares every run in full. BROKEN_BY
names for each case the fault program that breaks it. --compare-windows: the case names against
the Windows driver's instead."""

import argparse
import contextlib
import os
import re
import pty
import resource
import selectors
import signal
import subprocess
import sys
import tempfile
import termios
import time
from dataclasses import dataclass

# Where a case sends one output stream.
PIPE = "pipe"                # a pipe of its own, drained by the driver
FILE = "file"                # a file of its own
SHARED_PIPE = "shared pipe"  # one pipe for both streams, as 2>&1 into a pipe
SHARED_FILE = "shared file"  # one open file for both streams, as >f 2>&1
APPEND = "append"            # both streams appended to one file that every run of the case reuses
CLOSED = "closed"            # no descriptor at all
FULL = "full"                # /dev/full: every write fails with ENOSPC
BROKEN = "broken"            # a pipe whose read end was closed before the start
NUL = "nul"                  # /dev/null: every write succeeds and is dropped
TTY = "terminal"             # a pseudo-terminal of its own, onlcr off so that LF stays LF
SHARED_TTY = "shared terminal"  # one pseudo-terminal for both streams, onlcr off

# Where a case takes standard input from.
NULL = "null"                # /dev/null
STDIN_CLOSED = CLOSED
HELD = "held"                # a pipe that the driver holds open and never writes


@dataclass
class Case:
    name: str
    out: str = PIPE
    err: str = PIPE
    stdin: str = NULL
    args: tuple = ()
    env: dict = None         # None: the driver's own environment
    runs: int = 1            # None: as many as --load-runs says
    parallel: int = 1
    file_limit: int = None   # RLIMIT_FSIZE in bytes: files then hold only that many leading bytes


ODD_BYTES = (b"", b" ", b"-", b"--help", b"/?", b"\x01\x7f", b"\xff\xfe\xfd", b"%s%n%x",
             "中文".encode("gbk"), "中文".encode("utf-8"), b"a\nb\rc", b"$HOME `id` ;|&")

CASES = [
    Case("separate_pipes"),
    Case("separate_files", out=FILE, err=FILE),
    Case("shared_pipe", out=SHARED_PIPE, err=SHARED_PIPE),
    Case("shared_file", out=SHARED_FILE, err=SHARED_FILE),
    Case("appended_twice_to_one_file", out=APPEND, err=APPEND, runs=2),
    Case("stdout_closed", out=CLOSED),
    Case("stdout_full", out=FULL),
    Case("stdout_reader_gone", out=BROKEN),
    Case("stderr_closed", err=CLOSED),
    Case("stderr_full", err=FULL),
    Case("stderr_reader_gone", err=BROKEN),
    Case("both_closed", out=CLOSED, err=CLOSED),
    Case("both_full", out=FULL, err=FULL),
    Case("both_readers_gone", out=BROKEN, err=BROKEN),
    Case("stdout_nul", out=NUL),
    Case("stderr_nul", err=NUL),
    Case("both_nul", out=NUL, err=NUL),
    Case("many_arguments", args=tuple(b"arg%d" % i for i in range(1000))),
    Case("arguments_with_odd_bytes", args=ODD_BYTES),
    # Windows caps a whole command line at 32767 characters; stay under it so both builds share the row.
    Case("very_long_argument", args=(b"x" * 30000,)),
    Case("empty_environment", env={}),
    # A program that honoured the locale would convert, pad or abort (an unknown name throws).
    Case("utf8_locale", env={"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}),
    Case("ascii_only_locale", env={"LANG": "POSIX", "LC_ALL": "C"}),
    Case("locale_not_installed", env={"LANG": "xx_XX.GBK", "LC_ALL": "xx_XX.UTF-8"}),
    # Past RLIMIT_FSIZE a write raises SIGXFSZ, which by default ends the process.
    Case("stdout_file_size_limit_zero", out=FILE, file_limit=0),
    Case("stderr_file_size_limit_zero", err=FILE, file_limit=0),
    Case("shared_file_size_limit_inside_stderr", out=SHARED_FILE, err=SHARED_FILE, file_limit=40),
    # A program that wrote otherwise to a terminal (isatty) would differ here; the line
    # discipline's onlcr is off, so the terminal passes on exactly the bytes written.
    Case("stdout_on_terminal_onlcr_off", out=TTY),
    Case("stderr_on_terminal_onlcr_off", err=TTY),
    Case("both_on_one_terminal_onlcr_off", out=SHARED_TTY, err=SHARED_TTY),
    Case("stdin_closed", stdin=STDIN_CLOSED),
    Case("stdin_held_open_never_written", stdin=HELD),
    Case("load", runs=None, parallel=16),
]

# The cases that only one driver runs, and why; every other case has the same name in both, and
# the drivers.same_cases test compares this table's names with tests/windows/conformance.cpp's.
CLOSED_WHY = ("a descriptor closed at the start, which no Windows handle stands for (the Windows"
              " driver's NULL and invalid handles are rows of its own); from-linux.* runs these rows"
              " on the .exe through Wine")
NO_FILE_SIZE_LIMIT = "Windows has no file-size limit (RLIMIT_FSIZE, SIGXFSZ)"
NO_TERMINAL = "a Windows console is no terminal with a line discipline"
NO_LOCALE = "a Windows C runtime does not read LANG or LC_ALL"
NO_DEV_FULL = "Windows has no device on which every write fails, as /dev/full"
HANDLE_WHY = "a handle value that names nothing, which a POSIX descriptor cannot be (the closed rows)"
ONE_SIDED = {
    "posix": {
        "stdout_closed": CLOSED_WHY, "stderr_closed": CLOSED_WHY, "both_closed": CLOSED_WHY,
        "stdin_closed": CLOSED_WHY,
        "stdout_full": NO_DEV_FULL, "stderr_full": NO_DEV_FULL, "both_full": NO_DEV_FULL,
        "utf8_locale": NO_LOCALE, "ascii_only_locale": NO_LOCALE, "locale_not_installed": NO_LOCALE,
        "stdout_file_size_limit_zero": NO_FILE_SIZE_LIMIT, "stderr_file_size_limit_zero": NO_FILE_SIZE_LIMIT,
        "shared_file_size_limit_inside_stderr": NO_FILE_SIZE_LIMIT,
        "stdout_on_terminal_onlcr_off": NO_TERMINAL, "stderr_on_terminal_onlcr_off": NO_TERMINAL,
        "both_on_one_terminal_onlcr_off": NO_TERMINAL,
    },
    "windows": {
        "stdout_invalid_handle": HANDLE_WHY, "stderr_invalid_handle": HANDLE_WHY,
        "both_invalid_handles": HANDLE_WHY, "stdin_invalid_handle": HANDLE_WHY,
        "stdout_null_handle": HANDLE_WHY, "stderr_null_handle": HANDLE_WHY, "both_null_handles": HANDLE_WHY,
        "stdin_null_handle": HANDLE_WHY,
    },
}


# What shows that each case can fail: the fault of tests/fixtures/wrong.cpp (WRONG_<FAULT>) whose
# program the case must fail in its driver.wrong_<fault> test (tests/CMakeLists.txt's faults), or
# why none of those faults can break it; drivers.same_cases fails a case that this table lacks.
ONE_STREAM = ("none: wrong.cpp's faults write each stream's own bytes (in the other order), or fail"
              " only given arguments or only side by side, and this case starts once, with no"
              " argument, each stream on its own")
BROKEN_BY = {
    "shared_pipe": "ORDER", "shared_file": "ORDER", "appended_twice_to_one_file": "ORDER",
    "shared_file_size_limit_inside_stderr": "ORDER", "both_on_one_terminal_onlcr_off": "ORDER",
    "many_arguments": "STATUS", "arguments_with_odd_bytes": "STATUS", "very_long_argument": "STATUS",
    "load": "CONCURRENT",
    **{name: ONE_STREAM for name in (
        "separate_pipes", "separate_files", "stdout_closed", "stdout_full", "stdout_reader_gone",
        "stderr_closed", "stderr_full", "stderr_reader_gone", "both_closed", "both_full", "both_readers_gone",
        "stdout_nul", "stderr_nul", "both_nul", "empty_environment", "utf8_locale", "ascii_only_locale",
        "locale_not_installed", "stdout_file_size_limit_zero", "stderr_file_size_limit_zero",
        "stdout_on_terminal_onlcr_off", "stderr_on_terminal_onlcr_off", "stdin_closed",
        "stdin_held_open_never_written")},
}


def broken_problems(wrong, faults):
    """The cases whose BROKEN_BY names no fault of the program WRONG (its source) that the FAULTS
    (FAULT|failing,...|passing,... as tests/CMakeLists.txt gives them) fail them with, nor why."""
    with open(wrong, encoding="utf-8") as f:
        defined = set(re.findall(r"^#ifdef WRONG_([A-Z_]+)$", f.read(), re.M))
    failing = {fault.split("|")[0]: fault.split("|")[1].split(",") for fault in faults}
    problems = []
    for case in CASES:
        fault = BROKEN_BY.get(case.name)
        if fault is None:
            problems.append("%s: BROKEN_BY names no fault of %s that breaks it, nor why none can"
                            % (case.name, wrong))
        elif not fault.startswith("none: ") and fault not in defined:
            problems.append("%s: BROKEN_BY names WRONG_%s, which %s lacks" % (case.name, fault, wrong))
        elif not fault.startswith("none: ") and case.name not in failing.get(fault, ()):
            problems.append("%s: BROKEN_BY names WRONG_%s, whose driver.wrong_%s test does not fail it"
                            % (case.name, fault, fault.lower()))
    problems += ["%s: BROKEN_BY names a case the table lacks" % name for name in BROKEN_BY
                 if name not in {c.name for c in CASES}]
    return problems


def windows_cases(path):
    """The case names of the Windows driver's table: the first string of each row of cases()."""
    with open(path, encoding="utf-8") as f:
        source = f.read()
    table = re.search(r"^std::vector<Case> cases\(\)\n\{\n(.*?)^\}", source, re.M | re.S)
    if not table:
        raise SystemExit("%s: no cases() table" % path)
    return re.findall(r'^\s*\{"([a-z0-9_]+)"', table.group(1), re.M)


def compare_cases(path):
    """The problems of the two drivers' case names against ONE_SIDED."""
    names = {"posix": [c.name for c in CASES], "windows": windows_cases(path)}
    problems = []
    for side, other in (("posix", "windows"), ("windows", "posix")):
        for name in names[side]:
            if name not in names[other] and name not in ONE_SIDED[side]:
                problems.append("%s: only the %s driver runs it, and ONE_SIDED does not say why" % (name, side))
        for name in ONE_SIDED[side]:
            if name not in names[side] or name in names[other]:
                problems.append("%s: ONE_SIDED says only the %s driver runs it; posix: %s, windows: %s" % (
                    name, side, name in names["posix"], name in names["windows"]))
    return problems


def hexdump(data):
    if not data:
        return "    (none)"
    rows = (data[i:i + 16] for i in range(0, len(data), 16))
    return "\n".join("    " + " ".join("%02x" % b for b in row) for row in rows)


def compare(what, expected, actual):
    if expected == actual:
        return []
    return ["%s: expected %d bytes, got %d\n  expected:\n%s\n  actual:\n%s"
            % (what, len(expected), len(actual), hexdump(expected), hexdump(actual))]


def open_terminal():
    """A pseudo-terminal that passes LF on as LF: its master and slave descriptors."""
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.ONLCR
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    return master, slave


def read_terminal(master):
    """All that reached the terminal, once every slave descriptor is closed (then read fails with EIO)."""
    data = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    os.close(master)
    return data


def open_target(mode, path, shared):
    """What Popen takes for one output stream, and what the driver closes once the child has started."""
    if mode in (PIPE, SHARED_PIPE):
        return subprocess.PIPE, None
    if mode in (SHARED_FILE, APPEND):
        return shared, None
    if mode == CLOSED:
        return subprocess.DEVNULL, None
    if mode in (TTY, SHARED_TTY):
        return None, None
    if mode == BROKEN:
        r, w = os.pipe()
        os.close(r)
        return w, w
    f = open({FULL: "/dev/full", NUL: "/dev/null"}.get(mode, path), "wb")
    return f, f


def run_once(case, cfg, tmp, number):
    problems = []
    path = {name: os.path.join(tmp, name) for name in ("stdout", "stderr", "shared")}
    shared = None
    if case.out in (SHARED_FILE, APPEND):
        shared = open(path["shared"], "ab" if case.out == APPEND else "wb")
    out, out_close = open_target(case.out, path["stdout"], shared)
    err, err_close = open_target(case.err, path["stderr"], shared)
    if case.err == SHARED_PIPE:
        err = subprocess.STDOUT
    terminals = {}
    for stream, mode in (("stdout", case.out), ("stderr", case.err)):
        if mode in (TTY, SHARED_TTY) and not (mode == SHARED_TTY and terminals):
            terminals[stream] = open_terminal()
    if case.out == TTY or case.out == SHARED_TTY:
        out = out_close = terminals["stdout"][1]
    if case.err == TTY:
        err = err_close = terminals["stderr"][1]
    elif case.err == SHARED_TTY:
        err = out

    held = None
    stdin = subprocess.DEVNULL
    if case.stdin == HELD:
        stdin, held = os.pipe()
    closing = [fd for fd, mode in ((0, case.stdin), (1, case.out), (2, case.err)) if mode == CLOSED]

    def set_up_child():
        for fd in closing:
            os.close(fd)
        if case.file_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (case.file_limit, case.file_limit))

    env = os.environ if case.env is None else case.env
    try:
        child = subprocess.Popen(cfg.launcher + [cfg.program, *case.args], stdin=stdin, stdout=out,
                                 stderr=err, env=env, preexec_fn=set_up_child if closing or case.file_limit is not None else None)
    finally:
        for f in (out_close, err_close, shared):
            if isinstance(f, int):
                os.close(f)
            elif f is not None:
                f.close()
        if held is not None:
            os.close(stdin)
    try:
        captured_out, captured_err = child.communicate(timeout=cfg.timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        try:
            captured_out, captured_err = child.communicate(timeout=2)
        except subprocess.TimeoutExpired as held_open:
            # A descendant still holds the pipes: give up on them and keep what arrived.
            captured_out, captured_err = held_open.stdout or b"", held_open.stderr or b""
            for pipe in (child.stdout, child.stderr):
                if pipe is not None:
                    pipe.close()
            child.wait()
        problems.append("run %d: still running after %gs" % (number, cfg.timeout))
    finally:
        if held is not None:
            os.close(held)

    received = {stream: read_terminal(master) for stream, (master, _) in terminals.items()}
    return problems + judge(case, cfg, number, child.returncode, captured_out, captured_err, received, path)


def judge(case, cfg, number, returncode, captured_out, captured_err, received, path):
    """The problems of one ended run: its status, and each stream as the case captured it."""
    problems = []
    # Wine's loader, failing before the program runs, says so on standard error in its own words
    # ("wine: failed to map the shared user data"); the program never writes such a line.
    said = (captured_err or b"") if case.err == PIPE else (captured_out or b"") if case.out == SHARED_PIPE else b""
    if cfg.launcher and returncode != 0 and re.search(rb"(^|\n)wine: ", said):
        raise WineFailed(said.decode(errors="replace").strip())

    if returncode < 0:
        problems.append("run %d: ended by signal %s" % (number, signal.Signals(-returncode).name))
    elif returncode != 0:
        problems.append("run %d: exit status %d, expected 0" % (number, returncode))

    expected = cfg.expected
    in_file = {stream: data[:case.file_limit] for stream, data in expected.items()}
    if case.out == PIPE:
        problems += compare("stdout", expected["stdout"], captured_out)
    if case.err == PIPE:
        problems += compare("stderr", expected["stderr"], captured_err)
    if case.out == SHARED_PIPE:
        problems += compare("shared pipe", expected["shared"], captured_out)
    for stream, mode in (("stdout", case.out), ("stderr", case.err)):
        if mode == TTY:
            problems += compare(stream + " terminal", expected[stream], received[stream])
    if case.out == SHARED_TTY:
        problems += compare("shared terminal", expected["shared"], received["stdout"])
    for stream, mode in (("stdout", case.out), ("stderr", case.err)):
        if mode == FILE:
            problems += compare(stream + " file", in_file[stream], read(path[stream]))
    if case.out == SHARED_FILE:
        problems += compare("shared file", in_file["shared"], read(path["shared"]))
    return problems


def read(path):
    with open(path, "rb") as f:
        return f.read()


class WineFailed(Exception):
    """A start that Wine itself failed, not the program."""


# Wine's own failed starts, retried, for the count each test prints.
WINE_RETRIES = []
WINE_TRIES = 4


def run_case(case, cfg):
    runs = cfg.load_runs if case.runs is None else case.runs
    if case.parallel > 1:
        return run_side_by_side(case, cfg, runs)
    # Each run that writes files of its own gets a directory for them.
    own_files = FILE in (case.out, case.err) or case.out == SHARED_FILE
    with tempfile.TemporaryDirectory() as tmp:
        def one(number):
            for attempt in range(WINE_TRIES):
                with tempfile.TemporaryDirectory(dir=tmp) if own_files else contextlib.nullcontext(tmp) as where:
                    try:
                        return run_once(case, cfg, where, number)
                    except WineFailed as failure:
                        WINE_RETRIES.append(str(failure))
            return ["run %d: Wine failed to start it %d times: %s" % (number, WINE_TRIES, WINE_RETRIES[-1])]

        problems = [p for number in range(runs) for p in one(number)]
        if case.out == APPEND:
            problems += compare("file after %d runs" % runs, cfg.expected["shared"] * runs,
                                read(os.path.join(tmp, "shared")))
    return problems


@dataclass
class Running:
    """A run started side by side with others, until both its pipes reach their end."""
    number: int
    failed: int              # Wine's failed starts of this run so far
    started: float
    captured: dict           # what each pipe brought
    open_pipes: int = 2


def run_side_by_side(case, cfg, runs):
    """The runs of a case on pipes of its own, case.parallel of them at a time, driven from this
    one thread: a thread for each start cost the driver more than the starts cost."""
    if (case.out, case.err, case.stdin, case.file_limit) != (PIPE, PIPE, NULL, None):
        raise ValueError("%s: only runs on pipes of their own run side by side" % case.name)
    env = os.environ if case.env is None else case.env
    waiting = [(number, 0) for number in reversed(range(runs))]
    running = {}
    results = {}
    with selectors.DefaultSelector() as selector:
        def end(child, late=False):
            run = running.pop(child)
            for pipe in (child.stdout, child.stderr):
                if not pipe.closed:
                    selector.unregister(pipe)
                    pipe.close()
            if late:
                child.kill()
            problems = ["run %d: still running after %gs" % (run.number, cfg.timeout)] if late else []
            try:
                problems += judge(case, cfg, run.number, child.wait(), run.captured[child.stdout],
                                  run.captured[child.stderr], {}, {})
            except WineFailed as failure:
                WINE_RETRIES.append(str(failure))
                if run.failed + 1 < WINE_TRIES:
                    waiting.append((run.number, run.failed + 1))
                    return
                problems = ["run %d: Wine failed to start it %d times: %s" % (run.number, WINE_TRIES, failure)]
            results[run.number] = problems

        while waiting or running:
            while waiting and len(running) < case.parallel:
                number, failed = waiting.pop()
                child = subprocess.Popen(cfg.launcher + [cfg.program, *case.args], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                running[child] = Running(number, failed, time.monotonic(), {child.stdout: b"", child.stderr: b""})
                for pipe in (child.stdout, child.stderr):
                    selector.register(pipe, selectors.EVENT_READ, child)
            for key, _ in selector.select(timeout=1):
                child = key.data
                data = os.read(key.fd, 65536)
                if data:
                    running[child].captured[key.fileobj] += data
                    continue
                selector.unregister(key.fileobj)
                key.fileobj.close()
                running[child].open_pipes -= 1
                if not running[child].open_pipes:
                    end(child)
            now = time.monotonic()
            for child in [c for c, run in running.items() if now - run.started > cfg.timeout]:
                end(child, late=True)
    return [p for number in sorted(results) for p in results[number]]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", help="the program to start")
    parser.add_argument("--launcher", action="append", default=[],
                        help="a word of the command put in front of the program (repeatable), e.g. wine")
    parser.add_argument("--expected", help="the directory of the expected-bytes files")
    parser.add_argument("--eol", choices=("lf", "crlf"), default="lf",
                        help="the line ending of the expected bytes")
    parser.add_argument("--timeout", type=float, default=20.0, help="seconds one run may take")
    parser.add_argument("--load-runs", type=int, default=10000, help="runs of the load case")
    parser.add_argument("--list", action="store_true", help="print the case names and stop")
    parser.add_argument("--compare-windows", metavar="SOURCE",
                        help="compare the case names with the Windows driver's source, and stop")
    parser.add_argument("--broken-by", nargs=2, metavar=("WRONG", "FAULTS"),
                        help="with --compare-windows, also hold BROKEN_BY to the fault program's source"
                             " and the driver tests' faults (space-separated)")
    parser.add_argument("cases", nargs="*", help="the cases to run (all by default)")
    cfg = parser.parse_args()

    if cfg.list:
        print("\n".join(c.name for c in CASES))
        return 0
    if cfg.compare_windows:
        problems = compare_cases(cfg.compare_windows)
        if cfg.broken_by:
            problems += broken_problems(cfg.broken_by[0], cfg.broken_by[1].split())
        print("\n".join(problems) or "both drivers run the same cases but those ONE_SIDED names"
              + (", and each case can fail" if cfg.broken_by else ""))
        return 1 if problems else 0
    if not cfg.program or not cfg.expected:
        parser.error("--program and --expected are required")

    cfg.expected = {stream: read(os.path.join(cfg.expected, "%s-%s.bin" % (stream, cfg.eol)))
                    for stream in ("stdout", "stderr", "shared")}

    status = run_table(parser, CASES, cfg.cases, lambda case: run_case(case, cfg))
    if cfg.launcher:
        print("Wine's own failed starts, retried: %d%s" % (len(WINE_RETRIES), "".join(
            "\n  " + said for said in sorted(set(WINE_RETRIES)))))
    return status


def run_table(parser, cases, names, run):
    """Runs the named cases (all by default) through run(case), which returns its problems;
    prints one line a case and its first problems, and returns the exit status."""
    known = {c.name: c for c in cases}
    unknown = [name for name in names if name not in known]
    if unknown:
        parser.error("no such case: " + ", ".join(unknown))
    failed = 0
    for case in [known[n] for n in names] or cases:
        problems = run(case)
        print("%s %s" % ("FAIL" if problems else "ok  ", case.name))
        for p in problems[:5]:
            print("  " + p.replace("\n", "\n  "))
        if len(problems) > 5:
            print("  ... and %d more" % (len(problems) - 5))
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
