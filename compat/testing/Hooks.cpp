// The test hooks of ZAVCompat/Testing.h. Linked only into the test-only
// library, so the installed libZAVCompat carries no way in for them.
#include <ZAVCompat/Testing.h>

#include "core/Object.hpp"
#include "plist/PropertyList.hpp"

#include <string>

long ZAVCompatGetLiveObjectCount(void)
{
    return zavcf::gLiveObjects.load(std::memory_order_relaxed);
}

long ZAVCompatGetParsersMade(void)
{
    return zavcf::plist::parsersMade();
}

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
