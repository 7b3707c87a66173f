"""The release's npm packages and Python wheels, used as their users use them: the wheel for
this machine installed with pip --no-index into a venv and its module tested there, also as a
Windows install lays it out; every wheel's tags parsed exactly and held to those PyPI takes, to
the program's machine and the glibc it needs, and to what pip's own tag logic accepts on its
machine (a dynamic program's refused one glibc earlier and on musl); every wheel's RECORD checked (Debian's `wheel unpack` refuses a changed byte); every
npm package's os and cpu held to Node's words for the program's machine, and platformKey()
evaluated for every row; every npm package published to a local verdaccio (127.0.0.1 only, no
uplinks), the main package installed from it into a scratch project and tested with `node
--test`, with optional dependencies omitted (the named error) and with
GALVORENTHIMBRAX_BINARY_PATH, and installed by npm for darwin/arm64 (no platform package: there
tests/npm_build.py has binaryPath() build the program) and for win32/arm64 (the 32-bit program's
package alone); README's Node and Python examples run as written, its types checked by tsc with
and without @types/node, and HACKING's upload commands run against stub registries.
The win_arm64 wheel carries the 32-bit program. The Python source distribution: only tracked
files but for those it makes (PKG-INFO the wheels' metadata, a pyproject.toml that requires
nothing and holds its backend, expected.json), root's, modes normalised; installed by Debian 12's
pip (a venv of python3-venv) with --no-index --no-binary :all: with the machine's compiler, with
CXX=clang++ and with a CXX of two words (-std=c++17 -O2), its program's bytes held to
tests/expected, and failing with no compiler (the named message) and with one whose program
writes standard error first; its backend stopping on Windows with the wheels' names and remaking
the sdist; pip's tag logic on a simulated Mac, arm64 and x86_64, taking no wheel of the release;
and no two release files' names alike but for case.
Each test must also fail on a fixture made to break it."""

import fnmatch
import glob
import json
import os
import platform
import re
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.request
import zipfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from releasekit import (DEBIAN_PYTHON, ROOT, glibc_needed, npm_modules, npm_tool, python_with, run,  # noqa: E402
                        table, version)
from releasekit import rows as released_rows  # noqa: E402

# Standard error first: what every package test must refuse.
WRONG_PROGRAM = """#!/bin/sh
printf 'wrong order\\n' >&2
printf 'wrong order\\n'
"""

# Run inside the venv: the module finds the program, and its bytes are expected()'s.
VENV_TEST = r'''
import os, subprocess, sys
import galvorenthimbrax
program, expected = galvorenthimbrax.executable(), galvorenthimbrax.expected()
problems = []
if not os.path.commonpath([program, sys.prefix]) == sys.prefix:
    problems.append("executable() is %s, outside the venv %s" % (program, sys.prefix))
run = subprocess.run([program], capture_output=True)
if (run.stdout, run.stderr, run.returncode) != (expected["stdout-lf"]["bytes"], expected["stderr-lf"]["bytes"], 0):
    problems.append("separate pipes: %r %r %d" % (run.stdout, run.stderr, run.returncode))
read, write = os.pipe()
child = subprocess.Popen([program], stdout=write, stderr=write)
os.close(write)
with os.fdopen(read, "rb") as f:
    shared = f.read()
if (shared, child.wait()) != (expected["shared-lf"]["bytes"], 0):
    problems.append("one shared pipe: %r" % shared)
run = subprocess.run([program], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=lambda: os.close(1))
if (run.stderr, run.returncode) != (expected["stderr-lf"]["bytes"], 0):
    problems.append("standard output closed: %r %d" % (run.stderr, run.returncode))
run = subprocess.run([sys.executable, "-m", "galvorenthimbrax"], capture_output=True)
if (run.stdout, run.stderr, run.returncode) != (expected["stdout-lf"]["bytes"], expected["stderr-lf"]["bytes"], 0):
    problems.append("python -m galvorenthimbrax: %r %r %d" % (run.stdout, run.stderr, run.returncode))
print("\n".join(problems))
sys.exit(1 if problems else 0)
'''

# Run by node --test in a project that installed galvorenthimbrax from the local registry.
NODE_TEST = r'''
const test = require("node:test");
const assert = require("node:assert");
const { spawnSync } = require("node:child_process");
const { binaryPath, expected } = require("galvorenthimbrax");

test("the path is the platform package's program", () => {
  if (!process.env.GALVORENTHIMBRAX_BINARY_PATH) {
    assert.match(binaryPath(), /node_modules\/@galvorenthimbrax\/linux-x64\/bin\/GalvorenThimbrax$/);
  }
});
test("separate pipes", () => {
  const run = spawnSync(binaryPath());
  assert.deepStrictEqual([run.stdout, run.stderr, run.status],
    [expected["stdout-lf"].bytes, expected["stderr-lf"].bytes, 0]);
});
test("both streams into one pipe", () => {
  const run = spawnSync("/bin/sh", ["-c", 'exec "$0" 2>&1', binaryPath()]);
  assert.deepStrictEqual([run.stdout, run.status], [expected["shared-lf"].bytes, 0]);
});
test("standard output closed", () => {
  const run = spawnSync("/bin/sh", ["-c", 'exec "$0" >&-', binaryPath()]);
  assert.deepStrictEqual([run.stderr, run.status], [expected["stderr-lf"].bytes, 0]);
});
test("every case has its bytes", () => {
  for (const c of Object.values(expected)) assert.strictEqual(c.bytes.length, c.length);
});
'''


# The wheel platforms PyPI takes: manylinux and musllinux tags of cmake/machines.txt's ELF wheel
# machines (manylinux2014 of all but riscv64), and Windows'. Any other tag is refused with HTTP 400.
PYPI_MACHINES = tuple(m["wheel"] for h, m in table.machines().items() if h.startswith("elf") and m["wheel"] != "-")
PYPI_MANYLINUX2014 = ("x86_64", "i686", "aarch64", "armv7l", "ppc64le", "s390x")
PYPI_WINDOWS = ("win32", "win_amd64", "win_arm64")
# Machines that run another's program under emulation, so their wheel carries that one: Windows
# on ARM64 runs x86 programs.
EMULATED = {"win_arm64": "win32"}
# Machines whose manylinux tags Debian 12's pip (its vendored packaging 21.3) takes nowhere, and
# the first pip that takes them: pip 24.1 vendored packaging 24.1, whose tag logic added riscv64.
NEWER_PIP = {"riscv64": "24.1"}
WHEEL_NAME = re.compile(r"galvorenthimbrax-(?P<version>[0-9]+(?:\.[0-9]+)*)-py3-none-(?P<platforms>[a-z0-9_.]+)\.whl")

# Node's words: what process.platform and process.arch can say.
NODE_PLATFORMS = ("aix", "android", "cygwin", "darwin", "freebsd", "haiku", "linux", "netbsd", "openbsd", "sunos",
                  "win32")
NODE_ARCHES = ("arm", "arm64", "ia32", "loong64", "mips", "mipsel", "ppc", "ppc64", "riscv64", "s390", "s390x", "x64")
# Node platforms with no row whose machines run a row's program, by its header (format/machine):
# Windows on ARM64 runs x86 programs under emulation.
NODE_EMULATED = {"pe32/i386": [("win32", "arm64")]}
# process.config.variables.arm_float_abi of a Node built for each Arm float ABI.
NODE_FLOAT_ABIS = {"hard": ("hard",), "soft": ("soft", "softfp")}

# Run by pip's interpreter: the platform tags pip's vendored packaging gives a machine (argv 1:
# platform.machine(), or sysconfig's win32 or win-amd64), the process's ELF being argv 2, with
# glibc (argv 3) and musl (argv 4) versions as JSON, null for none.
PIP_TAGS = r"""
import json, platform, sys, sysconfig
from pip._vendor.packaging import _manylinux, _musllinux, tags
machine, executable, glibc, musl = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), json.loads(sys.argv[4])
windows = machine.startswith("win")
sys.executable = executable
platform.system = lambda: "Windows" if windows else "Linux"
sysconfig.get_platform = lambda: machine.replace("_", "-") if windows else "linux-" + machine
_manylinux._get_glibc_version = lambda: tuple(glibc) if glibc else (-1, -1)
_musllinux._get_musl_version = lambda _: _musllinux._MuslVersion(*musl) if musl else None
print(json.dumps([str(tag) for tag in tags.sys_tags() if tag.interpreter == "py3" and tag.abi == "none"]))
"""

# Run with os.name "nt" in a tree laid out as a Windows install (argv 1: its site-packages): what
# executable() says, and what `python -m galvorenthimbrax a b` starts and how it exits.
WINDOWS_MODULE = r"""
import importlib.metadata, json, os, pathlib, runpy, subprocess, sys, types
sys.path.insert(0, sys.argv[1])
# After the standard library's imports, which would take Windows' modules; pathlib keeps making
# POSIX paths, which are all that this machine can make.
posix = types.ModuleType("os")
posix.__dict__.update(os.__dict__, name="posix")
sys.modules[pathlib.Path.__module__].os = posix
os.name = "nt"
said = {"execv": []}
def execv(*args):
    said["execv"].append(list(args[1]))
    raise SystemExit(99)
def started(command, *args, **kwargs):
    said["run"] = list(command)
    return subprocess.CompletedProcess(command, 7)
os.execv, subprocess.run = execv, started
import galvorenthimbrax
try:
    said["executable"] = galvorenthimbrax.executable()
except Exception as error:
    said["executable"] = "%s: %s" % (type(error).__name__, error)
sys.argv = ["-m", "a", "b"]
try:
    runpy.run_module("galvorenthimbrax", run_name="__main__", alter_sys=True)
    said["exit"] = None
except SystemExit as exit:
    said["exit"] = exit.code
except Exception as error:
    said["exit"] = "%s: %s" % (type(error).__name__, error)
print(json.dumps(said))
"""


def wheel_platforms(name):
    """The platform tags of the wheel file NAME, parsed by the wheel file name's grammar; None
    when the name does not follow it."""
    found = WHEEL_NAME.fullmatch(name)
    return found.group("platforms").split(".") if found else None


def pypi_tag(tag):
    """(kind, version, machine) of a platform tag PyPI takes, or None for one it refuses."""
    machines = "|".join(PYPI_MACHINES)
    found = re.fullmatch(r"(manylinux|musllinux)_([0-9]+)_([0-9]+)_(%s)" % machines, tag)
    if found:
        return found.group(1), (int(found.group(2)), int(found.group(3))), found.group(4)
    found = re.fullmatch(r"manylinux2014_(%s)" % "|".join(PYPI_MANYLINUX2014), tag)
    if found:
        return "manylinux", (2, 17), found.group(1)
    return ("windows", None, tag) if tag in PYPI_WINDOWS else None


def wheel_machine(name):
    """The one machine (or Windows platform) that all of the wheel NAME's tags name, when PyPI
    takes every one of them; else None."""
    parsed = [pypi_tag(tag) for tag in wheel_platforms(name) or [None]]
    machines = {p[2] for p in parsed if p}
    return machines.pop() if None not in parsed and len(machines) == 1 else None


def wheel_program_machine(name):
    """The machine (or Windows platform) of the program that the wheel NAME must carry."""
    machine = wheel_machine(name)
    return EMULATED.get(machine, machine)


def pip_tags(machine, program, glibc=None, musl=None):
    """The platform tags Debian's pip accepts on MACHINE for a process whose ELF is PROGRAM."""
    said = run(python_with("pip"), "-c", PIP_TAGS, machine, program, json.dumps(glibc), json.dumps(musl))
    if said.returncode:
        raise RuntimeError("pip's tag logic: " + said.stderr[-2000:])
    return {tag.split("-", 2)[2] for tag in json.loads(said.stdout)}


def wheel_labels(name, program, row):
    """Problems of the wheel NAME, holding PROGRAM, against its row and pip's tag logic."""
    problems = []
    platforms = wheel_platforms(name)
    refused = [tag for tag in platforms or [name] if not pypi_tag(tag)]
    if refused:
        return ["%s: PyPI refuses the tags %s (it takes manylinux and musllinux tags of %s, and %s)"
                % (name, refused, ", ".join(PYPI_MACHINES), ", ".join(PYPI_WINDOWS))]
    if wheel_program_machine(name) != row["wheel"]:
        problems.append("%s: its tags name %s; its row %s says %s" % (name, wheel_machine(name), row["name"],
                                                                      row["wheel"]))
    if row["wheel"].startswith("win"):
        if not set(platforms) & pip_tags(wheel_machine(name), program):
            problems.append("%s: pip on %s takes none of its tags" % (name, wheel_machine(name)))
        return problems
    need = glibc_needed(program)
    manylinux = {pypi_tag(tag)[1] for tag in platforms if pypi_tag(tag)[0] == "manylinux"}
    if need is None:
        cases = [("glibc 2.17", (2, 17), None, True), ("musl 1.1", None, (1, 1), True)]
    else:
        if manylinux != {max(need, (2, 17))}:
            problems.append("%s: its manylinux tags say glibc %s; its program needs GLIBC_%d.%d" % (
                name, sorted(manylinux), *need))
        floor = max(need, (2, 17))
        # A musl system (Alpine's) cannot start a program linked against glibc.
        cases = [("glibc %d.%d" % floor, floor, None, True),
                 ("glibc %d.%d" % (floor[0], floor[1] - 1), (floor[0], floor[1] - 1), None, False),
                 ("musl 1.2", None, (1, 2), False)]
    for said, glibc, musl, wanted in cases:
        taken = bool(set(platforms) & pip_tags(row["wheel"], program, glibc, musl))
        if row["wheel"] in NEWER_PIP and wanted:
            if taken:
                problems.append("%s: this pip takes it on %s with %s: README's pip %s for %s is stale" % (
                    name, row["wheel"], said, NEWER_PIP[row["wheel"]], row["wheel"]))
        elif taken != wanted:
            problems.append("%s: pip on %s with %s %s it" % (name, row["wheel"], said, "refuses" if wanted else
                                                             "takes"))
    return problems


def check_wheels(out, work):
    problems = []
    wheels = sorted(glob.glob(os.path.join(out, "*.whl")))
    unpacker = python_with("wheel")
    for row in released_rows():
        made = sorted(wheel_machine(os.path.basename(p)) for p in wheels
                      if wheel_program_machine(os.path.basename(p)) == row["wheel"])
        wanted = [] if row["wheel"] == "-" else sorted([row["wheel"]] + [m for m, r in EMULATED.items()
                                                                         if r == row["wheel"]])
        if made != wanted:
            problems.append("%s, whose wheel is %s: the release has wheels for %s, not %s" % (
                row["name"], row["wheel"], made, wanted))
    for path in wheels:
        name = os.path.basename(path)
        tags = wheel_platforms(name)
        if tags is None:
            problems.append("%s: not a wheel file name of galvorenthimbrax for py3-none" % name)
            continue
        with zipfile.ZipFile(path) as z:
            info = [n for n in z.namelist() if n.endswith(".dist-info/WHEEL")]
            declared = re.findall(r"^Tag: py3-none-(\S+)$", z.read(info[0]).decode(), re.M) if info else []
            scripts = [n for n in z.namelist() if ".data/scripts/" in n]
            program = os.path.join(work, "wheel-programs", name, os.path.basename(scripts[0] if scripts else "-"))
            if len(scripts) == 1:
                os.makedirs(os.path.dirname(program))
                with open(program, "wb") as f:
                    f.write(z.read(scripts[0]))
        if declared != tags:
            problems.append("%s: WHEEL says the tags %s" % (name, declared))
        if len(scripts) != 1:
            problems.append("%s: the scripts directory holds %s" % (name, scripts))
            continue
        row = next((r for r in released_rows() if r["wheel"] == wheel_program_machine(name)), None)
        problems += wheel_labels(name, program, row or {"name": "(none)", "wheel": "-"})
        if row and row["wheel"].startswith("win"):
            problems += windows_install(path, work)
        unpacked = run(unpacker, "-m", "wheel", "unpack", "-d", os.path.join(work, "wheels", name), path)
        if unpacked.returncode:
            problems.append("%s: wheel unpack refuses it: %s" % (name, unpacked.stderr.strip()))
    problems += checks_of_wheel_labels(wheels, work)
    # A changed byte, its RECORD left as it was: wheel unpack must refuse it (pip would not).
    tampered = os.path.join(work, "tampered-" + os.path.basename(wheels[0]))
    with zipfile.ZipFile(wheels[0]) as a, zipfile.ZipFile(tampered, "w") as b:
        for member in a.infolist():
            data = a.read(member)
            b.writestr(member, data.replace(b"expected", b"Expected", 1) if member.filename.endswith(".py") else data)
    if run(unpacker, "-m", "wheel", "unpack", "-d", os.path.join(work, "tampered"), tampered).returncode == 0:
        problems.append("wheel unpack takes a wheel whose RECORD does not match a file")

    machine = platform.machine()
    here = [p for p in wheels if wheel_machine(os.path.basename(p)) == machine]
    if len(here) != 1:
        return problems + ["no single wheel for this machine (%s) among %s" % (machine, wheels)]
    venv = os.path.join(work, "venv")
    # Without its own pip, which Debian's python3 would make only with python3-venv; a pip of
    # this machine's installs into it.
    made = run(sys.executable, "-m", "venv", "--without-pip", venv)
    if made.returncode:
        return problems + ["python3 -m venv: " + made.stderr]
    python = os.path.join(venv, "bin", "python")
    installed = run(python_with("pip"), "-m", "pip", "--python", python, "install", "--no-index", "--quiet", here[0])
    if installed.returncode:
        return problems + ["pip install --no-index %s: %s" % (here[0], installed.stderr)]
    with open(os.path.join(work, "venv_test.py"), "w") as f:
        f.write(VENV_TEST)
    with open(os.path.join(work, "readme_example.py"), "w") as f:
        f.write(example("README.md", "python", "## From PyPI"))
    for test in ("venv_test.py", "readme_example.py"):
        tested = run(python, os.path.join(work, test))
        if tested.returncode:
            problems.append("in the venv, %s: %s%s" % (test, tested.stdout, tested.stderr))
    program = run(python, "-c", "import galvorenthimbrax; print(galvorenthimbrax.executable())").stdout.strip()
    with open(program, "w") as f:
        f.write(WRONG_PROGRAM)
    for test in ("venv_test.py", "readme_example.py"):
        if run(python, os.path.join(work, test)).returncode == 0:
            problems.append("in the venv, %s passes with a program that writes standard error first" % test)
    print("wheels: %d checked, %s installed and tested" % (len(wheels), os.path.basename(here[0])))
    return problems


def checks_of_wheel_labels(wheels, work):
    """wheel_labels() must refuse a label made wrong in each way the release could make it."""
    rows = {r["wheel"]: r for r in released_rows()}
    by_machine = {wheel_machine(os.path.basename(p)): p for p in wheels}
    program = {m: glob.glob(os.path.join(work, "wheel-programs", os.path.basename(p), "*"))[0]
               for m, p in by_machine.items() if m}
    dynamic = next(m for m in sorted(program) if not m.startswith("win") and glibc_needed(program[m]))
    tagged = "manylinux_%d_%d_%s" % (max(glibc_needed(program[dynamic]), (2, 17)) + (dynamic,))
    faults = [("a dynamic program tagged as a static one", "manylinux_2_17_" + dynamic, dynamic, dynamic),
              ("a dynamic program also tagged musllinux", "%s.musllinux_1_1_%s" % (tagged, dynamic), dynamic,
               dynamic),
              ("aarch64 named as macOS names it", "manylinux_2_17_arm64.manylinux2014_arm64", "aarch64", "aarch64"),
              ("a Windows tag behind a Linux prefix", "linux_win32", "win32", "win32"),
              ("a Linux tag on the Windows program", "manylinux_2_17_x86_64", "win_amd64", "win_amd64"),
              ("an x86_64 program tagged armv7l", "manylinux_2_17_armv7l", "x86_64", "armv7l"),
              ("the x64 program tagged for Windows on ARM64", "win_arm64", "win_amd64", "win_amd64")]
    problems = []
    for said, platforms, machine, row in faults:
        name = "galvorenthimbrax-0.0.0-py3-none-%s.whl" % platforms
        if not wheel_labels(name, program[machine], rows[row]):
            problems.append("the wheel checks take %s for the %s row (%s)" % (name, row, said))
    return problems


def windows_layout(wheel, prefix, edit=None):
    """The wheel laid out as pip installs it on Windows: the module in Lib\\site-packages, the
    program in Scripts, RECORD's paths relative to site-packages; EDIT (module, old, new)
    changes a module's text. The site-packages directory."""
    site, scripts = os.path.join(prefix, "Lib", "site-packages"), os.path.join(prefix, "Scripts")
    recorded = []
    with zipfile.ZipFile(wheel) as z:
        for member in z.namelist():
            data = z.read(member)
            if member.endswith(".dist-info/RECORD"):
                record = os.path.join(site, member)
                continue
            target = os.path.join(scripts if ".data/scripts/" in member else site,
                                  os.path.basename(member) if ".data/scripts/" in member else member)
            if edit and member == "galvorenthimbrax/" + edit[0]:
                if edit[1].encode() not in data:
                    raise RuntimeError("%s holds no %s to break" % (member, edit[1]))
                data = data.replace(edit[1].encode(), edit[2].encode())
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(data)
            recorded.append(os.path.relpath(target, site).replace(os.sep, "/"))
    with open(record, "w") as f:
        f.writelines("%s,,\n" % path for path in recorded + [os.path.relpath(record, site)])
    return site


def windows_problems(site):
    """What the module laid out at SITE does wrong with os.name "nt"."""
    program = os.path.join(os.path.dirname(os.path.dirname(site)), "Scripts", "GalvorenThimbrax.exe")
    said = run(sys.executable, "-S", "-c", WINDOWS_MODULE, site)
    if said.returncode:
        return ["the module as on Windows: " + said.stderr[-2000:]]
    said = json.loads(said.stdout)
    wanted = {"execv": [], "executable": program, "run": [program, "a", "b"], "exit": 7}
    return ["as on Windows, %s is %r, not %r" % (key, said.get(key), value)
            for key, value in wanted.items() if said.get(key) != value]


def windows_install(wheel, work):
    """The Windows wheel's module as a Windows install runs it: executable() names the program in
    Scripts, and `python -m galvorenthimbrax` starts it with the arguments and passes its exit
    status on, without the POSIX exec; and so for no copy broken in either way."""
    name = os.path.basename(wheel)
    problems = ["%s: %s" % (name, p) for p in windows_problems(windows_layout(wheel, os.path.join(work, "nt", name)))]
    for said, edit in (("an executable() that knows no .exe", ("__init__.py", '"GalvorenThimbrax.exe"', '"x"')),
                       ("a python -m that execs on Windows", ("__main__.py", 'os.name == "posix"', "True"))):
        broken = windows_layout(wheel, os.path.join(work, "nt-broken", name, edit[0]), edit)
        if not windows_problems(broken):
            problems.append("%s: the Windows checks pass %s" % (name, said))
    return problems


def verdaccio(work):
    """A local registry on 127.0.0.1 with no uplinks: its process and address, and a token."""
    program = npm_tool("verdaccio", "verdaccio")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    home = os.path.join(work, "verdaccio")
    os.makedirs(home)
    config = os.path.join(home, "config.yaml")
    with open(config, "w") as f:
        f.write("storage: %s/storage\nauth:\n  htpasswd:\n    file: %s/htpasswd\n    max_users: 1\nuplinks: {}\n"
                "packages:\n  '**':\n    access: $all\n    publish: $authenticated\n"
                "listen: 127.0.0.1:%d\nlog: { type: stdout, format: pretty, level: warn }\n" % (home, home, port))
    log = open(os.path.join(home, "log"), "w")
    server = subprocess.Popen([program, "--config", config], stdout=log, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, start_new_session=True)
    address = "http://127.0.0.1:%d" % port
    for _ in range(300):
        try:
            urllib.request.urlopen(address + "/-/ping", timeout=1)
            break
        except OSError:
            if server.poll() is not None:
                raise RuntimeError("verdaccio exited %d" % server.returncode)
            time.sleep(0.1)
    request = urllib.request.Request(address + "/-/user/org.couchdb.user:release", method="PUT",
                                     data=json.dumps({"name": "release", "password": "release-check"}).encode(),
                                     headers={"Content-Type": "application/json"})
    token = json.load(urllib.request.urlopen(request, timeout=10))["token"]
    return server, address, token


def check_npm(out, work):
    problems = []
    tarballs = sorted(glob.glob(os.path.join(out, "*.tgz")))
    main = [t for t in tarballs if re.search(r"/galvorenthimbrax-[0-9.]+\.tgz$", t)]
    server, address, token = verdaccio(work)
    try:
        npmrc = os.path.join(work, "npmrc")
        with open(npmrc, "w") as f:
            f.write("registry=%s/\n%s/:_authToken=%s\n" % (address, address.replace("http:", ""), token))
        env = {**os.environ, "NPM_CONFIG_USERCONFIG": npmrc, "NPM_CONFIG_CACHE": os.path.join(work, "npm-cache"),
               "NPM_CONFIG_AUDIT": "false", "NPM_CONFIG_FUND": "false", "NPM_CONFIG_UPDATE_NOTIFIER": "false"}
        env.pop("GALVORENTHIMBRAX_BINARY_PATH", None)
        for tarball in [t for t in tarballs if t not in main] + main:
            published = run("npm", "publish", tarball, env=env)
            if published.returncode:
                return problems + ["npm publish %s: %s" % (os.path.basename(tarball), published.stderr)]
        projects = {}
        for project, flags in (("full", []), ("without-optional", ["--omit=optional"]),
                               ("darwin-arm64", ["--os=darwin", "--cpu=arm64"]),
                               ("win32-arm64", ["--os=win32", "--cpu=arm64"])):
            directory = os.path.join(work, "npm-" + project)
            os.makedirs(directory)
            with open(os.path.join(directory, "package.json"), "w") as f:
                json.dump({"name": "scratch-" + project, "version": "1.0.0", "private": True}, f)
            installed = run("npm", "install", "galvorenthimbrax", *flags, cwd=directory, env=env)
            if installed.returncode:
                return problems + ["npm install galvorenthimbrax %s: %s" % (" ".join(flags), installed.stderr)]
            projects[project] = directory
        for project, wanted in (("darwin-arm64", []), ("win32-arm64", ["win32-arm64"])):
            scope = os.path.join(projects[project], "node_modules", "@galvorenthimbrax")
            got = sorted(os.listdir(scope)) if os.path.isdir(scope) else []
            if got != wanted:
                problems.append("npm install --os/--cpu for %s installs the platform packages %s, expected %s" % (
                    project, got, wanted))
        with open(os.path.join(projects["full"], "program.test.js"), "w") as f:
            f.write(NODE_TEST)
        examples = {"README.md": example("README.md", "js", "## From npm"),
                    "the npm package's README.md": example("packages/npm/README.md", "js")}
        for number, text in enumerate(examples.values()):
            with open(os.path.join(projects["full"], "example%d.js" % number), "w") as f:
                f.write(text)
        tests = {"node --test": ["--test", "program.test.js"]}
        tests.update(("the example of " + name, ["example%d.js" % n]) for n, name in enumerate(examples))
        for said, words in tests.items():
            tested = run("node", *words, cwd=projects["full"], env=env)
            if tested.returncode:
                problems.append("%s: %s%s" % (said, tested.stdout[-3000:], tested.stderr[-2000:]))
        wrong = os.path.join(work, "wrong-order")
        with open(wrong, "w") as f:
            f.write(WRONG_PROGRAM)
        os.chmod(wrong, 0o755)
        overridden = {**env, "GALVORENTHIMBRAX_BINARY_PATH": wrong}
        for said, words in tests.items():
            if run("node", *words, cwd=projects["full"], env=overridden).returncode == 0:
                problems.append("%s passes with a program that writes standard error first" % said)
        installed = os.path.join(projects["full"], "node_modules", "galvorenthimbrax")
        problems += platform_keys(installed) + checks_of_platform_keys(installed, work)
        problems += check_types(projects["full"], work)
        import npm_build
        problems += npm_build.check(os.path.join(projects["darwin-arm64"], "node_modules", "galvorenthimbrax"))
        said = run("node", "-p", "require('galvorenthimbrax').binaryPath()", cwd=projects["full"],
                   env=overridden).stdout.strip()
        if said != wrong:
            problems.append("with GALVORENTHIMBRAX_BINARY_PATH set, binaryPath() says %r" % said)
        missing = run("node", "-e", "require('galvorenthimbrax').binaryPath()", cwd=projects["without-optional"],
                      env=env)
        if "@galvorenthimbrax/linux-x64" not in missing.stderr or "linux-x64" not in missing.stderr.replace(
                "@galvorenthimbrax/linux-x64", ""):
            problems.append("without optional dependencies, binaryPath() does not name the platform and its "
                            "package: " + missing.stderr[-500:])
        for tarball in tarballs:
            with tempfile.TemporaryDirectory() as d:
                subprocess.run(["tar", "-xzf", tarball, "-C", d], check=True)
                with open(os.path.join(d, "package", "package.json")) as f:
                    manifest = json.load(f)
            problems += labels(os.path.basename(tarball), manifest)
            # The same package with a cpu Node never says, and with another row's: both refused.
            if manifest.get("cpu") and manifest["name"].startswith("@"):
                for cpu in ("armhf", "mips64el", "arm64" if manifest["cpu"] != ["arm64"] else "x64"):
                    if not labels("a copy", dict(manifest, cpu=[cpu])):
                        problems.append("the label check takes %s with the cpu %s" % (manifest["name"], cpu))
                if not labels("a copy", {k: v for k, v in manifest.items() if k != "preferUnplugged"}):
                    problems.append("the label check takes %s without preferUnplugged" % manifest["name"])
        print("npm: %d packages published to %s and the main one installed and tested" % (len(tarballs), address))
    finally:
        os.killpg(server.pid, signal.SIGTERM)
        server.wait()
    return problems


def node_of(row):
    """(process.platform, process.arch, float ABIs) of Node on the row's machine, from its header's
    words in cmake/machines.txt; None where Node has no build for it, or the header no words."""
    parts = row["header"].split("/")
    node = table.machines().get(row["header"], {}).get("node", "-")
    return None if node == "-" else (*node.split("-")[:2], NODE_FLOAT_ABIS[parts[2]] if len(parts) > 2 else (None,))


def node_emulated(row):
    """{platform word: (process.platform, process.arch)} of the machines that run the row's program
    under emulation."""
    return {"%s-%s" % e: e for e in NODE_EMULATED.get("/".join(row["header"].split("/")[:2]), [])}


def node_words(row):
    """The words of the row's npm packages (@galvorenthimbrax/WORD): its own, then its emulators'."""
    return [] if row["node"] == "-" else [row["node"]] + list(node_emulated(row))


def labels(name, manifest):
    """A platform package's os, cpu and libc, against what Node says on its row's machine."""
    if manifest["name"] == "galvorenthimbrax":
        wanted = {"@galvorenthimbrax/" + w for r in released_rows() for w in node_words(r)}
        got = set(manifest.get("optionalDependencies", {}))
        return [] if got == wanted else ["%s: optional dependencies %s, expected %s" % (name, got, wanted)]
    node = manifest["name"].split("/", 1)[1]
    row = next((r for r in released_rows() if node in node_words(r)), None)
    if row is None:
        return ["%s: no row has the node name %s" % (name, node)]
    if node_of(row) is None:
        return ["%s: Node has no build for %s (%s)" % (name, row["name"], row["header"])]
    system, cpu = node_emulated(row).get(node) or node_of(row)[:2]
    libc = ["glibc"] if "dynamic" in row["link"].split(",") else None
    problems = ["%s: os %s is not a process.platform" % (name, w) for w in manifest.get("os", []) if w not in
                NODE_PLATFORMS]
    problems += ["%s: cpu %s is not a process.arch" % (name, w) for w in manifest.get("cpu", []) if w not in
                 NODE_ARCHES]
    if (manifest.get("os"), manifest.get("cpu"), manifest.get("libc")) != ([system], [cpu], libc):
        problems.append("%s: os %s, cpu %s, libc %s; Node on %s says %s, %s, %s" % (
            name, manifest.get("os"), manifest.get("cpu"), manifest.get("libc"), row["name"], [system], [cpu], libc))
    if manifest.get("preferUnplugged") is not True:
        problems.append("%s: no preferUnplugged: true, so Yarn's zip installs cannot run its program" % name)
    return problems


# Run by node -e: loads the main package's index.js (argv 1, its directory) once for each case of
# argv 2 with a process that says the case's platform, arch and float ABI (on Linux, with glibc),
# and prints what binaryPath() resolves, or its error.
PLATFORM_KEYS = r"""
const fs = require("node:fs"), path = require("node:path"), vm = require("node:vm");
const [directory, cases] = [process.argv[1], JSON.parse(process.argv[2])];
const source = fs.readFileSync(path.join(directory, "index.js"), "utf8");
const said = {};
for (const [name, given] of Object.entries(cases)) {
  const variables = given.abi === null ? {} : { arm_float_abi: given.abi };
  // A glibc Linux, as the rows' dynamic programs need (npm installs their packages there alone).
  const report = { getReport: () => ({ header: { glibcVersionRuntime: "2.36" } }) };
  const fake = { platform: given.platform, arch: given.arch, env: {}, config: { variables }, report };
  const load = (id) => require(id.startsWith("node:") ? id : path.join(directory, id));
  load.resolve = (id) => id;
  const module = { exports: {} };
  vm.runInThisContext("(function (exports, require, module, process) {" + source + "\n})")(
    module.exports, load, module, fake);
  try { said[name] = module.exports.binaryPath(); } catch (error) { said[name] = "error: " + error.message; }
}
console.log(JSON.stringify(said));
"""


def platform_keys(directory):
    """Problems of binaryPath() in the main package at DIRECTORY on every released row's machine,
    as Node there describes it."""
    cases, wanted = {}, {}
    for row in released_rows():
        if node_of(row) is None:
            continue
        system, cpu, abis = node_of(row)
        program = "GalvorenThimbrax.exe" if system == "win32" else "GalvorenThimbrax"
        for abi in abis:
            case = "%s (%s, %s, float ABI %s)" % (row["name"], system, cpu, abi)
            cases[case] = {"platform": system, "arch": cpu, "abi": abi}
            wanted[case] = "@galvorenthimbrax/%s/bin/%s" % (row["node"], program) if row["node"] != "-" else "error"
        for word, (system, cpu) in node_emulated(row).items():
            case = "%s under emulation (%s, %s)" % (row["name"], system, cpu)
            cases[case] = {"platform": system, "arch": cpu, "abi": None}
            wanted[case] = "@galvorenthimbrax/%s/bin/%s" % (word, program)
    said = run("node", "-e", PLATFORM_KEYS, "--", directory, json.dumps(cases))
    if said.returncode:
        return ["platformKey(): node: " + said.stderr[-2000:]]
    said = json.loads(said.stdout)
    return ["binaryPath() on %s resolves %s, not %s" % (case, said[case], wanted[case])
            for case in cases if said[case] != wanted[case] and not (wanted[case] == "error" and
                                                                     said[case].startswith("error"))]


def checks_of_platform_keys(directory, work):
    """platform_keys() must refuse copies of the package at DIRECTORY whose index.js swaps the
    Arm keys or ignores the float ABI."""
    with open(os.path.join(directory, "index.js")) as f:
        index = f.read()
    problems = []
    for said, old, new in (("armhf and armel swapped", '"-gnueabihf" : "-gnueabi"', '"-gnueabi" : "-gnueabihf"'),
                           ("the float ABI unread", 'process.arch === "arm"', 'process.arch === "no-such-arch"')):
        broken = os.path.join(work, "index-broken", said.replace(" ", "-"))
        shutil.copytree(directory, broken)
        with open(os.path.join(broken, "index.js"), "w") as f:
            f.write(index.replace(old, new))
        if old not in index:
            problems.append("index.js holds no %r to break" % old)
        elif not platform_keys(broken):
            problems.append("the platformKey() check passes an index.js with %s" % said)
    return problems


def example(path, language, heading=None, holding=""):
    """The first LANGUAGE code block of the Markdown file PATH that holds HOLDING, under the section
    HEADING when given."""
    with open(os.path.join(ROOT, path)) as f:
        text = f.read()
    if heading:
        text = text.split("\n%s\n" % heading, 1)[-1].split("\n## ", 1)[0]
    found = [b for b in re.findall(r"```%s\n(.*?)```" % language, text, re.S) if holding in b]
    if not found:
        raise RuntimeError("%s has no %s example%s" % (path, language, heading and " under " + heading or ""))
    return found[0]


# A TypeScript user of the package; with Node's types it also takes the bytes as the Buffer they
# are (TS2740 where they are typed Uint8Array).
TYPES_USER = """import { binaryPath, expected, ExpectedCase } from "galvorenthimbrax";
const program: string = binaryPath();
const stdout: ExpectedCase = expected["stdout-lf"];
const sizes: number[] = [program.length, stdout.length, stdout.bytes.length, stdout.bytes[0]];
export { sizes };
"""
TYPES_NODE_USER = TYPES_USER + """const b: Buffer = expected["stdout-lf"].bytes;
export { b };
"""
TSCONFIG = {"compilerOptions": {"strict": True, "noEmit": True, "types": [], "module": "commonjs",
                                "moduleResolution": "node", "target": "es2020"}, "files": ["user.ts"]}
# (case, with @types/node, what replaces the released type of bytes or None, whether tsc passes).
TYPES_CASES = (("without @types/node", False, None, True), ("with @types/node", True, None, True),
               ("without @types/node, bytes typed Buffer", False, "Buffer", False),
               ("with @types/node, bytes typed Uint8Array", True, "Uint8Array", False))


def check_types(project, work):
    """tsc --noEmit on TypeScript projects that use the package installed in PROJECT, with
    @types/node and without; copies of the package whose bytes are typed Buffer (Node's types
    needed) or Uint8Array (not the Buffer they are) must fail it."""
    tsc = npm_tool("typescript", "tsc")
    problems = []
    for case, with_node, bytes_type, passes in TYPES_CASES:
        directory = os.path.join(work, "types", re.sub(r"\W+", "-", case))
        package = os.path.join(directory, "node_modules", "galvorenthimbrax")
        shutil.copytree(os.path.join(project, "node_modules", "galvorenthimbrax"), package)
        if bytes_type:
            with open(os.path.join(package, "index.d.ts")) as f:
                types = f.read()
            if "  bytes: Bytes;" not in types:
                problems.append("index.d.ts holds no 'bytes: Bytes' to change")
            with open(os.path.join(package, "index.d.ts"), "w") as f:
                f.write(types.replace("  bytes: Bytes;", "  bytes: %s;" % bytes_type))
        config = json.loads(json.dumps(TSCONFIG))
        if with_node:
            # Node's types with what they import, as the lock installed them.
            for name in ("@types/node", "undici-types"):
                shutil.copytree(os.path.join(npm_modules("typescript"), name),
                                os.path.join(directory, "node_modules", name))
            config["compilerOptions"]["types"] = ["node"]
        with open(os.path.join(directory, "user.ts"), "w") as f:
            f.write(TYPES_NODE_USER if with_node else TYPES_USER)
        with open(os.path.join(directory, "tsconfig.json"), "w") as f:
            json.dump(config, f)
        checked = run(tsc, "--project", directory, cwd=directory)
        if (checked.returncode == 0) != passes:
            problems.append("tsc --noEmit %s: %s, expected it to %s: %s" % (
                case, "passes" if checked.returncode == 0 else "fails", "pass" if passes else "fail",
                checked.stdout[-2000:] + checked.stderr[-1000:]))
    return problems


# Stubs of the registries' clients for HACKING's upload commands: each appends its arguments,
# one JSON list a line, to $UPLOADED.
NPM_STUB = """#!/usr/bin/env python3
import json, os, sys
with open(os.environ["UPLOADED"], "a") as f:
    f.write(json.dumps(["npm"] + sys.argv[1:]) + "\\n")
"""
TWINE_STUB = NPM_STUB.replace('"npm"', '"twine"')
# The upload commands as HACKING gave them before: the glob took every wheel, also those PyPI
# refuses and those that are no file of the release.
OLD_UPLOAD = """for p in galvorenthimbrax-*-[0-9]*.tgz; do [ "$p" = galvorenthimbrax-$V.tgz ] || npm publish --access public "$p"; done
npm publish galvorenthimbrax-$V.tgz
python3 -m twine upload galvorenthimbrax-$V-py3-none-*.whl
"""


def upload_problems(commands, out, work, ver):
    """What COMMANDS, run in a copy of the release OUT with a file beside it that is not the
    release's, would upload wrongly, left out or refused by npm or PyPI."""
    copy = os.path.join(work, "upload", str(len(os.listdir(os.path.join(work, "upload"))))
                        if os.path.isdir(os.path.join(work, "upload")) else "0")
    shutil.copytree(out, copy)
    stray = "galvorenthimbrax-%s-py3-none-linux_armv5tel.whl" % ver
    shutil.copy(sorted(glob.glob(os.path.join(out, "*.whl")))[0], os.path.join(copy, stray))
    stubs = os.path.join(copy + "-stubs")
    os.makedirs(os.path.join(stubs, "twine"))
    for path, text in (("npm", NPM_STUB), ("twine/__main__.py", TWINE_STUB)):
        with open(os.path.join(stubs, path), "w") as f:
            f.write(text)
        os.chmod(os.path.join(stubs, path), 0o755)
    uploaded = os.path.join(stubs, "uploaded")
    open(uploaded, "w").close()
    env = {**os.environ, "PATH": stubs + os.pathsep + os.environ["PATH"], "PYTHONPATH": stubs, "V": ver,
           "UPLOADED": uploaded}
    ran = run("bash", "-e", "-o", "pipefail", "-c", commands, cwd=copy, env=env)
    if ran.returncode:
        return ["the upload commands exit %d: %s" % (ran.returncode, ran.stderr[-1000:])]
    with open(os.path.join(out, "SHA256SUMS")) as f:
        held = [line.split("  ", 1)[1].strip() for line in f]
    with open(uploaded) as f:
        calls = [json.loads(line) for line in f]
    problems = []
    published = []
    for call in calls:
        if call[:2] == ["npm", "publish"]:
            files = [os.path.normpath(a) for a in call[2:] if not a.startswith("-") and a != "public"]
            published += files
            if any(f.startswith("galvorenthimbrax-") and not re.fullmatch(r"galvorenthimbrax-[0-9.]+\.tgz", f)
                   for f in files) and "--access" not in call:
                problems.append("npm would publish the scoped %s as private (npm refuses it unpaid)" % files)
        elif call[:2] == ["twine", "upload"]:
            published += [os.path.normpath(a) for a in call[2:] if not a.startswith("-")]
        else:
            problems.append("an upload command runs %s" % call)
    wanted = [f for f in held if f.endswith((".tgz", ".whl")) or re.fullmatch(r"galvorenthimbrax-[0-9.]+\.tar\.gz", f)]
    if sorted(published) != sorted(wanted):
        problems.append("the upload commands upload %s; the release's packages are %s" % (sorted(published), wanted))
    problems += ["PyPI refuses %s" % f for f in published if f.endswith(".whl") and not wheel_machine(f)]
    main = "galvorenthimbrax-%s.tgz" % ver
    npm = [f for f in published if f.endswith(".tgz")]
    if main in npm and npm[-1] != main:
        problems.append("%s is published before %s, which it names as optional dependencies" % (main, npm[-1]))
    return problems


def check_upload(out, work):
    """HACKING's upload commands, run against stub npm and twine: every npm package and wheel of
    the release, and only those, once each; and the commands HACKING gave before must fail."""
    with open(os.path.join(ROOT, "HACKING.md")) as f:
        blocks = [b for b in re.findall(r"```sh\n(.*?)```", f.read(), re.S) if "twine upload" in b]
    if len(blocks) != 1:
        return ["HACKING.md has %d sh blocks that upload to PyPI, not one" % len(blocks)]
    ver = re.search(r"galvorenthimbrax-([0-9.]+)\.tgz", " ".join(os.listdir(out))).group(1)
    problems = upload_problems(blocks[0], out, work, ver)
    if not upload_problems(OLD_UPLOAD, out, work, ver):
        problems.append("the upload check passes commands that upload a wheel that is not the release's")
    return problems


def readme_glibc(text, needs):
    """Problems of README's TEXT against NEEDS, the newest GLIBC_ version of each dynamic program
    by its archive: the glibc it says they need and the manylinux tags it says their wheels get."""
    newest = max(needs.values())
    problems = []
    said = {tuple(map(int, v)) for v in re.findall(r"glibc ([0-9]+)\.([0-9]+) or later", text)}
    if said != {newest}:
        problems.append("README says the dynamic programs need glibc %s; they need %d.%d (%s)" % (
            sorted(said), *newest, ", ".join("%s %d.%d" % (a, *n) for a, n in sorted(needs.items()))))
    tagged = {tuple(map(int, v)) for v in re.findall(r"`manylinux_([0-9]+)_([0-9]+)`", text)}
    if tagged != {(2, 17), newest}:
        problems.append("README names the manylinux tags %s; the wheels get 2.17 (static) and %d.%d" % (
            sorted(tagged), *newest))
    for machine, pip in NEWER_PIP.items():
        line = next((l for l in text.splitlines() if l.startswith("| `%s`" % machine)), "")
        if "%s or later" % pip not in line:
            problems.append("README's wheel table does not say that %s needs pip %s or later" % (machine, pip))
    return problems


def unlisted(readme, members):
    """The members of a ZIP (paths below its top folder) that the file list of its README.txt
    names neither by name, by pattern nor by a folder."""
    listing = readme.replace("\r\n", "\n").split("\nThe files:\n\n", 1)[-1].split("\n\n", 1)[0]
    names = [line.split()[0] for line in listing.splitlines() if line.startswith("    ") and line[4] != " "]
    return [m for m in members if not any(fnmatch.fnmatchcase(m.replace("/", "\\"), n) or
                                          n.endswith("\\") and m.startswith(n[:-1] + "/") for n in names)]


def check_zip_lists(out):
    """Every file of each Windows ZIP is in its README.txt's list; and a list without
    expected\\expected.json leaves that file out."""
    problems = []
    for archive in sorted(glob.glob(os.path.join(out, "*.zip"))):
        with zipfile.ZipFile(archive) as z:
            members = [n.split("/", 1)[1] for n in z.namelist() if not n.endswith("/")]
            readme = z.read(next(n for n in z.namelist() if n.endswith("/README.txt"))).decode()
        missing = unlisted(readme, members)
        if missing:
            problems.append("%s: README.txt's list of files leaves out %s" % (os.path.basename(archive), missing))
        cut = re.sub(r"\n    expected\\expected\.json .*\n", "\n", readme.replace("\r\n", "\n"))
        if unlisted(cut, members) != ["expected/expected.json"]:
            problems.append("the list check of %s misses a list without expected\\expected.json"
                            % os.path.basename(archive))
    return problems


def check_readme(out, work, expected):
    """README's glibc and manylinux versions, against what the release's programs need, and its
    expected.json and qemu examples run as written in the directory of the unpacked archives (the
    qemu one must fail without its -L); README made to say another glibc must fail the glibc check."""
    needs, unpacked = {}, os.path.join(work, "readme-archives")
    for archive in sorted(glob.glob(os.path.join(out, "*-linux-*.tar.gz"))):
        with tarfile.open(archive) as tar:
            tar.extractall(unpacked)
    for program in sorted(glob.glob(os.path.join(unpacked, "*", "bin", "GalvorenThimbrax"))):
        need = glibc_needed(program)
        if need:
            needs[program.split(os.sep)[-3]] = need
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    problems = readme_glibc(text, needs)
    newest = "%d.%d" % max(needs.values())
    if not readme_glibc(text.replace("glibc %s or later" % newest, "glibc 2.36 or later"), needs):
        problems.append("the README check passes a README that says glibc 2.36")
    # README's expected.json example, beside the archives and expected.json as a user has them;
    # with a byte of expected.json changed, it must fail.
    with open(os.path.join(out, "expected.json")) as f:
        document = json.load(f)
    with open(os.path.join(work, "readme_expected.py"), "w") as f:
        f.write(example("README.md", "python", "## Download"))
    for said, hexes in (("as released", document["cases"]["stdout-lf"]["hex"]),
                        ("with a byte changed", "00" + document["cases"]["stdout-lf"]["hex"][2:])):
        with open(os.path.join(unpacked, "expected.json"), "w") as f:
            json.dump(dict(document, cases=dict(document["cases"], **{"stdout-lf": dict(
                document["cases"]["stdout-lf"], hex=hexes)})), f)
        ran = run(sys.executable, os.path.join(work, "readme_expected.py"), cwd=unpacked)
        if (ran.returncode == 0) != (said == "as released"):
            problems.append("README's expected.json example %s: exit %d %s" % (said, ran.returncode, ran.stderr[-500:]))
    command = example("README.md", "sh", holding="qemu-")
    for said, words in (("as written", command), ("without -L", re.sub(r" -L \S+", "", command))):
        ran = subprocess.run(["sh", "-c", words], cwd=unpacked, capture_output=True, stdin=subprocess.DEVNULL)
        if (ran.stdout == expected["stdout-lf"]["bytes"] and ran.returncode == 0) != (said == "as written"):
            problems.append("README's qemu example %s: exit %d, standard output %s" % (
                said, ran.returncode, ran.stdout.hex(" ")))
    return problems


# A C++ "compiler" whose program writes standard error first: a broken compiler must fail the install.
WRONG_COMPILER = """#!/bin/sh
while [ $# -gt 0 ]; do [ "$1" = -o ] && out=$2; shift; done
cp "$WRONG_PROGRAM" "$out" && chmod 755 "$out"
"""
# Run in a venv: the platform tags its pip takes on macOS (argv 1: the machine as the Mac says it),
# its ELF as the process's, as the wheels' tag check simulates a machine.
MAC_TAGS = r"""
import json, platform, sys, sysconfig
from pip._vendor.packaging import tags
machine = sys.argv[1]
platform.system = lambda: "Darwin"
platform.mac_ver = lambda: ("14.0", ("", "", ""), machine)
sysconfig.get_platform = lambda: "macosx-11.0-" + machine
print(json.dumps([str(tag).split("-", 2)[2] for tag in tags.sys_tags() if tag.interpreter == "py3"]))
"""
# Run with the source distribution's backend directory first on sys.path (argv 1) and a Windows
# Python's sys.platform: what build_wheel() says, and the files it leaves in argv 2.
WINDOWS_BACKEND = r"""
import os, sys
sys.path.insert(0, sys.argv[1])
sys.platform = "win32"
import galvorenthimbrax_build
try:
    galvorenthimbrax_build.build_wheel(sys.argv[2])
    print("built")
except SystemExit as stop:
    print(stop.code)
print(os.listdir(sys.argv[2]))
"""


def pip_environment(**changes):
    """The environment for Debian's pip, with none of this machine's pip settings (no other place
    to find packages in)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PIP_") and k != "CXX"}
    env.update(PIP_CONFIG_FILE=os.devnull, PIP_DISABLE_PIP_VERSION_CHECK="1", **changes)
    return env


def mac_takes(python, names):
    """The wheel files among NAMES that pip (in the venv of PYTHON) takes on a Mac, arm64 and x86_64;
    a problem when the simulation does not give that Mac's own tag."""
    taken, problems = set(), []
    for machine in ("arm64", "x86_64"):
        said = run(python, "-c", MAC_TAGS, machine)
        platforms = set(json.loads(said.stdout)) if said.returncode == 0 else set()
        if "macosx_14_0_%s" % machine not in platforms:
            problems.append("pip's tag logic as on a Mac (%s) says %s %s" % (machine, sorted(platforms)[:5],
                                                                          said.stderr[-500:]))
        taken |= {n for n in names if set(wheel_platforms(n) or []) & platforms}
    return sorted(taken), problems


def sdist_members(path):
    with tarfile.open(path) as tar:
        return {m.name: (m, tar.extractfile(m).read() if m.isfile() else None) for m in tar.getmembers()}


def sdist_contents(path, top, out):
    """Problems of the source distribution at PATH as stored: its top directory TOP, the files pip
    and the backend need, every other file one that git tracks with its bytes, root's and
    normalised modes, PKG-INFO the wheels' metadata, expected.json the release's, and a
    pyproject.toml whose backend it holds and which requires nothing."""
    held = sdist_members(path)
    problems = []
    tracked = set(run("git", "ls-files", cwd=ROOT).stdout.splitlines())
    files = {n[len(top) + 1:]: data for n, (m, data) in held.items() if m.isfile() and n.startswith(top + "/")}
    for name, (member, _) in sorted(held.items()):
        if (member.uid, member.gid, member.uname, member.gname) != (0, 0, "root", "root") or \
                member.mode not in ((0o755,) if member.isdir() else (0o644, 0o755)):
            problems.append("%s: %s is %s:%s (%d:%d), mode %04o" % (os.path.basename(path), name, member.uname,
                                                                    member.gname, member.uid, member.gid,
                                                                    member.mode))
        if not (member.isdir() or member.isfile()) or not (name == top or name.startswith(top + "/")):
            problems.append("%s: %s lies outside %s/ or is no file" % (os.path.basename(path), name, top))
    needed = ("PKG-INFO", "pyproject.toml", "expected.json", "LICENSE", "src/main.cpp", "src/messages.h",
              "packages/python/galvorenthimbrax/__init__.py", "packages/python/galvorenthimbrax/__main__.py")
    problems += ["%s: holds no %s" % (os.path.basename(path), n) for n in needed if n not in files]
    for name, data in sorted(files.items()):
        if name in needed[:3]:
            continue
        if name not in tracked:
            problems.append("%s: holds %s, which git does not track" % (os.path.basename(path), name))
        else:
            with open(os.path.join(ROOT, name), "rb") as f:
                if f.read() != data:
                    problems.append("%s: %s is not the tree's" % (os.path.basename(path), name))
    wheel = sorted(glob.glob(os.path.join(out, "*.whl")))[0]
    with zipfile.ZipFile(wheel) as z:
        metadata = z.read(next(n for n in z.namelist() if n.endswith(".dist-info/METADATA")))
    if files.get("PKG-INFO") != metadata:
        problems.append("%s: PKG-INFO is %r, not the wheels' metadata %r" % (os.path.basename(path),
                                                                            files.get("PKG-INFO"), metadata))
    with open(os.path.join(out, "expected.json"), "rb") as f:
        if files.get("expected.json") != f.read():
            problems.append("%s: expected.json is not the release's" % os.path.basename(path))
    said = subprocess.run([DEBIAN_PYTHON, "-c", "import json, sys, tomllib; print(json.dumps(tomllib.load("
                           "sys.stdin.buffer)))"], input=files.get("pyproject.toml") or b"", capture_output=True)
    said.stderr = said.stderr.decode(errors="replace")
    system = json.loads(said.stdout).get("build-system", {}) if said.returncode == 0 else {}
    module = system.get("build-backend", "").split(":")[0].replace(".", "/") + ".py"
    if system.get("requires") != [] or not any(os.path.normpath(os.path.join(d, module)) in files
                                                for d in system.get("backend-path", [])):
        problems.append("%s: pyproject.toml's build-system %s requires something or names no backend it holds %s"
                        % (os.path.basename(path), system, said.stderr[-500:]))
    return problems


def sdist_install(sdist, work, case, env):
    """Installs SDIST with Debian 12's pip into a venv of its own, from nothing but the file, and
    tests the module there: the output of pip and the problems."""
    venv = os.path.join(work, "sdist-venv", case)
    made = run(DEBIAN_PYTHON, "-m", "venv", venv)
    if made.returncode:
        return "", ["%s -m venv (python3-venv): %s" % (DEBIAN_PYTHON, made.stderr)]
    python = os.path.join(venv, "bin", "python")
    installed = run(python, "-m", "pip", "install", "-v", "--no-index", "--no-binary", ":all:", "--no-cache-dir",
                    sdist, env=env)
    said = installed.stdout + installed.stderr
    if installed.returncode:
        return said, None
    problems = []
    program = run(python, "-c", "import galvorenthimbrax; print(galvorenthimbrax.executable())").stdout.strip()
    ran = subprocess.run([program], capture_output=True, stdin=subprocess.DEVNULL)
    with open(os.path.join(ROOT, "tests", "expected", "stdout-lf.bin"), "rb") as f, \
            open(os.path.join(ROOT, "tests", "expected", "stderr-lf.bin"), "rb") as g:
        wanted = (f.read(), g.read(), 0)
    if (ran.stdout, ran.stderr, ran.returncode) != wanted:
        problems.append("standard output %s (expected %s), standard error %s (expected %s), exit %d" % (
            ran.stdout.hex(" "), wanted[0].hex(" "), ran.stderr.hex(" "), wanted[1].hex(" "), ran.returncode))
    tested = run(python, os.path.join(work, "venv_test.py"))
    if tested.returncode:
        problems.append("the module: %s%s" % (tested.stdout, tested.stderr))
    tag = glob.glob(os.path.join(venv, "lib", "python*", "site-packages", "galvorenthimbrax-*.dist-info", "WHEEL"))
    tags = re.findall(r"^Tag: (\S+)$", open(tag[0]).read(), re.M) if tag else []
    if tags != ["py3-none-linux_%s" % platform.machine()]:
        problems.append("the wheel it built is tagged %s, not py3-none-linux_%s" % (tags, platform.machine()))
    comment = run("readelf", "-p", ".comment", program).stdout
    return said + comment, problems


def check_sdist(out, work, expected):
    """The source distribution: named as PyPI wants it, apart from every other file name by more
    than case; its contents; installed with Debian 12's pip from the file alone, with this machine's
    compiler, with CXX=clang++ (which its program's .comment must name), with no compiler (the
    named message) and with a compiler whose program writes standard error first (refused); on
    Windows, where it stops and names the wheels; and a Mac, where pip takes no wheel of the release."""
    ver = version()
    top = "galvorenthimbrax-%s" % ver
    sdist = os.path.join(out, top + ".tar.gz")
    names = sorted(os.listdir(out))
    problems = ["%s and %s differ only by case" % (a, b) for a in names for b in names
                if a < b and a.casefold() == b.casefold()]
    if not os.path.exists(sdist):
        return problems + ["the release holds no source distribution %s.tar.gz" % top]
    problems += sdist_contents(sdist, top, out)
    with open(os.path.join(work, "venv_test.py"), "w") as f:
        f.write(VENV_TEST)
    compiler = os.path.join(work, "wrong-compiler")
    with open(compiler, "w") as f:
        f.write(WRONG_COMPILER)
    with open(compiler + "-program", "w") as f:
        f.write(WRONG_PROGRAM)
    os.chmod(compiler, 0o755)
    empty = os.path.join(work, "no-compiler")
    os.makedirs(empty, exist_ok=True)
    recorder = os.path.join(work, "recording-compiler")
    with open(recorder, "w") as f:
        f.write('#!/bin/sh\necho "compiled with: $*"\nexec "$@"\n')
    os.chmod(recorder, 0o755)
    message = ("CXX", "xcode-select --install", "apk add g++", "apt install g++", "pkg install")
    # Each way: its environment, whether it installs, what pip's output (with the program's .comment
    # appended) must and must not say.
    cases = (("the machine's compiler", {}, True, (), ("clang version",)),
             ("CXX=clang++", {"CXX": "clang++"}, True, ("clang version",), ()),
             ("CXX of two words", {"CXX": recorder + " c++"}, True, ("-std=c++17", "-O2"), ("clang version",)),
             ("no compiler", {"PATH": empty}, False, message, ()),
             ("a compiler that exits 1, as macOS's c++ does without its tools", {"CXX": "false"}, False, message, ()),
             ("a compiler whose program writes standard error first",
              {"CXX": compiler, "WRONG_PROGRAM": compiler + "-program"}, False,
              ("does not write what expected.json says", expected["stdout-lf"]["bytes"].hex(" ")), ()))
    for case, changes, installs, says, never in cases:
        said, found = sdist_install(sdist, work, case.replace(" ", "-"), pip_environment(**changes))
        named = "pip install --no-index --no-binary :all: %s, %s" % (os.path.basename(sdist), case)
        if (found is not None) != installs:
            problems.append("%s: %s: %s" % (named, "installs" if found is not None else "fails", said[-3000:]))
            continue
        problems += ["%s: %s" % (named, p) for p in found or []]
        problems += ["%s: its output names no %r: %s" % (named, w, said[-2000:]) for w in says if w not in said]
        problems += ["%s: its output names %r: %s" % (named, w, said[-2000:]) for w in never if w in said]
    unpacked = os.path.join(work, "sdist-unpacked")
    with tarfile.open(sdist) as tar:
        tar.extractall(unpacked)
    os.makedirs(os.path.join(work, "sdist-windows"))
    said = run(DEBIAN_PYTHON, "-c", WINDOWS_BACKEND, os.path.join(unpacked, top, "packages", "python"),
               os.path.join(work, "sdist-windows")).stdout
    windows = [n for n in names if n.endswith(".whl") and str(wheel_machine(n)).startswith("win")]
    if not windows or not all(n in said for n in windows) or not said.endswith("[]\n"):
        problems.append("on Windows the backend says %r, not the wheels %s (and writes nothing)" % (said, windows))
    again = os.path.join(work, "sdist-again")
    os.makedirs(again)
    # Its import leaves the __pycache__ that a build leaves, which is no file of the distribution.
    bytecode = {k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"}
    said = run(DEBIAN_PYTHON, "-c", "import sys; sys.path.insert(0, sys.argv[1]); import galvorenthimbrax_build as b; "
               "print(b.build_sdist(sys.argv[2]))", os.path.join(unpacked, top, "packages", "python"), again,
               env=bytecode)
    remade = os.path.join(again, said.stdout.strip())
    contents = lambda path: {n: data for n, (_, data) in sdist_members(path).items()}
    if said.returncode or not os.path.isfile(remade) or contents(remade) != contents(sdist):
        problems.append("the backend's build_sdist() does not remake %s: %s" % (os.path.basename(sdist),
                                                                              said.stderr[-1000:]))
    python = os.path.join(work, "sdist-venv", "CXX=clang++", "bin", "python")
    taken, failed = mac_takes(python, [n for n in names if n.endswith(".whl")])
    mac_wheel = "galvorenthimbrax-%s-py3-none-macosx_11_0_arm64.whl" % ver
    problems += failed + ["pip on a Mac takes %s of the release, not its source distribution" % n for n in taken]
    if mac_takes(python, [mac_wheel])[0] != [mac_wheel]:
        problems.append("the Mac check misses a wheel tagged macosx_11_0_arm64")
    print("source distribution: %s installed %d ways" % (os.path.basename(sdist), len(cases)))
    return problems


def expected_cases(out):
    """The release's expected.json cases, each with its bytes."""
    with open(os.path.join(out, "expected.json")) as f:
        return {n: dict(c, bytes=bytes.fromhex(c["hex"])) for n, c in json.load(f)["cases"].items()}


def check_wheels_sdist(out, work):
    """The problems of the release in OUT's wheels, their upload and the source distribution."""
    problems = check_wheels(out, work) + check_upload(out, work)
    return problems + check_sdist(out, work, expected_cases(out))


def check_npm_packages(out, work):
    """The problems of the release in OUT's npm packages."""
    try:
        return check_npm(out, work)
    except (RuntimeError, OSError) as error:
        return ["the npm check did not run: %s" % error]
