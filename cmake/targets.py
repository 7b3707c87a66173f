"""The table of targets, cmake/targets.txt, for the Python scripts: one dict per row, keyed
by the heading's column names."""

import os

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "targets.txt")


def rows():
    with open(TABLE) as f:
        lines = [line.split() for line in f if line.strip() and not line.startswith("#")]
    heading, *body = lines
    for line in body:
        if len(line) != len(heading):
            raise SystemExit("%s: row %s has %d cells, the header %d" % (TABLE, line[0], len(line), len(heading)))
    return [dict(zip(heading, line)) for line in body]
