// The compat layer's table of process-wide locks, with its fork handlers
// installed at load time, before any thread of the process can call in. The
// registry library, loaded after this one, installs its own after these:
// its locks, which may be held while it calls in here, are taken first.
#include "core/ProcessLocks.hpp"

constinit zavcf::ProcessLockTable zavcf::gProcessLocks;

namespace {

__attribute__((constructor)) void installForkHandlers()
{
    (void)zavcf::ProcessLocks::installForkHandlers();
}

} // namespace
