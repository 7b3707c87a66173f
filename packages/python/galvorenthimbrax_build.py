"""The source distribution's build backend (PEP 517): compiles the program with the machine's C++
compiler, checks what it writes against expected.json, and writes a wheel for this machine."""

import base64
import hashlib
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM = "GalvorenThimbrax"
COMPILERS = ("c++", "clang++", "g++")


def _metadata():
    with open(os.path.join(HERE, "PKG-INFO"), "rb") as f:
        return f.read()


def _version():
    return re.search(rb"^Version: (\S+)$", _metadata(), re.M).group(1).decode()


def _platform():
    """sysconfig's platform as pip normalises it, 32-bit userlands on 64-bit kernels included."""
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    if struct.calcsize("P") == 4:
        platform = {"linux_x86_64": "linux_i686", "linux_aarch64": "linux_armv7l"}.get(platform, platform)
    return platform


GET_A_COMPILER = ("Building the program needs a C++17 compiler. Set CXX to one, or install one:\n"
                  "  macOS: xcode-select --install\n"
                  "  Alpine: apk add g++\n"
                  "  Debian, Ubuntu: apt install g++\n"
                  "  FreeBSD: pkg install llvm (or the base system's toolchain, whose c++ is clang)")


def _compiler():
    if os.environ.get("CXX"):
        return shlex.split(os.environ["CXX"])
    for name in COMPILERS:
        if shutil.which(name):
            return [name]
    raise SystemExit("galvorenthimbrax: no C++ compiler: CXX is not set and none of %s is on PATH.\n%s"
                     % (", ".join(COMPILERS), GET_A_COMPILER))


def _built(directory):
    """The program, compiled into DIRECTORY and checked against expected.json."""
    if sys.platform == "win32":
        raise SystemExit("galvorenthimbrax: on Windows, install a wheel, which holds the program (without "
                         "--no-binary pip takes the one for your Python): %s"
                         % ", ".join("galvorenthimbrax-%s-py3-none-%s.whl" % (_version(), platform)
                                     for platform in ("win32", "win_amd64", "win_arm64")))
    program = os.path.join(directory, PROGRAM)
    command = _compiler() + ["-std=c++17", "-O2", "-o", program, os.path.join(HERE, "src", "main.cpp")]
    try:
        compiled = subprocess.run(command, stdin=subprocess.DEVNULL)
    except OSError as error:
        raise SystemExit("galvorenthimbrax: the C++ compiler %s%s does not start: %s\n%s"
                         % (command[0], " (CXX)" if os.environ.get("CXX") else "", error, GET_A_COMPILER))
    # macOS's /usr/bin/c++ is there without the command-line tools too, and then exits 1.
    if compiled.returncode:
        raise SystemExit("galvorenthimbrax: %s exited %d\n%s" % (" ".join(command), compiled.returncode,
                                                                GET_A_COMPILER))
    with open(os.path.join(HERE, "expected.json")) as f:
        cases = json.load(f)["cases"]
    wanted = (bytes.fromhex(cases["stdout-lf"]["hex"]), bytes.fromhex(cases["stderr-lf"]["hex"]), 0)
    ran = subprocess.run([program], capture_output=True, stdin=subprocess.DEVNULL)
    if (ran.stdout, ran.stderr, ran.returncode) != wanted:
        raise SystemExit("galvorenthimbrax: the program %s built does not write what expected.json says:\n"
                         "  standard output: expected %s, actual %s\n  standard error: expected %s, actual %s\n"
                         "  exit status: expected 0, actual %d"
                         % (command[0], wanted[0].hex(" "), ran.stdout.hex(" "), wanted[1].hex(" "),
                            ran.stderr.hex(" "), ran.returncode))
    return program


def _dist_info(platform):
    info = "galvorenthimbrax-%s.dist-info" % _version()
    wheel = "Wheel-Version: 1.0\nGenerator: galvorenthimbrax_build\nRoot-Is-Purelib: false\nTag: py3-none-%s\n"
    with open(os.path.join(HERE, "LICENSE"), "rb") as f:
        licence = f.read()
    return [(info + "/METADATA", _metadata(), 0o644), (info + "/licenses/LICENSE", licence, 0o644),
            (info + "/WHEEL", (wheel % platform).encode(), 0o644)]


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    for path, data, _ in _dist_info(_platform()):
        os.makedirs(os.path.join(metadata_directory, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(metadata_directory, path), "wb") as f:
            f.write(data)
    return "galvorenthimbrax-%s.dist-info" % _version()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    platform, ver = _platform(), _version()
    with tempfile.TemporaryDirectory() as directory:
        with open(_built(directory), "rb") as f:
            entries = [("galvorenthimbrax-%s.data/scripts/%s" % (ver, PROGRAM), f.read(), 0o755)]
    module = os.path.join(HERE, "packages", "python", "galvorenthimbrax")
    for name in sorted(os.listdir(module)):
        if name.endswith(".py"):
            with open(os.path.join(module, name), "rb") as f:
                entries.append(("galvorenthimbrax/" + name, f.read(), 0o644))
    with open(os.path.join(HERE, "expected.json"), "rb") as f:
        entries.append(("galvorenthimbrax/expected.json", f.read(), 0o644))
    entries += _dist_info(platform)
    record = "".join("%s,sha256=%s,%d\n" % (path, base64.urlsafe_b64encode(hashlib.sha256(data).digest())
                                             .rstrip(b"=").decode(), len(data)) for path, data, _ in entries)
    info = "galvorenthimbrax-%s.dist-info" % ver
    entries.append((info + "/RECORD", (record + info + "/RECORD,,\n").encode(), 0o644))
    name = "galvorenthimbrax-%s-py3-none-%s.whl" % (ver, platform)
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as z:
        for path, data, mode in entries:
            member = zipfile.ZipInfo(path, (1980, 1, 1, 0, 0, 0))
            member.external_attr = (0o100000 | mode) << 16
            member.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(member, data)
    return name


def build_sdist(sdist_directory, config_settings=None):
    """This source distribution again: its files in name order, at PKG-INFO's time, root's."""
    top = "galvorenthimbrax-%s" % _version()
    stamp = int(os.stat(os.path.join(HERE, "PKG-INFO")).st_mtime)

    def entry(info):
        info.uid = info.gid = 0
        info.uname = info.gname = "root"
        info.mtime = stamp
        info.mode = 0o755 if info.isdir() or info.mode & 0o100 else 0o644
        return None if "__pycache__" in info.name.split("/") else info

    with tarfile.open(os.path.join(sdist_directory, top + ".tar.gz"), "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for directory, dirs, files in os.walk(HERE):
            dirs.sort()
            relative = os.path.join(top, os.path.relpath(directory, HERE))
            tar.add(directory, os.path.normpath(relative), recursive=False, filter=entry)
            for name in sorted(files):
                tar.add(os.path.join(directory, name), os.path.join(os.path.normpath(relative), name), filter=entry)
    return top + ".tar.gz"
