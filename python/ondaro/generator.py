"""An open instrument: `ondaro.open` and the `Generator` it returns."""

from __future__ import annotations

import collections.abc
import ctypes
import math
import numbers
import operator
import os
import sys
import threading
import typing
import warnings
import weakref

from . import _bstr, _library
from .errors import CommandNotSent, DeviceNotOpened, Error, QueryFailed, TransferFailed, \
    UploadInterrupted
from .models import DAC_CODES, PROTOCOL, Model, model_named, unit_of_dac_code
from .sample_files import SampleFile
from .upload import Upload

_INT32 = range(-(1 << 31), 1 << 31)
# The most that one bulk transfer moves: the EZ-USB driver's maximum transfer
# size, which the pipe table gives every pipe.
MAX_TRANSFER = 65536
# The instrument's pipes by direction, as its pipe table gives them: sample
# data and commands go out, replies come in.
_OUT_PIPES = {PROTOCOL["EpGenerateur"]: "the sample data pipe",
              PROTOCOL["EpCommande"]: "the command pipe"}
_IN_PIPES = {PROTOCOL["EpReponse"]: "the reply pipe"}
# Held over a query made of two raw transfers, so that two threads' queries
# do not take each other's replies.
_RAW_QUERY_LOCK = threading.Lock()


def device_bytes(device: str | bytes) -> bytes:
    """A device name as the Visual Basic flavour reads it: its bytes unchanged
    (a file path in it, as the file system spells it). A NUL would end the name
    there for the library, so it is refused."""
    name = device if isinstance(device, bytes) else os.fsencode(device)
    if b"\0" in name:
        raise ValueError(f"device {device!r}: a NUL byte would end the name there")
    return name


def text_of(reply: bytes) -> str:
    """The instrument's text, decoded as device names are encoded."""
    return os.fsdecode(reply)


def not_opened(library: _library.Library, device: str | bytes,
               otherwise: str) -> DeviceNotOpened:
    """The error for a device that did not open, with the library's explanation;
    the message `otherwise` when the device opens when tried again."""
    explanation = library.explain_open(device_bytes(device))
    if explanation:
        return DeviceNotOpened(f"device {shown(device)} does not open: {explanation}",
                               explanation)
    return DeviceNotOpened(otherwise)


def shown(device: str | bytes) -> str:
    """A device name quoted as ondactl quotes it."""
    text = device if isinstance(device, str) else device.decode("utf-8", "backslashreplace")
    return f"'{text}'"


def _in_range(name: str, value: int, allowed: range) -> int:
    value = operator.index(value)
    if value not in allowed:
        raise ValueError(f"{name}: {value} is out of range {allowed.start}..{allowed.stop - 1}")
    return value


SCALES = ("values", "unit", "dac")


def _samples_to_record(model: Model, samples: typing.Any, clip: bool, wrap: bool,
                       scale: str | None, record: _library.DATA_GENERATEUR) -> int:
    """Writes `samples` into the record's BufferOut; returns how many."""
    if clip and wrap:
        raise ValueError("clip and wrap: choose one")
    top = model.max_value
    numpy = sys.modules.get("numpy")  # an array can only come from a loaded NumPy
    is_array = numpy is not None and isinstance(samples, numpy.ndarray)
    if not is_array and not isinstance(samples, collections.abc.Sequence):
        # A set or a dict has no order of its own, an iterator no length.
        raise TypeError(f"samples: a sequence (a list, a tuple, a range, an array) or a 1-D "
                        f"NumPy array is needed, not {type(samples).__name__}")
    if scale is None and is_array:
        scale = ("unit" if samples.dtype.kind == "f" else
                 "dac" if samples.dtype == numpy.int16 else "values")
    scale = scale or "values"
    if scale not in SCALES:
        raise ValueError(f"scale: {scale!r}, not one of {', '.join(SCALES)}")
    if scale == "dac":
        samples = _units_of_dac_codes(samples, numpy if is_array else None)
        scale = "unit"
    if scale == "unit":
        samples = _values_from_unit(model, samples, clip, wrap, numpy if is_array else None)
        clip = wrap = False  # every value is within the range now
    if is_array:
        if samples.ndim != 1 or samples.dtype.kind not in "iu":
            raise TypeError(f"samples: a 1-D integer array is needed, not {samples.ndim}-D "
                            f"{samples.dtype}")
        count = len(samples)
        _check_count(model, count)
        if clip:
            samples = numpy.clip(samples, 0, top)
        elif wrap:
            samples = numpy.bitwise_and(samples, top)
        elif samples.min() < 0 or samples.max() > top:
            outside = numpy.flatnonzero((samples < 0) | (samples > top))
            raise _outside_error(model, int(outside[0]), int(samples[outside[0]]), len(outside))
        values = numpy.ascontiguousarray(samples, dtype=numpy.int32)
        ctypes.memmove(record.BufferOut, values.ctypes.data, count * values.itemsize)
        return count
    values = [_whole(i, sample) for i, sample in enumerate(samples)]
    _check_count(model, len(values))
    if clip:
        values = [min(max(value, 0), top) for value in values]
    elif wrap:
        values = [value & top for value in values]
    else:
        outside = [i for i, value in enumerate(values) if not 0 <= value <= top]
        if outside:
            raise _outside_error(model, outside[0], values[outside[0]], len(outside))
    record.BufferOut[:len(values)] = values
    return len(values)


def _whole(index: int, sample: typing.Any) -> int:
    if isinstance(sample, numbers.Real) and not isinstance(sample, numbers.Integral):
        raise TypeError(f"samples: [{index}] is {sample!r}, not a whole number; pass "
                        f"scale=\"unit\" for samples at unit scale, -1..1 the model's full scale")
    return operator.index(sample)


def _units_of_dac_codes(samples: typing.Any, numpy: typing.Any) -> typing.Any:
    """Signed DAC codes, -32768..32767, at unit scale (`unit_of_dac_code`)."""
    if numpy is not None:
        if samples.ndim != 1 or samples.dtype.kind not in "iu":
            raise TypeError(f"samples: a 1-D integer array of DAC codes is needed, not "
                            f"{samples.ndim}-D {samples.dtype}")
        codes = samples.astype(numpy.int64)
        outside = numpy.flatnonzero((codes < DAC_CODES.start) | (codes >= DAC_CODES.stop))
        if len(outside):
            raise _outside_dac_error(int(outside[0]), int(codes[outside[0]]), len(outside))
        return (2.0 * codes + 1) / 65535
    codes = [operator.index(sample) for sample in samples]
    outside = [i for i, code in enumerate(codes) if code not in DAC_CODES]
    if outside:
        raise _outside_dac_error(outside[0], codes[outside[0]], len(outside))
    return [unit_of_dac_code(code) for code in codes]


def _outside_dac_error(index: int, value: int, count: int) -> ValueError:
    return ValueError(f"samples: {count} outside {DAC_CODES.start}..{DAC_CODES.stop - 1}, the DAC "
                      f"codes, the first at [{index}]: {value}")


def _values_from_unit(model: Model, samples: typing.Any, clip: bool, wrap: bool,
                      numpy: typing.Any) -> typing.Any:
    """Samples at unit scale, -1..1 the model's full scale, as the model's values:
    floor((sample + 1) * max_value / 2 + 0.5), so -1 is 0, 1 is max_value and
    halves round up (ondactl's --scale unit, the same arithmetic). Outside -1..1:
    refused, or clipped to -1..1; wrap is refused, a fraction having no low bits
    to keep. An array stays an array."""
    if wrap:
        raise ValueError("wrap and scale='unit': a sample at unit scale has no low bits to "
                         "keep; pass clip=True to take the nearer end of -1..1")
    top = model.max_value
    if numpy is not None:
        if samples.ndim != 1 or samples.dtype.kind not in "iuf":
            raise TypeError(f"samples: a 1-D array of numbers is needed, not {samples.ndim}-D "
                            f"{samples.dtype}")
        units = samples.astype(numpy.float64)
        _check_count(model, len(units))
        not_numbers = numpy.flatnonzero(numpy.isnan(units))
        if len(not_numbers):
            raise ValueError(f"samples: [{not_numbers[0]}] is not a number")
        outside = numpy.flatnonzero((units < -1) | (units > 1))
        if len(outside) and not clip:
            raise _outside_unit_error(int(outside[0]), float(units[outside[0]]), len(outside))
        return numpy.floor((numpy.clip(units, -1, 1) + 1) * top / 2 + 0.5).astype(numpy.int64)
    units = [_real(sample) for sample in samples]
    _check_count(model, len(units))
    for i, unit in enumerate(units):
        if math.isnan(unit):
            raise ValueError(f"samples: [{i}] is not a number")
    outside = [i for i, unit in enumerate(units) if not -1 <= unit <= 1]
    if outside and not clip:
        raise _outside_unit_error(outside[0], units[outside[0]], len(outside))
    return [math.floor((min(max(unit, -1.0), 1.0) + 1) * top / 2 + 0.5) for unit in units]


def _real(sample: typing.Any) -> float:
    if not isinstance(sample, numbers.Real):
        raise TypeError(f"samples: a number at unit scale is needed, not {type(sample).__name__}")
    return float(sample)


def _outside_unit_error(index: int, value: float, count: int) -> ValueError:
    return ValueError(f"samples: {count} outside -1..1, the first at [{index}]: {value:g}; pass "
                      f"clip=True to take the nearer end")


def _check_count(model: Model, count: int) -> None:
    if not 1 <= count <= model.max_samples:
        raise ValueError(f"samples: {count} given; the {model.name} model takes "
                         f"1..{model.max_samples}")


def _outside_error(model: Model, index: int, value: int, count: int) -> ValueError:
    return ValueError(
        f"samples: {count} outside 0..{model.max_value}, the first at [{index}]: {value} "
        f"(the {model.name} model would send it as {model.encode(value)}); pass clip=True or "
        f"wrap=True to say how to treat them")


def _start_value(name: str, value: int, top: int, model: Model, clip: bool) -> int:
    """`value` when it lies in 0..top, else the nearer end with `clip`; otherwise
    ValueError. A start value has no low bits to keep: wrap does not apply."""
    value = operator.index(value)
    if 0 <= value <= top:
        return value
    if clip:
        return min(max(value, 0), top)
    raise ValueError(f"{name}: {value} is out of range 0..{top} of the {model.name} model; "
                     f"pass clip=True to take the nearer end")


class Generator:
    """An open port on one instrument. Use `ondaro.open`; close it with
    `close()` or a `with` block.

    A Generator may be shared between threads: the exports guard themselves,
    and a lock of its own keeps its waveform record to one thread at a time."""

    def __init__(self, device: str | bytes, model: Model, library: _library.Library) -> None:
        self.device = device
        self.model = model
        self.library_path = library.path
        self._library = library
        self._lock = threading.Lock()  # held only while the record is in use
        self._handle = library.open_port(device_bytes(device))
        if self._handle == 0:
            raise not_opened(library, device, f"device {shown(device)} did not open, yet opens "
                             "when tried again: it may have been busy a moment ago")
        self._close = weakref.finalize(self, self._close_unclosed, library, self._handle,
                                       shown(device))
        self._record = _library.DATA_GENERATEUR()  # one record per port: it is large

    @staticmethod
    def _close_unclosed(library: _library.Library, handle: int, device: str) -> None:
        """Closes the port of a Generator collected (or left at exit) while open,
        with a ResourceWarning, as Python's own files warn."""
        warnings.warn(f"ondaro.Generator on {device} was not closed; its port is closed now "
                      f"(close it, or open it in a with block)", ResourceWarning, stacklevel=2)
        library.SetPortClose(handle)

    def close(self) -> None:
        """Closes the port; later calls raise `ondaro.Error`. Closing twice does nothing."""
        self._handle = 0
        detached = self._close.detach()
        if detached is not None:
            _, _, (library, handle, _), _ = detached
            library.SetPortClose(handle)

    @property
    def closed(self) -> bool:
        return self._handle == 0

    def __enter__(self) -> Generator:
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<ondaro.Generator {self.model.name} on {self.device!r}, {state}>"

    def _open_handle(self) -> int:
        if self._handle == 0:
            raise Error("the port is closed")
        return self._handle

    @property
    def packet_size(self) -> int:
        """The USB packet size, 64 or 512 bytes (`DefineUSB`)."""
        handle = self._open_handle()
        size = self._library.DefineUSB(handle)
        if size == 0:
            raise QueryFailed("no answer to the bus-speed query")
        return size

    @property
    def version(self) -> str:
        """The instrument's firmware version text (`GetVersionSysteme`)."""
        handle = self._open_handle()
        reply = self._query_version(handle)
        if reply is None:
            raise QueryFailed("no answer to the version query")
        return text_of(reply.split(b"\0", 1)[0])

    def _query_version(self, handle: int) -> bytes | None:
        """The version reply's bytes, None without an answer."""
        text = ctypes.c_void_p()
        done = self._library.GetVersionSysteme(handle, ctypes.byref(text))
        reply = _bstr.take_bytes(text.value)
        return reply if done else None

    @property
    def status(self) -> int:
        """The instrument's status byte, 0..255 (`_IsBusy`): nonzero ready, 0 busy.

        The library reports 0 also when no reply came, or an empty one; the
        status is then asked again by hand (SendPipe, GetPipe), whose count
        tells the two apart: no reply byte raises `QueryFailed`."""
        handle = self._open_handle()
        status = self._library.IsBusy(handle) & 0xFF
        return status if status != 0 else self._status_by_hand(handle)

    def _status_by_hand(self, handle: int) -> int:
        """The status query's reply byte, from a query of raw transfers;
        `QueryFailed` when no byte came back."""
        query = ctypes.create_string_buffer(bytes([PROTOCOL["status_query_code"]]),
                                            PROTOCOL["query_packet_size"])
        reply = ctypes.create_string_buffer(PROTOCOL["reply_packet_size"])
        with _RAW_QUERY_LOCK:  # no other query of ours between the two halves
            sent = self._library.SendPipe(handle, query, len(query), PROTOCOL["EpCommande"])
            moved = sent and self._library.GetPipe(handle, reply, len(reply), PROTOCOL["EpReponse"])
        if not moved:
            raise QueryFailed("no answer to the status query")
        return reply.raw[0]

    @property
    def ready(self) -> bool:
        """Whether the instrument reports ready (a nonzero `status`)."""
        return self.status != 0

    def play(self, samples: typing.Sequence[int] | typing.Sequence[float] | typing.Any, *,
             loop: bool = False, reload: int = 0, time_base: int = 0, clip: bool = False,
             wrap: bool = False, scale: str | None = None) -> Upload:
        """Uploads `samples` and starts them, once or repeating (`LanceGenerateur`).

        `samples` is a sequence of ints or a 1-D NumPy integer array of
        1..model.max_samples values, or what `ondaro.read_samples` read from
        a file (read at its scale unless `scale` is given). Values outside 0..model.max_value are
        refused with ValueError unless `clip=True` (each becomes the nearest end
        of the range) or `wrap=True` (each keeps its low bits). `Model.encode`
        tells what the model's own encoding would make of a value.

        `scale="unit"` takes the samples as numbers in -1..1, the model's full
        scale, each sent as floor((sample + 1) * model.max_value / 2 + 0.5): -1
        is 0, 1 is max_value, halves round up. A NumPy float array is read so
        without asking. Outside -1..1 a sample is refused unless `clip=True`;
        `wrap=True` is refused (a fraction has no low bits to keep).

        `scale="dac"` takes the samples as signed DAC codes, -32768..32767,
        mapped linearly onto the model's range: code c is the unit-scale
        sample (2c + 1) / 65535, so -32768 is 0 and 32767 is max_value (the
        rule of `Model.value_of_dac_code`). A NumPy int16 array is read so
        without asking.

        `reload` (0..model.max_reload) and `time_base` (0..model.max_time_base;
        a model without a time base takes only 0) outside the model's range
        are refused with ValueError too, unless `clip=True`; the returned
        `Upload` has the values the library used. An upload that stops early
        raises `UploadInterrupted`."""
        handle = self._open_handle()
        reload = _start_value("reload", reload, self.model.max_reload, self.model, clip)
        time_base = _start_value("time_base", time_base, self.model.max_time_base, self.model,
                                 clip)
        if isinstance(samples, SampleFile):
            samples, scale = samples.samples, scale or samples.scale
        record = self._record
        with self._lock:  # the record too is shared by the threads using this port
            count = _samples_to_record(self.model, samples, clip, wrap, scale, record)
            record.NbreData = count
            record.Reload = reload
            record.BaseDeTemps = time_base
            self._library.LanceGenerateur(handle, int(bool(loop)), record)
            upload = Upload(samples=count, samples_sent=count - record.NbreData,
                            loop=bool(loop), reload=record.Reload, time_base=record.BaseDeTemps)
            state = None if upload.complete else self._library.link_state()
        if not upload.complete:
            # Without a packet size the upload sends nothing: the first fault is the query's.
            cause = ("no answer to the bus-speed query at the open nor before the upload: no "
                     "sample went out" if state is not None and state.packet_size == 0 else None)
            raise UploadInterrupted(upload, cause)
        return upload

    def restart(self, *, loop: bool = False, reload: int = 0, time_base: int = 0,
                clip: bool = False) -> None:
        """Starts the uploaded waveform again without an upload (`LanceRapide`).

        The library sends these values unclamped, so they must lie within the
        model's limits: ValueError otherwise, unless `clip=True` sends the nearer
        end of the range. The library reports no result."""
        handle = self._open_handle()
        reload = _start_value("reload", reload, self.model.max_reload, self.model, clip)
        time_base = _start_value("time_base", time_base, self.model.max_time_base, self.model,
                                 clip)
        record = self._record
        with self._lock:
            record.Reload = reload
            record.BaseDeTemps = time_base
            self._library.LanceRapide(handle, int(bool(loop)), record)

    def stop(self) -> None:
        """Stops the waveform (`StopGenerateur`); raises `CommandNotSent` when the
        stop command did not go out."""
        handle = self._open_handle()
        sent = self._library.StopGenerateur(handle)
        if not sent:
            raise CommandNotSent("the stop command did not go out")

    def send(self, pipe: int, data: bytes) -> int:
        """Sends `data` in one bulk transfer on `pipe` and returns the bytes that
        moved, fewer than given when the transfer was short. Raises
        `TransferFailed` when none moved.

        `data` holds 1..MAX_TRANSFER bytes, what one transfer moves. Pipe 2,
        the reply pipe, would receive, so it is refused with ValueError; a pipe
        that the instrument's own pipe table gives as IN raises
        `TransferFailed`, nothing moved."""
        handle = self._open_handle()
        pipe = _pipe_of("send", pipe, _IN_PIPES)
        if not 1 <= len(data) <= MAX_TRANSFER:
            raise ValueError(f"data: {len(data)} bytes; one transfer moves 1..{MAX_TRANSFER}")
        self._check_pipe_table("send", pipe, reads=False)
        # The block form, which goes the pipe table's way (out, checked above),
        # reports the count moved, where SendPipe reports only whether any did.
        block = ctypes.create_string_buffer(4 + len(data))
        ctypes.c_uint32.from_buffer(block).value = len(data)
        block[4:] = bytes(data)
        return self._moved(pipe, self._library.GetUSBDataX(handle, block, pipe))

    def receive(self, pipe: int, length: int) -> bytes:
        """Receives up to `length` bytes (1..MAX_TRANSFER, what one transfer
        moves) in one bulk transfer on `pipe` (2 is the reply pipe). Raises
        `TransferFailed` when none moved. Pipes 0 and 1 go out, so they are
        refused with ValueError; a pipe that the instrument's own pipe table
        gives as OUT raises `TransferFailed`, nothing moved."""
        handle = self._open_handle()
        pipe = _pipe_of("receive", pipe, _OUT_PIPES)
        length = _in_range("length", length, range(1, MAX_TRANSFER + 1))
        self._check_pipe_table("receive", pipe, reads=True)
        buffer = ctypes.create_string_buffer(length)
        moved = self._moved(pipe, self._library.GetPipe(handle, buffer, length, pipe))
        return buffer.raw[:moved]

    def _check_pipe_table(self, call: str, pipe: int, *, reads: bool) -> None:
        """Raises `TransferFailed` when the pipe table that the open read gives
        `pipe` the other direction than `call` moves in."""
        state = self._library.link_state()
        if state is None or not 0 <= pipe < state.pipe_count:
            return
        if bool(state.pipe_is_in[pipe]) != reads:
            way = "OUT" if reads else "IN"
            raise TransferFailed(f"the instrument's pipe table gives pipe {pipe} as {way}: "
                                 f"{call} takes a pipe the other way; nothing moved")

    def _moved(self, pipe: int, moved: int) -> int:
        """`moved`, the count a transfer reported; `TransferFailed` when it is 0."""
        if moved == 0:
            raise TransferFailed(_missing_pipe(self._library.link_state(), pipe)
                                 or f"no byte moved on pipe {pipe}")
        return moved


def _pipe_of(call: str, pipe: int, other_way: dict[int, str]) -> int:
    """`pipe`, checked for the transfer `call`: not one that goes the other way."""
    pipe = _in_range("pipe", pipe, _INT32)
    if pipe in other_way:
        way = "in" if other_way is _IN_PIPES else "out"
        raise ValueError(f"pipe {pipe} is {other_way[pipe]}, which goes {way}: {call} takes a "
                         f"pipe the other way")
    return pipe


def _missing_pipe(state: _library.ondaro_link_state | None, pipe: int) -> str | None:
    """Why nothing moved when the pipe is not in the table that the open read,
    as ondactl says it; None for a pipe in it."""
    if state is None or 0 <= pipe < state.pipe_count:
        return None
    text = f"the instrument has no pipe {pipe}: "
    if state.pipe_count == 0:
        return text + "its pipe table holds none"
    pipes = ", ".join(f"{i} {'IN' if state.pipe_is_in[i] else 'OUT'}"
                      for i in range(state.pipe_count))
    return text + f"its pipe table holds pipes 0..{state.pipe_count - 1} ({pipes})"


def open(device: str | bytes = "sim", model: str | Model = "full", *,
         library: str | os.PathLike[str] | None = None) -> Generator:
    """Opens the instrument `device` (`sim` is the simulated one; `Ezusb-0`, `usb:...`
    real ones) with the library of `model` ("full" or "compact").

    `library` is the library file or its folder; without it the package looks in
    the folders of ONDARO_LIBRARY_PATH, the installation's library folder, then
    the dynamic loader's path. Raises `LibraryNotFound` or `DeviceNotOpened`."""
    chosen = model_named(model)
    return Generator(device, chosen, _library.load(chosen, library))
