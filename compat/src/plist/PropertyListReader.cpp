// The XML property-list reader. expat tokenises; the handlers below build the
// tree directly from the object structs, one container stack, one reused
// text buffer. The input is untrusted (any user may place a file where the
// store or an Info.plist is looked for), so the reader is strict: no entity
// declarations, no undefined or external entities, bounded nesting, and
// every departure from the format is an error.
//
// The entry point at the end also reads the binary form (told by its first
// eight bytes; PropertyListBinary.cpp), and expat asks
// PropertyListEncodings.cpp for the encodings it does not know itself.

#include "core/Object.hpp"
#include "plist/PropertyList.hpp"
#include "plist/PropertyListBinary.hpp"
#include "plist/PropertyListEncodings.hpp"

#include <expat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <locale.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using zavcf::Object;

enum class Elem : uint8_t {
    Plist,
    Dict,
    Array,
    Key,
    String,
    Integer,
    Real,
    True,
    False,
    Date,
    Data,
    Unknown
};

// Element names compared in place: strcmp per start tag was a visible
// share of a load.
template <size_t N> inline bool named(const char *n, const char (&want)[N])
{
    for (size_t i = 1; i < N; ++i) // n[0] is checked by the caller; want[N-1] is the NUL
        if (n[i] != want[i]) return false;
    return true;
}

Elem classify(const char *n)
{
    switch (n[0]) {
    case 'a':
        if (named(n, "array")) return Elem::Array;
        break;
    case 'd':
        if (n[1] == 'i') return named(n, "dict") ? Elem::Dict : Elem::Unknown;
        if (named(n, "data")) return Elem::Data;
        if (named(n, "date")) return Elem::Date;
        break;
    case 'f':
        if (named(n, "false")) return Elem::False;
        break;
    case 'i':
        if (named(n, "integer")) return Elem::Integer;
        break;
    case 'k':
        if (named(n, "key")) return Elem::Key;
        break;
    case 'p':
        if (named(n, "plist")) return Elem::Plist;
        break;
    case 'r':
        if (named(n, "real")) return Elem::Real;
        break;
    case 's':
        if (named(n, "string")) return Elem::String;
        break;
    case 't':
        if (named(n, "true")) return Elem::True;
        break;
    default:
        break;
    }
    return Elem::Unknown;
}

const char *elemName(Elem e)
{
    switch (e) {
    case Elem::Plist:
        return "plist";
    case Elem::Dict:
        return "dict";
    case Elem::Array:
        return "array";
    case Elem::Key:
        return "key";
    case Elem::String:
        return "string";
    case Elem::Integer:
        return "integer";
    case Elem::Real:
        return "real";
    case Elem::True:
        return "true";
    case Elem::False:
        return "false";
    case Elem::Date:
        return "date";
    case Elem::Data:
        return "data";
    case Elem::Unknown:
        break;
    }
    return "?";
}

// At most 64 bytes of input for a message, cut at a character boundary.
std::string clip(std::string_view s)
{
    if (s.size() <= 64) return std::string(s);
    size_t n = 64;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return std::string(s.substr(0, n)) + "...";
}

inline bool isXMLSpace(char c)
{
    constexpr uint64_t kSpaces = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\r');
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' && ((kSpaces >> u) & 1);
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isXMLSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isXMLSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// An integer as read: its kind and its 64 bits. A plain value, not a
// number object, which would count itself among the live objects.
struct IntegerRead {
    ZAVCFNumber::Kind kind = ZAVCFNumber::Kind::Int64;
    uint64_t bits = 0;
};

// Decimal with an optional sign, or 0x/0X hexadecimal, as plistlib reads
// them; the value must fit -2^63 .. 2^64-1.
bool parseInteger(std::string_view s, IntegerRead &out)
{
    s = trim(s);
    bool negative = false;
    unsigned base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    uint64_t v = 0;
    if (base == 10 && s.size() <= 18) {
        // Below 10^18 nothing can overflow: no check in the chain per digit.
        for (char c : s) {
            const auto d = static_cast<unsigned char>(c - '0');
            if (d > 9) return false;
            v = v * 10 + d;
        }
        s = {};
    }
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // Overflow checked without a division per digit.
        if (__builtin_mul_overflow(v, base, &v) || __builtin_add_overflow(v, d, &v)) return false;
    }
    if (negative) {
        if (v > static_cast<uint64_t>(INT64_MAX) + 1) return false;
        out.kind = ZAVCFNumber::Kind::Int64;
        // Two's complement negation; -2^63 comes out as itself.
        out.bits = ~v + 1;
    } else {
        out.kind = v > static_cast<uint64_t>(INT64_MAX) ? ZAVCFNumber::Kind::UInt64
                                                        : ZAVCFNumber::Kind::Int64;
        out.bits = v;
    }
    return true;
}

bool equalsNoCase(std::string_view a, const char *b)
{
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

locale_t cLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// float(text) as Python reads it: decimal with optional fraction and
// exponent, or inf/infinity/nan, each with an optional sign.
bool parseReal(std::string_view s, double &out)
{
    s = trim(s);
    if (s.empty() || s.size() > 4096) return false;
    std::string_view body = s;
    bool negative = false;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (equalsNoCase(body, "inf") || equalsNoCase(body, "infinity")) {
        out = negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (equalsNoCase(body, "nan")) {
        out = negative ? -std::numeric_limits<double>::quiet_NaN()
                       : std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    size_t i = 0, digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9')
        ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9')
            ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    if (i != body.size()) return false;
    // The syntax is checked above, so strtod reads all of it; overflow gives
    // infinity and underflow zero, as in Python.
    std::string text(s);
    out = strtod_l(text.c_str(), nullptr, cLocale());
    return true;
}

bool twoDigits(std::string_view s, size_t at, unsigned &out)
{
    if (at + 2 > s.size()) return false;
    char a = s[at], b = s[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    out = static_cast<unsigned>((a - '0') * 10 + (b - '0'));
    return true;
}

// "YYYY-MM-DD[THH[:MM[:SS]]]Z", as plistlib reads it; seconds since
// 2001-01-01 00:00:00 UTC.
bool parseDate(std::string_view s, double &out)
{
    s = trim(s);
    if (s.size() < 11) return false;
    unsigned yHi, yLo, month, day, hour = 0, minute = 0, second = 0;
    if (!twoDigits(s, 0, yHi) || !twoDigits(s, 2, yLo) || s[4] != '-' || !twoDigits(s, 5, month) ||
        s[7] != '-' || !twoDigits(s, 8, day))
        return false;
    size_t i = 10;
    if (s[i] == 'T') {
        if (!twoDigits(s, i + 1, hour)) return false;
        i += 3;
        if (i < s.size() && s[i] == ':') {
            if (!twoDigits(s, i + 1, minute)) return false;
            i += 3;
            if (i < s.size() && s[i] == ':') {
                if (!twoDigits(s, i + 1, second)) return false;
                i += 3;
            }
        }
    }
    if (i + 1 != s.size() || s[i] != 'Z') return false;
    int64_t year = yHi * 100 + yLo;
    if (year < 1 || month < 1 || month > 12 || day < 1 ||
        day > zavcf::plist::daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return false;
    int64_t days = zavcf::plist::daysFromCivil(year, month, day);
    int64_t unix = days * 86400 + hour * 3600 + minute * 60 + second;
    out = static_cast<double>(unix - zavcf::plist::kUnixToReference);
    return true;
}

int8_t base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 with whitespace anywhere; padding, when present, only at the end.
bool parseBase64(std::string_view s, std::vector<uint8_t> &out)
{
    out.reserve(s.size() / 4 * 3);
    uint32_t acc = 0;
    unsigned n = 0, pad = 0;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (isXMLSpace(static_cast<char>(c))) continue;
        if (c == '=') {
            ++pad;
            if (pad > 2) return false;
            continue;
        }
        if (pad) return false; // data after padding
        int8_t v = base64Value(c);
        if (v < 0) return false;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++n == 4) {
            out.push_back(static_cast<uint8_t>(acc >> 16));
            out.push_back(static_cast<uint8_t>(acc >> 8));
            out.push_back(static_cast<uint8_t>(acc));
            acc = 0;
            n = 0;
        }
    }
    // Leftover characters: 2 give one byte, 3 give two; the padding, if
    // any, must complete the quantum.
    if (n == 1) return false;
    if (n == 0) return pad == 0;
    if (pad != 0 && n + pad != 4) return false;
    if (n == 2) {
        out.push_back(static_cast<uint8_t>(acc >> 4));
    } else {
        out.push_back(static_cast<uint8_t>(acc >> 10));
        out.push_back(static_cast<uint8_t>(acc >> 2));
    }
    return true;
}

struct Frame {
    Object *container;
    bool isDict;
    size_t first; // where its children begin in Reader::pending_
};

// A store repeats itself: every record has the keys "name", "version"...,
// the same codes and often the same names and paths. Immutable values that
// are equal are one object, shared by every place of the document that holds
// them, which saves an object and an allocation per entry. The caches are
// direct-mapped and bounded, so that input without repetition costs no more
// than before.
//
// The references a slot hands out are counted here and added to the
// object's (atomic) count in one step when the slot lets the object go or
// the cache is flushed: an atomic add per shared value was a visible share
// of a load. Until then the object's own count is too low, so nothing the
// reader hands out may be released before flush() — the reader flushes
// before it releases anything and before the tree leaves it.
template <typename T, typename Value> class ShareCache {
  public:
    ShareCache() = default;
    ~ShareCache()
    {
        for (Slot &s : slots_)
            if (s.object) settle(s, true);
    }
    ShareCache(const ShareCache &) = delete;
    ShareCache &operator=(const ShareCache &) = delete;

    // A reference to an object holding `value`, the caller's to release
    // (after flush()).
    template <typename Make, typename Same>
    const T *get(size_t hash, const Value &value, Make make, Same same)
    {
        Slot &slot = slots_[hash % kSlots];
        if (slot.object && same(*slot.object, value)) {
            // Far below the count's limit, and never reached by a real store.
            if (slot.handedOut == kSettleAt) settle(slot, false);
            ++slot.handedOut;
            return slot.object;
        }
        if (slot.object) settle(slot, true);
        // The new object's one reference is the slot's; the caller's is
        // counted as handed out.
        slot.object = make(value);
        slot.handedOut = 1;
        return slot.object;
    }

    // Brings every object's count up to date; the slots keep their objects.
    void flush()
    {
        for (Slot &s : slots_)
            if (s.object && s.handedOut) settle(s, false);
    }

    // No reference handed out is left uncounted (asserted before a release).
    bool settled() const
    {
        for (const Slot &s : slots_)
            if (s.handedOut) return false;
        return true;
    }

  private:
    struct Slot {
        const T *object = nullptr;
        uint32_t handedOut = 0;
    };

    // Adds the handed-out references; `drop` also gives up the slot's own.
    static void settle(Slot &s, bool drop)
    {
        const uint32_t add = s.handedOut - (drop ? 1u : 0u);
        if (drop && s.handedOut == 0)
            s.object->release();
        else if (add)
            s.object->refCount.fetch_add(static_cast<int32_t>(add), std::memory_order_relaxed);
        s.handedOut = 0;
        if (drop) s.object = nullptr;
    }

    static constexpr size_t kSlots = 256;
    static constexpr uint32_t kSettleAt = uint32_t(1) << 20;
    Slot slots_[kSlots] = {};
};

class StringCache {
  public:
    // An immutable string holding `text`; short ones are shared.
    const ZAVCFString *get(std::string_view text)
    {
        if (text.size() > kMaxShared) return new ZAVCFString(std::string(text), false);
        return cache_.get(
            hash(text), text,
            [](std::string_view t) { return new ZAVCFString(std::string(t), false); },
            [](const ZAVCFString &s, std::string_view t) { return s.utf8 == t; });
    }
    void flush() { cache_.flush(); }
    bool settled() const { return cache_.settled(); }

  private:
    // The length and the first and last eight bytes: a byte-by-byte hash
    // of every key and value cost more than the sharing saves, and texts
    // that agree there (even hostile ones) only evict each other.
    static size_t hash(std::string_view text)
    {
        const size_t n = text.size();
        uint64_t head = 0, tail = 0;
        if (n >= 8) {
            std::memcpy(&head, text.data(), 8);
            std::memcpy(&tail, text.data() + n - 8, 8);
        } else {
            // Byte by byte: memcpy of a variable length is a library call.
            for (size_t i = 0; i < n; ++i)
                head |= uint64_t(static_cast<unsigned char>(text[i])) << (8 * i);
        }
        // Every input bit reaches the low bits that pick the slot.
        uint64_t h = head ^ (tail << 32 | tail >> 32) ^ n;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        return static_cast<size_t>(h ^ (h >> 33));
    }

    static constexpr size_t kMaxShared = 128;
    ShareCache<ZAVCFString, std::string_view> cache_;
};

class IntegerCache {
  public:
    // A number holding an integer that parseInteger read; numbers are never
    // mutable, so every one may be shared.
    const ZAVCFNumber *get(const IntegerRead &read)
    {
        return cache_.get(
            static_cast<size_t>((read.bits * 0x9E3779B97F4A7C15ull) >> 40), read,
            [](const IntegerRead &r) {
                auto *n = new ZAVCFNumber();
                n->kind = r.kind;
                n->u = r.bits;
                return n;
            },
            [](const ZAVCFNumber &a, const IntegerRead &b) {
                return a.kind == b.kind && a.u == b.bits;
            });
    }
    void flush() { cache_.flush(); }
    bool settled() const { return cache_.settled(); }

  private:
    ShareCache<ZAVCFNumber, IntegerRead> cache_;
};

// The parser, freed on every way out of a parse.
struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ParserHandle = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;

class Reader {
  public:
    explicit Reader(CFOptionFlags mutability)
        : mutableContainers_(mutability != kCFPropertyListImmutable),
          mutableLeaves_(mutability == kCFPropertyListMutableContainersAndLeaves)
    {
        stack_.reserve(32);
        pending_.reserve(256);
    }
    ~Reader()
    {
        flushCaches();
        for (const void *child : pending_)
            letGo(zavcf::obj(child));
        if (root_) letGo(root_);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // The document in memory, copied into the parser's buffer and parsed
    // there in one call.
    Object *parse(const uint8_t *bytes, size_t length, std::string &error);
    // The same in steps, for a document read into the parser's buffer:
    // begin(), then room() for what is read and feed() of what was put
    // there, then finish(). feed() gives false once the document failed.
    XML_Parser begin();
    char *room(size_t length);
    bool feed(size_t length, bool final);
    Object *finish(std::string &error);

  private:
    // The handlers run inside XML_Parse, between expat's C frames: nothing
    // may leave them by an exception. Memory that runs out in one stops the
    // parser; parse() reports it once XML_Parse has returned.
    template <typename Work> static void handle(void *ud, Work work) noexcept
    {
        auto *self = static_cast<Reader *>(ud);
        try {
            work(*self);
        } catch (...) {
            self->ranOutOfMemory();
        }
    }
    // start() and end() catch for themselves (function-try-blocks), so that
    // these calls stay jumps.
    static void XMLCALL onStart(void *ud, const XML_Char *name, const XML_Char **)
    {
        static_cast<Reader *>(ud)->start(name);
    }
    static void XMLCALL onEnd(void *ud, const XML_Char *) { static_cast<Reader *>(ud)->end(); }
    // Most calls are the white space between elements, which allocates
    // nothing: the parts that do catch for themselves (text() is noexcept).
    static void XMLCALL onText(void *ud, const XML_Char *s, int len)
    {
        static_cast<Reader *>(ud)->text(s, len);
    }
    static void XMLCALL onEntityDecl(void *ud, const XML_Char *, int, const XML_Char *, int,
                                     const XML_Char *, const XML_Char *, const XML_Char *,
                                     const XML_Char *)
    {
        handle(ud, [](Reader &r) { r.fail("entity declarations are not allowed"); });
    }
    static void XMLCALL onSkippedEntity(void *ud, const XML_Char *name, int)
    {
        handle(ud,
               [name](Reader &r) { r.fail(std::string("undefined entity &") + name + ";"); });
    }
    static int XMLCALL onExternalEntity(XML_Parser p, const XML_Char *, const XML_Char *,
                                        const XML_Char *, const XML_Char *)
    {
        handle(XML_GetUserData(p),
               [](Reader &r) { r.fail("external entities are not allowed"); });
        return XML_STATUS_ERROR;
    }

    [[gnu::cold, gnu::noinline]] void fail(std::string message)
    {
        if (failed_) return;
        failed_ = true;
        stopped_ = true;
        XML_StopParser(parser_.get(), XML_FALSE);
        error_ = "line " + std::to_string(XML_GetCurrentLineNumber(parser_.get())) + ": " +
                 message;
    }
    // No memory even for a message: only flags, set without allocating.
    [[gnu::cold, gnu::noinline]] void ranOutOfMemory() noexcept
    {
        outOfMemory_ = true;
        if (!stopped_) XML_StopParser(parser_.get(), XML_FALSE);
        stopped_ = true;
        failed_ = true;
    }
    // The message built from pieces out of line, so that the handlers'
    // common paths carry no string building.
    [[gnu::cold, gnu::noinline]] void fail(const char *a, const char *b = "", const char *c = "",
                                           const char *d = "", const char *e = "")
    {
        fail(std::string(a) + b + c + d + e);
    }
    [[gnu::cold, gnu::noinline]] void failTextOutsideValue() noexcept
    {
        handle(this, [](Reader &r) { r.fail("text outside a value"); });
    }
    [[gnu::cold, gnu::noinline]] void failTooDeep()
    {
        fail("nesting deeper than " + std::to_string(ZAV_PLIST_MAX_DEPTH));
    }
    [[gnu::cold, gnu::noinline]] void failMissingValue()
    {
        fail("missing value for key \"" + clip(zavcf::str(pending_.back())->utf8) + "\"");
    }
    // "bad <integer> "12x"" and the like, quoting the value read.
    [[gnu::cold, gnu::noinline]] void failBadValue(const char *what)
    {
        fail(std::string("bad <") + what + "> \"" + clip(leafText()) + "\"");
    }

    // Before anything the caches handed out is released or leaves the reader.
    void flushCaches()
    {
        strings_.flush();
        integers_.flush();
    }
    bool cachesSettled() const { return strings_.settled() && integers_.settled(); }
    // Every release of what the reader holds: the object may be one a cache
    // handed out, whose count is right only once the caches are flushed.
    void letGo(const Object *o) const
    {
        assert(cachesSettled() && "flushCaches() before a release");
        o->release();
    }

    void start(const char *name) noexcept;
    void end() noexcept;
    void text(const char *s, int len) noexcept;
    void appendText(const char *s, int len) noexcept;
    bool attach(Object *value);
    Object *makeLeaf();
    void closeDict(ZAVCFDictionary *d);
    // A dictionary whose last child is a key still waiting for its value.
    bool keyPending(const Frame &f) const { return f.isDict && (pending_.size() - f.first) % 2; }
    void keep(const Object *child);

    ParserHandle parser_;
    bool outOfMemory_ = false;
    bool stopped_ = false;
    const bool mutableContainers_;
    const bool mutableLeaves_;
    bool failed_ = false;
    bool sawPlist_ = false;
    bool inLeaf_ = false;
    Elem leaf_ = Elem::Unknown;
    std::vector<Frame> stack_;
    // The children of every open container, in document order (a
    // dictionary's keys and values alternate), owned here until their
    // container closes and takes them at their exact count: no container
    // grows by doubling, and none holds spare capacity afterwards.
    std::vector<const void *> pending_;
    StringCache strings_;
    IntegerCache integers_;
    Object *root_ = nullptr;
    // The text of the open value: most often one piece of expat's input
    // buffer, seen in place (`view_`, valid until the next XML_Parse call);
    // otherwise, or once it would outlive that, copied into `text_`.
    std::string text_;
    std::string_view view_;
    bool viewed_ = false;
    // expat's input buffer during the current XML_Parse call (null: not
    // asked yet).
    const char *bufferBegin_ = nullptr;
    const char *bufferEnd_ = nullptr;
    std::string_view leafText() const { return viewed_ ? view_ : std::string_view(text_); }
    bool inInputBuffer(const char *s, size_t len);
    void keepLeafText();
    std::string error_;
};

// Takes over the reference `value` (one a cache handed out, perhaps).
bool Reader::attach(Object *value)
{
    if (stack_.empty()) {
        if (root_) {
            flushCaches();
            letGo(value);
            fail("more than one top-level object");
            return false;
        }
        root_ = value;
        return true;
    }
    keep(value);
    return true;
}

// A child into pending_, which takes over its reference; let go of when
// the push finds no memory (after the caches' counts are brought up to date:
// a child the string cache has just made holds only the slot's count, and
// releasing it first would free what the slot still holds).
inline void Reader::keep(const Object *child)
{
    try {
        pending_.push_back(child);
    } catch (...) {
        flushCaches();
        letGo(child);
        throw;
    }
}

void Reader::start(const char *name) noexcept
try {
    if (failed_) return;
    Elem e = classify(name);
    if (inLeaf_) {
        fail("element <", name, "> inside <", elemName(leaf_), ">");
        return;
    }
    if (e == Elem::Unknown) {
        fail("unknown element <", name, ">");
        return;
    }
    if (e == Elem::Plist) {
        if (sawPlist_ || root_ || !stack_.empty()) {
            fail("misplaced <plist>");
            return;
        }
        sawPlist_ = true;
        return;
    }
    if (e == Elem::Key) {
        if (stack_.empty() || !stack_.back().isDict || keyPending(stack_.back())) {
            fail("unexpected <key>");
            return;
        }
    } else if (!stack_.empty() && stack_.back().isDict && !keyPending(stack_.back())) {
        fail("<", name, "> in a dictionary without a key");
        return;
    } else if (stack_.empty() && root_) {
        fail("more than one top-level object");
        return;
    }
    if (e == Elem::Dict || e == Elem::Array) {
        if (stack_.size() >= ZAV_PLIST_MAX_DEPTH) {
            failTooDeep();
            return;
        }
        Object *c;
        if (e == Elem::Dict) {
            auto *d = new ZAVCFDictionary();
            d->isMutable = mutableContainers_;
            c = d;
        } else {
            auto *a = new ZAVCFArray();
            a->isMutable = mutableContainers_;
            c = a;
        }
        if (!attach(c)) return;
        stack_.push_back(Frame{c, e == Elem::Dict, pending_.size()});
        return;
    }
    inLeaf_ = true;
    leaf_ = e;
    text_.clear();
    viewed_ = false;
} catch (...) {
    ranOutOfMemory();
}

Object *Reader::makeLeaf()
{
    switch (leaf_) {
    case Elem::String:
        if (!mutableLeaves_) return const_cast<ZAVCFString *>(strings_.get(leafText()));
        return new ZAVCFString(std::string(leafText()), true);
    case Elem::True:
    case Elem::False:
        if (!trim(leafText()).empty()) {
            fail("text inside <", elemName(leaf_), ">");
            return nullptr;
        }
        return const_cast<ZAVCFBoolean *>(leaf_ == Elem::True ? kCFBooleanTrue : kCFBooleanFalse);
    case Elem::Integer: {
        IntegerRead read;
        if (!parseInteger(leafText(), read)) {
            failBadValue("integer");
            return nullptr;
        }
        return const_cast<ZAVCFNumber *>(integers_.get(read));
    }
    case Elem::Real: {
        double d;
        if (!parseReal(leafText(), d)) {
            failBadValue("real");
            return nullptr;
        }
        auto *n = new ZAVCFNumber();
        n->kind = ZAVCFNumber::Kind::Real;
        n->d = d;
        return n;
    }
    case Elem::Date: {
        double at;
        if (!parseDate(leafText(), at)) {
            failBadValue("date");
            return nullptr;
        }
        return new ZAVCFDate(at);
    }
    case Elem::Data: {
        auto d = zavcf::make<ZAVCFData>();
        d->isMutable = mutableLeaves_;
        if (!parseBase64(leafText(), d->bytes)) {
            fail("bad base64 in <data>");
            return nullptr;
        }
        return d.hand();
    }
    default:
        break;
    }
    fail("internal: unexpected leaf");
    return nullptr;
}

void Reader::closeDict(ZAVCFDictionary *d)
{
    zavcf::plist::mergeDuplicateKeys(d, [this] { flushCaches(); });
}

void Reader::end() noexcept
try {
    if (failed_) return;
    if (inLeaf_) {
        inLeaf_ = false;
        if (leaf_ == Elem::Key) {
            keep(strings_.get(leafText()));
            return;
        }
        Object *v = makeLeaf();
        if (v) attach(v);
        return;
    }
    if (stack_.empty()) return; // </plist>
    Frame &top = stack_.back();
    const auto begin = pending_.begin() + static_cast<ptrdiff_t>(top.first);
    if (top.isDict) {
        if (keyPending(top)) {
            failMissingValue();
            return;
        }
        auto *d = static_cast<ZAVCFDictionary *>(top.container);
        d->entries.reserve((pending_.size() - top.first) / 2);
        for (auto it = begin; it != pending_.end(); it += 2)
            d->entries.emplace_back(it[0], it[1]);
        pending_.erase(begin, pending_.end());
        closeDict(d);
    } else {
        static_cast<ZAVCFArray *>(top.container)->values.assign(begin, pending_.end());
        pending_.erase(begin, pending_.end());
    }
    stack_.pop_back();
} catch (...) {
    ranOutOfMemory();
}

// Most calls are the white space between elements; the text of a value is
// appended out of line so that they need no stack frame.
[[gnu::noinline]] void Reader::appendText(const char *s, int len) noexcept
try {
    const auto n = static_cast<size_t>(len);
    if (!viewed_ && text_.empty() && inInputBuffer(s, n)) {
        // The common case: the whole text in one piece of the input.
        view_ = std::string_view(s, n);
        viewed_ = true;
        return;
    }
    keepLeafText();
    text_.append(s, n);
} catch (...) {
    ranOutOfMemory();
}

// Only a pointer into expat's input buffer stays valid after the handler
// returns: expat hands over line ends, references and text converted from
// other encodings in buffers of its own that the next call overwrites.
bool Reader::inInputBuffer(const char *s, size_t len)
{
    if (!bufferBegin_) {
        int offset = 0, size = 0;
        const char *b = XML_GetInputContext(parser_.get(), &offset, &size);
        if (!b) return false;
        bufferBegin_ = b;
        bufferEnd_ = b + size;
    }
    return s >= bufferBegin_ && s <= bufferEnd_ && len <= static_cast<size_t>(bufferEnd_ - s);
}

// Copies a text seen in place, before expat may move its buffer.
void Reader::keepLeafText()
{
    if (!viewed_) return;
    if (!inLeaf_) {
        viewed_ = false; // its value is made already
        return;
    }
    text_.assign(view_.data(), view_.size());
    viewed_ = false;
}

void Reader::text(const char *s, int len) noexcept
{
    if (failed_) return;
    if (inLeaf_) {
        appendText(s, len);
        return;
    }
    for (int i = 0; i < len; ++i)
        if (!isXMLSpace(s[i])) {
            failTextOutsideValue();
            return;
        }
}

XML_Parser Reader::begin()
{
    parser_.reset(XML_ParserCreate(nullptr));
    if (!parser_) throw std::bad_alloc();
    XML_Parser parser = parser_.get();
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_SetEntityDeclHandler(parser, onEntityDecl);
    XML_SetSkippedEntityHandler(parser, onSkippedEntity);
    XML_SetExternalEntityRefHandler(parser, onExternalEntity);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUnknownEncodingHandler(parser, zavcf::plist::unknownEncoding, &outOfMemory_);
    return parser;
}

// Room in expat's own buffer for `length` more bytes of the document: they
// are read or copied there, and parsed where they lie.
char *Reader::room(size_t length)
{
    void *buffer = XML_GetBuffer(parser_.get(), static_cast<int>(length));
    if (!buffer) throw std::bad_alloc(); // expat's only reason for none
    return static_cast<char *>(buffer);
}

// expat rescans the bytes of every call that is not the last, to count
// lines (a sixth of a parse): a whole document goes in one call.
bool Reader::feed(size_t length, bool final)
{
    bufferBegin_ = bufferEnd_ = nullptr; // expat may have moved its buffer
    const bool parsed =
        XML_ParseBuffer(parser_.get(), static_cast<int>(length), final) == XML_STATUS_OK;
    // Memory ran out in a handler, or in expat itself.
    if (outOfMemory_ || XML_GetErrorCode(parser_.get()) == XML_ERROR_NO_MEMORY)
        throw std::bad_alloc();
    keepLeafText();
    if (!parsed && !failed_) {
        error_ = "line " + std::to_string(XML_GetCurrentLineNumber(parser_.get())) + ": " +
                 XML_ErrorString(XML_GetErrorCode(parser_.get()));
        failed_ = true;
    }
    return !failed_;
}

Object *Reader::finish(std::string &error)
{
    if (!failed_ && !root_) {
        error_ = "no property-list value in the document";
        failed_ = true;
    }
    parser_.reset();
    if (failed_) {
        error = error_;
        return nullptr;
    }
    flushCaches(); // the tree leaves the reader with its counts right
    Object *r = root_;
    root_ = nullptr;
    return r;
}

Object *Reader::parse(const uint8_t *bytes, size_t length, std::string &error)
{
    begin();
    // One call but for what an int cannot count.
    constexpr size_t kMostAtOnce = size_t(1) << 30;
    do {
        const size_t piece = std::min(length, kMostAtOnce);
        std::memcpy(room(piece), bytes, piece);
        bytes += piece;
        length -= piece;
        if (!feed(piece, length == 0)) break;
    } while (length > 0);
    return finish(error);
}

// read() until `want` bytes or the end of the file; -1 with errno on failure.
ssize_t readUpTo(int fd, char *into, size_t want)
{
    size_t got = 0;
    while (got < want) {
        const ssize_t n = zavcf::restartable([&] { return ::read(fd, into + got, want - got); });
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

} // namespace

namespace zavcf::plist {

int readDescriptor(int fd, size_t sizeHint, size_t maxBytes, CFOptionFlags mutability,
                   Object *&result, std::string &error)
{
    result = nullptr;
    Reader reader(mutability);
    reader.begin();
    // The size is a hint: the file may change while it is read. One byte
    // more than it shows tells that it grew; the first eight tell the form,
    // however small the hint.
    constexpr size_t kSignature = 8;
    size_t want = std::max(std::min(sizeHint, maxBytes), kSignature) + 1;
    char *buffer = reader.room(want);
    ssize_t got = readUpTo(fd, buffer, want);
    if (got < 0) return errno;
    size_t total = static_cast<size_t>(got);
    if (total > maxBytes) return EFBIG;
    if (total == 0) {
        error = "empty data";
        return 0;
    }
    if (isBinary(reinterpret_cast<const uint8_t *>(buffer), total)) {
        // The binary reader works on the bytes where they lie, in the
        // parser's buffer; only a file that grew while it was read is
        // gathered apart.
        std::vector<uint8_t> grown;
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(buffer);
        if (total == want) {
            grown.assign(bytes, bytes + total);
            for (;;) {
                const size_t at = grown.size();
                const size_t asked = std::min(at * 2, maxBytes + 1) - at;
                grown.resize(at + asked);
                got = readUpTo(fd, reinterpret_cast<char *>(grown.data() + at), asked);
                if (got < 0) return errno;
                grown.resize(at + static_cast<size_t>(got));
                if (grown.size() > maxBytes) return EFBIG;
                if (static_cast<size_t>(got) < asked) break; // the end
            }
            bytes = grown.data();
            total = grown.size();
        }
        result = readBinary(bytes, total, mutability, error);
        return 0;
    }
    // A whole file in one parse call; one that grew goes on in pieces.
    constexpr size_t kPiece = size_t(1) << 16;
    for (;;) {
        const bool final = static_cast<size_t>(got) < want;
        if (!reader.feed(static_cast<size_t>(got), final) || final) break;
        want = kPiece;
        buffer = reader.room(want);
        got = readUpTo(fd, buffer, want);
        if (got < 0) return errno;
        total += static_cast<size_t>(got);
        if (total > maxBytes) return EFBIG;
    }
    result = reader.finish(error);
    return 0;
}

} // namespace zavcf::plist

extern "C" CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData,
                                                             CFOptionFlags mutabilityOption,
                                                             CFStringRef *errorString)
try {
    if (errorString) *errorString = nullptr;
    std::string error;
    Object *result = nullptr;
    if (!zavcf::isType(xmlData, zavcf::kTypeIDData)) {
        error = "no data";
    } else if (xmlData->bytes.empty()) {
        error = "empty data";
    } else if (zavcf::plist::isBinary(xmlData->bytes.data(), xmlData->bytes.size())) {
        result = zavcf::plist::readBinary(xmlData->bytes.data(), xmlData->bytes.size(),
                                          mutabilityOption, error);
    } else {
        Reader reader(mutabilityOption);
        result = reader.parse(xmlData->bytes.data(), xmlData->bytes.size(), error);
    }
    if (!result && errorString) {
        // Input text in messages comes through expat, so it is valid UTF-8;
        // the binary reader's messages quote no input.
        *errorString = zavcf::makeString(error);
    }
    return result;
}
ZAV_C_BOUNDARY(nullptr)
