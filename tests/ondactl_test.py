#!/usr/bin/env python3
"""ondactl as a user runs it, on the simulated instrument: each command's output
and exit status, what crossed the link (read back from a capture), the bad-input
cases, and the SVG that --plot writes.

ctest runs one test class per test: ondactl_test.py CLASS. ONDACTL names the tool.
"""

import json
import math
import os
import re
import resource
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from device_name_problems import device_name_problems, sim_keys  # noqa: E402
from usbmon_capture import BULK, CONTROL, read_capture  # noqa: E402

ONDACTL = os.environ.get("ONDACTL", "ondactl")
SVG = "{http://www.w3.org/2000/svg}"
CAPTURE = "c.pcap"

COMMAND_ENDPOINT = 0x01
DATA_ENDPOINT = 0x02
FIRMWARE_LOAD = 0xA0
CPU_CONTROL = 0xE600
# Every model, in the order of models/all_models.h, which the tool offers.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "models",
                       "all_models.h"), encoding="utf-8") as _header:
    MODEL_NAMES = re.findall(r"&(\w+)", re.search(r"all\{([^}]*)\}", _header.read()).group(1))

def bulk_writes(transfers, endpoint):
    return [t.data for t in transfers
            if t.kind == "S" and t.type == BULK and t.endpoint == endpoint]


def firmware_writes(transfers):
    """(address, bytes) of every request that writes the micro-controller's memory."""
    return [(struct.unpack_from("<H", t.setup, 2)[0], t.data) for t in transfers
            if t.kind == "S" and t.type == CONTROL and t.setup[1] == FIRMWARE_LOAD]


def full_start(code, time_base, reload):
    return bytes([code, time_base, reload & 0xFF, reload >> 8]) + bytes(60)


def shape(unit, samples, amplitude, offset):
    """The tool's waveform: unit(phase) over one period, rounded half away from 0."""
    return [math.floor(offset + amplitude * unit(i / samples) + 0.5) for i in range(samples)]


def sine(phase):
    return math.sin(2 * math.pi * phase)


def intel_hex_record(address, data, record_type=0):
    fields = bytes([len(data), address >> 8, address & 0xFF, record_type]) + bytes(data)
    return ":" + (fields + bytes([-sum(fields) & 0xFF])).hex().upper() + "\n"


class PlotScale:
    """The pixel mapping of a plot, read from its axes' ticks: the trace uses the
    same coordinates, so a sample's value follows from where it is drawn."""

    def __init__(self, path):
        root = ElementTree.parse(path).getroot()
        assert root.tag == SVG + "svg", root.tag
        self.x_pixel, self.x_index = self._axis(root, "x-axis", "x1")
        self.y_pixel, self.y_value = self._axis(root, "y-axis", "y1")
        self.axis_y = float(root.find(f".//{SVG}g[@id='x-axis']/{SVG}line").get("y1"))
        self.top = float(root.find(f".//{SVG}g[@id='y-axis']/{SVG}line").get("y2"))
        line = root.find(f".//{SVG}polyline[@id='samples']")
        assert line.get("transform") is None
        self.points = [tuple(float(n) for n in p.split(",")) for p in line.get("points").split()]

    @staticmethod
    def _axis(root, axis, coordinate):
        """Linear maps pixel -> label and label -> pixel from the first and last tick."""
        group = root.find(f".//{SVG}g[@id='{axis}']")
        ticks = [float(line.get(coordinate)) for line in group.findall(SVG + "line")[1:]]
        labels = [float(text.text) for text in group.findall(SVG + "text")[:len(ticks)]]
        (p0, l0), (p1, l1) = (ticks[0], labels[0]), (ticks[-1], labels[-1])
        return (lambda label: p0 + (label - l0) * (p1 - p0) / (l1 - l0),
                lambda pixel: l0 + (pixel - p0) * (l1 - l0) / (p1 - p0))

    def values(self):
        """The value of each sample as the step line draws it."""
        values = []
        for (x0, y0), (x1, y1) in zip(self.points, self.points[1:]):
            if y0 == y1:
                count = round(self.x_index(x1) - self.x_index(x0))
                values += [round(self.y_value(y0))] * count
        return values


def plotted_values(path):
    return PlotScale(path).values()


def read_png(path):
    """The rows of an 8-bit RGB or RGBA PNG, as lists of (r, g, b)."""
    with open(path, "rb") as file:
        content = file.read()
    assert content[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(content):
        length, kind = struct.unpack_from(">I4s", content, at)
        body = content[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                estimate = left + up - corner
                nearest = min((abs(estimate - left), 0, left), (abs(estimate - up), 1, up),
                              (abs(estimate - corner), 2, corner))[2]
                line[i] = (line[i] + nearest) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return rows


def axis_labels(path, axis):
    root = ElementTree.parse(path).getroot()
    return [text.text for text in root.find(f".//{SVG}g[@id='{axis}']").iter(SVG + "text")]


class OndactlCase(unittest.TestCase):
    """Runs the tool in a directory of the test's own, where its files go."""

    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.directory = directory.name

    def complete(self, line):
        """What the completion offers for the last word of `line` (after its last space)."""
        script = ('source "$1"; read -ra COMP_WORDS <<< "$2"; [[ $2 == *" " ]] && COMP_WORDS+=(""); '
                  'COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _ondactl; printf "%s\\n" "${COMPREPLY[@]}"')
        result = subprocess.run(["bash", "-c", script, "bash", COMPLETION, line],
                                cwd=self.directory, capture_output=True, text=True, timeout=60,
                                env={**os.environ, "PATH": os.path.dirname(os.path.abspath(ONDACTL))
                                     + ":" + os.environ["PATH"]})
        self.assertEqual(result.stderr, "")
        return [word for word in result.stdout.splitlines() if word]

    def path(self, name):
        return os.path.join(self.directory, name)

    def write(self, name, text):
        with open(self.path(name), "w") as file:
            file.write(text)

    # The firmware's temporary copies go by a short path, which SendBOOT takes
    # whatever TMPDIR the suite runs under.
    ENVIRONMENT = {**os.environ, "TMPDIR": "."}

    def ondactl(self, *arguments, stdin=None):
        return subprocess.run([ONDACTL, *arguments], cwd=self.directory, input=stdin,
                              capture_output=True, text=True, timeout=60, env=self.ENVIRONMENT)

    def forget_capture(self):
        if os.path.exists(self.path(CAPTURE)):
            os.remove(self.path(CAPTURE))

    def captured(self, *arguments, stdin=None):
        """The run, with everything that crossed the link; no capture: nothing did."""
        result = self.ondactl("--capture", CAPTURE, *arguments, stdin=stdin)
        capture = self.path(CAPTURE)
        return result, read_capture(capture) if os.path.exists(capture) else []

    def assertDone(self, result):
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stderr, "")

    def assertFailed(self, result, message):
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertRegex(result.stderr, "(?m)^ondactl: .*" + message)

    def assertField(self, result, label, value):
        found = re.search(f"^{label}: +(.*)$", result.stdout, re.MULTILINE)
        self.assertIsNotNone(found, f"no {label} in:\n{result.stdout}")
        self.assertEqual(found.group(1), value)


class InfoTest(OndactlCase):
    def test_the_default_instrument(self):
        result = self.ondactl("info")
        self.assertDone(result)
        self.assertField(result, "device", "sim")
        self.assertField(result, "model", "full, libondaro.so.1: up to 16000 samples of 16 bits")
        self.assertField(result, "packet size", "512 bytes (high-speed USB)")
        self.assertField(result, "version", "OndaSim FX2 1.0")
        self.assertField(result, "status", "1 (ready)")
        self.assertField(result, "descriptor",
                         "read by the library at open; no export returns it (--capture shows it)")

    def test_what_the_instrument_answers(self):
        cases = [
            (["--device", "sim,speed=full", "info"], "packet size", "64 bytes (full-speed USB)"),
            (["--device", "sim,version=Bench 2", "info"], "version", "Bench 2"),
            (["--device", "sim,status=255", "info"], "status", "255 (ready)"),
            (["info", "--device", "sim,status=7"], "status", "7 (ready)"),
            (["--model", "compact", "info"], "model",
             "compact, libondarino.so.1: up to 10240 samples of 8 bits"),
        ]
        for arguments, label, value in cases:
            with self.subTest(arguments=arguments):
                result = self.ondactl(*arguments)
                self.assertDone(result)
                self.assertField(result, label, value)

    def test_unanswered_queries_fail(self):
        result = self.ondactl("--device", "sim,reply=none", "info")
        self.assertFailed(result, "the instrument did not answer every query")
        self.assertField(result, "packet size", "unknown: no answer to the bus-speed query")
        self.assertField(result, "version", "unknown: no answer to the version query")
        self.assertField(result, "status", "0 (busy, or no answer)")

    def test_output_that_cannot_be_written_fails(self):
        with open("/dev/full", "w") as full:
            result = subprocess.run([ONDACTL, "info"], stdout=full, stderr=subprocess.PIPE,
                                    text=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr,
                         "ondactl: cannot write the output: No space left on device\n")

    def test_a_device_that_does_not_open(self):
        result = self.ondactl("--device", "nosuch", "info")
        self.assertFailed(result, "device 'nosuch' does not open: "
                          + re.escape(device_name_problems(ONDACTL)["nosuch"]) + "$")
        self.assertEqual(result.stdout, "")

    def test_the_capture_holds_the_queries_and_the_descriptor(self):
        result, transfers = self.captured("info")
        self.assertDone(result)
        self.assertField(result, "device", "sim,capture=" + CAPTURE)
        commands = bulk_writes(transfers, COMMAND_ENDPOINT)
        # The bus-speed query of the open, then those of info.
        self.assertEqual([command[0] for command in commands], [15, 15, 17, 21])
        descriptor_requests = [t for t in transfers if t.type == CONTROL and t.kind == "S"
                               and t.setup[:4] == bytes([0x80, 6, 0, 1])]
        self.assertEqual(len(descriptor_requests), 1)


class PlayTest(OndactlCase):
    def test_a_full_sine_goes_out_as_16_bit_samples(self):
        result, transfers = self.captured("play")
        self.assertDone(result)
        self.assertField(result, "waveform",
                         "sine, 1000 samples, cycles 1, amplitude 32767, offset 32768")
        self.assertField(result, "start", "play once, time base 0, reload 0")
        self.assertField(result, "record", "NbreData 1000 -> 0, BaseDeTemps 0, Reload 0")
        self.assertField(result, "upload", "complete: 1000 samples sent as 16-bit values")
        expected = shape(sine, 1000, 32767, 32768)
        self.assertEqual(b"".join(bulk_writes(transfers, DATA_ENDPOINT)),
                         struct.pack("<1000H", *expected))
        self.assertEqual(bulk_writes(transfers, COMMAND_ENDPOINT)[-1], full_start(2, 0, 0))

    def test_compact_samples_from_a_file_go_out_as_bytes(self):
        self.write("s.txt", "128\n255\n\n256, 1000\n-1\n-256\n")
        result, transfers = self.captured("--model", "compact", "play", "--file", "s.txt",
                                          "--loop", "--reload", "1000", "--clip")
        self.assertDone(result)
        self.assertField(result, "waveform", "6 samples from s.txt")
        self.assertField(result, "samples", "4 of 6 outside 0..255: sent as the nearer end of "
                         "the range")
        self.assertField(result, "record", "NbreData 6 -> 0, BaseDeTemps 0 (not used by the "
                         "compact model), Reload 1000")
        self.assertEqual(b"".join(bulk_writes(transfers, DATA_ENDPOINT)),
                         bytes([0x80, 0xFF, 0xFF, 0xFF, 0x00, 0x00]))
        start = bulk_writes(transfers, COMMAND_ENDPOINT)[-1]
        self.assertEqual(start[:3], bytes([3, 0xE8, 0x03]))
        self.assertEqual(len(start), 5)

    def test_samples_from_standard_input(self):
        result, transfers = self.captured("play", "--file", "-", "--wrap",
                                          stdin="1,2,3\n65536,-1\n")
        self.assertDone(result)
        self.assertField(result, "waveform", "5 samples from standard input")
        self.assertField(result, "samples", "2 of 5 outside 0..65535: sent as their low 16 bits")
        self.assertEqual(b"".join(bulk_writes(transfers, DATA_ENDPOINT)),
                         struct.pack("<5H", 1, 2, 3, 0, 0xFFFF))

    def test_start_values_beyond_the_model_are_refused_unless_clipped(self):
        cases = [
            (["play", "--samples", "10", "--timebase", "7", "--reload", "1000"],
             "--timebase: 7 is out of range 0..2 of the full model",
             "NbreData 10 -> 0, BaseDeTemps 2, Reload 1000", full_start(2, 2, 1000)),
            (["--model", "compact", "play", "--samples", "10", "--reload", "65535"],
             "--reload: 65535 is out of range 0..65496 of the compact model",
             "NbreData 10 -> 0, BaseDeTemps 0 (not used by the compact model), Reload 65496",
             bytes([2, 0xD8, 0xFF])),
        ]
        for arguments, refusal, record, start in cases:
            with self.subTest(arguments=arguments):
                self.forget_capture()
                result, transfers = self.captured(*arguments)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr, f"ondactl: {refusal}; pass --clip to take the "
                                 "nearer end\n")
                self.assertEqual(transfers, [])
                result, transfers = self.captured(*arguments, "--clip")
                self.assertDone(result)
                self.assertField(result, "record", record)
                sent = bulk_writes(transfers, COMMAND_ENDPOINT)[-1]
                self.assertEqual(sent[:len(start)], start)

    def test_an_interrupted_upload_fails(self):
        result, transfers = self.captured("--device", "sim,busy=forever", "play", "--samples",
                                          "10")
        self.assertFailed(result, "upload interrupted: NbreData left at 10 of 10")
        self.assertField(result, "record", "NbreData 10, BaseDeTemps 0, Reload 0")
        commands = bulk_writes(transfers, COMMAND_ENDPOINT)
        self.assertFalse([c for c in commands if c[0] in (2, 3)], "a start command went out")

    def test_play_then_stop_in_one_run(self):
        result, transfers = self.captured("play", "--samples", "4", "stop")
        self.assertDone(result)
        commands = bulk_writes(transfers, COMMAND_ENDPOINT)
        self.assertEqual(commands[-2:], [full_start(2, 0, 0), b"\x04"])


class PlotTest(OndactlCase):
    """The plot is made before the upload, from the samples and the model alone; the
    upload's outcome is PlayTest's."""

    def test_a_valid_svg_of_the_samples_with_axes(self):
        self.ondactl("play", "--plot", "p.svg")
        self.assertEqual(plotted_values(self.path("p.svg")), shape(sine, 1000, 32767, 32768))
        self.assertEqual(axis_labels(self.path("p.svg"), "x-axis")[0], "0")
        self.assertIn("1000", axis_labels(self.path("p.svg"), "x-axis"))
        self.assertIn("sample", axis_labels(self.path("p.svg"), "x-axis"))
        self.assertIn("60000", axis_labels(self.path("p.svg"), "y-axis"))
        title = ElementTree.parse(self.path("p.svg")).getroot().find(SVG + "title").text
        self.assertEqual(title, "full model (libondaro.so.1): 1000 samples as sent, 16-bit")

    def test_the_shapes(self):
        cases = {
            "sine": shape(sine, 8, 100, 1000),
            "square": [1100] * 4 + [900] * 4,
            "triangle": [1000, 1050, 1100, 1050, 1000, 950, 900, 950],
            "saw": [1000, 1025, 1050, 1075, 900, 925, 950, 975],
            "dc": [1000] * 8,
        }
        for name, expected in cases.items():
            with self.subTest(shape=name):
                self.ondactl("play", "--shape", name, "--samples", "8", "--amplitude", "100",
                             "--offset", "1000", "--plot", name + ".svg")
                self.assertEqual(plotted_values(self.path(name + ".svg")), expected)

    def test_noise_is_splitmix64_from_its_seed(self):
        def noise(seed, count, amplitude, offset):
            mask = (1 << 64) - 1
            values = []
            for _ in range(count):
                seed = (seed + 0x9E3779B97F4A7C15) & mask
                z = ((seed ^ (seed >> 30)) * 0xBF58476D1CE4E5B9) & mask
                z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
                unit = (z ^ (z >> 31)) >> 11
                values.append(math.floor(offset + amplitude * (unit * 2.0 ** -52 - 1) + 0.5))
            return values
        for seed in (None, "0", "9007199254740991"):
            with self.subTest(seed=seed):
                self.ondactl("play", "--shape", "noise", "--samples", "500", "--amplitude", "30000",
                             "--offset", "32768", "--plot", "n.svg",
                             *(["--seed", seed] if seed else []))
                self.assertEqual(plotted_values(self.path("n.svg")),
                                 noise(int(seed or 1), 500, 30000, 32768))
        result = self.ondactl("play", "--shape", "noise", "--seed", "9007199254740992")
        self.assertEqual(result.returncode, 2)
        self.assertIn("--seed", result.stderr)

    def test_two_cycles(self):
        self.ondactl("play", "--shape", "square", "--samples", "8", "--cycles", "2",
                     "--plot", "p.svg")
        self.assertEqual(plotted_values(self.path("p.svg")), [65535, 65535, 1, 1] * 2)

    def test_the_compact_model_plots_the_samples_sent(self):
        self.write("s.txt", "128,255,256,1000,-1,-256,300\n")
        self.ondactl("--model", "compact", "play", "--file", "s.txt", "--wrap", "--plot", "p.svg")
        self.assertEqual(plotted_values(self.path("p.svg")), [128, 255, 0, 232, 255, 0, 44])
        self.assertIn("250", axis_labels(self.path("p.svg"), "y-axis"))

    def trace_pixels(self, svg):
        """The pixels of the trace's colour in the PNG that librsvg (GNOME's viewers) draws."""
        png = svg[:-len(".svg")] + ".png"
        subprocess.run(["rsvg-convert", "-o", png, svg], check=True, timeout=60)
        return {(x, y) for y, row in enumerate(read_png(png)) for x, (r, _, b) in enumerate(row)
                if b - r > 60}

    def assertDrawnAsSent(self, svg, values):
        scale = PlotScale(svg)
        self.assertEqual(scale.values(), values)
        trace = self.trace_pixels(svg)
        # Each sample, at the middle of its step, where its value says...
        for i in range(0, len(values), max(1, len(values) // 400)):
            x, y = math.floor(scale.x_pixel(i + 0.5)), math.floor(scale.y_pixel(values[i]))
            self.assertTrue(any((x + dx, y + dy) in trace for dx in (-1, 0, 1)
                                for dy in range(-2, 3)), f"sample {i} not drawn at {x},{y}")
        # ... and nothing drawn where no sample is.
        for x, y in trace:
            first = max(0, math.floor(scale.x_index(x - 1.5)))
            last = min(len(values) - 1, math.floor(scale.x_index(x + 2.5)))
            band = [scale.y_pixel(v) for v in values[first:last + 1]]
            self.assertTrue(min(band) - 3 <= y <= max(band) + 3, f"stray trace pixel {x},{y}")
        return scale

    def test_librsvg_draws_the_trace_where_the_samples_are(self):
        ramp = [0, 42, 85, 127, 170, 212, 255]
        self.write("ramp.txt", "\n".join(map(str, ramp)))
        cases = [
            ("dc0", ["play", "--shape", "dc", "--offset", "0", "--amplitude", "0", "--samples", "50"],
             [0] * 50),
            ("dcmax", ["play", "--shape", "dc", "--offset", "65535", "--amplitude", "0",
                       "--samples", "50"], [65535] * 50),
            ("square", ["play", "--shape", "square", "--samples", "100"], [65535] * 50 + [1] * 50),
            ("ramp", ["--model", "compact", "play", "--file", "ramp.txt"], ramp),
            ("sine", ["play", "--samples", "16000"], shape(sine, 16000, 32767, 32768)),
        ]
        for name, arguments, values in cases:
            with self.subTest(plot=name):
                self.ondactl(*arguments, "--plot", name + ".svg")
                scale = self.assertDrawnAsSent(self.path(name + ".svg"), values)
                # The lowest and highest levels stand clear of the axes.
                self.assertGreater(scale.axis_y - scale.y_pixel(0), 4)
                self.assertGreater(scale.y_pixel(255 if name == "ramp" else 65535) - scale.top, 4)

    def test_a_plot_on_standard_output(self):
        result, transfers = self.captured("play", "--samples", "8", "--shape", "square",
                                          "--plot", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(self.path("-")))
        self.write("out.svg", result.stdout)
        self.assertEqual(plotted_values(self.path("out.svg")), [65535] * 4 + [1] * 4)
        self.assertRegex(result.stderr, "(?m)^upload: +complete: 8 samples")
        self.assertEqual(len(b"".join(bulk_writes(transfers, DATA_ENDPOINT))), 16)

    def test_a_plot_that_does_not_fit_fails_before_anything_is_sent(self):
        for target in (["--plot", "/dev/full"], ["--plot", "-"]):
            with self.subTest(target=target):
                with open("/dev/full", "w") as full:
                    result = subprocess.run([ONDACTL, "--capture", CAPTURE, "play", *target],
                                            cwd=self.directory, stdout=full, text=True,
                                            stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, "^ondactl: cannot write .*: No space left on "
                                 "device\n$")
                self.assertFalse(os.path.exists(self.path(CAPTURE)), "the instrument opened")

    def test_a_plot_that_cannot_be_written_is_bad_usage(self):
        result, transfers = self.captured("play", "--plot", "nowhere/p.svg")
        self.assertEqual(result.returncode, 2)
        self.assertRegex(result.stderr, "^ondactl: cannot write plot file 'nowhere/p.svg': ")
        self.assertEqual(transfers, [])


class RestartStopTest(OndactlCase):
    def test_restart_sends_the_full_start_command_in_every_model(self):
        for model in MODEL_NAMES:
            with self.subTest(model=model):
                self.forget_capture()
                time_base = 2 if model == "full" else 0
                result, transfers = self.captured("--model", model, "restart", "--loop",
                                                  "--reload", "1000", "--timebase", "7", "--clip")
                self.assertDone(result)
                self.assertField(result, "start", f"repeat, time base {time_base}, reload 1000 "
                                 "(sent; the library reports no result)")
                self.assertEqual(bulk_writes(transfers, COMMAND_ENDPOINT)[-1],
                                 full_start(3, time_base, 1000))
                self.assertEqual(bulk_writes(transfers, DATA_ENDPOINT), [])

    def test_restart_once(self):
        result, transfers = self.captured("restart")
        self.assertDone(result)
        self.assertEqual(bulk_writes(transfers, COMMAND_ENDPOINT)[-1], full_start(2, 0, 0))

    def test_stop(self):
        result, transfers = self.captured("stop")
        self.assertDone(result)
        self.assertField(result, "stop", "sent (StopGenerateur returned 1)")
        self.assertEqual(bulk_writes(transfers, COMMAND_ENDPOINT)[-1], b"\x04")

    def test_a_stop_that_does_not_go_out_fails(self):
        result = self.ondactl("--device", "sim,link=down", "stop")
        self.assertFailed(result, r"the stop command did not go out \(StopGenerateur returned 0\)")


def on_a_terminal(arguments, cwd):
    """Runs ondactl with its standard error on a pseudo-terminal: (status, what
    the terminal showed)."""
    import pty
    controller, terminal = pty.openpty()
    try:
        process = subprocess.Popen([ONDACTL, *arguments], cwd=cwd, stdout=subprocess.DEVNULL,
                                   stderr=terminal)
    finally:
        os.close(terminal)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # the terminal closed with the process
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    return process.wait(timeout=60), shown.decode().replace("\r\n", "\n")


class BootProgressTest(OndactlCase):
    def test_the_progress_line_shows_on_a_terminal_alone_and_never_with_json(self):
        self.write("fw.hex", intel_hex_record(0, bytes(range(16))) + intel_hex_record(0, b"", 1))
        status, shown = on_a_terminal(["boot", "fw.hex"], self.directory)
        self.assertEqual(status, 0, shown)
        # The load's waits take a second: dots while it runs, then the time.
        self.assertRegex(shown, r"^loading fw\.hex into sim\.{5,} [0-9]+\.[0-9]{2} s\n$")
        status, shown = on_a_terminal(["--json", "boot", "fw.hex"], self.directory)
        self.assertEqual((status, shown), (0, ""))
        result = self.ondactl("boot", "fw.hex")
        self.assertEqual((result.returncode, result.stderr), (0, ""))


class BootTest(OndactlCase):
    PROGRAM = bytes(range(16))

    def test_firmware_is_loaded(self):
        self.write("fw.hex", intel_hex_record(0x0000, self.PROGRAM) + intel_hex_record(0, b"", 1))
        result, transfers = self.captured("boot", "fw.hex")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertField(result, "boot", "loaded fw.hex into sim,capture=c.pcap (SendBOOT "
                         "returned 0)")
        self.assertField(result, "firmware", "fw.hex: 2 records; the download writes 16 bytes "
                         "in 1 segment")
        # Off a terminal, no progress line (a terminal's is BootProgressTest's).
        self.assertEqual(result.stderr, "")
        self.assertEqual(firmware_writes(transfers),
                         [(CPU_CONTROL, b"\x01"), (0x0000, self.PROGRAM), (CPU_CONTROL, b"\x00")])

    def test_a_firmware_file_that_cannot_be_opened(self):
        # The check reads the file first: the device is not even opened.
        result, transfers = self.captured("boot", "missing.hex")
        self.assertFailed(result, r"cannot open firmware file 'missing.hex': No such file or "
                          r"directory; nothing was sent$")
        self.assertEqual(transfers, [])

    def test_a_firmware_file_that_is_refused(self):
        self.write("notes.hex", "not Intel HEX\n")
        result, transfers = self.captured("boot", "notes.hex")
        self.assertFailed(result, r"firmware file 'notes.hex' was refused as Intel HEX; nothing "
                          r"was sent \(SendBOOT returned 3\)")
        self.assertRegex(result.stderr, "(?m)^ondactl: warning: notes.hex: line 1: not a record")
        self.assertField(result, "firmware", "notes.hex: the download will refuse it and send "
                         "nothing")
        self.assertEqual(firmware_writes(transfers), [])

    def test_an_open_port_is_closed_for_the_load(self):
        # A real device takes one open at a time; SendBOOT opens it by name.
        self.write("fw.hex", intel_hex_record(0x0000, self.PROGRAM) + intel_hex_record(0, b"", 1))
        result, transfers = self.captured("info", "boot", "fw.hex", "stop")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(firmware_writes(transfers)), 3)
        pipe_table_reads = [t for t in transfers if t.type == CONTROL and t.kind == "S"
                            and t.setup[:4] == bytes([0x80, 6, 0, 2])]
        self.assertEqual(len(pipe_table_reads), 2, "stop did not open the port again")

    def test_a_device_that_does_not_open(self):
        self.write("fw.hex", intel_hex_record(0, b"", 1))
        result = self.ondactl("--device", "sim,speed=warp", "boot", "fw.hex")
        self.assertFailed(result, r"device 'sim,speed=warp' does not open: `speed` takes high or "
                          r"full \(SendBOOT returned 1\)$")


class BoundedReadTest(OndactlCase):
    """Every read is bounded by what the command can use: an endless or huge input
    is refused after a little of it, with the memory of the run measured (peak
    resident size); pipes and standard input are still read."""

    MEMORY_LIMIT_KB = 200 * 1024  # the tool itself, a sanitizer's runtime included

    def run_measured(self, arguments, feed=None):
        """The run (exit status, standard error) and its peak resident size in kB.
        A run that grows past the limit is stopped there. `feed` chunks go to its
        standard input until it stops reading."""
        with tempfile.TemporaryFile() as errors:
            process = subprocess.Popen([ONDACTL, *arguments], cwd=self.directory,
                                       stdin=subprocess.PIPE if feed else subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=errors)
            feeder = threading.Thread(target=self.feed, args=(process.stdin, feed))
            if feed:
                feeder.start()
            peak = 0
            deadline = time.monotonic() + 60
            while True:
                ended, status, usage = os.wait4(process.pid, os.WNOHANG)
                if ended:
                    break
                peak = max(peak, resident_peak_kb(process.pid))
                if peak > self.MEMORY_LIMIT_KB or time.monotonic() > deadline:
                    process.kill()
                    _, status, usage = os.wait4(process.pid, 0)
                    break
                time.sleep(0.005)
            process.returncode = os.waitstatus_to_exitcode(status)
            if feed:
                feeder.join()
            errors.seek(0)
            return process.returncode, errors.read().decode(errors="replace"), max(
                peak, usage.ru_maxrss)

    @staticmethod
    def feed(stream, chunks):
        try:
            for chunk in chunks:
                stream.write(chunk)
            stream.close()
        except BrokenPipeError:
            pass

    def assertBounded(self, peak):
        self.assertLess(peak, self.MEMORY_LIMIT_KB, f"the run held {peak} kB")

    def test_endless_input(self):
        cases = [
            (["play", "--file", "/dev/zero"], 2,
             "ondactl: sample file '/dev/zero', line 1 is longer than 1048576 bytes, more than a "
             "line of samples needs\n"),
            (["boot", "/dev/zero"], 1,
             "ondactl: firmware file '/dev/zero' is larger than 16777216 bytes, more than any "
             "firmware that the download can write; nothing was sent\n"),
        ]
        for arguments, status, message in cases:
            with self.subTest(arguments=arguments):
                returncode, errors, peak = self.run_measured(arguments)
                self.assertBounded(peak)
                self.assertEqual((returncode, errors), (status, message))

    def test_a_line_of_300_megabytes(self):
        chunks = (b"7" * (1 << 20) for _ in range(300))
        returncode, errors, peak = self.run_measured(["play", "--file", "-"], chunks)
        self.assertBounded(peak)
        self.assertEqual((returncode, errors), (2, "ondactl: standard input, line 1 is longer "
                                                "than 1048576 bytes, more than a line of samples "
                                                "needs\n"))

    def through_a_pipe(self, text, arguments):
        """The run with `text` in a pipe that it names, as process substitution does."""
        reader, writer = os.pipe()
        with os.fdopen(writer, "w") as file:
            file.write(text)
        path = f"/dev/fd/{reader}"
        try:
            return subprocess.run([ONDACTL, "--capture", CAPTURE, *arguments(path)],
                                  cwd=self.directory, capture_output=True, text=True,
                                  timeout=60, pass_fds=[reader], env=self.ENVIRONMENT), path
        finally:
            os.close(reader)

    def test_samples_through_a_pipe(self):
        result, path = self.through_a_pipe("1\n2\n3\n", lambda path: ["play", "--file", path])
        self.assertDone(result)
        self.assertField(result, "waveform", f"3 samples from {path}")

    def test_firmware_through_a_pipe_or_standard_input(self):
        """SendBOOT opens the file again: it gets a copy of what was checked, not
        the drained pipe."""
        program = bytes(range(16))
        text = intel_hex_record(0x0000, program) + intel_hex_record(0, b"", 1)
        result, path = self.through_a_pipe(text, lambda path: ["boot", path])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(firmware_writes(read_capture(self.path(CAPTURE))),
                         [(CPU_CONTROL, b"\x01"), (0x0000, program), (CPU_CONTROL, b"\x00")])
        self.forget_capture()
        result, transfers = self.captured("boot", "-", stdin=text)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(firmware_writes(transfers)), 3)


def resident_peak_kb(pid):
    """The peak resident size of a running process (VmHWM), 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


FIXTURES = os.environ.get("FIRMWARE_FIXTURE_DIR", "")


def segment_writes(transfers):
    return [(address, data) for address, data in firmware_writes(transfers)
            if address != CPU_CONTROL]


class FirmwareCheckTest(OndactlCase):
    """The check of boot against the download itself: what the check says is written
    is what crosses the link; what it warns of, --strict refuses."""

    def fixture(self, name):
        with open(os.path.join(FIXTURES, name), "rb") as file:
            return file.read()

    def test_the_check_tells_what_the_download_writes(self):
        for name in ("small-objcopy.hex", "small-srec32.hex", "small-srec121.hex",
                     "a3load-records.hex", "large-srec32.hex"):
            with self.subTest(firmware=name):
                self.forget_capture()
                with open(self.path(name), "wb") as file:
                    file.write(self.fixture(name))
                result, transfers = self.captured("boot", name)
                self.assertEqual(result.returncode, 0, result.stderr)
                written = segment_writes(transfers)
                found = re.search(r"^firmware: +.*: \d+ records; the download writes (\d+) bytes "
                                  r"in (\d+) segments?", result.stdout, re.MULTILINE)
                self.assertIsNotNone(found, result.stdout)
                self.assertEqual(int(found.group(1)), sum(len(data) for _, data in written))
                self.assertEqual(int(found.group(2)), len(written))
                if name.startswith("large"):
                    self.assertRegex(result.stderr, "(?m)^ondactl: warning: .* segments from "
                                     "0x2000 on: the download writes only segments that start "
                                     "below 0x2000")
                else:
                    self.assertNotIn("warning", result.stderr)

    def test_problems_are_warned_of_and_strict_refuses_them(self):
        small = self.fixture("small-objcopy.hex").decode().splitlines(keepends=True)
        corrupted = list(small)
        # Line 12's last data byte one higher: its checksum no longer fits.
        record = bytes.fromhex(corrupted[11][1:-2])
        expected = record[-1]
        record = record[:-2] + bytes([(record[-2] + 1) & 0xFF, record[-1]])
        corrupted[11] = ":" + record.hex().upper() + "\r\n"
        program = intel_hex_record(0x0000, self.PROGRAM)
        end = intel_hex_record(0, b"", 1)
        cases = [
            ("checksum.hex", "".join(corrupted), 8120,
             f"line 12: checksum 0x{expected:02X}, expected 0x{(expected - 1) & 0xFF:02X}$"),
            ("high.hex", program + intel_hex_record(0x2400, self.PROGRAM) + end, 16,
             "16 bytes in 1 segment from 0x2400 on: the download writes only segments that "
             "start below 0x2000"),
            ("extended.hex", program + intel_hex_record(0, b"\x10\x00", 2) +
             intel_hex_record(0x0010, self.PROGRAM) + end, 32,
             "line 3: data for 0x10010 goes to 0x0010: the download ignores the extended "
             "address of line 2"),
            ("after-end.hex", program + end + intel_hex_record(0x0100, self.PROGRAM), 16,
             r"the lines after the end record \(line 2\) are not read"),
        ]
        for name, text, written, warning in cases:
            with self.subTest(firmware=name):
                with open(self.path(name), "w", newline="") as file:
                    file.write(text)
                self.forget_capture()
                result, transfers = self.captured("boot", name)
                self.assertRegex(result.stderr, f"(?m)^ondactl: warning: {name}: {warning}")
                if written is None:
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(firmware_writes(transfers), [])
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(sum(len(d) for _, d in segment_writes(transfers)), written)
                self.forget_capture()
                result, transfers = self.captured("boot", "--strict", name)
                self.assertFailed(result, f"firmware file '{name}' fails the strict check "
                                  r"\(\d+ problems?\); nothing was sent")
                self.assertEqual(transfers, [], "the device was opened")

    def test_comment_and_blank_lines_go_in_a_copy_without_them(self):
        # fxload's own a3load.hex starts with # lines; --strict takes files as written.
        text = self.fixture("a3load.hex").decode()
        lines = text.splitlines(keepends=True)
        kept = [line for line in lines if line.strip() and not line.lstrip().startswith("#")]
        self.assertGreater(len(lines) - len(kept), 0, "the fixture has no comment lines")
        self.write("comments.hex", "\n" + text)
        self.write("plain.hex", "".join(kept))
        result, transfers = self.captured("boot", "comments.hex")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertField(result, "copy", f"comments.hex: {len(lines) - len(kept) + 1} comment or "
                         "blank lines left out of the copy handed to SendBOOT (--strict refuses "
                         "them)")
        self.forget_capture()
        plain, plain_transfers = self.captured("boot", "plain.hex")
        self.assertEqual(plain.returncode, 0, plain.stderr)
        self.assertNotIn("copy:", plain.stdout)
        self.assertEqual(firmware_writes(transfers), firmware_writes(plain_transfers))
        self.assertTrue(firmware_writes(transfers))
        self.forget_capture()
        result, transfers = self.captured("boot", "--strict", "comments.hex")
        self.assertRegex(result.stderr, "(?m)^ondactl: warning: comments.hex: line 1: a blank "
                         "line; the download stops reading there and sends nothing")
        self.assertFailed(result, r"firmware file 'comments.hex' fails the strict check")
        self.assertEqual(transfers, [], "the device was opened")

    def test_a_binary_file_is_named_as_such(self):
        # sigrok's .fw files are raw images: the message says how they load.
        for name, hint in (("image.bin", r"\(a binary image\? boot --binary loads a raw one, and "
                                          r"a \.iic file is read as an EEPROM image\)"),
                           ("image.fw", r"\(a raw image, as sigrok's \.fw files are: boot "
                                         r"--binary image\.fw loads it from address 0\)")):
            with self.subTest(name=name):
                with open(self.path(name), "wb") as file:
                    file.write(b":10" + bytes(range(256)) * 4)
                result, transfers = self.captured("boot", name)
                self.assertFailed(result, f"firmware file '{name}' is not an Intel HEX file: byte "
                                  f"3 is 0x00, which no text file holds {hint}; nothing was "
                                  "sent$")
                self.assertEqual(transfers, [])

    def test_a_raw_image_loads_as_its_intel_hex_does(self):
        # sigrok's fx2lafw as shipped (.fw, the image that objcopy's records hold).
        with open(self.path("fx2lafw.fw"), "wb") as file:
            file.write(self.fixture("small-objcopy.bin"))
        with open(self.path("small.hex"), "wb") as file:
            file.write(self.fixture("small-objcopy.hex"))
        _, from_hex = self.captured("boot", "small.hex")
        for arguments in (["--binary", "fx2lafw.fw"], ["fx2lafw.fw", "--binary", "--address", "0"]):
            with self.subTest(arguments=arguments):
                self.forget_capture()
                result, transfers = self.captured("boot", *arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertField(result, "image", "fx2lafw.fw: a raw image of 8120 bytes from "
                                 "0x0000, handed to SendBOOT as Intel HEX records in a temporary "
                                 "file")
                self.assertEqual(firmware_writes(transfers), firmware_writes(from_hex))

    def test_a_bix_image_from_an_address(self):
        with open(self.path("fw.bix"), "wb") as file:
            file.write(self.PROGRAM * 2)
        result, transfers = self.captured("boot", "fw.bix", "--address", "0x100")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(segment_writes(transfers), [(0x100, self.PROGRAM * 2)])

    @staticmethod
    def eeprom_image(records, last=True):
        """An EEPROM image of the FX2's boot format: the ids of an unprogrammed FX2,
        the records, and the last one, which starts the CPU."""
        image = bytes([0xC2, 0xB4, 0x04, 0x13, 0x86, 0x00, 0x00, 0x00])
        for address, data in records:
            image += struct.pack(">HH", len(data), address) + data
        return image + (bytes([0x80, 0x01, 0xE6, 0x00, 0x00]) if last else b"")

    def test_an_eeprom_image_loads_its_records(self):
        with open(self.path("fw.iic"), "wb") as file:
            file.write(self.eeprom_image([(0x0000, self.PROGRAM), (0x0100, b"\x02\x01\x00")]))
        result, transfers = self.captured("boot", "fw.iic")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertField(result, "image", "fw.iic: an EEPROM image of 2 records, 19 bytes, handed "
                         "to SendBOOT as Intel HEX records in a temporary file")
        # The CPU is held and released by SendBOOT alone: the image's last record is not sent.
        self.assertEqual(firmware_writes(transfers),
                         [(CPU_CONTROL, b"\x01"), (0x0000, self.PROGRAM), (0x0100, b"\x02\x01\x00"),
                          (CPU_CONTROL, b"\x00")])

    def test_images_that_do_not_load_send_nothing(self):
        cases = [
            ("ids.iic", bytes([0xC0, 0xB4, 0x04, 0x13, 0x86, 0, 0, 0]),
             "firmware file 'ids.iic' is an EEPROM image of the ids alone \\(0xC0\\), with no "
             "firmware in it"),
            ("text.iic", b":00000001FF\n", "firmware file 'text.iic' is not an EEPROM image of the "
             "FX2's boot format: it does not begin with 0xC2"),
            ("cut.iic", self.eeprom_image([(0, self.PROGRAM)])[:20], "firmware file 'cut.iic': "
             "the record at byte 8 \\(16 bytes at 0x0000\\) reaches beyond the file"),
            ("open.iic", self.eeprom_image([(0, self.PROGRAM)], last=False),
             "firmware file 'open.iic' ends at byte 28 before the last record of the EEPROM image"),
            ("empty.bix", b"", "firmware file 'empty.bix' is empty"),
        ]
        for name, content, message in cases:
            with self.subTest(name=name):
                with open(self.path(name), "wb") as file:
                    file.write(content)
                result, transfers = self.captured("boot", name)
                self.assertFailed(result, message + "; nothing was sent$")
                self.assertEqual(transfers, [])
        with open(self.path("big.bix"), "wb") as file:
            file.write(bytes(32))
        result = self.ondactl("boot", "--address", "0xfff0", "big.bix")
        self.assertFailed(result, "a raw image of 32 bytes from 0xFFF0 reaches beyond the 64 KiB")
        result = self.ondactl("boot", "--address", "1", "fw.hex")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("--address: 'fw.hex' is not read as a raw image", result.stderr)

    def test_the_records_of_an_image_wait_in_a_file_of_this_user_alone(self):
        with open(self.path("fw.bix"), "wb") as file:
            file.write(self.PROGRAM)
        os.makedirs(self.path("tmp"))
        process = subprocess.Popen([ONDACTL, "boot", "fw.bix"], cwd=self.directory,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env={**os.environ, "TMPDIR": self.path("tmp")})
        self.addCleanup(process.kill)
        # The load's waits take a second: the copy is there while they run.
        self.assertTrue(process.stdout.readline().startswith(b"image:"))
        folders = os.listdir(self.path("tmp"))
        self.assertEqual(len(folders), 1)
        folder = os.path.join(self.path("tmp"), folders[0])
        (copy,) = os.listdir(folder)
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, copy)).st_mode), 0o600)
        process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0)
        self.assertEqual(os.listdir(self.path("tmp")), [], "the temporary copy stayed")

    def test_a_firmware_path_of_any_length(self):
        # Under the current folder it goes relative; elsewhere as a temporary copy.
        long_name = "a-folder-whose-name-alone-is-longer-than-the-boot-buffer-takes"
        for folder, cwd in ((long_name, "."), (long_name, "work")):
            with self.subTest(cwd=cwd):
                self.forget_capture()
                os.makedirs(self.path(folder), exist_ok=True)
                os.makedirs(self.path(cwd), exist_ok=True)
                firmware = os.path.join(self.path(folder), "fw.hex")
                with open(firmware, "w") as file:
                    file.write(intel_hex_record(0, self.PROGRAM) + intel_hex_record(0, b"", 1))
                capture = self.path(CAPTURE)
                os.makedirs(self.path("tmp"), exist_ok=True)
                # Short paths relative to the run's folder: the device name and the
                # temporary copy fit whatever TMPDIR this test has.
                here = self.path(cwd)
                result = subprocess.run([ONDACTL, "--capture", os.path.relpath(capture, here),
                                         "boot", firmware],
                                        cwd=here, capture_output=True, text=True, timeout=60,
                                        env={**os.environ,
                                             "TMPDIR": os.path.relpath(self.path("tmp"), here)})
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(segment_writes(read_capture(capture)), [(0, self.PROGRAM)])
                self.assertEqual(os.listdir(self.path("tmp")), [], "the temporary copy stayed")

    PROGRAM = bytes(range(16))


class InterruptTest(OndactlCase):
    """An interrupt or a closed pipe never leaves the instrument's CPU held: the
    download runs to its CPU release, the upload to its end, then the run stops."""

    def start(self, *arguments, stdout=subprocess.PIPE):
        process = subprocess.Popen([ONDACTL, "--capture", CAPTURE, *arguments],
                                   cwd=self.directory, stdout=stdout, stderr=subprocess.PIPE)
        self.addCleanup(process.kill)
        return process

    def wait_for_text(self, stream, text):
        seen = b""
        while text not in seen:
            byte = stream.read(1)
            self.assertTrue(byte, f"no {text!r} in {seen!r}")
            seen += byte

    def booting(self):
        self.write("fw.hex", intel_hex_record(0, bytes(range(16))) + intel_hex_record(0, b"", 1))
        process = self.start("boot", "fw.hex", "stop")
        # Off a terminal no progress line shows: the check's report comes just before the load.
        self.wait_for_text(process.stdout, b"firmware:")
        return process

    def assertCpuReleased(self):
        writes = firmware_writes(read_capture(self.path(CAPTURE)))
        self.assertEqual(writes, [(CPU_CONTROL, b"\x01"), (0, bytes(range(16))),
                                  (CPU_CONTROL, b"\x00")])

    def test_an_interrupt_waits_for_the_cpu_release(self):
        # Before the hold, while it is held, and close to the release.
        for signal_number, delay in ((signal.SIGINT, 0.05), (signal.SIGTERM, 0.4),
                                     (signal.SIGINT, 0.8)):
            with self.subTest(signal=signal_number.name, delay=delay):
                self.forget_capture()
                process = self.booting()
                time.sleep(delay)
                process.send_signal(signal_number)
                stdout, stderr = process.communicate(timeout=60)
                self.assertEqual(process.returncode, 130, stderr)
                self.assertIn(f"ondactl: interrupted by {signal_number.name}", stderr.decode())
                self.assertIn("ondactl: warning: interrupted: the CPU release comes first",
                              stderr.decode())
                self.assertRegex(stdout.decode(), "(?m)^boot: +loaded fw.hex")
                self.assertCpuReleased()
                # stop, the command after boot, did not run.
                self.assertNotIn(b"\x04", bulk_writes(read_capture(self.path(CAPTURE)),
                                                      COMMAND_ENDPOINT))

    def test_a_closed_pipe_waits_for_the_cpu_release(self):
        process = self.booting()
        process.stdout.close()  # the report after the load now goes nowhere
        process.stderr.read()
        process.wait(timeout=60)
        self.assertEqual(process.returncode, 1)
        self.assertCpuReleased()
        self.forget_capture()
        process = self.booting()
        process.send_signal(signal.SIGPIPE)
        process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0)
        self.assertCpuReleased()

    def test_an_interrupt_lets_the_upload_finish(self):
        # With the picture on standard output, the report comes unbuffered on standard error.
        process = self.start("play", "--samples", "16000", "--plot", "-", "stop",
                             stdout=subprocess.DEVNULL)
        self.wait_for_text(process.stderr, b"waveform:")
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 130, stderr)
        transfers = read_capture(self.path(CAPTURE))
        self.assertEqual(len(b"".join(bulk_writes(transfers, DATA_ENDPOINT))), 32000)
        self.assertEqual(bulk_writes(transfers, COMMAND_ENDPOINT)[-1], full_start(2, 0, 0))


class RawTransferTest(OndactlCase):
    def test_a_version_query_by_hand(self):
        result = self.ondactl("send", "--pipe", "1", "11", "receive", "--pipe", "2")
        self.assertDone(result)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "send:        1 byte on pipe 1: done (SendPipe returned 1)")
        self.assertEqual(lines[1], "receive:     64 of 64 bytes on pipe 2 (GetPipe returned 64)")
        self.assertEqual(lines[2], "4f 6e 64 61 53 69 6d 20 46 58 32 20 31 2e 30 00")
        self.assertEqual(lines[3:], [" ".join(["00"] * 16)] * 3)

    def test_the_block_form_with_a_short_reply(self):
        result = self.ondactl("--device", "sim,reply=10,speed=full", "send", "--block", "--pipe",
                              "1", "0f", "receive", "--block", "--pipe", "2", "--length", "16")
        self.assertDone(result)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "send:        1 byte on pipe 1: done (SendUSBDataX returned 1)")
        self.assertEqual(lines[1], "receive:     10 of 16 bytes on pipe 2 (GetUSBDataX returned "
                         "10, the block's count reads 10)")
        self.assertEqual(lines[2:], ["01 00 00 00 00 00 00 00 00 00"])

    def test_the_bytes_go_out_as_given(self):
        for form in ([], ["--block"]):
            with self.subTest(form=form):
                self.forget_capture()
                result, transfers = self.captured("send", *form, "--pipe", "0", "01 02:0304")
                self.assertDone(result)
                self.assertEqual(bulk_writes(transfers, DATA_ENDPOINT), [b"\x01\x02\x03\x04"])

    def test_nothing_to_receive_fails(self):
        result = self.ondactl("receive", "--pipe", "2")
        self.assertFailed(result, r"nothing came back on pipe 2 \(GetPipe returned 0\)")

    def test_a_send_that_moves_nothing_fails(self):
        result = self.ondactl("--device", "sim,link=down", "send", "--pipe", "1", "11")
        self.assertFailed(result, r"nothing moved on pipe 1 \(SendPipe returned 0\)")


class NumberTest(OndactlCase):
    """Every numeric option reads its text once, as a person reads it: decimal, a
    leading zero changing nothing, hexadecimal only after 0x."""

    # (option, arguments around its value, the value as the report shows it)
    OPTIONS = [
        ("--samples", ["--model", "compact", "play", "--samples"], r"waveform: +sine, {} samples"),
        ("--amplitude", ["--model", "compact", "play", "--samples", "2", "--clip",
                         "--amplitude"], r"amplitude {},"),
        ("--offset", ["--model", "compact", "play", "--samples", "2", "--clip", "--offset"],
         r"offset {}$"),
        ("--cycles", ["--model", "compact", "play", "--samples", "2", "--cycles"], r"cycles {},"),
        ("--reload", ["restart", "--reload"], r"reload {} "),
        # A time base beyond the model's 0..2 is refused, naming the value read.
        ("--timebase", ["restart", "--timebase"], r"(time base {0},|--timebase: {0} is out)"),
        ("--pipe", ["send", "11", "--pipe"], r"(on|no) pipe {}\b"),
        ("--length", ["send", "--pipe", "1", "11", "receive", "--pipe", "2", "--length"],
         r"of {} bytes on pipe 2"),
    ]
    DECIMAL = {"--amplitude", "--offset", "--cycles"}
    AT_LEAST_ONE = {"--samples", "--length"}
    RANGES = {"--samples": "1..16000", "--amplitude": "0..65535", "--offset": "0..65535",
              "--cycles": "0..8000", "--reload": "-2147483648..2147483647",
              "--timebase": "-2147483648..2147483647",
              "--pipe": "0..255", "--length": "1..65536"}
    # text: (value read as a whole number, value read as a decimal number); None: not a number
    INPUTS = {
        "010": (10, 10), "08": (8, 8), "0x10": (16, None), "0X1f": (31, None), "+5": (5, 5),
        "-0": (0, 0), " 7": (7, 7), "7 ": (7, 7), "1e3": (None, 1000), "2.5": (None, 2.5),
        "0x": (None, None), "--5": (None, None), "99999999999999999999": ("range", "range"),
        "1e999": (None, "range"),
    }

    def test_every_option_reads_every_text_as_written(self):
        for option, arguments, shown in self.OPTIONS:
            for text, readings in self.INPUTS.items():
                expected = readings[1 if option in self.DECIMAL else 0]
                if expected == 0 and option in self.AT_LEAST_ONE:
                    expected = "range"
                with self.subTest(option=option, text=text):
                    result = self.ondactl(*arguments, text)
                    if expected is None:
                        self.assertEqual(result.returncode, 2, result.stderr)
                        self.assertEqual(result.stderr, f"ondactl: {option}: '{text}' is not a "
                                         f"{'number' if option in self.DECIMAL else 'whole number'}"
                                         "\n")
                    elif expected == "range":
                        self.assertEqual(result.returncode, 2, result.stderr)
                        self.assertEqual(result.stderr, f"ondactl: {option}: {text} is out of "
                                         f"range {self.RANGES[option]}\n")
                    else:
                        # A pipe that the instrument lacks fails, naming the pipe.
                        self.assertRegex(result.stdout + result.stderr,
                                         "(?m)" + shown.format(expected))

    def test_sample_files_read_numbers_the_same_way(self):
        self.write("s.txt", "010, 08 ,0x10\n+5\n-0x10\n")
        result, transfers = self.captured("play", "--file", "s.txt", "--wrap")
        self.assertDone(result)
        self.assertEqual(b"".join(bulk_writes(transfers, DATA_ENDPOINT)),
                         struct.pack("<5H", 10, 8, 16, 5, 0x10000 - 16))


class SampleFileTest(OndactlCase):
    def test_a_spreadsheet_export(self):
        self.write("s.csv", "\ufeff# level sent\r\n1\t2\r\n3;4 ; 5\r\n\r\n 6  7 # the last\r\n")
        result, transfers = self.captured("play", "--file", "s.csv")
        self.assertDone(result)
        self.assertField(result, "waveform", "7 samples from s.csv")
        self.assertEqual(b"".join(bulk_writes(transfers, DATA_ENDPOINT)),
                         struct.pack("<7H", 1, 2, 3, 4, 5, 6, 7))

    def test_what_does_not_show_is_named(self):
        cases = [
            ("1,\ufeff2\n", ", line 1, field 2: '<U+FEFF>2' is not a whole number"),
            ("1\n2\u00a0\n", ", line 2, field 1: '2<U+00A0>' is not a whole number"),
            ("\x1b[31m\n", r", line 1, field 1: '\x1b[31m' is not a whole number"),
            ("1;;2\n", ", line 1, field 2: empty"),
            ("# only a comment\n\n", " holds no samples"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                self.write("s.txt", text)
                result = self.ondactl("play", "--file", "s.txt")
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr, f"ondactl: sample file 's.txt'{message}\n")
                self.assertNotIn("\x1b", result.stderr)
                self.assertNotIn("\ufeff", result.stderr)


class BadInputTest(OndactlCase):
    """One line naming what is wrong, exit status 2, and nothing sent: the instrument
    never opened, so it wrote no capture."""

    def setUp(self):
        super().setUp()
        self.write("s.txt", "1\n")
        self.write("letters.txt", "1\n2\n5, x3\n")
        self.write("gap.txt", "1,,2\n")
        self.write("wide.txt", "4294967296\n")
        self.write("blank.txt", "\n \n")
        self.write("full.txt", "1\n" * 16001)
        self.write("compact.txt", "1\n" * 10241)
        self.write("long.txt", "1, " + "x" * 30000 + "\n")
        self.write("huge.txt", "9" * 30000 + "\n")
        self.write("nul.txt", "1\n2\x003\n")

    def assertBadUsage(self, result, message):
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertRegex(result.stderr, "^ondactl: .*" + message + ".*\n$")
        self.assertEqual(result.stderr.count("\n"), 1)
        self.assertEqual(result.stdout, "")

    def test_nothing_is_sent(self):
        cases = [
            ([], "no command given"),
            (["frob"], "unknown command 'frob'; ondactl --help lists the commands"),
            (["info", "--bogus"],
             "unknown option --bogus for info; ondactl info --help lists its options"),
            # Before the command, an option is the tool's, though the parser hands it on.
            (["--bogus", "info"], "unknown option --bogus; ondactl --help lists the commands "
             "and the tool's options$"),
            (["--modle", "full", "info"], r"unknown option --modle \(did you mean --model\?\); "
             "ondactl --help"),
            (["inof"], r"unknown command 'inof' \(did you mean 'info'\?\); ondactl --help"),
            (["play", "--shap", "sine"],
             r"unknown option --shap for play \(did you mean --shape\?\); ondactl play --help"),
            (["play", "--jsno"], r"unknown option --jsno for play \(did you mean --json\?\)"),
            (["play", "--frequency", "1000"], "unknown option --frequency for play;"),
            (["play", "1000", "--samples", "3"],
             "unexpected '1000' after play: an option's value goes right after its name"),
            (["play", "--samples"], "--samples needs a value: --samples N$"),
            (["play", "--shape"], r"--shape needs a value: --shape sine\|square\|"),
            (["--json", "play", "--plot", "-"], "--plot - and --json both write to standard"),
            (["stop", "stop"], "stop is given twice"),
            (["--model", "nosuch", "info"],
             r"--model: nosuch not in \{" + ",".join(MODEL_NAMES) + r"\}"),
            (["play", "--samples", "abc"], "--samples: 'abc' is not a whole number"),
            (["play", "--samples", "16001"], r"--samples: 16001 is out of range 1\.\.16000"),
            (["play", "--samples", "99999999999999999999"], "--samples: .* is out of range"),
            (["--model", "compact", "play", "--samples", "10241"],
             "--samples: 10241 is more than the 10240 samples that the compact model uploads"),
            (["play", "--amplitude", "loud"], "--amplitude: 'loud' is not a number"),
            (["play", "--offset", "-1"], r"--offset: -1 is out of range 0\.\.65535"),
            (["play", "--cycles", "nan"], "--cycles: 'nan' is not a number"),
            (["play", "--reload", "65536"], r"--reload: 65536 is out of range 0\.\.65535"),
            (["restart", "--timebase", "256"],
             r"--timebase: 256 is out of range 0\.\.2 of the full model"),
            (["--model", "compact", "play", "--amplitude", "200"],
             r"--offset 128 and --amplitude 200: the sine reaches 328, outside 0\.\.255 of the "
             "compact model; pass --clip or --wrap"),
            (["play", "--offset", "100", "--shape", "square"],
             r"--offset 100 and --amplitude 32767: the square reaches -32667, outside"),
            (["play", "--file", "s.txt", "--clip", "--wrap"], "--clip excludes --wrap"),
            (["play", "--shape", "wobble"], "--shape: wobble not in"),
            (["play", "--file", "s.txt", "--samples", "5"], "excludes"),
            (["play", "--file", "missing.txt"],
             "cannot open sample file 'missing.txt': No such file or directory"),
            (["play", "--file", "."], r"sample file '\.' is a directory"),
            (["play", "--file", "letters.txt"],
             "sample file 'letters.txt', line 3, field 2: 'x3' is not a whole number"),
            (["play", "--file", "gap.txt"], "sample file 'gap.txt', line 1, field 2: empty"),
            (["play", "--file", "wide.txt"], "4294967296 does not fit a 32-bit sample"),
            (["play", "--file", "long.txt"], "sample file 'long.txt', line 1, field 2: '"
             + "x" * 32 + r"\.\.\. \(30000 bytes\)' is not a whole number$"),
            (["play", "--file", "huge.txt"], "sample file 'huge.txt', line 1, field 1: "
             + "9" * 32 + r"\.\.\. \(30000 bytes\) does not fit a 32-bit sample$"),
            (["play", "--file", "nul.txt"],
             r"sample file 'nul.txt', line 2, field 1: '2\\x003' is not a whole number$"),
            (["play", "--file", "blank.txt"], "sample file 'blank.txt' holds no samples"),
            (["play", "--file", "full.txt"], "holds more than 16000 samples"),
            (["--model", "compact", "play", "--file", "compact.txt"],
             "holds more than 10240 samples"),
            (["send", "11"], "--pipe is required"),
            (["send", "--pipe", "256", "11"], r"--pipe: 256 is out of range 0\.\.255"),
            (["send", "--pipe", "1", "1g"], "'1g' is not hexadecimal"),
            (["send", "--pipe", "1", "123"], "'123' has an odd number of digits"),
            (["send", "--pipe", "1", ": ,"], "no bytes given"),
            (["receive", "--pipe", "0"], "--pipe: pipe 0 goes out \\(sample data\\): receive "
             "would send 64 zero bytes to the instrument; its replies come on pipe 2$"),
            (["receive", "--pipe", "1", "--length", "1"], "--pipe: pipe 1 goes out "
             "\\(commands\\): receive would send 1 zero byte to the instrument"),
            (["receive", "--pipe", "2", "--length", "0"],
             r"--length: 0 is out of range 1\.\.65536"),
            (["boot"], "FIRMWARE is required"),
            # A bad command later in the run stops the earlier ones too.
            (["info", "play", "--file", "blank.txt"], "holds no samples"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                self.assertBadUsage(self.ondactl("--capture", CAPTURE, *arguments), message)
                self.assertFalse(os.path.exists(self.path(CAPTURE)), "the instrument opened")

    def test_captures_that_cannot_be_made(self):
        self.write("old.pcap", "kept")
        os.mkfifo(self.path("pipe.pcap"))
        cases = [
            (["--capture", "", "info"], "--capture takes the path of a new file$"),
            (["--capture", "pipe.pcap", "info"],
             "capture file 'pipe.pcap' is a FIFO; a capture is written only to a new regular "
             "file$"),
            (["--capture", "a,b.pcap", "info"], "capture path 'a,b.pcap' holds a comma"),
            (["--device", "sim,capture=d.pcap", "--capture", "c.pcap", "info"],
             "device name 'sim,capture=d.pcap' has a capture option already"),
            (["--capture", "old.pcap", "info"], "capture file 'old.pcap' exists already"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                self.assertBadUsage(self.ondactl(*arguments), message)
        with open(self.path("old.pcap")) as file:
            self.assertEqual(file.read(), "kept")


def without_file_permission_override():
    """The command line prefix that runs the tool under the file permissions: as
    root, without the capabilities that pass over them."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"]


class DebugChannelTest(OndactlCase):
    """ONDARO_DEBUG, and -v and -vv that set it: a line on standard error for
    each request that reaches the driver, with its bytes at 2; nothing unset."""

    LINE = (r"ondaro: handle \d+ (?P<request>[a-z_]+(?: pipe \d+)?) length (?P<length>\d+): "
            r"(?P<count>\d+) bytes?, (?:done|failed), \d+ us"
            r"(?P<bytes>(?:: [0-9a-f]{2}(?: [0-9a-f]{2})*)?)")

    def run_info(self, *options, debug=None):
        environment = {k: v for k, v in os.environ.items() if k != "ONDARO_DEBUG"}
        if debug is not None:
            environment["ONDARO_DEBUG"] = debug
        result = subprocess.run([ONDACTL, *options, "--capture", CAPTURE, "info"],
                                cwd=self.directory, capture_output=True, text=True, timeout=60,
                                env=environment)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result, read_capture(self.path(CAPTURE))

    def lines(self, result):
        lines = result.stderr.splitlines()
        for line in lines:
            self.assertRegex(line, f"^{self.LINE}$")
        return [re.match(self.LINE, line) for line in lines]

    def test_one_line_for_each_request(self):
        quiet, transfers = self.run_info()
        self.assertEqual(quiet.stderr, "")
        bulk = [t for t in transfers if t.kind == "S" and t.type == BULK]
        for options, debug in [((), "1"), (("-v",), None), (("--verbose",), "0")]:
            with self.subTest(options=options, debug=debug):
                self.forget_capture()
                result, _ = self.run_info(*options, debug=debug)
                if debug == "0":  # the environment's own value stays
                    self.assertEqual(result.stderr, "")
                    continue
                self.assertEqual(result.stdout, quiet.stdout)
                lines = self.lines(result)
                self.assertEqual([line["request"] for line in lines[:2]],
                                 ["pipe_information", "device_descriptor"])
                self.assertEqual([line["request"] for line in lines[2:]],
                                 [f"bulk_{'read' if t.endpoint & 0x80 else 'write'} pipe "
                                  f"{1 if t.endpoint == COMMAND_ENDPOINT else 2}" for t in bulk])
                self.assertTrue(all(line["bytes"] == "" for line in lines))

    def test_the_bytes_at_two(self):
        _, transfers = self.run_info()
        written = [t.data for t in transfers if t.kind == "S" and t.type == BULK
                   and t.endpoint == COMMAND_ENDPOINT]
        for options, debug in [((), "2"), (("-vv",), None)]:
            with self.subTest(options=options, debug=debug):
                self.forget_capture()
                result, _ = self.run_info(*options, debug=debug)
                lines = self.lines(result)
                for line in lines:
                    self.assertEqual(len(line["bytes"].split()) - 1 if line["bytes"] else 0,
                                     int(line["count"]), line.group(0))
                sent = [bytes.fromhex(line["bytes"][1:]) for line in lines
                        if line["request"] == "bulk_write pipe 1"]
                self.assertEqual(sent, written)


class LongNameTest(OndactlCase):
    """Device names, capture paths and firmware paths longer than SetPortOpen's
    51 bytes and SendBOOT's 49: the library's ondaro_open and ondaro_boot take
    them whole."""

    PROGRAM = bytes(range(16))

    def long_folder(self):
        folder = os.path.join(self.directory, "a_rather_long_folder_name_for_captures",
                              "of_the_lab", "caf\u00e9 \u2192 run")
        os.makedirs(folder)
        return folder

    def test_a_long_name_and_capture_path_open(self):
        capture = os.path.join(self.long_folder(), "run1.pcap")
        for arguments in (["--capture", capture, "info"],
                          ["--device", "sim,version=" + "v" * 32 + ",speed=high", "info"]):
            with self.subTest(arguments=arguments):
                result = self.ondactl(*arguments)
                self.assertDone(result)
                self.assertGreater(len(os.fsencode(" ".join(arguments))), 60)
                self.assertRegex(result.stdout, "(?m)^version: ")
        self.assertGreater(len(read_capture(capture)), 0)

    def test_boot_takes_a_long_name_and_firmware_path(self):
        folder = self.long_folder()
        firmware = os.path.join(folder, "firmware-" + "x" * 40 + ".hex")
        with open(firmware, "w") as file:
            file.write(intel_hex_record(0x0000, self.PROGRAM) + intel_hex_record(0, b"", 1))
        capture = os.path.join(folder, "boot.pcap")
        device = "sim,speed=high,version=" + "v" * 30
        result = self.ondactl("--device", device, "--capture", capture, "boot", firmware)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertField(result, "boot", f"loaded {firmware} into {device},capture={capture} "
                         "(SendBOOT returned 0)")
        self.assertIn((0x0000, self.PROGRAM), firmware_writes(read_capture(capture)))


class OpenFailureTest(OndactlCase):
    """A device that does not open, told why in one line, exit status 1: the name
    checked by the driver kinds' own table, then the capture path. (Real devices:
    tests/ondactl_usb_test.cpp, on a mocked bus.)"""

    def setUp(self):
        super().setUp()
        self.write("old.pcap", "kept")
        self.write("plain", "a file")
        os.mkdir(self.path("locked"), 0o555)
        self.write("fw.hex", intel_hex_record(0, b"", 1))
        os.mkfifo(self.path("pipe.pcap"))

    def test_each_cause_is_named(self):
        # The shared table's names (the empty one is --device's own usage error),
        # then capture paths that this folder holds.
        cases = [(name, cause) for name, cause in device_name_problems(ONDACTL).items() if name]
        cases += [
            ("sim,capture=pipe.pcap",
             "capture file 'pipe.pcap' is a FIFO; a capture is written only to a new regular file"),
            ("sim,capture=old.pcap",
             "capture file 'old.pcap' exists already; a capture is written only to a new file"),
            ("sim,capture=missing/c.pcap",
             "capture file 'missing/c.pcap': its folder 'missing' does not exist"),
            ("sim,capture=plain/c.pcap", "capture file 'plain/c.pcap': 'plain' is not a folder"),
            ("sim,capture=locked/c.pcap",
             "capture file 'locked/c.pcap' cannot be made: no permission to write in 'locked'"),
        ]
        prefix = without_file_permission_override()
        for device, cause in cases:
            for command in (["info"], ["boot", "fw.hex"]):
                with self.subTest(device=device, command=command[0]):
                    result = subprocess.run(
                        [*prefix, ONDACTL, "--device", device, *command], cwd=self.directory,
                        capture_output=True, text=True, timeout=60)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    returned = " (SendBOOT returned 1)" if command[0] == "boot" else ""
                    self.assertEqual(result.stderr.splitlines()[-1], f"ondactl: device '{device}' "
                                     f"does not open: {cause}{returned}")
        self.assertEqual(sorted(os.listdir(self.directory)), ["fw.hex", "locked", "old.pcap",
                                                              "pipe.pcap", "plain"])
        self.assertEqual(os.listdir(self.path("locked")), [])
        with open(self.path("old.pcap")) as file:
            self.assertEqual(file.read(), "kept")

    def test_a_capture_that_takes_no_byte(self):
        """The file-size limit makes the disk full for the run: an empty file can
        be made, its header cannot be written."""
        def file_size_limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (10, resource.RLIM_INFINITY))
        result = subprocess.run([ONDACTL, "--capture", CAPTURE, "info"], cwd=self.directory,
                                capture_output=True, text=True, timeout=60,
                                preexec_fn=file_size_limit)
        self.assertFailed(result, f"device 'sim,capture={CAPTURE}' does not open: capture file "
                          f"'{CAPTURE}' cannot be written: File too large$")
        self.assertFalse(os.path.exists(self.path(CAPTURE)))

    def test_a_capture_cut_short_is_warned_of(self):
        """A file-size limit that the capture reaches at the load's CPU release:
        the load goes on, the capture ends at the whole request before, and the
        run says so with its own exit status."""
        self.write("fw.hex", intel_hex_record(0x0000, bytes(16)) + intel_hex_record(0, b"", 1))

        def file_size_limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (450, resource.RLIM_INFINITY))
        result = subprocess.run([ONDACTL, "--capture", CAPTURE, "boot", "fw.hex"],
                                cwd=self.directory, capture_output=True, text=True, timeout=60,
                                preexec_fn=file_size_limit)
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertField(result, "boot", f"loaded fw.hex into sim,capture={CAPTURE} (SendBOOT "
                         "returned 0)")
        self.assertEqual(result.stderr.splitlines()[-1],
                         "ondactl: warning: the capture was cut short: a write of it failed (a "
                         "full disk?), so it stops there and the requests after it are missing; "
                         "the instrument was not stopped")
        # The hold and the segment; the release went to the instrument, not into the file.
        self.assertEqual(firmware_writes(read_capture(self.path(CAPTURE))),
                         [(CPU_CONTROL, b"\x01"), (0x0000, bytes(16))])

        # A run that fails says so too; its status is the failure's.
        self.forget_capture()
        result = subprocess.run([ONDACTL, "--capture", CAPTURE, "--device", "sim,reply=none",
                                 "info"], cwd=self.directory, capture_output=True, text=True,
                                timeout=60, preexec_fn=file_size_limit)
        self.assertFailed(result, "the instrument did not answer every query")
        self.assertIn("ondactl: warning: the capture was cut short", result.stderr)

    def test_a_whole_capture_ends_the_run_as_done(self):
        result = self.ondactl("--capture", CAPTURE, "stop")
        self.assertDone(result)
        self.assertTrue(os.stat(self.path(CAPTURE)).st_mode & stat.S_IWUSR)

    def test_a_capture_option_into_a_missing_folder(self):
        result = self.ondactl("--capture", "missing/c.pcap", "stop")
        self.assertFailed(result, "device 'sim,capture=missing/c.pcap' does not open: "
                          "capture file 'missing/c.pcap': its folder 'missing' does not exist$")


class HelpTest(OndactlCase):
    COMMANDS = {
        "info": "_GetVersion",
        "play": "LanceGenerateur",
        "restart": "LanceRapide",
        "stop": "StopGenerateur",
        "boot": "SendBOOT",
        "send": "SendUSBDataX",
        "receive": "GetUSBDataX",
        "list": "device names that open them",
        "keys": "the keys it takes",
    }

    def test_the_tool_lists_every_command(self):
        result = self.ondactl("--help")
        self.assertDone(result)
        for command in self.COMMANDS:
            self.assertRegex(result.stdout, f"\n  {command} ")
        self.assertIn("Exit status: 0 done; 1", result.stdout)

    def test_help_that_cannot_be_written_fails(self):
        """Into a full disk, and into a pipe whose reader has gone (`| true`)."""
        reader, writer = os.pipe()
        os.close(reader)
        with open("/dev/full", "w") as full:
            for output, cause in ((full, "No space left on device"), (writer, "Broken pipe")):
                with self.subTest(cause=cause):
                    result = subprocess.run([ONDACTL, "--help"], stdout=output,
                                            stderr=subprocess.PIPE, text=True, timeout=60)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr, f"ondactl: cannot write the output: {cause}\n")
        os.close(writer)

    def test_each_command_explains_itself(self):
        for command, export in self.COMMANDS.items():
            with self.subTest(command=command):
                result = self.ondactl(command, "--help")
                self.assertDone(result)
                self.assertIn(f"Usage: ondactl {command} [OPTIONS]", result.stdout)
                self.assertIn(export, result.stdout)


def options_of(help_text):
    """The long options that a --help text lists."""
    return sorted(set(re.findall(r"^  (?:-[a-z],)?(--[a-z]+)", help_text, re.MULTILINE)))


MAN_PAGE = os.environ.get("ONDACTL_MAN_PAGE", "")
COMPLETION = os.environ.get("ONDACTL_COMPLETION", "")


class ManPageTest(OndactlCase):
    def render(self, *options):
        return subprocess.run(["groff", "-man", "-Tutf8", "-ww", *options, MAN_PAGE],
                              capture_output=True, text=True, timeout=60)

    def test_renders_without_a_warning(self):
        result = self.render("-z")
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_names_every_command_and_option(self):
        # Plain text, with groff's minus and hyphen signs as the command line writes them.
        text = self.render("-P-cbou").stdout.replace("\u2212", "-").replace("\u2010", "-")
        text = re.sub(r"-\n\s*", "-", text)  # a word broken at its hyphen
        self.assertEqual(options_of(self.ondactl("--help").stdout),
                         ["--capture", "--device", "--force", "--help", "--json", "--model",
                          "--verbose", "--version"])
        for command in HelpTest.COMMANDS:
            with self.subTest(command=command):
                self.assertRegex(text, f"(?m)^       {command}\\b")
                for option in options_of(self.ondactl(command, "--help").stdout):
                    self.assertIn(option, text)
        for section in ["EXIT STATUS", "DEVICE NAMES", "ENVIRONMENT", "FILES", "EXAMPLES"]:
            self.assertRegex(text, f"(?m)^{section}$")

    def test_synopsis_and_see_also(self):
        text = self.render("-P-cbou").stdout.replace("\u2212", "-").replace("\u2010", "-")
        synopsis = text.partition("\nSYNOPSIS\n")[2].partition("\nDESCRIPTION\n")[0]
        for option in ["--model", "--device", "--capture", "--json", "-v", "--version", "--help"]:
            self.assertIn(option, synopsis)
        see_also = " ".join(text.partition("\nSEE ALSO\n")[2].split())
        for page in ["ondaro(3)", "fxload(1)", "tshark(1)"]:
            self.assertIn(page, see_also)
        # --json's records, field by field, as the commands write them.
        for command, field in [("info", "packet_size"), ("play", "samples_sent"),
                               ("boot", "segments_written"), ("receive", "moved")]:
            self.assertRegex(" ".join(text.split()), f"{command}: [^;]*\\b{field}\\b")


class ToolOptionTest(OndactlCase):
    def test_json_version_is_one_object(self):
        for model in MODEL_NAMES:
            with self.subTest(model=model):
                result = self.ondactl("--model", model, "--version", "--json")
                self.assertDone(result)
                versions = json.loads(result.stdout)
                self.assertEqual(sorted(versions), ["library", "library_file", "library_version",
                                                    "model", "version"])
                self.assertEqual(versions["model"], model)
                plain = self.ondactl("--model", model, "--version").stdout.splitlines()
                self.assertEqual(plain[0], "ondactl " + versions["version"])
                self.assertTrue(plain[1].endswith(": " + versions["library_file"]), plain)

    def test_force_replaces_an_old_capture_file_alone(self):
        self.write(CAPTURE, "an old capture")
        result = self.ondactl("--capture", CAPTURE, "info")
        self.assertEqual(result.returncode, 2, result.stderr)
        result = self.ondactl("--capture", CAPTURE, "--force", "info")
        self.assertDone(result)
        self.assertEqual(read_capture(self.path(CAPTURE))[0].kind, "S")
        # A folder or a link in its place is not removed, nor what the link names.
        os.mkdir(self.path("folder.pcap"))
        self.write("target", "kept")
        os.symlink("target", self.path("link.pcap"))
        for name in ("folder.pcap", "link.pcap"):
            with self.subTest(name=name):
                result = self.ondactl("--capture", name, "--force", "info")
                self.assertEqual(result.returncode, 2, result.stderr)
        self.assertTrue(os.path.isdir(self.path("folder.pcap")))
        self.assertTrue(os.path.islink(self.path("link.pcap")))
        with open(self.path("target")) as file:
            self.assertEqual(file.read(), "kept")
        result = self.ondactl("--force", "info")
        self.assertEqual((result.returncode, result.stderr),
                         (2, "ondactl: --force requires --capture\n"))


class CompletionTest(OndactlCase):
    def complete_as_bash(self, line):
        """The words that the completion makes of the last one of `line`, with the
        words split as bash splits them (at = and : too, COMP_WORDBREAKS) and
        COMP_LINE and COMP_POINT set as bash sets them."""
        words = []
        for token in line.split():
            words += re.findall(r"[=:]+|[^=:]+", token)
        if line.endswith(" "):
            words.append("")
        script = ('source "$1"; COMP_LINE=$2; COMP_POINT=${#2}; shift 2; COMP_WORDS=("$@"); '
                  'COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _ondactl; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        result = subprocess.run(["bash", "-c", script, "bash", COMPLETION, line, *words],
                                cwd=self.directory, capture_output=True, text=True, timeout=60,
                                env={**os.environ, "PATH": os.path.dirname(os.path.abspath(ONDACTL))
                                     + ":" + os.environ["PATH"]})
        self.assertEqual(result.stderr, "")
        # Bash puts each offer in place of its own current word.
        head = line.split(" ")[-1][:len(line.split(" ")[-1]) - len(words[-1])]
        return [head + word for word in result.stdout.splitlines() if word]

    def test_device_names_as_bash_splits_them(self):
        keys = [f"sim,speed=full,{key}=" for key in sim_keys(ONDACTL)]
        cases = [
            ("ondactl --device sim,speed=full,", keys),
            ("ondactl --device sim,speed=full,ver", ["sim,speed=full,version="]),
            ("ondactl --device sim,spe", ["sim,speed="]),
            ("ondactl --device us", ["usb:"]),
            ("ondactl --device Ez", ["Ezusb-"]),
            ("ondactl --device sim,speed=full info --j", ["--json"]),
            ("ondactl --device usb:1:2 re", ["restart", "receive"]),
            ("ondactl keys ", ["sim", "Ezusb-", "usb:"]),
            ("ondactl keys s", ["sim"]),
        ]
        for line, offered in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete_as_bash(line), offered)

    def test_the_commands(self):
        commands = ["info", "play", "restart", "stop", "boot", "send", "receive", "list", "keys"]
        self.assertEqual(self.complete("ondactl "), commands)
        self.assertEqual(self.complete("ondactl info "), commands)
        self.assertEqual(self.complete("ondactl --model compact re"), ["restart", "receive"])

    def test_the_options_of_each_command(self):
        tool = options_of(self.ondactl("--help").stdout)
        for command in HelpTest.COMMANDS:
            with self.subTest(command=command):
                own = options_of(self.ondactl(command, "--help").stdout)
                self.assertEqual(sorted(self.complete(f"ondactl {command} --")),
                                 sorted(set(own + tool)))
        self.assertEqual(self.complete("ondactl --mo"), ["--model"])

    def test_values(self):
        self.write("fw.hex", "")
        cases = [
            ("ondactl --model ", MODEL_NAMES),
            ("ondactl play --shape s", ["sine", "square", "saw"]),
            ("ondactl play --scale ", ["values", "unit", "dac"]),
            ("ondactl --device s", ["sim"]),
            ("ondactl boot f", ["fw.hex"]),
            ("ondactl boot --strict f", ["fw.hex"]),
            ("ondactl play --file f", ["fw.hex"]),
            ("ondactl play --samples ", []),
        ]
        for line, offered in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line), offered)


ONDACTL_PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "ondactl.md")


class KeysTest(OndactlCase):
    """`ondactl keys` from the kinds' table, and the lists of keys elsewhere held to it."""

    def keys(self, *name):
        result = self.ondactl("keys", *name)
        self.assertDone(result)
        lines = result.stdout.splitlines()
        self.assertEqual(re.split(r"  +", lines[0]), ["kind", "key", "values", "default"])
        return [tuple(re.split(r"  +", line)) for line in lines[1:]]

    def sim_keys(self):
        return {key: default for kind, key, _, default in self.keys("sim")}

    def test_every_kind_with_its_keys_values_and_defaults(self):
        rows = self.keys()
        self.assertEqual(sorted({kind for kind, *_ in rows}),
                         sorted(["sim", "Ezusb-N", "usb:VVVV:PPPP[:N]", "usb:BUS:ADDR"]))
        self.assertIn(("sim", "speed", "high or full", "high"), rows)
        self.assertIn(("sim", "version", "at most 32 characters", "OndaSim FX2 1.0"), rows)
        self.assertIn(("Ezusb-N", "capture", "the path of a new file", "none"), rows)
        self.assertEqual(self.keys("Ezusb-3"), [("Ezusb-N", "capture", "the path of a new file",
                                                 "none")])
        self.assertEqual(self.keys("sim,speed=full"), self.keys("sim"))

    def test_json_gives_the_rows_under_the_table_headings(self):
        result = self.ondactl("--json", "keys", "sim")
        self.assertDone(result)
        report = json.loads(result.stdout)
        self.assertEqual(list(report), ["keys"])
        self.assertEqual({tuple(record) for record in report["keys"]},
                         {("kind", "key", "values", "default")})
        self.assertEqual([tuple(record.values()) for record in report["keys"]], self.keys("sim"))

    def test_a_name_of_no_kind_is_bad_usage(self):
        result = self.ondactl("keys", "nosuch")
        self.assertEqual(result.returncode, 2)
        self.assertIn("'nosuch' is of no kind of device name", result.stderr)

    def test_the_lists_of_keys_are_the_tables(self):
        keys = self.sim_keys()
        self.assertEqual(list(keys), sim_keys(ONDACTL))
        result = self.ondactl("--device", "sim,colour=red", "info")
        self.assertEqual(result.stderr, "ondactl: device 'sim,colour=red' does not open: unknown "
                         f"key `colour`; sim takes {', '.join(keys)}\n")
        with open(ONDACTL_PAGE, encoding="utf-8") as file:
            page = file.read()
        table = page[page.index("| key | values | default | effect |"):]
        rows = re.findall(r"^\| `([a-z]+)` \| [^|]+ \| ([^|]+) \|", table.split("\n\n")[0], re.M)
        self.assertEqual({key: default.strip().strip("`") for key, default in rows}, keys)
        with open(MAN_PAGE, encoding="utf-8") as file:
            man_page = file.read()
        sim_part = man_page[man_page.index(".SH DEVICE NAMES"):man_page.index(".BI Ezusb")]
        listed = dict.fromkeys(re.findall(r"^\.B[IR]? ([a-z]+)=", sim_part, re.M))
        self.assertEqual(list(listed), [key for key in keys if key != "capture"])
        self.assertRegex(man_page, r"(?m)^\.BI ,capture= FILE$")

    def test_the_completion_offers_the_keys_of_the_kind(self):
        offered = self.complete("ondactl --device sim,speed=full,")
        self.assertEqual(offered, [f"sim,speed=full,{key}=" for key in self.sim_keys()])
        self.assertEqual(self.complete("ondactl --device sim,ve"), ["sim,version="])
        self.assertEqual(self.complete("ondactl --device Ezusb-0,"), ["Ezusb-0,capture="])

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
