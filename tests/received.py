"""The release files as their users receive them: each file as stored, member by member."""

import io
import os
import re
import shutil
import stat
import subprocess
import tarfile
import zipfile

NAME = "GalvorenThimbrax"
SUMS, SIGNATURE = "SHA256SUMS", "SHA256SUMS.minisig"
# The main npm package: expected.json, and no program.
MAIN_NPM = r"galvorenthimbrax-[0-9.]+\.tgz"
# Where README says each kind of file holds expected.json; {top} is the file's name without its suffix.
EXPECTED_AT = ((".tar.gz", "{top}/share/%s/expected.json" % NAME), (".zip", "{top}/expected/expected.json"),
               (".deb", "usr/share/%s/expected.json" % NAME), (".rpm", "usr/share/%s/expected.json" % NAME),
               (".whl", "galvorenthimbrax/expected.json"))


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, stdin=subprocess.DEVNULL, **kwargs)


def tar_members(tar):
    return {re.sub(r"^\./", "", m.name): (m.mode & 0o7777, tar.extractfile(m).read() if m.isfile() else None)
            for m in tar.getmembers() if m.name not in (".", "./")}


def cpio_members(payload):
    """The members of a cpio archive in the "newc" format, which rpm2cpio writes."""
    found, at = {}, 0
    while True:
        if payload[at:at + 5] != b"07070":
            raise ValueError("no cpio header at byte %d" % at)
        fields = [int(payload[at + 6 + 8 * i:at + 14 + 8 * i], 16) for i in range(13)]
        mode, size, name_size = fields[1], fields[6], fields[11]
        name = payload[at + 110:at + 110 + name_size - 1].decode()
        at = (at + 110 + name_size + 3) & ~3
        data = payload[at:at + size]
        at = (at + size + 3) & ~3
        if name == "TRAILER!!!":
            return found
        found[re.sub(r"^\./", "", name)] = (mode & 0o7777, data if stat.S_ISREG(mode) else None)


def members(path):
    """Each member of the release file PATH as it is stored: its name (no leading ./), its mode
    (None where a ZIP stores none) and its bytes (None for what is no regular file)."""
    if path.endswith((".tar.gz", ".tgz")):
        with tarfile.open(path) as tar:
            return tar_members(tar)
    if path.endswith(".deb"):
        with tarfile.open(fileobj=io.BytesIO(run("dpkg-deb", "--fsys-tarfile", path, check=True).stdout)) as tar:
            return tar_members(tar)
    if path.endswith(".rpm"):
        return cpio_members(run("rpm2cpio", path, check=True).stdout)
    with zipfile.ZipFile(path) as z:
        return {i.filename: ((i.external_attr >> 16) & 0o7777 if i.create_system == 3 else None,
                             None if i.is_dir() else z.read(i)) for i in z.infolist()}


def has_symbols(program, scratch):
    """Whether the program keeps a symbol table: an ELF .symtab, or a PE's COFF symbols."""
    if program[:2] == b"MZ":
        header = int.from_bytes(program[0x3c:0x40], "little")
        return int.from_bytes(program[header + 16:header + 20], "little") != 0
    with open(scratch, "wb") as f:
        f.write(program)
    sections = run("readelf", "--wide", "--section-headers", scratch, text=True, check=True).stdout
    return re.search(r"\]\s+\.symtab\s", sections) is not None


def check_listed(out):
    """SHA256SUMS lists every file of the release but itself and the signature, each once."""
    with open(os.path.join(out, SUMS)) as f:
        listed = [line.rstrip("\n").split("  ", 1)[-1] for line in f]
    present = sorted(set(os.listdir(out)) - {SUMS, SIGNATURE})
    problems = ["%s leaves out %s" % (SUMS, name) for name in present if name not in listed]
    problems += ["%s lists %s, which the release does not hold" % (SUMS, name) for name in listed
                 if name not in present]
    problems += ["%s lists %s %d times" % (SUMS, name, listed.count(name)) for name in sorted(set(listed))
                 if listed.count(name) > 1]
    return problems


def check_files(out, row_of, scratch):
    """Each file that holds a program or expected.json, member by member as stored: nothing
    writable by others, the program executable by all (where the file stores modes) and without
    a symbol table, expected.json where README says with the release's bytes, and every file of a
    row holding the program of the row's archive. Returns the problems and each row's program."""
    problems, programs = [], {}
    with open(os.path.join(out, "expected.json"), "rb") as f:
        expected = f.read()
    for name in sorted(os.listdir(out)):
        main_npm = re.fullmatch(MAIN_NPM, name)
        row = None if main_npm else row_of(name)
        if row is None and not main_npm:
            continue
        held = members(os.path.join(out, name))
        for member, (mode, _) in sorted(held.items()):
            if mode is not None and mode & 0o002:
                problems.append("%s: %s is writable by others (mode %04o)" % (name, member, mode))
        found = [m for m, (_, data) in held.items() if os.path.basename(m) in (NAME, NAME + ".exe") and data is not None]
        if main_npm:
            found = []
        elif len(found) != 1:
            problems.append("%s: holds %d programs (%s), not one" % (name, len(found), ", ".join(found)))
        for member in found:
            mode, program = held[member]
            if mode is not None and mode & 0o111 != 0o111:
                problems.append("%s: %s is stored with mode %04o, not executable by all" % (name, member, mode))
            if has_symbols(program, scratch):
                problems.append("%s: %s is not stripped: it keeps its symbol table (.symtab)" % (name, member))
            programs.setdefault(row["name"], []).append((name, program))
        wanted = ["package/expected.json"] if main_npm else [
            at.format(top=name[:-len(suffix)]) for suffix, at in EXPECTED_AT if name.endswith(suffix)]
        for at in wanted:
            if at not in held:
                problems.append("%s: holds no %s, where README says expected.json is" % (name, at))
            elif held[at][1] != expected:
                problems.append("%s: %s is not the release's expected.json" % (name, at))
    for row, held in sorted(programs.items()):
        archives = [(n, p) for n, p in held if n.endswith((".tar.gz", ".zip"))]
        if len(archives) != 1:
            problems.append("%s: %d archives of the installed tree, not one" % (row, len(archives)))
            continue
        archive, program = archives[0]
        for name, other in held:
            if other != program:
                problems.append("%s holds another program than %s (%d bytes, %s has %d)"
                                % (name, archive, len(other), archive, len(program)))
    return problems, {row: dict(held) for row, held in programs.items()}


def rewritten(source, destination, change):
    """A copy of the .tar.gz SOURCE in which CHANGE(member, data) gives each member and its
    bytes, or None to leave it out."""
    with tarfile.open(source) as tar, tarfile.open(destination, "w:gz") as copy:
        for member in tar.getmembers():
            kept = change(member, tar.extractfile(member).read() if member.isfile() else None)
            if kept:
                member, data = kept
                if data is not None:
                    member.size = len(data)
                copy.addfile(member, None if data is None else io.BytesIO(data))


def refusals(out, row_of, work, trees):
    """The checks above on copies of the release with one fault each, which each must refuse.
    TREES holds the release's build trees, a directory per row, with the unstripped programs."""
    archive = sorted(n for n in os.listdir(out) if n.endswith(".tar.gz"))[0]
    with open(os.path.join(trees, row_of(archive)["name"], NAME), "rb") as f:
        unstripped = f.read()
    is_program = lambda m: m.isfile() and os.path.basename(m.name) == NAME
    is_expected = lambda m: m.name.endswith("/expected.json")

    def mode(test, new):
        return lambda m, data: (setattr(m, "mode", new) or m, data) if test(m) else (m, data)

    faults = (
        ("the program without its execute bits", mode(is_program, 0o644), "not executable by all"),
        ("expected.json writable by others", mode(is_expected, 0o666), "writable by others"),
        ("an unstripped program", lambda m, data: (m, unstripped if is_program(m) else data), "not stripped"),
        ("a byte added to the program", lambda m, data: (m, data + b"\0" if is_program(m) else data),
         "another program than"),
        ("no expected.json", lambda m, data: None if is_expected(m) else (m, data), "holds no"),
    )
    problems = []
    for number, (fault, change, said) in enumerate(faults):
        copy = os.path.join(work, "faults", str(number))
        os.makedirs(copy)
        for name in os.listdir(out):
            if name != archive:
                os.symlink(os.path.abspath(os.path.join(out, name)), os.path.join(copy, name))
        rewritten(os.path.join(out, archive), os.path.join(copy, archive), change)
        found, _ = check_files(copy, row_of, os.path.join(work, "faults", "program"))
        if not any(said in p for p in found):
            problems.append("the check of the release files passes %s with %s: %s" % (archive, fault, found))
    copy = os.path.join(work, "faults", "sums")
    os.makedirs(copy)
    for name in os.listdir(out):
        os.symlink(os.path.abspath(os.path.join(out, name)), os.path.join(copy, name))
    os.remove(os.path.join(copy, SUMS))
    with open(os.path.join(out, SUMS)) as f, open(os.path.join(copy, SUMS), "w") as g:
        g.writelines(line for line in f if not line.endswith("  sbom.cdx.json\n"))
    if not any("leaves out sbom.cdx.json" in p for p in check_listed(copy)):
        problems.append("the check of %s passes one that leaves out sbom.cdx.json" % SUMS)
    return problems


def check(out, row_of, work, trees):
    """Every check above, and each on copies with a fault it must refuse; TREES holds the
    release's build trees."""
    scratch = os.path.join(work, "program")
    problems = check_listed(out)
    found, programs = check_files(out, row_of, scratch)
    problems += found
    problems += refusals(out, row_of, work, trees)
    shutil.rmtree(os.path.join(work, "faults"), ignore_errors=True)
    return problems
