#!/usr/bin/env python3
"""What `import ondaro` costs over bare Python, both started afresh in the same
run, the least of several starts each; fails above the goal of 10 ms.

Usage: import_cost.py [STARTS]  (with the package importable, e.g.
PYTHONPATH=build/python)"""

import subprocess
import sys
import time

GOAL_MS = 10


def least_start(code, starts):
    best = float("inf")
    for _ in range(starts):
        began = time.perf_counter()
        subprocess.run([sys.executable, "-c", code], check=True)
        best = min(best, time.perf_counter() - began)
    return best * 1000


def main():
    starts = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    bare = least_start("pass", starts)
    package = least_start("import ondaro", starts)
    print(f"bare Python     {bare:6.1f} ms")
    print(f"import ondaro   {package:6.1f} ms")
    print(f"the package adds {package - bare:.1f} ms (goal: at most {GOAL_MS} ms)")
    return 0 if package - bare <= GOAL_MS else 1


if __name__ == "__main__":
    sys.exit(main())
