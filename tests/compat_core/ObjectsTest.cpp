// Reference counting, constants, numbers, data, dates, equality and
// autorelease pools.
#include "CoreFixture.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using ObjectsTest = CoreTest;

// The live count follows objects and the retain count follows references, so the two move apart
// here: the retain takes the references from 1 to 2 while the live count stays at `before + 1`.
// Since `s` is a raw pointer, the creation and the retain each need their own release.
TEST_F(ObjectsTest, RetainReleaseTracksLiveCount)
{
    const long before = ZAVCompatGetLiveObjectCount();
    CFStringRef s = makeUTF8("counted");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before + 1);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    EXPECT_EQ(CFRetain(s), s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before + 1);
    // This release gives back the last reference, which is what lowers the live count; `s` must
    // not be used after it.
    CFRelease(s);
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

TEST_F(ObjectsTest, NullIsHarmless)
{
    CFRelease(nullptr);
    EXPECT_EQ(CFRetain(nullptr), nullptr);
    EXPECT_EQ(CFGetTypeID(nullptr), 0u);
    // Null is equal to nothing, not even to null, so a caller that wants two absent values to
    // match has to test for that itself.
    EXPECT_FALSE(CFEqual(nullptr, nullptr));
    EXPECT_EQ(CFCopyDescription(nullptr), nullptr);
}

TEST_F(ObjectsTest, ConstantsAreImmortalAndInterned)
{
    const long before = ZAVCompatGetLiveObjectCount();
    CFStringRef a = CFSTR("interned text");
    // One buffer holds two texts in turn, so the same address is looked up with different
    // contents. A table keyed by the pointer instead of the characters would pass the first
    // comparison and fail the second.
    char buffer[32];
    std::strcpy(buffer, "interned text");
    CFStringRef b = ZAVCFStringMakeConstantString(buffer);
    EXPECT_EQ(a, b) << "same text gives the same constant";
    // A reused buffer must not hand back the constant of its old text.
    std::strcpy(buffer, "other text");
    CFStringRef c = ZAVCFStringMakeConstantString(buffer);
    EXPECT_NE(c, a);
    EXPECT_EQ(utf8(c), "other text");
    // Nothing here was retained, so five releases would destroy an ordinary object. Reading the
    // text afterwards shows that releases do not wear a constant out.
    for (int i = 0; i < 5; ++i)
        CFRelease(a);
    CFRelease(kCFBooleanTrue);
    EXPECT_EQ(utf8(a), "interned text");
    // The test has asked for two constants by now, and any made on the way must stay out of the
    // count, or the fixture's leak check would fail for tests that merely use `CFSTR`.
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before) << "constants are not counted";
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
    EXPECT_FALSE(CFEqual(kCFBooleanTrue, kCFBooleanFalse));
}

TEST_F(ObjectsTest, ConstantsFromManyThreadsAgree)
{
    // The vector has its full size before the threads start and each thread writes just its own
    // element, so no lock is needed; the joins come before the elements are read.
    std::vector<CFStringRef> seen(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&seen, t] {
            // Each pass overwrites the last, so what is compared is the final pointer of each
            // thread. The threads may race to ask for this text first, yet all must end with the
            // one constant the main thread also gets.
            for (int i = 0; i < 1000; ++i)
                seen[t] = CFSTR("shared constant");
        });
    for (auto &th : threads)
        th.join();
    for (CFStringRef s : seen)
        EXPECT_EQ(s, CFSTR("shared constant"));
}

TEST_F(ObjectsTest, ReferenceCountsAreAtomic)
{
    // The reference made here is held until after the joins, so the count cannot reach zero while
    // the threads run. Eight threads do 10000 pairs each, 80000 retains and as many releases; one
    // lost update would leave the final count off from 1.
    CFStringRef s = makeUTF8("shared");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([s] {
            for (int i = 0; i < 10000; ++i) {
                CFRetain(s);
                CFRelease(s);
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s);
}

// Freed blocks are reused by the thread that frees them, whichever thread
// made the object: every object must still hold exactly its own contents and
// the count must come back, with the blocks crossing threads both ways.
TEST_F(ObjectsTest, ObjectsMayDieOnAnotherThreadThanTheirMaker)
{
    const long before = ZAVCompatGetLiveObjectCount();
    constexpr int kCount = 20000;
    // The round and the index start the text, so contents left over from an earlier round or from
    // a neighbour show up as a mismatch. Round 2 gives "2:150" followed by 150 x's, then "2:151"
    // with none, because 151 % 151 is 0.
    auto text = [](int round, int i) {
        // Lengths 0..150: every small size class and beyond it.
        return std::to_string(round) + ":" + std::to_string(i) + std::string(size_t(i % 151), 'x');
    };
    auto make = [&](int round, std::vector<CFTypeRef> &out) {
        for (int i = 0; i < kCount; ++i) {
            if (i % 3 == 0) {
                // Values never repeat between rounds, since `i` stays below `kCount`: index 3
                // gives 20003 in round 1 and 40003 in round 2.
                int64_t v = int64_t(round) * kCount + i;
                out.push_back(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v));
            } else {
                out.push_back(makeUTF8(text(round, i).c_str()));
            }
        }
    };
    // Mismatches are summed and returned, so a broken run gives one failure and not thousands. The
    // `i % 3` split must stay the same as in `make`, because the casts below depend on it to know
    // which objects are numbers.
    auto check = [&](int round, const std::vector<CFTypeRef> &objs) {
        int bad = 0;
        for (int i = 0; i < kCount; ++i) {
            if (i % 3 == 0) {
                // `make` never stores -1, so a read that leaves `v` alone is counted as bad.
                int64_t v = -1;
                CFNumberGetValue(static_cast<CFNumberRef>(objs[size_t(i)]), kCFNumberSInt64Type,
                                 &v);
                bad += v != int64_t(round) * kCount + i;
            } else {
                const char *c = CFStringGetCStringPtr(static_cast<CFStringRef>(objs[size_t(i)]),
                                                      kCFStringEncodingUTF8);
                // A null pointer counts as bad and stops the expression before the comparison,
                // which would otherwise read through it.
                bad += !c || text(round, i) != c;
            }
        }
        return bad;
    };
    std::vector<CFTypeRef> first, second, third;
    make(1, first);
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before + kCount);
    // The main thread made round 1; this thread frees it and then makes round 2, so blocks from
    // the other thread are there to be reused. The join makes `second` complete before the main
    // thread checks it.
    std::thread([&] {
        for (CFTypeRef o : first)
            CFRelease(o);
        make(2, second);
    }).join();
    EXPECT_EQ(check(2, second), 0);
    // Round 3 is made while round 2 is still alive and checked after round 2 is released, so
    // freeing those blocks must leave the contents of live objects untouched.
    make(3, third);
    for (CFTypeRef o : second)
        CFRelease(o);
    EXPECT_EQ(check(3, third), 0);
    std::thread([&] {
        for (CFTypeRef o : third)
            CFRelease(o);
    }).join();
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

TEST_F(ObjectsTest, TypeIDsAreDistinct)
{
    const CFTypeID ids[] = {CFStringGetTypeID(), CFArrayGetTypeID(),   CFDictionaryGetTypeID(),
                            CFNumberGetTypeID(), CFBooleanGetTypeID(), CFDataGetTypeID(),
                            CFDateGetTypeID(),   CFURLGetTypeID(),     CFBundleGetTypeID()};
    for (size_t i = 0; i < std::size(ids); ++i)
        for (size_t j = i + 1; j < std::size(ids); ++j)
            EXPECT_NE(ids[i], ids[j]);
}

// ---- numbers ----------------------------------------------------------------

struct Exactness {
    const char *what;
    CFNumberType createType;
    // Used for the integer create types; rows created as Float64 use `d` instead and leave this at
    // 0.
    int64_t i;
    double d;
    CFNumberType readType;
    // The result expected from the read: true when the number survives conversion to `readType`
    // unchanged.
    bool exact;
};

TEST_F(ObjectsTest, NumberGetValueIsTrueOnlyWhenExact)
{
    // Both range and precision decide. 2^53 fits a double, but 2^53+1 needs 54 significant bits
    // and would be rounded, so that read must report false. The Long rows have the limits of a
    // 32-bit integer, whatever the size of the host's `long`.
    const Exactness cases[] = {
        {"INT32_MAX+1 as SInt32", kCFNumberSInt64Type, 2147483648LL, 0, kCFNumberSInt32Type, false},
        {"INT32_MAX+1 as Long", kCFNumberSInt64Type, 2147483648LL, 0, kCFNumberLongType, false},
        {"INT32_MIN as SInt32", kCFNumberSInt64Type, -2147483648LL, 0, kCFNumberSInt32Type, true},
        {"INT32_MIN-1 as Long", kCFNumberSInt64Type, -2147483649LL, 0, kCFNumberLongType, false},
        {"INT32_MAX as Long", kCFNumberSInt64Type, 2147483647LL, 0, kCFNumberLongType, true},
        {"128 as SInt8", kCFNumberSInt64Type, 128, 0, kCFNumberSInt8Type, false},
        {"-128 as SInt8", kCFNumberSInt64Type, -128, 0, kCFNumberSInt8Type, true},
        {"32768 as SInt16", kCFNumberSInt64Type, 32768, 0, kCFNumberSInt16Type, false},
        {"INT64_MAX as SInt64", kCFNumberSInt64Type, INT64_MAX, 0, kCFNumberSInt64Type, true},
        {"INT64_MAX as Float64", kCFNumberSInt64Type, INT64_MAX, 0, kCFNumberFloat64Type, false},
        {"2^53 as Float64", kCFNumberSInt64Type, 1LL << 53, 0, kCFNumberFloat64Type, true},
        {"2^53+1 as Float64", kCFNumberSInt64Type, (1LL << 53) + 1, 0, kCFNumberFloat64Type, false},
        {"2^24+1 as Float32", kCFNumberSInt64Type, (1LL << 24) + 1, 0, kCFNumberFloat32Type, false},
        {"7 as Float32", kCFNumberSInt32Type, 7, 0, kCFNumberFloat32Type, true},
        {"4.5 as SInt32", kCFNumberFloat64Type, 0, 4.5, kCFNumberSInt32Type, false},
        {"4.0 as SInt32", kCFNumberFloat64Type, 0, 4.0, kCFNumberSInt32Type, true},
        {"-4.0 as Long", kCFNumberFloat64Type, 0, -4.0, kCFNumberLongType, true},
        {"3e9 as SInt32", kCFNumberFloat64Type, 0, 3e9, kCFNumberSInt32Type, false},
        {"3e9 as SInt64", kCFNumberFloat64Type, 0, 3e9, kCFNumberSInt64Type, true},
        {"1e300 as SInt64", kCFNumberFloat64Type, 0, 1e300, kCFNumberSInt64Type, false},
        {"NaN as SInt32", kCFNumberFloat64Type, 0, NAN, kCFNumberSInt32Type, false},
        {"0.1 as Float32", kCFNumberFloat64Type, 0, 0.1, kCFNumberFloat32Type, false},
        {"0.5 as Float32", kCFNumberFloat64Type, 0, 0.5, kCFNumberFloat32Type, true},
        {"2^63 as SInt64", kCFNumberFloat64Type, 0, 9223372036854775808.0, kCFNumberSInt64Type,
         false},
        {"1e300 as Float32", kCFNumberFloat64Type, 0, 1e300, kCFNumberFloat32Type, false},
        {"-1e300 as Float32", kCFNumberFloat64Type, 0, -1e300, kCFNumberFloat32Type, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The pointer passed must lead to a value of the width `createType` names, so an SInt32
        // row first narrows `i` into a real `int32_t` and does not point at the 64-bit field.
        CFRef<CFNumberRef> n(c.createType == kCFNumberFloat64Type
                               ? CFNumberCreate(nullptr, c.createType, &c.d)
                           : c.createType == kCFNumberSInt32Type
                               ? [&] {
                                     const int32_t v = static_cast<int32_t>(c.i);
                                     return CFNumberCreate(nullptr, c.createType, &v);
                                 }()
                               : CFNumberCreate(nullptr, c.createType, &c.i));
        ASSERT_TRUE(n);
        // The widest target takes 8 bytes, so at least 8 of the 16 remain as guard bytes; the
        // alignment suits each type written here.
        alignas(8) unsigned char out[16];
        std::memset(out, 0xAB, sizeof out);
        EXPECT_EQ(CFNumberGetValue(n.get(), c.readType, out) != 0, c.exact);
        // The value read must not spill past the target's size.
        size_t size = 8;
        switch (c.readType) {
        case kCFNumberSInt8Type:
            size = 1;
            break;
        case kCFNumberSInt16Type:
            size = 2;
            break;
        case kCFNumberSInt32Type:
        case kCFNumberLongType:
        case kCFNumberFloat32Type:
            size = 4;
            break;
        default:
            break;
        }
        // This runs for inexact reads too: a conversion that reports false must also leave the
        // bytes beyond its target alone.
        for (size_t k = size; k < sizeof out; ++k)
            EXPECT_EQ(out[k], 0xAB) << "byte " << k;
        // The value is compared just for exact 32-bit reads; what an inexact read leaves in the
        // target is not pinned down here.
        if (c.exact && (c.readType == kCFNumberSInt32Type || c.readType == kCFNumberLongType)) {
            int32_t v;
            std::memcpy(&v, out, 4);
            EXPECT_EQ(v, c.createType == kCFNumberFloat64Type ? static_cast<int32_t>(c.d)
                                                              : static_cast<int32_t>(c.i));
        }
    }
}

TEST_F(ObjectsTest, LongTypeIsThirtyTwoBits)
{
    const int32_t v = -123456;
    CFRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberLongType, &v));
    // The target is deliberately twice as wide as a Long and filled with a pattern, so the second
    // four bytes reveal a write of eight. `low` and `high` mean lower and higher addresses.
    int64_t wide = 0x5555555555555555;
    ASSERT_TRUE(CFNumberGetValue(n.get(), kCFNumberLongType, &wide));
    int32_t low;
    std::memcpy(&low, &wide, 4);
    EXPECT_EQ(low, v);
    int32_t high;
    std::memcpy(&high, reinterpret_cast<char *>(&wide) + 4, 4);
    EXPECT_EQ(high, 0x55555555) << "a Long read writes four bytes only";
}

// Integers and reals compare exactly even where a double cannot hold the
// integer: INT64_MAX lies just below 2^63, 2^53+1 just above 2^53.
TEST_F(ObjectsTest, NumbersCompareExactlyWhereDoublesRound)
{
    struct {
        int64_t i;
        double d;
        // The order of the integer relative to the real. Converting INT64_MAX to a double gives
        // 2^63 and would wrongly call the first row equal; cutting 3.5 down to 3 would do the same
        // to the fifth.
        CFComparisonResult order;
    } const cases[] = {
        {INT64_MAX, 9223372036854775808.0, kCFCompareLessThan},
        {INT64_MIN, -9223372036854775808.0, kCFCompareEqualTo},
        {(1LL << 53) + 1, 9007199254740992.0, kCFCompareGreaterThan},
        {-(1LL << 53) - 1, -9007199254740992.0, kCFCompareLessThan},
        {3, 3.5, kCFCompareLessThan},
        {-3, -3.5, kCFCompareGreaterThan},
        {0, -0.0, kCFCompareEqualTo},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.i) + " vs " + std::to_string(c.d));
        CFRef<CFNumberRef> i(CFNumberCreate(nullptr, kCFNumberSInt64Type, &c.i));
        CFRef<CFNumberRef> d(CFNumberCreate(nullptr, kCFNumberFloat64Type, &c.d));
        EXPECT_EQ(CFNumberCompare(i.get(), d.get(), nullptr), c.order);
        // Swapping the operands must mirror the answer. Negation works because the three results
        // are -1, 0 and 1.
        EXPECT_EQ(CFNumberCompare(d.get(), i.get(), nullptr), -c.order);
        EXPECT_EQ(CFEqual(i.get(), d.get()) != 0, c.order == kCFCompareEqualTo);
    }
}

TEST_F(ObjectsTest, NumbersCompareByValue)
{
    const int64_t one = 1, two = 2;
    const double oneReal = 1.0, half = 0.5;
    CFRef<CFNumberRef> a(CFNumberCreate(nullptr, kCFNumberSInt64Type, &one));
    CFRef<CFNumberRef> b(CFNumberCreate(nullptr, kCFNumberFloat64Type, &oneReal));
    CFRef<CFNumberRef> c(CFNumberCreate(nullptr, kCFNumberSInt64Type, &two));
    CFRef<CFNumberRef> h(CFNumberCreate(nullptr, kCFNumberFloat64Type, &half));
    EXPECT_TRUE(CFEqual(a.get(), b.get()));
    // Equal objects must hash alike, so an integer 1 and a real 1.0 need the same hash even though
    // they are stored as different types.
    EXPECT_EQ(CFHash(a.get()), CFHash(b.get()));
    EXPECT_FALSE(CFEqual(a.get(), c.get()));
    EXPECT_EQ(CFNumberCompare(a.get(), c.get(), nullptr), kCFCompareLessThan);
    EXPECT_EQ(CFNumberCompare(c.get(), h.get(), nullptr), kCFCompareGreaterThan);
    EXPECT_EQ(CFNumberCompare(a.get(), b.get(), nullptr), kCFCompareEqualTo);
    EXPECT_TRUE(CFNumberIsFloatType(b.get()));
    EXPECT_FALSE(CFNumberIsFloatType(a.get()));
    EXPECT_FALSE(CFEqual(a.get(), kCFBooleanTrue)) << "a number is not a boolean";
}

// ---- data and dates -------------------------------------------------------

TEST_F(ObjectsTest, DataCopiesAndAppends)
{
    UInt8 bytes[] = {1, 2, 3};
    CFRef<CFDataRef> d(CFDataCreate(nullptr, bytes, 3));
    bytes[0] = 9;
    ASSERT_EQ(CFDataGetLength(d.get()), 3);
    EXPECT_EQ(CFDataGetBytePtr(d.get())[0], 1) << "the data keeps its own copy";
    CFRef<CFMutableDataRef> m(CFDataCreateMutable(nullptr, 0));
    CFDataAppendBytes(m.get(), bytes, 3);
    CFDataAppendBytes(m.get(), bytes, 2);
    EXPECT_EQ(CFDataGetLength(m.get()), 5);
    EXPECT_FALSE(CFEqual(d.get(), m.get()));
    // The cast satisfies the compiler alone; the object itself has to know that it is immutable
    // and ignore the append.
    CFDataAppendBytes(const_cast<CFMutableDataRef>(d.get()), bytes, 3);
    EXPECT_EQ(CFDataGetLength(d.get()), 3) << "immutable data stays as made";
    // The copy is made from the object's bytes 1, 2, 3, because `bytes` now starts with 9 and
    // would give unequal data.
    CFRef<CFDataRef> same(CFDataCreate(nullptr, CFDataGetBytePtr(d.get()), 3));
    EXPECT_TRUE(CFEqual(d.get(), same.get()));
    EXPECT_EQ(CFHash(d.get()), CFHash(same.get()));
}

// Every byte of a string counts in its hash, in every position of a word
// or of the bytes after the last whole word; equal text hashes alike.
TEST_F(ObjectsTest, EveryByteOfAStringCountsInItsHash)
{
    for (size_t length = 1; length <= 40; ++length) {
        const std::string text(length, 'a');
        CFRef<CFStringRef> base(
            CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
        CFRef<CFStringRef> again(
            CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
        EXPECT_EQ(CFHash(base.get()), CFHash(again.get())) << length;
        for (size_t at = 0; at < length; ++at) {
            std::string changed = text;
            changed[at] = 'b';
            CFRef<CFStringRef> other(
                CFStringCreateWithCString(nullptr, changed.c_str(), kCFStringEncodingUTF8));
            // This asks more than hashing in general promises, since unequal strings may share a
            // hash. It holds the hash function to telling these 820 single-byte changes from their
            // base, so a new function must pass it as well.
            EXPECT_NE(CFHash(other.get()), CFHash(base.get())) << length << " at " << at;
        }
        // One byte longer is another string.
        CFRef<CFStringRef> longer(
            CFStringCreateWithCString(nullptr, (text + "a").c_str(), kCFStringEncodingUTF8));
        // Both texts are nothing but `a`, so the length has to affect the hash as well as the
        // bytes.
        EXPECT_NE(CFHash(longer.get()), CFHash(base.get())) << length;
    }
}

TEST_F(ObjectsTest, DatesCompareByTime)
{
    CFRef<CFDateRef> a(CFDateCreate(nullptr, 1000.5));
    CFRef<CFDateRef> b(CFDateCreate(nullptr, 1000.5));
    // Absolute time counts seconds from the start of 2001 in UTC, which is why 0 gives the
    // description expected below.
    CFRef<CFDateRef> c(CFDateCreate(nullptr, 0));
    EXPECT_EQ(CFDateGetAbsoluteTime(a.get()), 1000.5);
    EXPECT_TRUE(CFEqual(a.get(), b.get()));
    EXPECT_FALSE(CFEqual(a.get(), c.get()));
    CFRef<CFStringRef> text(CFCopyDescription(c.get()));
    EXPECT_EQ(utf8(text.get()), "2001-01-01 00:00:00 +0000");
}

// ---- autorelease pools ------------------------------------------------------

TEST_F(ObjectsTest, PoolReleasesWhatItHolds)
{
    const long before = ZAVCompatGetLiveObjectCount();
    NSAutoreleasePool *pool = NSAutoreleasePoolCreate();
    ASSERT_NE(pool, nullptr);
    CFStringRef s = makeUTF8("pooled");
    // Autoreleasing hands the creator's reference to the pool and returns the same pointer without
    // adding a reference, so `s` dies with the pool.
    EXPECT_EQ(NSAutorelease(s), s);
    CFStringRef kept = makeUTF8("kept");
    // The extra retain makes two references, of which the pool will give back one. `kept`
    // therefore outlives the pool with a count of 1, while `s` goes, taking the live count from
    // `before + 2` to `before + 1`.
    CFRetain(kept);
    NSAutorelease(kept);
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before + 2);
    NSAutoreleasePoolRelease(pool);
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before + 1);
    EXPECT_EQ(CFGetRetainCount(kept), 1);
    CFRelease(kept);
}

TEST_F(ObjectsTest, ReleasingAnOuterPoolDrainsInnerOnes)
{
    const long before = ZAVCompatGetLiveObjectCount();
    NSAutoreleasePool *outer = NSAutoreleasePoolCreate();
    NSAutorelease(makeUTF8("outer"));
    NSAutoreleasePool *middle = NSAutoreleasePoolCreate();
    NSAutorelease(makeUTF8("middle"));
    NSAutoreleasePool *inner = NSAutoreleasePoolCreate();
    NSAutorelease(makeUTF8("inner"));
    ASSERT_TRUE(outer && middle && inner);
    NSAutoreleasePoolRelease(inner);
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before + 2);
    // middle still open: releasing outer takes middle with it.
    NSAutoreleasePoolRelease(outer);
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
    // A new pool is the innermost again and works normally.
    NSAutoreleasePool *again = NSAutoreleasePoolCreate();
    // Had the drained pools stayed on the thread's stack, this string could land in one of them
    // and outlive the release of `again`.
    NSAutorelease(makeUTF8("again"));
    NSAutoreleasePoolRelease(again);
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

TEST_F(ObjectsTest, UTF8StringLivesUntilItsPoolGoes)
{
    CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, CFSTR("abc"));
    NSAutoreleasePool *pool = NSAutoreleasePoolCreate();
    // The text belongs to the open pool and not to `m`, so it must be read before the pool is
    // released.
    const char *text = NSStringUTF8String(m);
    ASSERT_NE(text, nullptr);
    // The string grows from 3 to 36 characters; a pointer into its own storage would now show the
    // longer text or dangle.
    CFStringAppend(m, CFSTR("defghijklmnopqrstuvwxyz0123456789"));
    EXPECT_STREQ(text, "abc") << "the UTF-8 copy does not follow later edits";
    NSAutoreleasePoolRelease(pool);
    CFRelease(m);
    EXPECT_EQ(NSStringUTF8String(nullptr), nullptr);
    CFRef<CFStringRef> copy(NSStringCreateWithString(CFSTR("copy me")));
    EXPECT_EQ(utf8(copy.get()), "copy me");
}

TEST_F(ObjectsTest, FallbackPoolDrainsAtThreadExit)
{
    const long before = ZAVCompatGetLiveObjectCount();
    // This thread opens no pool, so the object goes to a fallback that is drained as the thread
    // ends. The join waits for that, which makes the count below reliable.
    std::thread([] {
        NSAutorelease(makeUTF8("no pool open"));
        EXPECT_GT(ZAVCompatGetLiveObjectCount(), 0);
    }).join();
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

TEST_F(ObjectsTest, PoolsArePerThread)
{
    NSAutoreleasePool *mine = NSAutoreleasePoolCreate();
    std::thread([mine] {
        // Another thread's pool is not open here: releasing it does nothing.
        NSAutoreleasePoolRelease(mine);
        NSAutoreleasePool *theirs = NSAutoreleasePoolCreate();
        NSAutorelease(makeUTF8("theirs"));
        NSAutoreleasePoolRelease(theirs);
    }).join();
    // Made after the other thread tried to release `mine`, so it shows that the pool still accepts
    // objects here. The fixture's final count then confirms that the release below frees it.
    CFStringRef s = makeUTF8("mine");
    NSAutorelease(s);
    EXPECT_EQ(CFGetRetainCount(s), 1) << "still held by the open pool";
    NSAutoreleasePoolRelease(mine);
}

TEST_F(ObjectsTest, PoolCreationFailureHook)
{
    ZAVCompatSetPoolCreationFails(true);
    EXPECT_EQ(NSAutoreleasePoolCreate(), nullptr);
    std::thread([] {
        NSAutoreleasePool *p = NSAutoreleasePoolCreate();
        EXPECT_NE(p, nullptr) << "the hook holds for its own thread only";
        NSAutoreleasePoolRelease(p);
    }).join();
    // The setting lasts until it is cleared, so leaving it on would make later tests on this
    // thread get null pools.
    ZAVCompatSetPoolCreationFails(false);
    NSAutoreleasePool *p = NSAutoreleasePoolCreate();
    EXPECT_NE(p, nullptr);
    NSAutoreleasePoolRelease(p);
}

} // namespace
