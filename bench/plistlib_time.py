#!/usr/bin/env python3
"""Times plistlib.load or plistlib.dump of one file inside Python.

Prints the CPU seconds of the fastest of repeated runs (at least five, and
at least a quarter of a second in all), so that the interpreter's start-up
and imports are not counted, and another process on a busy machine cannot
inflate the figure by taking the processor away.
"""
import io
import plistlib
import sys
import time


def main():
    operation, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    value = plistlib.loads(data)

    def load():
        plistlib.load(io.BytesIO(data))

    def dump():
        plistlib.dump(value, io.BytesIO())

    step = {"load": load, "dump": dump}[operation]
    times = []
    started = time.process_time()
    while len(times) < 5 or time.process_time() - started < 0.25:
        t0 = time.process_time()
        step()
        times.append(time.process_time() - t0)
    print(f"{min(times):.9f}")


if __name__ == "__main__":
    main()
