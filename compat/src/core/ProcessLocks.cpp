// The compat layer's table of process-wide locks and its fork handlers,
// installed at load time, before any thread of the process can call in.
#include "core/ProcessLocks.hpp"

namespace {

constinit zavcf::ProcessLockTable gLocks;

constexpr const char *kNames[] = {"MainBundle", "InfoDictionary", "EncodingList",
                                  "ByteTables", "XmlEncodings",   "Iconv",
                                  "Constants",  "PathTable",      "Clock"};
static_assert(sizeof kNames / sizeof kNames[0] == zavcf::kProcessLocks);

// The registry library, loaded after this one, installs its handlers after
// these: its locks, which may hold while it calls in here, are taken first.
__attribute__((constructor)) void installForkHandlers()
{
    (void)zavsys::installForkHandlers<gLocks>();
}

} // namespace

namespace zavcf {

ProcessLockTable &processLocks()
{
    return gLocks;
}

const char *processLockName(ProcessLock lock)
{
    return zavsys::nameAt(kNames, static_cast<size_t>(lock));
}

} // namespace zavcf
