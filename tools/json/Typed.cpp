// The typed JSON form of property-list values (see Typed.hpp), both ways;
// comparing and showing values are in TypedText.cpp.
//
// Divisions: scalars (integers, reals, dates, data), writing the typed form,
// reading it.
#include "json/Typed.hpp"
#include "json/TypedScalars.hpp"

#include "commands/Commands.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

namespace zavrec {
namespace {

// Seconds from 1970-01-01 to 2001-01-01, where dates count from.
constexpr double kUnixToReference = 978307200.0;
// The largest integer every JSON reader keeps exactly (a double's 53 bits).
constexpr long long kLargestExact = (1LL << 53) - 1;

} // namespace

// Shared with TypedText.cpp (json/TypedScalars.hpp).
namespace typed {

bool isCodeKey(const std::string &key)
{
    return key == "region" || key == "language" || key == "version";
}

// ---- scalars ---------------------------------------------------------------

// An integer's value: signed 64-bit, or unsigned above INT64_MAX (*big).
// False for a real.
bool integerOf(CFNumberRef n, int64_t *i, uint64_t *u, bool *big)
{
    if (CFNumberIsFloatType(n)) return false;
    *big = false;
    if (CFNumberGetValue(n, kCFNumberSInt64Type, i)) return true;
    // Above INT64_MAX: no number type of the interface holds it, but its
    // description is its decimal text.
    *big = true;
    CFRef<CFStringRef> text(CFCopyDescription(n));
    *u = std::strtoull(stringText(text.get()).c_str(), nullptr, 10);
    return true;
}

std::string integerText(CFNumberRef n)
{
    int64_t i = 0;
    uint64_t u = 0;
    bool big = false;
    integerOf(n, &i, &u, &big);
    return big ? std::to_string(u) : std::to_string(i);
}

bool int32Of(CFTypeRef v, int32_t *out)
{
    if (!v || CFGetTypeID(v) != CFNumberGetTypeID() ||
        CFNumberIsFloatType(static_cast<CFNumberRef>(v)))
        return false;
    return CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, out);
}

// The shortest text that reads back to the same double, always with a
// point or an exponent so that it never passes for an integer.
std::string realText(double d)
{
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

double realOf(CFNumberRef n)
{
    double d = 0;
    CFNumberGetValue(n, kCFNumberFloat64Type, &d);
    return d;
}

std::string dateText(double at)
{
    double whole = std::floor(at);
    double fraction = at - whole;
    double unixTime = whole + kUnixToReference;
    struct tm tm;
    if (!std::isfinite(at) || unixTime < -62135596800.0 || unixTime > 253402300799.0)
        throw Failure("a date outside the years 1 to 9999 cannot be written");
    time_t t = static_cast<time_t>(unixTime);
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = buf;
    if (fraction > 0) {
        std::snprintf(buf, sizeof buf, "%.9f", fraction);
        std::string f = buf[0] == '1' ? "999999999" : std::string(buf + 2);
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        if (!f.empty()) out += "." + f;
    }
    return out + "Z";
}

} // namespace typed
using namespace typed;

namespace {

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z" as dateText writes it.
bool parseDate(const std::string &s, double *at)
{
    int y, mo, d, h, mi, sec, used = 0;
    if (s.size() < 20 ||
        std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &used) !=
            6 ||
        used != 19)
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (s[i] < '0' || s[i] > '9') return false;
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && !leap && d > 28) ||
        h > 23 || mi > 59 || sec > 59)
        return false;
    double fraction = 0;
    size_t i = 19;
    if (s[i] == '.') {
        size_t start = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 9)
            ++i;
        if (i == start) return false;
        fraction = std::strtod(("0." + s.substr(start, i - start)).c_str(), nullptr);
    }
    if (i + 1 != s.size() || s[i] != 'Z') return false;
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    *at = static_cast<double>(timegm(&tm)) - kUnixToReference + fraction;
    return true;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const UInt8 *b, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = uint32_t(b[i]) << 16;
        if (i + 1 < n) v |= uint32_t(b[i + 1]) << 8;
        if (i + 2 < n) v |= b[i + 2];
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
        out += i + 2 < n ? kBase64[v & 63] : '=';
    }
    return out;
}

// Strict base64: groups of four, padding only at the end.
bool unbase64(const std::string &s, std::string *out)
{
    if (s.size() % 4) return false;
    for (size_t i = 0; i < s.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            char c = s[i + k];
            const char *p = c ? std::strchr(kBase64, c) : nullptr;
            if (c == '=' && i + 4 == s.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            if (!p || pad) return false;
            v = (v << 6) | static_cast<uint32_t>(p - kBase64);
        }
        out->push_back(static_cast<char>(v >> 16));
        if (pad < 2) out->push_back(static_cast<char>((v >> 8) & 0xFF));
        if (pad < 1) out->push_back(static_cast<char>(v & 0xFF));
    }
    return true;
}

// An unsigned integer above INT64_MAX: no number type of the interface
// makes one, but the property-list reader does.
CFRef<CFTypeRef> bigInteger(const std::string &digits)
{
    std::string xml = "<plist version=\"1.0\"><integer>" + digits + "</integer></plist>";
    CFRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                       reinterpret_cast<const UInt8 *>(xml.data()),
                                       static_cast<CFIndex>(xml.size())));
    return CFRef<CFTypeRef>(
        CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data.get(), 0, nullptr));
}

// ---- writing the typed form -----------------------------------------------

Json typedDictionary(CFDictionaryRef d, bool record)
{
    Json j = Json::object();
    std::vector<std::string> keys = dictionaryKeys(d);
    for (const auto &k : keys)
        j.set(k, typedValue(dictionaryValue(d, k), record ? k : std::string()));
    if (keys.size() == 1 && keys[0].rfind('$', 0) == 0) return Json::tagged("$dict", std::move(j));
    return j;
}

} // namespace

std::vector<std::string> dictionaryKeys(CFDictionaryRef d)
{
    return applicationNames(d); // every string key, sorted bytewise
}

CFTypeRef dictionaryValue(CFDictionaryRef d, const std::string &key)
{
    return applicationValue(d, key);
}

Json typedValue(CFTypeRef v, const std::string &key)
{
    CFTypeID t = CFGetTypeID(v);
    if (t == CFStringGetTypeID()) return Json::string(stringText(static_cast<CFStringRef>(v)));
    if (t == CFBooleanGetTypeID())
        return Json::boolean(CFBooleanGetValue(static_cast<CFBooleanRef>(v)));
    if (t == CFNumberGetTypeID()) {
        auto n = static_cast<CFNumberRef>(v);
        int64_t i = 0;
        uint64_t u = 0;
        bool big = false;
        if (!integerOf(n, &i, &u, &big))
            return Json::tagged("$real", Json::string(realText(realOf(n))));
        int32_t code;
        if (isCodeKey(key) && int32Of(v, &code)) {
            char c[4];
            codeFromValue(static_cast<uint32_t>(code), c);
            return Json::tagged("$code", codeJson(c));
        }
        if (!big && i >= -kLargestExact && i <= kLargestExact) return Json::integer(i);
        return Json::tagged("$integer", Json::string(big ? std::to_string(u) : std::to_string(i)));
    }
    if (t == CFDateGetTypeID())
        return Json::tagged(
            "$date", Json::string(dateText(CFDateGetAbsoluteTime(static_cast<CFDateRef>(v)))));
    if (t == CFDataGetTypeID()) {
        auto d = static_cast<CFDataRef>(v);
        return Json::tagged("$data", Json::string(base64(CFDataGetBytePtr(d),
                                                         static_cast<size_t>(CFDataGetLength(d)))));
    }
    if (t == CFArrayGetTypeID()) {
        Json j = Json::array();
        auto a = static_cast<CFArrayRef>(v);
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i)
            j.push(typedValue(CFArrayGetValueAtIndex(a, i)));
        return j;
    }
    if (t == CFDictionaryGetTypeID())
        return typedDictionary(static_cast<CFDictionaryRef>(v), false);
    throw Failure("the store holds " + typeName(v) + ", which a property list cannot hold");
}

Json typedRecord(CFTypeRef element)
{
    if (CFGetTypeID(element) != CFDictionaryGetTypeID()) return typedValue(element);
    return typedDictionary(static_cast<CFDictionaryRef>(element), true);
}

Json typedApplication(CFTypeRef v)
{
    if (CFGetTypeID(v) != CFArrayGetTypeID()) return typedValue(v);
    Json j = Json::array();
    auto a = static_cast<CFArrayRef>(v);
    for (CFIndex i = 0; i < CFArrayGetCount(a); ++i)
        j.push(typedRecord(CFArrayGetValueAtIndex(a, i)));
    return j;
}

Json typedRoot(CFDictionaryRef root, const std::vector<std::string> &apps)
{
    Json j = Json::object();
    std::vector<std::string> names = apps.empty() ? dictionaryKeys(root) : apps;
    for (const auto &app : names)
        j.set(app, typedApplication(dictionaryValue(root, app)));
    if (names.size() == 1 && names[0].rfind('$', 0) == 0)
        return Json::tagged("$dict", std::move(j));
    return j;
}

// ---- reading it --------------------------------------------------------------

std::string placeKey(const std::string &place, const std::string &key)
{
    return place.empty() ? dquote(key) : place + "[" + dquote(key) + "]";
}

std::string placeIndex(const std::string &place, long index)
{
    return place + "[" + std::to_string(index) + "]";
}

std::string placeText(const Place &place)
{
    std::string out;
    for (const auto &step : place)
        out = step.index < 0 ? placeKey(out, step.key) : placeIndex(out, step.index);
    return out;
}

namespace {

bool isTag(const std::string &name)
{
    return !name.empty() && name[0] == '$';
}

bool isScalarTag(const std::string &tag)
{
    return tag == "$integer" || tag == "$code" || tag == "$real" || tag == "$date" ||
           tag == "$data";
}

// The reader of the typed form: one pass of recursive descent over the JSON
// reader's parts. `depth` is the property-list depth a container read there
// has (the top object 1).
class TypedReader {
  public:
    TypedReader(JsonReader &json, TypedHooks &hooks) : json_(json), hooks_(hooks) {}
    ~TypedReader()
    {
        for (auto &[text, key] : keys_)
            CFRelease(key);
        for (auto &[value, number] : numbers_)
            CFRelease(number);
    }
    TypedReader(const TypedReader &) = delete;
    TypedReader &operator=(const TypedReader &) = delete;

    CFRef<CFTypeRef> top()
    {
        int reached = 0;
        CFRef<CFTypeRef> v = value(1, &reached);
        json_.end();
        return v;
    }

  private:
    // A value; *reached is the depth of the deepest container in it (0 for
    // a leaf).
    CFRef<CFTypeRef> value(int depth, int *reached)
    {
        const JsonReader::Kind kind = json_.peek();
        const int line = json_.line();
        *reached = 0;
        CFRef<CFTypeRef> out;
        switch (kind) {
        case JsonReader::Kind::Null:
            json_.null();
            fail(line, "null is no property-list value");
        case JsonReader::Kind::Bool:
            out.reset(CFRetain(json_.boolean() ? kCFBooleanTrue : kCFBooleanFalse));
            break;
        case JsonReader::Kind::Number: {
            bool integral = false;
            const std::string text = json_.number(&integral);
            out = integer(text, integral, line);
            break;
        }
        case JsonReader::Kind::String:
            out = text(json_.string(), line);
            break;
        case JsonReader::Kind::Array:
            out = array(depth, reached);
            break;
        case JsonReader::Kind::Object:
            out = object(depth, reached);
            break;
        }
        made(out, line);
        return out;
    }

    [[noreturn]] void fail(int line, const std::string &message) const
    {
        throw TypedError(line, placeText(place_), message);
    }

    void made(const CFRef<CFTypeRef> &v, int line)
    {
        if (!v) fail(line, "the value could not be made (out of memory?)");
        hooks_.made(v.get(), place_, line);
    }

    // A container at `depth`: refused, where its bracket stands, beyond the
    // property-list reader's bound.
    void enter(int depth) const
    {
        if (depth > ZAV_PLIST_MAX_DEPTH)
            json_.fail("nested more than " + std::to_string(ZAV_PLIST_MAX_DEPTH) + " deep");
    }

    CFRef<CFTypeRef> integer(const std::string &text, bool integral, int line)
    {
        if (!integral)
            fail(line,
                 text + " is not an integer; a real is written {\"$real\": \"" + text + "\"}");
        long long i = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), i);
        if (r.ec != std::errc() || i < -kLargestExact || i > kLargestExact)
            fail(line, text +
                           " lies beyond +-(2^53 - 1), where JSON readers may round it; it is "
                           "written {\"$integer\": \"" +
                           text + "\"}");
        return number(i);
    }

    // Numbers are shared by value, up to a bound.
    CFRef<CFTypeRef> number(int64_t value)
    {
        if (auto it = numbers_.find(value); it != numbers_.end())
            return CFRef<CFTypeRef>(CFRetain(it->second));
        CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value);
        if (n && numbers_.size() < kShared) numbers_.emplace(value, CFNumberRef(CFRetain(n)));
        return CFRef<CFTypeRef>(n);
    }

    CFRef<CFTypeRef> text(const std::string &t, int line)
    {
        CFRef<CFTypeRef> s(makeString(t).release());
        if (s) {
            std::string why = unwritableReason(t);
            if (!why.empty()) hooks_.unwritable(s.get(), false, place_, line, why);
        }
        return s;
    }

    // A key: shared by text when short and writable, as most keys are.
    CFRef<CFStringRef> key(const std::string &name, int line)
    {
        if (auto it = keys_.find(name); it != keys_.end())
            return CFRef<CFStringRef>(static_cast<CFStringRef>(CFRetain(it->second)));
        CFRef<CFStringRef> k = makeString(name);
        if (!k) fail(line, "the key could not be made (out of memory?)");
        std::string why = unwritableReason(name);
        if (!why.empty())
            hooks_.unwritable(k.get(), true, place_, line, why);
        else if (name.size() <= 64 && keys_.size() < kShared)
            keys_.emplace(name, static_cast<CFStringRef>(CFRetain(k.get())));
        return k;
    }

    CFRef<CFTypeRef> array(int depth, int *reached)
    {
        enter(depth);
        *reached = depth;
        json_.beginArray();
        CFRef<CFMutableArrayRef> a(
            CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
        for (long i = 0; json_.nextItem(); ++i) {
            place_.push_back({std::string(), i});
            int inner = 0;
            CFRef<CFTypeRef> e = value(depth + 1, &inner);
            place_.pop_back();
            *reached = std::max(*reached, inner);
            CFArrayAppendValue(a.get(), e.get());
        }
        return CFRef<CFTypeRef>(a.release());
    }

    static CFRef<CFMutableDictionaryRef> newDictionary()
    {
        return CFRef<CFMutableDictionaryRef>(
            CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks));
    }

    // One member of a dictionary, its value read; the key's place is that
    // of the value.
    void member(CFMutableDictionaryRef d, const std::string &name, int line, int depth,
                int *reached)
    {
        place_.push_back({name, -1});
        CFRef<CFStringRef> k = key(name, line);
        int inner = 0;
        CFRef<CFTypeRef> v = value(depth + 1, &inner);
        place_.pop_back();
        *reached = std::max(*reached, inner);
        CFDictionarySetValue(d, k.get(), v.get());
    }

    // An object: a dictionary, or a typed value when its one member's name
    // begins with "$". Which of the two is known only at its end, so a
    // first member "$..." is held until then.
    CFRef<CFTypeRef> object(int depth, int *reached)
    {
        json_.beginObject();
        CFRef<CFMutableDictionaryRef> d = newDictionary();
        std::string name;
        int line = 0;
        if (!json_.nextMember(&name, &line)) {
            enter(depth);
            *reached = depth;
            return CFRef<CFTypeRef>(d.release());
        }
        if (isTag(name)) {
            // The member's value, read for either meaning: the text of a
            // typed scalar, or the dictionary "$dict" stands for (at this
            // very depth), or any value of a member.
            const JsonReader::Kind kind = json_.peek();
            const int valueLine = json_.line(), valueColumn = json_.column();
            place_.push_back({name, -1});
            std::string scalarText;
            CFRef<CFTypeRef> held;
            int inner = 0;
            if (kind == JsonReader::Kind::String) {
                scalarText = json_.string();
            } else if (name == "$dict" && kind == JsonReader::Kind::Object) {
                place_.pop_back();
                held = dictionaryBody(depth, &inner);
                place_.push_back({name, -1});
            } else {
                held = value(depth + 1, &inner);
            }
            place_.pop_back();
            std::string next;
            int nextLine = 0;
            if (!json_.nextMember(&next, &nextLine)) {
                *reached = inner;
                return typed(name, kind, scalarText, std::move(held), valueLine);
            }
            // Not a typed value after all: a dictionary whose first key this is.
            enter(depth);
            if (name == "$dict" && kind == JsonReader::Kind::Object &&
                inner + 1 > ZAV_PLIST_MAX_DEPTH)
                throw JsonError(valueLine, valueColumn,
                                "nested more than " + std::to_string(ZAV_PLIST_MAX_DEPTH) +
                                    " deep");
            place_.push_back({name, -1});
            CFRef<CFStringRef> k = key(name, line);
            if (kind == JsonReader::Kind::String) {
                held = text(scalarText, valueLine);
                made(held, valueLine);
            } else if (name == "$dict" && kind == JsonReader::Kind::Object) {
                ++inner;
                made(held, valueLine);
            }
            place_.pop_back();
            CFDictionarySetValue(d.get(), k.get(), held.get());
            *reached = std::max(depth, inner);
            do
                member(d.get(), next, nextLine, depth, reached);
            while (json_.nextMember(&next, &nextLine));
            return CFRef<CFTypeRef>(d.release());
        }
        enter(depth);
        *reached = depth;
        do
            member(d.get(), name, line, depth, reached);
        while (json_.nextMember(&name, &line));
        return CFRef<CFTypeRef>(d.release());
    }

    // The object that "$dict" stands before, read as a dictionary at `depth`
    // whatever its members.
    CFRef<CFTypeRef> dictionaryBody(int depth, int *reached)
    {
        enter(depth);
        *reached = depth;
        json_.beginObject();
        CFRef<CFMutableDictionaryRef> d = newDictionary();
        std::string name;
        int memberLine = 0;
        while (json_.nextMember(&name, &memberLine))
            member(d.get(), name, memberLine, depth, reached);
        return CFRef<CFTypeRef>(d.release());
    }

    // The object {tag: value} as a typed value.
    CFRef<CFTypeRef> typed(const std::string &tag, JsonReader::Kind kind,
                           const std::string &scalarText, CFRef<CFTypeRef> held, int line)
    {
        if (tag == "$dict") {
            if (kind != JsonReader::Kind::Object)
                fail(line, "the value of \"$dict\" must be an object");
            return held;
        }
        if (!isScalarTag(tag))
            fail(line, "there is no type " + dquote(tag) +
                           "; a dictionary whose only key begins with \"$\" is written {\"$dict\": "
                           "{...}}");
        if (kind != JsonReader::Kind::String)
            fail(line, "the value of " + dquote(tag) + " must be a JSON string");
        return typedScalar(tag, scalarText, line);
    }

    CFRef<CFTypeRef> typedScalar(const std::string &tag, const std::string &s, int line)
    {
        if (tag == "$integer") {
            std::string_view digits = s;
            bool negative = !digits.empty() && digits[0] == '-';
            if (negative) digits.remove_prefix(1);
            if (digits.empty() ||
                digits.find_first_not_of("0123456789") != std::string_view::npos ||
                (digits.size() > 1 && digits[0] == '0'))
                fail(line, dquote(s) + " is not a decimal integer");
            if (negative) {
                int64_t i;
                auto r = std::from_chars(s.data(), s.data() + s.size(), i);
                if (r.ec != std::errc() || r.ptr != s.data() + s.size())
                    fail(line, s + " is below the signed 64-bit range");
                return number(i);
            }
            uint64_t u;
            auto r = std::from_chars(s.data(), s.data() + s.size(), u);
            if (r.ec != std::errc() || r.ptr != s.data() + s.size())
                fail(line, s + " is above the unsigned 64-bit range");
            if (u > static_cast<uint64_t>(INT64_MAX)) return bigInteger(s);
            return number(static_cast<int64_t>(u));
        }
        if (tag == "$code") {
            std::string bytes;
            for (size_t i = 0; i < s.size();) {
                uint32_t cp = 0;
                size_t n = textCharAt(s, i, &cp);
                if (cp > 0xFF)
                    fail(line, "the code " + quote(s) +
                                   " holds a character above U+00FF; each "
                                   "character of a code stands for one byte");
                bytes += static_cast<char>(cp);
                i += n;
            }
            if (bytes.empty()) fail(line, "the code is empty");
            if (bytes.size() > 4)
                fail(line, "the code " + quote(s) + " is " + std::to_string(bytes.size()) +
                               " bytes long; a code holds at most four");
            char code[4] = {' ', ' ', ' ', ' '};
            std::memcpy(code, bytes.data(), bytes.size());
            return number(codeInteger(code));
        }
        if (tag == "$real") {
            double d;
            if (s == "nan") {
                d = std::nan("");
            } else if (s == "inf" || s == "-inf") {
                d = s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
            } else {
                auto r = std::from_chars(s.data(), s.data() + s.size(), d);
                if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty())
                    fail(line, dquote(s) + " is not a real number a double can hold");
            }
            return CFRef<CFTypeRef>(CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &d));
        }
        if (tag == "$date") {
            double at;
            if (!parseDate(s, &at))
                fail(line, dquote(s) + " is not a date of the form 2026-01-31T12:00:00Z");
            return CFRef<CFTypeRef>(CFDateCreate(kCFAllocatorDefault, at));
        }
        std::string bytes; // "$data"
        if (!unbase64(s, &bytes)) fail(line, "the data is not base64 text");
        return CFRef<CFTypeRef>(CFDataCreate(kCFAllocatorDefault,
                                             reinterpret_cast<const UInt8 *>(bytes.data()),
                                             static_cast<CFIndex>(bytes.size())));
    }

    // How many keys and numbers are shared at most.
    static constexpr size_t kShared = 4096;

    JsonReader &json_;
    TypedHooks &hooks_;
    Place place_;
    std::unordered_map<std::string, CFStringRef> keys_;
    std::unordered_map<int64_t, CFNumberRef> numbers_;
};

} // namespace

CFRef<CFTypeRef> readTyped(JsonReader &json, TypedHooks &hooks)
{
    return TypedReader(json, hooks).top();
}

} // namespace zavrec
