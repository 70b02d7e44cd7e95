// Output of zavrec: the JSON writer, the escaping of text for JSON and for a
// terminal, codes and tables.
#include "cli/Format.hpp"

#include <algorithm>
#include <cstdio>

namespace zavrec {

Json Json::boolean(bool b)
{
    Json j;
    j.kind_ = Kind::Bool;
    j.bool_ = b;
    return j;
}

Json Json::integer(long long i)
{
    Json j;
    j.kind_ = Kind::Int;
    j.int_ = i;
    return j;
}

Json Json::string(const std::string &s)
{
    Json j;
    j.kind_ = Kind::String;
    j.str_ = s;
    return j;
}

Json Json::array()
{
    Json j;
    j.kind_ = Kind::Array;
    return j;
}

Json Json::object()
{
    Json j;
    j.kind_ = Kind::Object;
    return j;
}

Json Json::tagged(const std::string &tag, Json v)
{
    Json j = object();
    j.compact_ = v.kind_ != Kind::Array && v.kind_ != Kind::Object;
    j.set(tag, std::move(v));
    return j;
}

Json &Json::push(Json v)
{
    items_.push_back(std::move(v));
    return *this;
}

Json &Json::set(const std::string &key, Json v)
{
    members_.emplace_back(key, std::move(v));
    return *this;
}

std::string Json::dump() const
{
    std::string out;
    write(out, 0);
    out += '\n';
    return out;
}

std::string Json::line() const
{
    std::string out;
    write(out, -1);
    return out;
}

// indent -1 writes everything on one line.
void Json::write(std::string &out, int indent) const
{
    const bool oneLine = indent < 0 || compact_;
    const int inner = indent < 0 ? -1 : indent + 2;
    const std::string pad(oneLine ? 0 : indent + 2, ' ');
    const char *comma = oneLine ? ", " : ",\n";
    const char *open = oneLine ? "" : "\n";
    switch (kind_) {
    case Kind::Null:
        out += "null";
        break;
    case Kind::Bool:
        out += bool_ ? "true" : "false";
        break;
    case Kind::Int:
        out += std::to_string(int_);
        break;
    case Kind::String:
        out += jsonQuote(str_);
        break;
    case Kind::Array:
        if (items_.empty()) {
            out += "[]";
            break;
        }
        out += "[";
        out += open;
        for (size_t i = 0; i < items_.size(); ++i) {
            out += pad;
            items_[i].write(out, inner);
            out += i + 1 < items_.size() ? comma : open;
        }
        if (!oneLine) out += std::string(indent, ' ');
        out += "]";
        break;
    case Kind::Object:
        if (members_.empty()) {
            out += "{}";
            break;
        }
        out += "{";
        out += open;
        for (size_t i = 0; i < members_.size(); ++i) {
            out += pad + jsonQuote(members_[i].first) + ": ";
            members_[i].second.write(out, inner);
            out += i + 1 < members_.size() ? comma : open;
        }
        if (!oneLine) out += std::string(indent, ' ');
        out += "}";
        break;
    }
}

// Length of the valid UTF-8 sequence at s[i], or 0 when there is none.
size_t utf8At(const std::string &s, size_t i, uint32_t *cp)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t n;
    uint32_t v;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        v = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        v = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b(i + k) & 0x3F);
    }
    if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
        (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return n;
}

size_t textCharAt(const std::string &s, size_t i, uint32_t *cp)
{
    if (size_t n = utf8At(s, i, cp)) return n;
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    if (i + 3 > s.size() || b(i) != 0xED || b(i + 1) < 0xA0 || b(i + 1) > 0xBF ||
        (b(i + 2) & 0xC0) != 0x80)
        return 0;
    *cp = 0xD000 | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
    return 3;
}

static void appendEscapedUnit(std::string &out, unsigned v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", v);
    out += buf;
}

void appendUtf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The bidirectional controls: they reorder the text that follows them on a
// terminal, so a name could make a line say something else than it holds.
static bool isBidiControl(uint32_t cp)
{
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// C0, DEL and C1: what a terminal may take as a command.
static bool isControl(uint32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

static void appendJsonChar(std::string &out, uint32_t cp)
{
    switch (cp) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\r':
        out += "\\r";
        return;
    default:
        break;
    }
    if (isControl(cp) || isBidiControl(cp) || isSurrogate(cp))
        appendEscapedUnit(out, cp);
    else
        appendUtf8(out, cp);
}

std::string jsonQuote(const std::string &s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        uint32_t cp;
        size_t n = textCharAt(s, i, &cp);
        if (n == 0) {
            appendEscapedUnit(out, 0xDC00 | static_cast<unsigned char>(s[i]));
            ++i;
        } else {
            appendJsonChar(out, cp);
            i += n;
        }
    }
    out += '"';
    return out;
}

std::string codeText(const char code[4])
{
    std::string out = "'";
    for (int i = 0; i < 4; ++i) {
        unsigned char c = static_cast<unsigned char>(code[i]);
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    out += '\'';
    return out;
}

Json codeJson(const char code[4])
{
    // Every byte becomes the character of the same value, so the JSON text
    // names the four bytes exactly.
    std::string utf8;
    for (int i = 0; i < 4; ++i) {
        unsigned char c = static_cast<unsigned char>(code[i]);
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return Json::string(utf8);
}

void codeFromValue(uint32_t value, char code[4])
{
    code[0] = static_cast<char>((value >> 24) & 0xFF);
    code[1] = static_cast<char>((value >> 16) & 0xFF);
    code[2] = static_cast<char>((value >> 8) & 0xFF);
    code[3] = static_cast<char>(value & 0xFF);
}

std::string displayText(const std::string &s)
{
    std::string out;
    char buf[12];
    for (size_t i = 0; i < s.size();) {
        uint32_t cp;
        size_t n = textCharAt(s, i, &cp);
        if (n == 0) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
            out += buf;
            ++i;
            continue;
        }
        i += n;
        switch (cp) {
        case '\\':
            out += "\\\\";
            continue;
        case 0x1B:
            out += "\\e";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        default:
            break;
        }
        if (isControl(cp)) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
            out += buf;
        } else if (isBidiControl(cp) || isSurrogate(cp)) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out.append(s, i - n, n);
        }
    }
    return out;
}

bool unescapeText(const std::string &shown, std::string *text, std::string *why)
{
    std::string out;
    auto hex = [&](size_t at, size_t digits, uint32_t *v) {
        if (at + digits > shown.size()) return false;
        *v = 0;
        for (size_t k = at; k < at + digits; ++k) {
            const char c = shown[k];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0) return false;
            *v = *v * 16 + static_cast<uint32_t>(d);
        }
        return true;
    };
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            out += shown[i];
            continue;
        }
        if (++i == shown.size()) return *why = "it ends in a lone backslash", false;
        uint32_t v;
        switch (shown[i]) {
        case '\\':
        case '"':
            out += shown[i];
            break;
        case 'e':
            out += '\x1b';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 'x':
            if (!hex(i + 1, 2, &v))
                return *why = "\\x is not followed by two hexadecimal digits", false;
            appendUtf8(out, v);
            i += 2;
            break;
        case 'u':
            if (!hex(i + 1, 4, &v))
                return *why = "\\u is not followed by four hexadecimal digits", false;
            i += 4;
            // A pair written as two escapes is the one character.
            if (uint32_t low; v >= 0xD800 && v <= 0xDBFF && i + 2 < shown.size() &&
                              shown[i + 1] == '\\' && shown[i + 2] == 'u' && hex(i + 3, 4, &low) &&
                              low >= 0xDC00 && low <= 0xDFFF) {
                v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            appendUtf8(out, v);
            break;
        default:
            return *why = "\\" + displayText(std::string(1, shown[i])) + " is no escape", false;
        }
    }
    *text = std::move(out);
    return true;
}

std::string quote(const std::string &s)
{
    return "'" + displayText(s) + "'";
}

std::string dquote(const std::string &s)
{
    std::string out = "\"";
    for (char c : displayText(s)) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

size_t displayWidth(const std::string &s)
{
    size_t w = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++w;
    return w;
}

std::string formatTable(const std::vector<std::vector<std::string>> &rows)
{
    std::vector<size_t> widths;
    for (const auto &row : rows) {
        if (row.size() > widths.size()) widths.resize(row.size(), 0);
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], displayWidth(row[c]));
    }
    std::string out;
    for (const auto &row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - displayWidth(row[c]) + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

} // namespace zavrec
