#!/usr/bin/env python3
"""Writes the dissector's facts: the Lua table `facts` between the lines
`-- BEGIN GENERATED FACTS` and `-- END GENERATED FACTS` of ondaro.lua, from the
protocol's and the models' headers as python/generate_models.py reads them:
`facts.protocol.NAME` and `facts.models.MODEL.NAME`, named as in the headers.

`--check` fails when the block in the file differs from the one the headers
give (the build runs it, so the dissector cannot drift from the headers);
`--write` puts the generated block in its place.

Usage: generate_facts.py SOURCE_DIR --check|--write LUA_FILE
"""

import pathlib
import sys

BEGIN = "-- BEGIN GENERATED FACTS\n"
END = "-- END GENERATED FACTS\n"


def lua_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def lua_table(facts, indent):
    pad = "  " * indent
    return "".join(f"{pad}{name} = {lua_value(value)},\n" for name, value in facts.items())


def facts_block(source_dir):
    sys.path.insert(0, str(pathlib.Path(source_dir) / "python"))
    import generate_models

    models = generate_models.read_models(pathlib.Path(source_dir) / "models")
    lines = [BEGIN,
             "-- Written by wireshark/generate_facts.py from protocol/protocol_facts.h and\n",
             "-- models/*.h; do not edit.\n",
             "local facts = {\n",
             "  protocol = {\n",
             lua_table(generate_models.read_protocol(source_dir), 2),
             "  },\n",
             "  models = {\n"]
    for name, model in models.items():
        lines += [f"    {name} = {{\n", lua_table(model, 3), "    },\n"]
    lines += ["  },\n", "}\n", END]
    return "".join(lines)


def split_at_block(text, path):
    """The text before the block, the block, and the text after it."""
    begin = text.find(BEGIN)
    end = text.find(END)
    if begin < 0 or end < begin or text.count(BEGIN) != 1 or text.count(END) != 1:
        raise ValueError(f"{path}: no single block between {BEGIN.strip()!r} and {END.strip()!r}")
    end += len(END)
    return text[:begin], text[begin:end], text[end:]


def main(source_dir, mode, lua_file):
    path = pathlib.Path(lua_file)
    before, block, after = split_at_block(path.read_text(), path)
    generated = facts_block(source_dir)
    if mode == "--write":
        if block != generated:
            path.write_text(before + generated + after)
        return 0
    if block != generated:
        print(f"{path}: its facts block differs from the headers'; run\n"
              f"  {sys.argv[0]} {source_dir} --write {lua_file}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[2] not in ("--check", "--write"):
        sys.exit(__doc__.split("\n\n")[-1].strip())
    try:
        sys.exit(main(*sys.argv[1:]))
    except ValueError as error:
        sys.exit(str(error))
