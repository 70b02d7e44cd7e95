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

#include "Format.hpp"
#include "JsonReader.hpp"
#include "RawStore.hpp"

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

// Where each container and value made from the JSON text began, for the
// faults found after it was read.
using LineMap = std::unordered_map<const void *, int>;

// The property-list value of a typed JSON value; throws TypedError.
CFRef<CFTypeRef> plistFromTyped(const JsonValue &v, const std::string &place, LineMap *lines);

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
// return, U+FFFE, U+FFFF, or bytes that are not UTF-8.
std::string unwritableReason(const std::string &text);

// Calls `found(place, reason)` for every key and string of the tree that a
// save could not write.
void findUnwritable(CFTypeRef v, const std::string &place,
                    const std::function<void(const std::string &, const std::string &)> &found);

// A four-character code as the integer the store keeps, and back.
int32_t codeInteger(const char code[4]);

} // namespace zavrec
