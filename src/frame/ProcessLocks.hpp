// The registry library's process-wide locks, and the inventory of
// everything in it that a thread may hold while another forks (the compat
// layer's is compat/src/core/ProcessLocks.hpp; compat/src/common/ForkSafe.hpp
// says why each must be one of these). Keep it whole: a new lock, cache,
// function-local static with a dynamic initialiser or call_once is an entry
// here or a line of "No lock" below; tests/forksafe checks the built
// library for locks taken anywhere else.
//
// The locks, in the order they may nest (outermost first). This table's
// fork handlers are installed after the compat layer's, so these are taken
// before its locks, which nest inside them.
//   DebugSwitch   the first look at the debug switches (DebugEnabled): the
//                 marker file, the main bundle and its dictionary.
//   Keys          the constant keys, made once (zav::keys()).
//   LockRegistry  every descriptor of the writers' lock file open in the
//                 process (store/WriteLock.cpp), so that a child knows what
//                 it must close.
//   SystemLog     every syslog call: glibc's syslog takes a lock of its
//                 own, which it does not let go of in a child.
//
// No lock:
// - A call's state (zav::Call: its flags, snapshot, read-then-write tree and
//   caches), the failure cause and the writers' hold are per thread: a
//   child keeps the forking thread's. A holder of the writers' lock made
//   before a fork does nothing in the child (its fork generation).
// - The switches of the tests and the benchmark (the call's sharing, the
//   load hook) and the debug switch's answer are atomics.
#pragma once

#include "ForkSafe.hpp"

#include <cstddef>

namespace zav {

enum class ProcessLock : unsigned char { DebugSwitch, Keys, LockRegistry, SystemLog, Count };
constexpr size_t kProcessLocks = static_cast<size_t>(ProcessLock::Count);
// Each lock's name, for the tests.
inline constexpr const char *kProcessLockNames[] = {"DebugSwitch", "Keys", "LockRegistry",
                                                    "SystemLog"};
static_assert(sizeof kProcessLockNames / sizeof kProcessLockNames[0] == kProcessLocks);

using ProcessLockTable = zavsys::ForkSafeLocks<ProcessLock, kProcessLocks>;
extern ProcessLockTable gProcessLocks;
using ProcessLocks = zavsys::ForkSafeTable<gProcessLocks>;
using ProcessLockHold = ProcessLocks::Hold;

} // namespace zav
