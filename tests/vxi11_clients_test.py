"""ondaro-server over VXI-11 as real clients drive it: PyVISA with pyvisa-py
(TCPIP::HOST::INSTR, TCPIP::HOST::instK::INSTR) and lxi-tools (lxi scpi, over
VXI-11 and raw). VXI-11 clients ask the host's rpcbind for the core channel's
port, so ctest runs this inside network and mount namespaces of its own with an
rpcbind of its own (tests/support/with_rpcbind.sh); everything here talks to
127.0.0.1 in those namespaces.

ctest runs one test class per test: vxi11_clients_test.py CLASS. ONDARO_SERVER
names the server.
"""
import os
import subprocess
import sys
import tempfile
import unittest

import pyvisa

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_test import (Link, Server, assert_requests_as_ondactls,  # noqa: E402
                         assert_served_under_load, capture_requests, float32_samples,
                         ondactl_play_requests)

MODELS = ("--model", "full", "--model", "compact")
INSTRUMENTS = ("--device", "sim", "--device", "sim", *MODELS, "--no-mdns")


def serve(prefix=()):
    return Server(*INSTRUMENTS, discoverable=True, prefix=prefix)


# Each instrument's VXI-11 resource, its model and its most samples.
RESOURCES = (("TCPIP::127.0.0.1::INSTR", "full", 16000),
             ("TCPIP::127.0.0.1::inst1::INSTR", "compact", 10240))


def sine(count):
    return [0.9 * (((i * 7) % 200) - 100) / 100 for i in range(count)]


class VisaInstrTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = serve()
        cls.manager = pyvisa.ResourceManager("@py")

    @classmethod
    def tearDownClass(cls):
        cls.manager.close()
        cls.server.stop()

    def open(self, resource):
        instrument = self.manager.open_resource(resource)
        instrument.timeout = 20000
        self.addCleanup(instrument.close)
        return instrument

    def test_identity_and_error_queue(self):
        for resource, model, _ in RESOURCES:
            with self.subTest(resource=resource):
                instrument = self.open(resource)
                self.assertRegex(instrument.query("*IDN?").strip(), rf"^ONDARO,{model},sim,")
                instrument.write("NO:SUCH:COMMand")
                self.assertTrue(instrument.query("SYST:ERR?").startswith("-113,"))
                self.assertEqual(instrument.query("SYST:ERR?").strip(), '0,"No error"')

    def test_the_largest_waveform_as_a_block_then_output(self):
        # pyvisa-py sends a write of more than 1 KB without END: the message
        # still ends where its block and LF end.
        for resource, _, samples in RESOURCES:
            with self.subTest(resource=resource):
                instrument = self.open(resource)
                instrument.write_binary_values("DATA:ARB wave,", sine(samples), datatype="f")
                self.assertEqual(instrument.query("SYST:ERR?").strip(), '0,"No error"')
                instrument.write("FUNC:ARB wave")
                instrument.write("OUTP ON")
                self.assertEqual(instrument.query("OUTP?").strip(), "1")
                self.assertEqual(instrument.query("*OPC?").strip(), "1")
                self.assertEqual(instrument.query("SYST:ERR?").strip(), '0,"No error"')
                instrument.write("OUTP OFF")

    def test_status_byte_and_device_clear(self):
        instrument = self.open(RESOURCES[0][0])
        instrument.write("*IDN?")
        self.assertTrue(instrument.read_stb() & 0x10)  # a response waits
        instrument.clear()
        self.assertFalse(instrument.read_stb() & 0x10)
        self.assertRegex(instrument.query("*IDN?"), "^ONDARO,")

    def test_an_exclusive_lock_refuses_a_second_link(self):
        resource = RESOURCES[0][0]
        holder = self.open(resource)
        other = self.open(resource)
        holder.lock_excl()
        with self.assertRaises(pyvisa.errors.VisaIOError) as refused:
            other.lock_excl(timeout=500)
        self.assertEqual(refused.exception.error_code, pyvisa.constants.StatusCode.error_resource_locked)
        with self.assertRaises(pyvisa.errors.VisaIOError):
            other.write("*RST")
        raw = self.open(f"TCPIP::127.0.0.1::{self.server.port(0)}::SOCKET")
        raw.read_termination = "\n"
        self.assertIn("locked by another link", raw.query("*IDN?"))
        self.assertRegex(holder.query("*IDN?"), "^ONDARO,")
        # The other instrument is not locked.
        self.assertRegex(self.open(RESOURCES[1][0]).query("*IDN?"), "^ONDARO,compact")
        holder.unlock()
        other.lock_excl()
        self.assertRegex(other.query("*IDN?"), "^ONDARO,")
        other.unlock()


class WireTest(unittest.TestCase):
    """What reaches each instrument for a waveform of its most samples sent
    through PyVISA over VXI-11 is what ondactl sends for the same samples:
    request for request."""

    def test_the_server_sends_what_ondactl_play_sends(self):
        with tempfile.TemporaryDirectory() as folder:
            # Captures by short paths, which a device name holds under any TMPDIR.
            server = Server("--device", "sim,capture=full.pcap", "--device",
                            "sim,capture=compact.pcap", *MODELS, "--no-mdns", discoverable=True,
                            cwd=folder)
            manager = pyvisa.ResourceManager("@py")
            try:
                for resource, model, count in RESOURCES:
                    with self.subTest(resource=resource):
                        instrument = manager.open_resource(resource)
                        instrument.write_binary_values("DATA:ARB wave,", float32_samples(count),
                                                       datatype="f")
                        instrument.write("FUNC:ARB wave;:OUTP ON")
                        self.assertEqual(instrument.query("*OPC?;SYST:ERR?").strip(),
                                         '1;0,"No error"')
                        instrument.close()
            finally:
                manager.close()
                self.assertEqual(server.stop(), 0)
            for _, model, count in RESOURCES:
                with self.subTest(model=model):
                    played = os.path.join(folder, model)
                    os.mkdir(played)
                    by_ondactl = ondactl_play_requests(played, model, float32_samples(count))
                    assert_requests_as_ondactls(
                        self, capture_requests(os.path.join(folder, f"{model}.pcap")), by_ondactl)


class LoadTest(unittest.TestCase):
    """64 links at once, 1000 queries each, over two instruments: each answer
    its link's own, the server's memory flat."""

    LINKS = 64
    QUERIES = 1000

    def setUp(self):
        self.server = serve()
        self.addCleanup(lambda: self.assertEqual(self.server.stop(), 0))
        self.manager = pyvisa.ResourceManager("@py")
        self.addCleanup(self.manager.close)

    def vxi11_link(self, number):
        resource, model, _ = RESOURCES[number % 2]
        instrument = self.manager.open_resource(resource)
        instrument.timeout = 20000
        self.addCleanup(instrument.close)
        return instrument.query, f"ONDARO,{model},"

    def raw_link(self, number):
        link = Link(self.server, number % 2)
        self.addCleanup(link.close)
        return link.ask, f"ONDARO,{RESOURCES[number % 2][1]},"

    def test_vxi11_links(self):
        links = [self.vxi11_link(number) for number in range(self.LINKS)]
        assert_served_under_load(self, self.server, links, self.QUERIES)

    def test_vxi11_and_raw_socket_links_at_once(self):
        links = [(self.vxi11_link if number % 4 < 2 else self.raw_link)(number)
                 for number in range(self.LINKS)]
        assert_served_under_load(self, self.server, links, self.QUERIES)


class LxiToolsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = serve()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def lxi(self, *arguments):
        done = subprocess.run(["lxi", "scpi", "-a", "127.0.0.1", *arguments], capture_output=True,
                              text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout.strip()

    def test_scpi_over_vxi11_and_raw(self):
        self.assertRegex(self.lxi("*IDN?"), r"^ONDARO,full,sim,")
        self.assertRegex(self.lxi("-r", "-p", str(self.server.port(0)), "*IDN?"),
                         r"^ONDARO,full,sim,")
        self.assertRegex(self.lxi("-r", "-p", str(self.server.port(1)), "*IDN?"),
                         r"^ONDARO,compact,sim,")


class RegistrationTest(unittest.TestCase):
    """rpcbind knows the core channel on each family the server listens on,
    and forgets it when the server ends."""

    CORE = "395183"  # the core channel's program, 0x0607AF

    def rpcinfo(self, *arguments):
        return subprocess.run(["rpcinfo", *arguments], capture_output=True, text=True, timeout=30)

    def test_each_family_while_serving_and_nothing_after(self):
        server = Server(*INSTRUMENTS, discoverable=True, listen=("127.0.0.1", "::1"))
        try:
            for transport, address in (("tcp", "127.0.0.1"), ("tcp6", "::1")):
                with self.subTest(transport=transport):
                    answered = self.rpcinfo("-T", transport, address, self.CORE, "1")
                    self.assertEqual(answered.returncode, 0, answered.stdout + answered.stderr)
        finally:
            self.assertEqual(server.stop(), 0)
        self.assertNotIn(self.CORE, self.rpcinfo("-p", "127.0.0.1").stdout)


class WithoutDaemonsTest(unittest.TestCase):
    """A host without rpcbind and without avahi-daemon: a line says so for
    each, and the rest is served."""

    def test_a_line_for_each_and_the_rest_is_served(self):
        # Namespaces of its own, with loopback and no daemon, on the network or
        # at a socket in /run.
        prefix = ("unshare", "--net", "--mount", "--propagation", "private", "--", "bash", "-c",
                  'mount -t tmpfs empty /run && ip link set lo up && exec "$@"', "-")
        server = Server(*INSTRUMENTS[:-1], discoverable=True, prefix=prefix)
        try:
            for daemon in ("rpcbind", "mdns: "):
                with self.subTest(daemon=daemon):
                    lines = [line for line in server.log if daemon in line]
                    self.assertEqual(len(lines), 1, server.log)
            answered = subprocess.run(
                ["nsenter", f"--net=/proc/{server.process.pid}/ns/net", "lxi", "scpi", "-r", "-a",
                 "127.0.0.1", "-p", str(server.port(0)), "*IDN?"],
                capture_output=True, text=True, timeout=30)
            self.assertRegex(answered.stdout, r"^ONDARO,full,sim,")
        finally:
            self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]])
