// The registry library's table of process-wide locks, with its fork
// handlers installed at load time, before any thread of the process can call
// in. They come after the compat layer's (which loads first), so they run
// before them at a fork: these locks are the outer ones.
#include "frame/ProcessLocks.hpp"

constinit zav::ProcessLockTable zav::gProcessLocks;

namespace {

__attribute__((constructor)) void installForkHandlers()
{
    (void)zav::ProcessLocks::installForkHandlers();
}

} // namespace
