#!/usr/bin/env python3
"""Times plistlib in the same process as the library's load and expat's bare
parse of the same bytes, the three in turn, on the thread's CPU clock.

usage: plistlib_time.py LIBZAVCOMPAT LIBEXPAT ROUNDS FILE...

The library's load (CFPropertyListCreateFromXMLData and the release of the
tree) and expat's parse without handlers are called through ctypes on bytes
made once, so that only the parses are timed; plistlib.loads parses the same
bytes. Every round runs the three, the order turning by one each round, so
that a machine whose speed drifts cannot favour one of them. Prints one JSON
object per file: the mean CPU nanoseconds of each, and plistlib.dump's too
(timed in turn with plistlib.loads).
"""
import ctypes
import io
import json
import plistlib
import sys
import time


def main():
    compat = ctypes.CDLL(sys.argv[1])
    expat = ctypes.CDLL(sys.argv[2])
    rounds = int(sys.argv[3])
    compat.CFDataCreate.restype = ctypes.c_void_p
    compat.CFDataCreate.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_long]
    compat.CFPropertyListCreateFromXMLData.restype = ctypes.c_void_p
    compat.CFPropertyListCreateFromXMLData.argtypes = [ctypes.c_void_p, ctypes.c_void_p,
                                                       ctypes.c_ulong, ctypes.c_void_p]
    compat.CFRelease.argtypes = [ctypes.c_void_p]
    expat.XML_ParserCreate.restype = ctypes.c_void_p
    expat.XML_ParserCreate.argtypes = [ctypes.c_char_p]
    expat.XML_Parse.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int]
    expat.XML_ParserFree.argtypes = [ctypes.c_void_p]

    for path in sys.argv[4:]:
        with open(path, "rb") as f:
            data = f.read()
        cfdata = compat.CFDataCreate(None, data, len(data))
        value = plistlib.loads(data)

        def library_load():
            plist = compat.CFPropertyListCreateFromXMLData(None, cfdata, 0, None)
            if not plist:
                raise SystemExit("the library's load failed on " + path)
            compat.CFRelease(plist)

        def expat_bare():
            parser = expat.XML_ParserCreate(None)
            ok = expat.XML_Parse(parser, data, len(data), 1)
            expat.XML_ParserFree(parser)
            if ok != 1:
                raise SystemExit("expat failed on " + path)

        ops = [("expat_ns", expat_bare), ("load_ns", library_load),
               ("plistlib_load_ns", lambda: plistlib.loads(data)),
               ("plistlib_dump_ns", lambda: plistlib.dump(value, io.BytesIO()))]
        sums = {name: 0.0 for name, _ in ops}
        for r in range(rounds):
            for k in range(len(ops)):
                name, op = ops[(r + k) % len(ops)]
                t0 = time.thread_time_ns()
                op()
                sums[name] += time.thread_time_ns() - t0
        compat.CFRelease(cfdata)
        result = {name: total / rounds for name, total in sums.items()}
        result.update(file=path, file_bytes=len(data), rounds=rounds)
        print(json.dumps(result))


if __name__ == "__main__":
    main()
