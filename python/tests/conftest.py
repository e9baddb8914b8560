"""Shared pieces of the package's tests: a working folder of each test's own
(device names hold relative capture paths, which the library's 51 bytes
allow), capture names that no other test used (each sim name is one instrument
for the whole process), and a reader of the captures.

ctest runs these with PYTHONPATH at the package as built and ONDARO_LIBRARY_PATH
at the built libraries."""

import collections
import itertools
import struct

import pytest

import ondaro

CONTROL = 2
BULK = 3
DATA_ENDPOINT = 0x02
COMMAND_ENDPOINT = 0x01
REPLY_ENDPOINT = 0x81
FIRMWARE_LOAD = 0xA0

Transfer = collections.namedtuple("Transfer", "kind type endpoint setup data")

_captures = itertools.count()


@pytest.fixture(autouse=True)
def working_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture(params=[ondaro.FULL, ondaro.COMPACT], ids=lambda model: model.name)
def model(request):
    return request.param


@pytest.fixture
def capture():
    """A capture file name (in the test's folder) that no instrument has used."""
    return f"c{next(_captures)}.pcap"


def read_capture(path):
    """The requests in a classic pcap file of link type 220 (64-byte usbmon headers)."""
    with open(path, "rb") as file:
        content = file.read()
    magic, _, _, _, _, _, link_type = struct.unpack_from("<IHHiIII", content)
    assert magic == 0xA1B2C3D4 and link_type == 220, "not a usbmon pcap file"
    transfers = []
    at = 24
    while at < len(content):
        captured = struct.unpack_from("<I", content, at + 8)[0]
        packet = content[at + 16:at + 16 + captured]
        at += 16 + captured
        kind, transfer_type, endpoint = struct.unpack_from("<cBB", packet, 8)
        data_length = struct.unpack_from("<I", packet, 36)[0]
        transfers.append(Transfer(kind.decode(), transfer_type, endpoint, packet[40:48],
                                  packet[64:64 + data_length]))
    return transfers


def bulk_writes(path, endpoint):
    """The data of each bulk request sent to `endpoint`."""
    return [t.data for t in read_capture(path)
            if t.kind == "S" and t.type == BULK and t.endpoint == endpoint]


def firmware_writes(path):
    """(address, bytes) of every request that writes the micro-controller's memory."""
    return [(struct.unpack_from("<H", t.setup, 2)[0], t.data) for t in read_capture(path)
            if t.kind == "S" and t.type == CONTROL and t.setup[1] == FIRMWARE_LOAD]
