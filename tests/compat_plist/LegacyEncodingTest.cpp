// XML declared in a single-byte encoding other than the four expat knows:
// read through a table iconv builds, to the tree of the UTF-8 twin; what
// is not a single-byte encoding iconv knows fails with a message. plistlib
// (whose expat asks Python's codecs) judges the names Python knows.

#include "PlistHelpers.hpp"

#include <thread>

using namespace plisttest;

namespace {

// A document in an encoding: its UTF-8 text converted by Python's codec,
// with the declaration naming the encoding as given.
std::string encoded(const std::string &utf8Body, const char *declared, const char *codec)
{
    std::string out;
    EXPECT_EQ(zavtest::runPython("import sys\n"
                                 "x='<?xml version=\"1.0\" encoding=\"'+sys.argv[2]+'\"?>\\n'\n"
                                 "x+='<plist version=\"1.0\">'+sys.argv[1]+'</plist>\\n'\n"
                                 "sys.stdout.buffer.write(x.encode(sys.argv[3]))\n",
                                 {utf8Body, declared, codec}, &out),
              0)
        << declared;
    return out;
}

std::string utf8Doc(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
           "</plist>\n";
}

struct Legacy {
    const char *declared;
    const char *codec;       // Python's name, to write the document
    bool pythonKnowsTheName; // plistlib can read it too
    const char *text;        // UTF-8
};

const Legacy kLegacy[] = {
    {"macintosh", "mac_roman", true,
     "Caf\xC3\xA9 Cr\xC3\xA8me \xE2\x88\x82\xC6\x92\xE2\x80\xA0 \xE2\x88\x86 \xEF\xA3\xBF"},
    {"x-mac-roman", "mac_roman", false,
     "\xC3\x9C"
     "ber \xE2\x80\x93 \xC3\xB1 \xEF\xA3\xBF"},
    {"windows-1252", "cp1252", true, "Caf\xC3\xA9 \xE2\x82\xAC \xC5\x92 \xE2\x80\xB0"},
    {"WINDOWS-1252", "cp1252", true, "\xC5\xBD\xC3\xA4\xC3\xBF"},
    {"ISO-8859-15", "iso8859_15", true, "\xE2\x82\xAC \xC5\xA0 \xC5\xBE \xC5\x93"},
    {"KOI8-R", "koi8_r", true, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
    {"x-mac-cyrillic", "mac_cyrillic", false, "\xD0\x9F\xD1\x80\xD0\xB8"},
    {"latin1", "latin_1", true, "\xC3\xA9\xC3\xBF"},
    {"CP437", "cp437", true, "\xE2\x95\x94\xC3\x87"},
};

std::string bodyWith(const std::string &text)
{
    return "<dict><key>" + text + "</key><array><string>" + text +
           " &amp; more</string>"
           "<string></string></array><key>plain</key><string>x</string></dict>";
}

TEST(LegacyEncoding, ReadsAsTheUTF8Twin)
{
    for (const Legacy &e : kLegacy) {
        SCOPED_TRACE(e.declared);
        const std::string body = bodyWith(e.text);
        const std::string bytes = encoded(body, e.declared, e.codec);
        ASSERT_FALSE(bytes.empty());
        ASSERT_NE(bytes, utf8Doc(body)); // the text really is in another encoding
        const long before = ZAVCompatGetLiveObjectCount();
        for (CFOptionFlags m :
             {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves}) {
            std::string error, why;
            auto tree = parse(bytes, m, &error);
            ASSERT_TRUE(tree) << error;
            auto twin = parse(utf8Doc(body), m);
            ASSERT_TRUE(twin);
            EXPECT_TRUE(sameTree(tree.get(), twin.get(), &why)) << why;
        }
        EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
        if (e.pythonKnowsTheName) {
            std::string detail;
            auto tree = parse(bytes);
            EXPECT_TRUE(plistlibReadsAs(bytes, toPython(tree.get()), &detail)) << detail;
        }
    }
}

// Multi-byte and stateful encodings, names iconv does not know, names with
// iconv's suffixes, and an encoding that is not ASCII underneath: each a
// clean failure, even for a document of plain ASCII.
TEST(LegacyEncoding, WhatIsNotASingleByteEncodingFails)
{
    const char *refused[] = {"Shift_JIS",
                             "EUC-JP",
                             "GB18030",
                             "BIG5",
                             "UTF-7",
                             "UTF-32",
                             "UCS-2",
                             "ISO-2022-JP",
                             "x-bogus-enc",
                             "IBM037",
                             "ISO-8859-1//TRANSLIT"};
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        const std::string doc = "<?xml version=\"1.0\" encoding=\"" + std::string(name) +
                                "\"?>\n<plist version=\"1.0\"><string>abc</string></plist>\n";
        std::string error;
        EXPECT_FALSE(parse(doc, kCFPropertyListImmutable, &error));
        EXPECT_FALSE(error.empty());
    }
    // A byte the encoding leaves undefined is malformed text.
    std::string undefined = utf8Doc("<string>a\x81z</string>");
    undefined.replace(undefined.find("UTF-8"), 5, "windows-1252");
    std::string error;
    EXPECT_FALSE(parse(undefined, kCFPropertyListImmutable, &error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

// The tables are built once per process and kept, a few of them; threads
// that read documents in many encodings at once (more than are kept) all
// get the right text.
TEST(LegacyEncoding, ManyEncodingsOnManyThreads)
{
    struct Doc {
        std::string bytes;
        std::string text;
    };
    std::vector<Doc> docs;
    const struct {
        const char *declared, *codec, *text;
    } more[] = {
        {"ISO-8859-2", "iso8859_2", "\xC5\x81\xC3\xB3\xC4\x87"},
        {"ISO-8859-5", "iso8859_5", "\xD0\x96"},
        {"ISO-8859-7", "iso8859_7", "\xCE\xA9"},
        {"CP1250", "cp1250", "\xC5\x81"},
        {"CP1251", "cp1251", "\xD0\x96"},
        {"CP850", "cp850", "\xC3\x86"},
        {"KOI8-U", "koi8_u", "\xD2\x90"},
    };
    for (const Legacy &e : kLegacy)
        docs.push_back(
            {encoded("<string>" + std::string(e.text) + "</string>", e.declared, e.codec), e.text});
    for (const auto &e : more)
        docs.push_back(
            {encoded("<string>" + std::string(e.text) + "</string>", e.declared, e.codec), e.text});
    std::vector<CFRef<CFDataRef>> data;
    for (const Doc &d : docs)
        data.push_back(makeData(d.bytes));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                const size_t i =
                    (static_cast<size_t>(t) * 7 + static_cast<size_t>(round)) % docs.size();
                CFPropertyListRef p = CFPropertyListCreateFromXMLData(
                    nullptr, data[i].get(), kCFPropertyListImmutable, nullptr);
                if (!p || CFGetTypeID(p) != CFStringGetTypeID() ||
                    zavcf::str(p)->utf8 != docs[i].text)
                    ++wrong;
                if (p) CFRelease(p);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
