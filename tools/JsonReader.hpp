// A strict JSON reader for the files `zavrec load` takes: the whole text as
// RFC 8259 has it, every value with its line and column, and a fault named
// by its place. Members keep their order; a name given twice in one object
// is a fault, since one of the two values would be lost unseen.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zavrec {

struct JsonMember;

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    // A number's text as written, or a string's text as UTF-8.
    std::string text;
    // A number written without fraction and exponent.
    bool integral = false;
    std::vector<JsonValue> items;
    // An object's members in their order. Not std::pair: a pair may not be
    // named with JsonValue still incomplete, and clang's library refuses it.
    std::vector<JsonMember> members;
    int line = 0, column = 0; // where the value starts, from 1
};

struct JsonMember {
    std::string first; // the name
    JsonValue second;
};

struct JsonError : std::runtime_error {
    JsonError(int line, int column, const std::string &message)
        : std::runtime_error(message), line(line), column(column)
    {
    }
    int line, column;
};

// The one value of the text (with white space around it, and a UTF-8 byte
// order mark before it); throws JsonError.
JsonValue parseJson(const std::string &text);

} // namespace zavrec
