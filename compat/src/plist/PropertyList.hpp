// Pieces shared by the property-list readers (XML and binary) and the
// writer: the calendar arithmetic of <date> values, the dates the XML form
// can carry, and what a dictionary does with a key read twice.
#pragma once

#include "core/CoreInternal.hpp"
#include "core/Object.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct XML_ParserStruct; // expat's XML_Parser

namespace zavcf::plist {

// Seconds between 1970-01-01 and 2001-01-01 (the reference date of dates).
inline constexpr int64_t kUnixToReference = 978307200;

// A date the XML form can carry: its whole seconds fall in the years 1 to
// 9999 (0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z).
inline bool dateInRange(double at)
{
    if (!std::isfinite(at)) return false;
    const double whole = std::floor(at);
    return whole >= -62135596800.0 - kUnixToReference && whole <= 253402300799.0 - kUnixToReference;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int64_t year;
    unsigned month;
    unsigned day;
};

// The date of a day count since 1970-01-01.
constexpr Civil civilFromDays(int64_t z)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

constexpr bool isLeapYear(int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr unsigned daysInMonth(int64_t y, unsigned m)
{
    constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// A hash of a text from its length and its first and last eight bytes
// (every byte of one shorter than nine). A byte-by-byte hash of every key
// and value cost more than the sharing saves (ShareCache.hpp), and texts
// that agree there (even hostile ones) only meet each other. One multiply:
// the top bits of the product depend on every bit of the word.
inline uint64_t textBits(std::string_view text)
{
    const size_t n = text.size();
    const char *p = text.data();
    uint64_t head = 0, tail = 0;
    if (n >= 8) {
        std::memcpy(&head, p, 8);
        std::memcpy(&tail, p + n - 8, 8);
    } else if (n >= 4) {
        uint32_t h, t;
        std::memcpy(&h, p, 4);
        std::memcpy(&t, p + n - 4, 4);
        head = h;
        tail = t;
    } else if (n > 0) {
        head = uint64_t(static_cast<unsigned char>(p[0])) |
               uint64_t(static_cast<unsigned char>(p[n / 2])) << 8 |
               uint64_t(static_cast<unsigned char>(p[n - 1])) << 16;
    }
    return (head ^ (tail << 32 | tail >> 32) ^ n) * 0x9E3779B97F4A7C15ull;
}

// Whether the keys of a large dictionary are told all different by a table
// of their hashes (textBits), texts compared only where the hashes agree.
// False means "perhaps not": a duplicate, or keys whose hashes meet so
// often (keys agreeing at both ends, as hostile ones may) that the table
// gave up, leaving it to the sort.
inline bool keysSurelyDifferent(const ZAVCFEntry *e, size_t n)
{
    unsigned bits = 6;
    while ((size_t(1) << bits) < 2 * n)
        ++bits;
    const size_t mask = (size_t(1) << bits) - 1;
    std::vector<uint32_t> table(mask + 1, 0); // index + 1 of a key; 0: free
    size_t probes = 0;
    for (size_t i = 0; i < n; ++i) {
        const std::string &k = zavcf::str(e[i].first)->utf8;
        const uint64_t h = textBits(k);
        for (size_t at = static_cast<size_t>(h >> (64 - bits));; at = (at + 1) & mask) {
            const uint32_t j = table[at];
            if (j == 0) {
                table[at] = static_cast<uint32_t>(i + 1);
                break;
            }
            if (++probes > 4 * n) return false;
            if (e[j - 1].first == e[i].first) return false;
            const std::string &other = zavcf::str(e[j - 1].first)->utf8;
            if (other.size() == k.size() && textBits(other) == h &&
                sameText(other.data(), k.data(), k.size()))
                return false;
        }
    }
    return true;
}

// Duplicate keys: the value read last wins, at the place of the first (as
// plistlib's dict assignment behaves). Large dictionaries are checked by a
// table of hashes first and by sorting where it cannot tell, so hostile
// input cannot make this quadratic. `beforeRelease` runs once before the
// first key or value is released.
template <typename BeforeRelease>
void mergeDuplicateKeys(ZAVCFDictionary *d, BeforeRelease beforeRelease)
{
    auto &e = d->entries;
    const size_t n = e.size();
    if (n < 2) return;
    auto keyOf = [&](size_t i) -> const std::string & { return zavcf::str(e[i].first)->utf8; };
    if (n <= 16) {
        // Keys of lengths (modulo 64) all different have no duplicate: the
        // common case told in one pass over the lengths.
        uint64_t lengths = 0;
        bool sameLength = false;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t bit = uint64_t(1) << (keyOf(i).size() & 63);
            sameLength |= (lengths & bit) != 0;
            lengths |= bit;
        }
        if (!sameLength) return;
        // The readers share equal keys, so one object twice is the usual
        // duplicate; texts are compared only where the lengths agree.
        bool dup = false;
        for (size_t i = 1; i < n && !dup; ++i) {
            const std::string &k = keyOf(i);
            for (size_t j = 0; j < i; ++j) {
                const std::string &other = keyOf(j);
                if (e[i].first == e[j].first ||
                    (k.size() == other.size() && sameText(k.data(), other.data(), k.size()))) {
                    dup = true;
                    break;
                }
            }
        }
        if (!dup) return;
    } else if (n <= UINT32_MAX / 4 && keysSurelyDifferent(e.begin(), n)) {
        return;
    }
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return keyOf(a) < keyOf(b); });
    std::vector<bool> drop(n, false);
    bool any = false;
    for (size_t g = 0; g < n;) {
        size_t h = g + 1;
        while (h < n && keyOf(order[h]) == keyOf(order[g]))
            ++h;
        if (h - g > 1) {
            if (!any) beforeRelease(); // values are released below
            any = true;
            size_t first = order[g], last = order[h - 1];
            // The first place keeps its key and takes the last value.
            zavcf::obj(e[first].second)->release();
            e[first].second = e[last].second;
            e[last].second = nullptr;
            for (size_t k = g + 1; k < h; ++k)
                drop[order[k]] = true;
        }
        g = h;
    }
    if (!any) return;
    size_t w = 0;
    for (size_t i = 0; i < n; ++i) {
        if (drop[i]) {
            zavcf::obj(e[i].first)->release();
            if (e[i].second) zavcf::obj(e[i].second)->release();
            continue;
        }
        e[w++] = e[i];
    }
    e.truncate(w);
}

// The expat parsers of the XML reader, and the parts of the reader
// itself (XmlReader.hpp). While a caller's call keeps its file-system
// answers (ZAVCompatFileAnswersBegin), both are kept after a small document
// for the next one (the parser reset), and every parser of the call takes
// one hash salt drawn once; otherwise each is made and freed alone.
// takeParser gives NULL when memory runs out; returnParser frees the parser
// unless it is kept.
XML_ParserStruct *takeParser();
void returnParser(XML_ParserStruct *parser, size_t documentBytes);
// Turned on by the outermost Begin, off (what is kept freed) by its End.
void keepSpareParser(bool keep);
// Parsers and readers made on this thread (test hooks' counts).
long parsersMade();
long readersMade();

// The XML documents read on this thread by our tokeniser and by expat (the
// ones it left to expat among them): test hooks' counts.
struct DocumentsRead {
    long ours = 0;
    long expat = 0;
};
DocumentsRead documentsRead();
// Set by the test hooks only (compat/testing): every XML document is read
// by expat alone, as if our tokeniser had left it.
extern std::atomic<bool> gExpatOnly;

// The XML document in bytes[0..length): our tokeniser's tree when it reads
// the document, else expat's tree or message; onlyKey as for
// readDescriptor. Memory that runs out throws std::bad_alloc.
Object *readXml(const char *bytes, size_t length, CFOptionFlags mutability, std::string &error,
                const std::string *onlyKey = nullptr);

// Reads the regular file open at fd (its size as fstat gave it: a hint) into
// one buffer, at most maxBytes, and reads the property list there (the
// binary form too). 0 with the tree in `result`, or with NULL there and a
// message in `error` when the file holds no property list; otherwise the
// errno of a failed read, or EFBIG. Memory that runs out throws
// std::bad_alloc. With onlyKey (UTF-8), a top-level dictionary holds only
// its entries under that key (the last of them when it repeats): every
// other value is read and checked all the same, so that a document is
// accepted or refused exactly as without it, but not built. The binary
// form is always built whole.
int readDescriptor(int fd, size_t sizeHint, size_t maxBytes, CFOptionFlags mutability,
                   Object *&result, std::string &error, const std::string *onlyKey = nullptr);

// The XML form of a property list as the writer made it: pieces of memory
// in order, which a save writes as they are, without joining them first.
struct XmlPiece {
    char *bytes;
    size_t size;
};
struct XmlPieces {
    XmlPieces() = default;
    ~XmlPieces();
    XmlPieces(const XmlPieces &) = delete;
    XmlPieces &operator=(const XmlPieces &) = delete;
    std::vector<XmlPiece> pieces;
    size_t size = 0;
};

// The bytes CFPropertyListCreateXMLData gives, in `xml`; false for a tree
// that XML cannot carry (a text that is not UTF-8 or holds a character XML
// 1.0 cannot, a date outside the years 1 to 9999, a key that is not a
// string, too deep a tree). Memory that runs out throws std::bad_alloc.
bool renderXml(CFPropertyListRef propertyList, XmlPieces &xml);

} // namespace zavcf::plist
