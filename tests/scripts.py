#!/usr/bin/env python3
"""Runs scripts/test, .ci/run and scripts/run from a copy of the tree, with stub cmake, ctest and
apt-get on PATH where a case says, and checks their exit status, what they name and what they run;
reads the CI workflow and the jobs that scripts/test lists for it, runs each reader of the
table of targets on a changed copy of it, and tests/tools/install with a stub npm."""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

from conformance import compare, run_table

# What scripts/test runs besides the stubs; only these and the stubs are on its PATH.
SYSTEM_TOOLS = ("bash", "env", "stat", "id", "getent", "cut", "setpriv", "sort", "paste", "nproc",
                "dirname", "grep", "cat", "mkdir", "touch", "tee", "sleep", "nice")
# What the native, native-asan and native-clang legs look for before they run.
LEG_TOOLS = ("g++", "python3", "checksec", "strace", "dpkg-deb", "rpmbuild", "rpmlint", "ld.lld",
             "objdump", "lintian", "clang-tidy", "cppcheck", "groff", "clang++")
LINT_TESTS = "  Test #1: lint.clang-tidy\n  Test #2: lint.cppcheck\n"
# What build/native alone runs: the lints, and the tests of the scripts and of the bench.
NATIVE_TESTS = LINT_TESTS + "  Test #3: bench\n  Test #4: scripts.run_prints_only_the_program\n"
ASAN_HELP = "Available flags for AddressSanitizer:\n"

# A workflow logs its start and end as events, $STUB_SLEEP seconds apart, and the failing one says so.
STUB_CMAKE = """#!/bin/sh
echo "$*" >>"$STUB_LOG"
for preset; do :; done
echo "start $preset" >>"$STUB_LOG.events"
echo $$ >>"$STUB_LOG.pids"
sleep "${STUB_SLEEP:-0}"
echo "end $preset" >>"$STUB_LOG.events"
case " $* " in *" --preset $STUB_FAILING "*) echo "stub: the workflow of $STUB_FAILING failed" >&2; exit 1 ;; esac
"""
STUB_CTEST = """#!/bin/sh
printf '%s' "$STUB_LISTED"
"""
# An installer that installs nothing, as on a machine with no network.
STUB_APT_GET = """#!/bin/sh
echo "apt-get $*" >>"$STUB_LOG"
exit 100
"""


@dataclass
class Legs:
    """scripts/test run on these legs from a copy of scripts/, .ci/ and the table, with the stubs."""
    name: str
    legs: tuple
    ci: bool = False
    lacking: tuple = ()             # leg tools left off PATH
    failing: str = ""               # the preset whose workflow fails
    listed: str = NATIVE_TESTS      # what `ctest -N` lists in build/native
    asan_help: str = ASAN_HELP      # what the native-asan program prints under ASAN_OPTIONS=help=1
    status: int = 0                 # None: any non-zero status
    says: tuple = ()                # lines the output must hold
    presets: tuple = None           # the workflows that must run, each once; None: not checked
    owner: int = None               # as root, run in a tree of this uid's: the stubs must run as it
    nproc: int = 0                  # the cores that a stub nproc gives (0: the machine's)
    events: tuple = None            # the workflows' starts and ends, in order, each a second long
    table: str = ""                 # run on the table changed so ("added" or "missing": change_table)
    git: str = ""                   # a git checkout, whose stub git "trusts" or "refuses" it


@dataclass
class Terminated:
    """scripts/test on these legs, ended with SIGTERM once their workflows started."""
    name: str
    legs: tuple
    nproc: int = 0


@dataclass
class CiRun:
    """.ci/run over a scripts/test that exits STATUS: it must exit so too."""
    name: str
    status: int


@dataclass
class Started:
    """scripts/run built and run twice, then a stand-in (COUNT 0), or started COUNT times at once."""
    name: str
    count: int = 0


@dataclass
class Interrupted:
    """scripts/SCRIPT interrupted once it made a temporary file."""
    name: str
    script: str


@dataclass
class Configurations:
    """tests/configurations with these rows, with stub tools."""
    name: str
    rows: tuple
    says: tuple
    failing: str = ""               # the row whose tests fail
    status: int = 0                 # None: any non-zero status
    logged: tuple = ()              # what the stubs' log must hold


@dataclass
class Check:
    """A check of the tree as it is, or of a copy broken so that it must refuse it."""
    name: str
    broken: tuple = ()              # (path, text, replacement): the check runs on a copy broken so
    refused: str = ""               # ... and must then report a problem holding this


LEGS = [
    Legs("named_legs_run_alone", legs=("native-clang", "native-asan"),
         says=("passed: native-asan native-clang", "legs: 2 passed, 0 failed, 0 skipped"),
         presets=("native-asan", "native-clang")),
    Legs("failing_leg_fails_and_is_named", legs=("native", "native-clang"), failing="native-clang",
         status=None, says=("passed: native", "FAILED: native-clang", "legs: 1 passed, 1 failed, 0 skipped",
                            "stub: the workflow of native-clang failed"),
         presets=("native", "native-clang")),
    # Side by side where there are cores for it; else one after another, the longest (by
    # scripts/test-seconds.txt) first.
    Legs("legs_run_side_by_side_on_fifteen_cores", legs=("native", "native-asan"), nproc=15,
         events=("start", "start", "end", "end")),
    Legs("legs_run_longest_first_on_two_cores", legs=("native", "native-asan"), nproc=2,
         events=("start native-asan", "end native-asan", "start native", "end native")),
    Legs("missing_package_skips_the_leg_by_name", legs=("native", "native-clang"), lacking=("clang++",),
         says=("SKIPPED leg native-clang", "SKIPPED: native-clang", "legs: 1 passed, 0 failed, 1 skipped"),
         presets=("native",)),
    Legs("missing_package_fails_under_ci", legs=("native", "native-clang"), lacking=("clang++",), ci=True,
         status=None, says=("FAILED: leg native-clang lacks packages", "FAILED: native-clang"),
         presets=("native",)),
    Legs("native_without_lint_tests_fails", legs=("native",), listed="  Test #1: conformance.separate_pipes\n",
         status=None, says=("FAILED: native ran no lint tests", "FAILED: native")),
    Legs("native_without_script_tests_fails", legs=("native",), listed=LINT_TESTS,
         status=None, says=("FAILED: native ran no tests of the scripts", "FAILED: native")),
    # Each test the native leg promises, missing alone, or named only as the start of another's name.
    *[Legs("native_%s_fails" % name, legs=("native",), listed=NATIVE_TESTS.replace(test, other), status=None,
           says=(said, "FAILED: native"))
      for name, test, other, said in (
          ("without_clang_tidy", ": lint.clang-tidy\n", ": conformance.load\n", "FAILED: native ran no lint tests"),
          ("with_only_the_windows_drivers_cppcheck", ": lint.cppcheck\n", ": lint.cppcheck-windows-driver\n",
           "FAILED: native ran no lint tests"),
          ("without_bench", ": bench\n", ": bench.ratio\n", "FAILED: native ran no tests of the scripts"),
          ("without_the_scripts_tests", ": scripts.run_prints_only_the_program\n", ": conformance.load\n",
           "FAILED: native ran no tests of the scripts"))],
    Legs("native_asan_without_sanitizer_fails", legs=("native-asan",), asan_help="",
         status=None, says=("FAILED: native-asan built a program without AddressSanitizer",)),
    Legs("install_only_runs_no_leg", legs=("--install-only", "native-clang", "native-asan"),
         says=("installed what these legs need: native-asan native-clang",), presets=()),
    Legs("install_only_fails_when_it_cannot_install", legs=("--install-only", "native-clang"), lacking=("clang++",),
         ci=True, status=None, says=("FAILED to install what these legs need: native-clang",), presets=()),
    Legs("install_only_with_list_refused", legs=("--install-only", "--list"), status=2,
         says=("--list takes nothing more",), presets=()),
    Legs("unknown_leg_refused", legs=("no-such-leg",), status=2, says=("no leg no-such-leg",), presets=()),
    Legs("shard_of_an_unsharded_leg_refused", legs=("--shard", "1/2", "native"), status=2,
         says=("--shard names a shard of a leg that has them (configurations), not of native",), presets=()),
    Legs("nothing_tested_fails", legs=("native-clang",), lacking=("clang++",), status=None,
         says=("SKIPPED: native-clang", "FAILED: (no leg ran)", "legs: 0 passed, 1 failed, 1 skipped"), presets=()),
    Legs("checkout_git_trusts_runs_its_legs", legs=("native",), git="trusts", presets=("native",),
         says=("legs: 1 passed, 0 failed, 0 skipped",)),
    Legs("checkout_git_refuses_fails_before_any_leg", legs=("native",), git="refuses", status=2,
         says=("git refuses this tree", "detected dubious ownership"), presets=()),
    Legs("root_builds_as_the_trees_owner", legs=("native",), owner=65534, presets=("native",),
         says=("legs: 1 passed, 0 failed, 0 skipped",)),
    # The packages named come from the tools column, and the Windows ones from the header column.
    Legs("table_read_by_header_with_a_column_added", legs=("native", "linux-aarch64", "windows-x86_64"),
         table="added", presets=("native",),
         says=("SKIPPED leg linux-aarch64: to run it, as root: apt-get install g++-aarch64-linux-gnu qemu-user-static\n",
               "SKIPPED leg windows-x86_64: to run it, as root: apt-get install binutils-mingw-w64-x86-64 "
               "g++-mingw-w64-x86-64 icoutils wine")),
    Legs("table_missing_column_named", legs=("native",), table="missing", status=2,
         says=("cmake/targets.txt has no column release",), presets=()),
]

TERMINATED = [
    Terminated("terminated_test_ends_its_legs", legs=("native", "native-asan"), nproc=15),
]

CI_RUNS = [
    CiRun("ci_run_passes_failure_through", status=3),
    CiRun("ci_run_passes_success_through", status=0),
]

STARTED = [
    Started("run_prints_only_the_program"),
    Started("run_eight_at_once_on_a_fresh_clone", count=8),
]

INTERRUPTED = [
    Interrupted("run_interrupted_removes_its_temporary_files", script="run"),
    Interrupted("bench_interrupted_removes_its_temporary_files", script="bench"),
]

CONFIGURATIONS = [
    Configurations("configurations_fail_with_a_row", rows=("gold", "dynamic"), failing="/dynamic", status=None,
                   says=("configurations passed: gold", "configurations FAILED: dynamic")),
    Configurations("configurations_rows_take_their_paths_and_cmake",
                   rows=("windows-odd-path", "glob-path", "newest-cmake-native", "newest-cmake-multi"),
                   says=("configurations passed: windows-odd-path glob-path newest-cmake-native newest-cmake-multi",),
                   logged=("cmake -B %s/build/configurations/windows-odd-path é 中文 -S",
                           "cmake -B %s/build/configurations/glob-path [*?] x -S",
                           "newest-cmake -B %s/build/configurations/newest-cmake-native -S",
                           "newest-ctest --test-dir %s/build/configurations/newest-cmake-multi")),
]

# The CI workflow's Linux jobs.
WORKFLOW = [
    Check("workflow_runs_every_leg_reading_only"),
    Check("refuses_a_hand_written_matrix", refused="its matrix is not built from the list",
          broken=(".github/workflows/ci.yml", "matrix: ${{ fromJSON(needs.legs.outputs.jobs) }}",
                  "matrix:\n        leg: [native, configurations, release]")),
]

# The jobs that scripts/test --list gives.
LIST = [
    Check("list_holds_every_leg_and_row_once"),
    Check("refuses_a_shard_set_losing_a_row", refused="left out of every shard",
          broken=("scripts/test", "i <= shards[$leg]", "i < shards[$leg]")),
    Check("refuses_a_time_limit_below_the_measured_time", refused="is below 3 times its",
          broken=("scripts/test", "[release]=25", "[release]=5")),
    Check("refuses_a_shard_set_repeating_a_row", refused="run more than once",
          broken=("tests/configurations", '-ne "$index"', '-gt "$index"')),
]

# Each reader of the table, on the table changed.
READERS = [
    Check("table_readers_read_by_header"),
    Check("refuses_a_shell_reader_by_position", refused="cmake/targets.sh read:",
          broken=("cmake/targets.sh", 'at+=("${index[$i]}")', 'at+=("${#at[@]}")')),
    *[Check("refuses_%s_reader_taking_a_short_row" % kind, refused=reader + ", on a table whose row",
            broken=(reader, check, replacement))
      for kind, reader, check, replacement in (
          ("a_shell", "cmake/targets.sh", '[ ${#cells[@]} -eq "$width" ] ||', "true ||"),
          ("a_cmake", "cmake/targets.cmake", "if(NOT count EQUAL width)", "if(FALSE)"),
          ("a_python", "cmake/targets.py", "if len(line) != len(heading):", "if False:"))],
]

# tests/tools/install, with a stub npm.
TOOLS = [
    Check("tools_install_once_from_the_lock"),
    Check("refuses_a_tools_install_taking_a_lock_without_integrity", refused="with an integrity dropped",
          broken=("tests/tools/install", "if (bare.length)", "if (false)")),
    Check("refuses_a_tools_install_each_time", refused="as it is, second call",
          broken=("tests/tools/install", 'cp "$here/package-lock.json" "$dir/installed"', ":")),
]


# A program that prints the descriptors it was started with beyond 0, 1 and 2.
DESCRIPTORS = """#!%s
import os
def held(fd):
    try:
        os.fstat(fd)
        return True
    except OSError:
        return False
print([fd for fd in range(3, 1024) if held(fd)])
"""


def write(path, text, mode=0o755):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def make_writable(tree):
    """A copy of a read-only source tree is read-only too: the scripts write into theirs."""
    for directory, dirs, files in os.walk(tree):
        for name in dirs + files:
            path = os.path.join(directory, name)
            if not os.path.islink(path):
                os.chmod(path, os.stat(path).st_mode | 0o200)
    os.chmod(tree, os.stat(tree).st_mode | 0o200)


def stub_path(tmp, lacking=(), nproc=0):
    """A PATH of the system tools, the stubs, and the leg tools not in LACKING; NPROC cores, if
    given, from a stub nproc."""
    bin_dir = os.path.join(tmp, "bin")
    os.mkdir(bin_dir)
    for tool in SYSTEM_TOOLS:
        found = shutil.which(tool)
        if not found:
            raise SystemExit("scripts: this machine has no %s" % tool)
        os.symlink(found, os.path.join(bin_dir, tool))
    write(os.path.join(bin_dir, "cmake"), STUB_CMAKE)
    write(os.path.join(bin_dir, "ctest"), STUB_CTEST)
    write(os.path.join(bin_dir, "apt-get"), STUB_APT_GET)
    if nproc:
        os.remove(os.path.join(bin_dir, "nproc"))
        write(os.path.join(bin_dir, "nproc"), "#!/bin/sh\necho %d\n" % nproc)
    for tool in LEG_TOOLS:
        if tool not in lacking:
            write(os.path.join(bin_dir, tool), "#!/bin/sh\n")
    return bin_dir


def change_table(text, change):
    """The table with a column added second, so that every later one moves ("added"), with its
    release column dropped ("missing"), or with the last row's last cell left out ("short")."""
    lines, heading = [], None
    for line in text.splitlines(keepends=True):
        if not line.strip() or line.startswith("#"):
            lines.append(line)
            continue
        cells = line.split()
        if heading is None:
            heading = list(cells)
        if change == "added":
            cells.insert(1, "added" if cells == heading else "added-to-" + cells[0])
        elif change == "missing":
            del cells[heading.index("release")]
        lines.append("  ".join(cells) + "\n")
    if change == "short":
        lines[-1] = "  ".join(lines[-1].split()[:-1]) + "\n"
    return "".join(lines)


def broken_text(text, broken):
    """TEXT with the part that BROKEN names replaced."""
    if broken[1] not in text:
        raise SystemExit("scripts: %s no longer holds %r, which a case breaks" % (broken[0], broken[1]))
    return text.replace(broken[1], broken[2])


def break_copy(path, broken):
    """Replaces, in the copy at PATH, the text that BROKEN names."""
    with open(path) as f:
        text = broken_text(f.read(), broken)
    os.chmod(path, os.stat(path).st_mode | 0o200)
    with open(path, "w") as f:
        f.write(text)


def table_copy(source, directory, change, broken=()):
    """cmake/ with the table's readers (one of them broken, if BROKEN says) and the table changed,
    in DIRECTORY; returns the original table's heading and rows, as this test reads them."""
    os.makedirs(directory)
    for reader in ("targets.sh", "targets.cmake", "targets.py"):
        shutil.copy(os.path.join(source, "cmake", reader), directory)
        if broken and broken[0] == "cmake/" + reader:
            break_copy(os.path.join(directory, reader), broken)
    make_writable(directory)
    with open(os.path.join(source, "cmake", "targets.txt")) as f:
        text = f.read()
    with open(os.path.join(directory, "targets.txt"), "w") as f:
        f.write(change_table(text, change))
    heading, *body = [line.split() for line in text.splitlines() if line.strip() and not line.startswith("#")]
    return heading, body


# Each row's cells, the table's columns in its order, as cmake/targets.cmake gives them ("-" empty,
# lists for commas) turned back into the table's words.
CMAKE_READER = """include(${DIR}/targets.cmake)
foreach(target IN LISTS TARGETS)
  galvorenthimbrax_target(row name ${target})
  set(line "")
  foreach(column IN LISTS COLUMNS)
    list(JOIN row_${column} "," cell)
    if(cell STREQUAL "")
      set(cell "-")
    endif()
    string(APPEND line "${cell} ")
  endforeach()
  message("${line}")
endforeach()
"""


def check_readers(source, tmp, broken=()):
    """With a column added second, the shell, CMake and Python readers each give every row's facts
    as the original table holds them; with the release column dropped, the shell and CMake
    readers fail naming it; with a row short of a cell, all three fail naming the row."""
    problems = []
    directory = os.path.join(tmp, "added")
    heading, body = table_copy(source, directory, "added", broken)
    table = os.path.join(directory, "targets.txt")
    wanted = [" ".join(cells) for cells in body]

    shell = subprocess.run(["bash", "-c", 'source "$1" && shift && targets_columns "$@"', "-",
                            os.path.join(directory, "targets.sh"), table, *heading], capture_output=True, text=True)
    read = [line.replace("\t", " ") for line in shell.stdout.splitlines()]
    if shell.returncode or read != wanted:
        problems.append("cmake/targets.sh read:\n%s%s\nexpected:\n%s" % (shell.stderr, "\n".join(read), "\n".join(wanted)))

    script = os.path.join(tmp, "read.cmake")
    write(script, CMAKE_READER, 0o644)
    cmake = subprocess.run(["cmake", "-DDIR=" + directory, "-DTARGETS=" + ";".join(cells[0] for cells in body),
                            "-DCOLUMNS=" + ";".join(heading), "-P", script], capture_output=True, text=True)
    read = [line.rstrip() for line in cmake.stderr.splitlines()]
    if cmake.returncode or read != wanted:
        problems.append("cmake/targets.cmake read:\n%s\nexpected:\n%s" % (cmake.stderr, "\n".join(wanted)))

    python = subprocess.run([sys.executable, "-B", "-c", "import sys, targets\nfor row in targets.rows(): "
                             "print(' '.join(row[c] for c in sys.argv[1:]))", *heading],
                            capture_output=True, text=True, cwd=directory)
    read = python.stdout.splitlines()
    if python.returncode or read != wanted:
        problems.append("cmake/targets.py read:\n%s%s\nexpected:\n%s" % (python.stderr, "\n".join(read), "\n".join(wanted)))

    directory = os.path.join(tmp, "missing")
    table_copy(source, directory, "missing", broken)
    table = os.path.join(directory, "targets.txt")
    shell = subprocess.run(["bash", "-c", 'source "$1" && shift && targets_columns "$@"', "-",
                            os.path.join(directory, "targets.sh"), table, "name", "release"], capture_output=True, text=True)
    if shell.returncode == 0 or "has no column release" not in shell.stderr:
        problems.append("cmake/targets.sh, without the release column, exited %d and said: %s"
                        % (shell.returncode, shell.stderr))
    with open(script, "w") as f:
        f.write("include(%s/targets.cmake)\ngalvorenthimbrax_target(row release linux-x86_64)\n" % directory)
    cmake = subprocess.run(["cmake", "-P", script], capture_output=True, text=True)
    if cmake.returncode == 0 or "has no column release" not in cmake.stderr:
        problems.append("cmake/targets.cmake, without the release column, exited %d and said: %s"
                        % (cmake.returncode, cmake.stderr))

    # A row with a cell left out, which would shift its later cells into the wrong columns.
    directory = os.path.join(tmp, "short")
    heading, body = table_copy(source, directory, "short", broken)
    said = "row %s has %d cells, the header %d" % (body[-1][0], len(heading) - 1, len(heading))
    with open(script, "w") as f:
        f.write("include(%s/targets.cmake)\ngalvorenthimbrax_target(row name %s)\n" % (directory, body[0][0]))
    for reader, command in (
            ("cmake/targets.sh", ["bash", "-c", 'source "$1" && shift && targets_columns "$@"', "-",
                                  os.path.join(directory, "targets.sh"), os.path.join(directory, "targets.txt"), "name"]),
            ("cmake/targets.cmake", ["cmake", "-P", script]),
            ("cmake/targets.py", [sys.executable, "-B", "-c", "import targets\ntargets.rows()"])):
        read = subprocess.run(command, capture_output=True, text=True, cwd=directory)
        if read.returncode == 0 or said not in read.stderr:
            problems.append("%s, on a table whose row %s lacks a cell, exited %d and said: %s"
                            % (reader, body[-1][0], read.returncode, read.stderr))
    return problems


# An npm that logs its arguments and makes the folder that npm ci fills.
STUB_NPM = """#!/bin/sh
echo "npm $*" >>"$STUB_LOG"
mkdir -p node_modules/.bin
"""


def check_tools(source, tmp, broken=()):
    """tests/tools/install on a copy of tests/tools, with a stub npm: from the lock as it is, it
    runs npm ci for the tool alone and prints where, and a second call runs nothing; a lock with
    one package's integrity dropped it refuses naming the package, before npm runs."""
    problems = []
    bin_dir = os.path.join(tmp, "bin")
    os.mkdir(bin_dir)
    write(os.path.join(bin_dir, "npm"), STUB_NPM)
    log = os.path.join(tmp, "log")
    env = {**os.environ, "PATH": bin_dir + os.pathsep + os.environ["PATH"], "STUB_LOG": log}
    for lock in ("as it is", "with an integrity dropped"):
        tree = os.path.join(tmp, lock.replace(" ", "-"))
        shutil.copytree(os.path.join(source, "tests", "tools"), os.path.join(tree, "tests", "tools"))
        make_writable(tree)
        install = os.path.join(tree, "tests", "tools", "install")
        if broken and broken[0] == "tests/tools/install":
            break_copy(install, broken)
        dropped = None
        if lock != "as it is":
            path = os.path.join(tree, "tests", "tools", "package-lock.json")
            with open(path) as f:
                data = json.load(f)
            dropped = next(key for key, package in data["packages"].items() if "integrity" in package)
            del data["packages"][dropped]["integrity"]
            with open(path, "w") as f:
                json.dump(data, f, indent=2)
        for call in ("first", "second"):
            open(log, "w").close()
            result = subprocess.run(["bash", install, "verdaccio"], capture_output=True, text=True, env=env,
                                    stdin=subprocess.DEVNULL, timeout=60)
            with open(log) as f:
                ran = f.read().splitlines()
            said = "%s, %s call: exited %d, ran %s, said %s%s" % (lock, call, result.returncode, ran, result.stdout,
                                                                 result.stderr)
            if dropped:
                if result.returncode == 0 or ran or "no sha512 integrity for " + dropped not in result.stderr:
                    problems.append("the lock %s: %s" % (lock, said))
                break
            wanted = ([line for line in ran if line.startswith("npm ci --workspace verdaccio ")] == ran != []
                      if call == "first" else ran == [])
            where = os.path.join(tree, "build", "tools", "npm", "verdaccio", "node_modules")
            if result.returncode or not wanted or result.stdout != where + "\n":
                problems.append("the lock %s: %s" % (lock, said))
    return problems


# What the workflow's jobs must say, word for word.
LIST_STEP = 'list=$(bash scripts/test --list)\necho "%s=$list" >>"$GITHUB_OUTPUT"\n'
LEG_STEP = 'CI=true bash scripts/test ${SHARD:+--shard "$SHARD"} "$LEG"'
LEG_ENV = {"LEG": "${{ matrix.leg }}", "SHARD": "${{ matrix.shard }}"}


def check_workflow(source, broken=()):
    """The CI workflow's Linux legs: one job lists them with `scripts/test --list`; a matrix built
    from that list alone, fail-fast off, runs `scripts/test` on each leg and shard under CI in the
    Debian container, each within its own time limit; a last job, run whatever befell them, fails
    unless they all passed. No job may write."""
    try:
        import yaml
    except ImportError:
        return ["reading the workflow needs Debian's python3-yaml"]
    path = os.path.join(source, ".github", "workflows", "ci.yml")
    with open(path) as f:
        text = f.read()
    if broken:
        text = broken_text(text, broken)
    jobs = yaml.safe_load(text)["jobs"]
    problems = []
    if "permissions:\n  contents: read\n" not in text or "write" in text:
        problems.append("the workflow asks for more than `contents: read`")
    listing = {}
    for name, job in jobs.items():
        for step in job.get("steps", []):
            if "scripts/test --list" in step.get("run", ""):
                listing[name] = step
    if len(listing) != 1:
        return problems + ["%d jobs run `scripts/test --list`, expected one" % len(listing)]
    (list_job, step), = listing.items()
    outputs = {key: value for key, value in jobs[list_job].get("outputs", {}).items()
               if value == "${{ steps.%s.outputs.%s }}" % (step.get("id"), key) and step["run"] == LIST_STEP % key}
    if len(outputs) != 1:
        return problems + ["job %s does not give what `%s` writes as an output of its own" % (list_job, LIST_STEP % "NAME")]
    matrix = "${{ fromJSON(needs.%s.outputs.%s) }}" % (list_job, next(iter(outputs)))
    legs = [name for name, job in jobs.items()
            if any("scripts/test" in step.get("run", "") or ".ci/run" in step.get("run", "") for step in job.get("steps", []))
            and name != list_job]
    for name in legs:
        job = jobs[name]
        strategy = job.get("strategy", {})
        if strategy.get("matrix") != matrix:
            problems.append("job %s: its matrix is not built from the list (%s), but %r" % (name, matrix, strategy.get("matrix")))
        if strategy.get("fail-fast") is not False:
            problems.append("job %s: fail-fast is not false, so one failed leg would cancel the others" % name)
        if job.get("timeout-minutes") != "${{ matrix.timeout }}":
            problems.append("job %s: its time limit is not the leg's own (matrix.timeout)" % name)
        container = job.get("container", "")
        if not str(container.get("image", "") if isinstance(container, dict) else container).startswith("debian:"):
            problems.append("job %s: runs in no Debian container" % name)
        runs = [step for step in job["steps"] if step.get("run") == LEG_STEP and step.get("env") == LEG_ENV]
        if len(runs) != 1:
            problems.append("job %s: no step runs `%s` with %s" % (name, LEG_STEP, LEG_ENV))
    if len(legs) != 1:
        return problems + ["%d jobs run scripts/test's legs (%s), expected one matrix" % (len(legs), ", ".join(legs))]
    checks = [name for name, job in jobs.items()
              if legs[0] in job.get("needs", ()) and job.get("if") == "always()"
              and any(step.get("env") == {"RESULT": "${{ needs.%s.result }}" % legs[0]}
                      and step.get("run") == 'test "$RESULT" = success' for step in job.get("steps", []))]
    if len(checks) != 1:
        problems.append("no one job, run always(), fails unless every job of %s passed" % legs[0])
    return problems


# How far a job's time limit must stand above its time measured on two cores: a CI job also installs
# its packages in a fresh container first, which the times leave out, on a slower machine.
LIMIT_MARGIN = 3


def check_list(source, tmp, broken=()):
    """`scripts/test --list`: a job for each row of the table and each extra leg, each with a whole
    number of minutes as its time limit, at least LIMIT_MARGIN times the job's time on two cores
    in scripts/test-seconds.txt, which holds every job once and no other; a sharded leg a job for
    each of its N shards, I/N for every I once; and those shards of tests/configurations run every
    row exactly once."""
    tree = os.path.join(tmp, "list")
    shutil.copytree(os.path.join(source, "scripts"), os.path.join(tree, "scripts"))
    os.mkdir(os.path.join(tree, "cmake"))
    for name in ("targets.txt", "targets.sh"):
        shutil.copy(os.path.join(source, "cmake", name), os.path.join(tree, "cmake"))
    make_writable(tree)
    if broken and broken[0] == "scripts/test":
        break_copy(os.path.join(tree, broken[0]), broken)
    listed = subprocess.run(["bash", os.path.join(tree, "scripts", "test"), "--list"], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL)
    try:
        jobs = json.loads(listed.stdout)["include"]
    except (ValueError, KeyError, TypeError):
        return ["scripts/test --list exited %d and printed no list of jobs: %s%s"
                % (listed.returncode, listed.stdout, listed.stderr)]
    problems = []
    with open(os.path.join(source, "cmake", "targets.txt")) as f:
        rows = [line.split()[0] for line in f if line.strip() and not line.startswith("#")][1:]
    legs = []
    for job in jobs:
        if set(job) != {"name", "leg", "shard", "timeout"}:
            problems.append("job %s: its keys are not name, leg, shard and timeout" % job)
        elif not isinstance(job["timeout"], int) or job["timeout"] < 1:
            problems.append("job %s: its time limit is not a whole number of minutes" % job["name"])
        elif job["leg"] not in legs:
            legs.append(job["leg"])
    if legs != rows + ["configurations", "release"]:
        problems.append("the list's legs are %s, expected the table's rows and then configurations and release" % legs)
    with open(os.path.join(tree, "scripts", "test-seconds.txt")) as f:
        lines = [line.split() for line in f if line.strip() and not line.startswith("#")][1:]
    measured = {(leg, "" if shard == "-" else shard): int(seconds) for leg, shard, seconds in lines}
    if len(measured) != len(lines):
        problems.append("scripts/test-seconds.txt names a job twice")
    for job in jobs:
        seconds = measured.pop((job.get("leg"), job.get("shard")), None)
        if seconds is None:
            problems.append("job %s: no time of it in scripts/test-seconds.txt" % job.get("name"))
        elif isinstance(job.get("timeout"), int) and job["timeout"] * 60 < LIMIT_MARGIN * seconds:
            problems.append("job %s: its time limit, %d minutes, is below %d times its %d s on two cores"
                            % (job["name"], job["timeout"], LIMIT_MARGIN, seconds))
    problems += ["scripts/test-seconds.txt: %s %s is no job of the list" % (leg, shard or "-") for leg, shard in measured]
    shards = [job["shard"] for job in jobs if job.get("leg") == "configurations"]
    count = len(shards)
    if shards != ["%d/%d" % (i, count) for i in range(1, count + 1)] and shards != [""]:
        problems.append("the configurations leg's shards are %s, not 1/N to N/N" % shards)
    tests, bin_dir = configurations_tree(source, os.path.join(tmp, "rows"), broken)
    ran = {}
    for shard in shards:
        result, _ = run_rows(tests, bin_dir, tmp, ["--shard", shard] if shard else [])
        output = result.stdout.decode(errors="replace")
        for name in re.findall(r"^--- ([^:\s]+): [0-9]+ s$", output, re.M):
            ran.setdefault(name, []).append(shard)
    result, _ = run_rows(tests, bin_dir, tmp, [])
    every = re.findall(r"^--- ([^:\s]+): [0-9]+ s$", result.stdout.decode(errors="replace"), re.M)
    problems += ["row %s: left out of every shard" % name for name in every if name not in ran]
    problems += ["row %s: run more than once, in shards %s" % (name, ", ".join(ran[name])) for name in every
                 if len(ran.get(name, ())) > 1]
    if not every:
        problems.append("tests/configurations ran no row:\n" + result.stdout.decode(errors="replace"))
    return problems


# The configurations leg's stubs: cmake says it links, logs where it was run and with what, and
# writes its arguments as the program's flags, for the rows that check their settings took effect;
# a ctest of a tree whose path holds $STUB_FAILING_ROW fails.
STUB_ROW_CMAKE = """#!/bin/sh
echo "%s $*" >>"$STUB_LOG"
case " $* " in *" --build "*) ;; *) echo "-- Linking a static PIE: stub" ;; esac
[ "$1" != -B ] || { mkdir -p "$2/CMakeFiles/GalvorenThimbrax.dir" &&
    echo "$*" >"$2/CMakeFiles/GalvorenThimbrax.dir/flags.make" && echo "$*" >"$2/CMakeFiles/GalvorenThimbrax.dir/link.txt"; }
"""
STUB_ROW_CTEST = """#!/bin/sh
echo "%s $*" >>"$STUB_LOG"
[ -z "$STUB_FAILING_ROW" ] || case "$*" in *"$STUB_FAILING_ROW"*) exit 8 ;; esac
"""
CONFIGURATIONS_TOOLS = ("bash", "nproc", "rm", "mkdir", "grep", "tail", "env", "dirname", "cat", "cmp", "flock")


def configurations_tree(source, tmp, broken=()):
    """A copy of tests/ (tests/configurations broken, if BROKEN says) with a stub newest CMake in
    the place where it would have been fetched, and a PATH of stub cmake and ctest."""
    tree = os.path.join(tmp, "tree")
    shutil.copytree(os.path.join(source, "tests"), os.path.join(tree, "tests"), ignore=shutil.ignore_patterns(
        "__pycache__"))
    make_writable(tree)
    if broken and broken[0] == "tests/configurations":
        break_copy(os.path.join(tree, broken[0]), broken)
    bin_dir = os.path.join(tmp, "bin")
    os.mkdir(bin_dir)
    for tool in CONFIGURATIONS_TOOLS:
        os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
    write(os.path.join(bin_dir, "cmake"), STUB_ROW_CMAKE % "cmake")
    write(os.path.join(bin_dir, "ctest"), STUB_ROW_CTEST % "ctest")
    # As tests/tools/install leaves it: the tools, and the lock it installed them from.
    installed = os.path.join(tree, "build", "tools", "npm", "cmake")
    newest = os.path.join(installed, "node_modules", ".bin")
    os.makedirs(newest)
    shutil.copy(os.path.join(tree, "tests", "tools", "package-lock.json"), os.path.join(installed, "installed"))
    write(os.path.join(newest, "cmake"), STUB_ROW_CMAKE % "newest-cmake")
    write(os.path.join(newest, "ctest"), STUB_ROW_CTEST % "newest-ctest")
    return tree, bin_dir


def run_rows(tree, bin_dir, tmp, arguments, failing=""):
    """tests/configurations ARGUMENTS in TREE, with the stubs; its result and the stubs' log."""
    log = os.path.join(tmp, "log")
    open(log, "w").close()
    env = {"PATH": bin_dir, "HOME": tmp, "STUB_LOG": log, "STUB_FAILING_ROW": failing, "LANG": "C.UTF-8"}
    result = subprocess.run(["bash", os.path.join(tree, "tests", "configurations"), *arguments],
                            stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=120)
    with open(log, encoding="utf-8") as f:
        return result, f.read()


def fresh_copy(source, tmp):
    """A copy of the source as a fresh clone has it: no build tree."""
    tree = os.path.join(tmp, "tree")
    shutil.copytree(source, tree, ignore=shutil.ignore_patterns("build", ".git"))
    make_writable(tree)
    return tree


def run_at_once(source, expected, count):
    """scripts/run started COUNT times side by side on a fresh copy: each must print the bytes."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="galvorenthimbrax-scripts-") as tmp:
        run = os.path.join(fresh_copy(source, tmp), "scripts", "run")
        starts = [subprocess.Popen(["bash", run], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE) for _ in range(count)]
        try:
            for number, start in enumerate(starts, 1):
                out, err = start.communicate(timeout=600)
                problems += compare("start %d: stdout" % number, expected["stdout"], out)
                problems += compare("start %d: stderr" % number, expected["stderr"], err)
                if start.returncode != 0:
                    problems.append("start %d: exit status %d, expected 0" % (number, start.returncode))
        finally:
            # A start that outlived its time would otherwise go on building in the removed copy.
            for start in starts:
                if start.poll() is None:
                    start.kill()
                    start.wait()
    return problems


# What each script makes once its mktemp has returned.
AFTER_MKTEMP = {"run": "build/run.lock", "bench": "build/bench"}


def interrupt(source, script):
    """scripts/SCRIPT on a fresh copy, with a TMPDIR of its own, interrupted as Ctrl-C does once
    mktemp made a file there: none of mktemp's may be left."""
    with tempfile.TemporaryDirectory(prefix="galvorenthimbrax-scripts-") as tmp:
        tree = fresh_copy(source, tmp)
        path = os.path.join(tree, "scripts", script)
        temp = os.path.join(tmp, "temp")
        os.mkdir(temp)
        made = lambda: [name for name in os.listdir(temp) if name.startswith("tmp.")]
        # What the script makes next: until then mktemp, which the signal would end before it
        # names its file, may not have returned.
        after = os.path.join(tree, AFTER_MKTEMP[script])
        # The bench's tools, which it looks for before it builds, as stubs: a machine without them
        # interrupts it all the same.
        stubs = os.path.join(tmp, "stubs")
        os.mkdir(stubs)
        for tool in ("strace", "valgrind"):
            write(os.path.join(stubs, tool), "#!/bin/sh\n")
        env = {**os.environ, "TMPDIR": temp, "PATH": stubs + os.pathsep + os.environ["PATH"]}
        # Its own process group, as a terminal's foreground job, with SIGINT as a terminal leaves it.
        started = subprocess.Popen(["bash", path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=env,
                                   start_new_session=True,
                                   preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        deadline = time.monotonic() + 120
        while not (made() and os.path.exists(after)) and started.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        if not (made() and os.path.exists(after)):
            started.kill()
            started.wait()
            return ["scripts/%s made no temporary file in TMPDIR and then %s before it ended (status %s)"
                    % (script, AFTER_MKTEMP[script], started.returncode)]
        os.killpg(started.pid, signal.SIGINT)
        started.wait(timeout=120)
        if made():
            return ["scripts/%s, interrupted, left %s in TMPDIR" % (script, ", ".join(made()))]
    return []


def refused(case, problems):
    """A check's problems; for a broken copy, none when it reported what the case says it must."""
    if not case.broken:
        return problems
    if any(case.refused in problem for problem in problems):
        return []
    return ["the check passed a copy with %s broken (%r for %r), or did not say %r:" % (
        case.broken[0], case.broken[2], case.broken[1], case.refused)] + problems


def running(pid):
    """Whether process PID is there and no zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def terminate(command, env, log, count):
    """COMMAND, scripts/test on COUNT legs side by side, ended by SIGTERM once each leg's workflow
    started: it must exit 130, leaving none of them running."""
    started = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               env=env)
    pids, deadline = [], time.monotonic() + 60
    while len(pids) < count and started.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
        if os.path.exists(log + ".pids"):
            with open(log + ".pids") as f:
                pids = [int(pid) for pid in f.read().split()]
    if len(pids) < count:
        started.kill()
        return ["scripts/test started %d workflows, expected %d: %s" % (len(pids), count,
                                                                         started.communicate()[0].decode(errors="replace"))]
    started.send_signal(signal.SIGTERM)
    output = started.communicate(timeout=60)[0].decode(errors="replace")
    deadline = time.monotonic() + 5
    while any(running(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.05)
    left = [pid for pid in pids if running(pid)]
    for pid in left:
        os.kill(pid, signal.SIGKILL)
    problems = ["scripts/test, ended, left its legs' workflows running: %s" % left] if left else []
    if started.returncode != 130:
        problems.append("scripts/test, ended, exited %d, expected 130" % started.returncode)
    return problems + (["output:\n" + output] if problems else [])


def stub_tree(source, tmp, table="", lacking=(), nproc=0):
    """scripts/, .ci/, cmake/targets.sh and the table (changed so, if TABLE says) copied to
    TMP/tree, with a stand-in native-asan program; the tree, the stubs' log and their PATH."""
    tree = os.path.join(tmp, "tree")
    for part in ("scripts", ".ci"):
        shutil.copytree(os.path.join(source, part), os.path.join(tree, part))
    os.mkdir(os.path.join(tree, "cmake"))
    shutil.copy(os.path.join(source, "cmake", "targets.sh"), os.path.join(tree, "cmake"))
    if table:
        table_copy(source, os.path.join(tmp, "table"), table)
        shutil.copy(os.path.join(tmp, "table", "targets.txt"), os.path.join(tree, "cmake"))
    else:
        shutil.copy(os.path.join(source, "cmake", "targets.txt"), os.path.join(tree, "cmake"))
    make_writable(tree)
    log = os.path.join(tmp, "log")
    open(log, "w").close()
    asan = os.path.join(tree, "build", "native-asan")
    os.makedirs(asan)
    write(os.path.join(asan, "GalvorenThimbrax"), "#!/bin/sh\nprintf '%s' \"$STUB_ASAN_HELP\" >&2\n")
    return tree, log, stub_path(tmp, lacking, nproc)


def stub_env(tmp, log, bin_dir, failing="", listed=NATIVE_TESTS, asan_help=ASAN_HELP, sleep="0"):
    """The environment the stubs read: what they log to, which workflow fails, what ctest lists,
    what the native-asan program prints, and how long each workflow takes."""
    return {"PATH": bin_dir, "HOME": tmp, "STUB_LOG": log, "STUB_FAILING": failing,
            "STUB_LISTED": listed, "STUB_ASAN_HELP": asan_help, "STUB_SLEEP": sleep}


def exited(result, status, says):
    """The problems of a script's RESULT: an exit status other than STATUS (None: any failure),
    and each line of SAYS its output lacks; and its output."""
    output = (result.stdout + result.stderr).decode(errors="replace")
    problems = []
    if status is None and result.returncode == 0:
        problems.append("exit status 0, expected a failure")
    elif status is not None and result.returncode != status:
        problems.append("exit status %d, expected %d" % (result.returncode, status))
    problems += ["no line holds %r" % line for line in says if line not in output]
    return problems, output


def run_legs(case, source, expected):
    problems = []
    with tempfile.TemporaryDirectory(prefix="galvorenthimbrax-scripts-") as tmp:
        tree, log, bin_dir = stub_tree(source, tmp, case.table, case.lacking, case.nproc)
        env = stub_env(tmp, log, bin_dir, case.failing, case.listed, case.asan_help, "1" if case.events else "0")
        if case.owner is not None:
            if os.geteuid() != 0:
                return []  # only root can hand a tree to another user
            # The owner's environment is reset: the stubs carry what they need, and log who ran them.
            write(os.path.join(bin_dir, "cmake"), '#!/bin/sh\necho "$*" >>%s\necho "uid=$(id -u)" >>%s.uid\n'
                  % (log, log))
            write(os.path.join(bin_dir, "ctest"), "#!/bin/sh\necho \"uid=$(id -u)\" >>%s.uid\nprintf '%%s' '%s'\n"
                  % (log, case.listed))
            open(log + ".uid", "w").close()
            for path in (log, log + ".uid"):
                os.chmod(path, 0o666)
            os.chmod(tmp, 0o755)
            for directory, dirs, files in os.walk(tree):
                for name in dirs + files:
                    os.lchown(os.path.join(directory, name), case.owner, case.owner)
            os.chown(tree, case.owner, case.owner)
        if case.ci:
            env["CI"] = "true"
        if case.git:
            os.mkdir(os.path.join(tree, ".git"))
            refusal = "echo \"fatal: detected dubious ownership in repository at '$PWD'\" >&2; exit 128"
            write(os.path.join(bin_dir, "git"), "#!/bin/sh\n%s\n" % (refusal if case.git == "refuses" else ":"))
        result = subprocess.run(["bash", os.path.join(tree, "scripts", "test"), *case.legs], stdin=subprocess.DEVNULL,
                                capture_output=True, env=env, timeout=120)
        problems, output = exited(result, case.status, case.says)
        if case.owner is not None:
            with open(log + ".uid") as f:
                uids = sorted(set(line.strip() for line in f))
            if uids != ["uid=%d" % case.owner]:
                problems.append("the stubs ran as %s, not as the tree's owner %d" % (uids, case.owner))
        if case.events is not None:
            with open(log + ".events") as f:
                events = [line.strip() for line in f]
            if [event if " " in wanted else event.split()[0] for event, wanted in zip(events, case.events)] != \
                    list(case.events) or len(events) != len(case.events):
                problems.append("the workflows ran as %s, expected %s" % (events, list(case.events)))
        if case.presets is not None:
            with open(log) as f:
                ran = [line.split()[-1] for line in f if line.startswith("--workflow --preset ")]
            # Side by side, they start in any order.
            if sorted(ran) != sorted(case.presets):
                problems.append("workflows run: %s, expected %s" % (ran, list(case.presets)))
        if problems:
            problems.append("output:\n" + output)
    return problems


def run_terminated(case, source, expected):
    with tempfile.TemporaryDirectory(prefix="galvorenthimbrax-scripts-") as tmp:
        tree, log, bin_dir = stub_tree(source, tmp, nproc=case.nproc)
        return terminate(["bash", os.path.join(tree, "scripts", "test"), *case.legs],
                         stub_env(tmp, log, bin_dir, sleep="30"), log, len(case.legs))


def run_ci_run(case, source, expected):
    with tempfile.TemporaryDirectory(prefix="galvorenthimbrax-scripts-") as tmp:
        tree, log, bin_dir = stub_tree(source, tmp)
        write(os.path.join(tree, "scripts", "test"),
              '#!/usr/bin/env bash\necho "scripts/test $*" >>"$STUB_LOG"\nexit %d\n' % case.status)
        result = subprocess.run(["bash", os.path.join(tree, ".ci", "run")], stdin=subprocess.DEVNULL,
                                capture_output=True, env=stub_env(tmp, log, bin_dir), timeout=120)
        problems, output = exited(result, case.status, ())
        with open(log) as f:
            ran = [line.strip() for line in f if line.startswith("scripts/test")]
        if ran != ["scripts/test"]:
            problems.append(".ci/run ran %s, expected scripts/test once with no leg named (every leg)" % ran)
        if problems:
            problems.append("output:\n" + output)
    return problems


def run_program(source, expected):
    """scripts/run twice on a copy, the second time configuring nothing, then a stand-in it must
    start with no descriptors beyond the standard streams."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="galvorenthimbrax-scripts-") as tmp:
        tree = fresh_copy(source, tmp)
        # The second call, with nothing changed, runs cmake through a wrapper that logs it.
        wrapper = os.path.join(tmp, "wrapper")
        os.mkdir(wrapper)
        log = os.path.join(tmp, "log")
        write(os.path.join(wrapper, "cmake"), '#!/bin/sh\necho "$*" >>"%s"\nexec %s "$@"\n'
              % (log, shutil.which("cmake")))
        for call, path in (("first", os.environ["PATH"]), ("second", wrapper + os.pathsep + os.environ["PATH"])):
            result = subprocess.run(["bash", os.path.join(tree, "scripts", "run")], stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=600, env={**os.environ, "PATH": path})
            problems += compare(call + " call: stdout", expected["stdout"], result.stdout)
            problems += compare(call + " call: stderr", expected["stderr"], result.stderr)
            if result.returncode != 0:
                problems.append("%s call: exit status %d, expected 0" % (call, result.returncode))
        with open(log) as f:
            configures = [line.strip() for line in f if "--build" not in line.split()]
        if configures:
            problems.append("the second call configured again: cmake %s" % "; cmake ".join(configures))
        # A third call starts a stand-in, newer than what it is built from, that prints the
        # descriptors it holds beyond the standard streams.
        program = os.path.join(tree, "build", "run", "GalvorenThimbrax")
        write(program + ".new", DESCRIPTORS % sys.executable)
        os.replace(program + ".new", program)
        result = subprocess.run(["bash", os.path.join(tree, "scripts", "run")], stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=600)
        if result.stdout != b"[]\n" or result.returncode != 0:
            problems.append("the program started by scripts/run holds descriptors beyond 0, 1 and 2: %s "
                            "(status %d) %s" % (result.stdout.decode(errors="replace").strip(), result.returncode,
                                                result.stderr.decode(errors="replace")))
    return problems


def run_started(case, source, expected):
    return run_at_once(source, expected, case.count) if case.count else run_program(source, expected)


def run_interrupted(case, source, expected):
    return interrupt(source, case.script)


def run_configurations(case, source, expected):
    with tempfile.TemporaryDirectory(prefix="galvorenthimbrax-scripts-") as tmp:
        tree, bin_dir = configurations_tree(source, tmp)
        result, log = run_rows(tree, bin_dir, tmp, case.rows, case.failing)
        logged = [line % os.path.join(tmp, "tree") for line in case.logged]
    problems, output = exited(result, case.status, case.says)
    problems += ["the stubs' log holds no %r" % line for line in logged if line not in log]
    if problems:
        problems.append("output:\n" + output + "\nlog:\n" + log)
    return problems


def checked(check):
    """A runner of CHECK(source, tmp, broken) on a case of a Check table."""
    def run(case, source, expected):
        with tempfile.TemporaryDirectory(prefix="galvorenthimbrax-scripts-") as tmp:
            return refused(case, check(source, tmp, case.broken))
    return run


# Each table of cases, and what runs a case of it.
TABLES = (
    (LEGS, run_legs),
    (TERMINATED, run_terminated),
    (CI_RUNS, run_ci_run),
    (STARTED, run_started),
    (INTERRUPTED, run_interrupted),
    (CONFIGURATIONS, run_configurations),
    (WORKFLOW, checked(lambda source, tmp, broken: check_workflow(source, broken))),
    (LIST, checked(check_list)),
    (READERS, checked(check_readers)),
    (TOOLS, checked(check_tools)),
)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", help="the project's source tree")
    parser.add_argument("--expected", help="the directory of the expected-bytes files")
    parser.add_argument("--list", action="store_true", help="print the case names and stop")
    parser.add_argument("cases", nargs="*", help="the cases to run (all by default)")
    cfg = parser.parse_args()
    cases = [case for table, _ in TABLES for case in table]
    if cfg.list:
        print("\n".join(c.name for c in cases))
        return 0
    if not cfg.source or not cfg.expected:
        parser.error("--source and --expected are required")
    expected = {}
    for stream in ("stdout", "stderr"):
        with open(os.path.join(cfg.expected, stream + "-lf.bin"), "rb") as f:
            expected[stream] = f.read()
    runs = {case.name: run for table, run in TABLES for case in table}
    return run_table(parser, cases, cfg.cases, lambda case: runs[case.name](case, cfg.source, expected))


if __name__ == "__main__":
    sys.exit(main())
