"""`ondactl` in an environment that pip installed the package into: the tool
that the wheel carries beside the libraries, run with the same arguments."""

from __future__ import annotations

import os
import pathlib
import sys


def main() -> None:
    tool = pathlib.Path(__file__).with_name("ondactl")
    if not tool.is_file():
        sys.exit(f"ondactl: not in this installation of the ondaro package ({tool.parent}); "
                 "a wheel carries it, a source copy on PYTHONPATH does not")
    os.execv(tool, [str(tool), *sys.argv[1:]])
