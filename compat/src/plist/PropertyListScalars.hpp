// The values of the XML form's scalar elements, read from their text as
// plistlib reads them: <integer>, <real>, <date> and <data>. Each parser
// takes the element's whole text and says whether it is well formed; the
// reader then quotes that text in its message.
#pragma once

#include "core/Object.hpp"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace zavcf::plist {

// XML's white space: space, tab, line feed and carriage return.
inline bool isXMLSpace(char c)
{
    constexpr uint64_t kSpaces = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\r');
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' && ((kSpaces >> u) & 1);
}

// The text without the white space around it.
inline std::string_view trim(std::string_view s)
{
    while (!s.empty() && isXMLSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isXMLSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// An integer as read: its kind and its 64 bits. A plain value, not a
// number object, which would count itself among the live objects.
struct IntegerRead {
    ZAVCFNumber::Kind kind = ZAVCFNumber::Kind::Int64;
    uint64_t bits = 0;
};

// The eight decimal digits at p as a number, in a few operations on one
// word; false when one of the bytes is not a digit.
inline bool eightDigits(const char *p, uint64_t &out)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    // Each byte 0x30..0x39: its high half 3, its low half at most 9.
    if ((w & 0xF0F0F0F0F0F0F0F0ull) != 0x3030303030303030ull ||
        (((w & 0x0F0F0F0F0F0F0F0Full) + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) != 0)
        return false;
    // Pairs, then fours, then all eight, the first digit the most significant.
    w = (w & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
    w = (w & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
    out = static_cast<uint32_t>((w & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32);
    return true;
}

// Up to 18 decimal digits (below 10^18 nothing can overflow: no check in
// the chain per digit), eight at a time where there are eight; false at a
// byte that is not a digit.
inline bool shortDecimal(std::string_view s, uint64_t &out)
{
    uint64_t v = 0;
    for (; s.size() >= 8; s.remove_prefix(8)) {
        uint64_t eight;
        if (!eightDigits(s.data(), eight)) return false;
        v = v * 100000000 + eight;
    }
    for (char c : s) {
        const auto d = static_cast<unsigned char>(c - '0');
        if (d > 9) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// Decimal with an optional sign, or 0x/0X hexadecimal, as plistlib reads
// them; the value must fit -2^63 .. 2^64-1. White space around is allowed.
// Inline: a third of a store's values are integers.
inline bool parseInteger(std::string_view s, IntegerRead &out)
{
    // The common form first: digits from the first byte to the last, the
    // first not a 0 unless it is the only one (so neither white space, a
    // sign nor 0x to look for).
    if (s.size() - 1 < 18 && static_cast<unsigned char>(s.back() - '0') <= 9 &&
        (static_cast<unsigned char>(s.front() - '1') <= 8 || s.size() == 1)) {
        out.kind = ZAVCFNumber::Kind::Int64;
        return shortDecimal(s, out.bits);
    }
    s = trim(s);
    bool negative = false;
    unsigned base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    uint64_t v = 0;
    if (base == 10 && s.size() <= 18) {
        if (!shortDecimal(s, v)) return false;
        s = {};
    }
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // Overflow checked without a division per digit.
        if (__builtin_mul_overflow(v, base, &v) || __builtin_add_overflow(v, d, &v)) return false;
    }
    if (negative) {
        if (v > static_cast<uint64_t>(INT64_MAX) + 1) return false;
        out.kind = ZAVCFNumber::Kind::Int64;
        // Two's complement negation; -2^63 comes out as itself.
        out.bits = ~v + 1;
    } else {
        out.kind = v > static_cast<uint64_t>(INT64_MAX) ? ZAVCFNumber::Kind::UInt64
                                                        : ZAVCFNumber::Kind::Int64;
        out.bits = v;
    }
    return true;
}

// float(text) as Python reads it: decimal with optional fraction and
// exponent, or inf/infinity/nan, each with an optional sign.
bool parseReal(std::string_view s, double &out);

// "YYYY-MM-DD[THH[:MM[:SS]]]Z", as plistlib reads it; seconds since
// 2001-01-01 00:00:00 UTC.
bool parseDate(std::string_view s, double &out);

// Base64 with white space anywhere; padding, when present, only at the end.
// Appends the bytes to `out`.
bool parseBase64(std::string_view s, std::vector<uint8_t> &out);

} // namespace zavcf::plist
