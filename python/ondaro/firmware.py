"""Loading the instrument's firmware from an Intel HEX file: `ondaro.boot`."""

from __future__ import annotations

import contextlib
import os
import tempfile
import typing

from . import _bstr, _library
from .errors import DeviceNotOpened, Error, FirmwareFileUnreadable, FirmwareRefused
from .generator import device_bytes, shown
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


_TEXT_CONTROLS = frozenset(b"\t\r\n\f")


def _first_binary_byte(content: bytes) -> int | None:
    """The offset of the first byte that no text file holds, as ondactl finds it."""
    for at, byte in enumerate(content):
        if (byte < 0x20 and byte not in _TEXT_CONTROLS) or byte == 0x7F:
            return at
    return None


def _without_comments(content: bytes) -> tuple[bytes, int]:
    """The file as fxload reads it: its # comment lines and blank lines left out,
    every other line as it is; and how many were left out."""
    lines = content.splitlines(keepends=True)
    kept = [line for line in lines if line.strip() and not line.lstrip().startswith(b"#")]
    return b"".join(kept), len(lines) - len(kept)


@contextlib.contextmanager
def _readable_file(path: bytes, file: str, strict: bool) -> typing.Iterator[bytes]:
    """`path`, or a copy without the comment and blank lines that the library
    refuses (unless `strict`), removed afterwards. A binary file is refused."""
    try:
        with open(path, "rb") as opened:
            content = opened.read()
    except OSError:
        yield path  # the library says that it cannot open it
        return
    at = _first_binary_byte(content)
    if at is not None:
        raise FirmwareRefused(f"firmware file {file!r} is not an Intel HEX file: byte {at} is "
                              f"0x{content[at]:02x}, which no text file holds (a binary "
                              f"image?); nothing was sent")
    kept, left_out = _without_comments(content)
    if strict or left_out == 0:
        yield path
        return
    with tempfile.TemporaryDirectory(prefix="ondaro") as folder:
        copy = os.path.join(os.fsencode(folder), b"f.hex")
        with open(copy, "wb") as written:
            written.write(kept)
        yield copy


def _load_failure(library: _library.Library, device: str | bytes,
                  opened_before: bool) -> DeviceNotOpened:
    """The error for SendBOOT's 1, in the words that the facts allow: a device
    that opens now was reached and failed a request; one that opened before
    the load and does not open now went away during it."""
    explanation = library.explain_open(device_bytes(device))
    if not explanation:
        return DeviceNotOpened(f"a request of the load did not reach device {shown(device)}: the "
                               f"writing stopped there, the CPU release was still tried")
    if not opened_before:
        return DeviceNotOpened(f"device {shown(device)} does not open: {explanation}",
                               explanation)
    return DeviceNotOpened(f"device {shown(device)} opened before the load: it went away or a "
                           f"request of the load failed after it opened (the writing stopped "
                           f"there); now it does not open: {explanation}", explanation)


def boot(device: str | bytes, hex_path: str | os.PathLike[str], *,
         model: str | Model = "full", library: str | os.PathLike[str] | None = None,
         strict: bool = False) -> None:
    """Loads the firmware in the Intel HEX file `hex_path` into `device` (`ondaro_boot`),
    which must not be open. Takes about a second on the instrument.

    A file with # comment lines or blank lines, which the library refuses, is
    loaded as fxload reads it, from a temporary copy without them (as `ondactl
    boot` does), unless `strict=True` hands the library the file as written. A
    file with bytes that no text file holds is refused before anything is sent.

    Raises `DeviceNotOpened` (result 1), `FirmwareFileUnreadable` (2) or
    `FirmwareRefused` (3, or a binary file: nothing was sent). Names and paths
    of any length go to `ondaro_boot`; to a library without it (an older one),
    a path over SendBOOT's 49 bytes is passed as a shorter one to the same file."""
    loaded = _library.load(model_named(model), library)
    name = device_bytes(device)
    hex_bytes = os.fsencode(hex_path)
    if b"\0" in hex_bytes:
        raise ValueError(f"hex_path {hex_path!r}: a NUL byte would end the path there")
    file = os.fspath(hex_path)
    # Whether the device opened before the load: after a failed load, what
    # tells a device that never opened from one that went away during it.
    opened_before = not loaded.explain_open(name)
    # No lock of the package's: the load guards itself, and the exports for
    # other ports go on beside it.
    with _readable_file(hex_bytes, file, strict) as readable:
        if loaded.ondaro_boot is not None:  # names and paths of any length
            result = loaded.ondaro_boot(name, readable)
        else:
            with _short_path(readable) as path, _bstr.string_of(name) as name_string, \
                    _bstr.string_of(path) as path_string:
                result = loaded.SendBOOT(name_string, path_string)
    if result == 1:
        if loaded.ondaro_boot is None and len(name) > BOOT_STRING_LIMIT:
            raise DeviceNotOpened(f"device {shown(device)} did not open (the name is over "
                                  f"{BOOT_STRING_LIMIT} bytes)")
        raise _load_failure(loaded, device, opened_before)
    if result == 2:
        raise FirmwareFileUnreadable(f"cannot open the firmware file {file!r}")
    if result == 3:
        raise FirmwareRefused(f"the firmware file {file!r} was refused; nothing was sent")
    if result != 0:
        raise Error(f"SendBOOT returned {result}")
