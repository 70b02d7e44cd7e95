// printf-style formatting into strings, with %@ for any object's
// description.
#include "core/CoreInternal.hpp"

#include <cstdio>
#include <cstring>
#include <string>

using namespace zavcf;

namespace {

// Expands a printf-style format into a std::string. formatText walks the format once, collects
// flags, width, precision and length for each directive, and rebuilds the standard ones as a small
// spec that emit passes to snprintf with the matching argument. %@ takes its text from
// appendDescription and is padded here instead. The whole result then goes through repairUTF8. The
// CFString functions below check their arguments' types, run formatText over a va_list and put the
// text into a new string or onto the end of a mutable one.
enum class Len { None, HH, H, L, LL, Z, J, T, BigL };

// snprintf of one directive into out.
template <typename T> void emit(std::string &out, const std::string &spec, T value)
{
    // Short results are formatted on the stack. snprintf returns the length it needed even when it
    // had to cut, so a longer result can be formatted again at exactly the right size.
    char small[128];
    const int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    // A negative result is a formatting error, and the directive then adds nothing.
    if (n < 0) return;
    // n leaves out the terminating NUL, so 127 characters fit here and 128 do not.
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    // The extra byte is for the NUL that snprintf writes; the append below leaves it out.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.data(), static_cast<size_t>(n));
}

// Counts the bytes that are not continuation bytes (10xxxxxx), which in valid UTF-8 is one per
// character: C3 A9 counts once.
size_t codePoints(std::string_view s)
{
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Invalid bytes (a %s or %c argument that is not UTF-8) become U+FFFD, as
// a string must hold valid text.
std::string repairUTF8(const std::string &s)
{
    if (isValidUTF8(s)) return s;
    std::string out;
    out.reserve(s.size() + 8);
    size_t i = 0;
    while (i < s.size()) {
        size_t len = 1;
        const auto b = static_cast<uint8_t>(s[i]);
        // The lead byte gives the length of the sequence. Bytes that cannot start one keep length
        // 1 and fail the check below, and bad continuation bytes are left to isValidUTF8.
        if (b >= 0xC2 && b <= 0xDF)
            len = 2;
        else if (b >= 0xE0 && b <= 0xEF)
            len = 3;
        else if (b >= 0xF0 && b <= 0xF4)
            len = 4;
        if (b < 0x80 || (i + len <= s.size() && isValidUTF8(std::string_view(s).substr(i, len)))) {
            out.append(s, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after a broken sequence
            // survives: E2 41 becomes U+FFFD followed by "A".
            ++i;
        }
    }
    return out;
}

} // namespace

namespace zavcf {

// Arguments are taken strictly in the order of the format: a '*' width, a '*' precision, then the
// value. Each va_arg type must match what the caller passed after promotion, or this and the later
// arguments are misread.
std::string formatText(std::string_view fmt, va_list *ap)
{
    std::string out;
    out.reserve(fmt.size() + 32);
    size_t i = 0;
    while (i < fmt.size()) {
        const size_t pct = fmt.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(fmt.substr(i));
            break;
        }
        out.append(fmt.substr(i, pct - i));
        i = pct + 1;
        if (i >= fmt.size()) {
            // A lone '%' at the very end stands for itself.
            out += '%';
            break;
        }
        std::string spec = "%";
        bool leftAlign = false;
        while (i < fmt.size() && std::strchr("-+ #0'", fmt[i])) {
            if (fmt[i] == '-') leftAlign = true;
            // The apostrophe is accepted but not passed on, so snprintf is never asked to group
            // digits.
            if (fmt[i] != '\'') spec += fmt[i];
            ++i;
        }
        int width = -1;
        if (i < fmt.size() && fmt[i] == '*') {
            width = va_arg(*ap, int);
            // As in C, a negative '*' width means left alignment: -6 adds "-6" to the spec and
            // leaves width at 6.
            if (width < 0) {
                leftAlign = true;
                spec += '-';
                width = -width;
            }
            spec += std::to_string(width);
            ++i;
        } else {
            size_t w0 = i;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9')
                ++i;
            if (i > w0) {
                // The width goes into the spec for snprintf and is also kept as a number, because
                // %@ does its own padding.
                width = std::atoi(std::string(fmt.substr(w0, i - w0)).c_str());
                spec.append(fmt.substr(w0, i - w0));
            }
        }
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            // A '.' without digits means precision 0, as in C.
            int precision = 0;
            if (i < fmt.size() && fmt[i] == '*') {
                precision = va_arg(*ap, int);
                ++i;
            } else {
                while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9')
                    precision = precision * 10 + (fmt[i++] - '0');
            }
            // A negative '*' precision counts as none given.
            if (precision >= 0) spec += "." + std::to_string(precision);
        }
        Len len = Len::None;
        if (i < fmt.size()) {
            switch (fmt[i]) {
            case 'h':
                len = Len::H;
                // This steps over the first 'h' only; the increment below steps over the last one
                // in both cases.
                if (i + 1 < fmt.size() && fmt[i + 1] == 'h') len = Len::HH, ++i;
                ++i;
                break;
            case 'l':
                len = Len::L;
                if (i + 1 < fmt.size() && fmt[i + 1] == 'l') len = Len::LL, ++i;
                ++i;
                break;
            case 'q':
                len = Len::LL, ++i;
                break;
            case 'z':
                len = Len::Z, ++i;
                break;
            case 'j':
                len = Len::J, ++i;
                break;
            case 't':
                len = Len::T, ++i;
                break;
            case 'L':
                len = Len::BigL, ++i;
                break;
            default:
                break;
            }
        }
        if (i >= fmt.size()) break;
        const char conv = fmt[i++];
        switch (conv) {
        case '%':
            out += '%';
            break;
        case 'd':
        case 'i':
            switch (len) {
            case Len::L:
            case Len::Z:
            case Len::T:
                // The length is written afresh as "l", so that the spec agrees with the type read
                // here, whichever of l, z or t the format used.
                emit(out, spec + "l" + conv, va_arg(*ap, long));
                break;
            case Len::LL:
            case Len::J:
                emit(out, spec + "ll" + conv, va_arg(*ap, long long));
                break;
            case Len::HH:
                // Variadic arguments narrower than int arrive as int, so the value is read as int
                // and then cut down: 300 with %hhd prints 44.
                emit(out, spec + conv,
                     static_cast<int>(static_cast<signed char>(va_arg(*ap, int))));
                break;
            case Len::H:
                emit(out, spec + conv, static_cast<int>(static_cast<short>(va_arg(*ap, int))));
                break;
            default:
                emit(out, spec + conv, va_arg(*ap, int));
                break;
            }
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            switch (len) {
            case Len::L:
            case Len::Z:
            case Len::T:
                emit(out, spec + "l" + conv, va_arg(*ap, unsigned long));
                break;
            case Len::LL:
            case Len::J:
                emit(out, spec + "ll" + conv, va_arg(*ap, unsigned long long));
                break;
            case Len::HH:
                emit(out, spec + conv,
                     static_cast<unsigned>(static_cast<unsigned char>(va_arg(*ap, unsigned))));
                break;
            case Len::H:
                emit(out, spec + conv,
                     static_cast<unsigned>(static_cast<unsigned short>(va_arg(*ap, unsigned))));
                break;
            default:
                emit(out, spec + conv, va_arg(*ap, unsigned));
                break;
            }
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (len == Len::BigL)
                emit(out, spec + "L" + conv, va_arg(*ap, long double));
            else
                emit(out, spec + conv, va_arg(*ap, double));
            break;
        case 'c':
            emit(out, spec + 'c', va_arg(*ap, int));
            break;
        case 'C': {
            std::string ch;
            appendUTF8(ch, static_cast<UniChar>(va_arg(*ap, unsigned)));
            emit(out, spec + 's', ch.c_str());
            break;
        }
        case 's': {
            const char *s = va_arg(*ap, const char *);
            emit(out, spec + 's', s ? s : "(null)");
            break;
        }
        case 'S': {
            const auto *u = va_arg(*ap, const UniChar *);
            std::string text = "(null)";
            if (u) {
                // The argument is zero-terminated UTF-16; text that cannot be converted prints as
                // a single U+FFFD.
                size_t n = 0;
                while (u[n])
                    ++n;
                text = utf8FromUTF16(u, n).value_or("\xEF\xBF\xBD");
            }
            emit(out, spec + 's', text.c_str());
            break;
        }
        case 'p':
            emit(out, spec + 'p', va_arg(*ap, void *));
            break;
        // The pointer is still consumed, so that the directives after it read their own arguments.
        case 'n':
            (void)va_arg(*ap, void *); // never written through: no use, only risk
            break;
        case '@': {
            std::string text;
            appendDescription(text, va_arg(*ap, CFTypeRef));
            // Width counts characters, not bytes: %6@ with a two-character text of three bytes
            // gets four spaces. Precision and the flags other than '-' have no effect here.
            const size_t n = codePoints(text);
            if (width > 0 && static_cast<size_t>(width) > n) {
                const std::string pad(static_cast<size_t>(width) - n, ' ');
                text = leftAlign ? text + pad : pad + text;
            }
            out += text;
            break;
        }
        default:
            // Unknown directive: kept as written.
            out.append(fmt.substr(pct, i - pct));
            break;
        }
    }
    // Repair waits for the complete text because a precision can split a character: %.1s of a
    // two-byte character leaves only its lead byte.
    return repairUTF8(out);
}

} // namespace zavcf

CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFDictionaryRef,
                                                 CFStringRef format, va_list arguments)
try {
    if (!isType(format, kTypeIDString)) return nullptr;
    va_list ap;
    // formatText advances the list it is given, so it works on a copy and the caller's list stays
    // where it was.
    va_copy(ap, arguments);
    std::string text = formatText(format->utf8, &ap);
    va_end(ap);
    return new ZAVCFString(std::move(text));
}
ZAV_C_BOUNDARY(nullptr)

CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef formatOptions,
                                     CFStringRef format, ...)
{
    va_list ap;
    va_start(ap, format);
    CFStringRef s = CFStringCreateWithFormatAndArguments(alloc, formatOptions, format, ap);
    va_end(ap);
    return s;
}

void CFStringAppendFormat(CFMutableStringRef theString, CFDictionaryRef, CFStringRef format, ...)
try {
    if (!isType(theString, kTypeIDString) || !theString->isMutable ||
        !isType(format, kTypeIDString))
        return;
    va_list ap;
    va_start(ap, format);
    // The text is built in full before theString changes, so theString may also be the format or
    // one of the arguments.
    std::string text = formatText(format->utf8, &ap);
    va_end(ap);
    theString->utf8 += text;
    // The stored length belonged to the old text, so it is reset to -1 whenever the text changes.
    theString->utf16Length.store(-1, std::memory_order_relaxed);
}
ZAV_C_BOUNDARY()
