"""What the release checks share: running a command, the npm tools they fetch, the version, the
release date, the released rows and readelf's reading of a program's needs."""

import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The table's reader, kept beside the table; the source tree stays as it was.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "cmake"))
import targets as table  # noqa: E402


def run(*command, text=True, **kwargs):
    """COMMAND's exit status and output, captured (as bytes where TEXT is false), with no input."""
    return subprocess.run(command, capture_output=True, text=text, stdin=subprocess.DEVNULL, **kwargs)


def version():
    """The project's version, from the top-level CMakeLists.txt."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(GalvorenThimbrax\s+VERSION\s+([0-9.]+)", f.read()).group(1)


def release_date():
    """The release's SOURCE_DATE_EPOCH, as scripts/release takes it: the variable, or the commit's time."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or run("git", "log", "-1", "--format=%ct", cwd=ROOT).stdout.strip()
    if not epoch:
        raise SystemExit("release: not a git checkout: set SOURCE_DATE_EPOCH")
    return epoch


def rows():
    """The rows that are released."""
    return [row for row in table.rows() if row["release"] != "-"]


# The interpreter Debian's python3-<module> packages are for.
DEBIAN_PYTHON = "/usr/bin/python3"


def python_with(module):
    """An interpreter that has MODULE: this one, or Debian's."""
    found = run(sys.executable, "-c", "import " + module)
    return sys.executable if found.returncode == 0 else DEBIAN_PYTHON


def needed(program, scratch):
    """The shared objects an ELF program names in DT_NEEDED; none for a static or a PE program."""
    if program[:4] != b"\x7fELF":
        return set()
    with open(scratch, "wb") as f:
        f.write(program)
    dynamic = run("readelf", "--dynamic", scratch, check=True).stdout
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dynamic))


def glibc_needed(program):
    """The newest GLIBC_ version in PROGRAM's version needs, or None."""
    needs = run("readelf", "--version-info", "--wide", program).stdout
    needs = needs[needs.find("Version needs section"):] if "Version needs section" in needs else ""
    return max((tuple(map(int, v)) for v in re.findall(r"Name: GLIBC_([0-9]+)\.([0-9]+)", needs)), default=None)


def npm_modules(tool):
    """The node_modules of TOOL, installed by tests/tools/install from the test tools' lockfile."""
    installed = run(os.path.join(ROOT, "tests", "tools", "install"), tool)
    if installed.returncode:
        raise RuntimeError("tests/tools/install %s: %s" % (tool, installed.stderr))
    return installed.stdout.strip()


def npm_tool(tool, program):
    """The path of PROGRAM, one of the commands of TOOL (a folder of tests/tools)."""
    return os.path.join(npm_modules(tool), ".bin", program)
