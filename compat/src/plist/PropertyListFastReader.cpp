// Our tokeniser of the XML form the writers produce (the library itself,
// plistlib, Core Foundation, libplist): it reads such a document in one
// pass over its bytes and drives the same state machine as expat's
// handlers (ReaderStates.hpp), so that the tree is the same, made by the
// same code. It accepts only what it knows expat accepts in the same way:
//   - an XML declaration of version 1.0, in UTF-8 or with no encoding,
//     then the property-list DOCTYPE, each optional, white space between;
//   - the elements of the format by their names, white space in a tag
//     before its end, <plist> with version="1.0" its one attribute;
//   - white space between elements, text in UTF-8 of XML's characters,
//     the five predefined entities and character references;
//   - nothing after the top element but white space.
// Anything else (a comment, CDATA, a processing instruction, another
// DOCTYPE or encoding, another attribute, an unexpected byte), and every
// fault the machine finds, leaves the document to expat, which gives its
// tree or the message it has always given. No byte outside the document is
// ever read.

#include "plist/PropertyListElements.hpp"
#include "plist/XmlReader.hpp"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zavcf::plist {

namespace {

// The bytes that end a run of plain text: markup, a reference, a line end
// to normalise, what XML does not allow (control characters), and the
// first byte of every multi-byte character, whose sequence is checked.
constexpr std::array<bool, 256> kSpecialInText = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b < 0x20; ++b)
        t[b] = b != '\t' && b != '\n';
    for (int b = 0x80; b < 0x100; ++b)
        t[b] = true;
    t['<'] = t['>'] = t['&'] = true;
    return t;
}();

inline bool isSpace(char c)
{
    return isXMLSpace(c);
}

inline bool isNameByte(char c)
{
    return c >= 'a' && c <= 'z';
}

// The element of a name of the format; Unknown for every other.
inline Elem elementNamed(const char *p, size_t n)
{
    auto is = [&](const char *name, size_t len) { return n == len && std::memcmp(p, name, len) == 0; };
    switch (p[0]) {
    case 'a':
        return is("array", 5) ? Elem::Array : Elem::Unknown;
    case 'd':
        return is("dict", 4) ? Elem::Dict
               : is("data", 4) ? Elem::Data
               : is("date", 4) ? Elem::Date
                               : Elem::Unknown;
    case 'f':
        return is("false", 5) ? Elem::False : Elem::Unknown;
    case 'i':
        return is("integer", 7) ? Elem::Integer : Elem::Unknown;
    case 'k':
        return is("key", 3) ? Elem::Key : Elem::Unknown;
    case 'p':
        return is("plist", 5) ? Elem::Plist : Elem::Unknown;
    case 'r':
        return is("real", 4) ? Elem::Real : Elem::Unknown;
    case 's':
        return is("string", 6) ? Elem::String : Elem::Unknown;
    case 't':
        return is("true", 4) ? Elem::True : Elem::Unknown;
    default:
        return Elem::Unknown;
    }
}

// The DOCTYPEs the writers put, byte for byte.
constexpr std::string_view kDoctypes[] = {
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">",
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">",
};

// A character that XML 1.0 allows.
inline bool isXmlChar(uint32_t c)
{
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
    return c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void appendUtf8(std::string &out, uint32_t c)
{
    char b[4];
    size_t n;
    if (c < 0x80) {
        b[0] = static_cast<char>(c);
        n = 1;
    } else if (c < 0x800) {
        b[0] = static_cast<char>(0xC0 | c >> 6);
        b[1] = static_cast<char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        b[0] = static_cast<char>(0xE0 | c >> 12);
        b[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        b[2] = static_cast<char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        b[0] = static_cast<char>(0xF0 | c >> 18);
        b[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        b[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        b[3] = static_cast<char>(0x80 | (c & 0x3F));
        n = 4;
    }
    out.append(b, n);
}

// One document's bytes and a cursor through them. Every step gives false
// (or NULL) where the document is not of the form read here.
class Tokens {
  public:
    Tokens(const char *bytes, size_t length, std::string &text)
        : begin_(bytes), end_(bytes + length), text_(text)
    {
    }

    template <typename Sink> bool read(Machine<Sink> &m);

  private:
    size_t left(const char *p) const { return static_cast<size_t>(end_ - p); }
    bool startsWith(const char *p, std::string_view s) const
    {
        return left(p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
    }
    const char *skipSpace(const char *p) const;
    const char *findSpecial(const char *p) const;
    const char *prolog() const;
    const char *xmlDeclaration(const char *p) const;
    const char *plistAttributes(const char *p) const;
    const char *startTag(const char *p, Elem &e, bool &empty) const;
    const char *endTag(const char *p, Elem e) const;
    size_t characterLength(const char *p) const;
    const char *leafText(const char *p, std::string_view &text);
    const char *decodedText(const char *start, const char *p, std::string_view &text);
    const char *reference(const char *p);

    const char *const begin_;
    const char *const end_;
    std::string &text_;
};

// The first byte that is not white space (or the end).
inline const char *Tokens::skipSpace(const char *p) const
{
#if defined(__SSE2__)
    while (left(p) >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i space = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(space)) & 0xFFFFu;
        if (other) return p + __builtin_ctz(other);
        p += 16;
    }
#endif
    while (p < end_ && isSpace(*p))
        ++p;
    return p;
}

// The first byte of kSpecialInText (or the end).
inline const char *Tokens::findSpecial(const char *p) const
{
#if defined(__SSE2__)
    while (left(p) >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // Below 0x20 taken as signed: the bytes from 0x80 up as well.
        __m128i special = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
        special = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                                _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                   special);
        special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
        special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
        special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        if (mask) return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (p < end_ && !kSpecialInText[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

// The length of the UTF-8 character at p (its first byte 0x80 or above)
// when it is whole and one XML allows, as expat checks it: no overlong
// form, no surrogate, nothing above U+10FFFF, neither U+FFFE nor U+FFFF.
// 0 otherwise.
inline size_t Tokens::characterLength(const char *p) const
{
    const auto b = [p](size_t i) { return static_cast<unsigned char>(p[i]); };
    const auto trail = [&](size_t i) { return (b(i) & 0xC0) == 0x80; };
    const unsigned lead = b(0);
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) return left(p) >= 2 && trail(1) ? 2 : 0;
    if (lead < 0xF0) {
        if (left(p) < 3 || !trail(2)) return 0;
        const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80, hi = lead == 0xED ? 0x9F : 0xBF;
        if (b(1) < lo || b(1) > hi) return 0;
        if (lead == 0xEF && b(1) == 0xBF && b(2) >= 0xBE) return 0;
        return 3;
    }
    if (lead < 0xF5) {
        if (left(p) < 4 || !trail(2) || !trail(3)) return 0;
        const unsigned lo = lead == 0xF0 ? 0x90 : 0x80, hi = lead == 0xF4 ? 0x8F : 0xBF;
        return b(1) >= lo && b(1) <= hi ? 4 : 0;
    }
    return 0;
}

// The XML declaration and the DOCTYPE, each when there; then where the
// elements begin.
const char *Tokens::prolog() const
{
    const char *p = begin_;
    if (startsWith(p, "<?xml")) {
        p = xmlDeclaration(p + 5);
        if (!p) return nullptr;
    }
    p = skipSpace(p);
    if (startsWith(p, "<!")) {
        for (std::string_view doctype : kDoctypes)
            if (startsWith(p, doctype)) return skipSpace(p + doctype.size());
        return nullptr;
    }
    return p;
}

// `<?xml` S version Eq "1.0" (S encoding Eq "UTF-8")? S? `?>`, from after
// "<?xml"; quotes single or double, the encoding's name in any case.
const char *Tokens::xmlDeclaration(const char *p) const
{
    auto spaced = [&](const char *q) { return q < end_ && isSpace(*q) ? skipSpace(q) : nullptr; };
    auto equals = [&](const char *q) -> const char * {
        q = skipSpace(q);
        if (q >= end_ || *q != '=') return nullptr;
        return skipSpace(q + 1);
    };
    auto quoted = [&](const char *q, std::string_view value, bool anyCase) -> const char * {
        if (left(q) < value.size() + 2 || (*q != '"' && *q != '\'')) return nullptr;
        for (size_t i = 0; i < value.size(); ++i) {
            char c = q[1 + i];
            if (anyCase && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != value[i]) return nullptr;
        }
        return q[1 + value.size()] == *q ? q + value.size() + 2 : nullptr;
    };
    p = spaced(p);
    if (!p || !startsWith(p, "version") || !(p = equals(p + 7)) || !(p = quoted(p, "1.0", false)))
        return nullptr;
    const char *q = skipSpace(p);
    if (q != p && startsWith(q, "encoding")) {
        if (!(q = equals(q + 8)) || !(q = quoted(q, "utf-8", true))) return nullptr;
        q = skipSpace(q);
    }
    return startsWith(q, "?>") ? q + 2 : nullptr;
}

// After "<plist": (S version Eq "1.0")?, up to what ends the tag.
const char *Tokens::plistAttributes(const char *p) const
{
    const char *q = skipSpace(p);
    if (q == p || !startsWith(q, "version")) return p;
    q = skipSpace(q + 7);
    if (q >= end_ || *q != '=') return nullptr;
    q = skipSpace(q + 1);
    if (left(q) < 5 || (*q != '"' && *q != '\'') || std::memcmp(q + 1, "1.0", 3) != 0 ||
        q[4] != *q)
        return nullptr;
    return q + 5;
}

// A start tag from after its '<': the element, whether it is empty
// ("<x/>"), and where its content begins.
inline const char *Tokens::startTag(const char *p, Elem &e, bool &empty) const
{
    const char *q = p;
    while (q < end_ && isNameByte(*q) && q - p < 8)
        ++q;
    if (q == p) return nullptr;
    e = elementNamed(p, static_cast<size_t>(q - p));
    if (e == Elem::Unknown) return nullptr;
    if (e == Elem::Plist && !(q = plistAttributes(q))) return nullptr;
    q = skipSpace(q);
    if (q < end_ && *q == '>') {
        empty = false;
        return q + 1;
    }
    if (left(q) >= 2 && q[0] == '/' && q[1] == '>') {
        empty = true;
        return q + 2;
    }
    return nullptr;
}

// The end tag of `e` from after its "</".
inline const char *Tokens::endTag(const char *p, Elem e) const
{
    const char *name = elemName(e);
    const size_t n = std::strlen(name);
    if (left(p) < n + 1 || std::memcmp(p, name, n) != 0) return nullptr;
    p = skipSpace(p + n);
    return p < end_ && *p == '>' ? p + 1 : nullptr;
}

// A leaf's text from after its start tag up to its '<', seen where it lies
// unless a reference or a line end makes it another text.
inline const char *Tokens::leafText(const char *p, std::string_view &text)
{
    const char *start = p;
    for (;;) {
        p = findSpecial(p);
        if (p == end_) return nullptr;
        const auto c = static_cast<unsigned char>(*p);
        if (c == '<') {
            text = std::string_view(start, static_cast<size_t>(p - start));
            return p;
        }
        if (c >= 0x80) {
            const size_t n = characterLength(p);
            if (!n) return nullptr;
            p += n;
        } else if (c == '>') {
            // "]]>" may not stand in text; what lies before the leaf's
            // text is its tag, which ends in '>'.
            if (p[-1] == ']' && p[-2] == ']') return nullptr;
            ++p;
        } else if (c == '&' || c == '\r') {
            return decodedText(start, p, text);
        } else {
            return nullptr; // a control character
        }
    }
}

// The rest of a leaf's text, from the first reference or line end at p,
// in text_.
const char *Tokens::decodedText(const char *start, const char *p, std::string_view &text)
{
    text_.assign(start, static_cast<size_t>(p - start));
    for (;;) {
        const char *run = p;
        p = findSpecial(p);
        text_.append(run, static_cast<size_t>(p - run));
        if (p == end_) return nullptr;
        const auto c = static_cast<unsigned char>(*p);
        if (c == '<') break;
        if (c >= 0x80) {
            const size_t n = characterLength(p);
            if (!n) return nullptr;
            text_.append(p, n);
            p += n;
        } else if (c == '>') {
            if (p[-1] == ']' && p[-2] == ']') return nullptr;
            text_ += '>';
            ++p;
        } else if (c == '\r') {
            // A line end of any form reads as one line feed.
            text_ += '\n';
            ++p;
            if (p < end_ && *p == '\n') ++p;
        } else if (c == '&') {
            if (!(p = reference(p))) return nullptr;
        } else {
            return nullptr;
        }
    }
    text = text_;
    return p;
}

// A reference at p (its '&'), appended to text_: one of the five entities
// or a character XML allows, in decimal or (after "x") hexadecimal.
const char *Tokens::reference(const char *p)
{
    ++p;
    if (p < end_ && *p == '#') {
        ++p;
        const bool hex = p < end_ && *p == 'x';
        if (hex) ++p;
        uint32_t c = 0;
        const char *digits = p;
        for (; p < end_; ++p) {
            unsigned d;
            if (*p >= '0' && *p <= '9')
                d = static_cast<unsigned>(*p - '0');
            else if (hex && *p >= 'a' && *p <= 'f')
                d = static_cast<unsigned>(*p - 'a' + 10);
            else if (hex && *p >= 'A' && *p <= 'F')
                d = static_cast<unsigned>(*p - 'A' + 10);
            else
                break;
            c = c * (hex ? 16 : 10) + d;
            if (c > 0x10FFFF) return nullptr;
        }
        if (p == digits || p >= end_ || *p != ';' || !isXmlChar(c)) return nullptr;
        appendUtf8(text_, c);
        return p + 1;
    }
    static constexpr struct {
        std::string_view name;
        char c;
    } kEntities[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
    for (const auto &entity : kEntities)
        if (startsWith(p, entity.name)) {
            text_ += entity.c;
            return p + entity.name.size();
        }
    return nullptr;
}

template <typename Sink> bool Tokens::read(Machine<Sink> &m)
{
    const char *p = prolog();
    if (!p) return false;
    // The elements open (<plist> and containers; a leaf is read whole).
    size_t open = 0;
    for (;;) {
        p = skipSpace(p);
        if (left(p) < 2 || *p != '<') return false;
        ++p;
        if (*p == '/') {
            if (open == 0) return false;
            const Elem e = m.depth() == 0 ? Elem::Plist : m.inDict() ? Elem::Dict : Elem::Array;
            if (!(p = endTag(p + 1, e))) return false;
            m.end({});
            if (m.failed()) return false;
            if (--open == 0) break;
            continue;
        }
        Elem e;
        bool empty;
        if (!(p = startTag(p, e, empty))) return false;
        m.start(e, elemName(e));
        if (m.failed()) return false;
        const Tag tag = tagOf(e);
        if (tag == Tag::Plist || tag == Tag::Container) {
            if (!empty) {
                ++open;
                continue;
            }
            m.end({});
        } else {
            std::string_view text;
            if (!empty) {
                if (!(p = leafText(p, text))) return false;
                // p is at the '<' of what ends the leaf: its end tag, or
                // markup left to expat.
                if (left(p) < 2 || p[1] != '/' || !(p = endTag(p + 2, e))) return false;
            }
            m.end(text);
        }
        if (m.failed()) return false;
        if (open == 0) break;
    }
    // After the top element, only white space.
    return skipSpace(p) == end_;
}

} // namespace

bool readWritersForm(ReaderParts &parts, const char *bytes, size_t length)
{
    Tokens tokens(bytes, length, parts.text);
    const bool read = parts.choosy ? tokens.read(parts.choosing) : tokens.read(parts.plain);
    if (!read) parts.tree.drop();
    return read;
}

} // namespace zavcf::plist
