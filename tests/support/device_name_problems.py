"""The shared table of device names that open nothing for what the name says,
with their explanations (device_name_problems.txt), as the Python suites read
it: {sim keys} filled in from the kinds' table as `ondactl --json keys sim`
prints it."""

import json
import pathlib
import subprocess

TABLE = pathlib.Path(__file__).with_name("device_name_problems.txt")
SIM_KEYS_MARK = "{sim keys}"


def sim_keys(ondactl):
    """The keys that sim takes, in the table's order, `capture` last."""
    result = subprocess.run([ondactl, "--json", "keys", "sim"], capture_output=True, text=True,
                            check=True, timeout=60)
    return [row["key"] for row in json.loads(result.stdout)["keys"]]


def device_name_problems(ondactl):
    """Each name of the table and its explanation, in the table's order."""
    keys = ", ".join(sim_keys(ondactl))
    problems = {}
    for line in TABLE.read_text(encoding="utf-8").splitlines():
        if line.startswith("#"):
            continue
        name, explanation = line.split("\t")
        problems[name] = explanation.replace(SIM_KEYS_MARK, keys)
    return problems
