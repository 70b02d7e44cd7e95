// Text output of the zavrec tool: JSON written by hand, four-character codes
// shown so that every byte stays visible, text made safe for a terminal, and
// aligned tables.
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
    // A one-member object written on one line, {"$tag": value}: the typed
    // values of a dump.
    static Json tagged(const std::string &tag, Json v);

    // Arrays: append. Objects: add a member (keys keep their order).
    Json &push(Json v);
    Json &set(const std::string &key, Json v);

    // Indented over several lines, ending in a newline.
    std::string dump() const;
    // On one line, without a newline: one event of `watch --json`.
    std::string line() const;

    Kind kind() const { return kind_; }

  private:
    void write(std::string &out, int indent) const;

    Kind kind_ = Kind::Null;
    bool bool_ = false;
    bool compact_ = false;
    long long int_ = 0;
    std::string str_;
    std::vector<Json> items_;
    std::vector<std::pair<std::string, Json>> members_;
};

// A JSON string literal that keeps the exact text. Besides what JSON must
// escape, the controls that would act on a terminal (DEL, C1, the
// bidirectional controls) are written as \uXXXX, so the text is the same
// and safe to look at. A lone surrogate of a store's text (textCharAt) is
// its own escape, \ud800 to \udfff, as JSON allows. Any other byte that is
// not part of valid UTF-8 (in a path, say) becomes the lone surrogate
// \udcXX (XX the byte, as Python's "surrogateescape" reads it).
std::string jsonQuote(const std::string &s);

// The four bytes of a code as text: printable ASCII as is, a backslash or a
// quote escaped, every other byte as \xhh; between single quotes.
std::string codeText(const char code[4]);
// The four bytes of a code as a JSON string: every byte is one character
// (U+0000 to U+00FF).
Json codeJson(const char code[4]);
// A code from a 32-bit value, the first character in the most significant byte.
void codeFromValue(uint32_t value, char code[4]);

// Text for a terminal, on one line: valid UTF-8 as is, but a backslash as
// \\, escape as \e, tab, line feed and carriage return as \t, \n, \r,
// the other C0 controls (U+0000 too), DEL and the C1 controls as \xhh (the
// code point), the bidirectional controls and a lone surrogate as \uhhhh,
// and any other byte that is not part of valid UTF-8 as \xhh (the byte).
// Nothing in it can move the cursor, change colours, reorder what follows,
// or start a line of its own. unescapeText reads a store's text back from
// it.
std::string displayText(const std::string &s);
// The text that displayText shows: \\, \e, \t, \n, \r, \xhh (U+00hh),
// \uhhhh (a lone surrogate too) and \" (as a place quotes it) stand for
// their characters, everything else for itself. False, with *why, at an
// escape it does not know.
bool unescapeText(const std::string &shown, std::string *text, std::string *why);
// A name in a message: its display text between single quotes.
std::string quote(const std::string &s);
// A name in a place ("App"[2] "Name"): its display text between double
// quotes, a double quote escaped.
std::string dquote(const std::string &s);
// Width on a terminal, counting one column per character.
size_t displayWidth(const std::string &s);

// Length of the valid UTF-8 sequence at s[i] and its code point in *cp, or 0
// when no valid sequence starts there.
size_t utf8At(const std::string &s, size_t i, uint32_t *cp);
// The same for a text of the store, which may also hold a lone UTF-16
// surrogate (from a binary store) in the three bytes of its code point,
// ED A0..BF 80..BF, as the compat layer keeps it.
size_t textCharAt(const std::string &s, size_t i, uint32_t *cp);
inline bool isSurrogate(uint32_t cp)
{
    return cp >= 0xD800 && cp <= 0xDFFF;
}
// UTF-8, a surrogate in the three bytes of its code point.
void appendUtf8(std::string &out, uint32_t cp);

// An aligned table: two spaces between columns, the last column unpadded.
std::string formatTable(const std::vector<std::vector<std::string>> &rows);

} // namespace zavrec
