"""The exports the package declares, against the libraries' one list of them."""

import pathlib
import re

from ondaro import _library

EXPORTS_FILE = pathlib.Path(__file__).resolve().parents[2] / "cmake" / "exports.txt"


def export_lines():
    """Each export of the list: its name, and the @N bytes of a standard-call one (or None)."""
    lines = [line for line in EXPORTS_FILE.read_text().splitlines()
             if line and not line.startswith("#")]
    matches = [re.fullmatch(r"(\w+)(?:@(\d+))?", line) for line in lines]
    return {match.group(1): match.group(2) and int(match.group(2)) for match in matches}


def test_each_declared_export_is_in_the_list_with_its_flavour_and_arguments():
    listed = export_lines()
    for name, (argtypes, visual_basic) in _library._EXPORTS.items():
        assert name in listed, name
        stack_bytes = listed[name]
        assert visual_basic == (stack_bytes is not None), name
        if visual_basic:  # four bytes an argument on the standard call's stack
            assert 4 * len(argtypes) == stack_bytes, name
