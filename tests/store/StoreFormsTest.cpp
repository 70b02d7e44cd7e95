// The store in every form the parse reads: binary ("bplist00", as plutil,
// defaults, plistlib and libplist write it) and XML declared in Mac Roman
// or Windows Latin 1. Every exported read gives exactly what it gives on
// the UTF-8 XML twin, and the first write saves UTF-8 XML keeping every
// other value of the store.

#include "StoreFixture.hpp"

#include <cstddef>
#include <cstring>

using fixture::appInfoEntry;
using fixture::recDict;

namespace {

class StoreForms : public zavtest::DomainTest {
  protected:
    // An application the appinfo entries name: one exists with its
    // creator, one does not.
    std::string bundle()
    {
        const std::string path = domain().root() + "/Tools/Tool.app";
        zavtest::makeBundle(
            path, zavtest::infoPlist({{"CFBundleVersion", "4.2"}, {"CFBundlePackageType", "APPL"}}),
            "TOOL");
        return path;
    }

    // A store with accented application and record names, records the
    // plain reads take and pass over, and values the library never looks
    // at: dates, data, reals, nested containers, unknown keys.
    std::string literal(const std::string &tool)
    {
        return "{'Caf\\u00e9 Cr\\u00e8me \\u2013 \\u00dcber': [" +
               recDict("R\\u00e9glages", "420 ", 0x80000000u, appInfoEntry(tool, "TOOL")) + ", " +
               recDict("Gone", "420 ", 0, appInfoEntry("/nonexistent-zav/Gone.app", "GONE")) +
               ", 'not a record', " +
               recDict("Extra", "500 ", 0x20000000u,
                       ", 'when': datetime.datetime(1999, 12, 31, 23, 59, 59), "
                       "'blob': b'\\x00\\xff', 'ratio': 0.75, 'nested': {'a': [1, 2.5, True]}") +
               "], 'Varno Develop': [" + recDict("Varno Develop", "410 ") + ", " +
               recDict("Varno Develop", "421 ") + "], 'Other': [" + recDict("One") +
               "], 'Not a list': 'text', 'Stamp': datetime.datetime(2024, 2, 29, 12, 0, 0)}";
    }
};

using zavtest::hex;

// A record's stored fields (not `reserved`, which reads leave alone).
std::string recText(const ZAVRec &r)
{
    return hex(&r, offsetof(ZAVRec, reserved));
}

std::string withAppText(ZAVRecWithApp &w)
{
    std::string s = hex(w.appName, sizeof w.appName) + "/" + recText(w.rec) + "/" +
                    std::to_string(w.installed) + "/" + hex(w.installedVersion, 4) + "/";
    if (w.versionString) {
        char text[256] = "";
        CFStringGetCString(w.versionString, text, sizeof text, kCFStringEncodingUTF8);
        s += text;
        CFRelease(w.versionString);
        w.versionString = nullptr;
    }
    return s;
}

// What every exported read gives on the store as it lies, results and
// filled records, one line each.
std::string everyRead()
{
    const char *app = "Caf\xC3\xA9 Cr\xC3\xA8me \xE2\x80\x93 \xC3\x9C"
                      "ber";
    std::string out;
    auto line = [&](const std::string &what, SInt32 result, const std::string &filled) {
        out += what + " " + std::to_string(result) + " " + filled + "\n";
    };
    for (const char *name : {"R\xC3\xA9glages", "Gone", "Extra", "Missing"}) {
        ZAVRec r = fixture::request(name);
        line(std::string("Read ") + name, ZAVRecRead(app, &r), recText(r));
        r = fixture::request(name);
        line(std::string("ReadInstaller ") + name, ZAVRecReadInstaller(app, &r), recText(r));
        ZAVRecWithApp w = {};
        const SInt32 result = ZAVRecReadWithApp(app, name, &w);
        line(std::string("ReadWithApp ") + name, result, withAppText(w));
        ZAVAppInfo info = {};
        line(std::string("ReadAppInfo ") + name, ZAVRecReadAppInfo(app, name, &info),
             hex(&info, sizeof info));
        UInt32 value = 0;
        line(std::string("ItemRead ") + name, ZAVRecItemRead(app, name, kZAVItemVersion, &value),
             std::to_string(value));
    }
    for (const char *list : {app, "Varno Develop", "Other", "Not a list", "Absent"}) {
        ZAVRec recs[8] = {};
        SInt32 n = ZAVRecArrayRead(list, 8, recs);
        std::string filled;
        for (SInt32 i = 0; i < n; ++i)
            filled += recText(recs[i]) + ",";
        line(std::string("ArrayRead ") + list, n, filled);
        n = ZAVRecArrayReadInstaller(list, 8, recs);
        line(std::string("ArrayReadInstaller ") + list, n, "");
        ZAVRecWithApp w[8] = {};
        n = ZAVRecArrayReadWithApp(list, 8, w);
        filled.clear();
        for (SInt32 i = 0; i < n; ++i)
            filled += withAppText(w[i]) + ",";
        line(std::string("ArrayReadWithApp ") + list, n, filled);
        line(std::string("GetCount ") + list, ZAVRecGetCount(list), "");
    }
    ZAVRecAll all[16] = {};
    SInt32 n = ZAVRecAllRead(16, all);
    std::string filled;
    for (SInt32 i = 0; i < n; ++i)
        filled += std::string(all[i].appName) + ":" + recText(all[i].rec) + ",";
    line("AllRead", n, filled);
    ZAVRecWithApp w[16] = {};
    n = ZAVRecAllReadWithApp(16, w);
    filled.clear();
    for (SInt32 i = 0; i < n; ++i)
        filled += withAppText(w[i]) + ",";
    line("AllReadWithApp", n, filled);
    line("GetAllCount", ZAVRecGetAllCount(), "");
    return out;
}

// The store's bytes in each form, from the same value.
struct Form {
    const char *name;
    std::string (*bytes)(const std::string &literal);
};

std::string reencoded(const std::string &literal, const char *declared, const char *codec)
{
    std::string out;
    EXPECT_EQ(
        zavtest::runPython("import plistlib,sys,datetime\n"
                           "x=plistlib.dumps(eval(sys.argv[1])).decode('utf-8')\n"
                           "x=x.replace('encoding=\"UTF-8\"','encoding=\"'+sys.argv[2]+'\"')\n"
                           "sys.stdout.buffer.write(x.encode(sys.argv[3]))\n",
                           {literal, declared, codec}, &out),
        0);
    return out;
}

const Form kForms[] = {
    {"binary", [](const std::string &l) { return zavtest::plistlibDumps(l, true); }},
    {"Mac Roman", [](const std::string &l) { return reencoded(l, "macintosh", "mac_roman"); }},
    {"x-mac-roman", [](const std::string &l) { return reencoded(l, "x-mac-roman", "mac_roman"); }},
    {"Windows Latin 1",
     [](const std::string &l) { return reencoded(l, "windows-1252", "cp1252"); }},
};

TEST_F(StoreForms, ReadsGiveWhatTheyGiveOnTheUTF8Twin)
{
    const std::string value = literal(bundle());
    const std::string twin = zavtest::plistlibDumps(value);
    ASSERT_FALSE(twin.empty());
    zavtest::writeFile(storePath(), twin);
    const std::string expected = everyRead();
    // The accented names come out as UTF-8, and the reads see the records.
    ASSERT_NE(expected.find("AllRead 4 Caf\xC3\xA9 Cr\xC3\xA8me \xE2\x80\x93 \xC3\x9C"
                            "ber:"),
              std::string::npos)
        << expected;
    ASSERT_NE(expected.find("Read R\xC3\xA9glages 1 "), std::string::npos) << expected;
    for (const Form &form : kForms) {
        SCOPED_TRACE(form.name);
        const std::string bytes = form.bytes(value);
        ASSERT_FALSE(bytes.empty());
        ASSERT_NE(bytes, twin);
        zavtest::writeFile(storePath(), bytes);
        const long live = ZAVCompatGetLiveObjectCount();
        EXPECT_EQ(everyRead(), expected);
        EXPECT_EQ(ZAVCompatGetLiveObjectCount(), live);
        EXPECT_EQ(zavtest::readFile(storePath()), bytes); // reads never save
    }
}

TEST_F(StoreForms, FirstWriteSavesUTF8XMLKeepingEveryOtherValue)
{
    const std::string value = literal(bundle());
    std::string changed = value;
    const std::string other = "'Other': [" + recDict("One") + "]";
    changed.replace(changed.find(other), other.size(),
                    "'Other': [" + recDict("One") + ", " + recDict("Two", "100 ") + "]");
    for (const Form &form : kForms) {
        SCOPED_TRACE(form.name);
        zavtest::writeFile(storePath(), form.bytes(value));
        const ZAVRec two = fixture::rec("Two", "100 ");
        ASSERT_EQ(ZAVRecWrite("Other", &two), 1);
        const std::string saved = zavtest::readFile(storePath());
        EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
        EXPECT_EQ(saved, zavtest::plistlibDumps(changed));
    }
}

// A binary store may hold a text XML 1.0 cannot carry (Core Foundation
// writes one as it is): the reads go on, and a write fails, leaving the
// store as it was, until the text is mended.
TEST_F(StoreForms, TextXMLCannotCarryKeepsReadsAndStopsWrites)
{
    const std::string bytes = zavtest::plistlibDumps(
        "{'App': [" + recDict("One", "420 ", 0, ", 'note': 'bell \\x07'") + "]}", true);
    zavtest::writeFile(storePath(), bytes);
    ZAVRec r = fixture::request("One");
    EXPECT_EQ(ZAVRecRead("App", &r), 1);
    EXPECT_EQ(fixture::field(r.version), "420 ");
    EXPECT_EQ(ZAVRecGetCount("App"), 1);
    const ZAVRec two = fixture::rec("Two");
    EXPECT_EQ(ZAVRecWrite("App", &two), 0);
    EXPECT_EQ(zavtest::readFile(storePath()), bytes);
}

// A binary store is as strict as an XML one: a top object that is not a
// dictionary, or a broken file, fails every read and every write, and the
// file stays as it was.
TEST_F(StoreForms, BrokenBinaryStoresFailAndStayUntouched)
{
    std::string good = zavtest::plistlibDumps("{'App': [" + recDict("One") + "]}", true);
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"top array", zavtest::plistlibDumps("[" + recDict("One") + "]", true)},
        {"truncated", good.substr(0, good.size() - 5)},
        {"object count 2^62",
         std::string(good).replace(good.size() - 24, 8, std::string("\x40\0\0\0\0\0\0\0", 8))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zavtest::writeFile(storePath(), c.bytes);
        ZAVRec r = fixture::request("One");
        EXPECT_EQ(ZAVRecRead("App", &r), 0);
        EXPECT_EQ(ZAVRecGetCount("App"), 0);
        const ZAVRec two = fixture::rec("Two");
        EXPECT_EQ(ZAVRecWrite("App", &two), 0);
        EXPECT_EQ(zavtest::readFile(storePath()), c.bytes);
    }
}

} // namespace
