// Byte buffers and points in time.
#include "CoreInternal.hpp"

using namespace zavcf;

// Builds byte buffers and dates that the caller must release; the other functions check an
// object's type first, so one of another type reads as empty, null or zero and is never changed.
CFDataRef CFDataCreate(CFAllocatorRef, const UInt8 *bytes, CFIndex length)
{
    if (length < 0 || (!bytes && length > 0)) return nullptr;
    auto *d = new ZAVCFData;
    if (length > 0) d->bytes.assign(bytes, bytes + length);
    return d;
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity)
{
    auto *d = new ZAVCFData;
    d->isMutable = true;
    // Only a hint: appends may grow the buffer past it.
    if (capacity > 0) d->bytes.reserve(static_cast<size_t>(capacity));
    return d;
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8 *bytes, CFIndex length)
{
    if (!isType(theData, kTypeIDData) || !theData->isMutable || !bytes || length <= 0) return;
    theData->bytes.insert(theData->bytes.end(), bytes, bytes + length);
}

CFIndex CFDataGetLength(CFDataRef theData)
{
    return isType(theData, kTypeIDData) ? static_cast<CFIndex>(theData->bytes.size()) : 0;
}

// The pointer is into the object's own storage: an append may move it, so fetch it again
// afterwards.
const UInt8 *CFDataGetBytePtr(CFDataRef theData)
{
    return isType(theData, kTypeIDData) ? theData->bytes.data() : nullptr;
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at)
{
    return new ZAVCFDate(at);
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate)
{
    // 0 is also a real date, the start of 2001.
    return isType(theDate, kTypeIDDate) ? theDate->at : 0;
}
