// The typed JSON form of the store, which `dump` writes, `load` reads and
// `watch --json` uses for values: every property-list value keeps its type.
//
//   string                 a JSON string
//   boolean                true or false
//   integer                a JSON number without fraction or exponent when
//                          it lies within +-(2^53 - 1), where every JSON
//                          reader keeps it exactly; else {"$integer": "-9007199254740993"}
//                          (the decimal text; signed 64-bit, or unsigned
//                          64-bit above 2^63 - 1)
//   the codes "region", "language", "version" of a record (an integer
//                          within the signed 32-bit range)
//                          {"$code": "420 "}: its four bytes as characters
//                          U+0000 to U+00FF, the first byte first
//   real                   {"$real": "1.5"}: the shortest text that reads
//                          back to the same double; "nan", "inf", "-inf"
//   date                   {"$date": "2026-01-31T12:00:00Z"}, UTC; a
//                          fraction of a second after the seconds when
//                          there is one
//   data                   {"$data": "AAEC"}: base64 with padding
//   array                  a JSON array
//   dictionary             a JSON object, keys sorted bytewise; one whose
//                          only key begins with "$" is written
//                          {"$dict": {...}}, so that it is never taken for a
//                          typed value
//
// A JSON object with exactly one member whose name begins with "$" is a
// typed value; any other object is a dictionary.
#pragma once

#include "cli/Format.hpp"
#include "json/JsonReader.hpp"
#include "store/RawStore.hpp"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace zavrec {

// A value in the typed form; `key` is its key in a record dictionary, which
// makes a code of "region", "language" and "version".
Json typedValue(CFTypeRef v, const std::string &key = "");
// An element of an application's list: a dictionary is a record.
Json typedRecord(CFTypeRef element);
// An application's value: a list's dictionaries are records.
Json typedApplication(CFTypeRef v);
// The root, or only the applications named (each must be there).
Json typedRoot(CFDictionaryRef root, const std::vector<std::string> &apps);

// A fault in a typed file: the place (`"App"[1]["region"]`), the line of the
// value when it is known (0 when not), and what is wrong.
struct TypedError : std::runtime_error {
    TypedError(int line, const std::string &place, const std::string &message)
        : std::runtime_error(message), line(line), place(place)
    {
    }
    int line;
    std::string place;
};

// Where a value lies in the tree: the keys and indexes from the top value
// (an empty place), which property-list depth places.size() + 1 holds.
struct PlaceStep {
    std::string key;
    long index = -1; // an array's index; -1 for a dictionary's key
};
using Place = std::vector<PlaceStep>;
// `"App"[1]["region"]`; "" for the top value.
std::string placeText(const Place &place);

// What a reader of the typed form learns as it goes, for checks that want
// each value's line while the file is read (none of them is kept).
class TypedHooks {
  public:
    virtual ~TypedHooks() = default;
    // A value read and made at `place`, from the text that begins on `line`:
    // every leaf and container, a container after what it holds.
    virtual void made(CFTypeRef value, const Place &place, int line) = 0;
    // A text (a string, or a dictionary key, at the place of its value)
    // that no save could write, and why (unwritableReason).
    virtual void unwritable(CFTypeRef text, bool isKey, const Place &place, int line,
                            const std::string &why) = 0;
};

// The property-list value of the typed JSON text, made as the reader goes:
// equal keys and small integers are shared, as the store's own reader
// shares them. Nesting is bounded as the property-list reader bounds it
// (ZAV_PLIST_MAX_DEPTH containers, the top one counted; a typed value's
// wrapper, {"$code": ...} or {"$dict": {...}}, is no level of its own), so
// that a tree the store holds reads back from its dump. Throws JsonError for
// the text and TypedError for what it stands for.
CFRef<CFTypeRef> readTyped(JsonReader &json, TypedHooks &hooks);

// Places: a step into a dictionary, or into an array.
std::string placeKey(const std::string &place, const std::string &key);
std::string placeIndex(const std::string &place, long index);

// Exactly the same value: same type, same content (1 and 1.0 differ, and
// so do 0.0 and -0.0), dictionaries whatever the order of their keys.
bool sameValue(CFTypeRef a, CFTypeRef b);

// A value on one line of a terminal, as `watch` and `load` print it: codes
// between single quotes, a flag word in hexadecimal, texts between double
// quotes, reals with a point, dates in UTC, short data in hexadecimal.
std::string valueText(CFTypeRef v, const std::string &key = "");

// The sorted keys of a dictionary (string keys only).
std::vector<std::string> dictionaryKeys(CFDictionaryRef d);
CFTypeRef dictionaryValue(CFDictionaryRef d, const std::string &key);

// What a save could not write in this text, or "" when XML 1.0 carries all
// of it: a control character other than tab, line feed and carriage
// return (U+0000 too), U+FFFE, U+FFFF, a lone surrogate, or bytes that are
// not UTF-8.
std::string unwritableReason(const std::string &text);

// Calls `found` for every key and string of the tree that a save could not
// write, in byte order of the keys: its place (a key's is that of its
// value), the string itself, whether it is a key, and why.
using UnwritableFound = std::function<void(const std::string &place, CFTypeRef text, bool isKey,
                                           const std::string &why)>;
void findUnwritable(CFTypeRef v, const std::string &place, const UnwritableFound &found);

// A four-character code as the integer the store keeps, and back.
int32_t codeInteger(const char code[4]);

} // namespace zavrec
