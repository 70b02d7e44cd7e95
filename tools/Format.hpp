// Text output of the zavrec tool: JSON written by hand, four-character codes
// shown so that every byte stays visible, and aligned tables.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zavrec {

// A JSON value, built in order and written with two-space indentation.
class Json {
  public:
    enum class Kind { Null, Bool, Int, String, Array, Object };

    Json() = default;
    static Json null() { return Json(); }
    static Json boolean(bool b);
    static Json integer(long long i);
    static Json string(const std::string &s);
    static Json array();
    static Json object();

    // Arrays: append. Objects: add a member (keys keep their order).
    Json &push(Json v);
    Json &set(const std::string &key, Json v);

    std::string dump() const;

  private:
    void write(std::string &out, int indent) const;

    Kind kind_ = Kind::Null;
    bool bool_ = false;
    long long int_ = 0;
    std::string str_;
    std::vector<Json> items_;
    std::vector<std::pair<std::string, Json>> members_;
};

// A JSON string literal. Valid UTF-8 passes through; a byte that is not part
// of valid UTF-8 is taken as the Latin-1 character of that value.
std::string jsonQuote(const std::string &s);

// The four bytes of a code as text: printable ASCII as is, a backslash or a
// quote escaped, every other byte as \xHH; between single quotes.
std::string codeText(const char code[4]);
// The four bytes of a code as a JSON string: every byte is one character
// (U+0000 to U+00FF).
Json codeJson(const char code[4]);
// A code from a 32-bit value, the first character in the most significant byte.
void codeFromValue(uint32_t value, char code[4]);

// Text for a terminal: valid UTF-8 as is, control characters and stray bytes
// as \xHH.
std::string displayText(const std::string &s);
// A name in a message: its display text between single quotes.
std::string quote(const std::string &s);
// Width on a terminal, counting one column per character.
size_t displayWidth(const std::string &s);

// An aligned table: two spaces between columns, the last column unpadded.
std::string formatTable(const std::vector<std::vector<std::string>> &rows);

} // namespace zavrec
