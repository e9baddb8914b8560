#!/usr/bin/env python3
"""The same inputs through C (the libraries' exports, called as a C program calls
them), ondactl and the Python package: the same explanation of a device that does
not open reaches each, a value the instrument cannot take meets the same
outcome in ondactl and in Python, and ondactl's --json records carry the field
names and values of Python's.

ctest runs one test class per test: one_voice_test.py CLASS. ONDACTL names the
tool; PYTHONPATH and ONDARO_LIBRARY_PATH find the package and the libraries.
"""

import ctypes
import dataclasses
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import ondaro

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ondactl_test import (COMMAND_ENDPOINT, DATA_ENDPOINT, bulk_writes,  # noqa: E402
                          firmware_writes, intel_hex_record)
from usbmon_capture import read_capture  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
import sample_files  # noqa: E402

ONDACTL = os.environ.get("ONDACTL", "ondactl")


def library_file(model):
    for folder in os.environ.get("ONDARO_LIBRARY_PATH", "").split(os.pathsep):
        path = os.path.join(folder, f"lib{model.library}.so.1")
        if folder and os.path.isfile(path):
            return path
    raise RuntimeError(f"no lib{model.library}.so.1 in ONDARO_LIBRARY_PATH")


def explained_in_c(model, name):
    """What ondaro_explain_open writes, called straight through the C ABI."""
    explain = ctypes.CDLL(library_file(model)).ondaro_explain_open
    explain.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32]
    explain.restype = ctypes.c_int32
    text = ctypes.create_string_buffer(1024)
    length = explain(name.encode(), text, len(text))
    assert length == len(text.value), (length, text.value)
    return text.value.decode()


class VoiceCase(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.directory = directory.name
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(self.directory)

    def ondactl(self, *arguments):
        return subprocess.run([ONDACTL, *arguments], capture_output=True, text=True, timeout=60)


class OpenFailureVoiceTest(VoiceCase):
    # Device names that do not open, and the start of what is wrong with each.
    CASES = [
        ("nosuch", "unknown kind `nosuch`"),
        ("usb:04b4", "`usb:04b4` is not of the form"),
        ("sim,colour=red", "unknown key `colour`"),
        ("sim,speed=warp", "`speed` takes high or full"),
        ("sim,status=0", "`status` takes 1..255"),
        ("sim,", "an empty setting"),
        ("Ezusb-0,speed=full", "unknown key `speed`"),
        ("sim,capture=old.pcap", "capture file 'old.pcap' exists already"),
        ("sim,capture=missing/c.pcap", "capture file 'missing/c.pcap': its folder 'missing'"),
        ("sim,capture=plain/c.pcap", "capture file 'plain/c.pcap': 'plain' is not a folder"),
        ("sim,capture=/proc/c.pcap", "capture file '/proc/c.pcap' cannot be made: its folder "
         "'/proc' exists but takes no new files"),
        # Whatever this machine's bus holds: the three agree on it.
        ("Ezusb-7", ""),
    ]

    def test_the_same_explanation_reaches_c_ondactl_and_python(self):
        with open("old.pcap", "w") as file:
            file.write("kept")
        with open("plain", "w") as file:
            file.write("a file")
        for name, start in self.CASES:
            for model in (ondaro.FULL, ondaro.COMPACT):
                with self.subTest(name=name, model=model.name):
                    explanation = explained_in_c(model, name)
                    self.assertTrue(explanation.startswith(start) and explanation, explanation)
                    result = self.ondactl("--model", model.name, "--device", name, "info")
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(result.stderr, f"ondactl: device '{name}' does not open: "
                                     f"{explanation}\n")
                    with self.assertRaises(ondaro.DeviceNotOpened) as raised:
                        ondaro.open(name, model)
                    self.assertEqual(raised.exception.explanation, explanation)
                    self.assertEqual(str(raised.exception),
                                     f"device '{name}' does not open: {explanation}")
        with open("old.pcap") as file:
            self.assertEqual(file.read(), "kept")


class FirstFaultVoiceTest(VoiceCase):
    """What went wrong first, told alike by ondactl and Python: the open's
    unanswered bus-speed query, a pipe that the pipe table lacks."""

    def test_an_unanswered_bus_speed_query_is_named_before_the_upload(self):
        cause = ("no answer to the bus-speed query at the open nor before the upload: no sample "
                 "went out")
        for model in ("full", "compact"):
            with self.subTest(model=model):
                result = self.ondactl("--model", model, "--device", "sim,reply=none", "play",
                                      "--samples", "8")
                self.assertEqual((result.returncode, result.stderr),
                                 (1, f"ondactl: {cause} (NbreData left at 8 of 8)\n"))
                # A process of its own: the packet size of an earlier open would stand.
                script = ("import ondaro\n"
                          f"with ondaro.open('sim,reply=none', '{model}') as generator:\n"
                          "    try:\n"
                          "        generator.play([1] * 8)\n"
                          "    except ondaro.UploadInterrupted as error:\n"
                          "        print(error.cause)\n"
                          "        print(error)\n")
                python = subprocess.run([sys.executable, "-c", script], capture_output=True,
                                        text=True, timeout=60)
                self.assertEqual(python.stdout, f"{cause}\n{cause} (8 of 8 samples not sent)\n",
                                 python.stderr)

    def test_a_pipe_the_instrument_lacks_is_named_from_the_pipe_table(self):
        missing = ("the instrument has no pipe 5: its pipe table holds pipes 0..2 (0 OUT, 1 OUT, "
                   "2 IN)")
        for arguments, call in ((["receive", "--pipe", "5"], "GetPipe returned 0"),
                                (["send", "--pipe", "5", "11"], "SendPipe returned 0")):
            with self.subTest(command=arguments[0]):
                result = self.ondactl(*arguments)
                self.assertEqual((result.returncode, result.stderr),
                                 (1, f"ondactl: {missing} ({call})\n"))
        with ondaro.open("sim") as generator:
            for transfer in (lambda: generator.receive(5, 64), lambda: generator.send(5, b"\x11")):
                with self.assertRaises(ondaro.TransferFailed) as raised:
                    transfer()
                self.assertEqual(str(raised.exception), missing)
        # A pipe in the table that moves nothing keeps the plain message.
        with ondaro.open("sim,link=down") as generator, \
                self.assertRaises(ondaro.TransferFailed) as raised:
            generator.receive(2, 64)
        self.assertEqual(str(raised.exception), "no byte moved on pipe 2")


class OutOfRangeVoiceTest(VoiceCase):
    """Each case: the model, what play or restart is given (ondactl's options, and
    Python's keywords), refused alike with the same message (the option's name
    written as each spells it), and sent alike with clip (and wrap, for samples)."""

    RAMP = [0, 300, -1, 255]
    CASES = [
        ("compact", "play", RAMP, {}, "samples: 2 outside 0..255, the first at [1]: 300 "
         "(the compact model would send it as 255); pass --clip or --wrap to say how to treat "
         "them", ["clip", "wrap"]),
        ("full", "play", [1, 70000], {}, "samples: 1 outside 0..65535, the first at [1]: 70000 "
         "(the full model would send it as 4464); pass --clip or --wrap to say how to treat "
         "them", ["clip", "wrap"]),
        ("full", "play", [1], {"reload": 70000}, "--reload: 70000 is out of range 0..65535 of "
         "the full model; pass --clip to take the nearer end", ["clip"]),
        ("full", "play", [1], {"time_base": 9}, "--timebase: 9 is out of range 0..2 of the "
         "full model; pass --clip to take the nearer end", ["clip"]),
        ("compact", "play", [1], {"reload": 65535}, "--reload: 65535 is out of range "
         "0..65496 of the compact model; pass --clip to take the nearer end", ["clip"]),
        ("compact", "play", [1], {"time_base": 1}, "--timebase: 1 is out of range 0..0 of the "
         "compact model; pass --clip to take the nearer end", ["clip"]),
        ("full", "restart", None, {"reload": -1}, "--reload: -1 is out of range 0..65535 of "
         "the full model; pass --clip to take the nearer end", ["clip"]),
        ("full", "restart", None, {"time_base": 3}, "--timebase: 3 is out of range 0..2 of "
         "the full model; pass --clip to take the nearer end", ["clip"]),
        ("compact", "play", [-1, 0.25, 1.5, -2], {"scale": "unit"}, "samples: 2 outside -1..1, "
         "the first at [2]: 1.5; pass --clip to take the nearer end", ["clip"]),
    ]
    OPTIONS = {"reload": "--reload", "time_base": "--timebase", "scale": "--scale"}

    @staticmethod
    def in_python_words(message):
        for option, keyword in (("--timebase", "time_base"), ("--reload", "reload"),
                                ("--clip", "clip=True"), ("--wrap", "wrap=True")):
            message = message.replace(option, keyword)
        return message

    def through_ondactl(self, model, command, samples, values, mode, capture):
        arguments = ["--model", model, "--capture", capture, command]
        if samples is not None:
            with open("s.txt", "w") as file:
                file.write("\n".join(map(repr, samples)) + "\n")
            arguments += ["--file", "s.txt"]
        for name, value in values.items():
            arguments += [self.OPTIONS[name], str(value)]
        return self.ondactl(*arguments, *([f"--{mode}"] if mode else []))

    def through_python(self, model, command, samples, values, mode, capture):
        with ondaro.open(f"sim,capture={capture}", model) as generator:
            keywords = dict(values, **({mode: True} if mode else {}))
            if command == "play":
                generator.play(samples, **keywords)
            else:
                generator.restart(**keywords)

    @staticmethod
    def forget_captures():
        for capture in ("r.pcap", "p.pcap"):
            if os.path.exists(capture):
                os.remove(capture)

    @staticmethod
    def sent(capture):
        transfers = read_capture(capture) if os.path.exists(capture) else []
        return bulk_writes(transfers, DATA_ENDPOINT), bulk_writes(transfers, COMMAND_ENDPOINT)[-1:]

    def test_samples_at_unit_scale_round_alike(self):
        # Halves of a step, thirds, and the ends: one rounding rule in both.
        samples = [-1, -0.5, 0, 1 / 3, 0.5, 2 / 3, 1, -1 / 255, 1 / 65535, 0.00196078431372549]
        for model in ("full", "compact"):
            with self.subTest(model=model):
                self.forget_captures()
                result = self.through_ondactl(model, "play", samples, {"scale": "unit"}, None,
                                              "r.pcap")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.through_python(model, "play", samples, {"scale": "unit"}, None, "p.pcap")
                self.assertEqual(self.sent("r.pcap"), self.sent("p.pcap"))
                top = ondaro.MODELS[model].max_value
                expected = [int(((s + 1) * top / 2 + 0.5) // 1) for s in samples]
                wire = self.sent("p.pcap")[0]
                width = ondaro.MODELS[model].bytes_per_sample
                data = b"".join(wire)
                self.assertEqual([int.from_bytes(data[i:i + width], "little")
                                  for i in range(0, len(data), width)], expected)

    def test_ondactl_and_python_meet_the_same_outcome(self):
        for model, command, samples, values, message, modes in self.CASES:
            with self.subTest(model=model, command=command, values=values, samples=samples):
                self.forget_captures()
                result = self.through_ondactl(model, command, samples, values, None, "r.pcap")
                self.assertEqual((result.returncode, result.stderr), (2, f"ondactl: {message}\n"))
                self.assertFalse(os.path.exists("r.pcap"), "ondactl opened the instrument")
                with self.assertRaises(ValueError) as raised:
                    self.through_python(model, command, samples, values, None, "p.pcap")
                self.assertEqual(str(raised.exception), self.in_python_words(message))
                self.assertEqual(self.sent("p.pcap")[0], [])
                for mode in modes:
                    self.forget_captures()
                    result = self.through_ondactl(model, command, samples, values, mode, "r.pcap")
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.through_python(model, command, samples, values, mode, "p.pcap")
                    self.assertEqual(self.sent("r.pcap"), self.sent("p.pcap"), mode)


class SampleFileVoiceTest(VoiceCase):
    """The same sample files, read by ondactl and by ondaro.read_samples: the same
    samples on the wire, the values that the files' rules give, the same
    refusals in each one's words, and nothing sent on a refusal."""

    OPTIONS = {"column": "--column", "channel": "--channel", "scale": "--scale"}

    def setUp(self):
        super().setUp()
        sample_files.write_sample_files(self.directory)

    def through_ondactl(self, model, name, choices, capture):
        options = [item for key, value in choices.items()
                   for item in (self.OPTIONS[key], str(value))]
        return self.ondactl("--model", model, "--capture", capture, "play", "--file", name,
                            *options)

    def through_python(self, model, name, choices, capture):
        samples = ondaro.read_samples(name, model=model, **choices)
        with ondaro.open(f"sim,capture={capture}", model) as generator:
            generator.play(samples)
        return samples

    @staticmethod
    def values_sent(model, capture):
        width = ondaro.MODELS[model].bytes_per_sample
        data = b"".join(OutOfRangeVoiceTest.sent(capture)[0])
        return [int.from_bytes(data[i:i + width], "little") for i in range(0, len(data), width)]

    def test_each_file_plays_the_same_samples(self):
        for model in ("full", "compact"):
            top = ondaro.MODELS[model].max_value
            for name, choices, expected, header in sample_files.READABLE:
                with self.subTest(model=model, file=name, choices=choices):
                    OutOfRangeVoiceTest.forget_captures()
                    result = self.through_ondactl(model, name, choices, "r.pcap")
                    self.assertEqual(result.returncode, 0, result.stderr)
                    read = self.through_python(model, name, choices, "p.pcap")
                    self.assertEqual(self.values_sent(model, "r.pcap"), expected(top))
                    self.assertEqual(self.values_sent(model, "p.pcap"), expected(top))
                    self.assertEqual(read.header, header)
                    told = f"header:      {header} (the first line, skipped)\n"
                    self.assertEqual(told in result.stdout, header is not None, result.stdout)

    def test_each_refusal_is_the_same_and_sends_nothing(self):
        for name, choices, message in sample_files.REFUSED:
            with self.subTest(file=name, choices=choices):
                OutOfRangeVoiceTest.forget_captures()
                result = self.through_ondactl("full", name, choices, "r.pcap")
                self.assertEqual((result.returncode, result.stderr), (2, f"ondactl: {message}\n"))
                self.assertFalse(os.path.exists("r.pcap"), "ondactl opened the instrument")
                with self.assertRaises(ValueError) as raised:
                    ondaro.read_samples(name, model="full", **choices)
                self.assertEqual(str(raised.exception), sample_files.in_python_words(message))

    def test_dac_codes_in_a_file_and_in_an_int16_array_go_out_alike(self):
        import numpy
        codes = [-32768, -32767, -1, 0, 1, 16384, 32766, 32767]
        with open("codes.txt", "w") as file:
            file.write("\n".join(map(str, codes)) + "\n")
        for model in ("full", "compact"):
            with self.subTest(model=model):
                OutOfRangeVoiceTest.forget_captures()
                result = self.through_ondactl(model, "codes.txt", {"scale": "dac"}, "r.pcap")
                self.assertEqual(result.returncode, 0, result.stderr)
                with ondaro.open("sim,capture=p.pcap", model) as generator:
                    generator.play(numpy.array(codes, dtype=numpy.int16))
                top = ondaro.MODELS[model].max_value
                self.assertEqual(self.values_sent(model, "r.pcap"),
                                 sample_files.dac_values(codes, top))
                self.assertEqual(self.values_sent(model, "p.pcap"),
                                 [ondaro.MODELS[model].value_of_dac_code(c) for c in codes])
                self.assertEqual(self.values_sent(model, "r.pcap")[::7], [0, top])


class FirmwareVoiceTest(VoiceCase):
    """The same firmware files through ondactl boot and ondaro.boot: the same
    writes, the same record (ondactl's --json boot record, Python's Boot), the
    same refusals in each one's words."""

    PROGRAM = bytes(range(40))

    def write_files(self):
        records = "".join(intel_hex_record(at, self.PROGRAM[at:at + 16]) for at in (0, 16, 32))
        files = {
            "plain.hex": records + intel_hex_record(0, b"", 1),
            # A comment line and a bad checksum, a segment the download skips.
            "warned.hex": "# from a vendor\n" + records[:-3] + "00\n"
                          + intel_hex_record(0x3000, b"\x01\x02") + intel_hex_record(0, b"", 1),
        }
        for name, text in files.items():
            with open(name, "w") as file:
                file.write(text)
        with open("fw.bix", "wb") as file:
            file.write(self.PROGRAM)
        with open("image.fw", "wb") as file:
            file.write(self.PROGRAM)
        image = bytes([0xC2, 0xB4, 0x04, 0x13, 0x86, 0, 0, 0])
        image += struct.pack(">HH", 16, 0x0100) + self.PROGRAM[:16]
        image += struct.pack(">HH", 3, 0x0000) + b"\x02\x01\x00" + bytes([0x80, 1, 0xE6, 0, 0])
        with open("fw.iic", "wb") as file:
            file.write(image)

    def test_the_same_writes_and_the_same_record(self):
        self.write_files()
        cases = [("plain.hex", {}), ("warned.hex", {}), ("fw.bix", {}),
                 ("fw.bix", {"address": 0x200}), ("image.fw", {"binary": True}), ("fw.iic", {})]
        for name, choices in cases:
            with self.subTest(file=name, choices=choices):
                OutOfRangeVoiceTest.forget_captures()
                options = ["--binary"] if choices.get("binary") else []
                if "address" in choices:
                    options += ["--address", str(choices["address"])]
                result = self.ondactl("--json", "--capture", "r.pcap", "boot", name, *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                record = json.loads(result.stdout)["boot"]
                booted = ondaro.boot("sim,capture=p.pcap", name, **choices)
                self.assertEqual(firmware_writes(read_capture("r.pcap")),
                                 firmware_writes(read_capture("p.pcap")))
                self.assertEqual(dataclasses.asdict(booted) | {"device": record["device"]}, record)
        self.assertEqual(booted.records, 3)
        self.assertEqual((booted.bytes_written, booted.segments_written), (19, 2))

    def test_the_same_refusals_name_the_line_and_why(self):
        self.write_files()
        with open("bad.hex", "w") as file:
            file.write(intel_hex_record(0, self.PROGRAM[:16])[:-3] + "00\n"
                       + intel_hex_record(0, b"", 1))
        for name in ("warned.hex", "bad.hex", "missing.hex", ".", "image.fw"):
            with self.subTest(file=name):
                result = self.ondactl("boot", "--strict", name)
                self.assertEqual(result.returncode, 1, result.stderr)
                *warnings, message = [line.removeprefix("ondactl: ")
                                      for line in result.stderr.splitlines()]
                with self.assertRaises(ondaro.Error) as raised:
                    ondaro.boot("sim", name, strict=True)
                error = raised.exception
                problems = [w.removeprefix("warning: " + name + ": ") for w in warnings]
                self.assertEqual(getattr(error, "problems", []), problems)
                ours = str(error)
                if problems:
                    ours = ours.replace(": " + "; ".join(problems), "")
                self.assertEqual(ours, message.replace("--binary image.fw", "binary=True")
                                 .replace("boot binary=True loads", "binary=True loads"))
        self.assertIn("line 1: a comment", str(self.refusal("warned.hex")))
        self.assertIn("line 1: checksum 0x00, expected 0x", str(self.refusal("bad.hex")))
        self.assertIn("No such file or directory", str(self.refusal("missing.hex")))

    def refusal(self, name):
        with self.assertRaises(ondaro.Error) as raised:
            ondaro.boot("sim", name, strict=True)
        return raised.exception


class JsonVoiceTest(VoiceCase):
    EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
    UPLOAD = {field.name for field in dataclasses.fields(ondaro.Upload)} | {"samples_left",
                                                                           "complete"}
    # Each run, and the keys of each command's record.
    RUNS = [
        (["info"], {"info": {"device", "model", "library", "packet_size", "version", "status"}}),
        (["play", "--samples", "8"], {"play": UPLOAD}),
        (["restart", "--reload", "7"], {"restart": {"loop", "reload", "time_base"}}),
        (["stop"], {"stop": {"sent"}}),
        (["boot", os.path.join(EXAMPLES, "blink.hex")],
         {"boot": {"device", "firmware", "lines_left_out", "loaded", "returned", "records", "bytes_written",
                   "segments_written", "warnings"}}),
        (["send", "--pipe", "1", "11", "receive", "--pipe", "2", "--length", "16"],
         {"send": {"pipe", "length", "returned", "read"},
          "receive": {"pipe", "length", "moved", "data"}}),
    ]

    def json_run(self, *arguments):
        """The run's standard output, as `python3 -m json.tool` reads it."""
        result = self.ondactl("--json", *arguments)
        tool = subprocess.run([sys.executable, "-m", "json.tool"], input=result.stdout,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(tool.returncode, 0, result.stdout + tool.stderr)
        return result, json.loads(result.stdout)

    def test_every_command_prints_one_object_that_json_tool_reads(self):
        for arguments, records in self.RUNS:
            with self.subTest(arguments=arguments):
                result, report = self.json_run(*arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(list(report), list(records))
                for command, keys in records.items():
                    self.assertEqual(set(report[command]), keys, command)

    def test_the_list_is_an_array_of_python_instrument_records(self):
        result, report = self.json_run("list")
        if result.returncode != 0:  # this machine's bus cannot be read: said so
            self.assertEqual(list(report), ["error"])
            return
        fields = [field.name for field in dataclasses.fields(ondaro.Instrument)]
        for record in report["list"]:
            self.assertEqual(list(record), fields)

    def test_the_same_values_as_python(self):
        with open("s.txt", "w") as file:
            file.write(",".join(map(str, self.SAMPLES)) + "\n")
        _, report = self.json_run("info", "play", "--file", "s.txt")
        with ondaro.open("sim") as generator:
            self.assertEqual(report["info"]["packet_size"], generator.packet_size)
            self.assertEqual(report["info"]["version"], generator.version)
            self.assertEqual(report["info"]["status"], generator.status)
            upload = generator.play(self.SAMPLES)
        expected = dataclasses.asdict(upload) | {"samples_left": upload.samples_left,
                                                 "complete": upload.complete}
        self.assertEqual(report["play"], expected)

    SAMPLES = [1, 2, 3, 65535]

    def test_a_failed_run_carries_what_ran_and_the_error(self):
        result, report = self.json_run("--device", "sim,busy=forever", "info", "play",
                                       "--samples", "10")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(list(report), ["info", "play", "error"])
        self.assertEqual(report["play"]["samples_left"], 10)
        self.assertEqual(report["error"], "upload interrupted: NbreData left at 10 of 10")
        self.assertEqual(result.stderr, f"ondactl: {report['error']}\n")
        result, report = self.json_run("--device", "sim,colour=red", "info")
        self.assertEqual(list(report), ["error"])
        self.assertTrue(report["error"].startswith("device 'sim,colour=red' does not open: "))
        # A failure found before anything ran, and bad usage, which prints nothing.
        with open("image.fw", "wb") as file:
            file.write(b"\x7fELF")
        result, report = self.json_run("boot", "image.fw")
        self.assertEqual((result.returncode, list(report)), (1, ["error"]))
        self.assertIn("is not an Intel HEX file", report["error"])
        result = self.ondactl("--json", "play", "--samples", "0")
        self.assertEqual((result.returncode, result.stdout), (2, ""))

    def test_bytes_that_are_not_text_stay_valid_json(self):
        name = "sim,version=\u00e9\x7f"
        _, report = self.json_run("--device", name, "info")
        self.assertEqual(report["info"]["version"], "\u00e9\x7f")
        self.assertEqual(report["info"]["device"], name)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
