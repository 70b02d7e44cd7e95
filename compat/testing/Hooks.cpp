// The test hooks of ZAVCompat/Testing.h. Linked only into the test-only
// library, so the installed libZAVCompat carries no way in for them.
#include <ZAVCompat/Testing.h>

#include "core/Object.hpp"
#include "core/ProcessLocks.hpp"
#include "plist/PropertyList.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

long ZAVCompatGetLiveObjectCount(void)
{
    return zavcf::gLiveObjects.load(std::memory_order_relaxed);
}

long ZAVCompatGetParsersMade(void)
{
    return zavcf::plist::parsersMade();
}

long ZAVCompatGetReadersMade(void)
{
    return zavcf::plist::readersMade();
}

void ZAVCompatGetXmlDocumentsRead(long *ours, long *expat)
{
    const zavcf::plist::DocumentsRead read = zavcf::plist::documentsRead();
    if (ours) *ours = read.ours;
    if (expat) *expat = read.expat;
}

void ZAVCompatSetXmlReadByExpatOnly(Boolean expatOnly)
{
    zavcf::plist::gExpatOnly.store(expatOnly != 0, std::memory_order_relaxed);
}

namespace {

// ZAV_TEST_XML_READER=expat in the environment of a program that links the
// hooks reads every XML document by expat alone, from its start: the test
// programs run a second time so (tests/CMakeLists.txt).
[[gnu::constructor]] void readByExpatWhenAsked()
{
    const char *reader = getenv("ZAV_TEST_XML_READER");
    if (reader && std::strcmp(reader, "expat") == 0) ZAVCompatSetXmlReadByExpatOnly(true);
}

} // namespace

void ZAVCompatSetPoolCreationFails(Boolean fails)
{
    zavcf::setPoolCreationFails(fails != 0);
}

int ZAVCompatReadPropertyListDescriptor(int fd, size_t sizeHint, size_t maxBytes,
                                        CFOptionFlags mutability, CFPropertyListRef *plist,
                                        CFStringRef *errorString)
try {
    *plist = nullptr;
    if (errorString) *errorString = nullptr;
    zavcf::Object *tree = nullptr;
    std::string error;
    const int err = zavcf::plist::readDescriptor(fd, sizeHint, maxBytes, mutability, tree, error);
    *plist = tree;
    if (err == 0 && !tree && errorString) *errorString = zavcf::makeString(error);
    return err;
}
ZAV_C_BOUNDARY(ENOMEM)

int ZAVCompatGetProcessLockCount(void)
{
    return static_cast<int>(zavcf::kProcessLocks);
}

const char *ZAVCompatGetProcessLockName(int lock)
{
    if (lock < 0 || lock >= static_cast<int>(zavcf::kProcessLocks)) return nullptr;
    return zavcf::kProcessLockNames[lock];
}

void ZAVCompatHoldProcessLock(int lock, Boolean hold)
{
    if (lock < 0 || lock >= static_cast<int>(zavcf::kProcessLocks)) return;
    const auto which = static_cast<zavcf::ProcessLock>(lock);
    if (hold)
        zavcf::gProcessLocks.lock(which);
    else
        zavcf::gProcessLocks.unlock(which);
}

Boolean ZAVCompatForkTakesProcessLock(int lock)
{
    if (lock < 0 || lock >= static_cast<int>(zavcf::kProcessLocks)) return false;
    return zavcf::gProcessLocks.forkTakes(static_cast<zavcf::ProcessLock>(lock));
}
