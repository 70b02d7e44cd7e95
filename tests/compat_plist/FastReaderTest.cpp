// Our tokeniser of the writers' form against expat: it reads what the
// library, plistlib, Core Foundation and libplist write, giving the very
// tree expat gives; it leaves to expat everything else, so that every
// document gives the tree or the message it gives when expat alone reads
// it; and its texts, byte checks and bounds hold wherever a byte falls.

#include "PlistHelpers.hpp"

#include "FileAccess.h"
#include <ZAVCompat/Testing.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace plisttest;

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const std::string kDoctype = "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

std::string plist(const std::string &body)
{
    return kDeclaration + kDoctype + "<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

struct Reading {
    CFRef<CFPropertyListRef> tree;
    std::string error;
    bool ours = false; // read by our tokeniser
};

// The document read in one mutability, by the reader as it runs or by
// expat alone; the switch is left as this run of the tests has it.
Reading read(const std::string &bytes, CFOptionFlags mutability, bool expatOnly)
{
    long oursBefore = 0, expatBefore = 0, oursAfter = 0, expatAfter = 0;
    ZAVCompatSetXmlReadByExpatOnly(expatOnly);
    ZAVCompatGetXmlDocumentsRead(&oursBefore, &expatBefore);
    Reading r;
    r.tree = parse(bytes, mutability, &r.error);
    ZAVCompatGetXmlDocumentsRead(&oursAfter, &expatAfter);
    ZAVCompatSetXmlReadByExpatOnly(readByExpatOnly());
    r.ours = oursAfter > oursBefore;
    EXPECT_EQ(oursAfter - oursBefore + expatAfter - expatBefore, bytes.empty() ? 0 : 1)
        << "each document is read by one of the two";
    return r;
}

// Both readers give the same in every mutability; whether ours read it (in
// every mutability alike) in *ours.
::testing::AssertionResult sameAsExpat(const std::string &bytes, bool *ours)
{
    bool any = false, all = true;
    for (CFOptionFlags m : {kCFPropertyListImmutable, kCFPropertyListMutableContainers,
                            kCFPropertyListMutableContainersAndLeaves}) {
        const Reading asRun = read(bytes, m, false), byExpat = read(bytes, m, true);
        any |= asRun.ours;
        all &= asRun.ours;
        if (!asRun.tree != !byExpat.tree)
            return ::testing::AssertionFailure()
                   << "one reads it, the other refuses it: \"" << asRun.error << "\" / \""
                   << byExpat.error << "\"";
        std::string why;
        if (asRun.tree && !sameTree(asRun.tree.get(), byExpat.tree.get(), &why))
            return ::testing::AssertionFailure() << "trees differ at " << why;
        if (asRun.error != byExpat.error)
            return ::testing::AssertionFailure()
                   << "messages differ: \"" << asRun.error << "\" / \"" << byExpat.error << "\"";
    }
    if (any != all) return ::testing::AssertionFailure() << "read by ours in some mutabilities";
    *ours = all;
    return ::testing::AssertionSuccess();
}

std::string plistutilXml(const std::string &xml)
{
    // libplist's own XML of the same tree: plistutil converts it to the
    // binary form and back.
    const std::string script = "import subprocess,sys,tempfile,os\n"
                               "d=tempfile.mkdtemp()\n"
                               "a,b,c=(os.path.join(d,n) for n in 'abc')\n"
                               "open(a,'wb').write(sys.argv[1].encode('latin-1'))\n"
                               "subprocess.run(['plistutil','-i',a,'-o',b,'-f','bin'],check=True)\n"
                               "subprocess.run(['plistutil','-i',b,'-o',c,'-f','xml'],check=True)\n"
                               "sys.stdout.buffer.write(open(c,'rb').read())\n";
    std::string latin1;
    for (unsigned char c : xml)
        latin1 += c < 0x80 ? std::string(1, static_cast<char>(c))
                           : std::string{static_cast<char>(0xC0 | c >> 6),
                                         static_cast<char>(0x80 | (c & 0x3F))};
    std::string out;
    return zavtest::runPython(script, {latin1}, &out) == 0 ? out : std::string();
}

// Every writer's form of a tree with every kind of value is ours to read,
// and reads as expat reads it.
TEST(FastReader, ReadsWhatTheWritersWrite)
{
    const std::string tree =
        "{'s': 'a&b<c>d \"q\" \\'a\\' ]> caf\\u00e9 \\u65e5 \\U0001f600', 'e': '', "
        "'i': [0, -1, 2**63 - 1, -2**63, 2**64 - 1, 1431511072], 'r': [1.5, -0.0, 1e300, 0.1], "
        "'b': [True, False], 'd': datetime.datetime(2001, 1, 1, 12, 30, 5), "
        "'data': b'\\x00\\x01\\xff' * 30, 'empty': {}, 'none': [], "
        "'deep': [[{'k': [{'': 'x'}]}]], 'Record 07': {'name': 'Record 07', 'version': 875704352}}";
    const std::string byPlistlib = zavtest::plistlibDumps(tree);
    ASSERT_FALSE(byPlistlib.empty());
    bool ok = false;
    const std::string byUs = render(parse(byPlistlib).get(), &ok);
    ASSERT_TRUE(ok);
    const std::string byLibplist = plistutilXml(byPlistlib);
    ASSERT_FALSE(byLibplist.empty()) << "is plistutil, of libplist-utils, installed?";
    // Core Foundation's form, as it writes an Info.plist.
    const std::string byCoreFoundation =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n\t<key>CFBundleExecutable</key>\n"
        "\t<string>App</string>\n\t<key>CFBundleVersion</key>\n\t<string>4.2.0</string>\n"
        "\t<key>LSRequiresCarbon</key>\n\t<true/>\n\t<key>Icon</key>\n\t<data>\n"
        "\tAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\n"
        "\tMDEyMw==\n\t</data>\n\t<key>Empty</key>\n\t<string></string>\n"
        "\t<key>Nested</key>\n\t<array>\n\t\t<dict/>\n\t\t<array/>\n\t</array>\n"
        "</dict>\n</plist>\n";
    std::string crlf;
    for (char c : byCoreFoundation)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const struct {
        const char *writer;
        std::string bytes;
    } cases[] = {
        {"plistlib", byPlistlib},
        {"the library's writer", byUs},
        {"libplist", byLibplist},
        {"Core Foundation", byCoreFoundation},
        {"Core Foundation, lines ended by CR LF", crlf},
        {"no declaration or DOCTYPE",
         "<plist><dict><key>a</key><integer> 12 </integer><key>b</key><real>nan</real>"
         "<key>c</key><date>2020-01-02T03:04:05Z</date></dict></plist>\n\n"},
        {"a declaration in single quotes, any case, spaced",
         "<?xml version='1.0' encoding='utf-8' ?>\r\n<plist version='1.0' ><true/></plist >"},
        {"a top-level value without <plist>", "<?xml version=\"1.0\"?><array><string/></array>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.writer);
        bool ours = false;
        EXPECT_TRUE(sameAsExpat(c.bytes, &ours));
        EXPECT_TRUE(ours);
    }
}

// Each document of another form, and each fault, is left to expat: the
// tree or the message is exactly expat's.
TEST(FastReader, LeavesEverythingElseToExpat)
{
    std::string deep;
    for (int i = 0; i <= ZAV_PLIST_MAX_DEPTH; ++i)
        deep += "<array>";
    for (int i = 0; i <= ZAV_PLIST_MAX_DEPTH; ++i)
        deep += "</array>";
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        // Read, by expat.
        {"a comment", plist("<!-- c --><true/>")},
        {"a comment in a text", plist("<string>a<!-- c -->b</string>")},
        {"CDATA", plist("<string><![CDATA[<raw> & ]]></string>")},
        {"a processing instruction", plist("<?pi x?><true/>")},
        {"another DOCTYPE", "<!DOCTYPE plist SYSTEM \"plist.dtd\"><plist><true/></plist>"},
        {"a DOCTYPE with an internal subset", "<!DOCTYPE plist [ ]><plist><true/></plist>"},
        {"a DOCTYPE spelt otherwise",
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\"  "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist><true/></plist>"},
        {"Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>\xe9</string>"
                    "</plist>"},
        {"Latin-1 that looks like UTF-8",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>\xc3\xa9</string></plist>"},
        {"UTF-16 declared in bytes of eight bits",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><true/></plist>"},
        {"standalone", "<?xml version=\"1.0\" standalone=\"yes\"?><plist><true/></plist>"},
        {"XML 1.1", "<?xml version=\"1.1\"?><plist><true/></plist>"},
        {"a byte-order mark", "\xef\xbb\xbf<plist><true/></plist>"},
        {"another attribute", "<plist version=\"1.0\" x=\"y\"><true/></plist>"},
        {"another version", "<plist version=\"2.0\"><true/></plist>"},
        {"an attribute, not the version", "<plist x=\"1.0\"><true/></plist>"},
        {"an attribute of a dictionary", plist("<dict a=\"b\"/>")},
        {"an entity declared and used",
         "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><string>&e;</string></plist>"},
        {"a reference between elements", plist("<array>&#32;<true/></array>")},
        // Refused, by expat, with its message.
        {"an unknown element", plist("<dict><key>a</key><foo/></dict>")},
        {"an element in upper case", plist("<TRUE/>")},
        {"a name with a prefix", plist("<x:true/>")},
        {"an undefined entity", plist("<string>&nbsp;</string>")},
        {"a reference in upper case", plist("<string>&#X41;</string>")},
        {"a reference to NUL", plist("<string>&#0;</string>")},
        {"a reference beyond U+10FFFF", plist("<string>&#x110000;</string>")},
        {"a reference beyond 32 bits", plist("<string>&#4294967361;</string>")},
        {"a hexadecimal reference beyond 32 bits", plist("<string>&#x100000041;</string>")},
        {"a reference to a surrogate", plist("<string>&#xDFFF;</string>")},
        {"a reference not closed", plist("<string>&#65</string>")},
        {"\"]]>\" in a text", plist("<string>a]]>b</string>")},
        {"\"]]>\" after a reference", plist("<string>&amp;]]>b</string>")},
        {"U+FFFF", plist("<string>\xef\xbf\xbf</string>")},
        {"a surrogate in UTF-8", plist("<string>\xed\xb0\x80</string>")},
        {"an overlong form", plist("<string>\xe0\x9f\xbf</string>")},
        {"beyond U+10FFFF in UTF-8", plist("<string>\xf4\x90\x80\x80</string>")},
        {"a lone continuation byte", plist("<string>\x80</string>")},
        {"a character cut short", plist("<string>\xe6\x97</string>")},
        {"NUL", plist(std::string("<string>a\0b</string>", 20))},
        {"a form feed", plist("<string>\f</string>")},
        {"text between elements", plist("<array>x<true/></array>")},
        {"a plist inside", plist("<array><plist/></array>")},
        {"two top-level values", plist("<true/><false/>")},
        {"a key without a value", plist("<dict><key>a</key></dict>")},
        {"a value without a key", plist("<dict><string>a</string></dict>")},
        {"a bad integer", plist("<integer>12x</integer>")},
        {"a bad date", plist("<date>2021-02-29T00:00:00Z</date>")},
        {"bad base64", plist("<data>QU!D</data>")},
        {"text in a boolean", plist("<true>yes</true>")},
        {"nesting too deep", plist(deep)},
        {"a mismatched end", plist("<array></dict>")},
        {"an end tag with more", plist("<array></arrayx>")},
        {"space after '<'", plist("< array/>")},
        {"after the top element", plist("<true/>") + "x"},
        {"cut short", plist("<dict><key>a</key><string>b").substr(0, 120)},
        {"no value", plist("")},
        {"an empty plist", "<plist/>"},
        {"white space before the declaration", " " + plist("<true/>")},
        {"nothing but a declaration", kDeclaration},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool ours = true;
        EXPECT_TRUE(sameAsExpat(c.bytes, &ours));
        EXPECT_FALSE(ours);
    }
}

// Texts with every kind of byte our tokeniser treats apart, placed at every
// offset of the bytes around them (so at every place of the blocks it
// scans at once, and across their edges), in a string, a key and a value
// with white space around: each read by ours, exactly as expat reads it.
TEST(FastReader, TextsReadAsExpatReadsThemWhereverTheyFall)
{
    const char *const pieces[] = {
        "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#65;", "&#x42;", "&#x4a;", "&#0000067;",
        "&#x1F600;", "&#13;", "&#x10FFFF;", "\r\n", "\r", "\r\r\n", "]>", ">", "]]",
        "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\xef\xbf\xbd", "\xf4\x8f\xbf\xbf",
        "\x7f", "\xc2\x80", "\t", "\n",
    };
    int cases = 0;
    for (const char *piece : pieces)
        for (size_t before = 0; before <= 33; ++before) {
            const std::string text = std::string(before, 'a') + piece + std::string(before % 5, 'z');
            SCOPED_TRACE(::testing::PrintToString(text));
            // The last: a document of one short element, so that its text
            // lies among its last bytes, which are scanned one at a time.
            for (const std::string &doc :
                 {plist("<string>" + text + "</string>"),
                  plist("<dict><key>" + text + "</key><string>" + text + "</string></dict>"),
                  plist("<array><string>" + text + piece + text + "</string><string>" + piece +
                        "</string></array>"),
                  "<string>" + text + "</string>"}) {
                bool ours = false;
                EXPECT_TRUE(sameAsExpat(doc, &ours));
                EXPECT_TRUE(ours);
                ++cases;
            }
        }
    EXPECT_GT(cases, 3000);
}

// Every prefix of a document of the writers' form is read or refused as
// expat reads or refuses it (most are cut short: expat's message), and none
// is read beyond its end (the sanitizer build would stop there: the data's
// bytes are a block of their own size).
TEST(FastReader, EveryPrefixOfADocumentAsExpatReadsIt)
{
    const std::string doc =
        plist("<dict>\n\t<key>a&amp;b</key>\n\t<array>\n\t\t<integer>42</integer>\n"
              "\t\t<string>caf\xc3\xa9 &#x1F600;\r\n</string>\n\t\t<true/>\n\t\t<dict/>\n"
              "\t</array>\n\t<key>d</key>\n\t<data>\n\tAAEC\n\t</data>\n</dict>");
    for (size_t n = 0; n <= doc.size(); ++n) {
        SCOPED_TRACE(n);
        bool ours = false;
        ASSERT_TRUE(sameAsExpat(doc.substr(0, n), &ours));
        // A document ends with its top element and the white space after.
        EXPECT_EQ(ours, n >= doc.size() - 1);
    }
}

// Through the one-entry filter (a read of one application's list) too,
// both readers build the same entry and refuse the same documents.
TEST(FastReader, OneEntryReadsAsExpatReadsIt)
{
    char dir[] = "/tmp/zav-fastreader-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/p.plist";
    const std::string app = "<key>App</key><array><dict><key>n</key><string>r&amp;1</string>"
                            "</dict></array>";
    const std::string docs[] = {
        plist("<dict><key>B</key><array><string>x</string></array>" + app + "</dict>"),
        plist("<dict>" + app + "<key>App</key><integer>2</integer></dict>"),
        plist("<dict><key>B</key><dict><key>lonely</key></dict>" + app + "</dict>"),
        plist("<dict><key>B</key><integer>1x</integer>" + app + "</dict>"),
        plist("<dict><key>B</key><date>2001-13-01T00:00:00Z</date>" + app + "</dict>"),
        plist("<dict>" + app + "<key>lonely</key></dict>"),
        plist("<array><dict>" + app + "</dict></array>"),
    };
    for (const std::string &doc : docs) {
        SCOPED_TRACE(doc);
        zavtest::writeFile(path, doc);
        CFRef<CFStringRef> key(CFStringCreateWithCString(nullptr, "App", kCFStringEncodingUTF8));
        Reading r[2];
        for (int expatOnly = 0; expatOnly < 2; ++expatOnly) {
            ZAVCompatSetXmlReadByExpatOnly(expatOnly != 0);
            CFPropertyListRef tree = nullptr;
            CFStringRef error = nullptr;
            EXPECT_EQ(ZAVCompatCreatePropertyListFromFile(path.c_str(), 0,
                                                          kCFPropertyListImmutable, key.get(),
                                                          &tree, &error),
                      0);
            r[expatOnly].tree.reset(tree);
            if (error) {
                r[expatOnly].error = zavcf::str(error)->utf8;
                CFRelease(error);
            }
        }
        ZAVCompatSetXmlReadByExpatOnly(readByExpatOnly());
        ASSERT_EQ(!r[0].tree, !r[1].tree) << r[0].error << " / " << r[1].error;
        EXPECT_EQ(r[0].error, r[1].error);
        std::string why;
        if (r[0].tree) {
            EXPECT_TRUE(sameTree(r[0].tree.get(), r[1].tree.get(), &why)) << why;
        }
    }
    zavtest::removeTree(dir);
}

} // namespace

// A file that our tokeniser leaves to expat goes to it in pieces (beside
// the file's own buffer): the tree, or the message and its line, is the
// one the whole document in one piece gives, whatever piece a value or the
// fault falls in.
TEST(FastReader, FilesLeftToExpatReadInPiecesAsInOne)
{
    char dir[] = "/tmp/zav-fastreader-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/p.plist";
    std::string body = "<!-- expat's -->\n<array>\n";
    for (int i = 0; body.size() < (size_t(300) << 10); ++i)
        body += "\t<string>value " + std::to_string(i) + std::string(i % 97, 'v') +
                (i % 5 ? "" : " &amp; more\r\nlines") + "</string>\n";
    const std::string docs[] = {
        plist(body + "</array>"),
        plist(body + "\t<integer>12x</integer>\n</array>"),
        plist(body.substr(0, body.size() / 2) + "\t<bogus/>\n" + body.substr(body.size() / 2) +
              "</array>"),
        plist(body + "</dict>"),
    };
    for (const std::string &doc : docs) {
        zavtest::writeFile(path, doc);
        CFPropertyListRef fromFile = nullptr;
        CFStringRef fileError = nullptr;
        ASSERT_EQ(ZAVCompatCreatePropertyListFromFile(path.c_str(), 0, kCFPropertyListImmutable,
                                                      nullptr, &fromFile, &fileError),
                  0);
        CFRef<CFPropertyListRef> fileTree(fromFile);
        const std::string fileMessage = fileError ? zavcf::str(fileError)->utf8 : "";
        if (fileError) CFRelease(fileError);
        std::string error;
        auto whole = parse(doc, kCFPropertyListImmutable, &error);
        SCOPED_TRACE(error);
        ASSERT_EQ(!fileTree, !whole);
        EXPECT_EQ(fileMessage, error);
        std::string why;
        if (whole) {
            EXPECT_TRUE(sameTree(fileTree.get(), whole.get(), &why)) << why;
        }
    }
    zavtest::removeTree(dir);
}
