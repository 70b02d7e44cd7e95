// The elements of the XML property-list form, as the reader tells them
// apart by name.
#pragma once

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

} // namespace zavcf::plist
