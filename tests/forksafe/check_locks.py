#!/usr/bin/env python3
"""The inventory of process-wide locks, checked on the built libraries.

A lock that fork() can cross held leaves a child waiting for ever, so each
library takes its process-wide locks only through its table
(compat/src/common/ForkSafe.hpp), whose fork handlers take and let go of
them all. This reads the machine code of each library (objdump -d) and
fails on:
- a lock taken outside a table: pthread_mutex_lock and its kin,
  rwlocks, spin locks, semaphores, condition waits, pthread_once and
  call_once, and the C++ runtime's guard of a function-local static with
  a dynamic initialiser (__cxa_guard_acquire), which is a lock too;
- a C library function that takes a lock glibc does not give back to a
  child (syslog, iconv_open/iconv_close, localtime_r, gmtime_r, newlocale,
  ...) called from a function that takes no lock of a table, unless it is a
  load-time initialiser (which runs before any thread can call in).

Usage: check_locks.py LIBRARY...
"""
import re
import subprocess
import sys

LOCKS = {
    "pthread_mutex_lock", "pthread_mutex_trylock", "pthread_mutex_timedlock",
    "pthread_mutex_clocklock", "pthread_rwlock_rdlock", "pthread_rwlock_wrlock",
    "pthread_rwlock_tryrdlock", "pthread_rwlock_trywrlock", "pthread_rwlock_timedrdlock",
    "pthread_rwlock_timedwrlock", "pthread_spin_lock", "pthread_spin_trylock", "sem_wait",
    "sem_timedwait", "sem_clockwait", "pthread_cond_wait", "pthread_cond_timedwait",
    "pthread_cond_clockwait", "pthread_once", "__once_proxy", "__cxa_guard_acquire",
    "pthread_barrier_wait",
}
# glibc functions that take a lock of glibc's own which a child forked
# while another thread is inside them never gets back.
GLIBC_LOCKED = {
    "syslog", "vsyslog", "__syslog_chk", "__vsyslog_chk", "openlog", "closelog",
    "iconv_open", "iconv_close", "localtime", "localtime_r", "gmtime", "gmtime_r",
    "mktime", "timelocal", "tzset", "ctime", "ctime_r", "newlocale", "duplocale",
    "freelocale", "setlocale",
}
TABLE = re.compile(r"^zavsys::ForkSafeLocks<.*>::")
TAKES_TABLE_LOCK = re.compile(
    r"^zavsys::(ForkSafeLocks<.*>::lock\(|ForkSafeTable<.*>::(Hold::Hold\(|initialiseOnce<))")
# The initialisers of namespace-scope objects, as gcc and clang name them.
LOAD_TIME = re.compile(
    r"^(_GLOBAL__sub_I_|__static_initialization_and_destruction_0\(|__cxx_global_var_init)")

FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
# "call 1234 <name>", or through the GOT: "call *0x2f(%rip) # 9ff0 <name>".
BRANCH = re.compile(r"\s(?:call|jmp)[a-z]*\s+(?:\*\S+\s+#\s+)?[0-9a-f]+\s+<(.*)>\s*$")


def callee_name(target):
    name = target.split("+0x")[0]
    return re.sub(r"@.*$", "", name)


def calls_by_function(library):
    out = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-C", library],
                         check=True, capture_output=True, text=True).stdout
    calls = {}
    current = None
    for line in out.splitlines():
        m = FUNCTION.match(line)
        if m:
            current = m.group(1)
            calls.setdefault(current, set())
            continue
        m = BRANCH.search(line)
        if m and current is not None:
            callee = callee_name(m.group(1))
            if callee != callee_name(current):
                calls[current].add(callee)
    return calls


def check(library):
    calls = calls_by_function(library)
    problems = []
    table_locks = 0
    for function, callees in sorted(calls.items()):
        in_table = bool(TABLE.match(function))
        for lock in sorted(callees & LOCKS):
            if in_table and lock == "pthread_mutex_lock":
                table_locks += 1
                continue
            problems.append(f"{function} takes a lock outside the table: {lock}")
        locked = sorted(callees & GLIBC_LOCKED)
        if locked and not LOAD_TIME.match(function) and \
                not any(TAKES_TABLE_LOCK.search(c) for c in callees):
            problems.append(f"{function} calls {', '.join(locked)} without a lock of the table")
    # The table's own locking must have been seen, or the reading is wrong.
    if table_locks == 0:
        problems.append("no lock of a table was found: the machine code was not read as expected")
    return problems


def main():
    failed = False
    for library in sys.argv[1:]:
        problems = check(library)
        for p in problems:
            print(f"{library}: {p}")
        print(f"{library}: {'FAILED' if problems else 'every process-wide lock is in its table'}")
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
