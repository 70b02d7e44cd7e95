// Loading and saving the store file: the outcomes for every state of the
// file, hostile content at its path, and what plistlib reads back.
#include <sys/stat.h>
#include <unistd.h>

#include "StoreTestUtil.hpp"

using namespace zavtest;
using storetest::str;
using storetest::treeFromLiteral;

namespace {

// Adds nothing to DomainTest and only groups the tests. They count on starting without a store,
// and one of them without even a Preferences folder.
class StoreFile : public DomainTest {};

// The prefix is a string literal that the compiler joins to the rest of the name, so the expected
// name follows the macro's value.
TEST_F(StoreFile, StoreNameCarriesTheVendorPrefix)
{
    auto expected = str(ZAV_VENDOR_PREFIX ".ZAV.plist");
    EXPECT_TRUE(CFEqual(ZAVStoreName(), expected.get()));
}

// A missing store is a failure for a reader: null and exactly one log line. The flag starts true,
// so the false has to come from the call. The load may still make the folder, which a later test
// checks, but never the store file.
TEST_F(StoreFile, MissingFileForReadingGivesNullAndCreatesNothing)
{
    Boolean exists = true;
    zav::CFRef<CFDictionaryRef> root(ZAVRootCopyFromFile(false, &exists));
    auto lines = takeSyslogLines();
    EXPECT_FALSE(root);
    EXPECT_FALSE(exists);
    EXPECT_EQ(countLine(lines, "ZAVRootCopyFromFile", 818), 1);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_FALSE(fileExists(storePath()));
}

// For a writer a missing store is the normal start, so the same state gives an empty root and no
// log line. The flag still reports that there was no file.
TEST_F(StoreFile, MissingFileForWritingGivesEmptyMutableRootAndCreatesNothing)
{
    Boolean exists = true;
    zav::CFRef<CFDictionaryRef> root(ZAVRootCopyFromFile(true, &exists));
    ASSERT_TRUE(root);
    EXPECT_FALSE(exists);
    EXPECT_EQ(CFDictionaryGetCount(root.get()), 0);
    EXPECT_TRUE(takeSyslogLines().empty());
    EXPECT_FALSE(fileExists(storePath()));

    // It is mutable, and the file appears only with the save.
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(root.get()), CFSTR("k"), CFSTR("v"));
    // The cast above is needed because the load returns a CFDictionaryRef in both modes; only a
    // root loaded for writing may be changed through it.
    EXPECT_EQ(ZAVRootSaveToFile(root.get()), 1);
    EXPECT_EQ(plistlibRepr(storePath()), "{'k': 'v'}");
}

// Both modes must give equal trees. The second half then changes a record inside a list inside the
// root, which works only if the containers at each level were made mutable, not just the root.
TEST_F(StoreFile, ExistingStoreLoadsForReadingAndWriting)
{
    writeFile(storePath(), plistlibDumps("{'App': [{'name': 'x'}]}"));
    for (Boolean forWriting : {false, true}) {
        SCOPED_TRACE(forWriting ? "writing" : "reading");
        Boolean exists = false;
        zav::CFRef<CFDictionaryRef> root(ZAVRootCopyFromFile(forWriting, &exists));
        ASSERT_TRUE(root);
        EXPECT_TRUE(exists);
        auto expected = treeFromLiteral("{'App': [{'name': 'x'}]}");
        EXPECT_TRUE(CFEqual(root.get(), expected.get()));
    }
    // A tree loaded for writing is mutable down to its leaves' containers.
    zav::CFRef<CFDictionaryRef> root(ZAVRootCopyFromFile(true, nullptr));
    ASSERT_TRUE(root);
    auto list = (CFMutableArrayRef)CFDictionaryGetValue(root.get(), CFSTR("App"));
    ASSERT_TRUE(list);
    auto record = (CFMutableDictionaryRef)CFArrayGetValueAtIndex(list, 0);
    CFDictionarySetValue(record, CFSTR("region"), CFSTR("USA "));
    // The list now holds the same record object twice. The region set before shows in both places,
    // and the save writes it out as two separate dictionaries.
    CFArrayAppendValue(list, record);
    EXPECT_EQ(ZAVRootSaveToFile(root.get()), 1);
    EXPECT_EQ(plistlibRepr(storePath()),
              "{'App': [{'name': 'x', 'region': 'USA '}, {'name': 'x', 'region': 'USA '}]}");
    EXPECT_TRUE(takeSyslogLines().empty());
}

// Content at the store's path that must not load. Every case: no root, the
// fixed line (or none for a well-formed non-dictionary), fileExists true,
// the file left exactly as it was, and no hang.
struct BadStore {
    // Names the case in the test trace and in the watchdog.
    const char *label;
    std::string content;
    bool expectLine; // 818; false for a readable top object that is not a dictionary
};

// Builds well-formed nesting, for example <array><array></array></array> inside the plist for a
// depth of 2. With nothing wrong in the syntax, only the depth can make the load fail. A parser
// that recurses once for each level could run out of stack on it.
std::string deepNesting(int depth)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i)
        s += "<array>";
    for (int i = 0; i < depth; ++i)
        s += "</array>";
    return s + "</plist>\n";
}

// Each entity holds ten references to the one before it: a1 is 10 copies of "lol", a2 is 100, and
// a11 would be 10 to the 11th, some 300 billion characters from a file of a few hundred bytes. The
// load must fail without expanding it.
std::string billionLaughs()
{
    std::string s = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY a0 \"lol\">\n";
    for (int i = 1; i < 12; ++i)
        s += "<!ENTITY a" + std::to_string(i) + " \"" + [&] {
            std::string r;
            for (int j = 0; j < 10; ++j)
                r += "&a" + std::to_string(i - 1) + ";";
            return r;
        }() + "\">\n";
    return s + "]>\n<plist version=\"1.0\"><dict><key>App</key><string>&a11;</string></dict>"
               "</plist>\n";
}

// The well-formed cases come from plistlib and the broken ones are written by hand, as a plist
// writer would not produce them. A new case needs the right expectLine: true where the content
// cannot be parsed, false where it parses to something other than a dictionary.
std::vector<BadStore> badStores()
{
    const std::string valid = plistlibDumps("{'App': [{'name': 'x', 'region': 'USA '}]}");
    // The garbage case passes its length, 5 raw bytes and 7 letters making 12, because its first
    // byte is a NUL and the string would otherwise end up empty. In the invalid UTF-8 case the
    // byte c3 opens a two-byte sequence, but 28 cannot continue one.
    return {
        {"empty", "", true},
        {"truncated", valid.substr(0, valid.size() / 2), true},
        {"not xml", "this is not a property list\n", true},
        {"binary garbage", std::string("\x00\x01\xff\xfe\x80garbage", 12), true},
        {"binary plist header", "bplist00\x01\x02", true},
        {"top object array", plistlibDumps("[{'name': 'x'}]"), false},
        {"top object string", plistlibDumps("'just text'"), false},
        {"very deep nesting", deepNesting(100000), true},
        {"internal entity expansion", billionLaughs(), true},
        {"external entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY ext SYSTEM "
         "\"file:///etc/passwd\">]>\n<plist version=\"1.0\"><dict><key>App</key>"
         "<string>&ext;</string></dict></plist>\n",
         true},
        {"undefined entity",
         "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>App</key>"
         "<string>&nope;</string></dict></plist>\n",
         true},
        {"invalid utf-8",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>App\xc3\x28</key><array/></dict></plist>\n",
         true},
        {"unclosed dict", "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>A</key>",
         true},
        {"key without value",
         "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>A</key></dict></plist>\n",
         true},
    };
}

// Loading for writing must fail here just as loading for reading does. If it gave an empty root
// instead, as it does for a missing file, the next save would replace content that nobody had
// read.
TEST_F(StoreFile, MalformedAndHostileFilesFailCleanlyAndStayUntouched)
{
    for (const BadStore &bad : badStores()) {
        for (Boolean forWriting : {false, true}) {
            SCOPED_TRACE(std::string(bad.label) + (forWriting ? " (writing)" : " (reading)"));
            // The content is written anew for each mode, and the log is cleared just before the
            // load so that only the load's own lines are counted.
            writeFile(storePath(), bad.content);
            clearSyslogLines();
            Boolean exists = false;
            zav::CFRef<CFDictionaryRef> root;
            {
                storetest::Watchdog watchdog(bad.label, 20);
                root.reset(ZAVRootCopyFromFile(forWriting, &exists));
            }
            auto lines = takeSyslogLines();
            EXPECT_FALSE(root);
            EXPECT_TRUE(exists);
            EXPECT_EQ(countLine(lines, "ZAVRootCopyFromFile", 818), bad.expectLine ? 1 : 0);
            EXPECT_EQ(lines.size(), bad.expectLine ? 1u : 0u);
            EXPECT_EQ(readFile(storePath()), bad.content);
        }
    }
}

// Opening a FIFO for reading normally blocks until a writer opens it, and here none ever does, so
// a plain open would hang the load until the watchdog steps in. A folder opens but cannot be read
// as a file. Both count as an existing store that fails to load.
TEST_F(StoreFile, FifoAndFolderAtTheStorePathFailWithoutBlocking)
{
    makeDirs(domain().prefsDir());
    struct Case {
        const char *label;
        bool fifo;
    };
    for (Case c : {Case{"fifo", true}, Case{"folder", false}}) {
        SCOPED_TRACE(c.label);
        // Clears what the case before left, since mkfifo fails on a path that is taken. Both modes
        // then meet the same object, so the first load must not have removed or replaced it.
        removeTree(storePath());
        if (c.fifo)
            ASSERT_EQ(mkfifo(storePath().c_str(), 0644), 0);
        else
            makeDirs(storePath());
        for (Boolean forWriting : {false, true}) {
            clearSyslogLines();
            Boolean exists = false;
            zav::CFRef<CFDictionaryRef> root;
            {
                storetest::Watchdog watchdog(c.label, 20);
                root.reset(ZAVRootCopyFromFile(forWriting, &exists));
            }
            EXPECT_FALSE(root);
            EXPECT_TRUE(exists);
            EXPECT_EQ(countLine(takeSyslogLines(), "ZAVRootCopyFromFile", 818), 1);
            struct stat st;
            // lstat looks at the path itself without following a link, so the check sees whether
            // the very FIFO or folder is still there.
            ASSERT_EQ(lstat(storePath().c_str(), &st), 0);
            EXPECT_EQ(c.fifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode), true);
        }
    }
}

// A load without the writers' lock (a read, or the application-information
// read's load for writing) of a missing Preferences folder makes nothing
// and gives what a missing store file in an existing folder gives: the
// result, the failure recorded and the lines. A writer's load and a save
// make the folder.
TEST_F(StoreFile, MissingPreferencesFolderLoadsAsMissingStoreAndIsMadeOnlyByWriters)
{
    struct Outcome {
        bool root;
        Boolean exists;
        zav::StoreFailure failure;
        std::vector<std::string> lines;
    };
    auto load = [](Boolean forWriting) {
        Outcome o;
        o.exists = 2;
        zav::clearStoreFailure();
        clearSyslogLines();
        zav::CFRef<CFDictionaryRef> root(ZAVRootCopyFromFile(forWriting, &o.exists));
        o.root = static_cast<bool>(root);
        o.failure = zav::lastStoreFailure();
        o.lines = takeSyslogLines();
        return o;
    };
    for (Boolean forWriting : {false, true}) {
        SCOPED_TRACE(forWriting ? "for writing" : "for reading");
        removeTree(domain().root() + "/Library");
        const Outcome missing = load(forWriting);
        EXPECT_FALSE(fileExists(domain().root() + "/Library"));
        makeDirs(domain().prefsDir());
        const Outcome empty = load(forWriting);
        EXPECT_EQ(missing.root, !!forWriting);
        EXPECT_EQ(missing.root, empty.root);
        EXPECT_EQ(missing.exists, false);
        EXPECT_EQ(missing.exists, empty.exists);
        EXPECT_EQ(missing.failure.step, empty.failure.step);
        EXPECT_EQ(missing.failure.problem, empty.failure.problem);
        EXPECT_EQ(missing.failure.error, empty.failure.error);
        EXPECT_EQ(missing.lines, empty.lines);
    }

    // Under the writers' lock the load makes the folder, 0755.
    removeTree(domain().root() + "/Library");
    {
        zav::StoreWriteLock lock;
        ASSERT_TRUE(lock.held());
        zav::CFRef<CFDictionaryRef> root(ZAVRootCopyFromFile(true, nullptr));
        EXPECT_TRUE(root);
    }
    struct stat st;
    ASSERT_EQ(stat(domain().prefsDir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // And so does a save.
    removeTree(domain().root() + "/Library");
    auto tree = treeFromLiteral("{'App': []}");
    EXPECT_EQ(ZAVRootSaveToFile((CFDictionaryRef)tree.get()), 1);
    EXPECT_EQ(plistlibRepr(storePath()), "{'App': []}");
}

// The flag comes back true although no store was ever looked at: false is kept for a store known
// to be missing, and a failed lookup does not prove that. The load logs a different number here
// than for an unreadable store, so the log tells the two apart.
TEST_F(StoreFile, PreferencesFolderThatCannotBeMadeFailsLoadAndSave)
{
    // A plain file where the Library folder belongs: the lookup cannot make
    // the Preferences folder below it.
    writeFile(domain().root() + "/Library", "not a folder");
    for (Boolean forWriting : {false, true}) {
        Boolean exists = false;
        zav::CFRef<CFDictionaryRef> root(ZAVRootCopyFromFile(forWriting, &exists));
        EXPECT_FALSE(root);
        EXPECT_TRUE(exists);
        auto lines = takeSyslogLines();
        EXPECT_EQ(countLine(lines, "ZAVRootCopyFromFile", 807), 1);
        EXPECT_EQ(lines.size(), 1u);
    }
    auto tree = treeFromLiteral("{}");
    EXPECT_EQ(ZAVRootSaveToFile((CFDictionaryRef)tree.get()), 0);
    EXPECT_EQ(countLine(takeSyslogLines(), "ZAVRootSaveToFile", 835), 1);
    // The plain file in the way must survive: making the folders may not replace it.
    EXPECT_EQ(readFile(domain().root() + "/Library"), "not a folder");
}

// A null root is refused with 0 and one line of its own, with another number than the one for a
// folder that cannot be made.
TEST_F(StoreFile, SavingNullRootFails)
{
    EXPECT_EQ(ZAVRootSaveToFile(nullptr), 0);
    auto lines = takeSyslogLines();
    EXPECT_EQ(countLine(lines, "ZAVRootSaveToFile", 832), 1);
    EXPECT_EQ(lines.size(), 1u);
}

// A load and a save must keep what the library has no use for: unknown keys, each plist type, list
// elements that are not records and entries that are not lists.
TEST_F(StoreFile, UnknownKeysAndTypesSurviveLoadAndSave)
{
    // The doubled backslashes leave the escapes for Python to decode, so the C++ source stays
    // ASCII and the NUL byte in the blob never enters a C++ string.
    const std::string literal =
        "{'App': [{'name': 'x', 'region': 'USA ', 'extra': 'kept', 'n': 7, 'f': 1.5,"
        " 'flag': True, 'blob': b'\\x00\\x01', 'when': datetime.datetime(2020, 1, 2, 3, 4, 5),"
        " 'nested': {'a': [1, 2, {'b': 'c'}]}}, 'not a record', 42],"
        " 'Other': 'not a list', 'Empty': [], 'Unicod\\u00e9 \\u20ac': [{'name': "
        "'\\u00e9t\\u00e9'}]}";
    writeFile(storePath(), plistlibDumps(literal));
    // The first comparison is by value, since plistlib and the library may lay out the same tree
    // differently. Only the library's own two saves are compared byte by byte further down.
    const std::string before = plistlibRepr(storePath());
    ASSERT_FALSE(before.empty());

    zav::CFRef<CFDictionaryRef> root(ZAVRootCopyFromFile(true, nullptr));
    ASSERT_TRUE(root);
    ASSERT_EQ(ZAVRootSaveToFile(root.get()), 1);
    EXPECT_EQ(plistlibRepr(storePath()), before);

    // A second round gives the very same bytes: saving an unchanged tree
    // rewrites the same content.
    const std::string firstSave = readFile(storePath());
    root.reset(ZAVRootCopyFromFile(true, nullptr));
    ASSERT_TRUE(root);
    ASSERT_EQ(ZAVRootSaveToFile(root.get()), 1);
    EXPECT_EQ(readFile(storePath()), firstSave);
}

// Builds the tree in memory, without a load, so that an independent reader judges the save's
// output alone.
TEST_F(StoreFile, SavedStoreIsXmlThatPlistlibReads)
{
    zav::CFRef<CFMutableDictionaryRef> root(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    zav::CFRef<CFMutableArrayRef> list(
        CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    zav::CFRef<CFMutableDictionaryRef> record(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // The least SInt32. It is written as a subtraction because 2147483648 does not fit an int, so
    // the plain literal would have a wider type before the minus is applied.
    SInt32 info = -2147483647 - 1;
    zav::CFRef<CFNumberRef> number(CFNumberCreate(kCFAllocatorDefault, kCFNumberLongType, &info));
    // Holds a two-byte UTF-8 character and the signs that XML gives a meaning to. The save must
    // escape < and & or the file would not parse.
    auto name = str("Caf\xc3\xa9 <&>");
    CFDictionarySetValue(record.get(), CFSTR("name"), name.get());
    CFDictionarySetValue(record.get(), CFSTR("information"), number.get());
    CFArrayAppendValue(list.get(), record.get());
    CFDictionarySetValue(root.get(), CFSTR("MirelloGallery"), list.get());

    ASSERT_EQ(ZAVRootSaveToFile(root.get()), 1);
    const std::string text = readFile(storePath());
    // With a start position of 0, rfind can only match at the very beginning, so this checks the
    // prefix: the store is XML, not a binary plist.
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    EXPECT_EQ(plistlibRepr(storePath()),
              "{'MirelloGallery': [{'information': -2147483648, 'name': 'Café <&>'}]}");
}

// A save's temporary is made with the mode of the store it replaces only
// where that mode gives the group nothing the others lack: until its group
// is set, the temporary's group is the writer's own, which must not gain
// what the store's group has. Otherwise it is made 0600 and given the mode
// after; either way the store ends with its mode.
TEST_F(StoreFile, TemporaryNeverGivesTheWritersGroupMoreThanOthers)
{
    // For example, in 0664 the group may write and others may not, so the temporary is asked for
    // as 0600. In 0640 the group may read and others may not, with the same result. In 0646 the
    // group's 4 lies within the others' 6, so the mode is used as it is.
    const struct {
        mode_t store;
        mode_t asked;
    } cases[] = {
        {0644, 0644}, {0604, 0604}, {0600, 0600}, {0664, 0600},
        {0640, 0600}, {0660, 0600}, {0666, 0666}, {0646, 0646},
    };
    const std::string record = domain().root() + "/asked-mode";
    auto tree = treeFromLiteral("{'App': []}", true);
    const std::string store = plistlibDumps("{'App': []}");
    // With no mask, a file gets just the mode it is asked for; under 022, a file asked for as 0666
    // would be made 0644. The mask belongs to the whole process, so it is put back after the loop.
    const mode_t oldMask = umask(0);
    for (const auto &c : cases) {
        // The trace shows the mode in decimal: 0644 appears as 420.
        SCOPED_TRACE(std::to_string(c.store));
        writeFile(storePath(), store);
        ASSERT_EQ(chmod(storePath().c_str(), c.store), 0);
        // Removes the record of the case before, so a save that records nothing cannot pass on an
        // old value.
        unlink(record.c_str());
        // Names the file in which the save notes the mode it asked for, as octal digits. It is set
        // for this one save only, so no other save writes there.
        setenv("ZAV_FAULT_TEMPORARY_MODE", record.c_str(), 1);
        EXPECT_EQ(ZAVRootSaveToFile((CFDictionaryRef)tree.get()), 1);
        unsetenv("ZAV_FAULT_TEMPORARY_MODE");
        EXPECT_EQ(std::stoul(readFile(record), nullptr, 8), c.asked);
        struct stat st;
        ASSERT_EQ(stat(storePath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.store);
    }
    umask(oldMask);
}

// XML 1.0 does not allow the control character 0x07, not even escaped, so this tree cannot be
// written. The save must find that out before it touches the store, which keeps its old bytes. It
// returns 0 and logs nothing.
TEST_F(StoreFile, FailedRenderingKeepsTheStoreAsItWas)
{
    writeFile(storePath(), plistlibDumps("{'App': []}"));
    const std::string before = readFile(storePath());
    auto tree = treeFromLiteral("{'App': []}", true);
    auto bad = str("bell \x07 inside");
    CFDictionarySetValue((CFMutableDictionaryRef)tree.get(), CFSTR("Bad"), bad.get());
    clearSyslogLines();
    EXPECT_EQ(ZAVRootSaveToFile((CFDictionaryRef)tree.get()), 0);
    EXPECT_TRUE(takeSyslogLines().empty());
    EXPECT_EQ(readFile(storePath()), before);
}

// Each call has just one null argument beside valid ones, so every check is tested by itself.
// Unlike ZAVRootSaveToFile, these helpers refuse without a log line.
TEST_F(StoreFile, HelpersRefuseMissingArguments)
{
    zav::CFRef<CFURLRef> folder(
        CFURLCreateFromFindFolder(kLocalDomain, kPreferencesFolderType, true, nullptr, false));
    ASSERT_TRUE(folder);
    auto tree = treeFromLiteral("{}");
    // Null means that the question could not be answered, which is not the same as kCFBooleanFalse
    // for a thing that is not there.
    EXPECT_EQ(CFURLContainerIsExists(nullptr, ZAVStoreName(), false), nullptr);
    EXPECT_EQ(CFURLContainerIsExists(folder.get(), nullptr, false), nullptr);
    EXPECT_EQ(CFPropertyListCreateWithFileInURL(nullptr, ZAVStoreName(), false), nullptr);
    EXPECT_EQ(CFPropertyListCreateWithFileInURL(folder.get(), nullptr, false), nullptr);
    EXPECT_EQ(CFPropertyListSaveToFileInURL(nullptr, folder.get(), ZAVStoreName()), 0);
    EXPECT_EQ(CFPropertyListSaveToFileInURL(tree.get(), nullptr, ZAVStoreName()), 0);
    EXPECT_EQ(CFPropertyListSaveToFileInURL(tree.get(), folder.get(), nullptr), 0);
    EXPECT_FALSE(fileExists(storePath()));
    EXPECT_TRUE(takeSyslogLines().empty());
}

// A lookup with a name gives the URL of that name inside the folder without making it: "Sub" gets
// a URL here, yet the existence check below still finds nothing until the test makes the folder.
TEST_F(StoreFile, FindFolderGivesNamedUrlsAndExistenceCountsFolders)
{
    zav::CFRef<CFURLRef> named(
        CFURLCreateFromFindFolder(kLocalDomain, kPreferencesFolderType, true, CFSTR("Sub"), true));
    ASSERT_TRUE(named);
    zav::CFRef<CFStringRef> path(CFURLCopyFileSystemPath(named.get(), kCFURLPOSIXPathStyle));
    auto expected = str((domain().prefsDir() + "/Sub").c_str());
    EXPECT_TRUE(CFEqual(path.get(), expected.get()));

    // Applications is never created by the lookup.
    EXPECT_FALSE(CFURLCreateFromFindFolder(kLocalDomain, kApplicationsFolderType, false,
                                           CFSTR("Varno Software"), true));
    EXPECT_FALSE(fileExists(domain().appsDir()));

    zav::CFRef<CFURLRef> folder(
        CFURLCreateFromFindFolder(kLocalDomain, kPreferencesFolderType, true, nullptr, false));
    ASSERT_TRUE(folder);
    // The two CFBoolean values are single shared objects, so comparing pointers is enough.
    EXPECT_EQ(CFURLContainerIsExists(folder.get(), CFSTR("Sub"), true), kCFBooleanFalse);
    makeDirs(domain().prefsDir() + "/Sub");
    EXPECT_EQ(CFURLContainerIsExists(folder.get(), CFSTR("Sub"), true), kCFBooleanTrue);
    // The folder is found with the last argument false as well, so passing false does not restrict
    // the check to plain files.
    EXPECT_EQ(CFURLContainerIsExists(folder.get(), CFSTR("Sub"), false), kCFBooleanTrue);
}

} // namespace
