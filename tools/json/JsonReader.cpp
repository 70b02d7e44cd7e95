// The JSON reader of `zavrec load`: the text read by its parts, in order, as
// the caller asks for them. It keeps no value: only, for each container
// still open, whether it is an object and the names it has given.
#include "json/JsonReader.hpp"

#include "cli/Format.hpp"

#include <cstdint>

namespace zavrec {

JsonReader::JsonReader(const std::string &text) : s_(text)
{
    if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
}

void JsonReader::fail(const std::string &message) const
{
    throw JsonError(line_, column_, message);
}

// One byte forward; a line ends at a line feed, and a column counts
// characters, not the bytes of their UTF-8 form.
void JsonReader::advance()
{
    unsigned char c = static_cast<unsigned char>(s_[pos_++]);
    if (c == '\n') {
        ++line_;
        column_ = 1;
    } else if ((c & 0xC0) != 0x80) {
        ++column_;
    }
}

void JsonReader::skipSpace()
{
    while (!atEnd() &&
           (current() == ' ' || current() == '\t' || current() == '\n' || current() == '\r'))
        advance();
}

void JsonReader::expect(const char *word)
{
    for (const char *w = word; *w; ++w) {
        if (current() != *w) fail(std::string("expected '") + word + "'");
        advance();
    }
}

JsonReader::Kind JsonReader::peek()
{
    skipSpace();
    if (atEnd()) fail("the text ends where a value was expected");
    switch (char c = current()) {
    case '{':
        return Kind::Object;
    case '[':
        return Kind::Array;
    case '"':
        return Kind::String;
    case 't':
    case 'f':
        return Kind::Bool;
    case 'n':
        return Kind::Null;
    default:
        if (c == '-' || (c >= '0' && c <= '9')) return Kind::Number;
        fail("unexpected character '" + displayText(std::string(1, c)) + "'");
    }
}

void JsonReader::null()
{
    expect("null");
}

bool JsonReader::boolean()
{
    if (current() == 't') return expect("true"), true;
    expect("false");
    return false;
}

void JsonReader::digits()
{
    if (!(current() >= '0' && current() <= '9')) fail("expected a digit");
    while (current() >= '0' && current() <= '9')
        advance();
}

std::string JsonReader::number(bool *integral)
{
    const size_t start = pos_;
    if (current() == '-') advance();
    if (current() == '0') {
        advance();
        if (current() >= '0' && current() <= '9') fail("a number does not begin with 0");
    } else {
        digits();
    }
    *integral = true;
    if (current() == '.') {
        *integral = false;
        advance();
        digits();
    }
    if (current() == 'e' || current() == 'E') {
        *integral = false;
        advance();
        if (current() == '+' || current() == '-') advance();
        digits();
    }
    return s_.substr(start, pos_ - start);
}

unsigned JsonReader::hex4()
{
    unsigned u = 0;
    for (int i = 0; i < 4; ++i) {
        char c = current();
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            fail("expected four hexadecimal digits after \\u");
        u = u * 16 + d;
        advance();
    }
    return u;
}

std::string JsonReader::string()
{
    advance(); // the opening quote
    std::string out;
    for (;;) {
        if (atEnd()) fail("the text ends inside a string");
        unsigned char c = static_cast<unsigned char>(current());
        if (c == '"') {
            advance();
            return out;
        }
        if (c < 0x20) fail("a control character inside a string must be escaped");
        if (c == '\\') {
            advance();
            escape(out);
            continue;
        }
        uint32_t cp;
        size_t n = utf8At(s_, pos_, &cp);
        if (n == 0) fail("a byte that is not UTF-8 text");
        out.append(s_, pos_, n);
        for (size_t k = 0; k < n; ++k)
            advance();
    }
}

void JsonReader::escape(std::string &out)
{
    char e = current();
    const char *simple = "\"\\/bfnrt";
    const char *meant = "\"\\/\b\f\n\r\t";
    for (int i = 0; simple[i]; ++i)
        if (e == simple[i]) {
            out += meant[i];
            advance();
            return;
        }
    if (e != 'u') fail("an unknown escape in a string");
    advance();
    uint32_t cp = hex4();
    // A high surrogate and a low one are one character; either alone is
    // kept as it is (a dump writes a binary store's lone surrogate so).
    if (cp >= 0xD800 && cp <= 0xDBFF && s_.compare(pos_, 2, "\\u") == 0) {
        const size_t at = pos_;
        const int line = line_, column = column_;
        advance();
        advance();
        uint32_t low = hex4();
        if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else {
            pos_ = at;
            line_ = line;
            column_ = column;
        }
    }
    appendUtf8(out, cp);
}

void JsonReader::beginArray()
{
    advance();
    open_.push_back({false, true, {}});
}

void JsonReader::beginObject()
{
    advance();
    open_.push_back({true, true, {}});
}

bool JsonReader::more(char close, const char *expected)
{
    Open &o = open_.back();
    skipSpace();
    if (o.first) {
        o.first = false;
        if (current() != close) return true;
    } else if (current() == ',') {
        advance();
        return true;
    } else if (current() != close) {
        fail(expected);
    }
    advance();
    open_.pop_back();
    return false;
}

bool JsonReader::nextItem()
{
    return more(']', "expected ',' or ']' in an array");
}

bool JsonReader::nextMember(std::string *name, int *line, int *column)
{
    if (!more('}', "expected ',' or '}' in an object")) return false;
    skipSpace();
    if (current() != '"') fail("expected a member name in double quotes");
    const int at = line_, col = column_;
    *name = string();
    if (!open_.back().names.insert(*name).second)
        throw JsonError(at, col, "the name " + dquote(*name) + " stands twice in this object");
    if (line) *line = at;
    if (column) *column = col;
    skipSpace();
    if (current() != ':') fail("expected ':' after a member name");
    advance();
    return true;
}

void JsonReader::end()
{
    skipSpace();
    if (!atEnd()) fail("text after the end of the JSON value");
}

} // namespace zavrec
