"""Samples from a file, read by ondactl's rule (`ondactl play --file`): `read_samples`.

A text file holds numbers separated by commas, semicolons, tabs or spaces, as a
spreadsheet exports them; # starts a comment, blank lines and a UTF-8
byte-order mark are skipped. A first line that holds no number is a header:
skipped, and kept in `SampleFile.header`. Two first lines of as many fields,
more than one, make a table: `column=N` (from 1) reads one column, and the
file is refused without it, never read across its columns. A WAV file (PCM of
8, 16, 24 or 32 bits, or floating point; `channel=N` picks a channel of
several) is at unit scale: each PCM value divided by 2 to the power of its bits
less one, its full scale -1..1. A `.npy` file holds an array of NumPy, a 2-D
one read by its column."""

from __future__ import annotations

import dataclasses
import math
import os
import re
import struct
import sys
import typing

from .models import Model, model_named

#: The longest line taken, as ondactl takes it.
LINE_LIMIT = 1 << 20
_BLANKS = " \t\r"
_BYTE_ORDER_MARK = b"\xef\xbb\xbf"
_WHOLE = re.compile(r"[+-]?(?:0[xX][0-9a-fA-F]+|[0-9]+)")
_DECIMAL = re.compile(r"[+-]?(?:(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|inf|infinity)",
                      re.IGNORECASE)
_INT32 = range(-(1 << 31), 1 << 31)
_INT64 = range(-(1 << 63), 1 << 63)


@dataclasses.dataclass(frozen=True)
class SampleFile:
    """What `read_samples` read: the samples, how they read (`scale`, which
    `Generator.play` takes for them; None leaves it to play's rule for an
    array), and a text file's header line."""

    samples: typing.Any  #: a list of ints or floats, or a NumPy array from a .npy file
    scale: str | None
    header: str | None = None
    description: str = ""  #: "3 samples from s.csv", as ondactl reports the waveform


_SCALES = ("values", "unit", "dac")


def read_samples(path: str | os.PathLike[str], *, scale: str | None = None,
                 column: int | None = None, channel: int | None = None,
                 model: str | Model | None = None) -> SampleFile:
    """Reads the samples of the file at `path` by ondactl's rule (the module
    says it). A text file holds the model's values, or with `scale="unit"`
    fractions, -1..1 the model's full scale, or with `scale="dac"` signed DAC
    codes (`Generator.play` says how each is sent). Raises ValueError naming the file, the line and
    the field that is wrong, OSError when it cannot be read. With `model`,
    a file of more samples than it uploads is refused as it is read."""
    name = os.fspath(path)
    limit = model_named(model).max_samples if model is not None else sys.maxsize
    if column is not None and column < 1:
        raise ValueError(f"column: {column} is out of range 1..{LINE_LIMIT}")
    if channel is not None and channel < 1:
        raise ValueError(f"channel: {channel} is out of range 1..65536")
    with open(name, "rb") as file:
        head = file.read(12)
        file.seek(0)
        if head[:4] in (b"RIFF", b"RF64") and head[8:12] == b"WAVE":
            if column is not None:
                raise ValueError(f"column: '{name}' is a WAV file; channel picks one")
            if scale is not None and scale != "unit":
                raise ValueError(f"scale {scale}: a WAV file's samples are at unit scale, its "
                                 f"full scale -1..1")
            return _read_wav(name, file.read(), channel, limit)
        if head.startswith(b"\x93NUMPY"):
            return _read_npy(name, scale, column, channel, limit)
        if channel is not None:
            raise ValueError(f"channel: '{name}' is not a WAV file")
        scale = scale or "values"
        if scale not in _SCALES:
            raise ValueError(f"scale: {scale!r}, not one of {', '.join(_SCALES)}")
        return _TextReader(f"sample file '{name}'", scale, column, limit).read(file, name)


def _printable(text: str) -> str:
    """The text as ondactl quotes it: control characters as \\xNN."""
    return "".join(f"\\x{ord(c):02x}" if ord(c) < 0x20 or ord(c) == 0x7F else c for c in text)


def _excerpt(field: str) -> str:
    shown = 32
    if len(field.encode()) <= shown:
        return _printable(field)
    head = field.encode()[:shown].decode(errors="ignore")
    return f"{_printable(head)}... ({len(field.encode())} bytes)"


def _trimmed(text: str) -> str:
    return text.strip(_BLANKS)


def _fields_of(line: str) -> list[str]:
    fields = []
    for part in re.split("[,;]", line):
        part = _trimmed(part)
        if not part:
            fields.append(part)
        fields.extend(part.split())
    return fields


def _whole(field: str) -> int | None:
    text = field.strip(" \t")
    if not _WHOLE.fullmatch(text):
        return None
    return int(text, 0) if re.fullmatch(r"[+-]?0[xX].*", text) else int(text, 10)


def _decimal(field: str) -> float | None:
    text = field.strip(" \t")
    if not _DECIMAL.fullmatch(text):
        return None
    return float(text)


def _is_number(field: str) -> bool:
    return _whole(field) is not None or _decimal(field) is not None


class _TextReader:
    def __init__(self, source: str, scale: str, column: int | None, limit: int) -> None:
        self.source = source
        self.unit = scale == "unit"
        self.scale = scale
        self.column = column
        self.limit = limit
        self.samples: list[typing.Any] = []

    def read(self, file: typing.BinaryIO, name: str) -> SampleFile:
        header: str | None = None
        header_line = 0
        first_line = first_width = 0
        second_seen = False
        number = 0
        while True:
            raw = file.readline(LINE_LIMIT + 1)
            if not raw:
                break
            number += 1
            if len(raw.rstrip(b"\n")) > LINE_LIMIT:
                raise ValueError(f"{self.source}, line {number} is longer than {LINE_LIMIT} "
                                 f"bytes, more than a line of samples needs")
            raw = raw.rstrip(b"\n")
            if number == 1 and raw.startswith(_BYTE_ORDER_MARK):
                raw = raw[len(_BYTE_ORDER_MARK):]
            line = _trimmed(raw.split(b"#", 1)[0].decode("utf-8", "backslashreplace"))
            if not line:
                continue
            fields = _fields_of(line)
            if first_line == 0 and header is None and not any(map(_is_number, fields)):
                header, header_line = line, number
                continue
            if first_line == 0:
                first_line, first_width = number, len(fields)
            elif (self.column is None and not second_seen and first_width > 1
                  and len(fields) == first_width):
                raise ValueError(f"{self.source}: lines {first_line} and {number} hold "
                                 f"{first_width} fields each, a table of columns; pass "
                                 f"column=N (1..{first_width}) to play one")
            second_seen = second_seen or first_line != number
            if self.column is None:
                for i, field in enumerate(fields):
                    self._take(field, i + 1, number)
            elif self.column > len(fields):
                count = f"{len(fields)} field{'' if len(fields) == 1 else 's'}"
                raise ValueError(f"{self.source}, line {number}: no column {self.column}, the "
                                 f"line holds {count}")
            else:
                self._take(fields[self.column - 1], self.column, number)
        if not self.samples:
            if header is not None:
                for i, field in enumerate(_fields_of(header)):
                    self._take(field, i + 1, header_line)
            raise ValueError(f"{self.source} holds no samples")
        count = len(self.samples)
        shown = f"{count} sample{'' if count == 1 else 's'}"
        scale_words = {"unit": " at unit scale", "dac": " as DAC codes"}.get(self.scale, "")
        return SampleFile(self.samples, self.scale, header, f"{shown}{scale_words} from {name}")

    def _take(self, field: str, field_number: int, line: int) -> None:
        where = f"{self.source}, line {line}, field {field_number}: "
        if not field:
            raise ValueError(where + "empty")
        if self.unit:
            value: typing.Any = _decimal(field)
            if value is None:
                raise ValueError(f"{where}'{_excerpt(field)}' is not a number")
            if math.isinf(value):
                raise ValueError(f"{where}{_excerpt(field)} is not a finite number")
            value += 0.0
        else:
            value = _whole(field)
            if value is None:
                hint = ('; a file of fractions plays with scale="unit"'
                        if _decimal(field) is not None else "")
                raise ValueError(f"{where}'{_excerpt(field)}' is not a whole number{hint}")
            if value not in _INT32:
                raise ValueError(f"{where}{_excerpt(field)} does not fit a 32-bit sample")
        if len(self.samples) == self.limit:
            raise ValueError(f"{self.source} holds more than {self.limit} samples, the most that "
                             f"the model uploads")
        self.samples.append(value)


# WAVE format tags: integer PCM, IEEE floating point, and the extensible form,
# whose sub-format GUID begins with one of the two.
_PCM, _FLOAT, _EXTENSIBLE = 1, 3, 0xFFFE


def _read_wav(name: str, data: bytes, channel: int | None, limit: int) -> SampleFile:
    source = f"WAV file '{name}'"
    chunks: dict[bytes, bytes] = {}
    at = 12
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        chunks.setdefault(kind, data[at + 8:at + 8 + size])
        at += 8 + size + (size & 1)
    layout, samples = chunks.get(b"fmt "), chunks.get(b"data")
    if layout is None or len(layout) < 16 or samples is None:
        raise ValueError(f"cannot read {source}: its fmt or data chunk is missing")
    tag, channels, rate, _, frame_bytes, bits = struct.unpack_from("<HHIIHH", layout)
    if tag == _EXTENSIBLE and len(layout) >= 26:
        tag = struct.unpack_from("<H", layout, 24)[0]
    width = bits // 8
    encodings = {(_PCM, 1): "8-bit PCM", (_PCM, 2): "16-bit PCM", (_PCM, 3): "24-bit PCM",
                 (_PCM, 4): "32-bit PCM", (_FLOAT, 4): "32-bit float", (_FLOAT, 8): "64-bit float"}
    if (tag, width) not in encodings or bits % 8 or channels == 0 or frame_bytes < width * channels:
        raise ValueError(f"{source} holds neither PCM nor floating-point samples")
    plural = "" if channels == 1 else "s"
    if channel is None and channels > 1:
        raise ValueError(f"{source} holds {channels} channels; pass channel=N (1..{channels}) to "
                         f"play one")
    chosen = channel or 1
    if chosen > channels:
        raise ValueError(f"{source}: no channel {chosen}, the file holds {channels} "
                         f"channel{plural}")
    frames = len(samples) // frame_bytes
    if frames == 0:
        raise ValueError(f"{source} holds no samples")
    if frames > limit:
        raise ValueError(f"{source} holds {frames} samples, more than the {limit} that the model "
                         f"uploads")
    offset = (chosen - 1) * width
    values = []
    for frame in range(frames):
        start = frame * frame_bytes + offset
        sample = samples[start:start + width]
        if tag == _FLOAT:
            values.append(struct.unpack("<f" if width == 4 else "<d", sample)[0])
        elif width == 1:
            values.append((sample[0] - 128) / 128)
        else:
            values.append(int.from_bytes(sample, "little", signed=True) / (1 << (bits - 1)))
    text = f"{encodings[tag, width]}, {channels} channel{plural}, {rate} Hz"
    if channel is not None:
        text += f", channel {channel}"
    count = f"{frames} sample{'' if frames == 1 else 's'}"
    return SampleFile(values, "unit", None, f"{count} at unit scale from {name} ({text})")


def _read_npy(name: str, scale: str | None, column: int | None, channel: int | None,
              limit: int) -> SampleFile:
    import numpy  # only a .npy file needs it

    if channel is not None:
        raise ValueError(f"channel: '{name}' is not a WAV file")
    array = numpy.load(name, allow_pickle=False)
    source = f"array file '{name}'"
    if array.ndim == 2 and column is None:
        raise ValueError(f"{source} holds {array.shape[1]} columns; pass column=N "
                         f"(1..{array.shape[1]}) to play one")
    if array.ndim == 2:
        if column > array.shape[1]:
            raise ValueError(f"{source}: no column {column}, the array holds {array.shape[1]}")
        array = array[:, column - 1]
    elif array.ndim != 1:
        raise ValueError(f"{source} holds a {array.ndim}-D array; a 1-D or 2-D one is needed")
    if len(array) > limit:
        raise ValueError(f"{source} holds {len(array)} samples, more than the {limit} that the "
                         f"model uploads")
    count = f"{len(array)} sample{'' if len(array) == 1 else 's'}"
    return SampleFile(array, scale, None, f"{count} from {name}")
