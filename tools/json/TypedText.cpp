// Values compared exactly and shown in one line (what watch and load
// print), and the texts no save could write, found through a tree.
#include "json/Typed.hpp"
#include "json/TypedScalars.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zavrec {

using namespace typed;

// ---- comparing and showing values -------------------------------------------

bool sameValue(CFTypeRef a, CFTypeRef b)
{
    if (a == b) return true;
    if (!a || !b) return false;
    CFTypeID t = CFGetTypeID(a);
    if (t != CFGetTypeID(b)) return false;
    if (t == CFNumberGetTypeID()) {
        auto na = static_cast<CFNumberRef>(a), nb = static_cast<CFNumberRef>(b);
        int64_t ia = 0, ib = 0;
        uint64_t ua = 0, ub = 0;
        bool bigA = false, bigB = false;
        bool intA = integerOf(na, &ia, &ua, &bigA), intB = integerOf(nb, &ib, &ub, &bigB);
        if (intA != intB) return false;
        if (intA) return bigA == bigB && (bigA ? ua == ub : ia == ib);
        double da = realOf(na), db = realOf(nb);
        return (std::isnan(da) && std::isnan(db)) || std::memcmp(&da, &db, sizeof da) == 0;
    }
    if (t == CFArrayGetTypeID()) {
        auto aa = static_cast<CFArrayRef>(a), ab = static_cast<CFArrayRef>(b);
        if (CFArrayGetCount(aa) != CFArrayGetCount(ab)) return false;
        for (CFIndex i = 0; i < CFArrayGetCount(aa); ++i)
            if (!sameValue(CFArrayGetValueAtIndex(aa, i), CFArrayGetValueAtIndex(ab, i)))
                return false;
        return true;
    }
    if (t == CFDictionaryGetTypeID()) {
        auto da = static_cast<CFDictionaryRef>(a), db = static_cast<CFDictionaryRef>(b);
        if (CFDictionaryGetCount(da) != CFDictionaryGetCount(db)) return false;
        for (const auto &k : dictionaryKeys(da))
            if (!sameValue(dictionaryValue(da, k), dictionaryValue(db, k))) return false;
        return true;
    }
    // Strings, booleans, dates and data: their equality is exact.
    return CFEqual(a, b);
}

std::string valueText(CFTypeRef v, const std::string &key)
{
    if (!v) return "none";
    CFTypeID t = CFGetTypeID(v);
    int32_t word;
    if (isCodeKey(key) && int32Of(v, &word)) {
        char c[4];
        codeFromValue(static_cast<uint32_t>(word), c);
        return codeText(c);
    }
    if (key == "information" && int32Of(v, &word)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(word));
        return buf;
    }
    if (t == CFStringGetTypeID()) return dquote(stringText(static_cast<CFStringRef>(v)));
    if (t == CFNumberGetTypeID()) {
        auto n = static_cast<CFNumberRef>(v);
        return CFNumberIsFloatType(n) ? realText(realOf(n)) : integerText(n);
    }
    if (t == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? "true" : "false";
    if (t == CFDateGetTypeID()) return dateText(CFDateGetAbsoluteTime(static_cast<CFDateRef>(v)));
    if (t == CFDataGetTypeID()) {
        auto d = static_cast<CFDataRef>(v);
        CFIndex n = CFDataGetLength(d);
        if (n > 16) return "<" + std::to_string(n) + " bytes>";
        std::string out = "<";
        char buf[4];
        for (CFIndex i = 0; i < n; ++i) {
            std::snprintf(buf, sizeof buf, "%02x", CFDataGetBytePtr(d)[i]);
            out += buf;
        }
        return out + ">";
    }
    if (t == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(v);
        std::string out = "[";
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i)
            out += (i ? ", " : "") + valueText(CFArrayGetValueAtIndex(a, i));
        return out + "]";
    }
    if (t == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(v);
        std::string out = "{";
        bool first = true;
        for (const auto &k : dictionaryKeys(d)) {
            out += (first ? "" : ", ") + dquote(k) + ": " + valueText(dictionaryValue(d, k));
            first = false;
        }
        return out + "}";
    }
    return typeName(v);
}

// ---- texts a save cannot write ----------------------------------------------

std::string unwritableReason(const std::string &text)
{
    char buf[64];
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        size_t n = textCharAt(text, i, &cp);
        if (n == 0) {
            std::snprintf(buf, sizeof buf, "the byte 0x%02x, which is not UTF-8",
                          static_cast<unsigned char>(text[i]));
            return buf;
        }
        if (isSurrogate(cp)) {
            std::snprintf(buf, sizeof buf, "the lone surrogate U+%04X, which XML 1.0 cannot carry",
                          static_cast<unsigned>(cp));
            return buf;
        }
        if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF) {
            std::snprintf(buf, sizeof buf, "U+%04X, which XML 1.0 cannot carry",
                          static_cast<unsigned>(cp));
            return buf;
        }
        i += n;
    }
    return {};
}

void findUnwritable(CFTypeRef v, const std::string &place, const UnwritableFound &found)
{
    CFTypeID t = CFGetTypeID(v);
    if (t == CFStringGetTypeID()) {
        std::string why = unwritableReason(stringText(static_cast<CFStringRef>(v)));
        if (!why.empty()) found(place, v, false, why);
    } else if (t == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(v);
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i)
            findUnwritable(CFArrayGetValueAtIndex(a, i), placeIndex(place, static_cast<long>(i)),
                           found);
    } else if (t == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(v);
        // Through the keys as they are, not as texts looked up again.
        const CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void *> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        if (n > 0) CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        std::vector<std::pair<std::string, size_t>> order;
        for (size_t i = 0; i < keys.size(); ++i)
            if (CFGetTypeID(keys[i]) == CFStringGetTypeID())
                order.emplace_back(stringText(static_cast<CFStringRef>(keys[i])), i);
        std::sort(order.begin(), order.end());
        for (const auto &[k, i] : order) {
            std::string at = placeKey(place, k);
            std::string why = unwritableReason(k);
            if (!why.empty()) found(at, keys[i], true, why);
            findUnwritable(values[i], at, found);
        }
    }
}

int32_t codeInteger(const char code[4])
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(code[i]);
    return static_cast<int32_t>(v);
}

} // namespace zavrec
