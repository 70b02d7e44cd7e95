// The scalar parsers of the XML property-list reader (PropertyListScalars.hpp).

#include "plist/PropertyListScalars.hpp"
#include "plist/PropertyList.hpp"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>

namespace zavcf::plist {

namespace {

// The eight decimal digits at p as a number, in a few operations on one
// word; false when one of the bytes is not a digit.
bool eightDigits(const char *p, uint64_t &out)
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

bool equalsNoCase(std::string_view a, const char *b)
{
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

locale_t cLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

bool twoDigits(std::string_view s, size_t at, unsigned &out)
{
    if (at + 2 > s.size()) return false;
    char a = s[at], b = s[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    out = static_cast<unsigned>((a - '0') * 10 + (b - '0'));
    return true;
}

int8_t base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

bool parseInteger(std::string_view s, IntegerRead &out)
{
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
        // Below 10^18 nothing can overflow: no check in the chain per digit,
        // and eight digits at a time where there are eight.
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

bool parseReal(std::string_view s, double &out)
{
    s = trim(s);
    if (s.empty() || s.size() > 4096) return false;
    std::string_view body = s;
    bool negative = false;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (equalsNoCase(body, "inf") || equalsNoCase(body, "infinity")) {
        out = negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (equalsNoCase(body, "nan")) {
        out = negative ? -std::numeric_limits<double>::quiet_NaN()
                       : std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    size_t i = 0, digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9')
        ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9')
            ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    if (i != body.size()) return false;
    // The syntax is checked above, so strtod reads all of it; overflow gives
    // infinity and underflow zero, as in Python.
    std::string text(s);
    out = strtod_l(text.c_str(), nullptr, cLocale());
    return true;
}

bool parseDate(std::string_view s, double &out)
{
    s = trim(s);
    if (s.size() < 11) return false;
    unsigned yHi, yLo, month, day, hour = 0, minute = 0, second = 0;
    if (!twoDigits(s, 0, yHi) || !twoDigits(s, 2, yLo) || s[4] != '-' || !twoDigits(s, 5, month) ||
        s[7] != '-' || !twoDigits(s, 8, day))
        return false;
    size_t i = 10;
    if (s[i] == 'T') {
        if (!twoDigits(s, i + 1, hour)) return false;
        i += 3;
        if (i < s.size() && s[i] == ':') {
            if (!twoDigits(s, i + 1, minute)) return false;
            i += 3;
            if (i < s.size() && s[i] == ':') {
                if (!twoDigits(s, i + 1, second)) return false;
                i += 3;
            }
        }
    }
    if (i + 1 != s.size() || s[i] != 'Z') return false;
    int64_t year = yHi * 100 + yLo;
    if (year < 1 || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return false;
    int64_t days = daysFromCivil(year, month, day);
    int64_t unix = days * 86400 + hour * 3600 + minute * 60 + second;
    out = static_cast<double>(unix - kUnixToReference);
    return true;
}

bool parseBase64(std::string_view s, std::vector<uint8_t> &out)
{
    out.reserve(s.size() / 4 * 3);
    uint32_t acc = 0;
    unsigned n = 0, pad = 0;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (isXMLSpace(static_cast<char>(c))) continue;
        if (c == '=') {
            ++pad;
            if (pad > 2) return false;
            continue;
        }
        if (pad) return false; // data after padding
        int8_t v = base64Value(c);
        if (v < 0) return false;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++n == 4) {
            out.push_back(static_cast<uint8_t>(acc >> 16));
            out.push_back(static_cast<uint8_t>(acc >> 8));
            out.push_back(static_cast<uint8_t>(acc));
            acc = 0;
            n = 0;
        }
    }
    // Leftover characters: 2 give one byte, 3 give two; the padding, if
    // any, must complete the quantum.
    if (n == 1) return false;
    if (n == 0) return pad == 0;
    if (pad != 0 && n + pad != 4) return false;
    if (n == 2) {
        out.push_back(static_cast<uint8_t>(acc >> 4));
    } else {
        out.push_back(static_cast<uint8_t>(acc >> 10));
        out.push_back(static_cast<uint8_t>(acc >> 2));
    }
    return true;
}

} // namespace zavcf::plist
