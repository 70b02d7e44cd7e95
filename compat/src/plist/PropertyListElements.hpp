// The elements of the XML property-list form, as the reader tells them
// apart by name.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <cstddef>
#include <cstdint>

namespace zavcf::plist {

// From String to Data: the leaves, one range.
enum class Elem : uint8_t {
    Plist,
    Dict,
    Array,
    Key,
    String,
    Integer,
    Real,
    True,
    False,
    Date,
    Data,
    Unknown
};

// Element names compared in place: strcmp per start tag was a visible
// share of a load.
template <size_t N> inline bool named(const char *n, const char (&want)[N])
{
    for (size_t i = 1; i < N; ++i) // n[0] is checked by the caller; want[N-1] is the NUL
        if (n[i] != want[i]) return false;
    return true;
}

inline Elem classify(const char *n)
{
    switch (n[0]) {
    case 'a':
        if (named(n, "array")) return Elem::Array;
        break;
    case 'd':
        if (n[1] == 'i') return named(n, "dict") ? Elem::Dict : Elem::Unknown;
        if (named(n, "data")) return Elem::Data;
        if (named(n, "date")) return Elem::Date;
        break;
    case 'f':
        if (named(n, "false")) return Elem::False;
        break;
    case 'i':
        if (named(n, "integer")) return Elem::Integer;
        break;
    case 'k':
        if (named(n, "key")) return Elem::Key;
        break;
    case 'p':
        if (named(n, "plist")) return Elem::Plist;
        break;
    case 'r':
        if (named(n, "real")) return Elem::Real;
        break;
    case 's':
        if (named(n, "string")) return Elem::String;
        break;
    case 't':
        if (named(n, "true")) return Elem::True;
        break;
    default:
        break;
    }
    return Elem::Unknown;
}

inline const char *elemName(Elem e)
{
    switch (e) {
    case Elem::Plist:
        return "plist";
    case Elem::Dict:
        return "dict";
    case Elem::Array:
        return "array";
    case Elem::Key:
        return "key";
    case Elem::String:
        return "string";
    case Elem::Integer:
        return "integer";
    case Elem::Real:
        return "real";
    case Elem::True:
        return "true";
    case Elem::False:
        return "false";
    case Elem::Date:
        return "date";
    case Elem::Data:
        return "data";
    case Elem::Unknown:
        break;
    }
    return "?";
}

// At most 64 bytes of input for a message, cut at a character boundary.
inline std::string clip(std::string_view s)
{
    if (s.size() <= 64) return std::string(s);
    size_t n = 64;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return std::string(s.substr(0, n)) + "...";
}

// Between elements only white space may stand. Most of it is indentation,
// which expat hands over as a line end alone and then the run of tabs
// after it: each is told in a load or two.
inline bool isTabRun(const char *s, int len)
{
    if (len >= 4 && len <= 8) {
        uint32_t head, tail;
        std::memcpy(&head, s, 4);
        std::memcpy(&tail, s + len - 4, 4);
        return head == 0x09090909u && tail == 0x09090909u;
    }
    if (len == 2 || len == 3) {
        uint16_t head, tail;
        std::memcpy(&head, s, 2);
        std::memcpy(&tail, s + len - 2, 2);
        return head == 0x0909u && tail == 0x0909u;
    }
    return len == 1 && s[0] == '\t';
}

} // namespace zavcf::plist
