"""Loading the instrument's firmware from an Intel HEX file: `ondaro.boot`."""

from __future__ import annotations

import contextlib
import os
import tempfile
import typing

from . import _bstr, _library
from .errors import DeviceNotOpened, Error, FirmwareFileUnreadable, FirmwareRefused
from .generator import device_bytes, not_opened, shown
from .models import Model, model_named

# SendBOOT copies each of its strings into a buffer of 50 bytes.
BOOT_STRING_LIMIT = 49

@contextlib.contextmanager
def _short_path(path: bytes) -> typing.Iterator[bytes]:
    """`path`, or one to the same file that fits SendBOOT: relative to the
    working folder, or a link in a new temporary folder, removed afterwards."""
    if len(path) <= BOOT_STRING_LIMIT:
        yield path
        return
    relative = os.path.relpath(path)
    if len(relative) <= BOOT_STRING_LIMIT:
        yield relative
        return
    with tempfile.TemporaryDirectory(prefix="ondaro") as folder:
        link = os.path.join(os.fsencode(folder), b"f.hex")
        if len(link) > BOOT_STRING_LIMIT:
            raise ValueError(f"hex_path: longer than {BOOT_STRING_LIMIT} bytes, and so is a "
                             f"path in the temporary folder {folder!r}")
        os.symlink(os.path.abspath(path), link)
        yield link


def boot(device: str | bytes, hex_path: str | os.PathLike[str], *,
         model: str | Model = "full", library: str | os.PathLike[str] | None = None) -> None:
    """Loads the firmware in the Intel HEX file `hex_path` into `device` (`SendBOOT`),
    which must not be open. Takes about a second on the instrument.

    Raises `DeviceNotOpened` (result 1), `FirmwareFileUnreadable` (2) or
    `FirmwareRefused` (3: nothing was sent). A path over the library's
    49 bytes is passed as a shorter one to the same file."""
    loaded = _library.load(model_named(model), library)
    name = device_bytes(device)
    with _short_path(os.fsencode(hex_path)) as path, _bstr.string_of(name) as name_string, \
            _bstr.string_of(path) as path_string, loaded.lock:
        result = loaded.SendBOOT(name_string, path_string)
    file = os.fspath(hex_path)
    if result == 1:
        if len(name) > BOOT_STRING_LIMIT:
            raise DeviceNotOpened(f"device {shown(device)} did not open (the name is over "
                                  f"{BOOT_STRING_LIMIT} bytes)")
        raise not_opened(loaded, device, f"a request of the load did not reach device "
                         f"{shown(device)}: the writing stopped there, the CPU release was "
                         "still tried")
    if result == 2:
        raise FirmwareFileUnreadable(f"cannot open the firmware file {file!r}")
    if result == 3:
        raise FirmwareRefused(f"the firmware file {file!r} was refused; nothing was sent")
    if result != 0:
        raise Error(f"SendBOOT returned {result}")
