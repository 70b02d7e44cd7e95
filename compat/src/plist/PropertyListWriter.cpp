// The XML property-list writer and the deep copy. The writer produces exactly
// the bytes Python's plistlib.dumps writes for the same tree (the store is
// compared against plistlib in tests), with two deliberate differences that
// keep every written file readable and faithful: text XML 1.0 cannot carry
// makes the rendering fail, and a carriage return is written as "&#13;".

#include "core/Object.hpp"
#include "plist/PropertyList.hpp"

#include <algorithm>
#include <charconv>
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

class Writer {
  public:
    explicit Writer(std::string &out) : out_(out) {}
    bool value(CFTypeRef v, unsigned level);

  private:
    void put(const char *s, size_t n) { out_.append(s, n); }
    template <size_t N> void lit(const char (&s)[N]) { out_.append(s, N - 1); }
    void indent(unsigned level) { out_.append(level, '\t'); }
    bool escaped(const std::string &s);
    bool dict(const ZAVCFDictionary *d, unsigned level);
    bool array(const ZAVCFArray *a, unsigned level);
    bool number(const ZAVCFNumber *n);
    bool date(const ZAVCFDate *d);
    void data(const ZAVCFData *d, unsigned level);

    std::string &out_;
    std::vector<const void *> keys_;
};

// Appends the text with &, < and > escaped, CR as a character reference;
// false for a character XML 1.0 cannot carry or for bytes that are not
// UTF-8.
bool Writer::escaped(const std::string &s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *end = p + s.size();
    const auto *run = p;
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

bool Writer::number(const ZAVCFNumber *n)
{
    char buf[32];
    lit("<");
    if (n->kind == ZAVCFNumber::Kind::Real) {
        lit("real>");
        pythonFloatRepr(n->d, out_);
        lit("</real>\n");
        return true;
    }
    auto r = n->kind == ZAVCFNumber::Kind::UInt64 ? std::to_chars(buf, buf + sizeof buf, n->u)
                                                  : std::to_chars(buf, buf + sizeof buf, n->i);
    lit("integer>");
    put(buf, static_cast<size_t>(r.ptr - buf));
    lit("</integer>\n");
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
    // Keys in code-point order, which is UTF-8 byte order.
    std::vector<const ZAVCFEntry *> items;
    items.reserve(d->entries.size());
    for (const auto &e : d->entries) {
        if (!zavcf::isType(e.first, zavcf::kTypeIDString)) return false;
        items.push_back(&e);
    }
    std::sort(items.begin(), items.end(), [](auto *a, auto *b) {
        return zavcf::str(a->first)->utf8 < zavcf::str(b->first)->utf8;
    });
    lit("<dict>\n");
    for (auto *e : items) {
        indent(level + 1);
        lit("<key>");
        if (!escaped(zavcf::str(e->first)->utf8)) return false;
        lit("</key>\n");
        if (!value(e->second, level + 1)) return false;
    }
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
    indent(level);
    switch (zavcf::obj(v)->type) {
    case zavcf::kTypeIDString:
        lit("<string>");
        if (!escaped(zavcf::str(v)->utf8)) return false;
        lit("</string>\n");
        return true;
    case zavcf::kTypeIDBoolean:
        if (static_cast<const ZAVCFBoolean *>(v)->value)
            lit("<true/>\n");
        else
            lit("<false/>\n");
        return true;
    case zavcf::kTypeIDNumber:
        return number(static_cast<const ZAVCFNumber *>(v));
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

extern "C" CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList)
try {
    if (!propertyList) return nullptr;
    std::string out;
    out.reserve(4096);
    out.append(kHeader, sizeof kHeader - 1);
    Writer w(out);
    if (!w.value(propertyList, 0)) return nullptr;
    out.append(kFooter, sizeof kFooter - 1);
    auto d = zavcf::make<ZAVCFData>();
    d->bytes.assign(out.begin(), out.end());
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
