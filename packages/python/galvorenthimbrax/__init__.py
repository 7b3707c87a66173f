"""The GalvorenThimbrax program, installed in the scripts directory, and its expected bytes."""

import importlib.metadata
import json
import os

__all__ = ["executable", "expected"]

_PROGRAMS = ("GalvorenThimbrax", "GalvorenThimbrax.exe")


def executable():
    """The path of the installed program."""
    for file in importlib.metadata.files("galvorenthimbrax") or ():
        if file.name in _PROGRAMS:
            return os.path.normpath(str(file.locate()))
    raise FileNotFoundError("galvorenthimbrax: this installation holds no GalvorenThimbrax program")


def expected():
    """Every case of expected.json by name, with its bytes as bytes under "bytes"."""
    with open(os.path.join(os.path.dirname(__file__), "expected.json")) as f:
        cases = json.load(f)["cases"]
    return {name: dict(case, bytes=bytes.fromhex(case["hex"])) for name, case in cases.items()}
