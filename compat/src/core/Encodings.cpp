// Text encodings: strict UTF-8, 16- and 32-bit Unicode in either byte order,
// ASCII, ISO Latin 1, and the single-byte Mac Roman and Windows Latin 1
// whose tables come from glibc's iconv once per process.
#include "core/CoreInternal.hpp"
#include "core/ProcessLocks.hpp"

#include <iconv.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>

using namespace zavcf;

namespace {

// Lies above 0x10FFFF, the last code point, so it cannot be mistaken for a character in toUnicode.
constexpr uint32_t kNoChar = 0xFFFFFFFFu;

// A single-byte encoding as two tables, built from iconv on first use.
struct ByteTable {
    bool available = false;
    std::array<uint32_t, 256> toUnicode{};
    // The reverse of toUnicode, holding only characters the charset has; a failed lookup is how
    // encodeText learns that a character has no form.
    std::unordered_map<uint32_t, uint8_t> fromUnicode;
};

ByteTable buildByteTable(const char *charset)
{
    ByteTable t;
    // A charset that iconv does not know gives a table that is not
    // available; memory that runs out throws.
    iconv_t cd = zavcf::openConversion("UTF-32LE", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (errno != EINVAL) throw std::bad_alloc();
        return t;
    }
    struct Closer {
        iconv_t cd;
        ~Closer() { zavcf::closeConversion(cd); }
    } closer{cd};
    t.available = true;
    for (unsigned b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[8] = {};
        char *inp = &in;
        char *outp = reinterpret_cast<char *>(out);
        size_t inLeft = 1, outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        if (r == static_cast<size_t>(-1) || inLeft != 0 || sizeof out - outLeft != 4) {
            t.toUnicode[b] = kNoChar;
            continue;
        }
        const uint32_t cp = out[0] | (out[1] << 8) | (out[2] << 16) | (uint32_t(out[3]) << 24);
        t.toUnicode[b] = cp;
        t.fromUnicode.emplace(cp, static_cast<uint8_t>(b)); // first byte wins
    }
    return t;
}

// A table built once for the process, under ProcessLock::ByteTables. Only
// a table that was built is kept: glibc's iconv gives the same EINVAL for a
// charset it does not know and for some memory that ran out on its way
// (see openConversion), so a charset not available now is asked again at
// its next use.
class ByteTableSlot {
  public:
    const ByteTable *get(const char *charset)
    {
        if (!ready_.load(std::memory_order_acquire)) {
            zavcf::ProcessLockHold hold(zavcf::ProcessLock::ByteTables);
            if (!ready_.load(std::memory_order_relaxed)) {
                ByteTable t = buildByteTable(charset);
                if (!t.available) return &kUnavailable;
                table_ = std::move(t);
                ready_.store(true, std::memory_order_release);
            }
        }
        return &table_;
    }

  private:
    static const ByteTable kUnavailable;
    std::atomic<bool> ready_{false};
    ByteTable table_;
};
const ByteTable ByteTableSlot::kUnavailable;

// Made at load time, never destroyed (a thread may still convert at exit).
__attribute__((init_priority(101))) zavcf::Unending<ByteTableSlot> gMacRoman;
__attribute__((init_priority(101))) zavcf::Unending<ByteTableSlot> gWindowsLatin1;

const ByteTable *byteTable(CFStringEncoding encoding)
{
    switch (encoding) {
    case kCFStringEncodingMacRoman:
        return gMacRoman.get().get("MACINTOSH");
    case kCFStringEncodingWindowsLatin1:
        return gWindowsLatin1.get().get("CP1252");
    default:
        return nullptr;
    }
}

// The Host kinds use the machine's byte order and are the only ones for which a byte-order mark is
// read or written. In the BE and LE kinds the order is fixed, and a leading U+FEFF is an ordinary
// character.
enum class Wide { None, UTF16Host, UTF16BE, UTF16LE, UTF32Host, UTF32BE, UTF32LE };

Wide wideKind(CFStringEncoding e)
{
    switch (e) {
    case kCFStringEncodingUnicode:
        return Wide::UTF16Host;
    case kCFStringEncodingUTF16BE:
        return Wide::UTF16BE;
    case kCFStringEncodingUTF16LE:
        return Wide::UTF16LE;
    case kCFStringEncodingUTF32:
        return Wide::UTF32Host;
    case kCFStringEncodingUTF32BE:
        return Wide::UTF32BE;
    case kCFStringEncodingUTF32LE:
        return Wide::UTF32LE;
    default:
        return Wide::None;
    }
}

constexpr bool kHostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

std::optional<std::string> decodeWide(const uint8_t *p, size_t n, Wide kind, bool external)
{
    const bool is32 = kind == Wide::UTF32Host || kind == Wide::UTF32BE || kind == Wide::UTF32LE;
    const size_t unit = is32 ? 4 : 2;
    // Rejecting partial units here lets the loops below read whole units without further bounds
    // checks.
    if (n % unit) return std::nullopt;
    bool little = kind == Wide::UTF16LE || kind == Wide::UTF32LE ||
                  ((kind == Wide::UTF16Host || kind == Wide::UTF32Host) && kHostLittle);
    // A mark overrides the host order: FE FF at the start makes 16-bit text big-endian even on a
    // little-endian machine. Without a mark the host order stands.
    if (external && (kind == Wide::UTF16Host || kind == Wide::UTF32Host) && n >= unit) {
        if (!is32 && p[0] == 0xFF && p[1] == 0xFE) {
            little = true, p += 2, n -= 2;
        } else if (!is32 && p[0] == 0xFE && p[1] == 0xFF) {
            little = false, p += 2, n -= 2;
        } else if (is32 && p[0] == 0xFF && p[1] == 0xFE && p[2] == 0 && p[3] == 0) {
            little = true, p += 4, n -= 4;
        } else if (is32 && p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF) {
            little = false, p += 4, n -= 4;
        }
    }
    std::string out;
    out.reserve(n);
    if (is32) {
        for (size_t i = 0; i < n; i += 4) {
            const uint32_t cp =
                little ? p[i] | (p[i + 1] << 8) | (p[i + 2] << 16) | (uint32_t(p[i + 3]) << 24)
                       : (uint32_t(p[i]) << 24) | (p[i + 1] << 16) | (p[i + 2] << 8) | p[i + 3];
            // Surrogate values are not characters and have no valid UTF-8 form, so they fail just
            // as values past the Unicode range do.
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
            appendUTF8(out, cp);
        }
        return out;
    }
    auto unitAt = [&](size_t i) -> uint32_t {
        return little ? p[i] | (p[i + 1] << 8) : (p[i] << 8) | p[i + 1];
    };
    for (size_t i = 0; i < n; i += 2) {
        uint32_t u = unitAt(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // Since n is even, i + 2 < n guarantees both bytes of the second unit.
            if (i + 2 >= n) return std::nullopt;
            const uint32_t lo = unitAt(i + 2);
            if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
            // Each half carries ten bits above the 0x10000 offset: D83D DE00 gives 0x10000 + (0x3D
            // << 10) + 0x200 = 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        }
        appendUTF8(out, u);
    }
    return out;
}

// Writes the low unit bytes of v in the wanted order: 0xFEFF with unit 2 comes out as FF FE when
// little, FE FF otherwise.
void putWide(std::string &out, uint32_t v, size_t unit, bool little)
{
    for (size_t k = 0; k < unit; ++k) {
        const size_t shift = little ? 8 * k : 8 * (unit - 1 - k);
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

bool pureASCII(std::string_view s)
{
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

} // namespace

bool zavcf::isValidUTF8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            // The mask picks the top bit of all eight bytes, so the test works in either byte
            // order. On a hit the code below steps over the remaining ASCII bytes singly until it
            // reaches the one that stopped the run.
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        // The run can end exactly at the end of the text; reading p[i] would then go past it.
        if (i >= n) break;
        const uint8_t b0 = p[i];
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp, min;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            // min is the smallest code point that needs this length, which exposes overlong forms
            // the lead byte alone does not.
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        } else {
            return false; // continuation byte, C0/C1 overlong lead, or F5..FF
        }
        // i < n holds here, so the subtraction cannot wrap, and a sequence cut off by the end of
        // the text is refused before it is read.
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            const uint8_t b = p[i + k];
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // E0 80 80 decodes to 0, below its min of 0x800, and fails as overlong; F4 90 80 80
        // decodes to 0x110000 and fails as out of range.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::optional<std::string> zavcf::utf8FromUTF16(const UniChar *units, size_t count,
                                                LoneSurrogates lone)
{
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF && lone == LoneSurrogates::Refused) {
            return std::nullopt;
        }
        appendUTF8(out, u);
    }
    return out;
}

iconv_t zavcf::openConversion(const char *to, const char *from)
{
    ProcessLockHold hold(ProcessLock::Iconv);
    iconv_t cd = iconv_open(to, from);
    if (cd != reinterpret_cast<iconv_t>(-1) || errno != EINVAL) return cd;
    // glibc says EINVAL for a name it does not know, and also when memory
    // runs out while it looks for the conversion or loads its module. A
    // conversion built into glibc needs memory and nothing else: when it
    // cannot be opened either, memory is short.
    iconv_t probe = iconv_open("UTF-16LE", "UTF-8");
    if (probe == reinterpret_cast<iconv_t>(-1)) {
        errno = ENOMEM;
    } else {
        iconv_close(probe);
        errno = EINVAL;
    }
    return cd;
}

void zavcf::closeConversion(iconv_t cd) noexcept
{
    ProcessLockHold hold(ProcessLock::Iconv);
    iconv_close(cd);
}

// For the two table encodings the first question builds the table, so this call can be slow once
// and can throw when memory runs out.
bool zavcf::isKnownEncoding(CFStringEncoding e)
{
    switch (e) {
    case kCFStringEncodingUTF8:
    case kCFStringEncodingASCII:
    case kCFStringEncodingISOLatin1:
        return true;
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingWindowsLatin1:
        return byteTable(e)->available;
    default:
        return wideKind(e) != Wide::None;
    }
}

// An unknown encoding also gives 1, so the result does not tell whether the encoding is supported.
size_t zavcf::terminatorSize(CFStringEncoding e)
{
    switch (wideKind(e)) {
    case Wide::None:
        return 1;
    case Wide::UTF16Host:
    case Wide::UTF16BE:
    case Wide::UTF16LE:
        return 2;
    default:
        return 4;
    }
}

std::optional<std::string> zavcf::decodeText(const uint8_t *bytes, size_t size,
                                             CFStringEncoding encoding, bool external)
{
    // Null with size 0 is let through and decodes to empty text in a known encoding.
    if (!bytes && size) return std::nullopt;
    const std::string_view view(reinterpret_cast<const char *>(bytes), size);
    switch (encoding) {
    case kCFStringEncodingUTF8:
        // The three bytes are the UTF-8 form of U+FEFF. They are dropped only from external text;
        // otherwise they stay as a character.
        if (external && size >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF") {
            if (!isValidUTF8(view.substr(3))) return std::nullopt;
            return std::string(view.substr(3));
        }
        if (!isValidUTF8(view)) return std::nullopt;
        return std::string(view);
    case kCFStringEncodingASCII:
        if (!pureASCII(view)) return std::nullopt;
        return std::string(view);
    case kCFStringEncodingISOLatin1: {
        std::string out;
        // A Latin 1 byte is its own code point, and those from 0x80 up take two bytes in UTF-8: E9
        // becomes C3 A9. The extra quarter is a guess that avoids regrowth for text with few of
        // them.
        out.reserve(size + size / 4);
        for (unsigned char c : view)
            appendUTF8(out, c);
        return out;
    }
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingWindowsLatin1: {
        const ByteTable *t = byteTable(encoding);
        if (!t->available) return std::nullopt;
        std::string out;
        out.reserve(size + size / 4);
        for (unsigned char c : view) {
            const uint32_t cp = t->toUnicode[c];
            if (cp == kNoChar) return std::nullopt;
            appendUTF8(out, cp);
        }
        return out;
    }
    default: {
        const Wide kind = wideKind(encoding);
        if (kind == Wide::None) return std::nullopt;
        return decodeWide(bytes, size, kind, external);
    }
    }
}

// The text must already be valid UTF-8, since nextCodePoint does not check it. For UTF-8 output it
// is copied as it stands, and bom has no effect.
std::optional<std::string> zavcf::encodeText(std::string_view utf8, CFStringEncoding encoding,
                                             uint8_t lossByte, bool bom)
{
    switch (encoding) {
    case kCFStringEncodingUTF8:
        return std::string(utf8);
    case kCFStringEncodingASCII:
    case kCFStringEncodingISOLatin1:
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingWindowsLatin1: {
        // ASCII text is the same bytes in ASCII and Latin 1. The two table encodings go on to
        // their table even then, so an unavailable charset fails whatever the text is.
        if (pureASCII(utf8) && encoding != kCFStringEncodingWindowsLatin1 &&
            encoding != kCFStringEncodingMacRoman)
            return std::string(utf8);
        const ByteTable *t = nullptr;
        if (encoding == kCFStringEncodingMacRoman || encoding == kCFStringEncodingWindowsLatin1) {
            t = byteTable(encoding);
            if (!t->available) return std::nullopt;
        }
        // Code points below the limit are their own byte: U+00E9 passes for Latin 1 but not for
        // ASCII.
        const uint32_t limit = encoding == kCFStringEncodingASCII ? 0x80 : 0x100;
        std::string out;
        out.reserve(utf8.size());
        for (size_t i = 0; i < utf8.size();) {
            const uint32_t cp = nextCodePoint(utf8, i);
            if (t) {
                auto it = t->fromUnicode.find(cp);
                if (it != t->fromUnicode.end()) {
                    out.push_back(static_cast<char>(it->second));
                    continue;
                }
            } else if (cp < limit) {
                out.push_back(static_cast<char>(cp));
                continue;
            }
            // One lossByte stands for a whole code point, not for each of its bytes: a euro sign,
            // three bytes in UTF-8, becomes a single one in Latin 1.
            if (!lossByte) return std::nullopt;
            out.push_back(static_cast<char>(lossByte));
        }
        return out;
    }
    default:
        break;
    }
    const Wide kind = wideKind(encoding);
    if (kind == Wide::None) return std::nullopt;
    const bool is32 = kind == Wide::UTF32Host || kind == Wide::UTF32BE || kind == Wide::UTF32LE;
    const size_t unit = is32 ? 4 : 2;
    const bool little = kind == Wide::UTF16LE || kind == Wide::UTF32LE ||
                        ((kind == Wide::UTF16Host || kind == Wide::UTF32Host) && kHostLittle);
    std::string out;
    // An upper bound: no UTF-8 byte yields more than one unit, as even a four-byte sequence makes
    // two UTF-16 units or one UTF-32 unit. The extra unit is for the mark.
    out.reserve(utf8.size() * unit + unit);
    if (bom && (kind == Wide::UTF16Host || kind == Wide::UTF32Host))
        putWide(out, 0xFEFF, unit, little);
    for (size_t i = 0; i < utf8.size();) {
        const uint32_t cp = nextCodePoint(utf8, i);
        if (is32 || cp < 0x10000) {
            putWide(out, cp, unit, little);
        } else {
            // Splits the value above 0x10000 into two ten-bit halves: U+1F600 leaves 0xF600, whose
            // halves 0x3D and 0x200 give D83D DE00. decodeWide does the reverse.
            putWide(out, 0xD800 + ((cp - 0x10000) >> 10), 2, little);
            putWide(out, 0xDC00 + ((cp - 0x10000) & 0x3FF), 2, little);
        }
    }
    return out;
}

CFStringEncoding CFStringGetSystemEncoding(void)
{
    return kCFStringEncodingUTF8;
}

const CFStringEncoding *CFStringGetListOfAvailableEncodings(void)
try {
    // Mac Roman first, as the Mac lists it; then the other single-byte
    // encodings, then the Unicode forms. Built once, never freed.
    static constinit CFStringEncoding list[16] = {};
    static constinit std::atomic<bool> made{false};
    ProcessLocks::initialiseOnce(ProcessLock::EncodingList, made, [] {
        const CFStringEncoding candidates[] = {
            kCFStringEncodingMacRoman, kCFStringEncodingWindowsLatin1, kCFStringEncodingISOLatin1,
            kCFStringEncodingASCII,    kCFStringEncodingUnicode,       kCFStringEncodingUTF8,
            kCFStringEncodingUTF16BE,  kCFStringEncodingUTF16LE,       kCFStringEncodingUTF32,
            kCFStringEncodingUTF32BE,  kCFStringEncodingUTF32LE};
        size_t n = 0;
        for (CFStringEncoding e : candidates)
            if (isKnownEncoding(e)) list[n++] = e;
        list[n] = kCFStringEncodingInvalidId;
    });
    return list;
}
ZAV_C_BOUNDARY(nullptr)

Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding)
try {
    return isKnownEncoding(encoding);
}
ZAV_C_BOUNDARY(false)

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding)
{
    if (length < 0) return 0;
    // Length counts UTF-16 units. One unit needs at most three UTF-8 bytes, and a surrogate pair
    // needs four for its two units, well within the six allowed.
    if (encoding == kCFStringEncodingUTF8) return length * 3;
    // The terminator width doubles as the unit width here: 10 units give 20 bytes in UTF-16 and 40
    // in UTF-32. No room is added for a byte-order mark or a terminator.
    return length * static_cast<CFIndex>(terminatorSize(encoding));
}
