#!/usr/bin/env python3
"""Uploads one period of a sine to a generator, starts it repeating, and stops it
again, with the ondaro Python package.

Usage: play_sine.py [DEVICE [MODEL]]
DEVICE defaults to sim, the built-in simulated instrument; MODEL to full (or
compact). The package finds the library where it was installed, or in the
folders that ONDARO_LIBRARY_PATH names."""

import math
import sys

import ondaro

SAMPLES = 1000


def main():
    device = sys.argv[1] if len(sys.argv) > 1 else "sim"
    model = sys.argv[2] if len(sys.argv) > 2 else "full"
    try:
        with ondaro.open(device, model) as generator:
            print("version:", generator.version)
            middle = generator.model.max_value / 2
            sine = [round(middle * (1 + math.sin(2 * math.pi * i / SAMPLES)))
                    for i in range(SAMPLES)]
            upload = generator.play(sine, loop=True, reload=1000)
            generator.stop()
    except ondaro.Error as error:  # not opened, no answer, upload interrupted, ...
        print(f"play_sine.py: {error}", file=sys.stderr)
        return 1
    print(f"played {upload.samples_sent} samples of a sine on {device} "
          f"(reload {upload.reload}), then stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
