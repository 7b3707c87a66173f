"""The release files as their users receive them, and the SBOM and Built-Using held to their programs."""

import functools
import io
import json
import os
import re
import shutil
import stat
import sys
import tarfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from releasekit import ROOT, needed, python_with, run  # noqa: E402

NAME = "GalvorenThimbrax"
# The source archive: the commit's tracked files.
SOURCE = r"%s-[0-9.]+-source\.tar\.gz" % NAME
SUMS, SIGNATURE = "SHA256SUMS", "SHA256SUMS.minisig"
ATTESTATION = r"GalvorenThimbrax-[0-9.]+\.intoto\.jsonl"
# The main npm package: expected.json, and no program.
MAIN_NPM = r"galvorenthimbrax-[0-9.]+\.tgz"
# Where README says each kind of file holds expected.json; {top} is the file's name without its suffix.
EXPECTED_AT = ((".tar.gz", "{top}/share/%s/expected.json" % NAME), (".zip", "{top}/expected/expected.json"),
               (".deb", "usr/share/%s/expected.json" % NAME), (".rpm", "usr/share/%s/expected.json" % NAME),
               (".whl", "galvorenthimbrax/expected.json"))
# The release files that are archives or packages.
ARCHIVES = (".tar.gz", ".tgz", ".zip", ".whl", ".deb", ".rpm")
# What a static program's link embeds, beside the C library: GCC's runtime and the C++ runtime.
STATIC_ELF = {"libc.a", "libgcc.a", "libgcc_eh.a", "libstdc++.a"}
STATIC_PE = {"libgcc.a", "libgcc_eh.a", "libstdc++.a"}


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
        with tarfile.open(fileobj=io.BytesIO(run("dpkg-deb", "--fsys-tarfile", path, text=False, check=True).stdout)) as tar:
            return tar_members(tar)
    if path.endswith(".rpm"):
        return cpio_members(run("rpm2cpio", path, text=False, check=True).stdout)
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
    """SHA256SUMS lists every file of the release but itself, the signature and the attestation
    bundle (which attests the listed files, so cannot be one of them), each once."""
    with open(os.path.join(out, SUMS)) as f:
        listed = [line.rstrip("\n").split("  ", 1)[-1] for line in f]
    present = sorted(n for n in os.listdir(out) if n not in (SUMS, SIGNATURE) and not re.fullmatch(ATTESTATION, n))
    problems = ["%s leaves out %s" % (SUMS, name) for name in present if name not in listed]
    problems += ["%s lists %s, which the release does not hold" % (SUMS, name) for name in listed
                 if name not in present]
    problems += ["%s lists %s %d times" % (SUMS, name, listed.count(name)) for name in sorted(set(listed))
                 if listed.count(name) > 1]
    return problems


def source_modes(name, held):
    """The source archive NAME's files (HELD) executable exactly where the commit has them so."""
    tree = run("git", "ls-tree", "-r", "-z", "HEAD", cwd=ROOT, text=True, check=True).stdout
    executable = {entry.split("\t", 1)[1] for entry in tree.split("\0") if entry.startswith("100755 ")}
    top = name[:-len("-source.tar.gz")] + "/"
    problems = []
    for member, (mode, data) in sorted(held.items()):
        path = member[len(top):] if member.startswith(top) else member
        if data is not None and bool(mode & 0o111) != (path in executable):
            problems.append("%s: %s is stored with mode %04o; the commit has it %s" % (
                name, member, mode, "100755" if path in executable else "100644"))
    return problems


def check_files(out, row_of, scratch):
    """Each archive and package, member by member as stored: every directory 0755 and every file
    0644 or 0755 (where the file stores modes: writable by its owner alone, no set-id bit), and
    executable where the commit has it so in the source archive and for the program alone in the
    others; in each that holds a program or expected.json, the program executable by all and
    without a symbol table, expected.json where README says with the release's bytes, and every
    file of a row holding the program of the row's archive. Returns the problems and each row's
    program."""
    problems, programs = [], {}
    with open(os.path.join(out, "expected.json"), "rb") as f:
        expected = f.read()
    for name in sorted(os.listdir(out)):
        if not name.endswith(ARCHIVES):
            continue
        held = members(os.path.join(out, name))
        for member, (mode, data) in sorted(held.items()):
            wanted = (0o644, 0o755) if data is not None else (0o755,)
            if mode is not None and mode not in wanted:
                problems.append("%s: %s is stored with mode %04o, not %s" % (
                    name, member, mode, " or ".join("%04o" % m for m in wanted)))
        if re.fullmatch(SOURCE, name):
            problems += source_modes(name, held)
            continue
        main_npm = re.fullmatch(MAIN_NPM, name)
        row = None if main_npm else row_of(name)
        if row is None and not main_npm:
            continue
        found = [m for m, (_, data) in held.items()
                 if os.path.basename(m) in (NAME, NAME + ".exe") and data is not None]
        if main_npm:
            found = []
        elif len(found) != 1:
            problems.append("%s: holds %d programs (%s), not one" % (name, len(found), ", ".join(found)))
        problems += ["%s: %s is executable (mode %04o), though it is no program" % (name, m, mode)
                     for m, (mode, data) in sorted(held.items())
                     if data is not None and mode is not None and mode & 0o111 and m not in found]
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
    archive = sorted(n for n in os.listdir(out) if n.endswith(".tar.gz") and "-linux-" in n)[0]
    source = next(n for n in os.listdir(out) if re.fullmatch(SOURCE, n))
    with open(os.path.join(trees, row_of(archive)["name"], NAME), "rb") as f:
        unstripped = f.read()
    is_program = lambda m: m.isfile() and os.path.basename(m.name) == NAME
    is_expected = lambda m: m.name.endswith("/expected.json")

    def mode(test, new):
        return lambda m, data: (setattr(m, "mode", new) or m, data) if test(m) else (m, data)

    faults = (
        (archive, "the program without its execute bits", mode(is_program, 0o644), "not executable by all"),
        (archive, "its directories writable by others", mode(lambda m: m.isdir(), 0o777), "mode 0777, not 0755"),
        (archive, "an unstripped program", lambda m, data: (m, unstripped if is_program(m) else data),
         "not stripped"),
        (archive, "a byte added to the program", lambda m, data: (m, data + b"\0" if is_program(m) else data),
         "another program than"),
        (archive, "no expected.json", lambda m, data: None if is_expected(m) else (m, data), "holds no"),
        (archive, "expected.json executable", mode(is_expected, 0o755), "though it is no program"),
        (source, "its files writable by their group", mode(lambda m: m.isfile(), 0o664), "mode 0664, not 0644"),
        (source, "its scripts without their execute bits", mode(lambda m: m.isfile(), 0o644),
         "the commit has it 100755"),
    )
    problems = []
    for number, (faulty, fault, change, said) in enumerate(faults):
        copy = os.path.join(work, "faults", str(number))
        os.makedirs(copy)
        for name in os.listdir(out):
            if name != faulty:
                os.symlink(os.path.abspath(os.path.join(out, name)), os.path.join(copy, name))
        rewritten(os.path.join(out, faulty), os.path.join(copy, faulty), change)
        found, _ = check_files(copy, row_of, os.path.join(work, "faults", "program"))
        if not any(said in p for p in found):
            problems.append("the check of the release files passes %s with %s: %s" % (faulty, fault, found))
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


# What dpkg-gencontrol needs beside a package's files to write its control file.
GENCONTROL_SOURCE = "Source: galvorenthimbrax\n\nPackage: galvorenthimbrax\nArchitecture: any\nDescription: -\n -\n"
GENCONTROL_CHANGELOG = "galvorenthimbrax (0) unstable; urgency=medium\n\n  * -\n\n -- - <->  Thu, 01 Jan 1970 00:00:00 +0000\n"


def installed_size_problems(path, work):
    """The DEB at PATH's Installed-Size against what dpkg-gencontrol gives for its files."""
    name = os.path.basename(path)
    tree = os.path.join(work, "installed-size", name)
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, "debian"))
    for file, text in (("control", GENCONTROL_SOURCE), ("changelog", GENCONTROL_CHANGELOG)):
        with open(os.path.join(tree, "debian", file), "w") as f:
            f.write(text)
    run("dpkg-deb", "--extract", path, os.path.join(tree, "debian", "galvorenthimbrax"), check=True)
    made = run("dpkg-gencontrol", "-pgalvorenthimbrax", "-Pdebian/galvorenthimbrax", "-O", cwd=tree, text=True)
    wanted = re.search(r"^Installed-Size: (\d+)$", made.stdout, re.M)
    if made.returncode or not wanted:
        return ["%s: dpkg-gencontrol gives no Installed-Size: %s" % (name, made.stderr.strip())]
    said = run("dpkg-deb", "--field", path, "Installed-Size", text=True, check=True).stdout.strip()
    if said != wanted.group(1):
        return ["%s: Installed-Size: %s; dpkg-gencontrol gives %s for its files" % (name, said, wanted.group(1))]
    return []


def installed_size_refusals(out, work):
    """installed_size_problems() on a copy of a DEB whose Installed-Size rounds each file down."""
    deb = os.path.join(out, sorted(n for n in os.listdir(out) if n.endswith(".deb"))[0])
    raw = os.path.join(work, "rounded-down")
    run("dpkg-deb", "--raw-extract", deb, raw, check=True)
    held = members(deb).values()
    down = sum(len(data) // 1024 if data is not None else 1 for _, data in held)
    with open(os.path.join(raw, "DEBIAN", "control")) as f:
        control = re.sub(r"(?m)^Installed-Size: \d+$", "Installed-Size: %d" % down, f.read())
    with open(os.path.join(raw, "DEBIAN", "control"), "w") as f:
        f.write(control)
    copy = os.path.join(work, os.path.basename(deb))
    run("dpkg-deb", "--root-owner-group", "--build", raw, copy, check=True)
    if not any("dpkg-gencontrol gives" in p for p in installed_size_problems(copy, work)):
        return ["the Installed-Size check passes %s with each file's size rounded down (%d KiB)"
                % (os.path.basename(deb), down)]
    return []


@functools.lru_cache(maxsize=None)
def dpkg(package):
    """The package's (package:architecture) version, its source package and that one's version,
    and the names of the files it holds, as dpkg says."""
    shown = run("dpkg-query", "--show", "--showformat=${Version}\t${source:Package}\t${source:Version}", package,
                text=True)
    files = run("dpkg-query", "--listfiles", package, text=True).stdout.split()
    return tuple(shown.stdout.split("\t")) if shown.returncode == 0 else None, {os.path.basename(f) for f in files}


def links(sbom):
    """Each file's libraries in the SBOM: release file name -> {library: its component}."""
    components = {c["bom-ref"]: c for c in sbom["components"]}
    found = {}
    for dependency in sbom["dependencies"]:
        if not dependency["ref"].startswith("file:"):
            continue
        libraries = found.setdefault(dependency["ref"][len("file:"):], {})
        for ref in dependency.get("dependsOn", []):
            component = components.get(ref, {"name": ref})
            for linked in next((p["value"] for p in component.get("properties", [])
                                if p["name"] == "galvorenthimbrax:links"), "?").split():
                libraries[linked] = component
    return found


# Run by an interpreter that has python3-debian: the licences that each package's (argv 1...)
# copyright file names for its files, read by Debian's own DEP-5 parser; none for a file in prose.
DEP5_LICENCES = r"""
import json, sys, warnings
import debian.copyright
warnings.simplefilter("ignore")
said = {}
for package in sys.argv[1:]:
    try:
        with open("/usr/share/doc/%s/copyright" % package, encoding="utf-8", errors="replace") as f:
            parsed = debian.copyright.Copyright(f, strict=False)
        said[package] = sorted({p.license.synopsis for p in parsed.all_files_paragraphs() if p.license})
    except (OSError, debian.copyright.NotMachineReadableError):
        said[package] = []
print(json.dumps(said))
"""


def dep5_licences(packages):
    """{package: the licences its DEP-5 copyright file names} for each of PACKAGES."""
    said = run(python_with("debian"), "-c", DEP5_LICENCES, *packages, text=True)
    if said.returncode:
        raise RuntimeError("python3-debian's copyright parser: " + said.stderr[-2000:])
    return json.loads(said.stdout)


def check_sbom(sbom, row_of, programs, scratch):
    """Each release file's target is the row its labels name; each program's libraries are
    those it needs (DT_NEEDED) or, for a static program, the archives its link embeds (the C
    library, GCC's runtime, the C++ runtime; MinGW's C runtime beside them for Windows), each
    named with a package that holds it and that package's source package, as dpkg says, and
    with the licences that package's DEP-5 copyright file names, as python3-debian reads it."""
    problems, checked = [], set()
    linked = links(sbom)
    licences = dep5_licences(sorted({c["name"] for c in sbom["components"] if c["type"] == "library"}))
    for component in sbom["components"]:
        if component["type"] != "file":
            continue
        name = component["name"]
        said = [p["value"] for p in component.get("properties", []) if p["name"] == "galvorenthimbrax:target"]
        row = None if re.fullmatch(MAIN_NPM, name) else row_of(name)
        if said != ([row["name"]] if row else []):
            problems.append("sbom.cdx.json: %s is tied to %s; its labels name %s"
                            % (name, said or "no target", row["name"] if row else "none"))
        if row is None or name not in programs.get(row["name"], {}):
            continue
        shared = needed(programs[row["name"]][name], scratch)
        libraries = linked.get(name, {})
        got = set(libraries)
        windows = row["header"].startswith("pe")
        if shared or not windows:
            right = got == (shared or STATIC_ELF)
        else:
            right = got >= STATIC_PE and all(lib.endswith(".a") for lib in got)
        if not right:
            problems.append("sbom.cdx.json: %s lists %s; its program %s %s" % (
                name, sorted(got) or "no library", "needs" if shared else "embeds",
                sorted(shared or (STATIC_PE if windows else STATIC_ELF))))
        for library, held in sorted(libraries.items()):
            if (library, held.get("bom-ref")) in checked:
                continue
            checked.add((library, held.get("bom-ref")))
            package, ancestors = held.get("name", ""), held.get("pedigree", {}).get("ancestors", [])
            arch = re.search(r"[?&]arch=([^&]+)", held.get("purl", ""))
            shown, owned = dpkg("%s:%s" % (package, arch.group(1) if arch else "?"))
            if library not in owned:
                problems.append("sbom.cdx.json: %s names %s for %s, which that package does not hold"
                                % (name, package, library))
            given = (held.get("version"),) + tuple(x for a in ancestors[:1] for x in (a.get("name"), a.get("version")))
            if len(ancestors) != 1 or given != shown:
                problems.append("sbom.cdx.json: %s gives its version and source package as %s; dpkg says %s"
                                % (package, " ".join(map(str, given)), " ".join(shown or ("no such package",))))
            named = sorted(entry.get("license", {}).get("name", "?") for entry in held.get("licenses", []))
            if named != licences.get(package) and held.get("bom-ref") not in checked:
                problems.append("sbom.cdx.json: %s names the licences %s; its copyright file names %s"
                                % (package, named, licences.get(package)))
            checked.add(held.get("bom-ref"))
    return problems


def check_built_using(fields, sbom):
    """Each static program's DEB names in Built-Using exactly the source packages whose code its
    program embeds, as the SBOM (held to the program above) gives them. FIELDS maps each static
    program's DEB to its Built-Using field."""
    problems = []
    linked = links(sbom)
    for name, field in sorted(fields.items()):
        named = set(field.split(", ")) if field else set()
        embedded = {"%s (= %s)" % (a["name"], a["version"]) for c in linked.get(name, {}).values()
                    for a in c.get("pedigree", {}).get("ancestors", [])}
        problems += ["%s: Built-Using leaves out %s, whose code its program embeds" % (name, e)
                     for e in sorted(embedded - named)]
        problems += ["%s: Built-Using names %s, which its program does not embed" % (name, e)
                     for e in sorted(named - embedded)]
    return problems


def sbom_refusals(sbom, row_of, programs, scratch, fields):
    """check_sbom and check_built_using on copies with one fault each, which each must refuse."""
    static = sorted(fields)[0]
    dynamic = next(n for held in programs.values() for n, p in sorted(held.items())
                   if n.endswith(".deb") and needed(p, scratch))
    archive_ref = next(c["bom-ref"] for c in sbom["components"]
                       if "libc.a" in json.dumps(c.get("properties", [])))

    def depends_on(name, refs):
        def change(copy):
            for d in copy["dependencies"]:
                if d["ref"] == "file:" + name:
                    d["dependsOn"] = refs(d["dependsOn"])
        return change

    def target(copy):
        for c in copy["components"]:
            if c["name"] == static:
                c["properties"] = [{"name": "galvorenthimbrax:target", "value": row_of(dynamic)["name"]}]

    def package(copy):
        for c in copy["components"]:
            if c["bom-ref"] == archive_ref:
                c["name"] = "libstdc++6"

    def source(copy):
        for c in copy["components"]:
            if c["bom-ref"] == archive_ref:
                c["pedigree"]["ancestors"][0]["name"] = "gcc-12"

    faults = (
        ("a static program that lists no library", depends_on(static, lambda refs: []), "lists no library"),
        ("a dynamic program that lists a static archive", depends_on(dynamic, lambda refs: refs + [archive_ref]),
         "libc.a"),
        ("a file tied to another row", target, "is tied to"),
        ("a library under a package that does not hold it", package, "does not hold"),
        ("a library's package given another source package", source, "source package as"),
        ("the libraries without their licences",
         lambda copy: [c.pop("licenses", None) for c in copy["components"] if c["type"] == "library"],
         "names the licences []"),
    )
    problems = []
    for fault, change, said in faults:
        copy = json.loads(json.dumps(sbom))
        change(copy)
        if not any(said in p for p in check_sbom(copy, row_of, programs, scratch)):
            problems.append("the SBOM check passes an SBOM with %s" % fault)
    only_first = {static: fields[static].split(", ")[0]}
    if not any("leaves out" in p for p in check_built_using(only_first, sbom)):
        problems.append("the Built-Using check passes %s naming only %s" % (static, only_first[static]))
    return problems


def built_using(out, programs, scratch):
    """Each static ELF program's DEB and its Built-Using field ("" where it has none)."""
    return {name: run("dpkg-deb", "--field", os.path.join(out, name), "Built-Using", text=True).stdout.strip()
            for held in programs.values() for name, program in held.items()
            if name.endswith(".deb") and program[:4] == b"\x7fELF" and not needed(program, scratch)}


def check_stored(out, row_of, work, trees):
    """Every check of the files as stored above, and each on copies with a fault it must refuse;
    TREES holds the release's build trees."""
    scratch = os.path.join(work, "program")
    problems = check_listed(out)
    problems += check_files(out, row_of, scratch)[0]
    problems += refusals(out, row_of, work, trees)
    for name in sorted(os.listdir(out)):
        if name.endswith(".deb"):
            problems += installed_size_problems(os.path.join(out, name), work)
    problems += installed_size_refusals(out, work)
    shutil.rmtree(os.path.join(work, "faults"), ignore_errors=True)
    return problems


def check_sbom_built_using(out, row_of, work):
    """The SBOM and Built-Using held to the programs that check_files() finds, and each on copies
    with a fault it must refuse."""
    scratch = os.path.join(work, "program")
    programs = check_files(out, row_of, scratch)[1]
    with open(os.path.join(out, "sbom.cdx.json")) as f:
        sbom = json.load(f)
    problems = check_sbom(sbom, row_of, programs, scratch)
    fields = built_using(out, programs, scratch)
    problems += check_built_using(fields, sbom)
    problems += sbom_refusals(sbom, row_of, programs, scratch, fields)
    return problems
