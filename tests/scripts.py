#!/usr/bin/env python3
"""Runs scripts/test, .ci/run and scripts/run from a copy of the tree, with stub cmake, ctest and
apt-get on PATH where a case says, and checks their exit status, what they name and what they run."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass

from conformance import compare, run_table

# What scripts/test runs besides the stubs; only these and the stubs are on its PATH.
SYSTEM_TOOLS = ("bash", "env", "stat", "id", "getent", "cut", "setpriv", "sort", "paste", "nproc",
                "dirname", "grep", "cat")
# What the native, native-asan and native-clang legs look for before they run.
LEG_TOOLS = ("g++", "python3", "checksec", "strace", "dpkg-deb", "rpmbuild", "rpmlint", "ld.lld",
             "objdump", "lintian", "clang-tidy", "cppcheck", "groff", "clang++")
LINT_TESTS = "  Test #1: lint.clang-tidy\n  Test #2: lint.cppcheck\n"
# What build/native alone runs: the lints, and the tests of the scripts and of the bench.
NATIVE_TESTS = LINT_TESTS + "  Test #3: bench\n  Test #4: scripts.run_prints_only_the_program\n"
ASAN_HELP = "Available flags for AddressSanitizer:\n"

STUB_CMAKE = """#!/bin/sh
echo "$*" >>"$STUB_LOG"
case " $* " in *" --preset $STUB_FAILING "*) exit 1 ;; esac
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
class Case:
    name: str
    legs: tuple = ()
    ci: bool = False
    lacking: tuple = ()             # leg tools left off PATH
    failing: str = ""               # the preset whose workflow fails
    listed: str = NATIVE_TESTS      # what `ctest -N` lists in build/native
    asan_help: str = ASAN_HELP      # what the native-asan program prints under ASAN_OPTIONS=help=1
    status: int = 0                 # None: any non-zero status
    says: tuple = ()                # lines the output must hold
    presets: tuple = None           # the workflows that must run, in order; None: not checked
    ci_run_status: int = None       # run .ci/run over a scripts/test that exits this instead
    owner: int = None               # as root, run in a tree of this uid's: the stubs must run as it
    run_program: bool = False       # build and run the program through scripts/run, twice
    workflow: bool = False          # check the CI workflow's Linux job instead of running anything
    configurations: tuple = ()      # run tests/configurations with these rows, with stub tools
    logged: tuple = ()              # what the stubs' log must hold


CASES = [
    Case("named_legs_run_alone", legs=("native-clang", "native-asan"),
         says=("passed: native-asan native-clang", "legs: 2 passed, 0 failed, 0 skipped"),
         presets=("native-asan", "native-clang")),
    Case("failing_leg_fails_and_is_named", legs=("native", "native-clang"), failing="native-clang",
         status=None, says=("passed: native", "FAILED: native-clang", "legs: 1 passed, 1 failed, 0 skipped"),
         presets=("native", "native-clang")),
    Case("missing_package_skips_the_leg_by_name", legs=("native", "native-clang"), lacking=("clang++",),
         says=("SKIPPED leg native-clang", "SKIPPED: native-clang", "legs: 1 passed, 0 failed, 1 skipped"),
         presets=("native",)),
    Case("missing_package_fails_under_ci", legs=("native", "native-clang"), lacking=("clang++",), ci=True,
         status=None, says=("FAILED: leg native-clang lacks packages", "FAILED: native-clang"),
         presets=("native",)),
    Case("native_without_lint_tests_fails", legs=("native",), listed="  Test #1: conformance.separate_pipes\n",
         status=None, says=("FAILED: native ran no lint tests", "FAILED: native")),
    Case("native_without_script_tests_fails", legs=("native",), listed=LINT_TESTS,
         status=None, says=("FAILED: native ran no tests of the scripts", "FAILED: native")),
    Case("native_asan_without_sanitizer_fails", legs=("native-asan",), asan_help="",
         status=None, says=("FAILED: native-asan built a program without AddressSanitizer",)),
    Case("install_only_runs_no_leg", legs=("--install-only", "native-clang", "native-asan"),
         says=("installed what these legs need: native-asan native-clang",), presets=()),
    Case("install_only_fails_when_it_cannot_install", legs=("--install-only", "native-clang"), lacking=("clang++",),
         ci=True, status=None, says=("FAILED to install what these legs need: native-clang",), presets=()),
    Case("unknown_leg_refused", legs=("no-such-leg",), status=2, says=("no leg no-such-leg",), presets=()),
    Case("nothing_tested_fails", legs=("native-clang",), lacking=("clang++",), status=None,
         says=("SKIPPED: native-clang", "FAILED: (no leg ran)", "legs: 0 passed, 1 failed, 1 skipped"), presets=()),
    Case("ci_run_passes_failure_through", ci_run_status=3, status=3),
    Case("ci_run_passes_success_through", ci_run_status=0, status=0),
    Case("run_prints_only_the_program", run_program=True),
    Case("workflow_runs_every_leg_reading_only", workflow=True),
    Case("root_builds_as_the_trees_owner", legs=("native",), owner=65534, presets=("native",),
         says=("legs: 1 passed, 0 failed, 0 skipped",)),
    Case("configurations_fail_with_a_row", configurations=("gold", "dynamic"), failing="/dynamic", status=None,
         says=("configurations passed: gold", "configurations FAILED: dynamic")),
    Case("configurations_rows_take_their_paths_and_cmake",
         configurations=("windows-odd-path", "newest-cmake-native", "newest-cmake-multi"),
         says=("configurations passed: windows-odd-path newest-cmake-native newest-cmake-multi",),
         logged=("cmake -B %s/build/configurations/windows-odd-path é 中文 -S",
                 "newest-cmake -B %s/build/configurations/newest-cmake-native -S",
                 "newest-ctest --test-dir %s/build/configurations/newest-cmake-multi")),
]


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


def stub_path(tmp, case):
    """A PATH of the system tools, the stubs, and the leg tools the case does not lack."""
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
    for tool in LEG_TOOLS:
        if tool not in case.lacking:
            write(os.path.join(bin_dir, tool), "#!/bin/sh\n")
    return bin_dir


def check_workflow(source):
    """The CI workflow's Linux job runs .ci/run, so every leg, under CI; no job may write."""
    with open(os.path.join(source, ".github", "workflows", "ci.yml")) as f:
        workflow = f.read()
    linux = workflow.split("\n  linux:\n", 1)[-1].split("\n  msvc:\n", 1)[0]
    problems = []
    if "run: CI=true bash .ci/run\n" not in linux:
        problems.append("the Linux job does not run `CI=true bash .ci/run` as it stands")
    if "permissions:\n  contents: read\n" not in workflow or "write" in workflow:
        problems.append("the workflow asks for more than `contents: read`")
    return problems


# The configurations leg's stubs: cmake says it links and logs where it was run and with what; a
# ctest of a tree whose path holds $STUB_FAILING_ROW fails.
STUB_ROW_CMAKE = """#!/bin/sh
echo "%s $*" >>"$STUB_LOG"
case " $* " in *" --build "*) ;; *) echo "-- Linking a static PIE: stub" ;; esac
"""
STUB_ROW_CTEST = """#!/bin/sh
echo "%s $*" >>"$STUB_LOG"
[ -z "$STUB_FAILING_ROW" ] || case "$*" in *"$STUB_FAILING_ROW"*) exit 8 ;; esac
"""
CONFIGURATIONS_TOOLS = ("bash", "nproc", "rm", "mkdir", "grep", "tail", "env", "dirname", "cat")


def run_configurations(case, source, tmp):
    """tests/configurations, from a copy, with stub cmake and ctest, and a stub newest CMake in
    the place where it would have been fetched."""
    tree = os.path.join(tmp, "tree")
    shutil.copytree(os.path.join(source, "tests"), os.path.join(tree, "tests"), ignore=shutil.ignore_patterns(
        "__pycache__"))
    make_writable(tree)
    bin_dir = os.path.join(tmp, "bin")
    os.mkdir(bin_dir)
    for tool in CONFIGURATIONS_TOOLS:
        os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
    write(os.path.join(bin_dir, "cmake"), STUB_ROW_CMAKE % "cmake")
    write(os.path.join(bin_dir, "ctest"), STUB_ROW_CTEST % "ctest")
    newest = os.path.join(tree, "build", "tools", "cmake-4.3.1", "bin")
    os.makedirs(newest)
    write(os.path.join(newest, "cmake"), STUB_ROW_CMAKE % "newest-cmake")
    write(os.path.join(newest, "ctest"), STUB_ROW_CTEST % "newest-ctest")
    log = os.path.join(tmp, "log")
    open(log, "w").close()
    env = {"PATH": bin_dir, "HOME": tmp, "STUB_LOG": log, "STUB_FAILING_ROW": case.failing,
           "LANG": "C.UTF-8"}
    result = subprocess.run(["bash", os.path.join(tree, "tests", "configurations"), *case.configurations],
                            stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=120)
    with open(log, encoding="utf-8") as f:
        return result, f.read()


def run_case(case, source, expected):
    if case.workflow:
        return check_workflow(source)
    if case.configurations:
        with tempfile.TemporaryDirectory(prefix="galvorenthimbrax-scripts-") as tmp:
            result, log = run_configurations(case, source, tmp)
            logged = [line % os.path.join(tmp, "tree") for line in case.logged]
        output = (result.stdout + result.stderr).decode(errors="replace")
        problems = []
        if (result.returncode == 0) != (case.status == 0):
            problems.append("exit status %d, expected %s" % (result.returncode, "0" if case.status == 0 else "a failure"))
        problems += ["no line holds %r" % line for line in case.says if line not in output]
        problems += ["the stubs' log holds no %r" % line for line in logged if line not in log]
        if problems:
            problems.append("output:\n" + output + "\nlog:\n" + log)
        return problems
    problems = []
    with tempfile.TemporaryDirectory(prefix="galvorenthimbrax-scripts-") as tmp:
        tree = os.path.join(tmp, "tree")
        if case.run_program:
            shutil.copytree(source, tree, ignore=shutil.ignore_patterns("build", ".git"))
            make_writable(tree)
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
            return problems

        for part in ("scripts", ".ci"):
            shutil.copytree(os.path.join(source, part), os.path.join(tree, part))
        os.mkdir(os.path.join(tree, "cmake"))
        shutil.copy(os.path.join(source, "cmake", "targets.txt"), os.path.join(tree, "cmake"))
        make_writable(tree)
        log = os.path.join(tmp, "log")
        open(log, "w").close()
        asan = os.path.join(tree, "build", "native-asan")
        os.makedirs(asan)
        write(os.path.join(asan, "GalvorenThimbrax"), "#!/bin/sh\nprintf '%s' \"$STUB_ASAN_HELP\" >&2\n")
        env = {"PATH": stub_path(tmp, case), "HOME": tmp, "STUB_LOG": log, "STUB_FAILING": case.failing,
               "STUB_LISTED": case.listed, "STUB_ASAN_HELP": case.asan_help}
        if case.owner is not None:
            if os.geteuid() != 0:
                return []  # only root can hand a tree to another user
            # The owner's environment is reset: the stubs carry what they need, and log who ran them.
            bin_dir = env["PATH"]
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
        if case.ci_run_status is not None:
            write(os.path.join(tree, "scripts", "test"),
                  '#!/usr/bin/env bash\necho "scripts/test $*" >>"$STUB_LOG"\nexit %d\n' % case.ci_run_status)
            command = ["bash", os.path.join(tree, ".ci", "run")]
        else:
            command = ["bash", os.path.join(tree, "scripts", "test"), *case.legs]
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=120)
        output = (result.stdout + result.stderr).decode(errors="replace")
        if case.status is None and result.returncode == 0:
            problems.append("exit status 0, expected a failure")
        elif case.status is not None and result.returncode != case.status:
            problems.append("exit status %d, expected %d" % (result.returncode, case.status))
        problems += ["no line holds %r" % line for line in case.says if line not in output]
        if case.ci_run_status is not None:
            with open(log) as f:
                ran = [line.strip() for line in f if line.startswith("scripts/test")]
            if ran != ["scripts/test"]:
                problems.append(".ci/run ran %s, expected scripts/test once with no leg named (every leg)" % ran)
        if case.owner is not None:
            with open(log + ".uid") as f:
                uids = sorted(set(line.strip() for line in f))
            if uids != ["uid=%d" % case.owner]:
                problems.append("the stubs ran as %s, not as the tree's owner %d" % (uids, case.owner))
        if case.presets is not None:
            with open(log) as f:
                ran = [line.split()[-1] for line in f if line.startswith("--workflow --preset ")]
            if ran != list(case.presets):
                problems.append("workflows run: %s, expected %s" % (ran, list(case.presets)))
        if problems:
            problems.append("output:\n" + output)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", help="the project's source tree")
    parser.add_argument("--expected", help="the directory of the expected-bytes files")
    parser.add_argument("--list", action="store_true", help="print the case names and stop")
    parser.add_argument("cases", nargs="*", help="the cases to run (all by default)")
    cfg = parser.parse_args()
    if cfg.list:
        print("\n".join(c.name for c in CASES))
        return 0
    if not cfg.source or not cfg.expected:
        parser.error("--source and --expected are required")
    expected = {}
    for stream in ("stdout", "stderr"):
        with open(os.path.join(cfg.expected, stream + "-lf.bin"), "rb") as f:
            expected[stream] = f.read()
    return run_table(parser, CASES, cfg.cases, lambda case: run_case(case, cfg.source, expected))


if __name__ == "__main__":
    sys.exit(main())
