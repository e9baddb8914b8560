#!/usr/bin/env python3
"""Uploads one period of a sine to the full generator, starts it repeating, and
stops it again, calling libondaro through ctypes alone: what the ondaro package
(play_sine.py) does for you, for a program that calls the exports itself.

Usage: play_sine_ctypes.py [DEVICE [LIBRARY]]
DEVICE defaults to sim, the built-in simulated instrument; LIBRARY to
libondaro.so.1 (found as the dynamic loader finds libraries)."""

import ctypes
import math
import struct
import sys

SAMPLES = 1000


class DATA_GENERATEUR(ctypes.Structure):
    """The waveform record, laid out as the C structure is."""

    _fields_ = [
        ("NbreData", ctypes.c_int32),
        ("BaseDeTemps", ctypes.c_uint8),
        ("Reload", ctypes.c_int32),
        ("BufferOut", ctypes.c_int32 * 16000),
    ]


def automation_string(text):
    """The 16-bit text that the C flavour (_SetPortOpen) reads, as an Automation
    string: a 32-bit byte length, the characters, two zero bytes. Returns the
    storage, which must live as long as the string is used, and the string."""
    characters = text.encode("utf-16-le")
    storage = ctypes.create_string_buffer(
        struct.pack("<I", len(characters)) + characters + b"\0\0")
    return storage, ctypes.c_void_p(ctypes.addressof(storage) + 4)


def main():
    device = sys.argv[1] if len(sys.argv) > 1 else "sim"
    library = ctypes.CDLL(sys.argv[2] if len(sys.argv) > 2 else "libondaro.so.1")
    library._SetPortOpen.argtypes = [ctypes.c_void_p]
    library._GetVersion.argtypes = [ctypes.c_int32, ctypes.c_char_p]
    library._LanceGenerateur.argtypes = [
        ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(DATA_GENERATEUR)]
    library._StopGenerateur.argtypes = [ctypes.c_int32]
    library._SetPortClose.argtypes = [ctypes.c_int32]

    storage, name = automation_string(device)
    handle = library._SetPortOpen(name)
    if handle == 0:
        print(f"cannot open device '{device}'", file=sys.stderr)
        return 1

    version = ctypes.create_string_buffer(65)
    if library._GetVersion(handle, version):
        print("version:", version.value.decode("latin-1"))

    wave = DATA_GENERATEUR()
    wave.NbreData = SAMPLES
    wave.Reload = 1000
    for i in range(SAMPLES):
        wave.BufferOut[i] = round(32768 + 32767 * math.sin(2 * math.pi * i / SAMPLES))

    status = 0
    library._LanceGenerateur(handle, 1, ctypes.byref(wave))  # NbreData tells the outcome
    if wave.NbreData != 0:
        print(f"upload interrupted: {wave.NbreData} samples not acknowledged", file=sys.stderr)
        status = 1
    elif library._StopGenerateur(handle) == 0:
        print("the stop command did not go out", file=sys.stderr)
        status = 1
    else:
        print(f"played {SAMPLES} samples of a sine on {device}, then stopped")
    library._SetPortClose(handle)
    return status


if __name__ == "__main__":
    sys.exit(main())
