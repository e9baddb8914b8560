"""ondaro-server's web panel in a real browser: Debian's headless Chromium
driven by Selenium loads the panel from a server on the simulated instrument
with a capture, on loopback and ports the system picks. What the page sends is
read back from the capture, and its shapes are held to ondactl's.

ctest runs one test class per test: panel_test.py CLASS. ONDARO_SERVER names
the server, ONDACTL the tool; ONDARO_PANEL_ARTEFACTS the folder that the
screenshots are written to.
"""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from server_test import ONDACTL, Link, Server  # noqa: E402
from usbmon_capture import BULK, read_capture  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

ARTEFACTS = os.environ.get("ONDARO_PANEL_ARTEFACTS", os.path.join(tempfile.gettempdir(), "panel"))
COMMAND_ENDPOINT = 0x01
DATA_ENDPOINT = 0x02
ONCE, REPEAT, STOP, STATUS_QUERY = 2, 3, 4, 21  # the full model's command codes
PASSWORD = "correct horse"


def bulk_writes(path, endpoint):
    return [t.data for t in read_capture(path)
            if t.kind == "S" and t.type == BULK and t.endpoint == endpoint]


def commands(path):
    """The commands sent but the status queries, which the page's polling makes."""
    return [data for data in bulk_writes(path, COMMAND_ENDPOINT) if data[0] != STATUS_QUERY]


def sent_samples(path):
    """The full model's samples in the capture's uploads, 16 bits each."""
    data = b"".join(bulk_writes(path, DATA_ENDPOINT))
    return list(struct.unpack(f"<{len(data) // 2}H", data))


def ondactl_samples(folder, *shape_options):
    """The samples that ondactl play sends for these options, from its capture."""
    # By a short path, which a device name holds under any TMPDIR.
    capture = f"ondactl-{len(os.listdir(folder))}.pcap"
    subprocess.run([ONDACTL, "--capture", capture, "play", *shape_options], check=True,
                   capture_output=True, cwd=folder)
    return sent_samples(os.path.join(folder, capture))


def start_browser(width, height):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     f"--window-size={width},{height}", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update"):
        options.add_argument(argument)
    # Chromium's sockets live in its temporary folder, whose path a long
    # TMPDIR makes longer than a socket's address holds.
    service = Service("/usr/bin/chromedriver", env={**os.environ, "TMPDIR": "/tmp"})
    browser = webdriver.Chrome(service=service, options=options)
    # A window is at least 500 px wide: the page itself is made as narrow as asked.
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                            {"width": width, "height": height, "deviceScaleFactor": 1,
                             "mobile": False})
    return browser


class PanelCase(unittest.TestCase):
    """A server on sim with a capture and a password file, and a browser on its panel."""
    width, height = 1280, 1500
    password = True

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.capture = os.path.join(cls.folder.name, "served.pcap")
        arguments = ["--device", "sim,capture=served.pcap"]  # in the server's folder
        if cls.password:
            password_file = os.path.join(cls.folder.name, "password")
            with open(password_file, "w") as file:
                file.write(PASSWORD + "\n")
            arguments += ["--web-password-file", password_file]
        cls.server = Server(*arguments, cwd=cls.folder.name)
        cls.url = f"http://127.0.0.1:{cls.server.http_ports['127.0.0.1']}/"
        cls.browser = None
        try:
            cls.browser = start_browser(cls.width, cls.height)
            cls.browser.get(cls.url)
            cls.wait_for(cls, lambda: cls.samples(cls))
        except Exception:
            if cls.browser is not None:
                cls.browser.quit()
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        code = cls.server.stop()
        cls.folder.cleanup()
        if code != 0:
            raise AssertionError(f"the server ended with {code}")

    def wait_for(self, condition, timeout=10):
        return WebDriverWait(self.browser, timeout, 0.05).until(lambda _: condition())

    def samples(self):
        return self.browser.execute_script("return samples")

    def control(self, label):
        """The control that the label of this visible text names."""
        found = self.browser.find_element(By.XPATH, f"//label[normalize-space()='{label}']")
        return self.browser.find_element(By.ID, found.get_attribute("for"))

    def button(self, label):
        return self.browser.find_element(By.XPATH, f"//button[normalize-space()='{label}']")

    def message(self):
        return self.browser.find_element(By.ID, "message").text

    def press(self, label):
        """Presses the button and waits for the page to say how it went."""
        self.browser.execute_script("document.getElementById('message').textContent = ''")
        self.button(label).click()
        self.wait_for(lambda: self.message() != "")
        return self.message()

    def set_field(self, label, value):
        field = self.control(label)
        field.clear()
        field.send_keys(str(value))

    def make_shape(self, shape, samples, **fields):
        before = self.samples()
        Select(self.control("Shape")).select_by_visible_text(shape)
        self.set_field("Samples", samples)
        for label, value in {"Amplitude": 32767, "Offset": 32768, "Cycles": 1, **fields}.items():
            self.set_field(label, value)
        self.button("Make shape").click()
        self.wait_for(lambda: self.samples() != before and len(self.samples()) == samples)

    def enter_password(self, text):
        self.set_field("Password", text)

    def bulk_transfers(self):
        return commands(self.capture) + bulk_writes(self.capture, DATA_ENDPOINT)

    def upload(self, name, content):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as file:
            file.write(content)
        before = self.samples()
        self.control("Waveform file").send_keys(path)
        self.wait_for(lambda: self.samples() != before or "refused" in self.message()
                      or name in self.message())
        return self.samples()

    def screenshot(self, name):
        os.makedirs(ARTEFACTS, exist_ok=True)
        path = os.path.join(ARTEFACTS, name)
        self.browser.execute_script("window.scrollTo(0, 0)")
        self.browser.save_screenshot(path)
        return path

    def new_uploads(self, since):
        return sent_samples(self.capture)[since:]


class PanelPlayTest(PanelCase):
    def test_a_sine_of_1000_samples_plays_repeating_as_ondactl_plays_it(self):
        self.make_shape("sine", 1000)
        self.enter_password(PASSWORD)
        uploaded = len(sent_samples(self.capture))
        self.assertEqual(self.press("Play"), "Play: done")
        sent = self.new_uploads(uploaded)
        self.assertEqual(len(sent), 1000)
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(sent, ondactl_samples(folder, "--loop", "--shape", "sine",
                                                   "--samples", "1000"))
        self.assertEqual(commands(self.capture)[-1][0], REPEAT)
        # The status shown is the instrument's, and follows it without a reload.
        link = Link(self.server)
        self.browser.execute_script("window.notReloaded = true")
        self.wait_for(lambda: self.browser.find_element(By.ID, "output-state").text == "playing")
        self.assertEqual(self.browser.find_element(By.ID, "status").text, link.ask("SYST:STAT?"))
        self.assertEqual(self.browser.find_element(By.ID, "last-error").text, '0,"No error"')
        self.screenshot("panel-desktop.png")
        link.send("OUTP OFF")
        self.assertEqual(link.ask("*OPC?"), "1")
        self.wait_for(lambda: self.browser.find_element(By.ID, "output-state").text == "off")
        self.assertTrue(self.browser.execute_script("return window.notReloaded === true"))
        link.close()

    def test_play_once_restart_and_stop_send_their_commands(self):
        self.make_shape("square", 64)
        self.enter_password(PASSWORD)
        for label, code in (("Play once", ONCE), ("Restart", REPEAT), ("Stop", STOP)):
            before = len(commands(self.capture))
            self.assertEqual(self.press(label), f"{label}: done")
            self.assertEqual([data[0] for data in commands(self.capture)[before:]][-1:], [code], label)

    def test_a_freehand_stroke_changes_the_samples_that_go_out(self):
        self.make_shape("dc", 200, Amplitude=0, Offset=1000)
        self.enter_password(PASSWORD)
        canvas = self.browser.find_element(By.ID, "preview")
        # Across the middle third of the canvas, near its top: high values.
        ActionChains(self.browser).move_to_element_with_offset(canvas, -canvas.size["width"] // 6, -canvas.size["height"] // 3) \
            .click_and_hold().move_by_offset(canvas.size["width"] // 3, 0).release().perform()
        drawn = self.samples()
        changed = [i for i in range(200) if drawn[i] != 1000]
        self.assertGreater(len(changed), 40)
        self.assertEqual(changed, list(range(changed[0], changed[-1] + 1)))  # no gaps
        self.assertTrue(all(value > 50000 and value == int(value) for value in
                            (drawn[i] for i in changed)))
        uploaded = len(sent_samples(self.capture))
        self.assertEqual(self.press("Play"), "Play: done")
        self.assertEqual(self.new_uploads(uploaded), drawn)
        # Undo brings the flat line back.
        self.button("Undo").click()
        self.assertEqual(self.samples(), [1000] * 200)

    def test_the_keyboard_edits_a_sample_on_the_preview(self):
        self.make_shape("dc", 10, Amplitude=0, Offset=1000)
        canvas = self.browser.find_element(By.ID, "preview")
        canvas.send_keys(Keys.ARROW_RIGHT * 4, Keys.ARROW_UP, Keys.SHIFT + Keys.ARROW_DOWN)
        self.assertEqual(self.samples(), [1000] * 3 + [1000 + 1024 - 1] + [1000] * 6)
        self.assertEqual(self.message(), "[3]: 2023")
        self.button("Undo").click()
        self.assertEqual(self.samples()[3], 2024)

    def test_an_out_of_range_waveform_is_marked_and_its_play_refused_with_the_servers_words(self):
        self.make_shape("sine", 100, Amplitude=40000, Offset=32768)
        caption = self.browser.find_element(By.ID, "caption").text
        self.assertRegex(caption, r"outside 0\.\.65535, the first at \[\d+\]")
        self.enter_password(PASSWORD)
        uploads = len(bulk_writes(self.capture, DATA_ENDPOINT))
        self.assertRegex(self.press("Play"),
                         r'^Play refused: -222,"Data out of range;samples: \d+ outside 0\.\.65535')
        self.assertRegex(self.browser.find_element(By.ID, "last-error").text, "^-222,")
        self.assertEqual(len(bulk_writes(self.capture, DATA_ENDPOINT)), uploads)

    def test_a_wrong_password_is_refused_and_nothing_goes_out(self):
        self.make_shape("triangle", 100)
        self.enter_password("incorrect horse")
        transfers = self.bulk_transfers()
        self.assertEqual(self.press("Play"), "Play refused: wrong password")
        self.assertEqual(self.press("Stop"), "Stop refused: wrong password")
        # The status polls go on; no upload, no start, no stop.
        self.assertEqual(self.bulk_transfers(), transfers)

    def test_the_capture_downloads_as_the_operators_file(self):
        link = self.browser.find_element(By.LINK_TEXT, "Download capture")
        href = link.get_attribute("href")
        self.assertEqual(urllib.parse.urlparse(href).path, "/panel/capture")
        with urllib.request.urlopen(href, timeout=10) as response:
            downloaded = response.read()
        with open(self.capture, "rb") as file:
            self.assertEqual(downloaded[:24], file.read(24))


class PanelImportTest(PanelCase):
    def test_a_csv_imports_as_ondactl_reads_it(self):
        csv = b"\xef\xbb\xbf# exported\n100;200\t300\n\n400, 65535\n"
        self.assertEqual(self.upload("wave.csv", csv), [100, 200, 300, 400, 65535])
        self.assertIn("wave.csv: 5 samples", self.message())

    def test_a_bad_csv_is_refused_with_the_readers_words_and_the_waveform_kept(self):
        kept = self.samples()
        # Not a table (which is refused as one): rows of their own lengths.
        self.upload("bad.csv", b"1\n3,x\n")
        self.wait_for(lambda: "line 2" in self.message())
        self.assertEqual(self.message(),
                         "bad.csv: sample file 'upload', line 2, field 2: 'x' is not a whole number")
        self.assertEqual(self.samples(), kept)

    def test_a_wav_imports_at_full_scale(self):
        frames = [0, 16384, 32767, -32768, -16384, 1]
        path = os.path.join(self.folder.name, "tone.wav")
        with wave.open(path, "wb") as file:
            file.setnchannels(1)
            file.setsampwidth(2)
            file.setframerate(8000)
            file.writeframes(struct.pack(f"<{len(frames)}h", *frames))
        with open(path, "rb") as file:
            content = file.read()
        expected = [math.floor((frame / 32768 + 1) * 65535 / 2 + 0.5) for frame in frames]
        self.assertEqual(self.upload("tone.wav", content), expected)


class PanelShapesTest(unittest.TestCase):
    """The panel's shapes are ondactl's, sample for sample, noise with its seed included."""

    def test_every_shape_is_ondactls(self):
        server = Server("--device", "sim")
        try:
            base = f"http://127.0.0.1:{server.http_ports['127.0.0.1']}/panel/shape?instrument=0"
            with tempfile.TemporaryDirectory() as folder:
                for shape in ("sine", "square", "triangle", "saw", "noise", "dc"):
                    for samples, amplitude, offset, cycles, seed in (
                            (997, 30000.5, 32768, 3.25, 1), (16, 100, 2000.25, 1, 9007199254740991)):
                        with self.subTest(shape=shape, samples=samples):
                            query = urllib.parse.urlencode(dict(
                                shape=shape, samples=samples, amplitude=amplitude, offset=offset,
                                cycles=cycles, seed=seed))
                            with urllib.request.urlopen(f"{base}&{query}", timeout=10) as response:
                                panel = json.load(response)["samples"]
                            self.assertEqual(panel, ondactl_samples(
                                folder, "--shape", shape, "--samples", str(samples),
                                "--amplitude", str(amplitude), "--offset", str(offset),
                                "--cycles", str(cycles), "--seed", str(seed)))
                # Another seed, other noise.
                with urllib.request.urlopen(f"{base}&shape=noise&samples=50&amplitude=100"
                                            "&offset=1000&cycles=1&seed=2", timeout=10) as response:
                    self.assertNotEqual(json.load(response)["samples"],
                                        ondactl_samples(folder, "--shape", "noise", "--samples",
                                                        "50", "--amplitude", "100", "--offset",
                                                        "1000", "--seed", "1"))
        finally:
            self.assertEqual(server.stop(), 0)


class PanelHttpTest(unittest.TestCase):
    """Bad requests to the panel's routes get a clear refusal, and the server serves on."""

    def test_bad_requests_are_refused_and_nothing_is_sent(self):
        with tempfile.TemporaryDirectory() as folder:
            password_file = os.path.join(folder, "password")
            with open(password_file, "w") as file:
                file.write(PASSWORD + "\r\n")
            capture = os.path.join(folder, "served.pcap")
            server = Server("--device", "sim,capture=served.pcap", "--device", "sim",
                            "--web-password-file", password_file, cwd=folder)
            base = f"http://127.0.0.1:{server.http_ports['127.0.0.1']}/panel/"
            try:
                cases = (
                    ("play?instrument=0", b"1,2;*RST", 400, "whole numbers separated by commas"),
                    ("play?instrument=0", b"", 400, "no samples"),
                    ("play?instrument=0", b"1," * 16001, 400, "more than the 16000 samples"),
                    ("play?instrument=0", b"1,2,3," * 200000, 413, None),
                    ("play?instrument=2", b"1,2", 400, "instrument takes a whole number 0..1"),
                    ("timing?instrument=0&reload=70000&time_base=0", b"", 400,
                     "reload takes a whole number 0..65535"),
                    ("import?instrument=0", b"RIFF\x10\x00\x00\x00WAVEjunk", 400,
                     "cannot read WAV file 'upload'"),
                    ("shape?instrument=0&shape=sine&samples=0&amplitude=1&offset=1&cycles=1",
                     None, 400, "samples takes a whole number 1..16000"),
                    ("shape?instrument=0&shape=wobble&samples=1&amplitude=1&offset=1&cycles=1",
                     None, 400, "no such shape"),
                    ("capture?instrument=1", None, 404, "has no capture"),
                    ("../../etc/passwd", None, 404, "not found"),
                    ("play?instrument=0", None, 405, "this route takes POST"),
                    ("state?instrument=0", b"", 405, "this route takes GET"),
                )
                for path, body, status, words in cases:
                    with self.subTest(path=path[:40], body=(body or b"")[:20]):
                        request = urllib.request.Request(
                            base + path, data=body, method="GET" if body is None else "POST",
                            headers={"X-Ondaro-Password": PASSWORD})
                        with self.assertRaises(urllib.error.HTTPError) as refused:
                            urllib.request.urlopen(request, timeout=10)
                        self.assertEqual(refused.exception.code, status)
                        if words:
                            self.assertIn(words, json.load(refused.exception)["error"])
                # The password's line ending is not part of it; the right one plays.
                request = urllib.request.Request(base + "play?instrument=0", data=b"5,6,7",
                                                 headers={"X-Ondaro-Password": PASSWORD})
                with urllib.request.urlopen(request, timeout=10) as response:
                    self.assertEqual(json.load(response)["last_error"], '0,"No error"')
            finally:
                self.assertEqual(server.stop(), 0)
            self.assertEqual(sent_samples(capture), [5, 6, 7])

    def test_an_unreadable_password_file_ends_the_server_with_a_reason(self):
        result = subprocess.run([os.environ.get("ONDARO_SERVER", "ondaro-server"),
                                 "--web-password-file", "/nonexistent/password"],
                                capture_output=True, text=True, timeout=20)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr,
                         "ondaro-server: --web-password-file: cannot read '/nonexistent/password'\n")


class PanelReadOnlyTest(PanelCase):
    """Without a password file nothing changes the instrument."""
    password = False

    def test_changes_are_refused_and_the_controls_disabled(self):
        self.wait_for(lambda: not self.browser.find_element(By.ID, "read-only").get_attribute("hidden"))
        for label in ("Play", "Play once", "Restart", "Stop"):
            self.assertFalse(self.button(label).is_enabled(), label)
        request = urllib.request.Request(self.url + "panel/play?instrument=0", data=b"1,2,3",
                                         headers={"X-Ondaro-Password": ""}, method="POST")
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(request, timeout=10)
        self.assertEqual(refused.exception.code, 403)
        self.assertIn("read-only", json.load(refused.exception)["error"])
        self.assertEqual(bulk_writes(self.capture, DATA_ENDPOINT), [])


class PanelPhoneTest(PanelCase):
    """At 360 px every control is within the page's width and labelled."""
    width, height = 360, 2200

    def test_the_controls_fit_and_each_has_a_label(self):
        self.assertEqual(self.browser.execute_script("return window.innerWidth"), self.width)
        page_width = self.browser.execute_script("return document.documentElement.clientWidth")
        self.assertLessEqual(self.browser.execute_script(
            "return document.documentElement.scrollWidth"), page_width)
        controls = self.browser.find_elements(By.CSS_SELECTOR, "#panel input, #panel select, #panel button")
        self.assertGreater(len(controls), 15)
        for control in controls:
            box = control.rect
            self.assertLessEqual(box["x"] + box["width"], page_width, control.get_attribute("id"))
            if control.tag_name != "button":
                labels = self.browser.find_elements(
                    By.CSS_SELECTOR, f"label[for='{control.get_attribute('id')}']")
                self.assertTrue(labels and labels[0].text, control.get_attribute("id"))
            else:
                self.assertTrue(control.text, "a button without text")
        self.screenshot("panel-phone.png")

    def test_the_keyboard_reaches_play(self):
        self.browser.execute_script(
            "document.querySelector('a[href=\"/lxi/identification\"]').focus()")
        reached = []
        for _ in range(60):
            ActionChains(self.browser).send_keys("\t").perform()
            active = self.browser.switch_to.active_element
            reached.append(active.get_attribute("id"))
            if active.get_attribute("id") == "play":
                break
        self.assertIn("shape", reached)
        self.assertIn("file", reached)
        self.assertEqual(reached[-1], "play")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
