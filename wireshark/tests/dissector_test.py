#!/usr/bin/env python3
"""The Wireshark dissector on captures that the simulated instrument writes:
tshark decodes each one and every field is checked against what was sent.
Every record of the instrument's protocol must carry an ondaro field, and
nothing else (enumeration requests, other endpoints) may.

ctest runs one test class per test: dissector_test.py CLASS. ONDACTL names the
tool, TSHARK tshark, ONDARO_TESTS_DIR the folder of ondactl_test.py; without
tshark every test exits with 77 (skipped).
"""

import os
import random
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.environ.get("ONDARO_TESTS_DIR", "tests"))
from ondactl_test import CAPTURE, OndactlCase, intel_hex_record  # noqa: E402

TSHARK = os.environ.get("TSHARK", "tshark")
DISSECTOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ondaro.lua")
SKIPPED = 77

CONTROL = 2
ENUMERATION_ENDPOINT = 0x80  # GET_DESCRIPTOR of the device and of the pipe table
PCAP_HEADER = 24
RECORD_HEADER = 16


def pcap_records(path):
    """The file header and the records (record header and packet) of a pcap file."""
    with open(path, "rb") as file:
        content = file.read()
    records = []
    at = PCAP_HEADER
    while at < len(content):
        captured = struct.unpack_from("<I", content, at + 8)[0]
        records.append(bytearray(content[at:at + RECORD_HEADER + captured]))
        at += RECORD_HEADER + captured
    return content[:PCAP_HEADER], records


def write_pcap(path, file_header, records):
    with open(path, "wb") as file:
        file.write(file_header)
        for record in records:
            file.write(record)


class DissectorCase(OndactlCase):
    """Runs the tool and tshark in a directory of the test's own."""

    def capture(self, *arguments, model="full", device="sim", name=CAPTURE, expect_status=0):
        """The capture of one ondactl run."""
        result = self.ondactl("--model", model, "--device", device, "--capture", name,
                              *arguments)
        self.assertEqual(result.returncode, expect_status, result.stdout + result.stderr)
        return self.path(name)

    def decode(self, capture, *fields, options=(), piped=False):
        """One dict per record: field name to its list of values. Piped, tshark reads
        the capture from a pipe, as it would from another program."""
        fields = ("frame.number", "usb.transfer_type", "usb.endpoint_address", "usb.urb_type",
                  "ondaro.transfer", *fields)
        command = [TSHARK, "-n", "-X", "lua_script:" + DISSECTOR, *options,
                   "-r", "-" if piped else capture,
                   "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=|"]
        for field in fields:
            command += ["-e", field]
        # A home of its own: no personal preference or plugin of the user's applies;
        # and the tree's copy decodes, even beside an installed one.
        environment = dict(os.environ, HOME=self.directory, ONDARO_WIRESHARK_DISSECTOR=DISSECTOR)
        content = None
        if piped:
            with open(capture, "rb") as file:
                content = file.read()
        result = subprocess.run(command, input=content, capture_output=True, timeout=120,
                                env=environment)
        result.stdout, result.stderr = result.stdout.decode(), result.stderr.decode()
        self.assertEqual(result.returncode, 0, result.stderr)
        errors = [line for line in result.stderr.splitlines()
                  if line.strip() and "Running as user" not in line]
        self.assertEqual(errors, [])
        records = []
        for line in result.stdout.splitlines():
            values = line.split("\t")
            record = {field: value.split("|") if value else []
                      for field, value in zip(fields, values)}
            record["usb.urb_type"] = [t.strip("'") for t in record["usb.urb_type"]]
            records.append(record)
        return records

    def protocol(self, capture, *fields, options=(), piped=False):
        """The records of the instrument's protocol; checks that every record is one
        but the enumeration's."""
        records = self.decode(capture, *fields, options=options, piped=piped)
        ours = []
        for record in records:
            enumeration = (int(record["usb.transfer_type"][0], 0) == CONTROL and
                           int(record["usb.endpoint_address"][0], 0) == ENUMERATION_ENDPOINT)
            named = bool(record["ondaro.transfer"])
            self.assertEqual(named, not enumeration, f"frame {record['frame.number']}")
            if named:
                ours.append(record)
        return ours

    def submitted(self, records, transfer=None):
        return [r for r in records if r["usb.urb_type"] == ["S"] and
                (transfer is None or r["ondaro.transfer"] == [transfer])]

    def integers(self, record, field):
        return [int(value, 0) for value in record[field]]

    def commands(self, records):
        return [r for r in self.submitted(records, "command")]


class FullUploadTest(DissectorCase):
    SAMPLES = [0, 1, 0x1234, 0xFFFF, 0x8000] * 120  # 600 samples

    def test_chunks_carry_the_samples_and_the_start_the_record(self):
        self.write("wave.txt", "\n".join(str(s) for s in self.SAMPLES) + "\n")
        for speed, packet_size in (("high", 512), ("full", 64)):
            with self.subTest(packet_size=packet_size):
                name = f"full{packet_size}.pcap"
                capture = self.capture("play", "--file", "wave.txt", "--loop", "--reload", "1000",
                                       "--timebase", "1", device=f"sim,speed={speed}", name=name)
                records = self.protocol(
                    capture, "ondaro.command", "ondaro.chunk.number", "ondaro.chunk.first",
                    "ondaro.chunk.samples", "ondaro.chunk.bits", "ondaro.sample",
                    "ondaro.start.form", "ondaro.start.repeat", "ondaro.start.timebase",
                    "ondaro.start.reload", "ondaro.upload.samples", "ondaro.upload.chunks",
                    "ondaro.reply.packet_size", "ondaro.reply.query", "ondaro.reply.status",
                    "ondaro.done")
                per_chunk = packet_size // 2
                chunks = self.submitted(records, "sample data")
                self.assertEqual(len(chunks), -(-600 // per_chunk))
                sent = []
                for number, chunk in enumerate(chunks, 1):
                    self.assertEqual(self.integers(chunk, "ondaro.chunk.number"), [number])
                    self.assertEqual(self.integers(chunk, "ondaro.chunk.first"), [len(sent)])
                    self.assertEqual(self.integers(chunk, "ondaro.chunk.bits"), [16])
                    values = self.integers(chunk, "ondaro.sample")
                    self.assertEqual(self.integers(chunk, "ondaro.chunk.samples"), [len(values)])
                    sent += values
                self.assertEqual(sent, self.SAMPLES)

                codes = [self.integers(r, "ondaro.command")[0] for r in self.commands(records)]
                handshakes = [21] * len(chunks)
                self.assertEqual(codes, [15, 1] + handshakes + [1, 3])
                start = self.commands(records)[-1]
                self.assertEqual(start["ondaro.start.form"], ["full"])
                self.assertEqual(start["ondaro.start.repeat"], ["1"])
                self.assertEqual(self.integers(start, "ondaro.start.timebase"), [1])
                self.assertEqual(self.integers(start, "ondaro.start.reload"), [1000])
                self.assertEqual(self.integers(start, "ondaro.upload.samples"), [600])
                self.assertEqual(self.integers(start, "ondaro.upload.chunks"), [len(chunks)])

                replies = [r for r in records if r["usb.urb_type"] == ["C"] and
                           r["ondaro.transfer"] == ["reply"]]
                self.assertEqual(self.integers(replies[0], "ondaro.reply.packet_size"),
                                 [packet_size])
                for reply in replies[1:]:
                    self.assertEqual(self.integers(reply, "ondaro.reply.query"), [21])
                    self.assertEqual(self.integers(reply, "ondaro.reply.status"), [1])
                completions = [r for r in records if r["usb.urb_type"] == ["C"] and
                               r["ondaro.transfer"] != ["reply"]]
                self.assertTrue(all(r["ondaro.done"] == ["1"] for r in completions))


class CompactUploadTest(DissectorCase):
    ON_THE_WIRE = [0, 128, 255, 255, 255, 255, 0, 7] * 88  # 704 samples

    def check_upload(self, records, packet_size):
        chunks = self.submitted(records, "sample data")
        sizes = [min(packet_size, 704 - first) for first in range(0, 704, packet_size)]
        self.assertEqual([self.integers(c, "ondaro.chunk.samples")[0] for c in chunks], sizes)
        sent = []
        for chunk in chunks:
            self.assertEqual(self.integers(chunk, "ondaro.chunk.bits"), [8])
            self.assertEqual(chunk["ondaro.chunk.model"], ["compact"])
            sent += self.integers(chunk, "ondaro.sample")
        self.assertEqual(sent, self.ON_THE_WIRE)
        codes = [self.integers(r, "ondaro.command")[0] for r in self.commands(records)]
        self.assertEqual(codes, [15, 1, 2])  # no handshake, no closing marker
        start = self.commands(records)[-1]
        self.assertEqual(start["ondaro.start.form"], ["compact"])
        self.assertEqual(start["ondaro.start.repeat"], ["0"])
        self.assertEqual(start["ondaro.start.timebase"], [])
        self.assertEqual(self.integers(start, "ondaro.start.reload"), [65496])  # clipped
        # Bytes 3 and 4: what the buffer held from the last chunk.
        last = self.ON_THE_WIRE[704 - sizes[-1]:]
        self.assertEqual(start["ondaro.start.extra"], [bytes(last[3:5]).hex()])
        self.assertEqual(self.integers(start, "ondaro.upload.samples"), [704])

    def test_model_from_the_start_command_or_the_preference(self):
        self.write("wave.txt", ",".join(str(s) for s in self.ON_THE_WIRE) + "\n")
        fields = ("ondaro.command", "ondaro.chunk.samples", "ondaro.chunk.bits",
                  "ondaro.chunk.model", "ondaro.sample", "ondaro.start.form",
                  "ondaro.start.repeat", "ondaro.start.timebase", "ondaro.start.reload",
                  "ondaro.start.extra", "ondaro.upload.samples")
        for speed, packet_size in (("high", 512), ("full", 64)):
            name = f"compact{packet_size}.pcap"
            capture = self.capture("play", "--file", "wave.txt", "--reload", "65535", "--clip",
                                   model="compact", device=f"sim,speed={speed}", name=name)
            for options in (("-2",), ("-o", "ondaro.model:compact")):
                with self.subTest(packet_size=packet_size, options=options):
                    self.check_upload(self.protocol(capture, *fields, options=options),
                                      packet_size)

    def test_one_pass_tells_the_model_from_the_second_chunk_on(self):
        # From a pipe the dissector cannot read ahead of the first chunk.
        self.write("wave.txt", ",".join(str(s) for s in self.ON_THE_WIRE) + "\n")
        capture = self.capture("play", "--file", "wave.txt", model="compact",
                               device="sim,speed=full")
        chunks = self.submitted(self.protocol(capture, "ondaro.chunk.model", piped=True),
                                "sample data")
        self.assertEqual(chunks[0]["ondaro.chunk.model"], ["full"])  # nothing says yet
        self.assertTrue(all(c["ondaro.chunk.model"] == ["compact"] for c in chunks[1:]))


class OnePassTest(DissectorCase):
    """tshark as users run it, in one pass: every chunk decodes as in two."""
    FIELDS = ("ondaro.chunk.model", "ondaro.chunk.bits", "ondaro.chunk.samples", "ondaro.sample",
              "ondaro.summary")
    UPLOADS = (  # model, samples, speed: the first chunk of even length in each
        ("compact", 8, "full"), ("compact", 1500, "high"), ("full", 8, "full"),
        ("full", 300, "high"))

    def chunks(self, capture, **decoding):
        return self.submitted(self.protocol(capture, *self.FIELDS, **decoding), "sample data")

    def test_each_chunk_as_in_two_passes(self):
        for model, samples, speed in self.UPLOADS:
            with self.subTest(model=model, samples=samples):
                capture = self.capture("play", "--samples", str(samples), model=model,
                                       device=f"sim,speed={speed}", name=f"{model}{samples}.pcap")
                chunks = self.chunks(capture)
                self.assertEqual(chunks, self.chunks(capture, options=("-2",)))
                self.assertEqual(sum(self.integers(c, "ondaro.chunk.samples")[0] for c in chunks),
                                 samples)
                self.assertEqual(sum(len(c["ondaro.sample"]) for c in chunks), samples)
                for chunk in chunks:
                    self.assertEqual(chunk["ondaro.chunk.model"], [model])
                    self.assertNotIn("assumed", chunk["ondaro.summary"][0])

    def test_a_guess_is_marked_in_the_summary(self):
        # From a pipe nothing tells the model of an upload's only chunk.
        capture = self.capture("play", "--samples", "8", model="compact", device="sim,speed=full")
        chunk, = self.chunks(capture, piped=True)
        self.assertEqual(chunk["ondaro.chunk.model"], ["full"])
        self.assertEqual(self.integers(chunk, "ondaro.chunk.samples"), [4])
        self.assertIn("(full model assumed)", chunk["ondaro.summary"][0])


class StartStopTest(DissectorCase):
    FIELDS = ("ondaro.command", "ondaro.start.form", "ondaro.start.repeat",
              "ondaro.start.timebase", "ondaro.start.reload", "ondaro.upload.samples",
              "ondaro.start_without_marker.expert")

    def test_play_once_restart_and_stop(self):
        capture = self.capture("play", "--samples", "10", "--reload", "77",
                               "restart", "--loop", "--reload", "40000", "--timebase", "2",
                               "stop")
        commands = self.commands(self.protocol(capture, *self.FIELDS))
        codes = [self.integers(r, "ondaro.command")[0] for r in commands]
        self.assertEqual(codes, [15, 1, 21, 1, 2, 3, 4])
        once, restart, stop = commands[-3:]
        self.assertEqual(once["ondaro.start.repeat"], ["0"])
        self.assertEqual(self.integers(once, "ondaro.start.reload"), [77])
        self.assertEqual(self.integers(once, "ondaro.upload.samples"), [10])
        self.assertEqual(once["ondaro.start_without_marker.expert"], [])
        # The restart sends the record as given.
        self.assertEqual(restart["ondaro.start.form"], ["full"])
        self.assertEqual(restart["ondaro.start.repeat"], ["1"])
        self.assertEqual(self.integers(restart, "ondaro.start.timebase"), [2])
        self.assertEqual(self.integers(restart, "ondaro.start.reload"), [40000])
        self.assertEqual(restart["ondaro.upload.samples"], [])
        self.assertNotEqual(restart["ondaro.start_without_marker.expert"], [])
        self.assertEqual(stop["ondaro.start.form"], [])

    def test_payloads_stay_leftover_data(self):
        # What display filters on usb.capdata find with the dissector installed.
        capture = self.capture("play", "--samples", "10", "stop")
        records = self.protocol(capture, "ondaro.command", "usb.capdata")
        codes = [int(command["usb.capdata"][0][:2], 16) for command in self.commands(records)]
        self.assertEqual(codes, [15, 1, 21, 1, 2, 4])
        chunk, = self.submitted(records, "sample data")
        self.assertEqual(len(bytes.fromhex(chunk["usb.capdata"][0])), 20)


class QueryTest(DissectorCase):
    FIELDS = ("ondaro.command", "ondaro.query.reply_in", "ondaro.reply.query",
              "ondaro.reply.query_in", "ondaro.reply.packet_size", "ondaro.reply.bus_speed",
              "ondaro.reply.version", "ondaro.reply.status", "ondaro.reply.ready")

    def test_each_reply_is_matched_to_its_query(self):
        for speed, packet_size in (("high", 512), ("full", 64)):
            with self.subTest(speed=speed):
                capture = self.capture("info", device=f"sim,speed={speed},version=B 2,status=7",
                                       name=f"{speed[0]}.pcap")
                # A query learns its reply's frame when the capture is read twice.
                records = self.protocol(capture, *self.FIELDS, options=("-2",))
                queries = self.commands(records)
                replies = [r for r in records if r["usb.urb_type"] == ["C"] and
                           r["ondaro.transfer"] == ["reply"]]
                self.assertEqual([self.integers(q, "ondaro.command")[0] for q in queries],
                                 [15, 15, 17, 21])
                self.assertEqual(len(replies), 4)
                for query, reply in zip(queries, replies):
                    self.assertEqual(query["ondaro.query.reply_in"], reply["frame.number"])
                    self.assertEqual(reply["ondaro.reply.query_in"], query["frame.number"])
                    self.assertEqual(reply["ondaro.reply.query"], query["ondaro.command"])
                for reply in replies[:2]:
                    self.assertEqual(self.integers(reply, "ondaro.reply.packet_size"),
                                     [packet_size])
                self.assertEqual(replies[2]["ondaro.reply.version"], ["B 2"])
                self.assertEqual(self.integers(replies[3], "ondaro.reply.status"), [7])
                self.assertEqual(replies[3]["ondaro.reply.ready"], ["1"])

    def test_a_query_without_reply_is_marked(self):
        capture = self.capture("info", device="sim,reply=none", expect_status=1)
        records = self.protocol(capture, "ondaro.reply.query", "ondaro.reply.query_in",
                                "ondaro.query_unanswered.expert")
        unanswered = [r for r in records if r["ondaro.query_unanswered.expert"]]
        self.assertEqual([self.integers(r, "ondaro.reply.query")[0] for r in unanswered],
                         [15, 15, 17, 21])
        for record in unanswered:
            self.assertEqual(record["usb.urb_type"], ["C"])  # the read that brought nothing


class FirmwareTest(DissectorCase):
    FIELDS = ("ondaro.fw.cpu", "ondaro.fw.address", "ondaro.fw.length", "ondaro.fw.data",
              "ondaro.done", "ondaro.write_above_ram.expert")

    def firmware(self):
        text = (intel_hex_record(0x0000, range(16)) + intel_hex_record(0x0010, range(16, 32)) +
                intel_hex_record(0x1F00, [0xAA] * 4) + intel_hex_record(0x3000, [0x55] * 8) +
                intel_hex_record(0, [], 1))
        self.write("fw.hex", text)
        return "fw.hex"

    def test_hold_writes_and_release(self):
        capture = self.capture("boot", self.firmware())
        records = self.protocol(capture, *self.FIELDS)
        requests = self.submitted(records, "firmware")
        self.assertEqual([r["ondaro.fw.cpu"] for r in requests], [["1"], [], [], ["0"]])
        writes = requests[1:3]
        self.assertEqual([self.integers(w, "ondaro.fw.address") for w in writes],
                         [[0x0000], [0x1F00]])
        self.assertEqual([self.integers(w, "ondaro.fw.length") for w in writes], [[32], [4]])
        self.assertEqual(writes[0]["ondaro.fw.data"], [bytes(range(32)).hex()])
        self.assertEqual(writes[1]["ondaro.fw.data"], ["aa" * 4])
        self.assertTrue(all(not r["ondaro.write_above_ram.expert"] for r in records))
        completions = [r for r in records if r["usb.urb_type"] == ["C"]]
        self.assertEqual([r["ondaro.done"] for r in completions], [["1"]] * 4)

    def test_a_write_above_the_program_ram_is_marked(self):
        capture = self.capture("boot", self.firmware())
        file_header, records = pcap_records(capture)
        # The first memory write, moved to 0x2100: the setup's wValue.
        write = records[2]
        struct.pack_into("<H", write, RECORD_HEADER + 40 + 2, 0x2100)
        write_pcap(self.path("moved.pcap"), file_header, records)
        requests = self.submitted(self.protocol(self.path("moved.pcap"), *self.FIELDS),
                                  "firmware")
        self.assertEqual(self.integers(requests[1], "ondaro.fw.address"), [0x2100])
        self.assertNotEqual(requests[1]["ondaro.write_above_ram.expert"], [])
        self.assertEqual(requests[2]["ondaro.write_above_ram.expert"], [])


class FaultTest(DissectorCase):
    def test_busy_instrument(self):
        capture = self.capture("play", "--samples", "40", device="sim,busy=2")
        records = self.protocol(capture, "ondaro.reply.status", "ondaro.reply.ready")
        statuses = [r for r in records if r["ondaro.reply.status"]]
        self.assertGreater(len(statuses), 2)
        self.assertTrue(all(r["ondaro.reply.ready"] == ["0"] for r in statuses[1:-1]))
        self.assertEqual(statuses[-1]["ondaro.reply.ready"], ["1"])

    def test_interrupted_upload(self):
        # The handshake gives up after 500 ms of polling: the first few thousand
        # records show it all.
        capture = self.capture("play", "--samples", "300", device="sim,busy=forever",
                               expect_status=1)
        file_header, records = pcap_records(capture)
        write_pcap(self.path("cut.pcap"), file_header, records[:2000])
        records = self.protocol(self.path("cut.pcap"), "ondaro.command", "ondaro.chunk.number",
                                "ondaro.reply.ready")
        self.assertEqual([r["ondaro.chunk.number"] for r in self.submitted(records, "sample data")],
                         [["1"]])
        codes = {self.integers(r, "ondaro.command")[0] for r in self.commands(records)}
        self.assertEqual(codes, {1, 15, 21})  # no closing marker, no start
        ready = [r["ondaro.reply.ready"] for r in records if r["ondaro.reply.ready"]]
        self.assertGreater(len(ready), 100)
        self.assertTrue(all(value == ["0"] for value in ready))

    def test_sample_data_longer_than_the_packet_size_and_outside_an_upload(self):
        capture = self.capture("send", "--pipe", "0", "ab" * 100, device="sim,speed=full")
        records = self.protocol(capture, "ondaro.chunk.number", "ondaro.chunk.samples",
                                "ondaro.chunk_too_long.expert", "ondaro.outside_upload.expert")
        data = self.submitted(records, "sample data")[0]
        self.assertEqual(data["ondaro.chunk.number"], [])
        self.assertEqual(data["ondaro.chunk.samples"], ["50"])
        self.assertNotEqual(data["ondaro.chunk_too_long.expert"], [])
        self.assertNotEqual(data["ondaro.outside_upload.expert"], [])

    def test_other_endpoints_are_not_claimed(self):
        capture = self.capture("play", "--samples", "40")
        file_header, records = pcap_records(capture)
        moved = []
        for index, record in enumerate(records):
            if record[RECORD_HEADER + 10] == 0x02:  # the data chunk, to endpoint 0x06
                record[RECORD_HEADER + 10] = 0x06
                moved.append(index + 1)
        self.assertEqual(len(moved), 2)
        write_pcap(self.path("moved.pcap"), file_header, records)
        decoded = self.decode(self.path("moved.pcap"))
        for record in decoded:
            claimed = bool(record["ondaro.transfer"])
            self.assertEqual(claimed, int(record["frame.number"][0]) not in moved and
                             int(record["usb.endpoint_address"][0], 0) != ENUMERATION_ENDPOINT,
                             record["frame.number"])

    def test_kernel_urb_ids_decode_the_same(self):
        # usbmon, and a real device's capture, number URBs differently; the
        # dissector pairs a completion with its submission by the id alone.
        capture = self.capture("play", "--samples", "100", "stop", device="sim,speed=full")
        file_header, records = pcap_records(capture)
        for record in records:
            sequence = struct.unpack_from("<Q", record, RECORD_HEADER)[0]
            struct.pack_into("<Q", record, RECORD_HEADER, 0xFFFF8E0C41A2B000 + 0x140 * sequence)
        write_pcap(self.path("kernel.pcap"), file_header, records)
        fields = ("ondaro.summary", "ondaro.done")
        self.assertEqual(self.decode(self.path("kernel.pcap"), *fields),
                         self.decode(capture, *fields))


class TwoPassTest(DissectorCase):
    """tshark -2 shows the lines of one pass, and no capture, however mangled,
    makes the dissector fail in either."""
    USBMON_HEADER = 64
    INTERFACE_CLASS = 14  # in the configuration descriptor: its interface's bInterfaceClass

    def lines(self, capture, *options):
        """tshark's lines of the capture, in full (-V) or as summary lines."""
        command = [TSHARK, "-n", "-X", "lua_script:" + DISSECTOR, *options, "-r", capture]
        result = subprocess.run(command, capture_output=True, timeout=120,
                                env=dict(os.environ, HOME=self.directory,
                                         ONDARO_WIRESHARK_DISSECTOR=DISSECTOR))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode(errors="replace").splitlines()

    def assert_no_lua_error(self, capture):
        for mode in ((), ("-2",)):
            errors = [line for line in self.lines(capture, "-V", *mode) if "Lua Error" in line]
            self.assertEqual(errors, [], f"{capture} {mode}")

    def assert_same_in_both_modes(self, capture):
        self.assertEqual(self.lines(capture, "-2"), self.lines(capture))
        self.assert_no_lua_error(capture)

    def project_captures(self):
        self.write("fw.hex", intel_hex_record(0, range(16)) + intel_hex_record(0, [], 1))
        runs = {"full.pcap": ("play", "--samples", "100", "restart", "stop"),
                "compact.pcap": ("--model", "compact", "play", "--samples", "300", "--loop"),
                "queries.pcap": ("info", "send", "--pipe", "1", "11", "receive", "--pipe", "2"),
                "boot.pcap": ("boot", "fw.hex")}
        captures = []
        for name, arguments in runs.items():
            result = self.ondactl("--device", "sim,speed=full", "--capture", name, *arguments)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            captures.append(self.path(name))
        return captures

    def test_two_passes_show_the_lines_of_one(self):
        for capture in self.project_captures():
            with self.subTest(capture=os.path.basename(capture)):
                self.assert_same_in_both_modes(capture)

    def three_records(self, capture):
        """A chunk, then the configuration descriptor that names another
        interface class: the USB dissector hands the chunk over in the first
        pass only."""
        file_header, records = pcap_records(capture)
        chunk = next(r for r in records if r[RECORD_HEADER + 8] == ord("S") and
                     r[RECORD_HEADER + 10] == 0x02)
        request, reply = bytearray(records[0]), bytearray(records[1])
        reply[RECORD_HEADER + self.USBMON_HEADER + self.INTERFACE_CLASS] = 0x08
        return file_header, [chunk, request, reply]

    def mutations(self, capture, count):
        """`count` captures made of `capture`: records dropped, moved and
        changed byte by byte, each the same from run to run."""
        file_header, records = pcap_records(capture)
        for seed in range(count):
            chosen = random.Random(seed)
            mutated = [bytearray(r) for r in records]
            for _ in range(chosen.randint(1, 4)):
                what = chosen.choice(("drop", "move", "byte", "byte"))
                at = chosen.randrange(len(mutated))
                if what == "drop" and len(mutated) > 1:
                    del mutated[at]
                elif what == "move":
                    mutated.insert(chosen.randrange(len(mutated)), mutated.pop(at))
                elif len(mutated[at]) > RECORD_HEADER:
                    offset = chosen.randrange(RECORD_HEADER, len(mutated[at]))
                    mutated[at][offset] = chosen.randrange(256)
            yield file_header, mutated

    def test_mutated_captures_decode_in_both_modes_without_a_lua_error(self):
        captures = self.project_captures()
        for number, capture in enumerate(captures[:2]):
            with self.subTest(three_records=os.path.basename(capture)):
                path = self.path(f"three{number}.pcap")
                write_pcap(path, *self.three_records(capture))
                self.assert_same_in_both_modes(path)
        for capture in captures:
            for number, (file_header, records) in enumerate(self.mutations(capture, 3)):
                with self.subTest(capture=os.path.basename(capture), mutation=number):
                    path = self.path(f"mutated{number}.pcap")
                    write_pcap(path, file_header, records)
                    self.assert_no_lua_error(path)


class TwoCopiesTest(DissectorCase):
    """The dissector given with -X lua_script: beside another copy loaded before
    it, as the installed plugin is: the second steps aside, saying so on one
    line, and the first decodes; ONDARO_WIRESHARK_DISSECTOR chooses the copies
    (here always, so that a plugin installed on the machine stays out)."""

    INSTALLED = "Ondaro function generator (installed)"

    def tshark(self, capture, *scripts, chosen):
        environment = dict(os.environ, HOME=self.directory,
                           ONDARO_WIRESHARK_DISSECTOR=os.pathsep.join(chosen))
        command = [TSHARK, "-n"]
        for script in scripts:
            command += ["-X", "lua_script:" + script]
        result = subprocess.run(command + ["-r", capture, "-V", "-Y", "ondaro"], text=True,
                                capture_output=True, timeout=120, env=environment)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = [line for line in result.stderr.splitlines()
                 if line.strip() and "Running as user" not in line]
        return result.stdout, lines

    def setUp(self):
        super().setUp()
        self.installed = self.path("ondaro.lua")
        with open(DISSECTOR) as source, open(self.installed, "w") as copy:
            copy.write(source.read().replace('"Ondaro function generator"',
                                             f'"{self.INSTALLED}"'))

    def test_the_second_copy_steps_aside_and_the_first_decodes(self):
        capture = self.capture("info")
        decoded, lines = self.tshark(capture, self.installed, DISSECTOR,
                                     chosen=[self.installed, DISSECTOR])
        self.assertEqual(lines, [f"ondaro.lua: {DISSECTOR} steps aside: another copy of the "
                                 "dissector (the installed plugin?) decodes the protocol already"])
        self.assertIn(f"{self.INSTALLED}: bus-speed query", decoded)

    def test_the_chosen_copy_decodes(self):
        capture = self.capture("info")
        decoded, lines = self.tshark(capture, self.installed, DISSECTOR, chosen=[DISSECTOR])
        self.assertEqual(lines, [])
        self.assertIn("\nOndaro function generator: bus-speed query", decoded)
        self.assertNotIn(self.INSTALLED, decoded)


class InstallTest(DissectorCase):
    def test_install_puts_the_plugin_in_the_plugin_folder(self):
        build, folder = os.environ["ONDARO_BUILD_DIR"], os.environ["ONDARO_WIRESHARK_PLUGIN_DIR"]
        if os.path.isabs(folder):
            self.skipTest(f"the plugin folder {folder} is outside the prefix")
        prefix = self.path("prefix")
        subprocess.run(["cmake", "--install", build, "--prefix", prefix,
                        "--component", "wireshark"], check=True, capture_output=True)
        installed = os.path.join(prefix, folder, "ondaro.lua")
        with open(installed, "rb") as file, open(DISSECTOR, "rb") as source:
            self.assertEqual(file.read(), source.read())


if __name__ == "__main__":
    if shutil.which(TSHARK) is None:
        print(f"skipped: {TSHARK} is not installed (scripts/setup-machine installs tshark)")
        sys.exit(SKIPPED)
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
