// Numbers: a signed 64-bit integer, an unsigned one for values above
// INT64_MAX, or a double. Reading one out succeeds only when the value
// converts exactly.
#include "core/CoreInternal.hpp"

#include <cmath>
#include <cstring>
#include <limits>

using namespace zavcf;

namespace {

inline const ZAVCFNumber *num(CFNumberRef n)
{
    return static_cast<const ZAVCFNumber *>(n);
}

enum class Target { I8, I16, I32, I64, F32, F64, Bad };

Target targetOf(CFNumberType t)
{
    switch (t) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return Target::I8;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return Target::I16;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
    case kCFNumberLongType: // 32-bit, as on the Mac the library was written for
        return Target::I32;
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
        return Target::I64;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return Target::F32;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
        return Target::F64;
    default:
        return Target::Bad;
    }
}

template <typename T> void store(void *p, T v)
{
    std::memcpy(p, &v, sizeof v);
}
template <typename T> T load(const void *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Writes an integer into the target, truncating like a C cast when it does
// not fit; true when it fits.
bool storeInteger(Target t, void *p, int64_t v)
{
    switch (t) {
    case Target::I8:
        store<int8_t>(p, static_cast<int8_t>(v));
        return v >= INT8_MIN && v <= INT8_MAX;
    case Target::I16:
        store<int16_t>(p, static_cast<int16_t>(v));
        return v >= INT16_MIN && v <= INT16_MAX;
    case Target::I32:
        store<int32_t>(p, static_cast<int32_t>(v));
        return v >= INT32_MIN && v <= INT32_MAX;
    default:
        store<int64_t>(p, v);
        return true;
    }
}

constexpr double kTwo63 = 9223372036854775808.0;  // 2^63
constexpr double kTwo64 = 18446744073709551616.0; // 2^64

// Exact three-way comparisons of an integer with a double, without a wider
// type (long double is no wider than double on some platforms, and under
// Valgrind's emulation): -1, 0 or 1 as the integer is below, equal to or
// above the double, 2 when the double is NaN.
int compareWithDouble(int64_t i, double d)
{
    if (std::isnan(d)) return 2;
    if (d >= kTwo63) return -1;
    if (d < -kTwo63) return 1;
    // Here the integral part of d is an int64, converted exactly.
    const double t = std::trunc(d);
    const auto ti = static_cast<int64_t>(t);
    if (i != ti) return i < ti ? -1 : 1;
    return d > t ? -1 : d < t ? 1 : 0;
}

int compareWithDouble(uint64_t u, double d)
{
    if (std::isnan(d)) return 2;
    if (d >= kTwo64) return -1;
    if (d < 0) return 1;
    const double t = std::trunc(d);
    const auto tu = static_cast<uint64_t>(t);
    if (u != tu) return u < tu ? -1 : 1;
    return d > t ? -1 : 0;
}

// Three-way comparison of two numbers by value, exact for every pair; 2 when
// either is NaN.
int compareNumbers(const ZAVCFNumber *a, const ZAVCFNumber *b)
{
    using Kind = ZAVCFNumber::Kind;
    auto sign = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (a->kind == Kind::Real && b->kind == Kind::Real) {
        if (std::isnan(a->d) || std::isnan(b->d)) return 2;
        return sign(a->d, b->d);
    }
    if (a->kind == Kind::Real) {
        const int r =
            b->kind == Kind::Int64 ? compareWithDouble(b->i, a->d) : compareWithDouble(b->u, a->d);
        return r == 2 ? 2 : -r;
    }
    if (b->kind == Kind::Real)
        return a->kind == Kind::Int64 ? compareWithDouble(a->i, b->d)
                                      : compareWithDouble(a->u, b->d);
    // An unsigned number is always above INT64_MAX.
    if (a->kind == Kind::Int64 && b->kind == Kind::Int64) return sign(a->i, b->i);
    if (a->kind == Kind::UInt64 && b->kind == Kind::UInt64) return sign(a->u, b->u);
    return a->kind == Kind::Int64 ? -1 : 1;
}

// The number as a double, rounded to nearest; true when that is exact.
bool toDouble(const ZAVCFNumber *n, double *out)
{
    switch (n->kind) {
    case ZAVCFNumber::Kind::Int64:
        *out = static_cast<double>(n->i);
        return compareWithDouble(n->i, *out) == 0;
    case ZAVCFNumber::Kind::UInt64:
        *out = static_cast<double>(n->u);
        return compareWithDouble(n->u, *out) == 0;
    default:
        *out = n->d;
        return true;
    }
}

} // namespace

bool zavcf::numbersEqual(const ZAVCFNumber *a, const ZAVCFNumber *b)
{
    if (a->kind == b->kind) {
        switch (a->kind) {
        case ZAVCFNumber::Kind::Int64:
            return a->i == b->i;
        case ZAVCFNumber::Kind::UInt64:
            return a->u == b->u;
        default:
            return a->d == b->d || (std::isnan(a->d) && std::isnan(b->d));
        }
    }
    return compareNumbers(a, b) == 0;
}

CFHashCode zavcf::numberHash(const ZAVCFNumber *n)
{
    // Integral values hash as integers so that 1 and 1.0 hash alike.
    switch (n->kind) {
    case ZAVCFNumber::Kind::Int64:
        return static_cast<CFHashCode>(n->i);
    case ZAVCFNumber::Kind::UInt64:
        return static_cast<CFHashCode>(n->u);
    default:
        if (std::isnan(n->d)) return 0x7ff8;
        if (n->d == std::trunc(n->d)) {
            if (n->d >= -9223372036854775808.0 && n->d < 9223372036854775808.0)
                return static_cast<CFHashCode>(static_cast<int64_t>(n->d));
            if (n->d >= 0 && n->d < 18446744073709551616.0)
                return static_cast<CFHashCode>(static_cast<uint64_t>(n->d));
        }
        double d = n->d;
        return hashBytes(&d, sizeof d);
    }
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void *valuePtr)
try {
    if (!valuePtr) return nullptr;
    const Target t = targetOf(theType);
    if (t == Target::Bad) return nullptr;
    auto *n = new ZAVCFNumber;
    switch (t) {
    case Target::I8:
        n->i = load<int8_t>(valuePtr);
        break;
    case Target::I16:
        n->i = load<int16_t>(valuePtr);
        break;
    case Target::I32:
        n->i = load<int32_t>(valuePtr);
        break;
    case Target::I64:
        n->i = load<int64_t>(valuePtr);
        break;
    case Target::F32:
        n->kind = ZAVCFNumber::Kind::Real;
        n->d = load<float>(valuePtr);
        break;
    default:
        n->kind = ZAVCFNumber::Kind::Real;
        n->d = load<double>(valuePtr);
        break;
    }
    return n;
}
ZAV_C_BOUNDARY(nullptr)

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr)
{
    if (!isType(number, kTypeIDNumber) || !valuePtr) return false;
    // The common ask, a 32-bit integer of an integer, first.
    if (theType == kCFNumberLongType && num(number)->kind == ZAVCFNumber::Kind::Int64)
        return storeInteger(Target::I32, valuePtr, num(number)->i);
    const Target t = targetOf(theType);
    if (t == Target::Bad) return false;
    const ZAVCFNumber *n = num(number);

    if (t == Target::F32 || t == Target::F64) {
        double d;
        const bool exact = toDouble(n, &d);
        if (t == Target::F64) {
            store<double>(valuePtr, d);
            return exact;
        }
        // A double beyond float's range has no float (converting it is
        // undefined): it reads as infinity, and not exactly.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
            const float inf = std::numeric_limits<float>::infinity();
            store<float>(valuePtr, d < 0 ? -inf : inf);
            return false;
        }
        const float f = static_cast<float>(d);
        store<float>(valuePtr, f);
        return exact && (static_cast<double>(f) == d || std::isnan(f));
    }

    switch (n->kind) {
    case ZAVCFNumber::Kind::Int64:
        return storeInteger(t, valuePtr, n->i);
    case ZAVCFNumber::Kind::UInt64:
        storeInteger(t, valuePtr, static_cast<int64_t>(n->u));
        return false; // above INT64_MAX: no signed type holds it
    default: {
        const double d = n->d;
        if (std::isnan(d)) {
            storeInteger(t, valuePtr, 0);
            return false;
        }
        // Saturate first so that the cast below is defined.
        int64_t v;
        bool inRange = d >= -9223372036854775808.0 && d < 9223372036854775808.0;
        if (inRange)
            v = static_cast<int64_t>(d);
        else
            v = d < 0 ? INT64_MIN : INT64_MAX;
        const bool fits = storeInteger(t, valuePtr, v);
        return fits && inRange && std::trunc(d) == d;
    }
    }
}

Boolean CFNumberIsFloatType(CFNumberRef number)
{
    return isType(number, kTypeIDNumber) && num(number)->kind == ZAVCFNumber::Kind::Real;
}

CFNumberType CFNumberGetType(CFNumberRef number)
{
    if (!isType(number, kTypeIDNumber)) return 0;
    return num(number)->kind == ZAVCFNumber::Kind::Real ? kCFNumberFloat64Type
                                                        : kCFNumberSInt64Type;
}

CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void *)
{
    if (!isType(number, kTypeIDNumber) || !isType(otherNumber, kTypeIDNumber))
        return kCFCompareEqualTo;
    const ZAVCFNumber *a = num(number), *b = num(otherNumber);
    // NaN sorts below every other value, as an unordered value must go
    // somewhere.
    const bool na = a->kind == ZAVCFNumber::Kind::Real && std::isnan(a->d);
    const bool nb = b->kind == ZAVCFNumber::Kind::Real && std::isnan(b->d);
    if (na || nb)
        return na && nb ? kCFCompareEqualTo : na ? kCFCompareLessThan : kCFCompareGreaterThan;
    const int r = compareNumbers(a, b);
    return r < 0 ? kCFCompareLessThan : r > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}
