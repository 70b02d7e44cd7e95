// The compat layer's process-wide locks, and the inventory of everything in
// it that a thread may hold while another forks (common/ForkSafe.hpp says
// why each must be one of these). Keep it whole: a new lock, cache, pool,
// function-local static with a dynamic initialiser or call_once is an entry
// here or a line of "No lock" below; tests/forksafe checks the built
// library for locks taken anywhere else.
//
// The locks, in the order they may nest (outermost first):
//   MainBundle     the main bundle's first making (mainBundle()), which
//                  reads its Info.plist: the XML reader's locks below nest.
//   InfoDictionary a bundle's information dictionary, read on first use
//                  (CFBundleGetInfoDictionary): the same.
//   EncodingList   CFStringGetListOfAvailableEncodings, made once: asks
//                  whether the byte tables can be built.
//   ByteTables     the Mac Roman and Windows Latin 1 tables, built once
//                  from iconv (core/Encodings.cpp): Iconv nests.
//   XmlEncodings   the XML reader's tables of single-byte encodings named
//                  in a document (plist/PropertyListEncodings.cpp); held
//                  only to look a table up or keep one.
//   Iconv          every iconv_open and iconv_close (openConversion,
//                  closeConversion): glibc takes its own lock there, which
//                  it does not let go of in a child.
//   Constants      the interned strings behind CFSTR (core/Strings.cpp).
//   PathTable      the File Manager's table of paths (files/Files.cpp).
//   Clock          localtime_r and gmtime_r (NSLog, a date's description):
//                  glibc's time-zone lock, which a child does not get back.
//
// No lock:
// - The allocator's blocks (core/Collections.cpp) are owned by one parse;
//   only their counts are shared, as atomics. The live-object count is an
//   atomic. The share caches and the kept parser are per thread.
// - The autorelease pools are per thread; their key is made at load time.
// - The booleans, the path table's and the constants' containers are built
//   at load time, before any thread of the process can call in, and never
//   destroyed; the C locale of the number parser is made at load time.
// - Per-thread memos (files/FileAnswers.cpp, the CFSTR cache, the parser's
//   spare) are the thread's own: a child keeps the forking thread's.
// - stdio (fopen of /proc/self/status) and malloc: glibc makes them whole
//   in a child.
#pragma once

#include "common/ForkSafe.hpp"

#include <cstddef>

namespace zavcf {

using zavsys::Unending;

enum class ProcessLock : unsigned char {
    MainBundle,
    InfoDictionary,
    EncodingList,
    ByteTables,
    XmlEncodings,
    Iconv,
    Constants,
    PathTable,
    Clock,
    Count
};
constexpr size_t kProcessLocks = static_cast<size_t>(ProcessLock::Count);
// Each lock's name, for the tests.
inline constexpr const char *kProcessLockNames[] = {"MainBundle", "InfoDictionary", "EncodingList",
                                                    "ByteTables", "XmlEncodings",   "Iconv",
                                                    "Constants",  "PathTable",      "Clock"};
static_assert(sizeof kProcessLockNames / sizeof kProcessLockNames[0] == kProcessLocks);

using ProcessLockTable = zavsys::ForkSafeLocks<ProcessLock, kProcessLocks>;
extern ProcessLockTable gProcessLocks;
using ProcessLocks = zavsys::ForkSafeTable<gProcessLocks>;
using ProcessLockHold = ProcessLocks::Hold;

} // namespace zavcf
