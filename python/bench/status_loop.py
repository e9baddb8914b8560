#!/usr/bin/env python3
"""How much the package adds to a call: 10^4 reads of Generator.status against
10^4 calls of _IsBusy through ctypes alone, on the simulated instrument.

Usage: status_loop.py [CALLS]  (with the package importable and its library found,
e.g. PYTHONPATH=build/python ONDARO_LIBRARY_PATH=build/full)"""

import ctypes
import sys
import timeit

import ondaro


def main():
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    with ondaro.open("sim,version=bench") as generator:
        raw = ctypes.CDLL(generator.library_path)._IsBusy
        raw.argtypes = [ctypes.c_int32]
        raw.restype = ctypes.c_int32
        handle = generator._handle  # the same port, so both loops ask one instrument
        runs = {"ctypes": lambda: raw(handle), "package": lambda: generator.status}
        best = {name: min(timeit.repeat(call, number=calls, repeat=5))
                for name, call in runs.items()}
    per_call = {name: seconds / calls * 1e6 for name, seconds in best.items()}
    for name, microseconds in per_call.items():
        print(f"{name:8} {microseconds:6.2f} us a call")
    print(f"package / ctypes: {best['package'] / best['ctypes']:.2f}, "
          f"{per_call['package'] - per_call['ctypes']:.2f} us added a call")


if __name__ == "__main__":
    main()
