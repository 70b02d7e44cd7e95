// Every call family on stores of the shapes the benchmark's table measures
// (small copies of them) and on a store that takes every rejecting path,
// with debugging on: the results, what the calls deliver, what they leave in
// the store and every diagnostic line must be exactly what the library gave
// before its reads learnt to remember, within one call, what the file
// system answered. The transcripts in golden/ were written by the build of
// the library before that change (ZAV_SHAPES_WRITE=<folder> writes them).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.hpp"
#include "ZAVRecLib.h"

namespace {

using zavtest::DomainTest;
using zavtest::xmlEscape;

// Builds property-list stores from small descriptions, runs the library's calls on them and turns
// each call's outcome into text that is compared with a golden file per shape. The test hands each
// shape to run, which creates the bundles, renders the store into store_ and passes the calls one
// by one to transcribe. That puts store_ back on disk before each call, so a write or delete never
// reaches the next one. Whatever differs from run to run, such as the temporary root, process
// numbers and pointers, is kept out of the text.
struct Record {
    std::string name;
    std::string version = "420 ";
    // "" for none; otherwise the appinfo's path (relative to the domain's
    // root) and creator; "-" leaves the creator out.
    std::string appPath;
    std::string creator = "MrGl";
    // When false, the information key is left out of the record's dictionary.
    bool information = true;
    // When true, a plain string takes the record's place in the array and the other fields go
    // unused.
    bool notADictionary = false;
};

// The two flags keep their defaults; a caller that wants a damaged record sets them on the result.
Record rec(const std::string &name, const std::string &version = "420 ",
           const std::string &appPath = "", const std::string &creator = "MrGl")
{
    Record r;
    r.name = name;
    r.version = version;
    r.appPath = appPath;
    r.creator = creator;
    return r;
}

struct App {
    std::string name;
    std::vector<Record> records;
};

// Packs four characters into an integer, first character highest: "420 " gives 0x34323020. The
// UInt8 casts stop a character above 0x7F from spreading its sign into the higher bytes. The
// length is not checked, so callers pass four characters.
UInt32 code(const std::string &four)
{
    return (UInt32(UInt8(four[0])) << 24) | (UInt32(UInt8(four[1])) << 16) |
           (UInt32(UInt8(four[2])) << 8) | UInt32(UInt8(four[3]));
}

std::string storeXML(const std::string &root, const std::vector<App> &apps)
{
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const App &app : apps) {
        x << "<key>" << xmlEscape(app.name) << "</key>\n<array>\n";
        for (size_t i = 0; i < app.records.size(); ++i) {
            const Record &r = app.records[i];
            // The index still moves on, so the records after this element get their information
            // value from their real position in the array.
            if (r.notADictionary) {
                x << "<string>not a record</string>\n";
                continue;
            }
            // The codes and the information value are written as signed 32-bit integers, so one
            // with its top bit set appears as a negative number.
            x << "<dict><key>name</key><string>" << xmlEscape(r.name) << "</string>"
              << "<key>region</key><integer>" << SInt32(code("US  ")) << "</integer>"
              << "<key>language</key><integer>" << SInt32(code("en  ")) << "</integer>"
              << "<key>version</key><integer>" << SInt32(code(r.version)) << "</integer>";
            // The value cycles through the eight settings of bits 29 to 31 by position: index 2
            // gives 0x40000000, and index 5 gives 0xA0000000, written as -1610612736.
            if (r.information)
                x << "<key>information</key><integer>" << SInt32(UInt32(i % 8) << 29)
                  << "</integer>";
            // The path is made absolute with this run's root, which is why transcribe has to take
            // the root out again. Without a path there is no appinfo at all, whatever the creator
            // says.
            if (!r.appPath.empty()) {
                x << "<key>appinfo</key><dict><key>path</key><string>"
                  << xmlEscape(root + r.appPath) << "</string>";
                if (r.creator != "-")
                    x << "<key>creator</key><string>" << r.creator << "</string>";
                x << "</dict>";
            }
            x << "</dict>\n";
        }
        x << "</array>\n";
    }
    x << "</dict>\n</plist>\n";
    return x.str();
}

// The path starts at the domain's root, so callers put the root before it to reach the disk. App 7
// gives a name ending in "App 0007.app".
std::string bundleOf(int app)
{
    char buf[64];
    snprintf(buf, sizeof buf, "/Applications/Varno Software/App %04d.app", app);
    return buf;
}

std::string appNamed(int app, size_t length = 0)
{
    char buf[32];
    snprintf(buf, sizeof buf, "Application %04d", app);
    std::string name = buf;
    // Pads the 16-character name with x, so a length of 1000 adds 984 of them. A length below 16
    // would cut off digits and make names collide.
    if (length) name.resize(length, 'x');
    return name;
}

std::string recordNamed(int r)
{
    char buf[32];
    // Two digits are a minimum, not a limit: record 199 of the 200-record shapes becomes "Record
    // 199", so names stay distinct.
    snprintf(buf, sizeof buf, "Record %02d", r);
    return buf;
}

// `apps` applications of `perApp` records, every `every`-th record (the
// first included; 0: none) naming its application's bundle.
std::vector<App> regular(int apps, int perApp, int every, size_t nameLength = 0)
{
    std::vector<App> out;
    for (int a = 0; a < apps; ++a) {
        App app{appNamed(a, nameLength), {}};
        for (int r = 0; r < perApp; ++r) {
            Record one = rec(recordNamed(r));
            // With 10 records and every third chosen, records 0, 3, 6 and 9 name the bundle.
            // Testing every first avoids a division by zero.
            if (every > 0 && r % every == 0) one.appPath = bundleOf(a);
            app.records.push_back(one);
        }
        out.push_back(app);
    }
    return out;
}

// A store on every rejecting path the checks have: elements that are not
// records, application files gone, changed or unnamed, Varno Develop below
// its minimum, core products' own records, a record that does not decode, a
// name too long for a record's field.
std::vector<App> mixed()
{
    std::vector<App> apps;
    App a{"Application 0000", {}};
    // The first and last records of this application name an existing bundle with the matching
    // creator. Calls by name use only those two, so the rejected elements between them matter
    // through the scans and the array reads.
    a.records.push_back(rec("Record 00", "420 ", bundleOf(0)));
    Record notRecord = rec("x");
    notRecord.notADictionary = true;
    a.records.push_back(notRecord);
    // No fixture creates this bundle.
    a.records.push_back(rec("Record 02", "420 ", "/Applications/Varno Software/Gone.app"));
    // The fixture bundles are made with creator MrGl, so this one disagrees with the file on disk,
    // while the next record names no creator at all.
    a.records.push_back(rec("Record 03", "420 ", bundleOf(0), "VrDv"));
    a.records.push_back(rec("Record 04", "420 ", bundleOf(0), "-"));
    a.records.push_back(rec("Varno Develop", "410 "));
    a.records.push_back(rec("Varno Develop", "420 "));
    // Repeats the name of the record whose application is gone, this time with a bundle that
    // exists.
    a.records.push_back(rec("Record 02", "420 ", bundleOf(1)));
    // Something does exist at this path, but it is an ordinary file and not a bundle folder.
    a.records.push_back(rec("Record 08", "420 ", "/Applications/Plain file"));
    a.records.push_back(rec("Record 09", "420 ", bundleOf(0)));
    apps.push_back(a);
    apps.push_back({"MirelloGallery",
                    {rec("MirelloGallery", "100 "), rec("Record 01", "420 ", bundleOf(1))}});
    apps.push_back({"Varno Develop", {rec("Varno Develop"), rec("Record 01")}});
    // Without the information key this is still a dictionary, unlike the string element above.
    Record broken = rec("Record 00");
    broken.information = false;
    apps.push_back({"Broken", {broken}});
    // The name has 40 characters, which is also the length at which run cuts its labels, so it
    // appears whole in the transcript.
    apps.push_back({std::string(40, 'N'), {rec("Record 00"), rec("Record 01", "420 ", bundleOf(1))}});
    return apps;
}

struct Shape {
    // Also names the golden file, and run compares it with "mixed" to decide how many applications
    // to go through.
    const char *name;
    std::vector<App> apps;
};

std::vector<Shape> shapes()
{
    // The arguments are applications, records in each, the spacing of bundle paths and the name
    // length. With one record per application, as in 200apps-1, a spacing of 3 still gives every
    // record a path, because record 0 is always chosen.
    return {
        {"benchmark-30", regular(3, 10, 3)},
        {"1app-200-appinfo", regular(1, 200, 1)},
        {"1app-200-plain", regular(1, 200, 0)},
        {"20apps-10-appinfo", regular(20, 10, 1)},
        {"200apps-1", regular(200, 1, 3)},
        {"20apps-10-longnames", regular(20, 10, 3, 1000)},
        {"mixed", mixed()},
    };
}

// FNV-1a over bytes, for what a call delivered.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    // The state carries over between calls, so adding two blocks in turn gives the same digest as
    // adding them joined, and their order matters.
    void add(const void *p, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            h ^= static_cast<const UInt8 *>(p)[i];
            h *= 1099511628211ull;
        }
    }
    std::string hex() const
    {
        char buf[24];
        snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
        return buf;
    }
};

std::string text(CFStringRef s)
{
    if (!s) return "(none)";
    char buf[512];
    // The conversion fails when the text and its terminator do not fit in 512 bytes, and a fixed
    // marker then stands for it.
    return CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8) ? buf : "(long)";
}

// What the WithApp elements delivered: their bytes with the version
// string's pointer left out, then the version strings' texts, which are
// released here.
void addWithApp(Digest &d, std::string &versions, ZAVRecWithApp *recs, SInt32 n)
{
    // Goes through all n elements, including those the call did not fill, so callers must zero the
    // array first: a garbage pointer would be read and released here. An element left at zero adds
    // "(none);".
    for (SInt32 i = 0; i < n; ++i) {
        d.add(&recs[i], offsetof(ZAVRecWithApp, versionString));
        versions += text(recs[i].versionString) + ";";
        if (recs[i].versionString) CFRelease(recs[i].versionString);
        recs[i].versionString = nullptr;
    }
}

ZAVRec keyRecord(const std::string &name, UInt32 information = 0)
{
    ZAVRec r;
    // The filler makes bytes that a call leaves alone recognisable in the digest. The region,
    // language and version below differ from those storeXML writes, so a read that fills them in
    // changes the digest too.
    memset(&r, 0xA5, sizeof r);
    // Cuts a name too long for the field and always terminates it.
    snprintf(r.name, sizeof r.name, "%s", name.c_str());
    memcpy(r.region, "GB  ", 4);
    memcpy(r.language, "de  ", 4);
    memcpy(r.version, "430 ", 4);
    r.information = information;
    return r;
}

class ShapesTest : public DomainTest {
  protected:
    // Runs one call; its transcript: result, a digest of what it
    // delivered, the store's digest after it, and its lines, runs of equal
    // lines counted.
    std::string transcribe(const std::string &label, const std::function<SInt32(Digest &,
                                                                              std::string &)> &call)
    {
        // Each call starts from the same store, so the calls can be reordered or removed without
        // changing each other's results.
        zavtest::writeFile(storePath(), store_);
        zavtest::clearSyslogLines();
        Digest d;
        std::string extra;
        SInt32 result = 0;
        std::string console = zavtest::captureStderr([&] { result = call(d, extra); });
        std::vector<std::string> lines = zavtest::takeSyslogLines();
        // Strips the start of a console line: two words, then a process name with its number in
        // brackets, all of which can change between runs.
        static const std::regex head(R"(^\S+ \S+ \S+\[\d+\] )");
        std::istringstream in(console);
        // Console lines go after all the syslog lines, so the transcript does not show how the two
        // were interleaved.
        for (std::string line; std::getline(in, line);)
            lines.push_back("console: " + std::regex_replace(line, head, ""));
        // The store as written, without the domain's root (a new folder every run).
        const std::string stored = zavtest::readFile(storePath());
        std::string relative = stored;
        // The search starts from the beginning each time and ends only because the replacement
        // does not bring the root back. Were the root left in, the digest would change with every
        // run.
        for (size_t at; (at = relative.find(domain().root())) != std::string::npos;)
            relative.replace(at, domain().root().size(), "R");
        Digest after;
        after.add(relative.data(), relative.size());

        std::ostringstream out;
        // "unchanged" means byte for byte equal to what was put there; a store saved again with
        // the same content in another layout gets a digest.
        out << "== " << label << " -> " << result << " delivered " << d.hex() << " store "
            << (stored == store_ ? std::string("unchanged") : after.hex()) << "\n";
        if (!extra.empty()) out << "   versions " << extra << "\n";
        for (size_t i = 0; i < lines.size();) {
            size_t j = i;
            // Only neighbouring equal lines are merged, so the order is kept: A, A, B, A becomes A
            // (x2), B, A.
            while (j < lines.size() && lines[j] == lines[i])
                ++j;
            std::string line = lines[i];
            for (size_t at; (at = line.find(domain().root())) != std::string::npos;)
                line.replace(at, domain().root().size(), "R");
            out << "   " << line;
            if (j - i > 1) out << " (x" << j - i << ")";
            out << "\n";
            i = j;
        }
        return out.str();
    }

    std::string run(const Shape &shape)
    {
        // Fixture bundles: Varno Software's applications, and a plain file.
        if (!zavtest::fileExists(domain().appsDir() + "/Plain file")) {
            // The 200 bundles cover the largest number of applications in a shape. Each has its
            // own version, so a version string taken from the wrong bundle shows.
            for (int a = 0; a < 200; ++a)
                zavtest::makeBundle(
                    domain().root() + bundleOf(a),
                    zavtest::infoPlist({{"CFBundleVersion", "4.2." + std::to_string(a)}}), "MrGl");
            zavtest::makeBundle(domain().makerDir() + "/MirelloGallery.app",
                                zavtest::infoPlist({{"CFBundleVersion", "1.0.0"}}), "MrGl");
            // Written last, because its presence is what tells later shapes that all the bundles
            // are already there.
            zavtest::writeFile(domain().appsDir() + "/Plain file", "x");
        }
        store_ = storeXML(domain().root(), shape.apps);

        std::string out;
        // Counts the elements that are not records too, so the arrays for the whole-store reads
        // have room for every element in the store.
        SInt32 total = 0;
        for (const App &app : shape.apps)
            total += static_cast<SInt32>(app.records.size());
        for (const App &app : shape.apps) {
            const char *appName = app.name.c_str();
            const SInt32 n = static_cast<SInt32>(app.records.size());
            const std::string first = app.records.front().name;
            const std::string last = app.records.back().name;
            // Keeps the 1000-character names from filling every label.
            const std::string at = app.name.substr(0, 40) + ": ";
            // An application with a single record gets the same calls twice, and the golden files
            // contain both.
            for (const std::string &name : {first, last}) {
                out += transcribe(at + "ZAVRecRead " + name, [&](Digest &d, std::string &) {
                    ZAVRec r = keyRecord(name);
                    SInt32 got = ZAVRecRead(appName, &r);
                    d.add(&r, sizeof r);
                    return got;
                });
                out += transcribe(at + "ZAVRecReadWithApp " + name, [&](Digest &d, std::string &v) {
                    ZAVRecWithApp r;
                    // Zeroed rather than filled with 0xA5, because addWithApp releases any version
                    // string that is not null.
                    memset(&r, 0, sizeof r);
                    SInt32 got = ZAVRecReadWithApp(appName, name.c_str(), &r);
                    addWithApp(d, v, &r, 1);
                    return got;
                });
            }
            out += transcribe(at + "ZAVRecArrayRead", [&](Digest &d, std::string &) {
                std::vector<ZAVRec> recs(static_cast<size_t>(n));
                memset(recs.data(), 0xA5, recs.size() * sizeof(ZAVRec));
                SInt32 got = ZAVRecArrayRead(appName, n, recs.data());
                d.add(recs.data(), recs.size() * sizeof(ZAVRec));
                return got;
            });
            out += transcribe(at + "ZAVRecArrayReadWithApp", [&](Digest &d, std::string &v) {
                std::vector<ZAVRecWithApp> recs(static_cast<size_t>(n));
                memset(recs.data(), 0, recs.size() * sizeof(ZAVRecWithApp));
                SInt32 got = ZAVRecArrayReadWithApp(appName, n, recs.data());
                // Passes n and not the call's result, so elements left unfilled, or filled before
                // a failure, are part of the transcript as well.
                addWithApp(d, v, recs.data(), n);
                return got;
            });
            out += transcribe(at + "ZAVRecGetCount",
                              [&](Digest &, std::string &) { return ZAVRecGetCount(appName); });
            out += transcribe(at + "ZAVRecItemRead " + last, [&](Digest &d, std::string &) {
                // If the call fails without writing a value, this pattern is what enters the
                // digest.
                UInt32 value = 0x5A5A5A5A;
                SInt32 got = ZAVRecItemRead(appName, last.c_str(), kZAVItemVersion, &value);
                d.add(&value, sizeof value);
                return got;
            });
            out += transcribe(at + "ZAVRecReadAppInfo " + last, [&](Digest &d, std::string &) {
                ZAVAppInfo info;
                memset(&info, 0xA5, sizeof info);
                SInt32 got = ZAVRecReadAppInfo(appName, last.c_str(), &info);
                // Only the creator enters the digest; the other bytes of info stay out of the
                // transcript.
                d.add(&info.creator, sizeof info.creator);
                return got;
            });
            out += transcribe(at + "ZAVRecWrite " + last, [&](Digest &, std::string &) {
                // Has the last record's name but other field values, so a save that goes through
                // shows in the store's digest.
                ZAVRec r = keyRecord(last, 1u << 30);
                return ZAVRecWrite(appName, &r);
            });
            out += transcribe(at + "ZAVRecItemWrite " + last, [&](Digest &, std::string &) {
                UInt32 value = 1;
                return ZAVRecItemWrite(appName, last.c_str(), kZAVItemInformationBit29, &value);
            });
            out += transcribe(at + "ZAVRecDelete " + first, [&](Digest &, std::string &) {
                ZAVRec r = keyRecord(first);
                return ZAVRecDelete(appName, &r);
            });
            // Only the first application of a regular store: the others
            // take the same paths.
            if (std::string(shape.name) != "mixed") break;
        }
        // The whole-store calls run once per shape, after the loop, and also cover the
        // applications that the loop skipped.
        out += transcribe("ZAVRecGetAllCount",
                          [&](Digest &, std::string &) { return ZAVRecGetAllCount(); });
        out += transcribe("ZAVRecAllRead", [&](Digest &d, std::string &) {
            std::vector<ZAVRecAll> recs(static_cast<size_t>(total));
            memset(recs.data(), 0xA5, recs.size() * sizeof(ZAVRecAll));
            SInt32 got = ZAVRecAllRead(total, recs.data());
            d.add(recs.data(), recs.size() * sizeof(ZAVRecAll));
            return got;
        });
        out += transcribe("ZAVRecAllReadWithApp", [&](Digest &d, std::string &v) {
            std::vector<ZAVRecWithApp> recs(static_cast<size_t>(total));
            memset(recs.data(), 0, recs.size() * sizeof(ZAVRecWithApp));
            SInt32 got = ZAVRecAllReadWithApp(total, recs.data());
            addWithApp(d, v, recs.data(), total);
            return got;
        });
        return out;
    }

    // The current shape's store text, set by run before the first transcribe, which both writes it
    // to disk and compares the result with it.
    std::string store_;
};

TEST_F(ShapesTest, ResultsDeliveriesAndLinesAreThoseOfTheLibraryBefore)
{
    for (const Shape &shape : shapes()) {
        SCOPED_TRACE(shape.name);
        const std::string got = run(shape);
        const std::string golden =
            std::string(ZAV_TEST_SOURCE_DIR) + "/tests/shapes/golden/" + shape.name + ".txt";
        // In this mode the transcripts are only written: nothing is compared, and the golden files
        // need not exist.
        if (const char *folder = getenv("ZAV_SHAPES_WRITE")) {
            zavtest::writeFile(std::string(folder) + "/" + shape.name + ".txt", got);
            continue;
        }
        // A missing golden file ends the whole test, while a difference below is recorded and the
        // next shape still runs.
        ASSERT_TRUE(zavtest::fileExists(golden)) << golden;
        const std::string want = zavtest::readFile(golden);
        if (got == want) continue;
        // The first transcript that differs, whole, rather than the files.
        std::istringstream a(got), b(want);
        std::string la, lb;
        int line = 0;
        while (std::getline(a, la) && std::getline(b, lb) && la == lb)
            ++line;
        ADD_FAILURE() << shape.name << ", line " << line + 1 << ":\n  now:    " << la
                      << "\n  before: " << lb;
    }
}

} // namespace
