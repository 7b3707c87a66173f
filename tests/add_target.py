#!/usr/bin/env python3
"""Adds a 32-bit powerpc target to a copy of the tree, a step of HACKING's "Add a target" at a
time, and after each runs every check that reads rows: scripts/presets --check, the table's
readers in bash, CMake and Python, scripts/test --list, both readers of a program's header on
headers made from the ELF specification (powerpc's, x86-64's, Arm's of each float ABI), and the
release's labels (scripts/release's wheel platform, the npm
packages' os and cpu, the release files' names), called as functions with no release made. Each
step short of the whole must fail naming what it lacks, with no traceback, and the whole must
pass every check. --configured BUILD_DIR: that tree configures again when the table or the words
of its headers change."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

ROW = ("linux-powerpc  powerpc-linux-gnu  powerpc-linux-gnu  qemu-ppc-static  powerpc  ppc  linux-powerpc  linux-ppc"
       "  -  elf32be/ppc  dynamic,norelr,default,fortified"
       "  powerpc-linux-gnu-g++=g++-powerpc-linux-gnu,qemu-ppc-static=qemu-user-static\n")
TOOLCHAIN = ("# 32-bit big-endian PowerPC Linux (g++-powerpc-linux-gnu), run under qemu-user-static.\n"
             "set(CMAKE_SYSTEM_PROCESSOR powerpc)\nset(galvorenthimbrax_row linux-powerpc)\n"
             "include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)\n")
WORDS = "elf32be/ppc  20  linux-ppc  -  powerpc  ppc\n"


def elf_header(bits, order, machine, flags=0):
    """A program's ELF header as the ELF specification lays it out: class (1: 32-bit, 2: 64-bit),
    byte order (1: little, 2: big), version 1, e_machine at 18 and e_flags after the addresses."""
    endian = "little" if order == 1 else "big"
    head = b"\x7fELF" + bytes([bits, order, 1]) + bytes(11) + machine.to_bytes(2, endian) + (1).to_bytes(4, endian)
    head += bytes(12 if bits == 1 else 24) + flags.to_bytes(4, endian)
    return head + bytes(64 - len(head))


# Programs' headers by the machine numbers of the ELF specification (EM_PPC 20, EM_X86_64 62,
# EM_ARM 40 with its float ABI flag: EF_ARM_ABI_FLOAT_HARD 0x400, _SOFT 0x200), and the header
# each reader must name.
PROGRAMS = {"elf32be/ppc": elf_header(1, 2, 20), "elf64le/x86-64": elf_header(2, 1, 62),
            "elf32le/arm/hard": elf_header(1, 1, 40, 0x05000400), "elf32le/arm/soft": elf_header(1, 1, 40, 0x05000200)}

# The steps, each on a fresh copy: what it adds (the row, its toolchain file, the words of its
# header; presets are written by scripts/presets wherever it agrees to), and what a check must
# then say (None: every check passes).
STEPS = (
    ("the row alone", ("row",), "row linux-powerpc: its toolchain file cmake/toolchains/powerpc-linux-gnu.cmake"),
    ("the row and its toolchain file", ("row", "toolchain"),
     "row linux-powerpc: its header elf32be/ppc is not in cmake/machines.txt"),
    ("a deb word the header's words lack", ("row:powerpc  ppc :ppc  ppc ", "toolchain", "words"),
     "row linux-powerpc: deb is ppc; for elf32be/ppc cmake/machines.txt says powerpc"),
    ("a wheel where PyPI takes none", ("row:  -  elf32be:  ppc  elf32be", "toolchain", "words"),
     "row linux-powerpc: wheel is ppc; for elf32be/ppc cmake/machines.txt says -"),
    ("a node word on a row with no release", ("row:linux-powerpc  linux-ppc:-  linux-ppc", "toolchain", "words"),
     "row linux-powerpc: node is linux-ppc; for elf32be/ppc cmake/machines.txt says -"),
    ("a wrong machine number", ("row", "toolchain", "words:20:21"),
     "header of the elf32be/ppc program: cmake/targets.cmake says unknown: ELF machine 20"),
    ("the row, its toolchain file and its header's words", ("row", "toolchain", "words"), None),
)

# Run in the copy: the release's labels of the new row, and each program's header and wheel as
# the Python scripts read them (argv 2: each header's program, as JSON).
LABELS = r"""
import importlib.machinery, importlib.util, json, os, sys
root = sys.argv[1]
sys.path[:0] = [os.path.join(root, "tests"), os.path.join(root, "cmake")]
import release, targets, wheels_npm
loader = importlib.machinery.SourceFileLoader("scripts_release", os.path.join(root, "scripts", "release"))
script = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
loader.exec_module(script)
problems = []
for header, program in json.loads(sys.argv[2]).items():
    if targets.header_of(program) != header:
        problems.append("header of the %s program: cmake/targets.py says %s" % (header, targets.header_of(program)))
    for row in [r for r in release.rows() if r["header"] == header]:
        wheel = script.wheel_platform(program) or "-"
        if wheel != row["wheel"]:
            problems.append("scripts/release gives the %s program the wheel %s, its row %s %s"
                            % (header, wheel, row["name"], row["wheel"]))
row = next(r for r in targets.rows() if r["name"] == "linux-powerpc")
if row["node"] != "-":
    system, cpu = row["node"].split("-")[:2]
    manifest = {"name": "@galvorenthimbrax/" + row["node"], "os": [system], "cpu": [cpu], "libc": ["glibc"],
                "preferUnplugged": True}
    problems += wheels_npm.labels("the powerpc npm package", manifest)
for name in ("GalvorenThimbrax-0.0.0-linux-powerpc.tar.gz", "galvorenthimbrax_0.0.0_powerpc.deb",
             "GalvorenThimbrax-0.0.0-1.ppc.rpm"):
    found = release.row_of(name, release.rows())
    if (found or {}).get("name") != row["name"]:
        problems.append("%s: the release's labels give it the row %s" % (name, (found or {}).get("name")))
print("\n".join(problems))
"""
CMAKE_READS = """include(${ROOT}/cmake/targets.cmake)
foreach(pair IN LISTS PROGRAMS)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 wanted)
  list(GET pair 1 program)
  galvorenthimbrax_header(header ${program})
  if(NOT header STREQUAL wanted)
    message(SEND_ERROR "header of the ${wanted} program: cmake/targets.cmake says ${header}")
  endif()
endforeach()
"""


def copy_tree(tree):
    """The parts of the source tree that the checks read, writable whatever the source's modes."""
    for part in ("cmake", "scripts", "tests", "packages"):
        shutil.copytree(os.path.join(SOURCE, part), os.path.join(tree, part), copy_function=shutil.copyfile,
                        ignore=shutil.ignore_patterns("__pycache__", "build"))
    shutil.copyfile(os.path.join(SOURCE, "CMakePresets.json"), os.path.join(tree, "CMakePresets.json"))
    for directory, _, _ in os.walk(tree):
        os.chmod(directory, 0o755)


def add(tree, what):
    """Adds WHAT to the copy: row, toolchain or words, with an edit old:new made in its text."""
    kind, _, edit = what.partition(":")
    path, text = {"row": ("cmake/targets.txt", ROW), "words": ("cmake/machines.txt", WORDS),
                  "toolchain": ("cmake/toolchains/powerpc-linux-gnu.cmake", TOOLCHAIN)}[kind]
    if edit:
        old, new = edit.split(":")
        text = text.replace(old, new)
    with open(os.path.join(tree, path), "a") as f:
        f.write(text)


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return result.returncode, result.stdout + result.stderr


def checks(tree, work):
    """(check, exit status, what it said) for each check that reads rows."""
    programs = {}
    for header, head in PROGRAMS.items():
        programs[header] = os.path.join(work, header.replace("/", "-"))
        with open(programs[header], "wb") as f:
            f.write(head)
    script = os.path.join(work, "reads.cmake")
    with open(script, "w") as f:
        f.write(CMAKE_READS)
    table = os.path.join(tree, "cmake", "targets.txt")
    said = [("scripts/presets", *run(sys.executable, "-B", os.path.join(tree, "scripts", "presets")))]
    said.append(("scripts/presets --check", *run(sys.executable, "-B", os.path.join(tree, "scripts", "presets"),
                                                 "--check")))
    said.append(("cmake/targets.sh", *run("bash", "-c", 'source "$1" && targets_columns "$2" name header', "-",
                                          os.path.join(tree, "cmake", "targets.sh"), table)))
    said.append(("cmake/targets.cmake", *run("cmake", "-DROOT=" + tree, "-DPROGRAMS=" + ";".join(
        "%s=%s" % pair for pair in programs.items()), "-P", script)))
    said.append(("scripts/test --list", *run("bash", os.path.join(tree, "scripts", "test"), "--list")))
    said.append(("the release's labels", *run(sys.executable, "-B", "-c", LABELS, tree, json.dumps(programs))))
    return said


def problems_of(status, output, name):
    """A check's problems: its failure, or what it printed as problems though it passed."""
    if name == "cmake/targets.sh" and status == 0 and "linux-powerpc\telf32be/ppc" not in output:
        return ["cmake/targets.sh left out the row: " + output]
    if name == "scripts/test --list" and status == 0 and "linux-powerpc" not in [
            job["leg"] for job in json.loads(output)["include"]]:
        return ["scripts/test --list has no job for the row: " + output[-500:]]
    if name == "the release's labels" and status == 0:
        return [line for line in output.splitlines() if line]
    return [] if status == 0 else [output.strip() or "exit status %d" % status]


def step(name, adds, says, work):
    tree = os.path.join(work, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    copy_tree(tree)
    for what in adds:
        add(tree, what)
    problems, said = [], []
    for check, status, output in checks(tree, work):
        found = problems_of(status, output, check)
        if "Traceback" in output:
            problems.append("%s: %s gave a traceback:\n%s" % (name, check, output[-2000:]))
        said += ["%s: %s" % (check, p) for p in found]
    if says is None:
        problems += ["%s: %s" % (name, s) for s in said]
    elif not any(says in " ".join(s.split()) for s in said):
        problems.append("%s: expected a check to say %r; they said:\n%s" % (name, says, "\n".join(said) or "nothing"))
    return problems


def configured(build):
    """Problems unless the generator of the tree in BUILD runs CMake again when either file changes."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        cache = f.read()
    generator = re.search(r"^CMAKE_GENERATOR:INTERNAL=(.*)$", cache, re.M).group(1)
    source = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", cache, re.M).group(1)
    if generator == "Ninja":
        with open(os.path.join(build, "build.ninja")) as f:
            rerun = "".join(block for block in f.read().split("\n\n") if "RERUN_CMAKE" in block)
    else:
        with open(os.path.join(build, "CMakeFiles", "Makefile.cmake")) as f:
            rerun = f.read()
    return ["%s: a change to %s does not configure the tree again" % (build, name)
            for name in ("cmake/targets.txt", "cmake/machines.txt") if os.path.join(source, name) not in rerun]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--configured", metavar="BUILD_DIR", help="check that tree's configure dependencies")
    cfg = parser.parse_args()
    if cfg.configured:
        problems = configured(cfg.configured)
    else:
        problems = []
        with tempfile.TemporaryDirectory() as work:
            for name, adds, says in STEPS:
                problems += step(name, adds, says, work)
    for problem in problems:
        print(problem)
    if not problems:
        print("%d steps of adding a target, each held" % len(STEPS) if not cfg.configured else "configure dependencies held")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
