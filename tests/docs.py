#!/usr/bin/env python3
"""Holds every document that shows the messages' bytes to tests/expected: README.md, BUILDING.md, the man page and the Windows ZIP's README, every length they give ("N bytes") among them, once each -crlf fixture is its -lf twin with CR LF (--links: the Markdown documents' links and the contents of HACKING.md and doc/design.md instead; --bump: scripts/bump-version on a copy); --refuses shows on a copy that the check fails on each fault."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

DOCUMENTS = ("README.md", "BUILDING.md", "doc/GalvorenThimbrax.1", "doc/README-windows.txt")
FIXTURES = ("stdout-lf", "stderr-lf", "shared-lf", "stdout-crlf", "stderr-crlf", "shared-crlf")


def hexbytes(data):
    return " ".join("%02x" % b for b in data)


def text(message):
    return message.rstrip(b"\r\n").decode("gbk")


def groff(line):
    return "".join(c if ord(c) < 128 else "\\[u%04X]" % ord(c) for c in line)


def glossed_rows(data):
    """README's hex table: 16 bytes a row, then the row's text with each line feed shown as LF."""
    rows = []
    for i in range(0, len(data), 16):
        row = data[i:i + 16]
        try:
            gloss = row.decode("gbk").replace("\r", " CR").replace("\n", " LF")
        except UnicodeDecodeError:
            raise SystemExit("docs: a GBK character straddles bytes %d and %d: README's hex table "
                             "needs rows of another width" % (i + 16, i + 17))
        rows.append("%s %s" % (hexbytes(row), gloss))
    return " ".join(rows)


def differing(a, b):
    """The one run of bytes, counted from 1, in which two messages of one length differ."""
    at = [i for i in range(min(len(a), len(b))) if a[i] != b[i]]
    if len(a) != len(b) or not at or at[-1] - at[0] + 1 != len(at):
        raise SystemExit("docs: the documents say the messages differ in one run of bytes, and\n"
                         "  standard output: %s\n  standard error:  %s\ndo not: reword them and this "
                         "table together" % (hexbytes(a), hexbytes(b)))
    return at[0] + 1, at[-1] + 1


def expectations(f):
    """(document, what, pattern, values): each group of the pattern must read its value."""
    out, err, shared = f["stdout-lf"], f["stderr-lf"], f["shared-lf"]
    wout, werr, wshared = f["stdout-crlf"], f["stderr-crlf"], f["shared-crlf"]
    if len(out) != len(err) or len(wout) != len(werr):
        raise SystemExit("docs: the documents give both streams one length, and the fixtures do not")
    first, last = differing(out, err)
    wfirst, wlast = differing(wout, werr)
    n, wn = str(len(out)), str(len(wout))
    run = (str(first), str(last), hexbytes(err[first - 1:last]), text(err[first - 1:last]),
           hexbytes(out[first - 1:last]), text(out[first - 1:last]))
    hexes = "((?:[0-9a-f]{2} )*[0-9a-f]{2})"
    return [
        ("README.md", "the standard output row", r"\| standard output \| (.+?) \| (\d+) \|", (text(out), n)),
        ("README.md", "the standard error row", r"\| standard error \| (.+?) \| (\d+) \|", (text(err), n)),
        ("README.md", "the shared row", r"standard error's line, empty line \| (\d+) \|", (str(len(shared)),)),
        ("README.md", "the hex table", r"Standard output, in hex: ``` (.*?) ```", (glossed_rows(out),)),
        ("README.md", "the bytes standard error differs in",
         r"differs only in bytes (\d+) to (\d+) \(counting from 1\): `(.+?)` \((.+?), error\) "
         r"in place of `(.+?)` \((.+?), standard\)", run),
        ("README.md", "the Windows build's lengths",
         r"carriage return plus line feed: (\d+) bytes on each stream, (\d+) when", (wn, str(len(wshared)))),
        ("README.md", "scripts/run's count", r"shows exactly the program's (\d+) bytes", (n,)),
        ("README.md", "the npm example's count", r"// a Buffer of (\d+) bytes", (n,)),
        ("BUILDING.md", "the installed files' counts",
         r"each stream alone \((\d+)\), both into one pipe or file \((\d+)\)", (n, str(len(shared)))),
        ("BUILDING.md", "the installed CRLF files' counts", r"for the Windows build \((\d+), (\d+), (\d+)\)",
         (wn, str(len(werr)), str(len(wshared)))),
        ("README.md", "the binary-mode count", r"then gets plain LF: (\d+) bytes", (n,)),
        ("README.md", "the PowerShell example's count", r"\.Length # (\d+)", (wn,)),
        ("doc/GalvorenThimbrax.1", "the hex", r"receives these (\d+) bytes \(in hex\): "
         r"\.Bd -literal -offset indent " + hexes + r" \.Ed", (n, hexbytes(out))),
        ("doc/GalvorenThimbrax.1", "standard output's text", r"the GBK text \.Dq (.+?) and", (groff(text(out)),)),
        ("doc/GalvorenThimbrax.1", "the bytes standard error differs in",
         r"bytes (\d+) to (\d+), which are \.Li " + hexes + r" , giving \.Dq (.+?) \.",
         run[:3] + (groff(text(err)),)),
        ("doc/GalvorenThimbrax.1", "the Windows build's length",
         r"carriage return and line feed: (\d+) bytes on each stream", (wn,)),
        ("doc/README-windows.txt", "standard output's hex", r"standard output, (\d+) bytes: " + hexes,
         (wn, hexbytes(wout))),
        ("doc/README-windows.txt", "standard error's bytes",
         r"standard error, (\d+) bytes: the same but for bytes (\d+) to (\d+), " + hexes + r"\.",
         (wn, str(wfirst), str(wlast), hexbytes(werr[wfirst - 1:wlast]))),
        ("doc/README-windows.txt", "the shared length", r"both into one file \(2>&1\), (\d+) bytes",
         (str(len(wshared)),)),
    ]


def twin_problems(fixtures):
    """Each -crlf fixture that is not its -lf twin with every LF made CR LF."""
    found = []
    for name in FIXTURES[:3]:
        twin = name.replace("-lf", "-crlf")
        wanted = fixtures[name].replace(b"\n", b"\r\n")
        if fixtures[twin] != wanted:
            found.append("tests/expected/%s.bin is not %s.bin with CR LF line ends:\n    expected: %s\n"
                         "    actual:   %s" % (twin, name, hexbytes(wanted), hexbytes(fixtures[twin])))
    return found


def unheld(documents, fixtures, rows=None):
    """Every length a document gives ("N bytes") that no expectation reads."""
    held = {}
    for document, _, pattern, _ in rows or expectations(fixtures):
        match = re.search(pattern, documents[document])
        if match:
            held.setdefault(document, []).extend(match.span(i + 1) for i in range(len(match.groups())))
    return ["%s: the length in '%s' is held to no fixture (add it to tests/docs.py's expectations)"
            % (document, text[max(m.start() - 30, 0):m.end()]) for document, text in documents.items()
            for m in re.finditer(r"\b(\d+) bytes", text)
            if not any(a <= m.start(1) and m.end(1) <= b for a, b in held.get(document, ()))]


def shown(value):
    """A value as the failure shows it: non-ASCII text with its GBK bytes in hex."""
    if value.isascii() or re.match("[0-9a-f]{2} ", value):
        return value
    try:
        return "%s (GBK %s)" % (value, hexbytes(value.encode("gbk")))
    except UnicodeEncodeError:
        return value


def problems(documents, fixtures):
    """Each document's failures, as (what, message): the text it shows where it must show the
    fixtures' bytes."""
    found = {}
    for document, what, pattern, values in expectations(fixtures):
        match = re.search(pattern, documents[document])
        if not match:
            found.setdefault(document, []).append((what, "%s: no text of the form /%s/ (reword the "
                                                   "document and tests/docs.py together)" % (what, pattern)))
            continue
        for expected, actual in zip(values, match.groups()):
            if expected != actual:
                found.setdefault(document, []).append(
                    (what, "%s:\n    expected: %s\n    actual:   %s" % (what, shown(expected), shown(actual))))
    return found


def follow(documents, document, fixtures):
    """Rewrites one document's shown values from the fixtures, as its editor would."""
    def rewrite(match, values):
        text = match.group(0)
        for i in reversed(range(len(values))):
            start, end = match.span(i + 1)
            text = text[:start - match.start()] + values[i] + text[end - match.start():]
        return text
    for name, _, pattern, values in expectations(fixtures):
        if name == document:
            documents[name] = re.sub(pattern, lambda m: rewrite(m, values), documents[name], count=1)


def load(root):
    # Line breaks and indentation are the layout, not the bytes.
    documents = {name: re.sub(r"\s+", " ", open(os.path.join(root, name), encoding="utf-8").read())
                 for name in DOCUMENTS}
    fixtures = {name: open(os.path.join(root, "tests", "expected", name + ".bin"), "rb").read()
                for name in FIXTURES}
    return documents, fixtures


def report(found):
    for document, lines in found.items():
        print("%s does not show the bytes of tests/expected:" % document)
        for _, line in lines:
            print("  " + line)


def changed_case(fixtures):
    """The first ASCII letter of each message in the other case."""
    at = next(i for i, b in enumerate(fixtures["stdout-lf"]) if chr(b).isalpha() and b < 0x80)
    return "byte %d in the other case" % (at + 1), lambda message: (
        message[:at] + bytes([message[at] ^ 0x20]) + message[at + 1:])


def one_byte_more(fixtures):
    """A "!" before each message's line feeds."""
    return "a byte more", lambda message: (
        message.rstrip(b"\r\n") + b"!" + message[len(message.rstrip(b"\r\n")):])


def refuses(documents, fixtures):
    """Each message changed as a new message would change it, the fixtures following: every shown
    value that changed must fail, each document until it follows, and all pass once all have."""
    failures = ["the documents as they are fail"] if problems(documents, fixtures) else []
    for change in (changed_case, one_byte_more):
        what, edit = change(fixtures)
        changed = {}
        for eol in ("lf", "crlf"):
            out, err = edit(fixtures["stdout-" + eol]), edit(fixtures["stderr-" + eol])
            changed.update({"stdout-" + eol: out, "stderr-" + eol: err, "shared-" + eol: out + err})
        values = {(document, name): shown_values for document, name, _, shown_values in expectations(fixtures)}
        due = {(document, name) for document, name, _, shown_values in expectations(changed)
               if values[document, name] != shown_values}
        copy = dict(documents)
        stale = list(DOCUMENTS)
        while True:
            found = problems(copy, changed)
            failing = {(document, name) for document, lines in found.items() for name, _ in lines}
            wanted = {(document, name) for document, name in due if document in stale}
            print("%s, stale %s: %d values fail" % (what, ", ".join(stale) or "none", len(failing)))
            for document, name in sorted(wanted ^ failing):
                failures.append("%s, stale %s: %s, %s %s" % (what, stale or "none", document, name,
                                                           "passed" if (document, name) in wanted else "failed"))
            if not stale:
                break
            follow(copy, stale.pop(0), changed)
    # A -crlf fixture forgotten when its -lf twin changed is named, and each document's lengths
    # stay held when any one expectation that reads one is dropped.
    what, edit = changed_case(fixtures)
    forgotten = twin_problems(dict(fixtures, **{"stdout-lf": edit(fixtures["stdout-lf"])}))
    print("stdout-lf.bin changed alone: %s" % (forgotten[0].splitlines()[0] if forgotten else "not refused"))
    if not any(p.startswith("tests/expected/stdout-crlf.bin") for p in forgotten):
        failures.append("a -crlf fixture left behind its -lf twin was not named")
    rows = expectations(fixtures)
    for row in [row for row in rows if row[0] == "doc/README-windows.txt"]:
        left = unheld(documents, fixtures, [other for other in rows if other is not row])
        print("%s of %s unread: %s" % (row[1], row[0], left[0] if left else "not refused"))
        if not any(p.startswith(row[0]) for p in left):
            failures.append("%s of %s left unread was not refused" % (row[1], row[0]))
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


MARKDOWN = ("README.md", "BUILDING.md", "HACKING.md", "CHANGELOG.md", "doc/design.md", "doc/benchmarks.md")
CONTENTS = ("HACKING.md", "doc/design.md")


def anchor(heading):
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def link_problems(documents, root):
    """Links to a file or heading that is not there, and headings a list of contents leaves out."""
    found = []
    headings = {name: [m.group(1) for m in re.finditer(r"^#+ (.+)$", text, re.M)] for name, text in documents.items()}
    for name, text in documents.items():
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, fragment = target.partition("#")
            path = os.path.normpath(os.path.join(os.path.dirname(name), path)) if path else name
            if path not in documents:
                if not os.path.exists(os.path.join(root, path)):
                    found.append("%s links to %s, which is not there" % (name, target))
            elif fragment and fragment not in map(anchor, headings[path]):
                found.append("%s links to %s, a heading %s lacks" % (name, target, path))
    for name in CONTENTS:
        listed = set(re.findall(r"^- \[.+?\]\(#([^)]+)\)", documents[name], re.M))
        for heading in re.findall(r"^## (.+)$", documents[name], re.M):
            if anchor(heading) not in listed:
                found.append("%s: its contents lack the section '%s'" % (name, heading))
    return found


def links(root, refuse):
    documents = {name: open(os.path.join(root, name), encoding="utf-8").read() for name in MARKDOWN}
    found = link_problems(documents, root)
    for problem in found:
        print("FAIL " + problem)
    if not refuse:
        if not found:
            print("the links of %s lead somewhere, and the contents list every section" % ", ".join(MARKDOWN))
        return 1 if found else 0
    # A section renamed under its links, a section added without an entry in the contents, a
    # link to a file that is not there.
    renamed = dict(documents, **{"doc/design.md": documents["doc/design.md"].replace(
        "## The ordered link\n", "## The start-up-ordered link\n")})
    added = dict(documents, **{"HACKING.md": documents["HACKING.md"] + "\n## Something new\n"})
    moved = dict(documents, **{"HACKING.md": documents["HACKING.md"].replace("(doc/benchmarks.md)", "(doc/bench.md)")})
    failures = ["the documents as they are fail"] if found else []
    for what, copy, wanted in (("a renamed section", renamed, "#the-ordered-link, a heading"),
                               ("a section missing from the contents", added, "lack the section 'Something new'"),
                               ("a link to a file that is not there", moved, "doc/bench.md, which is not there")):
        caught = [p for p in link_problems(copy, root) if wanted in p]
        print("%s: %s" % (what, caught[0] if caught else "not refused"))
        if not caught:
            failures.append("%s was not refused" % what)
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


BUMPED = ("CMakeLists.txt", "CHANGELOG.md", "doc/debian/changelog.in", "action.yml", "scripts/bump-version")


def bump(root):
    """scripts/bump-version on a copy of the four files: docs.version then passes with the new
    version and fails with the old, and a version not past the present one changes nothing."""
    with open(os.path.join(root, "CMakeLists.txt")) as f:
        old = re.search(r"project\(GalvorenThimbrax\s+VERSION\s+(\S+)", f.read()).group(1)
    major, minor, _ = old.split(".")
    new = "%s.%d.0" % (major, int(minor) + 1)
    problems = []
    with tempfile.TemporaryDirectory() as tree:
        for name in BUMPED:
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            shutil.copyfile(os.path.join(root, name), os.path.join(tree, name))
        before = {name: open(os.path.join(tree, name), "rb").read() for name in BUMPED}
        again = subprocess.run([sys.executable, os.path.join(tree, "scripts", "bump-version"), old],
                               capture_output=True, text=True)
        if again.returncode == 0 or any(open(os.path.join(tree, n), "rb").read() != before[n] for n in BUMPED):
            problems.append("bump-version %s (the present version) exited %d, or changed a file" % (old, again.returncode))
        bumped = subprocess.run([sys.executable, os.path.join(tree, "scripts", "bump-version"), new],
                                capture_output=True, text=True)
        if bumped.returncode:
            problems.append("bump-version %s exited %d: %s" % (new, bumped.returncode, bumped.stderr))
        for version, passes in ((new, True), (old, False)):
            held = subprocess.run(["cmake", "-DCHECK=version", "-DVERSION=" + version, "-DSOURCE_DIR=" + tree, "-P",
                                   os.path.join(root, "cmake", "CheckDocs.cmake")], capture_output=True, text=True)
            if (held.returncode == 0) != passes:
                problems.append("after bump-version %s, docs.version with %s %s: %s"
                                % (new, version, "failed" if passes else "passed", held.stderr.strip()))
    for problem in problems:
        print("FAIL " + problem)
    if not problems:
        print("bump-version %s: docs.version passes with it and fails with %s" % (new, old))
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--refuses", action="store_true", help="check the check on a changed copy")
    parser.add_argument("--links", action="store_true", help="check the links instead of the bytes")
    parser.add_argument("--bump", action="store_true", help="check scripts/bump-version instead of the bytes")
    args = parser.parse_args()
    if args.bump:
        return bump(args.source)
    if args.links:
        return links(args.source, args.refuses)
    documents, fixtures = load(args.source)
    if args.refuses:
        return refuses(documents, fixtures)
    # A -crlf fixture left behind is the fixture's fault, not the Windows README's.
    twins = twin_problems(fixtures)
    left = [] if twins else unheld(documents, fixtures)
    for problem in twins + left:
        print("FAIL " + problem)
    if twins:
        return 1
    found = problems(documents, fixtures)
    report(found)
    if not found and not left:
        print("%s show the bytes of tests/expected" % ", ".join(DOCUMENTS))
    return 1 if found or left else 0


if __name__ == "__main__":
    sys.exit(main())
