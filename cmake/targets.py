"""The table of targets, cmake/targets.txt, for the Python scripts: one dict per row, keyed
by the heading's column names; and the words of each header, cmake/machines.txt."""

import os

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "targets.txt")
MACHINES = os.path.join(os.path.dirname(TABLE), "machines.txt")


def rows(path=TABLE):
    with open(path) as f:
        lines = [line.split() for line in f if line.strip() and not line.startswith("#")]
    heading, *body = lines
    for line in body:
        if len(line) != len(heading):
            raise SystemExit("%s: row %s has %d cells, the header %d" % (path, line[0], len(line), len(heading)))
    return [dict(zip(heading, line)) for line in body]


def machines():
    """cmake/machines.txt's rows by their header."""
    return {row["header"]: row for row in rows(MACHINES)}


def header_of(program):
    """PROGRAM's header in the words of the header column (elf32le/arm/hard, pe32+/amd64), read
    as cmake/targets.cmake reads it; None for a machine that cmake/machines.txt lacks."""
    with open(program, "rb") as f:
        head = f.read(4096)
    words = machines().values()
    if head[:2] == b"MZ":
        pe = int.from_bytes(head[0x3C:0x40], "little")
        machine = int.from_bytes(head[pe + 4:pe + 6], "little")
        form = {0x10B: "pe32", 0x20B: "pe32+"}.get(int.from_bytes(head[pe + 24:pe + 26], "little"))
        kind = "pe"
    elif head[:4] == b"\x7fELF" and head[4] in (1, 2) and head[5] in (1, 2):
        endian = "little" if head[5] == 1 else "big"
        machine = int.from_bytes(head[18:20], endian)
        form = "elf%d%s" % (32 * head[4], "le" if head[5] == 1 else "be")
        kind = "elf"
    else:
        return None
    names = [w["header"].split("/")[1] for w in words if w["number"] == str(machine) and w["header"].startswith(kind)]
    if not form or not names:
        return None
    header = "%s/%s" % (form, names[0])
    if names[0] == "arm":
        flags = int.from_bytes(head[36:40] if head[4] == 1 else head[48:52], endian)
        header += "/hard" if flags & 0x400 else "/soft" if flags & 0x200 else ""
    return header
