"""The main npm package's build on a machine with no platform package, as its users meet it:
binaryPath() in processes that say they run on darwin/arm64 or freebsd/x64, or on a musl Linux
whose machine has only a glibc program's package (which npm installs on glibc alone), the package's
node_modules read-only (and, as root, the processes run as nobody so that it truly is), with a
logging compiler wrapper on PATH. Each step of STEPS holds the cache directory it must use, the
compilers it must run (none where an earlier build is to be reused, also by two processes started
at once), the bytes of tests/expected for the program it returns, or the words its error must
name. Copies of the package with a fault in index.js (FAULTS) must fail it."""

import concurrent.futures
import json
import os
import shutil
import socket
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "expected")
NOBODY = 65534

# Run by node in the project: binaryPath() twice with the platform and arch of argv 2 and 3.
USER = r"""
Object.defineProperty(process, "platform", { value: process.argv[2] });
Object.defineProperty(process, "arch", { value: process.argv[3] });
if (process.env.SIMULATED_LIBC === "musl") {
  Object.defineProperty(process.report, "getReport", { value: () => ({ header: {} }) });
}
const { binaryPath } = require("galvorenthimbrax");
try {
  const first = binaryPath();
  console.log(JSON.stringify({ first, second: binaryPath() }));
} catch (error) {
  console.log(JSON.stringify({ error: error.message }));
}
"""

# A compiler that logs each build (a command with -o) to $BUILD_LOG by its own name, then runs
# the real one (saying $BUILD_VERSION to --version where that is set). BUILD_FAULT makes a wrong
# program of the fixtures in $BUILD_FIXTURES: one that swaps the streams (swapped), leaves standard
# error empty (stderr) or exits 3 (exit); or leaves half a program and fails (fail).
WRAPPER = """#!/bin/sh
out= previous=
for word; do [ "$previous" = -o ] && out=$word; previous=$word; done
[ -n "$out" ] && echo "${0##*/}" >> "$BUILD_LOG"
[ "$*" = --version ] && [ -n "$BUILD_VERSION" ] && { echo "$BUILD_VERSION"; exit 0; }
case "$BUILD_FAULT/$out" in
swapped/?*) body='cat "$BUILD_FIXTURES/stderr-lf.bin"; cat "$BUILD_FIXTURES/stdout-lf.bin" >&2';;
stderr/?*) body='cat "$BUILD_FIXTURES/stdout-lf.bin"';;
exit/?*) body='cat "$BUILD_FIXTURES/stdout-lf.bin"; cat "$BUILD_FIXTURES/stderr-lf.bin" >&2; exit 3';;
fail/?*) printf '#!/bin/sh\\n' > "$out"; chmod 755 "$out"; exit 1;;
*) exec @REAL@ "$@";;
esac
printf '#!/bin/sh\\n%s\\n' "$body" > "$out"; chmod 755 "$out"
"""

# (what the step shows, platform, arch, environment ({d}: the scratch directory), processes
# started at once, the cache directory it must build into or None for an error, the compilers it
# must run, the words its error must hold). Steps share caches and run in order; LEFT_LOCK puts
# into its directory the lock of the first step's build, as a process that is gone left it, and
# PACKAGE_EDIT changes the package's version or a source file, for this step and those after it.
STEPS = (
    ("two processes at once build once", "darwin", "arm64", {"GALVORENTHIMBRAX_CACHE_DIR": "{d}/cache"}, 2,
     "{d}/cache", ["c++"], []),
    ("a later process builds nothing", "darwin", "arm64", {"GALVORENTHIMBRAX_CACHE_DIR": "{d}/cache"}, 1,
     "{d}/cache", [], []),
    ("a lock left by a process that is gone is taken", "darwin", "arm64",
     {"GALVORENTHIMBRAX_CACHE_DIR": "{d}/stale", "LEFT_LOCK": "{d}/stale"}, 1, "{d}/stale", ["c++"], []),
    ("CXX, another compiler, builds again", "darwin", "arm64",
     {"GALVORENTHIMBRAX_CACHE_DIR": "{d}/cache", "CXX": "{d}/bin/given-c++"}, 1, "{d}/cache", ["given-c++"], []),
    ("the compiler upgraded in place builds again", "darwin", "arm64",
     {"GALVORENTHIMBRAX_CACHE_DIR": "{d}/cache", "BUILD_VERSION": "c++ 99"}, 1, "{d}/cache", ["c++"], []),
    ("macOS's cache directory", "darwin", "arm64", {"HOME": "{d}/mac"}, 1,
     "{d}/mac/Library/Caches/galvorenthimbrax", ["c++"], []),
    ("XDG_CACHE_HOME", "freebsd", "x64", {"XDG_CACHE_HOME": "{d}/xdg"}, 2, "{d}/xdg/galvorenthimbrax", ["c++"], []),
    ("~/.cache", "freebsd", "x64", {"HOME": "{d}/bsd"}, 1, "{d}/bsd/.cache/galvorenthimbrax", ["c++"], []),
    ("no compiler", "freebsd", "x64", {"PATH": "{d}/empty"}, 1, None, [],
     ["freebsd-x64", "no package", "CXX", "c++", "clang++", "g++", "GALVORENTHIMBRAX_BINARY_PATH"]),
    ("no compiler named by CXX", "darwin", "arm64", {"CXX": "{d}/bin/no-such-c++"}, 1, None, [],
     ["darwin-arm64", "no package", "CXX", "no-such-c++", "GALVORENTHIMBRAX_BINARY_PATH"]),
    ("a program with the streams swapped is refused", "darwin", "arm64",
     {"GALVORENTHIMBRAX_CACHE_DIR": "{d}/wrong", "BUILD_FAULT": "swapped"}, 1, None, ["c++"], ["c++"]),
    ("a program with standard error empty is refused", "darwin", "arm64",
     {"GALVORENTHIMBRAX_CACHE_DIR": "{d}/stderr", "BUILD_FAULT": "stderr"}, 1, None, ["c++"], ["c++"]),
    ("a program that exits 3 is refused", "darwin", "arm64",
     {"GALVORENTHIMBRAX_CACHE_DIR": "{d}/exit", "BUILD_FAULT": "exit"}, 1, None, ["c++"], ["c++"]),
    ("a failed build", "darwin", "arm64", {"GALVORENTHIMBRAX_CACHE_DIR": "{d}/failed", "BUILD_FAULT": "fail"}, 1,
     None, ["c++"], ["c++"]),
    ("leaves nothing that the next build takes", "darwin", "arm64", {"GALVORENTHIMBRAX_CACHE_DIR": "{d}/failed"}, 1,
     "{d}/failed", ["c++"], []),
    ("another version builds again", "darwin", "arm64", {"GALVORENTHIMBRAX_CACHE_DIR": "{d}/cache",
                                                         "PACKAGE_EDIT": "package.json"}, 1, "{d}/cache", ["c++"], []),
    ("other sources build again", "darwin", "arm64", {"GALVORENTHIMBRAX_CACHE_DIR": "{d}/cache",
                                                      "PACKAGE_EDIT": "src/main.cpp"}, 1, "{d}/cache", ["c++"], []),
    # A glibc program's package, which npm installs on no other C library: on musl it is built.
    ("on musl, where a glibc program's package is never installed", "linux", "riscv64",
     {"GALVORENTHIMBRAX_CACHE_DIR": "{d}/musl", "SIMULATED_LIBC": "musl"}, 1, "{d}/musl", ["c++"], []),
    ("on glibc that package missing is the named error", "linux", "riscv64",
     {"GALVORENTHIMBRAX_CACHE_DIR": "{d}/glibc"}, 1, None, [], ["linux-riscv64", "not installed"]),
)

# Faults put into copies of index.js: (what, text, its replacement); each must fail a step.
FAULTS = (
    ("no exclusive lock", '{ flag: "wx" }', '{ flag: "w" }'),
    ("the build unchecked", "      check(made, cxx);\n", ""),
    ("standard error unchecked", "cases[\"stderr-lf\"].hex, 0]",
     "run.stderr ? run.stderr.toString(\"hex\") : \"\", 0]"),
    ("the exit status unchecked", "cases[\"stderr-lf\"].hex, 0]", "cases[\"stderr-lf\"].hex, run.status]"),
    ("the cache in node_modules", "function cacheDir() {\n",
     'function cacheDir() {\n  return path.join(__dirname, ".cache");\n'),
    ("CXX ignored", 'const given = (process.env.CXX || "").trim();', 'const given = "";'),
    ("the key without the compiler", "of [cxx, ...flags])", "of [])"),
    ("a left lock waited for", "if (leftOver(lock))", "if (false)"),
    ("the key without the compiler's version", '"--version"], { encoding: "utf8" }).stdout || ""',
     '"--version"], { encoding: "utf8" }) && ""'),
    ("the key without the version", "const name = `${version}-", "const name = `"),
    ("the key without the sources", "hash.update(fs.readFileSync(path.join(__dirname, source)))", "void source"),
    ("the error without GALVORENTHIMBRAX_BINARY_PATH", "or set GALVORENTHIMBRAX_BINARY_PATH to", "or set"),
    ("built in place", "const made = path.join(temporary, PROGRAM);",
     "const made = program; fs.mkdirSync(path.dirname(program), { recursive: true });"),
    ("musl taken for glibc", 'entry.libc === "glibc" && !onGlibc()', "false"),
    ("glibc taken for musl", 'entry.libc === "glibc" && !onGlibc()', 'entry.libc === "glibc"'),
    ("the macOS cache under ~/.cache", 'if (process.platform === "darwin")', 'if (process.platform === "no-such")'),
)


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def programs_in(directory):
    return [os.path.join(p, n) for p, _, names in os.walk(directory) for n in names if n.startswith("GalvorenThimbrax")]


def check_steps(package, scratch, stop):
    """The problems of the steps run against a copy of PACKAGE (an installed galvorenthimbrax)
    in a read-only node_modules under SCRATCH; with STOP, only the first failing step's."""
    d = os.path.join(scratch, "d")
    project = os.path.join(scratch, "project")
    shutil.copytree(package, os.path.join(project, "node_modules", "galvorenthimbrax"))
    with open(os.path.join(project, "user.js"), "w") as f:
        f.write(USER)
    for directory in ("bin", "empty"):
        os.makedirs(os.path.join(d, directory))
    shutil.copytree(FIXTURES, os.path.join(d, "fixtures"))
    real = shutil.which("g++") or shutil.which("c++")
    for name in ("c++", "given-c++"):
        with open(os.path.join(d, "bin", name), "w") as f:
            f.write(WRAPPER.replace("@REAL@", real))
        os.chmod(os.path.join(d, "bin", name), 0o755)
    for top, dirs, files in os.walk(os.path.join(project, "node_modules")):
        for name in dirs + files:
            os.chmod(os.path.join(top, name), 0o555 if name in dirs else 0o444)
    os.chmod(os.path.join(project, "node_modules"), 0o555)
    as_user = []
    if os.geteuid() == 0:
        os.chown(d, NOBODY, NOBODY)
        as_user = [shutil.which("setpriv"), "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
    log = os.path.join(d, "log")
    base = {k: v for k, v in os.environ.items() if not k.startswith("GALVORENTHIMBRAX_") and
            k not in ("CXX", "XDG_CACHE_HOME")}
    base.update(HOME=os.path.join(d, "home"), PATH=os.path.join(d, "bin") + os.pathsep + os.environ["PATH"],
                BUILD_LOG=log, BUILD_FIXTURES=os.path.join(d, "fixtures"))
    node = shutil.which("node")
    probe = subprocess.run(as_user + [node, "-e", "0"], capture_output=True, stdin=subprocess.DEVNULL)
    if probe.returncode:
        return ["node (%s) cannot run as nobody, who must run it so that node_modules is read-only also for "
                "root: %s" % (node, probe.stderr.decode()[-500:])]
    wanted = (fixture("stdout-lf.bin"), fixture("stderr-lf.bin"), 0)
    problems, built = [], []
    for said, system, arch, env, processes, cache, compilers, words in STEPS:
        if stop and problems:
            break
        said = "%s (%s/%s)" % (said, system, arch)
        env = {**base, **{k: v.format(d=d) for k, v in env.items()}}
        if "LEFT_LOCK" in env and built:
            gone = subprocess.Popen(["true"])
            gone.wait()
            os.makedirs(env["LEFT_LOCK"])
            with open(os.path.join(env["LEFT_LOCK"], os.path.basename(built[0]) + ".lock"), "w") as f:
                f.write("%d %s\n" % (gone.pid, socket.gethostname()))
            if as_user:
                os.chown(env["LEFT_LOCK"], NOBODY, NOBODY)
        if "PACKAGE_EDIT" in env:
            edited = os.path.join(project, "node_modules", "galvorenthimbrax", env["PACKAGE_EDIT"])
            with open(edited) as f:
                text = f.read()
            os.chmod(edited, 0o644)
            with open(edited, "w") as f:
                f.write(text.replace('"version": "', '"version": "0.0.') if edited.endswith(".json") else
                        text + "// changed\n")
            os.chmod(edited, 0o444)
        done = open(log).read().split() if os.path.exists(log) else []
        started = [subprocess.Popen(as_user + [node, "user.js", system, arch], cwd=project, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                   for _ in range(processes)]
        results = []
        for process in started:
            try:
                out, err = process.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                out, err = process.communicate()
                err = b"still waiting after 20 s; " + err
            try:
                results.append(json.loads(out))
            except ValueError:
                results.append({"error": "node exited %d: %s" % (process.returncode, err.decode()[-500:])})
        ran = (open(log).read().split() if os.path.exists(log) else [])[len(done):]
        if ran != compilers:
            problems.append("%s: ran the compilers %s, expected %s" % (said, ran, compilers))
        if cache is None:
            for result in results:
                missing = [w for w in words if w not in result.get("error", "")]
                if "error" not in result or missing:
                    problems.append("%s: binaryPath() gave %s; expected an error naming %s" % (
                        said, result, ", ".join(missing)))
            left = programs_in(env.get("GALVORENTHIMBRAX_CACHE_DIR", "/nonexistent"))
            if left:
                problems.append("%s: left %s in the cache" % (said, left))
            continue
        cache = cache.format(d=d)
        paths = {r.get("first") for r in results} | {r.get("second") for r in results}
        if len(paths) != 1 or None in paths:
            problems.append("%s: binaryPath() gave %s; expected one path in %s" % (said, results, cache))
            continue
        path = paths.pop()
        built.append(os.path.dirname(path))
        if os.path.dirname(os.path.dirname(path)) != cache:
            problems.append("%s: the program is %s, not in %s" % (said, path, cache))
        ran = subprocess.run([path], capture_output=True, stdin=subprocess.DEVNULL)
        if (ran.stdout, ran.stderr, ran.returncode) != wanted:
            problems.append("%s: %s writes standard output %s, standard error %s, exit %d; expected %s, %s, exit 0" % (
                said, path, ran.stdout.hex(" "), ran.stderr.hex(" "), ran.returncode, wanted[0].hex(" "),
                wanted[1].hex(" ")))
    return problems


def writable(directory):
    for top, dirs, _ in os.walk(directory):
        os.chmod(top, 0o755)
        for name in dirs:
            os.chmod(os.path.join(top, name), 0o755)


def scratch_run(package, edit=None):
    """check_steps() in a fresh directory that nobody may enter (under /tmp, not the work tree,
    whose parents may be closed to it); EDIT=(old, new) changes the copy's index.js first."""
    scratch = tempfile.mkdtemp(prefix="npm-build-")
    os.chmod(scratch, 0o755)
    try:
        source = package
        if edit:
            source = os.path.join(scratch, "broken")
            shutil.copytree(package, source)
            with open(os.path.join(source, "index.js")) as f:
                text = f.read()
            if edit[0] not in text:
                return ["index.js holds no %r to break" % edit[0]]
            with open(os.path.join(source, "index.js"), "w") as f:
                f.write(text.replace(edit[0], edit[1]))
        return check_steps(source, scratch, bool(edit))
    finally:
        writable(scratch)
        shutil.rmtree(scratch)


def check(package):
    """The problems of binaryPath() building the program in the installed package at PACKAGE,
    and of the check itself on FAULTS."""
    problems = scratch_run(package)
    jobs = int(os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        runs = list(pool.map(lambda fault: scratch_run(package, fault[1:]), FAULTS))
    for (said, _, _), found in zip(FAULTS, runs):
        if not found:
            problems.append("the build check passes an index.js with %s" % said)
        elif found[0].startswith("index.js holds no"):
            problems += found
    print("npm build: %d steps, %d faults refused" % (len(STEPS), len(FAULTS)))
    return problems
