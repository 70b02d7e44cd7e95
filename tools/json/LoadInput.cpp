// Reading and checking the file of `zavrec load`. Every fault stops the load
// before the store is touched, so a file is taken whole or not at all. A
// JSON file is checked as it is read, record by record, each fault at its
// line; an XML one after its parse.
#include "json/LoadInput.hpp"

#include "cli/Args.hpp"
#include "commands/Commands.hpp"
#include "cli/Format.hpp"
#include "json/JsonReader.hpp"
#include "store/RawScan.hpp"
#include "json/Typed.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zavrec {
namespace {

std::string readAll(const std::string &path, const std::string &shown)
{
    FILE *f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) throw Failure(shown + " cannot be read: " + std::strerror(errno));
    std::string bytes;
    // Room for the whole file at once where its size is known, so that the
    // text is never held twice while it grows.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        bytes.reserve(static_cast<size_t>(st.st_size) + 1);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    bool failed = std::ferror(f);
    int err = errno;
    if (f != stdin) std::fclose(f);
    if (failed) throw Failure(shown + " cannot be read: " + std::strerror(err));
    return bytes;
}

// CFString keys compared as texts, for the names of one list.
struct TextHash {
    size_t operator()(CFTypeRef s) const { return CFHash(s); }
};
struct TextEqual {
    bool operator()(CFTypeRef a, CFTypeRef b) const { return CFEqual(a, b); }
};

class Checker {
  public:
    // Where a record and its values begin in the file, by key; empty where
    // the lines are not known.
    struct Lines {
        int record = 0;
        std::unordered_map<std::string, int> keys, appInfo;
    };

    explicit Checker(const std::string &shown) : shown_(shown) {}

    // After the records of the list under `app`, which record() has seen.
    void application(const std::string &app, CFTypeRef value, int line)
    {
        names_.clear();
        std::string place = dquote(app);
        std::string problem = nameProblem(app, NameUse::LookedUp);
        if (!problem.empty()) fail(line, place, "the application name " + problem);
        if (CFGetTypeID(value) != CFArrayGetTypeID())
            fail(line, place,
                 "an application's value is a list of records, not " + typeName(value));
    }

    void record(const std::string &app, long index, CFTypeRef e, const Lines &lines)
    {
        const std::string at = placeIndex(dquote(app), index);
        auto lineOf = [&](const std::unordered_map<std::string, int> &m, const char *key) {
            auto it = m.find(key);
            return it == m.end() ? 0 : it->second;
        };
        if (CFGetTypeID(e) != CFDictionaryGetTypeID())
            fail(lines.record, at, "a record is a dictionary, not " + typeName(e));
        auto d = static_cast<CFDictionaryRef>(e);
        CFTypeRef name = CFDictionaryGetValue(d, constantKey("name"));
        if (!name) fail(lines.record, at, "the record has no \"name\"");
        const int nameLine = lineOf(lines.keys, "name");
        if (CFGetTypeID(name) != CFStringGetTypeID())
            fail(nameLine, placeKey(at, "name"),
                 "\"name\" is " + typeName(name) + ", not a string");
        // A text no save could write stays the concern of refuseUnwritable.
        std::string text = stringText(static_cast<CFStringRef>(name));
        std::string problem = nameProblem(text, NameUse::LookedUp);
        if (!problem.empty()) fail(nameLine, placeKey(at, "name"), "the record name " + problem);
        if (auto [it, fresh] = names_.emplace(name, index); !fresh)
            fail(lines.record, at,
                 "the name " + dquote(text) + " is also that of record " +
                     std::to_string(it->second) + "; the reads by name would reach only the first");
        for (const char *key : {"region", "language", "version", "information"}) {
            CFTypeRef v = CFDictionaryGetValue(d, constantKey(key));
            SInt32 word;
            if (v && (CFGetTypeID(v) != CFNumberGetTypeID() ||
                      CFNumberIsFloatType(static_cast<CFNumberRef>(v)) ||
                      !CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &word)))
                fail(lineOf(lines.keys, key), placeKey(at, key),
                     std::string("\"") + key + "\" is " + valueText(v) +
                         (std::strcmp(key, "information") == 0
                              ? "; the flag word is a signed 32-bit integer"
                              : "; a code is {\"$code\": \"ABCD\"} or a signed 32-bit integer"));
        }
        if (CFTypeRef info = CFDictionaryGetValue(d, constantKey("appinfo")))
            appInfo(info, placeKey(at, "appinfo"), lineOf(lines.keys, "appinfo"), lines.appInfo);
    }

  private:
    [[noreturn]] void fail(int line, const std::string &place, const std::string &what) const
    {
        throw Failure(shown_ + ": " + (line ? "line " + std::to_string(line) + ": " : "") + place +
                      ": " + what);
    }

    void appInfo(CFTypeRef info, const std::string &at, int line,
                 const std::unordered_map<std::string, int> &lines) const
    {
        if (CFGetTypeID(info) != CFDictionaryGetTypeID())
            fail(line, at, "the application information is a dictionary, not " + typeName(info));
        auto d = static_cast<CFDictionaryRef>(info);
        for (const char *key : {"path", "creator"}) {
            CFTypeRef v = CFDictionaryGetValue(d, constantKey(key));
            auto it = lines.find(key);
            const int valueLine = it == lines.end() ? 0 : it->second;
            if (!v)
                fail(line, at,
                     std::string("the application information has no \"") + key +
                         "\"; the plain reads would never accept the record");
            if (CFGetTypeID(v) != CFStringGetTypeID())
                fail(valueLine, placeKey(at, key),
                     std::string("\"") + key + "\" is " + typeName(v) + ", not a string");
            std::string text = stringText(static_cast<CFStringRef>(v));
            if (text.empty())
                fail(valueLine, placeKey(at, key), std::string("\"") + key + "\" is empty");
            if (std::strcmp(key, "creator") == 0 && text.size() > 4)
                fail(valueLine, placeKey(at, key),
                     "the creator code " + quote(text) + " is " + std::to_string(text.size()) +
                         " bytes long; a code holds at most four");
        }
    }

    const std::string &shown_;
    std::unordered_map<CFTypeRef, long, TextHash, TextEqual> names_;
};

// The checks of a JSON file as it is read: a record when it is made, with
// the lines of its values; an application after its records.
class LoadHooks : public TypedHooks {
  public:
    LoadHooks(Checker &check, LoadFile &in) : check_(check), in_(in) {}

    void made(CFTypeRef value, const Place &place, int line) override
    {
        const bool inList = place.size() >= 2 && place[1].index >= 0;
        switch (place.size()) {
        case 1:
            check_.application(place[0].key, value, line);
            break;
        case 2:
            if (!inList) break;
            lines_.record = line;
            check_.record(place[0].key, place[1].index, value, lines_);
            lines_ = {};
            break;
        case 3:
            if (inList) lines_.keys[place[2].key] = line;
            break;
        case 4:
            if (inList && place[2].key == "appinfo") lines_.appInfo[place[3].key] = line;
            break;
        default:
            break;
        }
    }

    void unwritable(CFTypeRef text, bool isKey, const Place &place, int line,
                    const std::string &why) override
    {
        in_.unwritable[text] = {line, placeText(place), isKey, why};
    }

  private:
    Checker &check_;
    LoadFile &in_;
    Checker::Lines lines_;
};

} // namespace

LoadFile readLoadFile(const std::string &path)
{
    LoadFile in;
    in.shown = path == "-" ? std::string("standard input") : displayText(path);
    const std::string &shown = in.shown;
    Checker check(shown);
    CFRef<CFTypeRef> top;
    bool fromJson = false;
    {
        // The text is let go as soon as its tree is made.
        std::string bytes = readAll(path, shown);
        size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        start = bytes.find_first_not_of(" \t\r\n", start);
        if (start == std::string::npos) throw Failure(shown + " is empty");

        if (bytes[start] == '{' || bytes[start] == '[') {
            fromJson = true;
            try {
                JsonReader json(bytes);
                if (json.peek() != JsonReader::Kind::Object)
                    throw TypedError(json.line(), "",
                                     "the top level is a list, not an object of applications");
                LoadHooks hooks(check, in);
                top = readTyped(json, hooks);
            } catch (const JsonError &e) {
                throw Failure(shown + ": line " + std::to_string(e.line) + ", column " +
                              std::to_string(e.column) + ": " + e.what());
            } catch (const TypedError &e) {
                throw Failure(shown + ": line " + std::to_string(e.line) + ": " +
                              (e.place.empty() ? std::string() : e.place + ": ") + e.what());
            }
        } else if (bytes[start] == '<' || storeForm(bytes) == StoreForm::Binary) {
            CFRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                               reinterpret_cast<const UInt8 *>(bytes.data()),
                                               static_cast<CFIndex>(bytes.size())));
            CFStringRef error = nullptr;
            top.reset(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data.get(),
                                                      kCFPropertyListImmutable, &error));
            CFRef<CFStringRef> errorText(error);
            if (!top)
                throw Failure(shown + " is not a valid property list" +
                              (error ? ": " + displayText(stringText(error)) : std::string()));
            // The parse keeps one copy of a key that stands twice; which one the
            // file meant cannot be known.
            RawScan scan = scanStoreText(bytes);
            for (const auto &d : scan.duplicates) {
                std::string what = d.in == DuplicateKey::In::Root
                                       ? "the application " + dquote(d.key)
                                       : d.place + ": the key " + dquote(d.key);
                std::string times =
                    d.lines.size() == 2 ? "twice" : std::to_string(d.lines.size()) + " times";
                throw Failure(shown + ": line " + std::to_string(d.lines.back()) + ": " + what +
                              " stands " + times + " in one dictionary (first on line " +
                              std::to_string(d.lines.front()) + "); only one copy could be kept");
            }
        } else {
            throw Failure(shown + ": line 1: neither JSON nor a property list");
        }
    }

    if (CFGetTypeID(top.get()) != CFDictionaryGetTypeID())
        throw Failure(shown + ": the top level is " + typeName(top.get()) +
                      ", not a dictionary of applications");
    in.root.reset(static_cast<CFDictionaryRef>(top.release()));
    in.apps = dictionaryKeys(in.root.get());
    if (!fromJson) {
        for (const auto &app : in.apps) {
            CFTypeRef value = dictionaryValue(in.root.get(), app);
            if (CFGetTypeID(value) == CFArrayGetTypeID()) {
                auto list = static_cast<CFArrayRef>(value);
                for (CFIndex i = 0; i < CFArrayGetCount(list); ++i)
                    check.record(app, static_cast<long>(i), CFArrayGetValueAtIndex(list, i), {});
            }
            check.application(app, value, 0);
        }
        findUnwritable(
            in.root.get(), "",
            [&](const std::string &place, CFTypeRef text, bool isKey, const std::string &why) {
                in.unwritable[text] = {0, place, isKey, why};
            });
    }
    return in;
}

void refuseUnwritable(CFDictionaryRef next, const LoadFile &in)
{
    findUnwritable(
        next, "",
        [&](const std::string &place, CFTypeRef text, bool isKey, const std::string &why) {
            const std::string what = isKey ? "key" : "text";
            auto it = in.unwritable.find(text);
            if (it == in.unwritable.end())
                throw Failure("the store's " + what + " at " + place + " holds " + why +
                              ", so no save could write the store; 'zavrec "
                              "check' names every such text");
            const LoadFile::Unwritable &u = it->second;
            throw Failure(in.shown + ": " +
                          (u.line ? "line " + std::to_string(u.line) + ": " : std::string()) +
                          u.place + ": the " + what + " " +
                          dquote(stringText(static_cast<CFStringRef>(text))) + " holds " + u.why);
        });
}

} // namespace zavrec
