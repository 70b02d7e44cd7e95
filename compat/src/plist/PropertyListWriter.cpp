// The XML property-list writer and the deep copy. The writer produces exactly
// the bytes Python's plistlib.dumps writes for the same tree (the store is
// compared against plistlib in tests), with two deliberate differences that
// keep every written file readable and faithful: text XML 1.0 cannot carry
// makes the rendering fail, and a carriage return is written as "&#13;".

#include "core/Object.hpp"
#include "plist/PropertyList.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <new>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zavcf::Object;

constexpr char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n";
constexpr char kFooter[] = "</plist>\n";

// Where the writer puts its text: pieces of at most kPieceSize bytes, each
// filled before the next is made. Nothing is moved once written, and a
// piece stays below the size above which the allocator maps fresh memory,
// so the pieces reuse what the call freed before (the loaded file's buffer)
// instead of faulting in new pages.
class Output {
  public:
    static constexpr size_t kPieceSize = 64 * 1024 - 64;
    Output() = default;
    ~Output()
    {
        for (const auto &piece : pieces_)
            std::free(piece.bytes);
        std::free(start_);
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Room for n more bytes at cursor(); bump(n) once they are written.
    char *reserve(size_t n)
    {
        if (static_cast<size_t>(end_ - p_) < n) nextPiece(n);
        return p_;
    }
    void bump(size_t n) { p_ += n; }
    // The cursor after writing up to `to` in the room reserve() gave.
    void advanceTo(char *to) { p_ = to; }
    void put(const char *s, size_t n)
    {
        std::memcpy(reserve(n), s, n);
        p_ += n;
    }
    void fill(char c, size_t n)
    {
        std::memset(reserve(n), c, n);
        p_ += n;
    }

    // Ends the writing: the pieces in order.
    const std::vector<zavcf::plist::XmlPiece> &finish()
    {
        if (start_ && p_ > start_)
            pieces_.push_back({start_, static_cast<size_t>(p_ - start_)});
        else
            std::free(start_);
        start_ = p_ = end_ = nullptr;
        return pieces_;
    }
    std::vector<zavcf::plist::XmlPiece> release() { return std::exchange(pieces_, {}); }

  private:
    void nextPiece(size_t n)
    {
        pieces_.reserve(pieces_.size() + 1);
        const size_t size = std::max(n, kPieceSize);
        char *piece = static_cast<char *>(std::malloc(size));
        if (!piece) throw std::bad_alloc();
        if (start_ && p_ > start_)
            pieces_.push_back({start_, static_cast<size_t>(p_ - start_)}); // room reserved
        else
            std::free(start_);
        start_ = p_ = piece;
        end_ = piece + size;
    }

    std::vector<zavcf::plist::XmlPiece> pieces_;
    char *start_ = nullptr;
    char *p_ = nullptr;
    char *end_ = nullptr;
};

constexpr char kTabs[16] = {'\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                            '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t'};

// Writes `level` tabs at o, which has room for at least max(level, 16).
inline char *tabsAt(char *o, unsigned level)
{
    if (level <= sizeof kTabs)
        std::memcpy(o, kTabs, sizeof kTabs);
    else
        std::memset(o, '\t', level);
    return o + level;
}

// Eight bytes at once: true when one of them is below 0x20, above 0x7F, or
// one of & < > (the bytes escaped() must look at one by one).
inline bool plainWord(uint64_t w)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    auto zeroByte = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    // '<' and '>' differ only in the bit 0x02: one look finds both.
    const uint64_t special = ((w - kOnes * 0x20) & ~w) | zeroByte(w ^ (kOnes * '&')) |
                             zeroByte((w | kOnes * 0x02) ^ (kOnes * '>')) | w;
    return (special & kHigh) == 0;
}

// The text has nothing to escape or check: ASCII without control
// characters, &, < or >.
inline bool plainText(const std::string &s)
{
    const char *p = s.data();
    const size_t n = s.size();
    uint64_t w;
    if (n < 8) {
        // Fixed-size loads only: a copy of n bytes would be a library call.
        if (n >= 4) {
            // The first and the last four bytes, overlapping where n < 8.
            uint32_t first, last;
            std::memcpy(&first, p, 4);
            std::memcpy(&last, p + n - 4, 4);
            return plainWord(first | static_cast<uint64_t>(last) << 32);
        }
        w = 0x6161616161616161ull; // "aaaaaaaa", padding that is plain
        for (size_t k = 0; k < n; ++k)
            w = (w << 8) | static_cast<unsigned char>(p[k]);
        return plainWord(w);
    }
    for (size_t at = 0; at + 8 <= n; at += 8) {
        std::memcpy(&w, p + at, 8);
        if (!plainWord(w)) return false;
    }
    std::memcpy(&w, p + n - 8, 8);
    return plainWord(w);
}

// The first and the last sizeof(Word) bytes of n (at least that many), so
// all n when n is at most twice as many.
template <typename Word> inline void copyEnds(char *o, const char *p, size_t n)
{
    Word first, last;
    std::memcpy(&first, p, sizeof first);
    std::memcpy(&last, p + n - sizeof last, sizeof last);
    std::memcpy(o, &first, sizeof first);
    std::memcpy(o + n - sizeof last, &last, sizeof last);
}

// Copies n bytes to o and gives the end: short texts without a library
// call.
inline char *copyText(char *o, const char *p, size_t n)
{
    if (n >= 16)
        std::memcpy(o, p, n);
    else if (n >= 8)
        copyEnds<uint64_t>(o, p, n);
    else if (n >= 4)
        copyEnds<uint32_t>(o, p, n);
    else
        for (size_t k = 0; k < n; ++k)
            o[k] = p[k];
    return o + n;
}

class Writer {
  public:
    explicit Writer(Output &out) : out_(out) {}
    bool value(CFTypeRef v, unsigned level);

  private:
    void put(const char *s, size_t n) { out_.put(s, n); }
    template <size_t N> void lit(const char (&s)[N]) { out_.put(s, N - 1); }
    void indent(unsigned level) { out_.advanceTo(tabsAt(out_.reserve(level + 16), level)); }
    bool escaped(const std::string &s);
    // A whole line "<tabs><open>text<close>"; the text escaped.
    template <size_t O, size_t C>
    bool line(unsigned level, const char (&open)[O], const std::string &text,
              const char (&close)[C])
    {
        if (plainText(text)) {
            // In one step: most texts have nothing to escape.
            char *o = out_.reserve(level + sizeof kTabs + (O - 1) + text.size() + (C - 1));
            o = tabsAt(o, level);
            std::memcpy(o, open, O - 1);
            o = copyText(o + (O - 1), text.data(), text.size());
            std::memcpy(o, close, C - 1);
            out_.advanceTo(o + (C - 1));
            return true;
        }
        indent(level);
        put(open, O - 1);
        if (!escaped(text)) return false;
        put(close, C - 1);
        return true;
    }
    bool dict(const ZAVCFDictionary *d, unsigned level);
    bool array(const ZAVCFArray *a, unsigned level);
    void integer(const ZAVCFNumber *n, unsigned level);
    bool real(const ZAVCFNumber *n);
    bool date(const ZAVCFDate *d);
    void data(const ZAVCFData *d, unsigned level);

    Output &out_;
    // The entries of the dictionaries being written, innermost last, each
    // dictionary's in key order.
    std::vector<const ZAVCFEntry *> sorted_;
    // The digits of integers written lately, by value: a store repeats a few
    // codes (languages, regions, versions) in every record. Size 0: empty.
    struct Digits {
        uint64_t bits;
        bool isUnsigned;
        uint8_t size;
        char text[22]; // the longest, INT64_MIN and UINT64_MAX, take 20
    };
    Digits digits_[64] = {};
};

// Appends the text with &, < and > escaped, CR as a character reference;
// false for a character XML 1.0 cannot carry or for bytes that are not
// UTF-8.
bool Writer::escaped(const std::string &s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *end = p + s.size();
    // Most texts have nothing to escape and are ASCII: eight bytes a step.
    while (end - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if (!plainWord(w)) break;
        p += 8;
    }
    const auto *run = reinterpret_cast<const unsigned char *>(s.data());
    auto flush = [&](const unsigned char *to) {
        if (to > run) put(reinterpret_cast<const char *>(run), static_cast<size_t>(to - run));
    };
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            if (c >= 0x20 && c != '&' && c != '<' && c != '>') {
                ++p;
                continue;
            }
            if (c == '\t' || c == '\n') {
                ++p;
                continue;
            }
            flush(p);
            if (c == '&')
                lit("&amp;");
            else if (c == '<')
                lit("&lt;");
            else if (c == '>')
                lit("&gt;");
            else if (c == '\r')
                lit("&#13;");
            else
                return false;
            run = ++p;
            continue;
        }
        // Multi-byte UTF-8: well formed, shortest form, no surrogates, at
        // most U+10FFFF, and not U+FFFE or U+FFFF.
        uint32_t cp;
        size_t len;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (static_cast<size_t>(end - p) < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || cp == 0xFFFE || cp == 0xFFFF)
            return false;
        p += len;
    }
    flush(p);
    return true;
}

// Python's repr of a float: the shortest text that reads back, in fixed
// notation for decimal exponents -4 .. 15 and in exponent notation (at least
// two exponent digits) otherwise; "inf", "-inf", "nan".
void pythonFloatRepr(double d, std::string &out)
{
    if (std::isnan(d)) {
        out += "nan";
        return;
    }
    if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
        return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    bool negative = false;
    if (!sci.empty() && sci[0] == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp10 = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
    if (negative) out += '-';
    const int n = static_cast<int>(digits.size());
    if (exp10 < -4 || exp10 >= 16) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'e';
        out += exp10 < 0 ? '-' : '+';
        int a = exp10 < 0 ? -exp10 : exp10;
        if (a < 10) out += '0';
        out += std::to_string(a);
    } else if (exp10 < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exp10 - 1), '0');
        out += digits;
    } else if (exp10 + 1 >= n) {
        out += digits;
        out.append(static_cast<size_t>(exp10 + 1 - n), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<size_t>(exp10 + 1));
        out += '.';
        out.append(digits, static_cast<size_t>(exp10 + 1), std::string::npos);
    }
}

// A whole line "<tabs><integer>digits</integer>", in one step.
void Writer::integer(const ZAVCFNumber *n, unsigned level)
{
    const bool isUnsigned = n->kind == ZAVCFNumber::Kind::UInt64;
    const uint64_t bits = isUnsigned ? n->u : static_cast<uint64_t>(n->i);
    Digits &known = digits_[(bits * 0x9E3779B97F4A7C15ull) >> 58];
    if (known.size == 0 || known.bits != bits || known.isUnsigned != isUnsigned) {
        char *end = sizeof known.text + known.text;
        auto r = isUnsigned ? std::to_chars(known.text, end, n->u)
                            : std::to_chars(known.text, end, n->i);
        known.bits = bits;
        known.isUnsigned = isUnsigned;
        known.size = static_cast<uint8_t>(r.ptr - known.text);
    }
    // The whole of `text` is copied (a fixed size needs no library call);
    // what lies beyond the digits is written over next.
    char *o = out_.reserve(level + sizeof kTabs + 9 + sizeof known.text + 11);
    o = tabsAt(o, level);
    std::memcpy(o, "<integer>", 9);
    std::memcpy(o + 9, known.text, sizeof known.text);
    o += 9 + known.size;
    std::memcpy(o, "</integer>\n", 11);
    out_.advanceTo(o + 11);
}

bool Writer::real(const ZAVCFNumber *n)
{
    lit("<real>");
    std::string text;
    pythonFloatRepr(n->d, text);
    put(text.data(), text.size());
    lit("</real>\n");
    return true;
}

// plistlib's "%04d-%02d-%02dT%02d:%02d:%02dZ", whole seconds; dates
// outside the years 1 .. 9999 cannot be read back and fail.
bool Writer::date(const ZAVCFDate *d)
{
    // Checked before the integer cast.
    if (!zavcf::plist::dateInRange(d->at)) return false;
    double unixTime = std::floor(d->at) + static_cast<double>(zavcf::plist::kUnixToReference);
    auto t = static_cast<int64_t>(unixTime);
    int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    int64_t secs = t - days * 86400;
    auto c = zavcf::plist::civilFromDays(days);
    char buf[64];
    int len = std::snprintf(buf, sizeof buf, "<date>%04d-%02u-%02uT%02d:%02d:%02dZ</date>\n",
                            static_cast<int>(c.year), c.month, c.day, static_cast<int>(secs / 3600),
                            static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    put(buf, static_cast<size_t>(len));
    return true;
}

// plistlib's layout: lines of base64 at the element's own indentation, each
// line at most max(16, 76 - 8 * level) characters, whole groups of four.
void Writer::data(const ZAVCFData *d, unsigned level)
{
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    lit("<data>\n");
    long maxLine = std::max(16L, 76L - 8L * static_cast<long>(level));
    size_t chunk = static_cast<size_t>(maxLine / 4 * 3);
    const uint8_t *b = d->bytes.data();
    const size_t n = d->bytes.size();
    for (size_t at = 0; at < n; at += chunk) {
        size_t end = std::min(n, at + chunk);
        indent(level);
        size_t i = at;
        for (; i + 3 <= end; i += 3) {
            uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8) | b[i + 2];
            char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
                         kAlphabet[v & 63]};
            put(q, 4);
        }
        if (end - i == 1) {
            uint32_t v = uint32_t(b[i]) << 16;
            char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
            put(q, 4);
        } else if (end - i == 2) {
            uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8);
            char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
                         '='};
            put(q, 4);
        }
        lit("\n");
    }
    indent(level);
    lit("</data>\n");
}

bool Writer::dict(const ZAVCFDictionary *d, unsigned level)
{
    if (d->entries.empty()) {
        lit("<dict/>\n");
        return true;
    }
    // Keys in code-point order, which is UTF-8 byte order; a dictionary
    // read from a file written here is in that order already.
    const size_t first = sorted_.size();
    for (const auto &e : d->entries) {
        if (!zavcf::isType(e.first, zavcf::kTypeIDString)) return false;
        sorted_.push_back(&e);
    }
    const auto keyOf = [](const ZAVCFEntry *e) -> const std::string & {
        return zavcf::str(e->first)->utf8;
    };
    // Keys mostly differ in their first byte.
    const auto before = [&](auto *a, auto *b) {
        const std::string &x = keyOf(a), &y = keyOf(b);
        if (!x.empty() && !y.empty() && x[0] != y[0])
            return static_cast<unsigned char>(x[0]) < static_cast<unsigned char>(y[0]);
        return x < y;
    };
    const auto begin = sorted_.begin() + static_cast<std::ptrdiff_t>(first);
    if (!std::is_sorted(begin, sorted_.end(), before)) std::sort(begin, sorted_.end(), before);
    lit("<dict>\n");
    // By index: the values' own dictionaries push onto the same list.
    const size_t last = sorted_.size();
    for (size_t k = first; k < last; ++k) {
        const auto *e = sorted_[k];
        if (!line(level + 1, "<key>", keyOf(e), "</key>\n")) return false;
        if (!value(e->second, level + 1)) return false;
    }
    sorted_.resize(first);
    indent(level);
    lit("</dict>\n");
    return true;
}

bool Writer::array(const ZAVCFArray *a, unsigned level)
{
    if (a->values.empty()) {
        lit("<array/>\n");
        return true;
    }
    lit("<array>\n");
    for (const void *v : a->values)
        if (!value(v, level + 1)) return false;
    indent(level);
    lit("</array>\n");
    return true;
}

// `level` counts the containers around the value; the same bound as the
// reader's keeps every rendering readable (and stops a container that holds
// itself).
bool Writer::value(CFTypeRef v, unsigned level)
{
    if (!v) return false;
    const auto type = zavcf::obj(v)->type;
    if (type == zavcf::kTypeIDString)
        return line(level, "<string>", zavcf::str(v)->utf8, "</string>\n");
    if (type == zavcf::kTypeIDNumber &&
        static_cast<const ZAVCFNumber *>(v)->kind != ZAVCFNumber::Kind::Real) {
        integer(static_cast<const ZAVCFNumber *>(v), level);
        return true;
    }
    indent(level);
    switch (type) {
    case zavcf::kTypeIDBoolean:
        if (static_cast<const ZAVCFBoolean *>(v)->value)
            lit("<true/>\n");
        else
            lit("<false/>\n");
        return true;
    case zavcf::kTypeIDNumber:
        return real(static_cast<const ZAVCFNumber *>(v)); // integers are written above
    case zavcf::kTypeIDDate:
        return date(static_cast<const ZAVCFDate *>(v));
    case zavcf::kTypeIDData:
        data(static_cast<const ZAVCFData *>(v), level);
        return true;
    case zavcf::kTypeIDDictionary:
        if (level >= ZAV_PLIST_MAX_DEPTH) return false;
        return dict(static_cast<const ZAVCFDictionary *>(v), level);
    case zavcf::kTypeIDArray:
        if (level >= ZAV_PLIST_MAX_DEPTH) return false;
        return array(static_cast<const ZAVCFArray *>(v), level);
    default:
        return false;
    }
}

// ---- deep copy ----

Object *deepCopy(CFTypeRef v, CFOptionFlags mutability, unsigned level)
{
    if (!v) return nullptr;
    const bool mutableContainers = mutability != kCFPropertyListImmutable;
    const bool mutableLeaves = mutability == kCFPropertyListMutableContainersAndLeaves;
    const Object *o = zavcf::obj(v);
    switch (o->type) {
    case zavcf::kTypeIDString: {
        auto *s = zavcf::str(v);
        if (!s->isMutable && !mutableLeaves) {
            s->retain();
            return const_cast<ZAVCFString *>(s);
        }
        return new ZAVCFString(s->utf8, mutableLeaves);
    }
    case zavcf::kTypeIDData: {
        auto *d = static_cast<const ZAVCFData *>(v);
        if (!d->isMutable && !mutableLeaves) {
            d->retain();
            return const_cast<ZAVCFData *>(d);
        }
        auto c = zavcf::make<ZAVCFData>();
        c->bytes = d->bytes;
        c->isMutable = mutableLeaves;
        return c.hand();
    }
    case zavcf::kTypeIDBoolean:
    case zavcf::kTypeIDNumber:
    case zavcf::kTypeIDDate:
        o->retain();
        return const_cast<Object *>(o);
    case zavcf::kTypeIDArray: {
        if (level >= ZAV_PLIST_MAX_DEPTH) return nullptr;
        auto *a = static_cast<const ZAVCFArray *>(v);
        auto c = zavcf::make<ZAVCFArray>();
        c->isMutable = mutableContainers;
        c->values.reserve(a->values.size());
        for (const void *e : a->values) {
            Object *x = deepCopy(e, mutability, level + 1);
            if (!x) return nullptr;
            c->values.push_back(x); // room reserved: cannot throw
        }
        return c.hand();
    }
    case zavcf::kTypeIDDictionary: {
        if (level >= ZAV_PLIST_MAX_DEPTH) return nullptr;
        auto *d = static_cast<const ZAVCFDictionary *>(v);
        auto c = zavcf::make<ZAVCFDictionary>();
        c->isMutable = mutableContainers;
        c->entries.reserve(d->entries.size());
        for (const auto &e : d->entries) {
            if (!zavcf::isType(e.first, zavcf::kTypeIDString)) return nullptr;
            // Keys stay immutable whatever the leaves become.
            zavcf::Made<Object> k(deepCopy(e.first, kCFPropertyListImmutable, level + 1));
            if (!k.get()) return nullptr;
            zavcf::Made<Object> x(deepCopy(e.second, mutability, level + 1));
            if (!x.get()) return nullptr;
            c->entries.emplace_back(k.hand(), x.hand()); // room reserved: cannot throw
        }
        return c.hand();
    }
    default:
        return nullptr;
    }
}

} // namespace

namespace zavcf::plist {

XmlPieces::~XmlPieces()
{
    for (const XmlPiece &piece : pieces)
        std::free(piece.bytes);
}

bool renderXml(CFPropertyListRef propertyList, XmlPieces &xml)
{
    Output out;
    out.put(kHeader, sizeof kHeader - 1);
    Writer w(out);
    if (!propertyList || !w.value(propertyList, 0)) return false;
    out.put(kFooter, sizeof kFooter - 1);
    out.finish();
    xml.pieces = out.release();
    xml.size = 0;
    for (const XmlPiece &piece : xml.pieces)
        xml.size += piece.size;
    return true;
}

} // namespace zavcf::plist

extern "C" CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList)
try {
    zavcf::plist::XmlPieces xml;
    if (!zavcf::plist::renderXml(propertyList, xml)) return nullptr;
    auto d = zavcf::make<ZAVCFData>();
    d->bytes.resize(xml.size);
    uint8_t *to = d->bytes.data();
    for (const zavcf::plist::XmlPiece &piece : xml.pieces) {
        std::memcpy(to, piece.bytes, piece.size);
        to += piece.size;
    }
    return d.hand();
}
ZAV_C_BOUNDARY(nullptr)

extern "C" CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef,
                                                          CFPropertyListRef propertyList,
                                                          CFOptionFlags mutabilityOption)
try {
    return deepCopy(propertyList, mutabilityOption, 0);
}
ZAV_C_BOUNDARY(nullptr)
