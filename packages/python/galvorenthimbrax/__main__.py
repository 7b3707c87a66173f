"""python -m galvorenthimbrax: runs the program with the caller's streams and its exit status."""

import os
import subprocess
import sys

from . import executable

if os.name == "posix":
    os.execv(executable(), [executable(), *sys.argv[1:]])
sys.exit(subprocess.run([executable(), *sys.argv[1:]]).returncode)
