// The registry library's table of process-wide locks and its fork
// handlers, installed at load time, before any thread of the process can
// call in.
#include "frame/ProcessLocks.hpp"

namespace {

constinit zav::ProcessLockTable gLocks;

constexpr const char *kNames[] = {"DebugSwitch", "Keys", "LockRegistry", "SystemLog"};
static_assert(sizeof kNames / sizeof kNames[0] == zav::kProcessLocks);

// Installed after the compat layer's (which loads first), so run before
// them at a fork: these locks are the outer ones.
__attribute__((constructor)) void installForkHandlers()
{
    (void)zavsys::installForkHandlers<gLocks>();
}

} // namespace

namespace zav {

ProcessLockTable &processLocks()
{
    return gLocks;
}

const char *processLockName(ProcessLock lock)
{
    return zavsys::nameAt(kNames, static_cast<size_t>(lock));
}

} // namespace zav
