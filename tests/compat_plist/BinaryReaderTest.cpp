// The binary form ("bplist00") behind the property-list parse: random trees
// written by plistlib and by libplist's plistutil read as the XML form of
// the same tree does; files built by hand hold what those writers do not
// write (4-byte reals, 16-byte negatives, UIDs, long length fields); hostile
// files fail cleanly, with a message and without a leak; shared values stay
// shared where that is safe, and cannot make a tree blow up.

#include "PlistHelpers.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>

using namespace plisttest;

namespace {

const CFOptionFlags kMutabilities[] = {kCFPropertyListImmutable, kCFPropertyListMutableContainers,
                                       kCFPropertyListMutableContainersAndLeaves};

std::string bigEndian(uint64_t v, unsigned width)
{
    std::string s(width, '\0');
    for (unsigned i = 0; i < width; ++i)
        s[width - 1 - i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A marker with its count: in the low four bits, or after it as an integer
// when it does not fit (or when `longForm` asks for that).
std::string marker(unsigned kind, uint64_t count, bool longForm = false)
{
    if (count < 15 && !longForm) return std::string(1, static_cast<char>(kind << 4 | count));
    unsigned log = count < 0x100 ? 0 : count < 0x10000 ? 1 : count < 0x100000000 ? 2 : 3;
    return std::string(1, static_cast<char>(kind << 4 | 0xF)) + static_cast<char>(0x10 | log) +
           bigEndian(count, 1u << log);
}

std::string ascii(const std::string &s)
{
    return marker(5, s.size()) + s;
}
std::string integer(uint64_t bits, unsigned log) // 1 << log bytes
{
    return static_cast<char>(0x10 | log) + bigEndian(bits, 1u << log);
}

// A binary property list built by hand: objects in order, each referred to
// by its index, then the offset table and the trailer.
struct BPlist {
    std::vector<std::string> objects;
    unsigned refSize = 1;
    unsigned offsetSize = 1;
    uint64_t top = 0;

    size_t add(std::string bytes)
    {
        objects.push_back(std::move(bytes));
        return objects.size() - 1;
    }
    std::string refs(std::initializer_list<uint64_t> list) const
    {
        std::string s;
        for (uint64_t i : list)
            s += bigEndian(i, refSize);
        return s;
    }
    size_t array(std::initializer_list<uint64_t> values)
    {
        return add(marker(0xA, values.size()) + refs(values));
    }
    size_t dict(std::initializer_list<uint64_t> keys, std::initializer_list<uint64_t> values)
    {
        return add(marker(0xD, keys.size()) + refs(keys) + refs(values));
    }
    std::string bytes() const
    {
        std::string out = "bplist00", table;
        for (const std::string &o : objects) {
            table += bigEndian(out.size(), offsetSize);
            out += o;
        }
        const uint64_t tableAt = out.size();
        out += table;
        out += std::string(6, '\0');
        out += static_cast<char>(offsetSize);
        out += static_cast<char>(refSize);
        out += bigEndian(objects.size(), 8) + bigEndian(top, 8) + bigEndian(tableAt, 8);
        return out;
    }
};

// The document bytes with the trailer's field at `at` (from the trailer's
// start) set to `value`.
std::string withTrailerField(std::string file, size_t at, uint64_t value, unsigned width = 8)
{
    file.replace(file.size() - 32 + at, width, bigEndian(value, width));
    return file;
}

std::string xmlDoc(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
           "</plist>\n";
}

// Reads both documents in every mutability and expects the same tree.
void expectSameAsXML(const std::string &binary, const std::string &xml)
{
    const long before = ZAVCompatGetLiveObjectCount();
    for (CFOptionFlags m : kMutabilities) {
        SCOPED_TRACE(m);
        std::string error, why;
        auto fromBinary = parse(binary, m, &error);
        ASSERT_TRUE(fromBinary) << error;
        auto fromXML = parse(xml, m, &error);
        ASSERT_TRUE(fromXML) << error;
        EXPECT_TRUE(sameTree(fromBinary.get(), fromXML.get(), &why)) << why;
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

// Random trees of every type with the edge values, plistlib's binary form
// of each, the XML plistlib writes for what it reads back from that, and
// libplist's binary form of that XML (plistutil -f bin). Equal values and
// containers met twice are shared in the binary forms.
const char *kRandomTrees = R"PY(
import datetime, os, plistlib, random, shutil, struct, subprocess, sys, tempfile
rng = random.Random(int(sys.argv[1]))
INTS = [0, 1, 14, 15, 255, 256, 65535, 65536, 2**31-1, 2**31, 2**32-1, 2**32, 2**63-1, 2**63,
        2**64-2, 2**64-1, -1, -2, -255, -256, -2**31, -2**32, -2**63+1, -2**63]
REALS = [0.0, -0.0, 1.5, -2.25, float('inf'), float('-inf'), float('nan'), 5e-324, 1e308,
         0.1, 1/3, 2.0**60]
DATES = [datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59),
         datetime.datetime(2001, 1, 1), datetime.datetime(1969, 12, 31, 23, 59, 59)]
# No carriage return: plistlib writes it bare in XML, where it reads back
# as a line feed.
CHARS = 'aZ09 \t\n<&>"\'' + '\u00e9\u00ff\u0100\u20ac\u65e5\ufeff\ufffd' + '\U0001F600\U0010FFFD'
def text():
    return ''.join(rng.choice(CHARS) for _ in range(rng.choice([0, 1, 3, 14, 15, 16, 40])))
made = []  # (container, its size with every shared part counted at each place)
def leaf():
    k = rng.randrange(8)
    if k == 0: return rng.choice(INTS) if rng.random() < .6 else rng.randrange(-2**63, 2**64)
    if k == 1: return rng.choice(REALS) if rng.random() < .6 else rng.uniform(-1e9, 1e9)
    if k == 2: return rng.random() < .5
    if k == 3: return bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 2, 3, 14, 15, 300])))
    if k == 4: return rng.choice(DATES) if rng.random() < .5 else \
        datetime.datetime(1, 1, 1) + datetime.timedelta(seconds=rng.randrange(315537897599))
    return text()
def tree(depth):
    if made and rng.random() < .15:
        v, size = rng.choice(made)
        if size < 40: return v, size
    if depth > 4 or rng.random() < .35: return leaf(), 1
    n = rng.choice([0, 1, 2, 5, 15, 16])
    parts = [tree(depth + 1) for _ in range(n)]
    v = [p for p, _ in parts] if rng.random() < .5 else {text(): p for p, _ in parts}
    size = 1 + sum(s for _, s in parts)
    made.append((v, size))
    return v, size
out = sys.stdout.buffer
work = tempfile.mkdtemp()
for i in range(int(sys.argv[2])):
    made.clear()
    binary = plistlib.dumps(tree(0)[0], fmt=plistlib.FMT_BINARY)
    xml = plistlib.dumps(plistlib.loads(binary))
    with open(os.path.join(work, 'x.plist'), 'wb') as f: f.write(xml)
    subprocess.run(['plistutil', '-i', os.path.join(work, 'x.plist'), '-o',
                    os.path.join(work, 'x.bin'), '-f', 'bin'], check=True)
    with open(os.path.join(work, 'x.bin'), 'rb') as f: libplist = f.read()
    for part in (binary, xml, libplist): out.write(struct.pack('>Q', len(part)) + part)
shutil.rmtree(work)
)PY";

TEST(BinaryReader, RandomTreesFromPlistlibAndLibplistReadAsTheirXML)
{
    const char *seed = std::getenv("ZAV_PLIST_SEED");
    const std::string seedText = seed ? seed : "16";
    std::string stream;
    ASSERT_EQ(zavtest::runPython(kRandomTrees, {seedText, "60"}, &stream), 0)
        << "the generator failed (is plistutil, of libplist-utils, installed?)";
    size_t at = 0, n = 0;
    auto next = [&] {
        uint64_t len = 0;
        for (int i = 0; i < 8; ++i)
            len = len << 8 | static_cast<unsigned char>(stream.at(at++));
        std::string part = stream.substr(at, len);
        at += len;
        return part;
    };
    while (at < stream.size()) {
        SCOPED_TRACE("tree " + std::to_string(n++) + " of seed " + seedText);
        const std::string binary = next(), xml = next(), libplist = next();
        ASSERT_EQ(libplist.rfind("bplist00", 0), 0u);
        expectSameAsXML(binary, xml);
        expectSameAsXML(libplist, xml);
        auto tree = parse(binary);
        ASSERT_TRUE(tree);
        bool ok;
        EXPECT_EQ(render(tree.get(), &ok), xml);
    }
    EXPECT_EQ(n, 60u);
}

// What plistlib and libplist do not write, built by hand, against the XML
// form of the same tree.
TEST(BinaryReader, EveryEncodingCoreFoundationWrites)
{
    struct Case {
        const char *name;
        std::string binary;
        std::string xmlBody;
    };
    std::vector<Case> cases;
    {
        // Reals of four bytes, read exactly.
        BPlist b;
        b.array({1, 2, 3, 4});
        b.add("\x22" + bigEndian(0x3FC00000, 4));            // 1.5f
        b.add("\x22" + bigEndian(0x3DCCCCCD, 4));            // 0.1f
        b.add("\x22" + bigEndian(0xFF800000, 4));            // -inf
        b.add("\x23" + bigEndian(0x8000000000000000ull, 8)); // -0.0
        cases.push_back({"reals of 4 and 8 bytes", b.bytes(),
                         "<array><real>1.5</real><real>0.10000000149011612</real>"
                         "<real>-inf</real><real>-0.0</real></array>"});
    }
    {
        // Integers: 1, 2 and 4 bytes unsigned, 8 signed, 16 as a 128-bit
        // number in -2^63 .. 2^64-1, whatever the width needed.
        BPlist b;
        b.array({1, 2, 3, 4, 5, 6, 7, 8});
        b.add(integer(0xFF, 0));
        b.add(integer(0xFFFF, 1));
        b.add(integer(0xFFFFFFFF, 2));
        b.add(integer(5, 3));
        b.add(integer(~uint64_t(0), 3)); // -1
        b.add("\x14" + bigEndian(0, 8) + bigEndian(5, 8));
        b.add("\x14" + bigEndian(~uint64_t(0), 8) + bigEndian(uint64_t(-5), 8));
        b.add("\x14" + bigEndian(0, 8) + bigEndian(~uint64_t(0), 8));
        cases.push_back({"integers of every width", b.bytes(),
                         "<array><integer>255</integer><integer>65535</integer>"
                         "<integer>4294967295</integer><integer>5</integer><integer>-1</integer>"
                         "<integer>5</integer><integer>-5</integer>"
                         "<integer>18446744073709551615</integer></array>"});
    }
    {
        // Counts after the marker even where the low bits would do; wide
        // references and offsets; ASCII and UTF-16 text.
        BPlist b;
        b.refSize = 2;
        b.offsetSize = 8;
        b.add(marker(0xD, 2, true) + b.refs({1, 2}) + b.refs({3, 4}));
        b.add(marker(5, 3, true) + "abc");
        b.add(marker(6, 3) + std::string("\x00\xE9\xD8\x3D\xDE\x00", 6)); // é, U+1F600
        b.add(marker(4, 2, true) + "\x01\x02");
        b.add(marker(0xA, 1, true) + b.refs({5}));
        b.add(std::string("\x60", 1));
        cases.push_back({"long counts, wide references", b.bytes(),
                         "<dict><key>abc</key><data>AQI=</data><key>\xC3\xA9\xF0\x9F\x98\x80"
                         "</key><array><string></string></array></dict>"});
    }
    {
        // A UID (keyed archives) is the dictionary Core Foundation writes
        // for it in XML.
        BPlist b;
        b.array({1, 2});
        b.add("\x80\x07");
        b.add("\x83" + bigEndian(0x12345678, 4));
        cases.push_back({"UIDs", b.bytes(),
                         "<array><dict><key>CF$UID</key><integer>7</integer></dict>"
                         "<dict><key>CF$UID</key><integer>305419896</integer></dict></array>"});
    }
    {
        // A key read twice: the last value, at the first place.
        BPlist b;
        b.dict({1, 2, 1}, {3, 4, 5});
        b.add(ascii("a"));
        b.add(ascii("b"));
        b.add(integer(1, 0));
        b.add(integer(2, 0));
        b.add(ascii("thr\ree"));
        cases.push_back({"duplicate keys", b.bytes(),
                         "<dict><key>a</key><string>thr&#13;ee</string><key>b</key>"
                         "<integer>2</integer></dict>"});
    }
    {
        // One string as a key and as values: keys stay immutable.
        BPlist b;
        b.dict({1}, {2});
        b.add(ascii("k"));
        b.array({1, 1});
        cases.push_back({"a key that is also a value", b.bytes(),
                         "<dict><key>k</key><array><string>k</string><string>k</string>"
                         "</array></dict>"});
    }
    {
        // The top object need not be the first, nor a container.
        BPlist b;
        b.add(ascii("unused"));
        b.add(std::string("\x09"));
        b.top = 1;
        cases.push_back({"top object elsewhere", b.bytes(), "<true/>"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectSameAsXML(c.binary, xmlDoc(c.xmlBody));
    }
}

// Fractions of a second are kept, as Core Foundation keeps them; the XML
// form writes whole seconds, rounded down as plistlib writes them.
TEST(BinaryReader, DatesKeepFractionsAndRenderWholeSeconds)
{
    for (double when : {0.5, -0.5}) {
        SCOPED_TRACE(when);
        BPlist b;
        uint64_t bits;
        std::memcpy(&bits, &when, sizeof bits);
        b.add("\x33" + bigEndian(bits, 8));
        auto tree = parse(b.bytes());
        ASSERT_TRUE(tree);
        ASSERT_EQ(CFGetTypeID(tree.get()), CFDateGetTypeID());
        EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(tree.get())), when);
        bool ok;
        EXPECT_EQ(render(tree.get(), &ok),
                  zavtest::plistlibDumps(when > 0 ? "datetime.datetime(2001, 1, 1)"
                                                  : "datetime.datetime(2000, 12, 31, 23, 59, 59)"));
    }
}

// Text XML 1.0 cannot carry is read, as Core Foundation reads it; the
// writer then refuses the tree (so a save leaves the store as it was).
TEST(BinaryReader, TextsXMLCannotCarryReadButDoNotRender)
{
    const struct {
        const char *name;
        std::string object;
        std::string utf8;
    } cases[] = {
        {"a control character", ascii("a\x01"), "a\x01"},
        {"NUL", marker(5, 2) + std::string("a\0", 2), std::string("a\0", 2)},
        {"U+FFFE", marker(6, 1) + std::string("\xFF\xFE", 2), "\xEF\xBF\xBE"},
        {"U+001F in UTF-16", marker(6, 2) + std::string("\x00\x1F\x00\x7A", 4), "\x1Fz"},
        // A lone surrogate, kept in the three bytes of its code point; a
        // pair beside it is one character.
        {"a lone high surrogate", marker(6, 2) + std::string("\xD8\x3D\x00\x61", 4),
         "\xED\xA0\xBD"
         "a"},
        {"a lone low surrogate", marker(6, 1) + std::string("\xDE\x00", 2), "\xED\xB8\x80"},
        {"a pair and a lone high surrogate",
         marker(6, 3) + std::string("\xD8\x3D\xDE\x00\xD8\x3D", 6), "\xF0\x9F\x98\x80\xED\xA0\xBD"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BPlist b;
        b.dict({1}, {1});
        b.add(c.object);
        for (CFOptionFlags m : kMutabilities) {
            auto tree = parse(b.bytes(), m);
            ASSERT_TRUE(tree);
            auto *d = static_cast<const ZAVCFDictionary *>(tree.get());
            ASSERT_EQ(d->entries.size(), 1u);
            EXPECT_EQ(zavcf::str(d->entries[0].first)->utf8, c.utf8);
            EXPECT_EQ(zavcf::str(d->entries[0].second)->utf8, c.utf8);
            bool ok = true;
            render(tree.get(), &ok);
            EXPECT_FALSE(ok);
        }
    }
}

// A chain of `depth` arrays, each its own object, around a string.
BPlist chain(size_t depth)
{
    BPlist b;
    b.refSize = 2;
    b.offsetSize = 4;
    for (size_t i = 0; i < depth; ++i)
        b.add(marker(0xA, 1) + bigEndian(i + 1, 2));
    b.add(ascii("deep"));
    return b;
}

TEST(BinaryReader, NestingUpToTheBoundIsRead)
{
    for (CFOptionFlags m : kMutabilities) {
        auto tree = parse(chain(ZAV_PLIST_MAX_DEPTH).bytes(), m);
        ASSERT_TRUE(tree);
        CFTypeRef v = tree.get();
        for (int i = 0; i < ZAV_PLIST_MAX_DEPTH; ++i)
            v = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(v), 0);
        EXPECT_EQ(zavcf::str(v)->utf8, "deep");
    }
}

// Containers met at several places: an immutable tree holds one object,
// a mutable one a copy at each place (a change at one place shows nowhere
// else), as the XML form would give it.
TEST(BinaryReader, SharedContainersAreCopiedOnlyInMutableTrees)
{
    const std::string binary =
        zavtest::plistlibDumps("(lambda d: [d, d, {'in': d}])({'k': ['v', 'v']})", true);
    auto immutable = parse(binary);
    ASSERT_TRUE(immutable);
    auto *a = static_cast<const ZAVCFArray *>(immutable.get());
    EXPECT_EQ(a->values[0], a->values[1]);

    for (CFOptionFlags m :
         {kCFPropertyListMutableContainers, kCFPropertyListMutableContainersAndLeaves}) {
        SCOPED_TRACE(m);
        auto tree = parse(binary, m);
        ASSERT_TRUE(tree);
        auto *top = static_cast<const ZAVCFArray *>(tree.get());
        auto first = static_cast<CFMutableDictionaryRef>(const_cast<void *>(top->values[0]));
        CFDictionarySetValue(first, CFSTR("k"), CFSTR("changed"));
        std::string literal = "[{'k': 'changed'}, {'k': ['v', 'v']}, {'in': {'k': ['v', 'v']}}]";
        std::string detail;
        EXPECT_TRUE(pythonSame(toPython(tree.get()), literal, &detail)) << detail;
        // Equal leaves of a mutable-leaves tree are copies too.
        if (m == kCFPropertyListMutableContainersAndLeaves) {
            auto *list = static_cast<const ZAVCFArray *>(
                CFDictionaryGetValue(static_cast<CFDictionaryRef>(top->values[1]), CFSTR("k")));
            EXPECT_NE(list->values[0], list->values[1]);
        }
    }
}

// Arrays that each hold the next one twice: the tree has 2^levels leaves.
std::string doubling(size_t levels)
{
    BPlist b;
    for (size_t i = 0; i < levels; ++i)
        b.array({i + 1, i + 1});
    b.add(ascii("leaf"));
    return b.bytes();
}

// Sharing costs nothing in an immutable tree; every tree, shared or not,
// is bounded by the file's size, so that a 600-byte file cannot ask for a
// tree of 2^60 leaves, in any mutability.
TEST(BinaryReader, SharingCannotBlowUpATree)
{
    const long before = ZAVCompatGetLiveObjectCount();
    {
        auto shared = parse(doubling(12));
        ASSERT_TRUE(shared);
        EXPECT_EQ(ZAVCompatGetLiveObjectCount() - before, 13); // 12 arrays, 1 string
        auto copied = parse(doubling(12), kCFPropertyListMutableContainersAndLeaves);
        ASSERT_TRUE(copied);
        EXPECT_EQ(ZAVCompatGetLiveObjectCount() - before, 13 + (1 << 13) - 1);
    }
    for (CFOptionFlags m : kMutabilities) {
        std::string error;
        EXPECT_FALSE(parse(doubling(60), m, &error));
        EXPECT_NE(error.find("larger than the file allows"), std::string::npos) << error;
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

TEST(BinaryReader, RejectsMalformedAndHostileFiles)
{
    // A good file to break: [ "ab", {"k": 1} ].
    BPlist good;
    good.array({1, 2});
    good.add(ascii("ab"));
    good.dict({3}, {4});
    good.add(ascii("k"));
    good.add(integer(1, 0));
    const std::string file = good.bytes();
    ASSERT_TRUE(parse(file));
    const size_t tableAt = file.size() - 32 - good.objects.size();

    auto one = [](std::string object) {
        BPlist b;
        b.add(std::move(object));
        return b.bytes();
    };
    auto withObject = [&](size_t index, const std::string &object) {
        BPlist b = good;
        b.objects[index] = object;
        return b.bytes();
    };
    auto self = [] {
        BPlist b;
        b.array({0});
        return b.bytes();
    };
    auto loop = [] { // [ {"k": [ ... ]} ] holding itself through a dictionary
        BPlist b;
        b.array({1});
        b.dict({2}, {0});
        b.add(ascii("k"));
        return b.bytes();
    };
    // A chain of 300 arrays met first at depth 1, then below 250 more.
    auto deepSecondPath = [] {
        BPlist b = chain(300); // objects 0 .. 300
        b.refSize = 2;
        const uint64_t outer = b.objects.size();
        for (size_t i = 0; i < 250; ++i)
            b.add(marker(0xA, 1) + bigEndian(i + 1 < 250 ? outer + i + 1 : 0, 2));
        b.add(marker(0xA, 2) + bigEndian(0, 2) + bigEndian(outer, 2));
        b.top = b.objects.size() - 1;
        return b.bytes();
    };
    const double nan = std::nan("");
    uint64_t nanBits;
    std::memcpy(&nanBits, &nan, sizeof nanBits);

    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"header only", "bplist00"},
        {"truncated trailer", file.substr(0, file.size() - 1)},
        {"trailer cut in half", file.substr(0, file.size() - 16)},
        {"trailing garbage", file + "x"},
        {"offset table past the end", withTrailerField(file, 24, file.size())},
        {"offset table inside the header", withTrailerField(file, 24, 4)},
        {"object count 2^62", withTrailerField(file, 8, uint64_t(1) << 62)},
        {"object count 0", withTrailerField(file, 8, 0)},
        {"object count one short", withTrailerField(file, 8, good.objects.size() - 1)},
        {"top object past the count", withTrailerField(file, 16, good.objects.size())},
        {"offsets of 0 bytes", withTrailerField(file, 6, 0, 1)},
        {"references of 9 bytes", withTrailerField(file, 7, 9, 1)},
        {"an offset past the end", std::string(file).replace(tableAt + 1, 1, "\xF0")},
        {"an offset into the offset table",
         std::string(file).replace(tableAt + 1, 1, 1, static_cast<char>(tableAt))},
        {"an offset into the header", std::string(file).replace(tableAt + 1, 1, "\x02")},
        {"a reference past the count", withObject(0, marker(0xA, 2) + "\x01\x09")},
        {"an array longer than the file", withObject(0, marker(0xA, uint64_t(1) << 40))},
        {"a dictionary longer than the file", withObject(2, marker(0xD, 10) + "\x03\x04")},
        {"an array holding itself", self()},
        {"a loop through a dictionary", loop()},
        {"513 nested arrays", chain(ZAV_PLIST_MAX_DEPTH + 1).bytes()},
        {"100000 nested arrays", chain(100000).bytes()},
        {"too deep along a second path to a shared chain", deepSecondPath()},
        {"a string length past the end", withObject(1, marker(5, 40))},
        {"a string length of 2^63", withObject(1, marker(5, uint64_t(1) << 63) + "ab")},
        {"a UTF-16 length past the end", one(marker(6, 2) + std::string("\x00\x61", 2))},
        {"a data length past the end", withObject(1, marker(4, 1000) + "ab")},
        {"a length that is not an integer", withObject(1, std::string("\x5F\x22\x00\x00\x00\x02"
                                                                      "ab",
                                                                      8))},
        {"a length cut off", one("\x5F")},
        {"a key that is not a string", withObject(3, integer(7, 0))},
        {"a key that is data", withObject(3, marker(4, 1) + "k")},
        {"a key that is an array", withObject(3, marker(0xA, 0))},
        {"an ASCII string with a high byte", withObject(1, ascii("a\xE9"))},
        {"an integer of 32 bytes", one("\x15" + std::string(32, '\0'))},
        {"an integer cut off", one(std::string("\x13\x00\x00", 3))},
        {"an integer of 2^64", one("\x14" + bigEndian(1, 8) + bigEndian(0, 8))},
        {"an integer below -2^63", one("\x14" + bigEndian(~uint64_t(0), 8) + bigEndian(0, 8))},
        {"a real of 2 bytes", one(std::string("\x21\x3C\x00", 3))},
        {"a real cut off", one("\x23\x3F\xF0")},
        {"a date that is NaN", one("\x33" + bigEndian(nanBits, 8))},
        {"a date in the year 10000", one("\x33" + bigEndian(0x42D0000000000000ull, 8))},
        {"a date of 4 bytes", one(std::string("\x32\x00\x00\x00\x00", 5))},
        {"null", one(std::string(1, '\0'))},
        {"fill", one("\x0F")},
        {"a set", withObject(0, marker(0xC, 2) + "\x01\x02")},
        {"an ordered set", withObject(0, marker(0xB, 2) + "\x01\x02")},
        {"an unknown type", one("\x70")},
        {"a UID of 16 bytes", one("\x8F" + std::string(16, '\0'))},
        {"more objects than bytes",
         [] {
             BPlist b;
             b.add("\x09");
             std::string f = b.bytes();
             // Two offsets to the one byte: the table grows by one entry.
             f.insert(f.size() - 32, 1, '\x08');
             return withTrailerField(f, 8, 2);
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const long before = ZAVCompatGetLiveObjectCount();
        for (CFOptionFlags m : kMutabilities) {
            std::string error;
            auto tree = parse(c.bytes, m, &error);
            EXPECT_FALSE(tree) << toPython(tree.get());
            EXPECT_EQ(error.rfind("binary property list: ", 0), 0u) << error;
        }
        EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
    }
}

} // namespace
