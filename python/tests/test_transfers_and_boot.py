"""Raw transfers, and loading firmware from Intel HEX files."""

import os
import pathlib
import tempfile
import threading
import time

import pytest

import ondaro
from ondaro import _library
from conftest import COMMAND_ENDPOINT, DATA_ENDPOINT, bulk_writes, firmware_writes, read_capture

VERSION_QUERY = 0x11
CPU_CONTROL = 0xE600
FIRMWARE = bytes(range(0x10, 0x30))
symlink = os.symlink


def intel_hex(address, data):
    """One data record and the end record."""
    lines = []
    for fields in (bytes([len(data), address >> 8, address & 0xFF, 0]) + data,
                   bytes([0, 0, 0, 1])):
        lines.append(":" + (fields + bytes([-sum(fields) & 0xFF])).hex().upper() + "\n")
    return "".join(lines)


def test_send_then_receive_is_a_query_by_hand(model, capture):
    with ondaro.open(f"sim,version=by hand,capture={capture}", model) as generator:
        assert generator.send(1, bytes([VERSION_QUERY])) == 1
        assert generator.receive(2, 16) == b"by hand".ljust(16, b"\0")
    assert bulk_writes(capture, COMMAND_ENDPOINT)[-1] == bytes([VERSION_QUERY])


def test_a_short_reply_returns_the_bytes_that_came():
    with ondaro.open("sim,reply=5,version=short") as generator:
        generator.send(1, bytes([VERSION_QUERY]))
        assert generator.receive(2, 64) == b"short"


@pytest.mark.parametrize("device, call", [
    ("sim,link=down", lambda generator: generator.send(1, b"\x11")),
    ("sim,link=down", lambda generator: generator.receive(2, 64)),
    ("sim,version=no pipe 9", lambda generator: generator.send(9, b"\x11")),
])
def test_a_transfer_that_moves_nothing_raises(device, call):
    with ondaro.open(device) as generator, pytest.raises(ondaro.TransferFailed):
        call(generator)


@pytest.mark.parametrize("call", [
    lambda generator: generator.send(1, b""),
    lambda generator: generator.receive(2, 0),
    lambda generator: generator.send(1 << 31, b"\x11"),
])
def test_transfer_arguments_out_of_range_are_refused(call):
    with ondaro.open("sim,version=arguments") as generator, pytest.raises(ValueError):
        call(generator)


@pytest.mark.parametrize("call, message", [
    # On an OUT pipe, the library's GetPipe would send zero bytes and call them received.
    (lambda generator: generator.receive(0, 8), "pipe 0 is the sample data pipe, which goes out"),
    (lambda generator: generator.receive(1, 8), "pipe 1 is the command pipe, which goes out"),
    # On the IN pipe, a send would read and call the bytes sent.
    (lambda generator: generator.send(2, b"\x11"), "pipe 2 is the reply pipe, which goes in"),
])
def test_a_transfer_against_the_pipe_direction_is_refused_and_nothing_moves(call, message,
                                                                             capture):
    with ondaro.open(f"sim,version=way,capture={capture}") as generator:
        opened = len(read_capture(capture))
        with pytest.raises(ValueError, match=message):
            call(generator)
        assert len(read_capture(capture)) == opened


def swapped_pipe_table(generator):
    """The link state of an instrument whose pipe table turns the protocol's
    directions round: pipes 0 and 1 IN, pipe 2 OUT."""
    state = generator._library.link_state()
    for pipe in range(3):
        state.pipe_is_in[pipe] = pipe != 2
    return state


@pytest.mark.parametrize("call, message", [
    (lambda generator: generator.receive(2, 8), "gives pipe 2 as OUT: receive takes"),
    (lambda generator: generator.send(1, b"\x11"), "gives pipe 1 as IN: send takes"),
])
def test_a_transfer_against_the_instruments_own_pipe_table_is_refused(call, message, capture,
                                                                      monkeypatch):
    with ondaro.open(f"sim,version=table,capture={capture}") as generator:
        state = swapped_pipe_table(generator)
        monkeypatch.setattr(generator._library, "link_state", lambda: state)
        opened = len(read_capture(capture))
        with pytest.raises(ondaro.TransferFailed, match=message):
            call(generator)
        assert len(read_capture(capture)) == opened


def test_send_counts_what_moved_through_the_block_form(capture):
    with ondaro.open(f"sim,version=block,capture={capture}") as generator:
        assert generator.send(0, bytes(range(100))) == 100
        assert bulk_writes(capture, DATA_ENDPOINT) == [bytes(range(100))]


def test_lengths_are_bounded_by_what_one_transfer_moves():
    assert ondaro.MAX_TRANSFER == 65536
    with ondaro.open("sim,version=lengths") as generator:
        for call in (lambda: generator.receive(2, ondaro.MAX_TRANSFER + 1),
                     lambda: generator.receive(2, 1 << 28),
                     lambda: generator.send(1, bytes(ondaro.MAX_TRANSFER + 1))):
            with pytest.raises(ValueError, match="1..65536"):
                call()
        generator.send(1, bytes([VERSION_QUERY]))
        assert generator.receive(2, ondaro.MAX_TRANSFER) == b"lengths".ljust(64, b"\0")


def test_a_nul_in_a_name_or_path_is_refused(capture):
    for call in (lambda: ondaro.open("sim\0,busy=forever"),
                 lambda: ondaro.open(f"sim\0,capture={capture}".encode()),
                 lambda: ondaro.boot(f"sim\0,capture={capture}", "any.hex"),
                 lambda: ondaro.boot("sim", "any\0.hex")):
        with pytest.raises(ValueError, match="NUL"):
            call()
    assert not os.path.exists(capture)


def test_a_boot_holds_up_no_other_port():
    """SendBOOT takes about a second; another port's status answers meanwhile."""
    path = pathlib.Path("fw.hex")
    path.write_text(intel_hex(0, FIRMWARE))
    with ondaro.open("sim,version=beside a boot") as other:
        loading = threading.Thread(target=ondaro.boot, args=("sim,version=booting", path))
        loading.start()
        time.sleep(0.1)  # into the load's waits
        assert other.status == 1
        answered_during_the_load = loading.is_alive()
        loading.join()
    assert answered_during_the_load


def test_boot_loads_a_file_whose_path_is_longer_than_the_library_takes(
        working_folder, capture, monkeypatch):
    # A library without ondaro_boot (an older one) takes SendBOOT's 49 bytes.
    # The file sits in the working folder, so its relative path is short; from
    # the root only a temporary link is, and it is gone afterwards.
    for model in (ondaro.FULL, ondaro.COMPACT):
        monkeypatch.setattr(_library.load(model), "ondaro_boot", None)
    hex_file = working_folder / ("firmware-" + "x" * 50 + ".hex")
    hex_file.write_text(intel_hex(0x0100, FIRMWARE))
    assert len(str(hex_file)) > 49 and len(hex_file.name) > 49
    relative_file = working_folder / ("r" * 40 + ".hex")
    relative_file.write_text(intel_hex(0x0100, FIRMWARE))
    assert len(str(relative_file)) > 49
    ondaro.boot(f"sim,capture={capture}", relative_file)
    writes = firmware_writes(capture)
    assert writes[0] == (CPU_CONTROL, b"\x01") and writes[-1] == (CPU_CONTROL, b"\x00")
    assert writes[1:-1] == [(0x0100, FIRMWARE)]

    monkeypatch.chdir("/")
    with tempfile.TemporaryDirectory(dir="/tmp") as folder:
        second = f"{folder}/c.pcap"
        temporary = pathlib.Path(folder, "t")
        temporary.mkdir()
        monkeypatch.setattr(tempfile, "tempdir", str(temporary))
        links = []
        monkeypatch.setattr(os, "symlink", lambda *link: links.append(link) or symlink(*link))
        ondaro.boot(f"sim,capture={second}", hex_file, model="compact")
        assert firmware_writes(second)[1:-1] == [(0x0100, FIRMWARE)]
        assert [(target, link.startswith(str(temporary).encode())) for target, link in links] \
            == [(bytes(hex_file), True)]
        assert list(temporary.iterdir()) == []


@pytest.mark.parametrize("content, error", [
    (None, ondaro.FirmwareFileUnreadable),
    (":0300000002\n", ondaro.FirmwareRefused),
])
def test_a_missing_or_malformed_file_raises_and_sends_nothing(working_folder, capture,
                                                              content, error):
    path = pathlib.Path("fw.hex")
    if content is not None:
        path.write_text(content)
    with pytest.raises(error, match="fw.hex"):
        ondaro.boot(f"sim,capture={capture}", path)
    assert firmware_writes(capture) == []


def test_comment_and_blank_lines_are_left_out_unless_strict(working_folder):
    # As fxload reads a file: its # lines and blank lines are no records.
    records = intel_hex(0x0000, bytes(range(20)))
    pathlib.Path("plain.hex").write_text(records)
    pathlib.Path("comments.hex").write_text("# from fxload\n\n" + records + "\n  # end\n")
    plain, commented, strict = "p.pcap", "c.pcap", "s.pcap"
    ondaro.boot(f"sim,capture={plain}", "plain.hex")
    ondaro.boot(f"sim,capture={commented}", "comments.hex")
    assert firmware_writes(commented) == firmware_writes(plain) != []
    with pytest.raises(ondaro.FirmwareRefused, match="comments.hex"):
        ondaro.boot(f"sim,capture={strict}", "comments.hex", strict=True)
    assert firmware_writes(strict) == []


def test_a_binary_file_is_named_as_such(working_folder, capture):
    pathlib.Path("image.fw").write_bytes(b"\x7fELF" + bytes(60))
    with pytest.raises(ondaro.FirmwareRefused, match=r"^firmware file 'image.fw' is not an "
                       r"Intel HEX file: byte 0 is 0x7f, which no text file holds \(a binary "
                       r"image\?\); nothing was sent$"):
        ondaro.boot(f"sim,capture={capture}", "image.fw")
    assert not pathlib.Path(capture).exists()  # the device never opened


def test_boot_of_a_device_that_does_not_open_raises():
    with pytest.raises(ondaro.DeviceNotOpened, match="does not open: setting `vvvv"):
        ondaro.boot("sim," + "v" * 50, "any.hex")


def test_an_older_library_refuses_a_long_boot_name_as_such(monkeypatch):
    """A library without ondaro_boot: SendBOOT's 49 bytes, said."""
    monkeypatch.setattr(_library.load(ondaro.FULL), "ondaro_boot", None)
    with pytest.raises(ondaro.DeviceNotOpened, match="over 49 bytes"):
        ondaro.boot("sim," + "v" * 50, "any.hex")


def test_boot_takes_a_name_and_a_path_of_any_length(model, working_folder, capture):
    folder = working_folder / ("d" * 70) / "café → run"
    folder.mkdir(parents=True)
    firmware = folder / "firmware.hex"
    firmware.write_text(intel_hex(0x0000, FIRMWARE))
    name = f"sim,version=long boot,capture={folder / capture}"
    assert len(os.fsencode(name)) > 49 and len(os.fsencode(firmware)) > 49
    ondaro.boot(name, firmware, model=model)
    assert (0x0000, FIRMWARE) in firmware_writes(folder / capture)
