// Single-byte encodings for the XML reader, through expat's unknown-encoding
// handler: expat hands over the name the document declares, and the
// handler gives the character of each of the 256 bytes, asked of iconv one
// byte at a time. An encoding in which a byte begins a longer sequence
// (Shift_JIS, EUC-JP, UTF-7, UTF-32), or a byte makes no character alone (the
// shifts of ISO-2022-JP), is refused, as is a name iconv does not know; so
// is a table that breaks expat's rules for one (ASCII where XML needs it,
// nothing beyond U+FFFF, no character from two bytes).

#include "plist/PropertyListEncodings.hpp"

#include "core/CoreInternal.hpp"
#include "core/ProcessLocks.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kLongestName = 40;

// Names that Core Foundation and old Mac tools write and glibc knows by
// another.
struct Alias {
    const char *name;
    const char *iconvName;
};
constexpr Alias kAliases[] = {
    {"x-mac-roman", "MACINTOSH"},
    {"x-mac-ce", "MAC-CENTRALEUROPE"},
    {"x-mac-centraleurroman", "MAC-CENTRALEUROPE"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"},
    {"x-mac-icelandic", "MAC-IS"},
    {"x-mac-ukrainian", "MAC-UK"},
};

// glibc's MACINTOSH departs from Apple's Mac Roman, which Core Foundation
// and the old Mac tools that wrote it use, at two bytes: the increment sign
// (glibc: Greek capital delta) and the Apple logo (glibc: another
// private-use character).
struct Correction {
    unsigned char byte;
    int character;
};
constexpr Correction kMacRoman[] = {{0xC6, 0x2206}, {0xF0, 0xF8FF}};
constexpr const char *kMacRomanNames[] = {"MACINTOSH", "MAC", "CSMACINTOSH"};

// ASCII letters compared without case, whatever the locale.
bool sameName(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (!x) return true;
    }
}

// A name as XML writes one (a letter, then letters, digits, '.', '_' and
// '-'); this keeps iconv's suffixes ("//TRANSLIT", "//IGNORE") out.
bool isEncodingName(const char *name)
{
    size_t n = 0;
    for (const char *p = name; *p; ++p, ++n) {
        const char c = *p;
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (n == 0 ? !letter
                   : !(letter || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'))
            return false;
        if (n == kLongestName) return false;
    }
    return n > 0;
}

// The ASCII characters expat reads markup and names with: each must be its
// own byte. ($, @, \, ^, `, {, } and ~ need not be.)
bool isMarkupASCII(int c)
{
    if (c == '\t' || c == '\n' || c == '\r') return true;
    return c >= 0x20 && c < 0x7F && !std::strchr("$@\\^`{}~", c);
}

// expat's rules for a table: the markup characters of ASCII as themselves,
// nothing beyond U+FFFF, and no character from two bytes.
bool usable(const int (&map)[256])
{
    int seen[256];
    size_t n = 0;
    for (int b = 0; b < 256; ++b) {
        if (b < 0x80 && isMarkupASCII(b) && map[b] != b) return false;
        if (map[b] > 0xFFFF) return false;
        if (map[b] >= 0) seen[n++] = map[b];
    }
    std::sort(seen, seen + n);
    return std::adjacent_find(seen, seen + n) == seen + n;
}

// The character of each byte (-1: not a character), as iconv converts it
// alone from the initial state; false when some byte begins a longer
// sequence, gives nothing or gives more than one character (or when iconv
// has no memory for the conversion: outOfMemory is set then).
bool build(const char *iconvName, int (&map)[256], bool &outOfMemory)
{
    iconv_t cd = zavcf::openConversion("UTF-32LE", iconvName);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        outOfMemory = errno == ENOMEM;
        return false;
    }
    bool ok = true;
    for (int b = 0; b < 256 && ok; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[16];
        char *inAt = &in, *outAt = reinterpret_cast<char *>(out);
        size_t inLeft = 1, outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &inAt, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1)) {
            map[b] = -1;
            ok = errno == EILSEQ; // EINVAL: the byte begins a longer sequence
            continue;
        }
        // What a shift state still holds.
        if (iconv(cd, nullptr, nullptr, &outAt, &outLeft) == static_cast<size_t>(-1) ||
            sizeof out - outLeft != 4) {
            ok = false;
            continue;
        }
        map[b] = static_cast<int>(out[0] | out[1] << 8 | out[2] << 16 | uint32_t(out[3]) << 24);
    }
    zavcf::closeConversion(cd);
    return ok && usable(map);
}

// Tables built, for the life of the process: every call reads the store
// again, and a table costs 256 conversions. A slot never changes once
// filled, and a document naming one encoding after another only fills the
// few there are.
struct Table {
    char name[kLongestName + 1];
    int map[256];
};
// Under ProcessLock::XmlEncodings.
constexpr size_t kTables = 8;
Table gTables[kTables];
size_t gTableCount = 0;

bool cachedTable(const char *name, int (&map)[256])
{
    zavcf::ProcessLockHold hold(zavcf::ProcessLock::XmlEncodings);
    for (size_t i = 0; i < gTableCount; ++i)
        if (sameName(gTables[i].name, name)) {
            std::memcpy(map, gTables[i].map, sizeof map);
            return true;
        }
    return false;
}

void keepTable(const char *name, const int (&map)[256])
{
    zavcf::ProcessLockHold hold(zavcf::ProcessLock::XmlEncodings);
    if (gTableCount == kTables) return;
    for (size_t i = 0; i < gTableCount; ++i)
        if (sameName(gTables[i].name, name)) return; // another thread was first
    Table &t = gTables[gTableCount++];
    std::strcpy(t.name, name); // checked: at most kLongestName bytes
    std::memcpy(t.map, map, sizeof map);
}

} // namespace

namespace zavcf::plist {

// Called by expat, so nothing may be thrown through it.
int XMLCALL unknownEncoding(void *handlerData, const XML_Char *name, XML_Encoding *info) noexcept
{
    if (!name || !isEncodingName(name)) return XML_STATUS_ERROR;
    int map[256];
    if (!cachedTable(name, map)) {
        const char *iconvName = name;
        for (const Alias &a : kAliases)
            if (sameName(name, a.name)) iconvName = a.iconvName;
        bool outOfMemory = false;
        if (!build(iconvName, map, outOfMemory)) {
            // Not "unknown encoding": the caller hears that memory ran out.
            if (outOfMemory && handlerData) *static_cast<bool *>(handlerData) = true;
            return XML_STATUS_ERROR;
        }
        for (const char *macRoman : kMacRomanNames)
            if (sameName(iconvName, macRoman))
                for (const Correction &c : kMacRoman)
                    map[c.byte] = c.character;
        keepTable(name, map);
    }
    std::memcpy(info->map, map, sizeof map);
    info->data = nullptr;
    info->convert = nullptr; // every character is one byte
    info->release = nullptr;
    return XML_STATUS_OK;
}

} // namespace zavcf::plist
