// Byte buffers and points in time.
#include "core/CoreInternal.hpp"

using namespace zavcf;

// A null pointer is accepted only together with length 0, which yields an empty object; a negative
// length yields null.
CFDataRef CFDataCreate(CFAllocatorRef, const UInt8 *bytes, CFIndex length)
try {
    if (length < 0 || (!bytes && length > 0)) return nullptr;
    auto d = make<ZAVCFData>();
    if (length > 0) d->bytes.assign(bytes, bytes + length);
    return d.hand();
}
ZAV_C_BOUNDARY(nullptr)

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity)
try {
    auto d = make<ZAVCFData>();
    d->isMutable = true;
    // Capacity is only a reservation, not a limit: appends may grow past it, and zero or a
    // negative value just skips it.
    if (capacity > 0) d->bytes.reserve(static_cast<size_t>(capacity));
    return d.hand();
}
ZAV_C_BOUNDARY(nullptr)

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8 *bytes, CFIndex length)
try {
    // The type test comes first because the fields read after it exist only in a data object.
    if (!isType(theData, kTypeIDData) || !theData->isMutable || !bytes || length <= 0) return;
    // Bytes copy without throwing: memory that runs out leaves the data as it was.
    theData->bytes.insert(theData->bytes.end(), bytes, bytes + length);
}
ZAV_C_BOUNDARY()

CFIndex CFDataGetLength(CFDataRef theData)
{
    return isType(theData, kTypeIDData) ? static_cast<CFIndex>(theData->bytes.size()) : 0;
}

// An append that outgrows the reserved space moves the bytes, so a pointer taken earlier must be
// fetched again.
const UInt8 *CFDataGetBytePtr(CFDataRef theData)
{
    return isType(theData, kTypeIDData) ? theData->bytes.data() : nullptr;
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at)
try {
    return new ZAVCFDate(at);
}
ZAV_C_BOUNDARY(nullptr)

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate)
{
    return isType(theDate, kTypeIDDate) ? theDate->at : 0;
}
