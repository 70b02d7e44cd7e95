// A strict JSON reader for the files `zavrec load` takes: the whole text as
// RFC 8259 has it, a fault named by its line and column. It hands the text
// over value by value, for a reader that makes what the text stands for as
// it goes (the typed form, Typed.hpp) instead of a tree of JSON values
// beside it: a file of 100 MB is then held once, with what it stands for.
// A name given twice in one object is a fault, since one of the two values
// would be lost unseen.
#pragma once

#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace zavrec {

struct JsonError : std::runtime_error {
    JsonError(int line, int column, const std::string &message)
        : std::runtime_error(message), line(line), column(column)
    {
    }
    int line, column;
};

// The text's one value (with white space around it, and a UTF-8 byte order
// mark before it), read by its parts in order: peek() at each value, then
// the call for its kind. Every call throws JsonError at a fault.
class JsonReader {
  public:
    explicit JsonReader(const std::string &text);

    enum class Kind { Null, Bool, Number, String, Array, Object };
    // The kind of the value that comes next; line() and column() are then
    // where it begins.
    Kind peek();
    int line() const { return line_; }
    int column() const { return column_; }

    void null();
    bool boolean();
    // A number's text as written; *integral when it has neither a fraction
    // nor an exponent.
    std::string number(bool *integral);
    // A string's text as UTF-8. A lone surrogate (\ud800 to \udfff without
    // its other half) is kept in the three bytes of its code point, as the
    // store's texts keep one (Format.hpp, textCharAt).
    std::string string();

    // An array: beginArray(), then while (nextItem()) one value.
    void beginArray();
    bool nextItem();
    // An object: beginObject(), then while (nextMember(&name)) one value.
    // The name's line and column are given where asked for.
    void beginObject();
    bool nextMember(std::string *name, int *line = nullptr, int *column = nullptr);

    // After the one value: nothing but white space is left.
    void end();

    [[noreturn]] void fail(const std::string &message) const;

  private:
    bool atEnd() const { return pos_ >= s_.size(); }
    char current() const { return atEnd() ? '\0' : s_[pos_]; }
    void advance();
    void skipSpace();
    void expect(const char *word);
    void digits();
    unsigned hex4();
    void escape(std::string &out);
    // After an item or a member: ',' (true) or the closing bracket (false).
    bool more(char close, const char *expected);

    const std::string &s_;
    size_t pos_ = 0;
    int line_ = 1, column_ = 1;
    // For each open container: an array has none, an object the names
    // met so far.
    struct Open {
        bool object;
        bool first = true;
        std::unordered_set<std::string> names;
    };
    std::vector<Open> open_;
};

} // namespace zavrec
