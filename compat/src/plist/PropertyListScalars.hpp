// The values of the XML form's scalar elements, read from their text as
// plistlib reads them: <integer>, <real>, <date> and <data>. Each parser
// takes the element's whole text and says whether it is well formed; the
// reader then quotes that text in its message.
#pragma once

#include "core/Object.hpp"

#include <cstdint>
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

// Decimal with an optional sign, or 0x/0X hexadecimal, as plistlib reads
// them; the value must fit -2^63 .. 2^64-1. White space around is allowed.
bool parseInteger(std::string_view s, IntegerRead &out);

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
