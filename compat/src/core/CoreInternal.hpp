// Pieces shared by the core sources of the compat layer (objects, strings,
// encodings, formatting, collections): text conversion, hashing and the
// descriptions used by %@.
#pragma once

#include "core/Object.hpp"

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace zavcf {

// The hash of every string and byte string: eight bytes a step, each step
// one multiply, so that a long key (an application name of a thousand
// characters) costs a tenth of a byte-wise hash; the bytes left over go
// one by one (FNV-1a). Equal bytes give equal hashes; the tables that use it
// mix the result again.
inline CFHashCode hashBytes(const void *data, size_t size)
{
    const auto *p = static_cast<const uint8_t *>(data);
    uint64_t h = 1469598103934665603ull ^ size;
    for (; size >= 8; p += 8, size -= 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return static_cast<CFHashCode>(h);
}

// Decodes bytes in an encoding into UTF-8; nullopt when the bytes are not
// valid text in it (or the encoding is unknown). External representation:
// a byte-order mark of a 16- or 32-bit Unicode encoding is honoured and
// dropped.
std::optional<std::string> decodeText(const uint8_t *bytes, size_t size, CFStringEncoding encoding,
                                      bool externalRepresentation);

// Encodes UTF-8 text. Characters without a form in the encoding become
// lossByte, or make the conversion fail when lossByte is 0. A byte-order
// mark is written first for 16/32-bit Unicode when bom is set.
std::optional<std::string> encodeText(std::string_view utf8, CFStringEncoding encoding,
                                      uint8_t lossByte, bool bom);

// Width of a NUL terminator in the encoding (1, 2 or 4 bytes).
size_t terminatorSize(CFStringEncoding encoding);
bool isKnownEncoding(CFStringEncoding encoding);

// iconv_open, with errno ENOMEM where memory, as far as can be told, made
// it fail: glibc gives EINVAL for a name it does not know and for some
// memory that ran out on its way (a module's load); a second, built-in
// conversion that cannot be opened either tells memory. EINVAL otherwise.
// A descriptor it gave is closed with closeConversion: glibc's open and
// close share a lock that a fork must not cross (core/ProcessLocks.hpp).
iconv_t openConversion(const char *to, const char *from);
void closeConversion(iconv_t cd) noexcept;

// Decodes one UTF-8 sequence of already valid text at s[i]; advances i.
inline uint32_t nextCodePoint(std::string_view s, size_t &i)
{
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int n = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
    uint32_t cp = b0 & (0x3F >> n);
    ++i;
    for (int k = 0; k < n && i < s.size(); ++k, ++i)
        cp = (cp << 6) | (static_cast<uint8_t>(s[i]) & 0x3F);
    return cp;
}

inline void appendUTF8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-8 from UTF-16 code units. An unpaired surrogate gives nullopt, or
// is kept in the three bytes UTF-8's pattern gives its code point
// (ED A0..BF 80..BF), which no valid UTF-8 holds: a string keeps it as Core
// Foundation's UTF-16 does, every conversion out gives it back as it was
// (the unit in UTF-16), and the XML writer refuses it as text it cannot
// carry.
enum class LoneSurrogates { Refused, Kept };
std::optional<std::string> utf8FromUTF16(const UniChar *units, size_t count,
                                         LoneSurrogates lone = LoneSurrogates::Refused);

// Length of a string in UTF-16 code units (cached on the string).
size_t utf16Length(const ZAVCFString *s);

// A readable description of any object, appended to out ("(null)" for NULL).
void appendDescription(std::string &out, CFTypeRef cf, int indent = 0);

// True when a number equals another (1 == 1.0); numbers only.
bool numbersEqual(const ZAVCFNumber *a, const ZAVCFNumber *b);
CFHashCode numberHash(const ZAVCFNumber *n);

// The n bytes at a and at b are the same. Keys and short values are most
// of a store's texts, and of the keys looked up in its dictionaries: up to
// 16 bytes they are compared in two loads each, without a library call.
inline bool sameText(const char *a, const char *b, size_t n)
{
    if (n >= 8 && n <= 16) {
        uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, a, 8);
        std::memcpy(&b0, b, 8);
        std::memcpy(&a1, a + n - 8, 8);
        std::memcpy(&b1, b + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    if (n >= 4 && n < 8) {
        uint32_t a0, a1, b0, b1;
        std::memcpy(&a0, a, 4);
        std::memcpy(&b0, b, 4);
        std::memcpy(&a1, a + n - 4, 4);
        std::memcpy(&b1, b + n - 4, 4);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    if (n < 4) return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
    return std::memcmp(a, b, n) == 0;
}

// Key equality and hash as a dictionary with CFType callbacks sees them.
inline bool stringsEqual(const ZAVCFString *a, const ZAVCFString *b)
{
    return a->utf8.size() == b->utf8.size() &&
           (a->utf8.size() == 0 ||
            std::memcmp(a->utf8.data(), b->utf8.data(), a->utf8.size()) == 0);
}

} // namespace zavcf

#include <cstdarg>

namespace zavcf {
// The text of a format and its arguments (consumed from *ap).
std::string formatText(std::string_view format, va_list *ap);
} // namespace zavcf
