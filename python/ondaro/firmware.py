"""Loading the instrument's firmware from an Intel HEX file, or a firmware image
(a raw one, or an EEPROM image of the FX2's boot format), as ondactl boot loads
them: `ondaro.boot`."""

from __future__ import annotations

import contextlib
import dataclasses
import os
import struct
import tempfile
import typing

from . import _bstr, _library
from .errors import DeviceNotOpened, Error, FirmwareFileUnreadable, FirmwareRefused
from .generator import device_bytes, shown
from .models import PROTOCOL, Model, model_named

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


@dataclasses.dataclass(frozen=True)
class Boot:
    """What `boot` loaded, with the field names of ondactl's boot record: what the
    check of the file found that the download writes, and its warnings (each
    "line N: why")."""

    device: str | bytes
    firmware: str
    lines_left_out: int  #: comment and blank lines left out of the copy loaded
    loaded: bool
    returned: int  #: what SendBOOT returned
    records: int  #: records up to the end record
    bytes_written: int
    segments_written: int
    warnings: list[str]


@dataclasses.dataclass
class _Plan:
    """What the download does with a file, found as ondactl's check finds it."""

    records: int = 0
    segments_written: int = 0
    bytes_written: int = 0
    problems: list[str] = dataclasses.field(default_factory=list)
    refused: bool = False  #: the download sends nothing for this file
    known: bool = True  #: False: the check could not follow the download's reading


# The download's reader: its longest line, its table of segments and their size.
_LINE_LIMIT = 255
_SEGMENTS = 4096
_SEGMENT_LENGTH = 4096
_IMAGE_SIZE = 0x10000


def _hex(value: int, digits: int) -> str:
    return f"0x{value:0{digits}X}"


def _count(count: int, noun: str) -> str:
    return f"{count} {noun}{'' if count == 1 else 's'}"


class _Checker:
    """The strict reading of a file that ondactl's boot makes (its rules in
    tools/ondactl/firmware_check.cpp): what the download writes, what it skips
    or reads otherwise than written."""

    def __init__(self) -> None:
        self.plan = _Plan()
        self.segments: list[list[int]] = []
        self.base = self.base_line = 0
        self.base_reported = False

    def refuse(self, problem: str) -> bool:
        self.plan.problems.append(problem + "; the download stops reading there and sends "
                                  "nothing")
        self.plan.refused = True
        return False

    def read(self, line: bytes, cut: bool, number: int) -> bool:
        where = f"line {number}: "
        if cut:
            self.plan.problems.append(f"{where}longer than {_LINE_LIMIT - 1} characters: the "
                                      "download reads what follows as a line of its own")
        line = line[:-1] if line.endswith(b"\r") else line
        if not line or line[:1] != b":":
            what = ("a blank line" if not line else "a comment" if line[:1] == b"#" else
                    "not a record: it does not begin with ':'")
            return self.refuse(where + what)
        if line[1:2] == b" ":
            self.plan.problems.append(f"{where}a record in the spaced layout, which the download "
                                      "reads and this check does not: what it writes from here "
                                      "on is not known")
            self.plan.known = False
            return False
        fields = []
        for at in range(1, len(line) - 1, 2):
            pair = line[at:at + 2]
            if not all(chr(c) in "0123456789abcdefABCDEF" for c in pair):
                break
            fields.append(int(pair, 16))
        if len(fields) < 4 or len(fields) < 4 + fields[0]:
            return self.read_part(line, fields, where)
        count = fields[0]
        if len(fields) < 5 + count:
            self.plan.problems.append(where + "no checksum")
        else:
            expected = -sum(fields[:4 + count]) & 0xFF
            if fields[4 + count] != expected:
                self.plan.problems.append(f"{where}checksum {_hex(fields[4 + count], 2)}, "
                                          f"expected {_hex(expected, 2)}")
            if len(line) > 1 + 2 * (5 + count):
                self.plan.problems.append(where + "characters after the checksum, not read")
        self.plan.records += 1
        address, kind = fields[1] << 8 | fields[2], fields[3]
        value = int.from_bytes(bytes(fields[4:4 + count]), "big")
        if kind == 0:
            return self.read_data(address, count, where)
        if kind == 1:
            return False
        if kind in (2, 4):
            self.base = value << (4 if kind == 2 else 16)
            self.base_line, self.base_reported = number, False
        elif kind in (3, 5):
            if value != 0:
                self.plan.problems.append(f"{where}start address {_hex(value, 8)} ignored: the "
                                          "CPU starts at 0x0000 when it is released")
        else:
            self.plan.problems.append(f"{where}record type {_hex(kind, 2)} is not Intel HEX; "
                                      "the download skips it")
        return True

    def read_part(self, line: bytes, fields: list[int], where: str) -> bool:
        if len(fields) >= 4 and fields[3] == 1:
            self.plan.problems.append(where + "an end record without all its fields; the "
                                      "download ends there")
            return False
        if len(fields) >= 4 and fields[3] != 0:
            self.plan.problems.append(f"{where}a record of type {_hex(fields[3], 2)} without all "
                                      "its fields; the download skips it")
            return True
        if len(line) == 1 + 2 * len(fields) or len(line) <= 7:
            return self.refuse(where + "not a whole record: pairs of hexadecimal digits for a "
                               "count, an address, a type, the data and a checksum")
        self.plan.problems.append(where + "characters that are not pairs of hexadecimal digits, "
                                  "which the download reads and this check does not: what it "
                                  "writes from here on is not known")
        self.plan.known = False
        return False

    def read_data(self, address: int, count: int, where: str) -> bool:
        if address + count > _IMAGE_SIZE:
            return self.refuse(where + "data runs past 0xFFFF")
        if self.base and not self.base_reported:
            self.plan.problems.append(f"{where}data for {_hex(self.base + address, 5)} goes to "
                                      f"{_hex(address, 4)}: the download ignores the extended "
                                      f"address of line {self.base_line}")
            self.base_reported = True
        last = self.segments[-1] if self.segments else None
        if last and last[0] + last[1] == address and last[1] + count <= _SEGMENT_LENGTH:
            last[1] += count
            return True
        if len(self.segments) == _SEGMENTS:
            return self.refuse(f"{where}more than {_SEGMENTS} segments")
        self.segments.append([address, count])
        return True

    def finish(self, ended: bool) -> _Plan:
        plan = self.plan
        if not ended and not plan.refused and plan.known:
            self.refuse("no end record (type 01)")
        limit = PROTOCOL["boot_ram_limit"]
        skipped = [segment for segment in self.segments if segment[0] >= limit]
        for address, length in self.segments:
            if address < limit:
                plan.segments_written += 1
                plan.bytes_written += length
        if skipped and not plan.refused:
            plan.problems.append(f"{_count(sum(s[1] for s in skipped), 'byte')} in "
                                 f"{_count(len(skipped), 'segment')} from "
                                 f"{_hex(skipped[0][0], 4)} on: the download writes only "
                                 f"segments that start below {_hex(limit, 4)} and skips these")
        if plan.refused:
            plan.segments_written = plan.bytes_written = 0
        return plan


def _check(content: bytes) -> _Plan:
    checker = _Checker()
    number, ended, continued, at = 0, False, False, 0
    while at < len(content):
        end = content.find(b"\n", at)
        whole = (len(content) if end < 0 else end + 1) - at
        cut = whole > _LINE_LIMIT
        line = content[at:at + (_LINE_LIMIT if cut else whole)]
        at += len(line)
        line = line[:-1] if line.endswith(b"\n") else line
        if not continued:
            number += 1
        continued = cut
        if not checker.read(line, cut, number):
            ended = True
            break
    plan = checker.finish(ended)
    if ended and not plan.refused and plan.known and content[at:].strip(b"\r\n"):
        plan.problems.append(f"the lines after the end record (line {number}) are not read")
    return plan


def _intel_hex(chunks: typing.Iterable[tuple[int, bytes]]) -> bytes:
    """Intel HEX records of 16 data bytes for each (address, data), and the end record."""
    lines = []
    for address, data in chunks:
        for at in range(0, len(data), 16):
            fields = bytes([len(data[at:at + 16]), (address + at) >> 8 & 0xFF,
                            (address + at) & 0xFF, 0]) + data[at:at + 16]
            lines.append(":" + (fields + bytes([-sum(fields) & 0xFF])).hex().upper())
    return ("\n".join(lines + [":00000001FF"]) + "\n").encode()


def _records_of_raw_image(image: bytes, address: int, file: str) -> tuple[bytes, str]:
    if not image:
        raise FirmwareRefused(f"firmware file {file!r} is empty; nothing was sent")
    if address + len(image) > _IMAGE_SIZE:
        raise FirmwareRefused(f"firmware file {file!r}: a raw image of {_count(len(image), 'byte')}"
                              f" from {_hex(address, 4)} reaches beyond the 64 KiB that the "
                              "download addresses; nothing was sent")
    return _intel_hex([(address, image)]), "raw"


def _records_of_eeprom_image(image: bytes, file: str) -> tuple[bytes, str]:
    """An EEPROM image of the FX2's boot format: 0xC2, the ids and a configuration
    byte, then records of a length and an address (high bytes first) and their
    data; the last, flagged by bit 7 of its length, starts the CPU, which
    SendBOOT does itself."""
    source = f"firmware file {file!r}"
    if image[:1] == b"\xc0":
        raise FirmwareRefused(f"{source} is an EEPROM image of the ids alone (0xC0), with no "
                              "firmware in it; nothing was sent")
    if len(image) < 8 or image[0] != 0xC2:
        raise FirmwareRefused(f"{source} is not an EEPROM image of the FX2's boot format: it "
                              "does not begin with 0xC2; nothing was sent")
    chunks, at = [], 8
    while True:
        if at + 4 > len(image):
            raise FirmwareRefused(f"{source} ends at byte {len(image)} before the last record of "
                                  "the EEPROM image; nothing was sent")
        length_high, length_low, address = struct.unpack_from(">BBH", image, at)
        if length_high & 0x80:
            break
        length = (length_high & 0x03) << 8 | length_low
        if at + 4 + length > len(image) or address + length > _IMAGE_SIZE:
            beyond = "the file" if at + 4 + length > len(image) else "the 64 KiB of addresses"
            raise FirmwareRefused(f"{source}: the record at byte {at} ({_count(length, 'byte')} "
                                  f"at {_hex(address, 4)}) reaches beyond {beyond}; nothing was "
                                  "sent")
        chunks.append((address, image[at + 4:at + 4 + length]))
        at += 4 + length
    return _intel_hex(chunks), "eeprom"


def _loadable(content: bytes, file: str, strict: bool, binary: bool,
              address: int | None) -> tuple[bytes, int]:
    """The Intel HEX that SendBOOT is handed for the file's `content`, and the
    comment and blank lines left out of it; raises FirmwareRefused for what
    cannot load."""
    lowered = file.lower()
    if binary or lowered.endswith(".bix"):
        return _records_of_raw_image(content, address or 0, file)[0], 0
    if address is not None:
        raise ValueError(f"address: {file!r} is not read as a raw image; binary=True reads it "
                         "as one")
    if lowered.endswith(".iic"):
        return _records_of_eeprom_image(content, file)[0], 0
    at = _first_binary_byte(content)
    if at is not None:
        hint = (f"(a raw image, as sigrok's .fw files are: binary=True loads it from address 0)"
                if file.endswith(".fw") else "(a binary image? binary=True loads a raw one, and "
                "a .iic file is read as an EEPROM image)")
        raise FirmwareRefused(f"firmware file {file!r} is not an Intel HEX file: byte {at} is "
                              f"0x{content[at]:02x}, which no text file holds {hint}; nothing "
                              "was sent")
    kept, left_out = _without_comments(content)
    if strict or left_out == 0:
        return content, 0
    return kept, left_out


@contextlib.contextmanager
def _private_copy(content: bytes) -> typing.Iterator[bytes]:
    """A file that holds `content`, which only this user may read, in a new
    temporary folder of its own, removed afterwards."""
    with tempfile.TemporaryDirectory(prefix="ondaro") as folder:
        copy = os.path.join(os.fsencode(folder), b"f.hex")
        descriptor = os.open(copy, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(descriptor, "wb") as written:
            written.write(content)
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
         strict: bool = False, binary: bool = False, address: int | None = None) -> Boot:
    """Loads the firmware in the Intel HEX file `hex_path` into `device` (`ondaro_boot`),
    which must not be open. Takes about a second on the instrument. Returns what
    was loaded, as ondactl's boot record has it.

    The file is read strictly first, as `ondactl boot` reads it: the returned
    `Boot` has its records, the bytes and segments the download writes, and
    warnings ("line 12: checksum 0x3c, expected 0x3d") of what the download
    skips or reads otherwise than written. A file with # comment lines or blank
    lines, which the library refuses, is loaded as fxload reads it, from a
    temporary copy without them, unless `strict=True`, which refuses a file
    with any warning at all, naming each line and why, before anything is
    sent. A file with bytes that no text file holds is refused before anything
    is sent. Firmware images load as fxload loads them, from a temporary copy
    of their Intel HEX records that only this user may read: a raw image
    (`binary=True`, or a .bix file; sigrok's .fw files are raw images) from
    address 0 or `address`, and an EEPROM image of the FX2's boot format (a
    .iic file).

    Raises `FirmwareFileUnreadable` with the system's reason when the file
    cannot be read, `DeviceNotOpened` (result 1), `FirmwareRefused` (3, a
    binary file, an image that does not load, or the strict check: nothing was
    sent). Names and paths of any length go to `ondaro_boot`; to a library
    without it (an older one), a path over SendBOOT's 49 bytes is passed as a
    shorter one to the same file."""
    loaded = _library.load(model_named(model), library)
    name = device_bytes(device)
    hex_bytes = os.fsencode(hex_path)
    if b"\0" in hex_bytes:
        raise ValueError(f"hex_path {hex_path!r}: a NUL byte would end the path there")
    if loaded.ondaro_boot is None and len(name) > BOOT_STRING_LIMIT:
        raise DeviceNotOpened(f"device {shown(device)} did not open (the name is over "
                              f"{BOOT_STRING_LIMIT} bytes)")
    file = os.fspath(hex_path)
    try:
        if os.path.isdir(hex_bytes):
            raise IsADirectoryError
        with open(hex_bytes, "rb") as opened:
            content = opened.read()
    except OSError as error:
        # The load would open the device before the file: a device that does not
        # open is said first, as the library says it.
        if loaded.explain_open(name):
            raise _load_failure(loaded, device, False) from None
        if isinstance(error, IsADirectoryError):
            raise FirmwareFileUnreadable(f"firmware file {file!r} is a directory; nothing was "
                                         "sent") from None
        raise FirmwareFileUnreadable(f"cannot open firmware file {file!r}: {error.strerror}; "
                                     "nothing was sent") from None
    loadable, left_out = _loadable(content, file, strict, binary, address)
    plan = _check(loadable)
    if strict and plan.problems:
        refused = FirmwareRefused(f"firmware file {file!r} fails the strict check "
                                  f"({_count(len(plan.problems), 'problem')}); nothing was sent: "
                                  + "; ".join(plan.problems))
        refused.problems = plan.problems
        raise refused
    # The file as written goes to the load by its path; anything else as a copy.
    handed = contextlib.nullcontext(hex_bytes) if loadable is content else _private_copy(loadable)
    # Whether the device opened before the load: after a failed load, what
    # tells a device that never opened from one that went away during it.
    opened_before = not loaded.explain_open(name)
    # No lock of the package's: the load guards itself, and the exports for
    # other ports go on beside it.
    with handed as readable:
        if loaded.ondaro_boot is not None:  # names and paths of any length
            result = loaded.ondaro_boot(name, readable)
        else:
            with _short_path(readable) as path, _bstr.string_of(name) as name_string, \
                    _bstr.string_of(path) as path_string:
                result = loaded.SendBOOT(name_string, path_string)
    if result == 1:
        raise _load_failure(loaded, device, opened_before)
    if result == 2:
        raise FirmwareFileUnreadable(f"cannot open the firmware file {file!r}")
    if result == 3:
        raise FirmwareRefused(f"the firmware file {file!r} was refused; nothing was sent")
    if result != 0:
        raise Error(f"SendBOOT returned {result}")
    return Boot(device=device, firmware=file, lines_left_out=left_out, loaded=True,
                returned=result, records=plan.records, bytes_written=plan.bytes_written,
                segments_written=plan.segments_written, warnings=plan.problems)
