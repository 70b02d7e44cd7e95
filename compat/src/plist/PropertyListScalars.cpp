// The scalar parsers of the XML property-list reader (PropertyListScalars.hpp).

#include "plist/PropertyListScalars.hpp"
#include "plist/PropertyList.hpp"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>

namespace zavcf::plist {

namespace {

// Only `a` is folded, and only its ASCII letters, so `b` must be given in lower case: "INF"
// matches "inf".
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

// Made at load time: glibc's newlocale takes a lock of its own that a
// child forked while another thread is inside it never gets back.
const locale_t gCLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));

locale_t cLocale()
{
    return gCLocale;
}

// Fails without touching `out` when fewer than two characters remain at `at`, so callers need no
// length check of their own.
bool twoDigits(std::string_view s, size_t at, unsigned &out)
{
    if (at + 2 > s.size()) return false;
    char a = s[at], b = s[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    out = static_cast<unsigned>((a - '0') * 10 + (b - '0'));
    return true;
}

// The 6-bit value of a base64 character, or -1. '=' also gives -1, so parseBase64 must deal with
// padding and white space before it calls this.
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

bool parseReal(std::string_view s, double &out)
{
    s = trim(s);
    if (s.empty() || s.size() > 4096) return false;
    std::string_view body = s;
    bool negative = false;
    // A lone sign leaves `body` empty; it then matches no word and fails at the digit count.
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
    // Digits on either side of the point are enough: "5." and ".5" pass, "." does not.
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
    // strtod_l needs a terminated string, which a view does not promise, hence the copy.
    out = strtod_l(text.c_str(), nullptr, cLocale());
    return true;
}

bool parseDate(std::string_view s, double &out)
{
    s = trim(s);
    // The shortest form, "2001-01-01Z", has 11 characters; this check also keeps s[4], s[7] and
    // s[10] in range.
    if (s.size() < 11) return false;
    unsigned yHi, yLo, month, day, hour = 0, minute = 0, second = 0;
    if (!twoDigits(s, 0, yHi) || !twoDigits(s, 2, yLo) || s[4] != '-' || !twoDigits(s, 5, month) ||
        s[7] != '-' || !twoDigits(s, 8, day))
        return false;
    size_t i = 10;
    if (s[i] == 'T') {
        if (!twoDigits(s, i + 1, hour)) return false;
        // Each part read moves `i` past its separator and two digits: 10, 13, 16, 19.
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
    // Exactly one character may remain, the 'Z'; the size is compared first so that s[i] exists.
    if (i + 1 != s.size() || s[i] != 'Z') return false;
    int64_t year = yHi * 100 + yLo;
    // The month is checked before daysInMonth gets it. A leap second, 60, is refused.
    if (year < 1 || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return false;
    int64_t days = daysFromCivil(year, month, day);
    int64_t unix = days * 86400 + hour * 3600 + minute * 60 + second;
    out = static_cast<double>(unix - kUnixToReference);
    return true;
}

// On failure `out` keeps the groups decoded so far.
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
        // Four characters make 24 bits, so three bytes: "TWFu" is 19, 22, 5, 46, giving 0x4D616E,
        // "Man".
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
    // Empty text is valid and gives no bytes; padding after whole groups, as in "TWFu=", is
    // refused.
    if (n == 0) return pad == 0;
    // "TQ" and "TQ==" pass, "TQ=" does not.
    if (pad != 0 && n + pad != 4) return false;
    if (n == 2) {
        // 12 bits are held and the low 4 dropped: "TQ" gives 1232 >> 4 = 0x4D.
        out.push_back(static_cast<uint8_t>(acc >> 4));
    } else {
        // 18 bits are held and the low 2 dropped: "TWE" gives 0x4D, 0x61.
        out.push_back(static_cast<uint8_t>(acc >> 10));
        out.push_back(static_cast<uint8_t>(acc >> 2));
    }
    return true;
}

} // namespace zavcf::plist
