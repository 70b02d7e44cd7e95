// How a version text becomes a numeric version: one definition for the
// registry library's version codes (CFStringGetMajorVersionInteger) and the
// compat layer's Launch Services (which of several copies of an application
// is the newest). Header-only, so that neither library calls into the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zavsys {

// The rule, over the text's UTF-8: leading non-digits go; the digits of the
// first three dot-separated parts are kept, a one-digit first part followed
// by a dot widened to two digits ("4.2" reads as "042"), and the text ends
// at any other character; the digits, cut or filled with zeros to eight,
// are the eight hexadecimal digits of the version. A text with no digit has
// none. Only ASCII 0 to 9 are digits: every byte of any other character, in
// UTF-8 0x80 and up, is a non-digit, so the rule reads the text in one pass
// whatever it holds.
inline std::optional<uint32_t> numericVersionOfText(std::string_view text)
{
    constexpr size_t kDigits = 8; // of a numeric version
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    while (i < text.size() && !isDigit(text[i]))
        ++i;
    if (i == text.size()) return std::nullopt;

    char kept[kDigits];
    size_t n = 0;    // digits kept, at most eight
    size_t seen = 0; // digits met, the ninth and later dropped
    int dots = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            if (n < kDigits) kept[n++] = c;
            ++seen;
            continue;
        }
        if (c != '.' || ++dots > 2) break;
        if (dots == 1 && seen == 1) {
            kept[1] = kept[0];
            kept[0] = '0';
            n = seen = 2;
        }
    }
    uint32_t version = 0;
    for (size_t k = 0; k < kDigits; ++k)
        version = version << 4 | uint32_t(k < n ? kept[k] - '0' : 0);
    return version;
}

} // namespace zavsys
