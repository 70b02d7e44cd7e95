// The test hooks of ZAVCompat/Testing.h. Linked only into the test-only
// library, so the installed libZAVCompat carries no way in for them.
#include <ZAVCompat/Testing.h>

#include "core/Object.hpp"

long ZAVCompatGetLiveObjectCount(void)
{
    return zavcf::gLiveObjects.load(std::memory_order_relaxed);
}

void ZAVCompatSetPoolCreationFails(Boolean fails)
{
    zavcf::setPoolCreationFails(fails != 0);
}
