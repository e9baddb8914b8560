"""Shared pieces of the package's tests: a working folder of each test's own
(device names hold relative capture paths, which the library's 51 bytes
allow), capture names that no other test used (each sim name is one instrument
for the whole process), and a reader of the captures.

ctest runs these with PYTHONPATH at the package as built and ONDARO_LIBRARY_PATH
at the built libraries."""

import itertools
import pathlib
import struct
import sys

import pytest

import ondaro

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "support"))
from usbmon_capture import BULK, CONTROL, read_capture  # noqa: E402

DATA_ENDPOINT = 0x02
COMMAND_ENDPOINT = 0x01
REPLY_ENDPOINT = 0x81
FIRMWARE_LOAD = 0xA0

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


def bulk_writes(path, endpoint):
    """The data of each bulk request sent to `endpoint`."""
    return [t.data for t in read_capture(path)
            if t.kind == "S" and t.type == BULK and t.endpoint == endpoint]


def firmware_writes(path):
    """(address, bytes) of every request that writes the micro-controller's memory."""
    return [(struct.unpack_from("<H", t.setup, 2)[0], t.data) for t in read_capture(path)
            if t.kind == "S" and t.type == CONTROL and t.setup[1] == FIRMWARE_LOAD]
