// Reading and checking the file of `zavrec load`. Every fault stops the load
// before the store is touched, so a file is taken whole or not at all.
#include "LoadInput.hpp"

#include "Args.hpp"
#include "Commands.hpp"
#include "Format.hpp"
#include "JsonReader.hpp"
#include "RawScan.hpp"
#include "Typed.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace zavrec {
namespace {

// Reads a whole file into memory, turns it into a property list tree and refuses it at the first
// fault, thrown as Failure. readLoadFile() chooses the reader by the first byte that is not white
// space: JSON goes through parseJson() and plistFromTyped(), a property list through Core
// Foundation. Both ways meet in one dictionary, on which findUnwritable() and then Checker run, so
// these checks need not know the format. Only the JSON way passes on the map from values to lines;
// for a property list it stays empty, and Checker's messages name the place alone.
std::string readAll(const std::string &path, const std::string &shown)
{
    FILE *f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) throw Failure(shown + " cannot be read: " + std::strerror(errno));
    std::string bytes;
    char buf[65536];
    size_t n;
    // fread gives 0 at the end and on an error alike; ferror() below tells them apart.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    bool failed = std::ferror(f);
    // Kept before fclose, which may set errno itself.
    int err = errno;
    if (f != stdin) std::fclose(f);
    if (failed) throw Failure(shown + " cannot be read: " + std::strerror(err));
    return bytes;
}

class Checker {
  public:
    Checker(std::string shown, const LineMap &lines) : shown_(std::move(shown)), lines_(lines) {}

    [[noreturn]] void fail(CFTypeRef at, const std::string &place, const std::string &what) const
    {
        std::string where;
        if (auto it = lines_.find(at); at && it != lines_.end())
            where = "line " + std::to_string(it->second) + ": ";
        throw Failure(shown_ + ": " + where + place + ": " + what);
    }

    void application(const std::string &app, CFTypeRef value) const
    {
        std::string place = dquote(app);
        std::string problem = nameProblem(app);
        // The name comes as a plain string with no line of its own, so the value under it lends
        // its line to the message.
        if (!problem.empty()) fail(value, place, "the application name " + problem);
        // The type tests here and in the methods below have to come before the casts, since a
        // static_cast of a Core Foundation reference checks nothing.
        if (CFGetTypeID(value) != CFArrayGetTypeID())
            fail(value, place,
                 "an application's value is a list of records, not " + typeName(value));
        auto list = static_cast<CFArrayRef>(value);
        std::map<std::string, long> names;
        for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
            CFTypeRef e = CFArrayGetValueAtIndex(list, i);
            std::string at = placeIndex(place, static_cast<long>(i));
            std::string name = record(e, at);
            // emplace leaves an earlier entry in place, so the message can name it: with equal
            // names at 0 and 2, the fault is placed at 2 and mentions record 0.
            auto [it, fresh] = names.emplace(name, static_cast<long>(i));
            if (!fresh)
                fail(e, at,
                     "the name " + dquote(name) + " is also that of record " +
                         std::to_string(it->second) +
                         "; the reads by name would reach only the first");
        }
    }

  private:
    // Returns the checked name, which application() needs for its search for repeats. Only the
    // name is required; the other keys are tested when they are present.
    std::string record(CFTypeRef e, const std::string &at) const
    {
        if (CFGetTypeID(e) != CFDictionaryGetTypeID())
            fail(e, at, "a record is a dictionary, not " + typeName(e));
        auto d = static_cast<CFDictionaryRef>(e);
        CFTypeRef name = dictionaryValue(d, "name");
        if (!name) fail(e, at, "the record has no \"name\"");
        if (CFGetTypeID(name) != CFStringGetTypeID())
            fail(name, placeKey(at, "name"), "\"name\" is " + typeName(name) + ", not a string");
        std::string text = stringText(static_cast<CFStringRef>(name));
        std::string problem = nameProblem(text);
        if (!problem.empty()) fail(name, placeKey(at, "name"), "the record name " + problem);
        for (const char *key : {"region", "language", "version", "information"}) {
            CFTypeRef v = dictionaryValue(d, key);
            SInt32 word;
            // A missing key passes. The float test stands apart because 1.0 would convert to an
            // integer without loss. CFNumberGetValue returns false when the value does not fit:
            // 2147483647 passes and 2147483648 does not, so a word with just the top bit set has
            // to be given as -2147483648. A boolean is not a CFNumber and falls to the type test.
            if (v && (CFGetTypeID(v) != CFNumberGetTypeID() ||
                      CFNumberIsFloatType(static_cast<CFNumberRef>(v)) ||
                      !CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &word)))
                fail(v, placeKey(at, key),
                     std::string("\"") + key + "\" is " + valueText(v) +
                         (std::strcmp(key, "information") == 0
                              ? "; the flag word is a signed 32-bit integer"
                              : "; a code is {\"$code\": \"ABCD\"} or a signed 32-bit integer"));
        }
        if (CFTypeRef info = dictionaryValue(d, "appinfo")) appInfo(info, placeKey(at, "appinfo"));
        return text;
    }

    // Once the dictionary is there, both keys are required and neither may be empty.
    void appInfo(CFTypeRef info, const std::string &at) const
    {
        if (CFGetTypeID(info) != CFDictionaryGetTypeID())
            fail(info, at, "the application information is a dictionary, not " + typeName(info));
        auto d = static_cast<CFDictionaryRef>(info);
        for (const char *key : {"path", "creator"}) {
            CFTypeRef v = dictionaryValue(d, key);
            if (!v)
                fail(info, at,
                     std::string("the application information has no \"") + key +
                         "\"; the plain reads would never accept the record");
            if (CFGetTypeID(v) != CFStringGetTypeID())
                fail(v, placeKey(at, key),
                     std::string("\"") + key + "\" is " + typeName(v) + ", not a string");
            std::string text = stringText(static_cast<CFStringRef>(v));
            if (text.empty()) fail(v, placeKey(at, key), std::string("\"") + key + "\" is empty");
            // size() counts bytes, not characters, so a creator of four characters outside ASCII
            // can be too long. The path has no limit here.
            if (std::strcmp(key, "creator") == 0 && text.size() > 4)
                fail(v, placeKey(at, key),
                     "the creator code " + quote(text) + " is " + std::to_string(text.size()) +
                         " bytes long; a code holds at most four");
        }
    }

    std::string shown_;
    // A reference, so the map must outlive the checker; readLoadFile() declares the map first and
    // keeps both to its end.
    const LineMap &lines_;
};

} // namespace

LoadFile readLoadFile(const std::string &path)
{
    const std::string shown = path == "-" ? std::string("standard input") : displayText(path);
    std::string bytes = readAll(path, shown);
    // The byte order mark and leading white space are passed over just to find the deciding byte.
    // The readers still get all the bytes, so their line numbers count from the top of the file. A
    // file that holds nothing else counts as empty.
    size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    start = bytes.find_first_not_of(" \t\r\n", start);
    if (start == std::string::npos) throw Failure(shown + " is empty");

    LineMap lines;
    CFRef<CFTypeRef> top;
    // A '[' is taken as JSON too, so that a list gets its own message; with these two openings, a
    // document that is not an object can only be a list. A bare JSON string or number is not taken
    // as JSON.
    if (bytes[start] == '{' || bytes[start] == '[') {
        try {
            JsonValue doc = parseJson(bytes);
            if (doc.kind != JsonValue::Kind::Object)
                throw TypedError(doc.line, "",
                                 "the top level is a list, not an object of applications");
            top = plistFromTyped(doc, "", &lines);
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
        // The error string comes with a reference that the caller must release; errorText holds it
        // until the message is built from it.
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

    // A property list can have an array or a string at its top, and the cast below relies on this
    // test.
    if (CFGetTypeID(top.get()) != CFDictionaryGetTypeID())
        throw Failure(shown + ": the top level is " + typeName(top.get()) +
                      ", not a dictionary of applications");
    LoadFile in;
    // release() hands the reference over without another retain, so in.root becomes its owner.
    in.root.reset(static_cast<CFDictionaryRef>(top.release()));
    in.apps = dictionaryKeys(in.root.get());
    // The callback throws, so the search ends at the first place it reports.
    findUnwritable(in.root.get(), "", [&](const std::string &place, const std::string &why) {
        throw Failure(shown + ": " + place + ": " + why);
    });
    Checker check(shown, lines);
    for (const auto &app : in.apps)
        check.application(app, dictionaryValue(in.root.get(), app));
    return in;
}

} // namespace zavrec
