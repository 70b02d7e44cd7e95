// The JSON reader of `zavrec load`: recursive descent over the text, with a
// bound on nesting so that a hostile file cannot exhaust the stack.
#include "JsonReader.hpp"

#include "Format.hpp"

#include <cstdint>
#include <set>

namespace zavrec {
namespace {

// Turns JSON text into a tree of JsonValue in one forward pass, with no tokens in between. value()
// looks at one character and hands over to object(), array(), string() or number(), and the first
// two call value() again one level deeper. They share the position, line and column, which
// advance() moves together, so each helper has to stop just behind what it consumed. The first
// fault throws JsonError and ends the parse. Depth counts from 0, so 257 nested arrays pass and a
// 258th is refused.
constexpr int kMaxDepth = 256;

class Parser {
  public:
    explicit Parser(const std::string &text) : s_(text) {}

    JsonValue document()
    {
        // The mark is skipped by setting the position alone: through advance() its first byte
        // would count as a character, and the first value would start at column 2.
        if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
        skipSpace();
        JsonValue v = value(0);
        skipSpace();
        if (pos_ < s_.size()) fail("text after the end of the JSON value");
        return v;
    }

  private:
    [[noreturn]] void fail(const std::string &message) const
    {
        throw JsonError(line_, column_, message);
    }

    bool atEnd() const { return pos_ >= s_.size(); }
    // The end reads as a zero byte, which matches no character the grammar asks for, so most tests
    // below need no bounds check of their own. A real zero byte in the text looks the same; where
    // the difference matters, atEnd() has to be asked.
    char peek() const { return atEnd() ? '\0' : s_[pos_]; }

    // One byte forward; a line ends at a line feed, and a column counts
    // characters, not the bytes of their UTF-8 form.
    void advance()
    {
        // There is no bounds check here: callers come after a test has shown that a byte is there.
        // Of the two bytes C3 A9, the first adds a column and the second does not.
        unsigned char c = static_cast<unsigned char>(s_[pos_++]);
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column_;
        }
    }

    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            advance();
    }

    // Stops at the first character that differs, and the fault is placed there. What follows the
    // word is left to the caller, so "nulls" fails at the s.
    void expect(const char *word)
    {
        for (const char *w = word; *w; ++w) {
            if (peek() != *w) fail(std::string("expected '") + word + "'");
            advance();
        }
    }

    JsonValue value(int depth)
    {
        if (depth > kMaxDepth) fail("nested more than " + std::to_string(kMaxDepth) + " deep");
        JsonValue v;
        // Taken before anything is consumed, so a value is placed by its first character even when
        // it spans many lines.
        v.line = line_;
        v.column = column_;
        if (atEnd()) fail("the text ends where a value was expected");
        char c = peek();
        if (c == '{') {
            object(v, depth);
        } else if (c == '[') {
            array(v, depth);
        } else if (c == '"') {
            v.kind = JsonValue::Kind::String;
            v.text = string();
        } else if (c == 't') {
            expect("true");
            v.kind = JsonValue::Kind::Bool;
            v.boolean = true;
        } else if (c == 'f') {
            expect("false");
            v.kind = JsonValue::Kind::Bool;
        } else if (c == 'n') {
            expect("null");
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            number(v);
        } else {
            fail("unexpected character '" + displayText(std::string(1, c)) + "'");
        }
        return v;
    }

    void object(JsonValue &v, int depth)
    {
        v.kind = JsonValue::Kind::Object;
        advance();
        skipSpace();
        std::set<std::string> names;
        if (peek() == '}') return advance();
        for (;;) {
            skipSpace();
            if (peek() != '"') fail("expected a member name in double quotes");
            // Saved before string() moves on, so that a repeated name is reported at its opening
            // quote.
            int line = line_, column = column_;
            std::string name = string();
            if (!names.insert(name).second)
                throw JsonError(line, column,
                                "the name " + dquote(name) + " stands twice in this object");
            skipSpace();
            if (peek() != ':') fail("expected ':' after a member name");
            advance();
            skipSpace();
            v.members.push_back({std::move(name), value(depth + 1)});
            skipSpace();
            // After a comma the loop demands another name, so {"a":1,} fails at the brace.
            if (peek() == ',') {
                advance();
                continue;
            }
            if (peek() == '}') return advance();
            fail("expected ',' or '}' in an object");
        }
    }

    void array(JsonValue &v, int depth)
    {
        v.kind = JsonValue::Kind::Array;
        advance();
        skipSpace();
        if (peek() == ']') return advance();
        for (;;) {
            skipSpace();
            v.items.push_back(value(depth + 1));
            skipSpace();
            // A comma leads back to value(), which has no case for ']', so [1,] is a fault. For
            // the same reason the empty array is handled before the loop.
            if (peek() == ',') {
                advance();
                continue;
            }
            if (peek() == ']') return advance();
            fail("expected ',' or ']' in an array");
        }
    }

    void digits()
    {
        if (!(peek() >= '0' && peek() <= '9')) fail("expected a digit");
        while (peek() >= '0' && peek() <= '9')
            advance();
    }

    // Checks the grammar and keeps the text as written: nothing is converted, so no digits are
    // lost and nothing overflows here. 10 is integral; 10.0 and 1e1 are not, though they are equal
    // to it.
    void number(JsonValue &v)
    {
        v.kind = JsonValue::Kind::Number;
        size_t start = pos_;
        if (peek() == '-') advance();
        if (peek() == '0') {
            advance();
            // 0, -0 and 0.5 pass, while 01 fails at the 1.
            if (peek() >= '0' && peek() <= '9') fail("a number does not begin with 0");
        } else {
            digits();
        }
        v.integral = true;
        if (peek() == '.') {
            v.integral = false;
            advance();
            digits();
        }
        if (peek() == 'e' || peek() == 'E') {
            v.integral = false;
            advance();
            if (peek() == '+' || peek() == '-') advance();
            digits();
        }
        v.text = s_.substr(start, pos_ - start);
    }

    unsigned hex4()
    {
        unsigned u = 0;
        for (int i = 0; i < 4; ++i) {
            char c = peek();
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

    std::string string()
    {
        advance(); // the opening quote
        std::string out;
        for (;;) {
            // Tested ahead of the control characters, since peek() would show the end as a zero
            // byte.
            if (atEnd()) fail("the text ends inside a string");
            unsigned char c = static_cast<unsigned char>(peek());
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

    void escape(std::string &out)
    {
        char e = peek();
        // The two strings run in parallel: a letter in the first stands for the character at the
        // same index of the second, so they must be changed together.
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
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (peek() != '\\') fail("a lone surrogate in a string: the text is not Unicode");
            advance();
            if (peek() != 'u') fail("a lone surrogate in a string: the text is not Unicode");
            advance();
            uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF)
                fail("a lone surrogate in a string: the text is not Unicode");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fail("a lone surrogate in a string: the text is not Unicode");
        }
        appendUtf8(out, cp);
    }

    // Only a reference, so the text must outlive the parser. The values returned hold their own
    // strings.
    const std::string &s_;
    size_t pos_ = 0;
    int line_ = 1, column_ = 1;
};

} // namespace

JsonValue parseJson(const std::string &text)
{
    return Parser(text).document();
}

} // namespace zavrec
