// The reader on unusual but valid input (judged by plistlib reading the same
// bytes) and on malformed or hostile input (NULL with a message, no crash,
// no leak, nothing expanded or loaded).

#include "PlistHelpers.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace plisttest;

namespace {

const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// The body is pasted in as it stands, with nothing escaped, so a test can place markup, references
// or broken bytes exactly where it wants them.
std::string plist(const std::string &body)
{
    return kHead + "<plist version=\"1.0\">" + body + "</plist>\n";
}

// One document and the value it must be read as. The name is used for the trace when a case fails.
struct Accepted {
    const char *name;
    std::string xml;
    const char *expected; // Python expression
};

// Every input here is also read by plistlib, which must agree with the
// expected value; so the expectations are not ours alone.
TEST(Reader, AcceptsWhatPlistlibAccepts)
{
    // The expected values are strict about type: <real>3</real> must give 3.0, not 3. Reals out of
    // range are read, not refused: 1e500 becomes infinity and 1e-400 becomes 0.0. The integer 007
    // is decimal 7. A carriage return written as &#13; survives, while a raw \r\n or a lone \r
    // becomes \n, as XML line-end handling demands.
    const Accepted cases[] = {
        {"no plist element", "<?xml version=\"1.0\"?><dict><key>a</key><integer>1</integer></dict>",
         "{'a': 1}"},
        {"plist without version", "<plist><array><true/><false/></array></plist>", "[True, False]"},
        {"top-level array", plist("<array><string>x</string></array>"), "['x']"},
        {"hex and padded integers",
         plist("<array><integer>0x1F</integer><integer>0XfF</integer><integer> 42\n</integer>"
               "<integer>+7</integer><integer>-0</integer><integer>007</integer></array>"),
         "[31, 255, 42, 7, 0, 7]"},
        {"reals like float()",
         plist("<array><real>1e500</real><real>-1e500</real><real>1e-400</real><real> 2.5 </real>"
               "<real>-inf</real><real>Infinity</real><real>.5</real><real>5.</real>"
               "<real>3</real><real>1E3</real></array>"),
         "[float('inf'), float('-inf'), 0.0, 2.5, float('-inf'), float('inf'), 0.5, 5.0, 3.0, "
         "1000.0]"},
        {"nan", plist("<real>nan</real>"), "float('nan')"},
        {"dates with fewer parts",
         plist("<array><date>2020-01-02Z</date><date>2020-01-02T03Z</date>"
               "<date>2020-01-02T03:04Z</date><date>2020-01-02T03:04:05Z</date></array>"),
         "[datetime.datetime(2020,1,2), datetime.datetime(2020,1,2,3), "
         "datetime.datetime(2020,1,2,3,4), datetime.datetime(2020,1,2,3,4,5)]"},
        {"base64 with whitespace",
         plist("<array><data>QUJD\n\t  RA==\n</data><data></data><data>QUI=</data>"
               "<data>QQ==</data></array>"),
         "[b'ABCD', b'', b'AB', b'A']"},
        {"duplicate keys: the last wins",
         plist("<dict><key>a</key><integer>1</integer><key>b</key><integer>2</integer>"
               "<key>a</key><string>three</string></dict>"),
         "{'a': 'three', 'b': 2}"},
        {"references and CDATA",
         plist("<array><string>a&#13;b</string><string>&#x1F600;&amp;&lt;&gt;&quot;&apos;"
               "</string><string><![CDATA[<raw> & ]]></string><string>a\r\nb\rc</string>"
               "</array>"),
         "['a\\rb', '😀&<>\"\\'', '<raw> & ', 'a\\nb\\nc']"},
        {"comments and processing instructions",
         plist("<!-- c --><dict><?pi x?><key>k</key><!-- c --><string>v</string></dict>"),
         "{'k': 'v'}"},
        {"empty key and value", plist("<dict><key></key><string></string></dict>"), "{'': ''}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error, detail;
        auto tree = parse(c.xml, kCFPropertyListImmutable, &error);
        ASSERT_TRUE(tree) << error;
        // The reader's tree and plistlib's reading are each held against the same expression, so a
        // wrong expectation fails the second check even if the reader shares the mistake.
        EXPECT_TRUE(pythonSame(toPython(tree.get()), c.expected, &detail)) << detail;
        EXPECT_TRUE(plistlibReadsAs(c.xml, c.expected, &detail)) << detail;
    }
}

// Builds the document by hand: the UTF-8 text is decoded to 16-bit units, which are then written
// low byte first after the byte-order mark. The reader must convert back, since strings are stored
// as UTF-8.
TEST(Reader, UTF16Document)
{
    // "<?xml version="1.0" encoding="UTF-16"?><plist><string>é日</string></plist>" in UTF-16LE
    // with a byte-order mark.
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><string>\xC3\xA9\xE6\x97\xA5"
        "</string></plist>";
    std::u16string wide;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Handles sequences of one to three bytes, enough for this text; a four-byte one would
        // need a surrogate pair. C3 A9 gives (3 << 6) | 0x29 = 0xE9, and E6 97 A5 gives 0x6000 |
        // 0x5C0 | 0x25 = 0x65E5.
        if (c < 0x80) {
            wide += char16_t(c);
            i += 1;
        } else if (c < 0xE0) {
            wide += char16_t(((c & 0x1F) << 6) | (text[i + 1] & 0x3F));
            i += 2;
        } else {
            wide +=
                char16_t(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F));
            i += 3;
        }
    }
    std::string bytes = "\xFF\xFE";
    // Each ASCII character leaves a zero high byte in bytes, so the document depends on makeData
    // passing a length.
    for (char16_t u : wide) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    std::string error;
    auto tree = parse(bytes, kCFPropertyListImmutable, &error);
    ASSERT_TRUE(tree) << error;
    ASSERT_EQ(CFGetTypeID(tree.get()), CFStringGetTypeID());
    EXPECT_EQ(zavcf::str(tree.get())->utf8, "\xC3\xA9\xE6\x97\xA5");
}

// Duplicate keys in a dictionary large enough to be checked by sorting.
TEST(Reader, DuplicateKeysInALargeDictionary)
{
    // Writes 120 pairs for 40 keys. The key k5 appears with 5, then 105, then 205, and must end as
    // a single entry holding 205.
    std::string body = "<dict>";
    for (int round = 0; round < 3; ++round)
        for (int k = 0; k < 40; ++k)
            body += "<key>k" + std::to_string(k) + "</key><integer>" +
                    std::to_string(round * 100 + k) + "</integer>";
    body += "</dict>";
    auto tree = parse(plist(body));
    ASSERT_TRUE(tree);
    auto d = static_cast<CFDictionaryRef>(tree.get());
    ASSERT_EQ(CFDictionaryGetCount(d), 40);
    // The entries are read directly, because a lookup by key would not show the order in which
    // they are stored. The count asserted above keeps the index in range.
    auto *dict = static_cast<const ZAVCFDictionary *>(tree.get());
    for (int k = 0; k < 40; ++k) {
        // First-seen order, last value.
        EXPECT_EQ(zavcf::str(dict->entries[k].first)->utf8, "k" + std::to_string(k));
        SInt32 v = 0;
        ASSERT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(dict->entries[k].second),
                                     kCFNumberSInt32Type, &v));
        EXPECT_EQ(v, 200 + k);
    }
}

// Large dictionaries (more than 16 keys) whose keys repeat as one shared
// object, as equal texts of their own (longer than the reader shares), or
// not at all though they agree in length and at both ends: each read as
// plistlib reads it, the first place of a key keeping the last value.
TEST(Reader, DuplicateKeysOfLargeDictionariesAreMergedWhateverTheirTexts)
{
    const std::string longStem(200, 'L');
    auto agreeing = [](int i) { // one length, the same first and last eight bytes
        // Zero padding to six digits keeps every key at 8 + 6 + 8 = 22 bytes, so agreeing(1234) is
        // aaaaaaaa001234bbbbbbbb and differs from its neighbours in the middle alone.
        char middle[16];
        snprintf(middle, sizeof middle, "%06d", i);
        return "aaaaaaaa" + std::string(middle) + "bbbbbbbb";
    };
    // The values are not listed: each key's value is its position in the document, so the value
    // that survives tells which occurrence it came from.
    struct Case {
        const char *name;
        std::vector<std::string> keys; // in document order; value i for keys[i]
    };
    std::vector<Case> cases;
    {
        // Three variants of 300 distinct keys. With the first key repeated at the end, "key 0"
        // keeps place 0 and gets value 300. With the last key also put at the start, "key 299"
        // moves to place 0 and gets value 300 as well. Both have 301 pairs and must give 300
        // entries.
        Case c{"distinct", {}};
        for (int i = 0; i < 300; ++i)
            c.keys.push_back("key " + std::to_string(i));
        cases.push_back(c);
        Case first = c;
        first.name = "the first key again at the end";
        first.keys.push_back(c.keys.front());
        cases.push_back(first);
        Case last = c;
        last.name = "the last key again at the start";
        last.keys.insert(last.keys.begin(), c.keys.back());
        cases.push_back(last);
    }
    {
        // The second round repeats the first in the same order, so 80 pairs become 40 entries and
        // key i ends with value 40 + i.
        Case c{"long keys, each twice", {}};
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < 40; ++i)
                c.keys.push_back(longStem + std::to_string(i));
        cases.push_back(c);
    }
    {
        // A comparison that looked at length and ends alone would take these 3000 keys for one.
        // The second variant adds one true duplicate among them: entry 1234 must stay in its place
        // and take value 3000.
        Case c{"keys agreeing at both ends", {}};
        for (int i = 0; i < 3000; ++i)
            c.keys.push_back(agreeing(i));
        cases.push_back(c);
        Case dup = c;
        dup.name = "keys agreeing at both ends, one twice";
        dup.keys.push_back(agreeing(1234));
        cases.push_back(dup);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = "<dict>";
        for (size_t i = 0; i < c.keys.size(); ++i)
            body += "<key>" + c.keys[i] + "</key><integer>" + std::to_string(i) + "</integer>";
        body += "</dict>";
        // The model: first-seen order, the last value.
        std::vector<std::pair<std::string, size_t>> want;
        std::map<std::string, size_t> placeOf;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            // placeOf maps a key to its index in want. emplace leaves an existing entry alone and
            // returns it, so a repeated key overwrites the value at its first place, while a new
            // one is recorded at want.size(), the index it is about to get.
            auto [at, fresh] = placeOf.emplace(c.keys[i], want.size());
            if (fresh)
                want.emplace_back(c.keys[i], i);
            else
                want[at->second].second = i;
        }
        for (CFOptionFlags mutability : {kCFPropertyListImmutable, kCFPropertyListMutableContainers}) {
            // Counted before the parse and compared after the inner block has released the tree,
            // so a key or value dropped in merging but not released would show as a difference.
            const long before = ZAVCompatGetLiveObjectCount();
            {
                auto tree = parse(plist(body), mutability);
                ASSERT_TRUE(tree);
                auto *dict = static_cast<const ZAVCFDictionary *>(tree.get());
                ASSERT_EQ(dict->entries.size(), want.size());
                for (size_t k = 0; k < want.size(); ++k) {
                    ASSERT_EQ(zavcf::str(dict->entries[k].first)->utf8, want[k].first) << k;
                    // No pair has the value -1, so a number that was not written cannot pass for a
                    // right one.
                    SInt64 v = -1;
                    ASSERT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(dict->entries[k].second),
                                                 kCFNumberSInt64Type, &v));
                    ASSERT_EQ(v, static_cast<SInt64>(want[k].second)) << k;
                }
            }
            EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
        }
    }
}

TEST(Reader, MutabilityOptions)
{
    const std::string xml = plist("<dict><key>a</key><array><string>s</string><data>QQ==</data>"
                                  "<integer>1</integer></array></dict>");
    // What each option must make mutable: the containers, meaning the dictionary and the array in
    // it, and the leaves, meaning the string and the data. The integer has no mutability to check.
    struct {
        CFOptionFlags option;
        bool containers, leaves;
    } const cases[] = {{kCFPropertyListImmutable, false, false},
                       {kCFPropertyListMutableContainers, true, false},
                       {kCFPropertyListMutableContainersAndLeaves, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        auto tree = parse(xml, c.option);
        ASSERT_TRUE(tree);
        auto *d = static_cast<const ZAVCFDictionary *>(tree.get());
        EXPECT_EQ(d->isMutable, c.containers);
        auto *a = static_cast<const ZAVCFArray *>(d->entries[0].second);
        EXPECT_EQ(a->isMutable, c.containers);
        EXPECT_EQ(zavcf::str(a->values[0])->isMutable, c.leaves);
        EXPECT_EQ(static_cast<const ZAVCFData *>(a->values[1])->isMutable, c.leaves);
        // The flag alone would not prove much, so the containers are changed through the public
        // calls. The array was read with three elements, hence the count of four after one append.
        if (c.containers) {
            // A mutable tree really is usable as one.
            CFDictionarySetValue(const_cast<ZAVCFDictionary *>(d), CFSTR("b"), kCFBooleanTrue);
            CFArrayAppendValue(const_cast<ZAVCFArray *>(a), CFSTR("more"));
            EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("b")), kCFBooleanTrue);
            EXPECT_EQ(CFArrayGetCount(a), 4);
        }
        // Comes after the append above, which adds at the end and leaves the string at index 0
        // where it was.
        if (c.leaves) {
            CFStringAppendCString(zavcf::mstr(a->values[0]), "!", kCFStringEncodingUTF8);
            EXPECT_EQ(zavcf::str(a->values[0])->utf8, "s!");
        }
    }
}

// Repeats open, then inner, then close, so depth 2 with <array> and inner x gives
// <array><array>x</array></array>. The 64 spare bytes in the reservation leave room for a short
// inner; a longer one merely makes the string grow.
std::string nested(const char *open, const char *close, size_t depth, const char *inner = "")
{
    std::string s;
    s.reserve(depth * (std::strlen(open) + std::strlen(close)) + 64);
    for (size_t i = 0; i < depth; ++i)
        s += open;
    s += inner;
    for (size_t i = 0; i < depth; ++i)
        s += close;
    return s;
}

// One document that must be refused. There is no expected message, since the test asks only that
// there is one.
struct Rejected {
    const char *name;
    std::string xml;
};

TEST(Reader, RejectsMalformedAndHostileInput)
{
    const std::string good = zavtest::plistlibDumps("{'a': [1, 'two', {'b': True}]}");
    // Several cases are built from this document. Were it empty, the truncated one would be
    // refused for being empty and would show nothing about truncation.
    ASSERT_FALSE(good.empty());
    // Each entity is ten of the one before: a is 10 characters, b 100, c 1,000 and d 10,000, so
    // the four references would expand to 40,000. Declaring an entity is already enough to be
    // refused, as the "declared, unused" case shows.
    const std::string billionLaughs =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n <!ENTITY a \"aaaaaaaaaa\">\n"
        " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
        " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
        " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n]>\n"
        "<plist><string>&d;&d;&d;&d;</string></plist>";
    // Many cases sit just past a limit: 18446744073709551616 is one more than 64 unsigned bits
    // hold, and -9223372036854775809 one less than the signed minimum. The NUL case gives its
    // length, 20, because a plain literal would end at the zero byte. In the nested dictionaries
    // every key has a value, so depth is the one thing wrong with them.
    const Rejected cases[] = {
        {"empty", ""},
        {"whitespace only", "  \n"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"no end tag", kHead + "<plist><dict>"},
        {"key without value", plist("<dict><key>a</key></dict>")},
        {"value without key", plist("<dict><string>x</string></dict>")},
        {"two keys", plist("<dict><key>a</key><key>b</key><string>x</string></dict>")},
        {"key in array", plist("<array><key>a</key></array>")},
        {"key at top", plist("<key>a</key>")},
        {"unknown element", plist("<dict><key>a</key><foo/></dict>")},
        {"unknown top element", "<foo/>"},
        {"text between elements", plist("<array>text<true/></array>")},
        {"text in plist", plist("x<dict/>")},
        {"element inside string", plist("<string>a<b/>c</string>")},
        {"text inside true", plist("<true>yes</true>")},
        {"two top objects", plist("<dict/><dict/>")},
        {"no value", plist("")},
        {"nested plist", plist("<plist><dict/></plist>")},
        {"plist inside array", plist("<array><plist/></array>")},
        {"integer: letters", plist("<integer>abc</integer>")},
        {"integer: empty", plist("<integer></integer>")},
        {"integer: fraction", plist("<integer>1.5</integer>")},
        {"integer: bare 0x", plist("<integer>0x</integer>")},
        {"integer: signed hex", plist("<integer>-0x10</integer>")},
        {"integer: 2^64", plist("<integer>18446744073709551616</integer>")},
        {"integer: below -2^63", plist("<integer>-9223372036854775809</integer>")},
        {"integer: hex above 2^64", plist("<integer>0x10000000000000000</integer>")},
        {"integer: two numbers", plist("<integer>1 2</integer>")},
        {"real: empty", plist("<real></real>")},
        {"real: letters", plist("<real>abc</real>")},
        {"real: bare exponent", plist("<real>1e</real>")},
        {"real: hexadecimal", plist("<real>0x1p3</real>")},
        {"real: comma", plist("<real>1,5</real>")},
        {"real: nan payload", plist("<real>nan(1)</real>")},
        {"date: month 13", plist("<date>2020-13-01T00:00:00Z</date>")},
        {"date: 29 February 2021", plist("<date>2021-02-29T00:00:00Z</date>")},
        {"date: hour 24", plist("<date>2020-01-01T24:00:00Z</date>")},
        {"date: no Z", plist("<date>2020-01-01T00:00:00</date>")},
        {"date: trailing text", plist("<date>2020-01-01T00:00:00Zjunk</date>")},
        {"date: year 0", plist("<date>0000-01-01T00:00:00Z</date>")},
        {"date: year only", plist("<date>2020Z</date>")},
        {"data: one character too many", plist("<data>QUJDR</data>")},
        {"data: bad character", plist("<data>QU!D</data>")},
        {"data: inner padding", plist("<data>QU==QUJD</data>")},
        {"data: too much padding", plist("<data>QUJDR===</data>")},
        {"data: short padding", plist("<data>QQ=</data>")},
        {"entity declaration", "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY a \"x\">]>\n"
                               "<plist><string>&a;</string></plist>"},
        {"entity declared, unused", "<!DOCTYPE plist [<!ENTITY a \"x\">]><plist><true/></plist>"},
        {"billion laughs", billionLaughs},
        {"external entity", "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY x SYSTEM "
                            "\"file:///etc/passwd\">]>\n<plist><string>&x;</string></plist>"},
        {"parameter entity", "<!DOCTYPE plist [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]>"
                             "<plist><true/></plist>"},
        {"undefined entity", plist("<string>&undefined;</string>")},
        {"undefined entity with external subset",
         "<?xml version=\"1.0\" standalone=\"no\"?><!DOCTYPE plist SYSTEM \"file:///etc/x.dtd\">"
         "<plist><string>&undefined;</string></plist>"},
        {"invalid UTF-8", plist("<string>\xFF\xFE</string>")},
        {"overlong UTF-8", plist("<string>\xC0\xAF</string>")},
        {"NUL byte", plist(std::string("<string>a\0b</string>", 20))},
        {"control character", plist("<string>a\x01z</string>")},
        {"control character reference", plist("<string>&#1;</string>")},
        {"NUL reference", plist("<string>&#0;</string>")},
        {"U+FFFE reference", plist("<string>&#xFFFE;</string>")},
        {"surrogate reference", plist("<string>&#xD800;</string>")},
        {"garbage after plist", good + "garbage"},
        {"second plist after plist", good + "<plist/>"},
        {"mismatched tags", plist("<array></dict>")},
        {"513 nested arrays", plist(nested("<array>", "</array>", 513))},
        {"100000 nested arrays", plist(nested("<array>", "</array>", 100000))},
        {"200000 nested dicts", plist(nested("<dict><key>k</key>", "</dict>", 200000, "<true/>"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken per case, so a leak is reported under the name of the document that caused it.
        // Nodes built before the mistake was met must be gone again as well.
        const long before = ZAVCompatGetLiveObjectCount();
        for (CFOptionFlags m :
             {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves}) {
            std::string error;
            auto tree = parse(c.xml, m, &error);
            // The streamed part is evaluated when the expectation fails, so toPython is not called
            // on the missing tree of a proper refusal.
            EXPECT_FALSE(tree) << toPython(tree.get());
            EXPECT_FALSE(error.empty());
        }
        EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
    }
}

// The string sits inside ZAV_PLIST_MAX_DEPTH arrays and must still be read, so a leaf does not
// count as a level. The refused 513 nested arrays above test the other side of the bound.
TEST(Reader, NestingUpToTheBoundIsRead)
{
    auto tree =
        parse(plist(nested("<array>", "</array>", ZAV_PLIST_MAX_DEPTH, "<string>deep</string>")));
    ASSERT_TRUE(tree);
    // Borrowed from the tree, like each element the loop steps down to; tree must stay alive until
    // the last check. The type is asserted before each cast, so a level missing from the tree
    // stops the test there.
    CFTypeRef v = tree.get();
    for (int i = 0; i < ZAV_PLIST_MAX_DEPTH; ++i) {
        ASSERT_EQ(CFGetTypeID(v), CFArrayGetTypeID());
        v = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(v), 0);
    }
    EXPECT_EQ(zavcf::str(v)->utf8, "deep");
    // And the writer takes what the reader gave.
    bool ok;
    // Rendering and reading again shows that the writer does not stop at a smaller depth than the
    // reader, and that its output stays within the reader's bound.
    std::string xml = render(tree.get(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(parse(xml));
}

TEST(Reader, ErrorStringIsOptionalAndNullInputFails)
{
    // Well-formed XML with an unknown element, so the refusal comes with a message that has
    // nowhere to go when the error pointer is null.
    auto bad = makeData(plist("<foo/>"));
    EXPECT_EQ(CFPropertyListCreateFromXMLData(nullptr, bad.get(), 0, nullptr), nullptr);
    // Starts as a non-null value that is no object, so a call that left it alone could be noticed.
    // It matters most for the successful read below, which must set it to null.
    CFStringRef err = reinterpret_cast<CFStringRef>(1);
    EXPECT_EQ(CFPropertyListCreateFromXMLData(nullptr, nullptr, 0, &err), nullptr);
    ASSERT_NE(err, nullptr);
    CFRelease(err);
    // Success leaves no error string.
    auto good = makeData(plist("<true/>"));
    err = reinterpret_cast<CFStringRef>(1);
    CFPropertyListRef p = CFPropertyListCreateFromXMLData(nullptr, good.get(), 0, &err);
    // The reader hands back the shared boolean object itself, hence a comparison of pointers.
    EXPECT_EQ(p, kCFBooleanTrue);
    EXPECT_EQ(err, nullptr);
    // The call follows the Create rule, so the reference is given back even for a shared object.
    if (p) CFRelease(p);
}

// The message names what went wrong, with the line.
TEST(Reader, ErrorMessagesSayWhatAndWhere)
{
    std::string error;
    EXPECT_FALSE(parse("<plist>\n<dict>\n<key>a</key>\n<foo/></dict></plist>", 0, &error));
    EXPECT_NE(error.find("line 4"), std::string::npos) << error;
    EXPECT_NE(error.find("foo"), std::string::npos) << error;
    // The message quotes the text that could not be read, not just the type that was expected.
    EXPECT_FALSE(parse(plist("<integer>12x</integer>"), 0, &error));
    EXPECT_NE(error.find("12x"), std::string::npos) << error;
    EXPECT_FALSE(parse("<!DOCTYPE plist [<!ENTITY a \"x\">]><plist/>", 0, &error));
    EXPECT_NE(error.find("entity"), std::string::npos) << error;
}

// Between elements only white space stands: indentation of any length and
// mix is read, and one other byte at any place of it fails the document.
TEST(Reader, OnlyWhiteSpaceBetweenElements)
{
    // The four characters XML counts as white space. Kinds 0 to 3 below fill the gap with one of
    // them, and kind 4, one past the last index, mixes them.
    const std::string spaces = "\t \r\n";
    for (size_t len = 1; len <= 12; ++len)
        for (size_t kind = 0; kind < spaces.size() + 1; ++kind) {
            // All tabs (the usual indentation), or a mix of the four.
            std::string gap;
            // Since 7 leaves 3 when divided by 4, the mix steps backwards through the four
            // characters: a gap of length 4 takes indices 0, 3, 2, 1, which is tab, line feed,
            // carriage return, space. Adding len shifts the start from one length to the next.
            for (size_t i = 0; i < len; ++i)
                gap += kind < spaces.size() ? spaces[kind] : spaces[(i * 7 + len) % 4];
            SCOPED_TRACE(std::to_string(len) + " " + std::to_string(kind));
            const std::string doc = "<plist><array>" + gap + "<true/>" + gap + "</array></plist>";
            EXPECT_TRUE(parse(doc));
            // Moves one stray byte through every position of the gap, so a check that works on
            // several bytes at a time cannot miss one at its edges or in the remainder.
            for (size_t at = 0; at < len; ++at) {
                std::string stray = gap;
                stray[at] = at % 2 ? 'x' : '.';
                std::string error;
                EXPECT_FALSE(parse("<plist><array>" + stray + "<true/></array></plist>", 0, &error))
                    << at;
                EXPECT_NE(error.find("text outside a value"), std::string::npos) << error;
                // The same stray gap after the last element, where the closing tag follows instead
                // of an opening one.
                EXPECT_FALSE(parse("<plist><array><true/>" + stray + "</array></plist>", 0, &error))
                    << at;
            }
        }
}

// Values are read in place from expat's buffer when they can be; a document
// larger than the reader takes in one call goes in pieces, and values that
// straddle two pieces, or mix in line ends and references, must come out
// whole. A mistake at the end is still reported at its line.
TEST(Reader, LargeDocumentsReadWholeValuesAndTheirLines)
{
    // Computes the text from the index, so the check below can make it again instead of keeping
    // every string. Lengths vary with i, which shifts where values fall in the input. Text 77 is
    // v77, then 77 times z, then a line end, "line" and an ampersand.
    auto text = [](size_t i) {
        std::string t = "v" + std::to_string(i) + std::string(i % 2900, 'a' + char(i % 26));
        if (i % 7 == 0) t += "\nline";
        if (i % 11 == 0) t += "&";
        return t;
    };
    // The ampersand is the one character text() produces that XML needs escaped; it makes no angle
    // brackets.
    auto escaped = [](const std::string &t) {
        std::string out;
        for (char c : t)
            out += c == '&' ? std::string("&amp;") : std::string(1, c);
        return out;
    };
    // Sizes of 3 MiB and 17 MiB, so that both a moderate and a very large document are read.
    for (size_t target : {size_t(3) << 20, size_t(17) << 20}) {
        SCOPED_TRACE(target);
        std::string body = "<array>";
        size_t n = 0, lines = 2; // the head's
        while (body.size() < target) {
            const std::string t = text(n++);
            body += "<string>" + escaped(t) + "</string>\n";
            // One line end follows each element, and a text holds at most one of its own, so
            // testing for its presence is enough to count it.
            lines += 1 + (t.find('\n') != std::string::npos);
        }
        body += "</array>";
        auto tree = parse(plist(body));
        ASSERT_TRUE(tree);
        auto a = static_cast<CFArrayRef>(tree.get());
        ASSERT_EQ(CFArrayGetCount(a), static_cast<CFIndex>(n));
        for (size_t i = 0; i < n; ++i) {
            auto *v = zavcf::str(CFArrayGetValueAtIndex(a, static_cast<CFIndex>(i)));
            ASSERT_EQ(v->utf8, text(i)) << i;
        }

        std::string error;
        EXPECT_FALSE(parse(plist(body.substr(0, body.size() - 8) + "<bogus/></array>"), 0, &error));
        EXPECT_NE(error.find("line " + std::to_string(lines + 1) + ":"), std::string::npos)
            << error;
    }
}

} // namespace
