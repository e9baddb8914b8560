"""Automation strings (BSTR), the one place the package makes and frees them.

Off Windows the layout is ondaro.h's own (its helpers are inline, so there is
nothing to call): a 32-bit byte length, the bytes, two zero bytes, and the
pointer set at the bytes; a string the library hands back is freed with the C
runtime's free() of the block, as ondaro_bstr_free does. On Windows they are
oleaut32's."""

from __future__ import annotations

import contextlib
import ctypes
import os
import struct
import typing

_LENGTH = struct.Struct("=I")

if os.name == "nt":
    _oleaut32 = ctypes.WinDLL("oleaut32")
    _oleaut32.SysAllocStringByteLen.argtypes = [ctypes.c_char_p, ctypes.c_uint]
    _oleaut32.SysAllocStringByteLen.restype = ctypes.c_void_p
    _oleaut32.SysStringByteLen.argtypes = [ctypes.c_void_p]
    _oleaut32.SysStringByteLen.restype = ctypes.c_uint
    _oleaut32.SysFreeString.argtypes = [ctypes.c_void_p]
    _oleaut32.SysFreeString.restype = None

    @contextlib.contextmanager
    def string_of(data: bytes) -> typing.Iterator[ctypes.c_void_p]:
        pointer = _oleaut32.SysAllocStringByteLen(data, len(data))
        if pointer is None:
            raise MemoryError("SysAllocStringByteLen failed")
        try:
            yield ctypes.c_void_p(pointer)
        finally:
            _oleaut32.SysFreeString(pointer)

    def take_bytes(pointer: int | None) -> bytes:
        if not pointer:
            return b""
        try:
            return ctypes.string_at(pointer, _oleaut32.SysStringByteLen(pointer))
        finally:
            _oleaut32.SysFreeString(pointer)

else:
    _free = ctypes.CDLL(None).free
    _free.argtypes = [ctypes.c_void_p]
    _free.restype = None

    @contextlib.contextmanager
    def string_of(data: bytes) -> typing.Iterator[ctypes.c_void_p]:
        block = ctypes.create_string_buffer(_LENGTH.pack(len(data)) + data + b"\0\0")
        yield ctypes.c_void_p(ctypes.addressof(block) + _LENGTH.size)

    def take_bytes(pointer: int | None) -> bytes:
        if not pointer:
            return b""
        length = _LENGTH.unpack(ctypes.string_at(pointer - _LENGTH.size, _LENGTH.size))[0]
        try:
            return ctypes.string_at(pointer, length)
        finally:
            _free(pointer - _LENGTH.size)

string_of.__doc__ = """A BSTR holding `data`, valid inside the `with` block; the
library only reads it."""
take_bytes.__doc__ = """The bytes of a BSTR that the library handed back, which
is freed; b"" for a null one."""
