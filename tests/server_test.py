"""ondaro-server as a lab drives it: PyVISA (with pyvisa-py) over TCPIP SOCKET
resources, a raw socket for what no client library sends, on the simulated
instrument. Every server listens on loopback on ports the system picks.

ctest runs one test class per test: server_test.py CLASS. ONDARO_SERVER names
the server.
"""
import math
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
import xml.etree.ElementTree as ElementTree

import pyvisa

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from usbmon_capture import BULK, CONTROL, read_capture  # noqa: E402

SERVER = os.environ.get("ONDARO_SERVER", "ondaro-server")
ONDACTL = os.environ.get("ONDACTL", "ondactl")
MAN_PAGE = os.environ.get("ONDARO_SERVER_MAN_PAGE",
                          os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools",
                                       "ondaro-server", "ondaro-server.1"))


class Server:
    """A server started with `arguments`, its SCPI ports read from its log.
    VXI-11 and mDNS are left out unless `discoverable`: they meet the host's
    rpcbind and avahi-daemon, which only tests in namespaces of their own start.
    `prefix` runs the server through another command (as unshare)."""

    def __init__(self, *arguments, listen=("127.0.0.1",), environment=None, cwd=None,
                 discoverable=False, prefix=()):
        command = [*prefix, SERVER, "--scpi-port", "0", "--http-port", "0"]
        if not discoverable:
            command += ["--no-vxi11", "--no-mdns"]
        for address in listen:
            command += ["--listen", address]
        self.process = subprocess.Popen(command + list(arguments), stderr=subprocess.PIPE,
                                        text=True, errors="replace", cwd=cwd,
                                        env={**os.environ, **(environment or {})})
        self.log = []
        self.ports = {}  # (instrument, address) -> port
        self.http_ports = {}  # address -> port
        self.started = threading.Event()
        self.reader = threading.Thread(target=self._read_log, daemon=True)
        self.reader.start()
        if not self.started.wait(20):
            self.stop()
            raise AssertionError("the server did not start:\n" + "\n".join(self.log))

    def _read_log(self):
        for line in self.process.stderr:
            self.log.append(line.rstrip("\n"))
            found = re.search(r"instrument (\d+) \(.*\): SCPI on \[?([0-9a-f.:]+?)\]?:(\d+)$", line)
            if found:
                self.ports[(int(found.group(1)), found.group(2))] = int(found.group(3))
            found = re.search(r"HTTP on \[?([0-9a-f.:]+?)\]?:(\d+)$", line)
            if found:
                self.http_ports[found.group(1)] = int(found.group(2))
            if line.startswith("ondaro-server: serving"):
                self.started.set()
        self.started.set()

    def port(self, instrument=0, address="127.0.0.1"):
        return self.ports[(instrument, address)]

    def resource(self, instrument=0):
        return f"TCPIP::127.0.0.1::{self.port(instrument)}::SOCKET"

    def connect(self, instrument=0, address="127.0.0.1"):
        return socket.create_connection((address, self.port(instrument, address)), timeout=10)

    def get(self, path, address="127.0.0.1"):
        host = f"[{address}]" if ":" in address else address
        with urllib.request.urlopen(f"http://{host}:{self.http_ports[address]}{path}",
                                    timeout=10) as answer:
            return answer.headers.get_content_type(), answer.read().decode()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(20)
        self.reader.join(5)
        self.process.stderr.close()
        return code

    def logged(self, pattern, wait=2):
        """The log's lines that match, waiting a little for the first."""
        deadline = time.monotonic() + wait
        while True:
            lines = [line for line in list(self.log) if re.search(pattern, line)]
            if lines or time.monotonic() > deadline:
                return lines
            time.sleep(0.02)


class Link:
    """A raw socket link that sends messages and reads answers by lines."""

    def __init__(self, server, instrument=0, address="127.0.0.1"):
        self.socket = server.connect(instrument, address)
        self.file = self.socket.makefile("rwb")

    def send(self, message):
        self.file.write(message if isinstance(message, bytes) else message.encode() + b"\n")
        self.file.flush()

    def ask(self, message):
        self.send(message)
        return self.file.readline().decode("ascii", "replace").rstrip("\n")

    def close(self):
        self.file.close()
        self.socket.close()


class ServerTestCase(unittest.TestCase):
    arguments = ("--device", "sim")

    @classmethod
    def setUpClass(cls):
        cls.server = Server(*cls.arguments)
        cls.visa = pyvisa.ResourceManager("@py")

    @classmethod
    def tearDownClass(cls):
        cls.visa.close()
        code = cls.server.stop()
        if code != 0:
            raise AssertionError(f"the server ended with {code}:\n" + "\n".join(cls.server.log[-40:]))

    def open(self, instrument=0):
        resource = self.visa.open_resource(self.server.resource(instrument),
                                           read_termination="\n", write_termination="\n",
                                           timeout=10000)
        self.addCleanup(resource.close)
        return resource

    def link(self, instrument=0, address="127.0.0.1"):
        link = Link(self.server, instrument, address)
        self.addCleanup(link.close)
        return link


def unit_sine(count):
    return [math.sin(2 * math.pi * i / count) for i in range(count)]


def agilent33500(test, instrument=0):
    """PyMeasure's Agilent 33500 class on the test's server."""
    from pymeasure.instruments.agilent import Agilent33500
    generator = Agilent33500(test.server.resource(instrument), visa_library="@py", timeout=10000,
                             read_termination="\n", write_termination="\n")
    test.addCleanup(generator.adapter.connection.close)
    return generator


class PyvisaSocketTest(ServerTestCase):
    arguments = ("--device", "sim", "--device", "sim", "--model", "full", "--model", "compact")

    def test_identity_and_the_error_queue(self):
        instrument = self.open()
        self.assertRegex(instrument.query("*IDN?"), r"^ONDARO,full,sim,\S")
        self.assertRegex(self.open(1).query("*IDN?"), r"^ONDARO,compact,sim,")
        instrument.write("*CLS")
        self.assertEqual(instrument.query("SYST:ERR?"), '0,"No error"')
        instrument.write("SOURce:ARBitrary:RELoad 70000")
        instrument.write("NOT:A:COMMAND")
        self.assertEqual(instrument.query("SYSTem:ERRor:COUNt?"), "2")
        self.assertEqual(instrument.query("SYST:ERR:NEXT?"),
                         '-222,"Data out of range;RELoad: 70000 is out of range 0..65535 of the '
                         'full model"')
        self.assertEqual(instrument.query("syst:err?"), '-113,"Undefined header;NOT:A:COMMAND"')
        self.assertEqual(instrument.query("SYST:ERR?"), '0,"No error"')
        self.assertEqual(instrument.query("SYST:VERS?"), "1999.0")

    def test_a_block_of_floats_of_the_most_samples_plays(self):
        for index, count in ((0, 16000), (1, 10240)):
            with self.subTest(instrument=index):
                instrument = self.open(index)
                instrument.write_binary_values("DATA:ARB sine,", unit_sine(count), datatype="f")
                instrument.write("FUNC:ARB sine")
                instrument.write("OUTP ON")
                self.assertEqual(instrument.query("*OPC?"), "1")
                self.assertEqual(instrument.query("OUTP?"), "1")
                self.assertEqual(instrument.query("SYST:ERR?"), '0,"No error"')
                self.assertIn('"SINE"', instrument.query("DATA:VOL:CAT?"))
                instrument.write("OUTP OFF")
                self.assertEqual(instrument.query("OUTP?"), "0")

    def test_one_sample_too_many_or_out_of_range_is_refused_and_nothing_is_kept(self):
        instrument = self.open(1)
        instrument.write("*CLS;DATA:VOL:CLE")
        instrument.write_binary_values("DATA:ARB big,", [0.0] * 10241, datatype="f")
        self.assertEqual(instrument.query("SYST:ERR?"),
                         '-223,"Too much data;10241 samples are more than the 10240 that the '
                         'compact model uploads"')
        instrument.write("DATA:ARB wide,0,0.5,1.5,-2")
        self.assertEqual(instrument.query("SYST:ERR?"),
                         '-222,"Data out of range;samples: 2 outside -1..1, the first at [2]: 1.5"')
        instrument.write("DATA:ARB:DAC wide,0,40000")
        self.assertEqual(instrument.query("SYST:ERR?"),
                         '-222,"Data out of range;samples: 1 outside -32768..32767, the first at '
                         '[1]: 40000"')
        instrument.write("DATA:ARB:RAW wide,0,256")
        self.assertEqual(instrument.query("SYST:ERR?"),
                         '-222,"Data out of range;samples: 1 outside 0..255, the first at [1]: 256 '
                         '(the compact model would send it as 255)"')
        instrument.write("DATA:ARB:RAW wide,0,1000")
        self.assertEqual(instrument.query("SYST:ERR?"),
                         '-222,"Data out of range;samples: 1 outside 0..255, the first at [1]: '
                         '1000 (the compact model would send it as 255)"')
        self.assertEqual(instrument.query("DATA:VOL:CAT?"), '""')

    def test_what_the_instrument_lacks_is_hardware_missing(self):
        instrument = self.open(1)
        instrument.write("*CLS")
        clock = "the instrument's sample clock is not known (ondaro-server --clock gives it)"
        levels = "the instrument's output levels are not known (ondaro-server --volts gives them)"
        for command, reason in (("FUNC SIN", "the instrument plays arbitrary waveforms only"),
                                ("SOUR:ARB:TBAS 1", "the compact model has no time base"),
                                ("FUNC:ARB:SRAT 1000", clock), ("FUNC:ARB:SRAT?", clock),
                                ("FREQ 100", clock), ("FREQ?", clock), ("VOLT 1", levels),
                                ("VOLT:OFFS?", levels), ("VOLT:HIGH 1", levels), ("VOLT:LOW?", levels)):
            instrument.write(command)
            self.assertTrue(instrument.query("SYST:ERR?").startswith(f'-241,"Hardware missing;{reason}'),
                            command)

    def test_outputs_needs_a_selected_waveform(self):
        instrument = self.open()
        instrument.write("*RST;*CLS")
        instrument.write("OUTP ON")
        self.assertRegex(instrument.query("SYST:ERR?"), r'^-221,"Settings conflict;no waveform')
        instrument.write("FUNC:ARB nothing")
        self.assertRegex(instrument.query("SYST:ERR?"), r'^-221,"Settings conflict;no waveform named')


class PymeasureTest(ServerTestCase):
    """PyMeasure's Agilent 33500 class, as far as the instrument maps onto it."""

    def generator(self):
        return agilent33500(self)

    def test_shape_waveforms_by_name_and_the_output(self):
        generator = self.generator()
        self.assertEqual(generator.id, ["ONDARO", "full", "sim", generator.id[3]])
        generator.shape = "ARB"
        self.assertEqual(generator.shape, "ARB")
        generator.data_arb("dac", [round(32767 * math.sin(i / 10)) for i in range(630)],
                           data_format="DAC")
        generator.data_arb("unit", unit_sine(500), data_format="float")
        generator.arb_file = "unit"
        self.assertEqual(generator.arb_file, '"UNIT"')
        generator.output = True
        self.assertTrue(generator.output in (True, "ON", "on"))
        self.assertEqual(generator.check_errors(), [])
        generator.output = False
        self.assertTrue(generator.output in (False, "OFF", "off"))

    def test_what_does_not_map_is_hardware_missing(self):
        generator = self.generator()
        generator.write("*CLS")
        generator.shape = "SIN"
        generator.adapter.connection.timeout = 300
        with self.assertRaises(pyvisa.errors.VisaIOError):
            generator.frequency  # noqa: B018: a query the instrument cannot answer
        generator.adapter.connection.timeout = 10000
        for _ in range(2):
            code, text = generator.values("SYST:ERR?")
            self.assertEqual(code, -241)
            self.assertTrue(text.startswith('"Hardware missing;'), text)


class ClockAndLevelsTest(ServerTestCase):
    """Rates and volts from the operator's facts: a full instrument, a compact
    one with a span of its own, and a full one whose clocks leave a gap."""
    arguments = ("--device", "sim", "--device", "sim", "--device", "sim",
                 "--model", "full", "--model", "compact", "--model", "full",
                 "--clock", "48e6,12e6,1e6", "--clock", "12e6", "--clock", "48e6,10,1",
                 "--volts=-5,5", "--volts", "0,3.3", "--volts=-5,5")

    def test_a_rate_takes_the_nearest_reload_on_the_fastest_clock_that_reaches_it(self):
        cases = [  # instrument, rate asked, SRATe?, RELoad?, TBASe? (none: the compact has none)
            (0, "1000", "1000", "17536", "0"),  # 48 MHz over 48000 ticks
            (0, "100", "100", "55536", "2"),  # only the 1 MHz clock reaches it
            (0, "700", "699.994166715277", "48393", "1"),  # 17143 ticks are nearer than 17142
            (0, "MIN", "15.2587890625", "0", "2"),
            (0, "MAX", "48000000", "65535", "0"),
            (1, "1000", "1000", "53536", None),
            (1, "MAX", "300000", "65496", None),  # at least 40 ticks a sample
            (2, "100", "10", "65535", "1"),  # between the clocks' rates: the nearer end
            (2, "600", "732.421875", "0", "0"),
        ]
        for instrument, rate, shown, reload, time_base in cases:
            with self.subTest(instrument=instrument, rate=rate):
                link = self.link(instrument)
                query = ";:SOUR:ARB:REL?" + (";TBAS?" if time_base else "")
                self.assertEqual(link.ask(f"FUNC:ARB:SRAT {rate};SRAT?{query};:SYST:ERR?"),
                                 ";".join(filter(None, (shown, reload, time_base, '0,"No error"'))))

    def test_the_frequency_is_the_rate_over_the_selected_waveforms_samples(self):
        link = self.link()
        self.assertEqual(link.ask("DATA:ARB:RAW four,1,2,3,4;:FUNC:ARB four;:FREQ 250;FREQ?;"
                                  ":FUNC:ARB:SRAT?;:SOUR:ARB:REL?;:FREQ? MAX"),
                         "250;1000;17536;12000000")

    def test_what_is_out_of_reach_or_range_is_refused_and_changes_nothing(self):
        cases = [  # instrument, setting before, refused command, error
            (0, "", "FUNC:ARB:SRAT 5e7", '-222,"Data out of range;FUNCtion:ARBitrary:SRATe: 50000000 Hz '
             'is out of reach: 15.2587890625..48000000 Hz"'),
            (1, "", "FUNC:ARB:SRAT 0", '-222,"Data out of range;FUNCtion:ARBitrary:SRATe: 0 Hz is out '
             'of reach: 183.10546875..300000 Hz"'),
            (0, "DATA:VOL:CLE", "FREQ 10", '-221,"Settings conflict;FREQuency is the sample rate over '
             'the selected waveform\'s samples: FUNCtion:ARBitrary NAME selects one"'),
            (0, "DATA:ARB:RAW four,1,2,3,4;:FUNC:ARB four", "FREQ 2e7", '-222,"Data out of range;'
             'FREQuency: 20000000 Hz is out of reach: the 4 samples of FOUR play at '
             '3.814697265625..12000000 Hz"'),
            (0, "", "VOLT 11", '-222,"Data out of range;VOLTage: 11 is out of range 0..10 V peak to '
             'peak of the output\'s -5..5 V"'),
            (0, "", "VOLT -1", '-222,"Data out of range;VOLTage: -1 is out of range 0..10 V peak to '
             'peak of the output\'s -5..5 V"'),
            (1, "", "VOLT:OFFS 3.5", '-222,"Data out of range;VOLTage:OFFSet: 3.5 is out of range '
             '0..3.3 V of the output"'),
            (0, "", "VOLT:HIGH 5.5", '-222,"Data out of range;VOLTage:HIGH: 5.5 is out of range '
             '-5..5 V of the output"'),
            (0, "VOLT 4", "VOLT:OFFS 3.5", '-221,"Settings conflict;an amplitude of 4 V around an '
             'offset of 3.5 V reaches 1.5..5.5 V, beyond the output\'s -5..5 V"'),
            (0, "VOLT 2;VOLT:OFFS 4", "VOLT 3", '-221,"Settings conflict;an amplitude of 3 V around an '
             'offset of 4 V reaches 2.5..5.5 V, beyond the output\'s -5..5 V"'),
            (0, "VOLT:LOW 1", "VOLT:HIGH 0", '-221,"Settings conflict;VOLTage:HIGH: the high level, '
             '0 V, would lie below the low level, 1 V"'),
            (0, "VOLT:HIGH -1", "VOLT:LOW 0", '-221,"Settings conflict;VOLTage:LOW: the high level, '
             '-1 V, would lie below the low level, 0 V"'),
        ]
        state = "FUNC:ARB:SRAT?;:SOUR:ARB:REL?;:VOLT?;VOLT:OFFS?"
        for instrument, before, command, error in cases:
            with self.subTest(command=command):
                link = self.link(instrument)
                link.send(f"*RST;*CLS;{before}")
                kept = link.ask(state)
                link.send(command)
                self.assertEqual(link.ask("SYST:ERR?;SYST:ERR?"), error + ';0,"No error"')
                self.assertEqual(link.ask(state), kept)

    def test_the_levels_high_and_low_and_their_defaults_again_at_reset(self):
        link = self.link()
        levels = "VOLT?;VOLT:OFFS?;VOLT:HIGH?;VOLT:LOW?"
        self.assertEqual(link.ask(f"*RST;{levels}"), "10;0;5;-5")
        self.assertEqual(link.ask(f"VOLT 2;VOLT:OFFS 1;{levels}"), "2;1;2;0")
        self.assertEqual(link.ask(f"VOLT:HIGH 4;{levels}"), "4;2;4;0")  # the low level kept
        self.assertEqual(link.ask(f"VOLT:LOW -2;{levels}"), "6;1;4;-2")  # the high level kept
        self.assertEqual(link.ask(f"FUNC:ARB:SRAT 1000;*RST;{levels};:FUNC:ARB:SRAT?"),
                         "10;0;5;-5;732.421875")
        self.assertEqual(self.link(1).ask(levels), "3.3;1.65;3.3;0")  # its own span

    def test_pymeasure_sets_the_rate_the_frequency_and_the_levels(self):
        generator = agilent33500(self)
        generator.write("*RST;*CLS")
        generator.arb_srate = 1000
        self.assertEqual(generator.arb_srate, 1000)
        generator.data_arb("wave", unit_sine(500), data_format="float")
        generator.arb_file = "wave"
        generator.frequency = 4
        self.assertEqual((generator.frequency, generator.arb_srate), (4, 2000))
        self.assertEqual(generator.ask("SOUR:ARB:REL?;TBAS?").strip(), "41536;0")
        generator.amplitude = 2.5
        generator.offset = -1.25
        self.assertEqual((generator.amplitude, generator.offset), (2.5, -1.25))
        self.assertEqual((generator.voltage_high, generator.voltage_low), (0, -2.5))
        generator.voltage_high = 1.5
        self.assertEqual((generator.amplitude, generator.offset), (4, -0.5))
        self.assertEqual(generator.check_errors(), [])


class RawSocketTest(ServerTestCase):
    def test_compound_headers_and_several_answers_in_one_message(self):
        link = self.link()
        self.assertEqual(link.ask("SOUR:ARB:REL 100;TBAS 2;REL?;TBAS?;:FORM:BORD?;*OPC?"),
                         "100;2;SWAP;1")

    def test_dac_codes_map_onto_the_models_range(self):
        link = self.link()
        link.send(b"FORM:BORD NORM;:DATA:ARB:DAC dac,#18" +
                  struct.pack(">4h", -32768, 0, 32767, -1) + b"\n")
        errors, catalog = link.ask("SYST:ERR?;DATA:VOL:CAT?").split(";")
        self.assertEqual(errors, '0,"No error"')
        self.assertIn('"DAC"', catalog.split(","))
        link.send("FORM:BORD SWAP")

    def test_bad_messages_are_answered_with_errors_and_the_server_serves_on(self):
        cases = [
            (b"DATA:ARB x,#0abc\n", -161),
            (b"DATA:ARB x,#14abcdefgh\n", -102),
            (b"*IDN?\x00\n", -102),
            (b"OUTP \xff\xfe\n", -102),
            (("*CLS;" * 10000).encode() + b"FOO\n", -113),
            (b"DATA:ARB x," + b"0.5," * 5000 + b"0.5\n", 0),
        ]
        link = self.link()
        for message, code in cases:
            with self.subTest(message=message[:40]):
                link.send(b"*CLS\n")
                link.send(message)
                self.assertTrue(link.ask("SYST:ERR?").startswith(f"{code},"))
                self.assertRegex(link.ask("*IDN?"), "^ONDARO,")

    def test_a_block_cut_short_by_the_clients_end_is_an_error(self):
        link = self.link()
        local_port = link.socket.getsockname()[1]
        link.send(b"DATA:ARB x,#15abc")
        link.socket.shutdown(socket.SHUT_WR)
        self.assertEqual(link.file.read(), b"")
        opened = self.server.logged(rf"link (\d+) opened \(raw socket from 127.0.0.1:{local_port}\)")
        number = re.search(r"link (\d+) opened", opened[0]).group(1)
        self.assertTrue(self.server.logged(
            rf'link {number}: -161,"Invalid block data;the block declares 5 bytes; 3 came"'))
        self.assertRegex(self.link().ask("*IDN?"), "^ONDARO,")

    def test_ten_thousand_errors_keep_thirty_two_with_overflow_last(self):
        link = self.link()
        link.send("*CLS;" + "FOO;" * 10000 + "*WAI")
        self.assertEqual(link.ask("SYST:ERR:COUN?"), "32")
        for _ in range(31):
            self.assertTrue(link.ask("SYST:ERR?").startswith("-113,"))
        self.assertEqual(link.ask("SYST:ERR?"), '-350,"Queue overflow"')

    def test_a_message_beyond_the_largest_closes_its_link_alone(self):
        other = self.link()
        link = self.link()
        link.send(b"A" * (10 << 20))
        answer = link.file.readline()
        self.assertTrue(answer.startswith(b"-363,"), answer)
        self.assertEqual(link.file.readline(), b"")
        self.assertRegex(other.ask("*IDN?"), "^ONDARO,")

    def test_a_client_that_never_reads_blocks_no_other(self):
        silent = self.link()
        silent.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        silent.socket.settimeout(1)
        try:
            for _ in range(2000):
                silent.socket.sendall(b"*IDN?;*IDN?;*IDN?;*IDN?\n")
        except socket.timeout:
            pass
        other = self.link()
        started = time.monotonic()
        self.assertRegex(other.ask("*IDN?"), "^ONDARO,")
        self.assertLess(time.monotonic() - started, 5)


def float32_samples(count):
    """Samples as float32 carries them, which a block of floats is made of."""
    return [struct.unpack("<f", struct.pack("<f", math.sin(2 * math.pi * i / count) ** 3))[0]
            for i in range(count)]


def capture_requests(path):
    return [(t.kind, t.type, t.endpoint, t.data) for t in read_capture(path)]


def ondactl_play_requests(folder, model, samples):
    """The requests of ondactl play --loop --scale unit of `samples`, captured in `folder`."""
    with open(os.path.join(folder, "samples.txt"), "w") as listed:
        listed.write("\n".join(repr(sample) for sample in samples) + "\n")
    subprocess.run([ONDACTL, "--model", model, "--capture", "ondactl.pcap", "play", "--loop",
                    "--file", "samples.txt", "--scale", "unit"],
                   cwd=folder, check=True, capture_output=True)
    return capture_requests(os.path.join(folder, "ondactl.pcap"))


def assert_requests_as_ondactls(test, by_server, by_ondactl):
    # The server asks for the firmware version (*IDN?) once the port is open.
    opening = 8
    test.assertEqual(by_server[:opening], by_ondactl[:opening])
    test.assertTrue(by_server[opening + 3][3].startswith(b"OndaSim"))
    test.assertEqual(by_server[opening + 4:], by_ondactl[opening:])


class WireTest(unittest.TestCase):
    """What reaches the instrument for a waveform sent through PyVISA is what
    ondactl sends for the same samples: request for request."""

    def test_the_server_sends_what_ondactl_play_sends(self):
        # At the default levels of a span the operator gave, the same values.
        for model, count, facts in (("full", 16000, ()), ("compact", 777, ()),
                                    ("full", 16000, ("--volts=-1.5,2.5",))):
            with self.subTest(model=model, facts=facts), tempfile.TemporaryDirectory() as folder:
                samples = float32_samples(count)
                by_ondactl = ondactl_play_requests(folder, model, samples)
                # Captures by short paths, which a device name holds under any TMPDIR.
                served = os.path.join(folder, "server.pcap")
                server = Server("--model", model, "--device", "sim,capture=server.pcap", *facts,
                                cwd=folder)
                try:
                    instrument = pyvisa.ResourceManager("@py").open_resource(
                        server.resource(), read_termination="\n", write_termination="\n")
                    instrument.write_binary_values("DATA:ARB wave,", samples, datatype="f")
                    instrument.write("FUNC:ARB wave;:OUTP ON")
                    self.assertEqual(instrument.query("*OPC?;SYST:ERR?"), '1;0,"No error"')
                    instrument.close()
                finally:
                    self.assertEqual(server.stop(), 0)
                assert_requests_as_ondactls(self, capture_requests(served), by_ondactl)


def resident_kib(pid):
    """The resident memory of a process and its children (the workers)."""
    with open(f"/proc/{pid}/task/{pid}/children") as children:
        processes = [pid] + [int(child) for child in children.read().split()]
    total = 0
    for process in processes:
        with open(f"/proc/{process}/status") as status:
            total += int(re.search(r"^VmRSS:\s+(\d+) kB", status.read(), re.M).group(1))
    return total


def converse_at_once(links, rounds, failures):
    """Each link, a thread of its own, asks `rounds` queries whose answer is its
    own: an event enable value of its own and the identity of its instrument.
    `links` holds (ask, identity) pairs; what went wrong goes to `failures`."""

    def converse(number, ask, identity):
        for query in range(rounds):
            value = (number * 7 + query) % 256
            answer = ask(f"*ESE {value};*ESE?;*IDN?").rstrip("\n")
            if not answer.startswith(f"{value};{identity}"):
                failures.append((number, query, answer))
                return

    threads = [threading.Thread(target=converse, args=(number, *link))
               for number, link in enumerate(links)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def assert_served_under_load(test, server, links, queries):
    """`queries` on each of `links` at once, every answer right, and the
    server's memory flat between the first hundred and the last."""
    failures = []
    memory = []
    converse_at_once(links, 100, failures)
    memory.append(resident_kib(server.process.pid))
    converse_at_once(links, queries - 100, failures)
    memory.append(resident_kib(server.process.pid))
    test.assertEqual(failures, [])
    # Flat: what tens of thousands more queries left behind is within a few
    # pages per link (a sanitizer's runtime keeps freed memory in quarantine:
    # not there).
    if not os.environ.get("ONDARO_SANITIZED"):
        test.assertLess(memory[1] - memory[0], 1024, memory)
    print(f"resident: {memory[0]} KiB after 100 queries a link, {memory[1]} KiB after {queries}",
          file=sys.stderr)


class LoadTest(unittest.TestCase):
    LINKS = 64
    QUERIES = 1000

    def test_many_links_on_two_instruments_each_get_their_own_answers(self):
        server = Server("--device", "sim", "--device", "sim", "--max-links", "32")
        try:
            links = [Link(server, number % 2) for number in range(self.LINKS)]
            assert_served_under_load(self, server, [(link.ask, "ONDARO,") for link in links],
                                     self.QUERIES)
            for link in links:
                link.close()
        finally:
            self.assertEqual(server.stop(), 0)


class FirmwareTest(unittest.TestCase):
    BLINK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "blink.hex")
    FIRMWARE_LOAD = 0xA0

    def test_a_block_of_intel_hex_is_loaded_and_a_bad_one_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            captured = os.path.join(folder, "boot.pcap")
            temporary = os.path.join(folder, "t")
            os.mkdir(temporary)
            # Short paths, relative to the server's folder, under any TMPDIR.
            server = Server("--device", "sim,capture=boot.pcap", environment={"TMPDIR": "t"},
                            cwd=folder)
            try:
                link = Link(server)
                with open(self.BLINK, "rb") as hex_file:
                    firmware = b"# blink, with the comment and blank line fxload skips\n\n" + hex_file.read()
                length = str(len(firmware)).encode()
                link.send(b"DIAG:FIRM:LOAD #" + str(len(length)).encode() + length + firmware + b"\n")
                self.assertEqual(link.ask("SYST:ERR?"), '0,"No error"')
                link.send(b"DIAG:FIRM:LOAD #15hello\n")
                self.assertEqual(link.ask("SYST:ERR?"),
                                 '-224,"Illegal parameter value;the block was refused as Intel HEX; '
                                 'nothing was sent"')
                link.send(b"DIAG:FIRM:LOAD '/etc/passwd'\n")
                self.assertRegex(link.ask("SYST:ERR?"), r'^-104,"Data type error;the firmware comes as a block')
                self.assertRegex(link.ask("*IDN?"), "^ONDARO,full,sim capture=")
                link.close()
            finally:
                self.assertEqual(server.stop(), 0)
            written = [t.data for t in read_capture(captured)
                       if t.kind == "S" and t.type == CONTROL and t.setup[1] == self.FIRMWARE_LOAD]
            self.assertIn(bytes.fromhex("75B2FF6380FF7F007E00DEFEDFFA80F3"), written)
            self.assertEqual(os.listdir(temporary), [])  # the private copy is gone

    def test_a_long_device_name_and_temporary_folder_are_taken_whole(self):
        # Longer than SetPortOpen's 51 bytes and SendBOOT's 49: ondaro_open and
        # ondaro_boot take them. (A library without them: instrument_firmware_test.)
        with tempfile.TemporaryDirectory() as folder:
            long_folder = os.path.join(folder, "a_rather_long_folder_for_the_captures_of_the_lab")
            temporary = os.path.join(long_folder, "x" * 40)
            os.makedirs(temporary)
            captured = os.path.join(long_folder, "boot.pcap")
            device = "sim,capture=" + captured
            self.assertGreater(len(device), 64)
            self.assertGreater(len(temporary), 64)
            server = Server("--device", device, environment={"TMPDIR": temporary})
            try:
                link = Link(server)
                self.assertIn(os.path.basename(long_folder), link.ask("*IDN?"))
                link.send(b"DIAG:FIRM:LOAD #211:00000001FF\n")
                self.assertEqual(link.ask("SYST:ERR?"), '0,"No error"')
                link.close()
            finally:
                self.assertEqual(server.stop(), 0)
            loads = [t for t in read_capture(captured)
                     if t.kind == "S" and t.type == CONTROL and t.setup[1] == self.FIRMWARE_LOAD]
            self.assertGreater(len(loads), 0)  # the CPU held and released
            self.assertEqual(os.listdir(temporary), [])


class RestartTest(unittest.TestCase):
    def test_output_on_again_restarts_the_waveform_on_the_instrument_without_an_upload(self):
        with tempfile.TemporaryDirectory() as folder:
            captured = os.path.join(folder, "server.pcap")
            server = Server("--device", "sim,capture=server.pcap", cwd=folder)
            link = Link(server)
            link.send("DATA:ARB:RAW w,1,2,3;:FUNC:ARB w;:OUTP ON;OUTP OFF;OUTP ON")
            self.assertEqual(link.ask("OUTP?;SYST:ERR?"), '1;0,"No error"')
            link.send("DATA:ARB:RAW w,4,5,6;:OUTP ON")  # new samples: uploaded again
            self.assertEqual(link.ask("SYST:ERR?"), '0,"No error"')
            link.close()
            self.assertEqual(server.stop(), 0)
            data = [t.data for t in read_capture(captured)
                    if t.kind == "S" and t.type == BULK and t.endpoint == 0x02]
            self.assertEqual(data, [bytes([1, 0, 2, 0, 3, 0]), bytes([4, 0, 5, 0, 6, 0])])


class DacCodesTest(unittest.TestCase):
    """DATA:ARB:DAC maps -32768..32767 linearly onto the model's values, as
    the samples reach the instrument."""

    def test_the_codes_reach_the_instrument_as_the_models_values(self):
        codes = (-32768, 0, 32767, -1, 16384)
        for model, expected in (("full", bytes([0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0xC0])),
                                ("compact", bytes([0, 128, 255, 127, 191]))):
            with self.subTest(model=model), tempfile.TemporaryDirectory() as folder:
                captured = os.path.join(folder, "server.pcap")
                server = Server("--model", model, "--device", "sim,capture=server.pcap", cwd=folder)
                link = Link(server)
                link.send(b"DATA:ARB:DAC w,#210" + struct.pack("<5h", *codes) +
                          b";:FUNC:ARB w;:OUTP ON\n")
                self.assertEqual(link.ask("SYST:ERR?"), '0,"No error"')
                link.close()
                self.assertEqual(server.stop(), 0)
                data = [t.data for t in read_capture(captured)
                        if t.kind == "S" and t.type == BULK and t.endpoint == 0x02]
                self.assertEqual(data, [expected])


class LevelsCaptureTest(unittest.TestCase):
    """The levels scale waveforms at unit scale and DAC codes as they are
    uploaded, from the next OUTPut ON; the instrument's own values stay as given."""

    def test_what_reaches_the_instrument_at_levels_of_a_span_of_0_to_10_volts(self):
        with tempfile.TemporaryDirectory() as folder:
            server = Server("--device", "sim,capture=server.pcap", "--volts", "0,10", cwd=folder)
            link = Link(server)
            link.send("DATA:ARB unit,-1,-0.25,0,0.3,1;:DATA:ARB:DAC dac,-32768,0,32767;"
                      ":DATA:ARB:RAW raw,1,2,3")
            link.send("FUNC:ARB unit;:OUTP ON")  # the whole span: as without levels
            link.send("VOLT 4;VOLT:OFFS 6")  # 4..8 V, from the next start
            self.assertEqual(link.ask("OUTP?;SYST:ERR?"), '1;0,"No error"')
            link.send("OUTP ON;OUTP ON")  # uploaded at the new levels, then restarted
            link.send("FUNC:ARB dac;:OUTP ON;:FUNC:ARB raw;:OUTP ON")
            self.assertEqual(link.ask("SYST:ERR?"), '0,"No error"')
            link.close()
            self.assertEqual(server.stop(), 0)
            data = [t.data for t in read_capture(os.path.join(folder, "server.pcap"))
                    if t.kind == "S" and t.type == BULK and t.endpoint == 0x02]
            # Volts v as values: round(v / 10 * 65535).
            self.assertEqual(data, [struct.pack("<5H", 0, 24576, 32768, 42598, 65535),
                                    struct.pack("<5H", 26214, 36044, 39321, 43253, 52428),
                                    struct.pack("<3H", 26214, 39321, 52428),
                                    struct.pack("<3H", 1, 2, 3)])


class OptionsTest(unittest.TestCase):
    def test_wrong_clocks_and_volts_stop_the_start_with_a_clear_line(self):
        cases = [
            (("--clock", "1e6"), "--clock: the full model takes 3 frequencies in Hz, one for each "
             "time base (TBASe 0..2); '1e6' gives 1"),
            (("--device", "sim", "--device", "sim", "--model", "full", "--model", "compact",
              "--clock", "1,2,3"), "--clock: the compact model takes 1 frequency in Hz, having no "
             "time base; '1,2,3' gives 3"),
            (("--clock", "1e6,0,1"), "--clock: 0 in '1e6,0,1' is not a frequency above 0 Hz"),
            (("--clock", "1e6,-5,1"), "--clock: -5 in '1e6,-5,1' is not a frequency above 0 Hz"),
            (("--clock", "1e6,inf,1"), "--clock: 'inf' in '1e6,inf,1' is not a finite number"),
            (("--clock", "1e6,,1"), "--clock: '' in '1e6,,1' is not a finite number"),
            (("--clock", ""), "--clock: '' in '' is not a finite number"),
            (("--volts", "5,0"), "--volts: LOW,HIGH, the volts at the instrument's lowest value "
             "and at its highest, LOW below HIGH; not '5,0'"),
            (("--volts", "1,1"), "LOW below HIGH; not '1,1'"),
            (("--volts", "1"), "LOW below HIGH; not '1'"),
            (("--volts", "nan,1"), "--volts: 'nan' in 'nan,1' is not a finite number"),
            (("--device", "sim", "--device", "sim", "--device", "sim", "--volts", "0,1",
              "--volts", "0,2"), "--volts: give one for every instrument, or one for them all"),
        ]
        for arguments, line in cases:
            with self.subTest(arguments=arguments):
                ended = subprocess.run([SERVER, "--no-vxi11", "--no-mdns", "--scpi-port", "0",
                                        "--http-port", "0", *arguments],
                                       capture_output=True, text=True, timeout=20)
                self.assertEqual(ended.returncode, 1)
                self.assertIn(line, ended.stderr)
                self.assertNotIn("worker process", ended.stderr)


class StopOnExitTest(unittest.TestCase):
    """The waveform keeps playing when the server ends, unless --stop-on-exit."""

    def last_command(self, path):
        return [t.data for t in read_capture(path)
                if t.kind == "S" and t.type == BULK and t.endpoint == 0x01][-1]

    def test_the_server_stops_the_waveform_only_when_asked(self):
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run([ONDACTL, "--capture", "stop.pcap", "stop"], cwd=folder, check=True,
                           capture_output=True)
            stop = self.last_command(os.path.join(folder, "stop.pcap"))
            for options, stops in (((), False), (("--stop-on-exit",), True)):
                captured = os.path.join(folder, f"server-{stops}.pcap")
                server = Server("--device", f"sim,capture=server-{stops}.pcap", *options, cwd=folder)
                link = Link(server)
                link.send("DATA:ARB:RAW w,1,2,3;:FUNC:ARB w;:OUTP ON")
                self.assertEqual(link.ask("SYST:ERR?"), '0,"No error"')
                link.close()
                self.assertEqual(server.stop(), 0)
                self.assertEqual(self.last_command(captured) == stop, stops, options)


LXI = "{http://www.lxistandard.org/InstrumentIdentification/1.0}"


class HttpTest(ServerTestCase):
    arguments = ("--device", "sim", "--device", "sim,version=<b>&'x\"", "--model", "compact")

    def test_the_identification_holds_the_identity_and_the_visa_strings(self):
        content_type, text = self.server.get("/lxi/identification")
        self.assertEqual(content_type, "text/xml")
        root = ElementTree.fromstring(text)
        identity = self.link().ask("*IDN?").split(",")
        self.assertEqual([root.find(LXI + field).text for field in
                          ("Manufacturer", "Model", "SerialNumber", "FirmwareRevision")], identity)
        addresses = [element.text for element in root.iter(LXI + "InstrumentAddressString")]
        self.assertEqual(addresses, [
            f"TCPIP::127.0.0.1::{self.server.port(0)}::SOCKET", "TCPIP::127.0.0.1::INSTR",
            "TCPIP::127.0.0.1::inst0::INSTR", f"TCPIP::127.0.0.1::{self.server.port(1)}::SOCKET",
            "TCPIP::127.0.0.1::inst1::INSTR"])

    def test_the_welcome_page_escapes_what_the_instrument_says(self):
        content_type, page = self.server.get("/")
        self.assertEqual(content_type, "text/html")
        self.assertIn("<td>compact</td>", page)
        self.assertIn("<td>sim,version=&lt;b&gt;&amp;&#39;x&quot;</td>", page)
        self.assertIn("status byte", page)
        self.assertIn(f"HTTP on port {self.server.http_ports['127.0.0.1']} on 127.0.0.1;", page)
        self.assertNotIn("<b>", page)
        self.assertIn(f"TCPIP::127.0.0.1::{self.server.port(1)}::SOCKET", page)

    def test_other_paths_and_methods_are_refused(self):
        with self.assertRaises(urllib.error.HTTPError) as refused:
            self.server.get("/lxi/nothing")
        self.assertEqual(refused.exception.code, 404)


class WorkerTest(unittest.TestCase):
    def test_a_killed_worker_is_started_again_and_the_other_instrument_serves_on(self):
        server = Server("--device", "sim", "--device", "sim")
        try:
            pids = [int(re.search(r"worker process (\d+)", line).group(1))
                    for line in server.logged(r"worker process \d+")]
            self.assertEqual(len(pids), 2)
            first = Link(server, 0)
            beside = Link(server, 0)
            second = Link(server, 1)
            first.send("DATA:ARB:RAW kept,1,2,3")
            self.assertEqual(first.ask("DATA:VOL:CAT?"), '"KEPT"')
            os.kill(pids[0], signal.SIGKILL)
            self.assertRegex(second.ask("*IDN?"), "^ONDARO,")
            self.assertRegex(first.ask("*IDN?"), r'^-240,"Hardware error;the instrument\'s worker')
            self.assertRegex(first.ask("*IDN?"), "^ONDARO,")
            self.assertTrue(server.logged(r"instrument 0 .*worker was killed by signal 9; started it"))
            # What the lost worker kept is gone, and each of its links is told so once.
            self.assertEqual(first.ask("DATA:VOL:CAT?"), '""')
            for link in (first, beside):
                self.assertRegex(link.ask("SYST:ERR?"), r'^-315,"Configuration memory lost;')
                self.assertEqual(link.ask("SYST:ERR?"), '0,"No error"')
            self.assertEqual(second.ask("SYST:ERR?"), '0,"No error"')
            for link in (first, beside, second):
                link.close()
        finally:
            self.assertEqual(server.stop(), 0)

    def test_a_hung_worker_is_started_again_after_the_timeout(self):
        server = Server("--device", "sim", "--worker-timeout", "1")
        try:
            pid = int(re.search(r"worker process (\d+)",
                                server.logged(r"worker process \d+")[0]).group(1))
            link = Link(server)
            os.kill(pid, signal.SIGSTOP)
            started = time.monotonic()
            self.assertRegex(link.ask("*IDN?"), r'^-240,"Hardware error;the instrument\'s worker')
            self.assertGreaterEqual(time.monotonic() - started, 1)
            self.assertTrue(server.logged(r"instrument 0 .*worker stopped answering; started it again"))
            self.assertRegex(link.ask("*IDN?"), "^ONDARO,")
            link.close()
        finally:
            self.assertEqual(server.stop(), 0)

    def test_the_most_links_then_a_clear_refusal(self):
        server = Server("--device", "sim", "--max-links", "2")
        try:
            links = [Link(server), Link(server)]
            for link in links:
                self.assertRegex(link.ask("*IDN?"), "^ONDARO,")
            refused = Link(server)
            self.assertRegex(refused.file.readline().decode(), r'^-200,".*most links \(2\)')
            refused.close()
            for link in links:
                link.close()
        finally:
            server.stop()

    def test_ipv6_loopback_and_an_idle_link_closed(self):
        server = Server("--device", "sim", "--idle-timeout", "1", listen=("127.0.0.1", "::1"))
        try:
            link = Link(server, 0, "::1")
            self.assertRegex(link.ask("*IDN?"), "^ONDARO,")
            time.sleep(1.5)
            self.assertEqual(link.file.readline(), b"")
            link.close()
            self.assertTrue(server.logged(r"idle for 1 s; closed"))
        finally:
            server.stop()


class ManualTest(unittest.TestCase):
    def test_the_manual_lists_every_command_with_the_exports_it_calls(self):
        listed = subprocess.run([SERVER, "--commands"], capture_output=True, text=True, check=True)
        table = [line.split("\t") for line in listed.stdout.splitlines()]
        with open(MAN_PAGE, encoding="utf-8") as page:
            commands = page.read().split(".SH COMMANDS\n")[1].split("\n.SH ")[0]
        entries = re.findall(r"^\.TP\n\.B (.*)\n(.*)$", commands.replace("\\-", "-"), re.M)
        self.assertEqual([header for header, _ in entries], [row[0] for row in table])
        for (header, text), (_, exports, summary) in zip(entries, table):
            self.assertIn(summary[1:], text, header)
            if exports != "-":
                self.assertIn(f"({exports})", text, header)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
