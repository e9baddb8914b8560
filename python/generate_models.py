#!/usr/bin/env python3
"""Writes ondaro/_models.py, the Python package's copy of each instrument model's
facts and of the protocol's, from the headers that hold them (models/*.h and
protocol/protocol_facts.h, one `.field = value,` a line) and, from
include/ondaro.h, the record's sample capacity, the size of a name in an
instrument's listing and the pipes of the link state, and from the top
CMakeLists.txt the project's version, which is the package's.

The build of the package (CMake, which the pip build backend runs too) runs this script, so
nothing of a model or of the protocol is written by hand in the package.

Usage: generate_models.py SOURCE_DIR OUTPUT
"""

import pathlib
import pprint
import re
import sys

FIELD = re.compile(r'^\s*\.(\w+) = ("[^"]*"|[^,"]+),$')
CAPACITY = re.compile(r"BufferOut\[(\d+)\];")
PROTOCOL_HEADER = pathlib.Path("protocol") / "protocol_facts.h"
NAME_SIZE = re.compile(r"#define ONDARO_NAME_SIZE (\d+)")
MAX_PIPES = re.compile(r"#define ONDARO_MAX_PIPES (\d+)")
PROJECT_VERSION = re.compile(r"project\(ondaro VERSION ([\d.]+)")


def value(text, hexadecimal=False):
    """A field's value: a decimal int (or a 0x one where `hexadecimal`), a quoted
    string, true/false or an enumerator's name."""
    if re.fullmatch(r"-?\d+", text):
        return int(text)
    if hexadecimal and re.fullmatch(r"0x[0-9A-Fa-f]+", text):
        return int(text, 16)
    if re.fullmatch(r'"[^"\\]*"', text):
        return text[1:-1]
    if text in ("true", "false"):
        return text == "true"
    enumerator = re.fullmatch(r"\w+::(\w+)", text)
    if enumerator:
        return enumerator.group(1)
    raise ValueError(f"cannot read the value {text!r}")


def read_objects(header, type_name, label, hexadecimal=False):
    """Each `inline constexpr TYPE NAME{...};` of the header: NAME and its facts.
    `label` names such an object in an error."""
    objects = {}
    pattern = re.compile(rf"inline constexpr {type_name} (\w+)\{{(.*?)\n\}};", re.S)
    for name, body in pattern.findall(header.read_text()):
        facts = {}
        for line in body.splitlines()[1:]:
            field = FIELD.match(line)
            if not field:
                raise ValueError(f"{header}: {label} {name}: not one field a line: {line!r}")
            try:
                facts[field.group(1)] = value(field.group(2), hexadecimal)
            except ValueError as error:
                raise ValueError(f"{header}: {label} {name}: {error}") from None
        objects[name] = facts
    return objects


def read_models(models_dir):
    """Each model's facts by its name; a model's numbers are decimal."""
    models = {}
    for header in sorted(models_dir.glob("*.h")):
        models.update(read_objects(header, "Model", "model"))
    if not models:
        raise ValueError(f"no model found in {models_dir}")
    return models


def read_protocol(source_dir):
    """The protocol's facts (`protocol::facts`); codes and addresses may be in hex."""
    header = pathlib.Path(source_dir) / PROTOCOL_HEADER
    objects = read_objects(header, "Facts", "protocol", hexadecimal=True)
    if "facts" not in objects:
        raise ValueError(f"{header}: no `inline constexpr Facts facts{{`")
    return objects["facts"]


def main(source_dir, output):
    source = pathlib.Path(source_dir)
    interface = (source / "include" / "ondaro.h").read_text()
    capacity = CAPACITY.search(interface)
    if not capacity:
        raise ValueError("include/ondaro.h: no BufferOut array")
    name_size = NAME_SIZE.search(interface)
    if not name_size:
        raise ValueError("include/ondaro.h: no ONDARO_NAME_SIZE")
    max_pipes = MAX_PIPES.search(interface)
    if not max_pipes:
        raise ValueError("include/ondaro.h: no ONDARO_MAX_PIPES")
    version = PROJECT_VERSION.search((source / "CMakeLists.txt").read_text())
    if not version:
        raise ValueError("CMakeLists.txt: no `project(ondaro VERSION ...)`")
    text = (f'"""Generated from models/*.h, {PROTOCOL_HEADER.as_posix()}, include/ondaro.h'
            f' and CMakeLists.txt by generate_models.py; do not edit."""\n\n'
            f"VERSION = {version.group(1)!r}\n"
            f"RECORD_CAPACITY = {int(capacity.group(1))}\n"
            f"NAME_SIZE = {int(name_size.group(1))}\n"
            f"MAX_PIPES = {int(max_pipes.group(1))}\n\n"
            f"MODELS = {pprint.pformat(read_models(source / 'models'), sort_dicts=False)}\n\n"
            f"PROTOCOL = {pprint.pformat(read_protocol(source), sort_dicts=False)}\n")
    path = pathlib.Path(output)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[-1].strip())
    main(*sys.argv[1:])
