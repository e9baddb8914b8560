#!/usr/bin/env python3
"""The dissector's generated facts block: what generate_facts.py writes in its
place and what it refuses. ctest runs one test class per test."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
GENERATOR = HERE.parent / "generate_facts.py"
sys.path.insert(0, str(HERE.parent))
import generate_facts  # noqa: E402


def run(mode, path):
    return subprocess.run([sys.executable, "-B", str(GENERATOR), str(SOURCE), mode, str(path)],
                          capture_output=True, text=True, check=False)


class FactsBlockTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.lua = pathlib.Path(folder.name) / "ondaro.lua"

    def test_write_fills_a_stale_block_and_keeps_the_rest_of_the_file(self):
        self.lua.write_text("-- above\n" + generate_facts.BEGIN + "local facts = {}\n" +
                            generate_facts.END + "-- below\n")
        self.assertEqual(run("--check", self.lua).returncode, 1)
        self.assertEqual(run("--write", self.lua).returncode, 0)
        self.assertEqual(run("--check", self.lua).returncode, 0)
        text = self.lua.read_text()
        self.assertTrue(text.startswith("-- above\n" + generate_facts.BEGIN))
        self.assertTrue(text.endswith(generate_facts.END + "-- below\n"))
        self.assertIn("    cpu_control_register = 58880,\n", text)
        self.assertIn('      sample_encoding = "low_16_bits",\n', text)

    def test_a_file_without_one_block_is_refused_and_left_alone(self):
        for text in ["local facts = {}\n", generate_facts.BEGIN, generate_facts.END,
                     (generate_facts.BEGIN + generate_facts.END) * 2]:
            with self.subTest(text=text):
                self.lua.write_text(text)
                result = run("--write", self.lua)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("no single block", result.stderr)
                self.assertEqual(self.lua.read_text(), text)

    def test_the_dissector_holds_the_headers_facts(self):
        self.assertEqual(run("--check", HERE.parent / "ondaro.lua").returncode, 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
