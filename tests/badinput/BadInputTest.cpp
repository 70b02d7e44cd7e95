// Bad input to every exported function, one table: NULL pointers, names that
// do not fit their 32-byte field, names of exactly 31 and 32 bytes, counts of
// 0, -1, 1 and 0x7FFFFFFF, item selectors above 5 and an FSSpec of nothing.
// Each row gives its documented result, never writes past a caller's buffer
// (the buffers are allocated to their exact size and carry a guard pattern),
// leaves no compat object behind, and, where the function must leave the
// store alone, leaves the file byte for byte, inode and mtime as it was.

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "StoreFixture.hpp"
#include "TestSupport.hpp"
#include "ZAVCompat/ZAVCompat.h"
#include "ZAVRecLib.h"

using fixture::recDict;

namespace {

// Not zero, so untouched bytes differ from a cleared field, and a name field still full of it
// holds no NUL.
constexpr unsigned char kGuard = 0xA5;
constexpr OSType kCreator = 0x4F746852; // 'OthR'

// 31 characters and a NUL fill a 32-byte field exactly; one character more leaves no room for the
// NUL. The record names come in both lengths so that rows can test either side of this limit.
const std::string kName31(31, 'n');
const std::string kName32(32, 'n');
// Application names are dictionary keys in the store, and the keyed calls accept both lengths. The
// limit shows only where a name has to be copied into a 32-byte field, as in the all-applications
// read.
const std::string kApp31(31, 'a');
const std::string kApp32(32, 'b');

// What a row may do to the store file.
enum class Store {
    Untouched,   // the same bytes, inode and modification time
    // Only the parsed content is compared here; a new inode or modification time is no failure.
    SameContent, // saved again (the function always saves) with the same content
    // The test itself asks only that the content differs.
    Changed,     // changed as the row's check says
};

// A buffer handed to the function under test: allocated to its exact size so
// that AddressSanitizer sees any access past it, and remembered as it was, so
// that the bytes from element `keepFrom` on can be checked afterwards.
struct Buffer {
    // From malloc; the Context that made the buffer frees it.
    void *data;
    size_t elementSize;
    size_t count;
    // Counted in elements, not bytes. 0 protects the whole buffer, and a value equal to count
    // protects none of it: with count 8 and keepFrom 3, elements 3 to 7 must stay.
    size_t keepFrom;
    // A copy of all the bytes, including the ones before keepFrom, which releaseVersionStrings()
    // compares against.
    std::vector<unsigned char> before;
    // Set when the elements are ZAVRecWithApp, the type here whose elements may carry a string to
    // release.
    bool withApp;
};

// Owns the buffers of one case. A row's call asks the helpers for its arguments; make() allocates
// and remember() takes the snapshot. After the call the test uses changedGuards() and
// releaseVersionStrings() to compare the buffers with those snapshots. remember() works on the
// newest buffer, so a helper has to finish filling its buffer before another is made; for later
// changes there is seal().
class Context {
  public:
    Context() = default;
    // A copy would hold the same pointers and free them a second time.
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    ~Context()
    {
        for (auto &b : buffers_)
            free(b.data);
    }

    // The test sets this to the domain's root before the row runs, as appPath() builds on it.
    std::string root;

    // One ZAVRec with `name` (up to 31 bytes) and the guard elsewhere.
    ZAVRec *record(const std::string &name, size_t keepFrom = 0)
    {
        auto *r = static_cast<ZAVRec *>(make(sizeof(ZAVRec), 1, 1, false));
        // Clearing the field first supplies the NUL after the name, since the copy below brings
        // none.
        memset(r->name, 0, sizeof r->name);
        memcpy(r->name, name.data(), name.size());
        // Four characters padded with spaces, without a NUL, as in the version and language
        // fields.
        memcpy(r->region, "US  ", 4);
        memcpy(r->language, "en  ", 4);
        memcpy(r->version, "420 ", 4);
        r->information = 0;
        // make() took its snapshot of the bare guard pattern. Without a new one, each field filled
        // above would count as changed by the call. With the default of 0 the whole record has to
        // survive.
        remember(keepFrom);
        return r;
    }
    // One ZAVRec whose name field holds no NUL in its 32 bytes.
    ZAVRec *unterminatedRecord()
    {
        ZAVRec *r = record("");
        // All 32 bytes are overwritten, including the NUL that record("") left. The record is
        // still the newest buffer, so remember() below reaches it.
        memset(r->name, 'n', sizeof r->name);
        remember(0);
        return r;
    }
    // Arrays of guard bytes; elements from keepFrom on must stay so.
    ZAVRec *recs(size_t n, size_t keepFrom)
    {
        return static_cast<ZAVRec *>(make(sizeof(ZAVRec), n, keepFrom, false));
    }
    ZAVRecWithApp *withApp(size_t n, size_t keepFrom)
    {
        // The flag marks the buffer for releaseVersionStrings().
        return static_cast<ZAVRecWithApp *>(make(sizeof(ZAVRecWithApp), n, keepFrom, true));
    }
    ZAVRecAll *all(size_t n, size_t keepFrom)
    {
        return static_cast<ZAVRecAll *>(make(sizeof(ZAVRecAll), n, keepFrom, false));
    }
    // Exactly 32 bytes, none of them NUL.
    const char *unterminatedName()
    {
        // The allocation ends right behind the last 'n', so code that goes on looking for a NUL
        // leaves the buffer at once.
        auto *p = static_cast<char *>(make(32, 1, 0, false));
        memset(p, 'n', 32);
        remember(0);
        return p;
    }
    UInt32 *value(size_t keepFrom)
    {
        return static_cast<UInt32 *>(make(sizeof(UInt32), 1, keepFrom, false));
    }
    ZAVAppInfo *appInfo(size_t keepFrom)
    {
        return static_cast<ZAVAppInfo *>(make(sizeof(ZAVAppInfo), 1, keepFrom, false));
    }
    // A ZAVAppInfo of all zero bytes: an FSSpec of nothing.
    ZAVAppInfo *zeroAppInfo()
    {
        ZAVAppInfo *info = appInfo(0);
        memset(info, 0, sizeof *info);
        // Zero is now the expected state, in place of the guard pattern.
        remember(0);
        return info;
    }
    // A ZAVAppInfo for the fixture application.
    ZAVAppInfo *realAppInfo()
    {
        ZAVAppInfo *info = appInfo(0);
        // Bytes that nothing below sets are then zero and not guard bytes.
        memset(info, 0, sizeof *info);
        info->creator = kCreator;
        std::string path = appPath();
        FSRef ref;
        FSSpec spec;
        // The path is turned into an FSRef and that into an FSSpec, which works only for an object
        // that exists. SetUp() makes the bundle beforehand; if either step fails, the test is
        // marked failed and the spec stays zero.
        if (FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr) != 0 ||
            FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) != 0)
            ADD_FAILURE() << "no FSSpec for " << path;
        else
            memcpy(&info->spec, &spec, sizeof spec);
        remember(0);
        return info;
    }
    // The present bytes of buffer p become the ones it must keep, all of them.
    void seal(const void *p)
    {
        // For rows that fill a buffer after its helper has returned. The buffer is found by
        // address, because others may have been made since; a pointer that no buffer has changes
        // nothing.
        for (auto &b : buffers_) {
            if (b.data != p) continue;
            const auto *bytes = static_cast<const unsigned char *>(b.data);
            b.before.assign(bytes, bytes + b.elementSize * b.count);
            b.keepFrom = 0;
        }
    }
    std::string appPath() const { return root + "/Applications/Tool.app"; }

    // Bytes the call was not allowed to change, as "buffer n, byte k".
    std::vector<std::string> changedGuards() const
    {
        // Reports the first changed byte of each buffer and then moves to the next, so one overrun
        // gives one entry.
        std::vector<std::string> out;
        for (size_t i = 0; i < buffers_.size(); ++i) {
            const Buffer &b = buffers_[i];
            const auto *bytes = static_cast<const unsigned char *>(b.data);
            // keepFrom becomes a byte offset here, and bytes before it belong to elements the call
            // may fill.
            for (size_t k = b.keepFrom * b.elementSize; k < b.count * b.elementSize; ++k) {
                if (bytes[k] != b.before[k]) {
                    out.push_back("buffer " + std::to_string(i) + " byte " + std::to_string(k));
                    break;
                }
            }
        }
        return out;
    }
    // Version strings the library handed over are the caller's to release.
    void releaseVersionStrings()
    {
        for (auto &b : buffers_) {
            if (!b.withApp) continue;
            auto *elements = static_cast<ZAVRecWithApp *>(b.data);
            const auto *old = reinterpret_cast<const ZAVRecWithApp *>(b.before.data());
            for (size_t i = 0; i < b.count; ++i) {
                // An element the library did not fill still has its old bytes there, guard pattern
                // included, which is no object to release. Only a pointer that is neither null nor
                // the old one was handed over.
                if (elements[i].versionString && elements[i].versionString != old[i].versionString)
                    CFRelease(elements[i].versionString);
            }
        }
    }

  private:
    void *make(size_t elementSize, size_t count, size_t keepFrom, bool withApp)
    {
        // No slack is added: the size is exactly what the element type and count come to.
        void *p = malloc(elementSize * count);
        memset(p, kGuard, elementSize * count);
        // The snapshot starts empty and is filled by remember(), which finds this buffer because
        // it is now the last.
        buffers_.push_back({p, elementSize, count, keepFrom, {}, withApp});
        remember(keepFrom);
        return p;
    }
    // Takes the last buffer's present bytes as the ones to keep.
    void remember(size_t keepFrom)
    {
        // The last buffer only. Once another has been made, an earlier one can be reached through
        // seal() alone.
        Buffer &b = buffers_.back();
        const auto *bytes = static_cast<const unsigned char *>(b.data);
        b.before.assign(bytes, bytes + b.elementSize * b.count);
        b.keepFrom = keepFrom;
    }

    std::vector<Buffer> buffers_;
};

struct Case {
    // Becomes part of the test's name in GoogleTest, so it has to be unique and consist of
    // letters, digits and underscores.
    std::string name;
    // Makes its arguments from the Context and returns what the library returned. It runs when the
    // test runs, not when the table is built.
    std::function<SInt32(Context &)> call;
    SInt32 expected;
    Store store;
    // The GOTO line of the failed check, as "function:number"; empty when the
    // documented failure writes none (or none of its own).
    std::string line = {};
    // More checks of what the call did.
    std::function<void(Context &)> check = {};
};

// The pointer is good as long as the string lives; the rows pass constants that last for the whole
// program.
const char *str(const std::string &s)
{
    return s.c_str();
}

// The fixture store: three plain applications, one with a 31-byte name and
// one with a 32-byte name, and one whose record carries application info.
//   Alpha: One, Two, <31 n>      aaa…a (31): X      bbb…b (32): Y
//   Gamma: <31 n> with "appinfo" naming Tool.app (creator OthR)
std::string storeLiteral(const std::string &root)
{
    // Six records in all: three for Alpha and one for each of the other applications. The counts
    // expected in the table follow from these numbers, so a record added here changes many rows.
    return "{'Alpha': [" + recDict("One") + ", " + recDict("Two") + ", " + recDict(kName31) +
           "], '" + kApp31 + "': [" + recDict("X") + "], '" + kApp32 + "': [" + recDict("Y") +
           "], 'Gamma': [" +
           recDict(kName31, "420 ", 0,
                   fixture::appInfoEntry(root + "/Applications/Tool.app", "OthR")) +
           "]}";
}

std::vector<Case> cases()
{
    const std::string readCore = "ZAVRecArrayReadCore:338";
    const std::string writeCore = "ZAVRecArrayWriteCore:470";
    const std::string appInfoRW = "ZAVRecAppInfoRW:525";
    std::vector<Case> t;

    // ---- the keyed plain reads -------------------------------------------
    using ReadFn = SInt32 (*)(const char *, ZAVRec *);
    for (const auto &entry :
         {std::pair<const char *, ReadFn>{"Read", ZAVRecRead},
          std::pair<const char *, ReadFn>{"ReadInstaller", ZAVRecReadInstaller}}) {
        // A variable of its own: clang 14 cannot capture a structured binding.
        const ReadFn fn = entry.second;
        std::string p = entry.first;
        auto name = [p](const char *what) { return p + "_" + what; };
        t.push_back({name("NullAppName"), [fn](Context &c) { return fn(nullptr, c.record("One")); },
                     0, Store::Untouched, readCore});
        t.push_back({name("NullRecord"), [fn](Context &) { return fn("Alpha", nullptr); }, 0,
                     Store::Untouched, readCore});
        t.push_back({name("NameWithoutNul"),
                     [fn](Context &c) { return fn("Alpha", c.unterminatedRecord()); }, 0,
                     Store::Untouched});
        t.push_back({name("Name31"),
                     [fn](Context &c) {
                         ZAVRec *r = c.record(kName31, 1);
                         // Only the five stored fields change; reserved stays.
                         r->information = 0x12345678;
                         SInt32 got = fn("Alpha", r);
                         EXPECT_EQ(kName31, std::string(r->name));
                         EXPECT_EQ(0u, r->information);
                         for (unsigned char b : r->reserved)
                             EXPECT_EQ(kGuard, b);
                         return got;
                     },
                     1, Store::Untouched});
        t.push_back({name("AppName31"), [fn](Context &c) { return fn(str(kApp31), c.record("X")); },
                     1, Store::Untouched});
        t.push_back({name("AppName32"), [fn](Context &c) { return fn(str(kApp32), c.record("Y")); },
                     1, Store::Untouched});
    }

    // ---- the keyed WithApp read --------------------------------------------
    t.push_back({"ReadWithApp_NullAppName",
                 [](Context &c) { return ZAVRecReadWithApp(nullptr, "One", c.withApp(1, 1)); }, 0,
                 Store::Untouched, readCore});
    t.push_back({"ReadWithApp_NullRecordName",
                 [](Context &c) { return ZAVRecReadWithApp("Alpha", nullptr, c.withApp(1, 0)); }, 0,
                 Store::Untouched});
    t.push_back({"ReadWithApp_NullRecord",
                 [](Context &) { return ZAVRecReadWithApp("Alpha", "One", nullptr); }, 0,
                 Store::Untouched});
    t.push_back(
        {"ReadWithApp_RecordName32",
         [](Context &c) { return ZAVRecReadWithApp("Alpha", str(kName32), c.withApp(1, 0)); }, 0,
         Store::Untouched});
    t.push_back({"ReadWithApp_RecordNameWithoutNul",
                 [](Context &c) {
                     return ZAVRecReadWithApp("Alpha", c.unterminatedName(), c.withApp(1, 0));
                 },
                 0, Store::Untouched});
    t.push_back({"ReadWithApp_RecordName31",
                 [](Context &c) {
                     ZAVRecWithApp *w = c.withApp(1, 1);
                     SInt32 got = ZAVRecReadWithApp("Alpha", str(kName31), w);
                     EXPECT_STREQ("Alpha", w->appName);
                     EXPECT_EQ(kName31, std::string(w->rec.name));
                     EXPECT_EQ(0, w->installed);
                     return got;
                 },
                 1, Store::Untouched});

    // ---- the sequential reads ----------------------------------------------
    // A small real array; the store holds three records for Alpha, so
    // whatever the count says, nothing from the fourth element on changes.
    struct ArrayFn {
        const char *prefix;
        std::function<SInt32(Context &, const char *, SInt32, size_t, size_t, bool)> call;
    };
    const std::vector<ArrayFn> arrayReads = {
        {"ArrayRead",
         [](Context &c, const char *app, SInt32 n, size_t size, size_t keep, bool null) {
             return ZAVRecArrayRead(app, n, null ? nullptr : c.recs(size, keep));
         }},
        {"ArrayReadInstaller",
         [](Context &c, const char *app, SInt32 n, size_t size, size_t keep, bool null) {
             return ZAVRecArrayReadInstaller(app, n, null ? nullptr : c.recs(size, keep));
         }},
        {"ArrayReadWithApp",
         [](Context &c, const char *app, SInt32 n, size_t size, size_t keep, bool null) {
             return ZAVRecArrayReadWithApp(app, n, null ? nullptr : c.withApp(size, keep));
         }},
    };
    for (const auto &f : arrayReads) {
        std::string p = f.prefix;
        auto name = [p](const char *what) { return p + "_" + what; };
        auto fn = f.call;
        t.push_back({name("NullAppName"),
                     [fn](Context &c) { return fn(c, nullptr, 4, 4, 0, false); }, -1,
                     Store::Untouched, readCore});
        t.push_back({name("NullArray"), [fn](Context &c) { return fn(c, "Alpha", 4, 0, 0, true); },
                     -1, Store::Untouched, readCore});
        t.push_back({name("Count0"), [fn](Context &c) { return fn(c, "Alpha", 0, 4, 0, false); },
                     -1, Store::Untouched, readCore});
        t.push_back({name("CountMinus1"),
                     [fn](Context &c) { return fn(c, "Alpha", -1, 4, 0, false); }, -1,
                     Store::Untouched, readCore});
        t.push_back({name("Count1"), [fn](Context &c) { return fn(c, "Alpha", 1, 4, 1, false); }, 1,
                     Store::Untouched});
        t.push_back({name("CountMax"),
                     [fn](Context &c) { return fn(c, "Alpha", 0x7FFFFFFF, 8, 3, false); }, 3,
                     Store::Untouched});
        t.push_back({name("AppName31"),
                     [fn](Context &c) { return fn(c, str(kApp31), 4, 4, 1, false); }, 1,
                     Store::Untouched});
    }
    t.push_back({"ArrayRead_AppName32",
                 [](Context &c) { return ZAVRecArrayRead(str(kApp32), 4, c.recs(4, 1)); }, 1,
                 Store::Untouched});

    // ---- the per-application count -----------------------------------------
    t.push_back({"GetCount_NullAppName", [](Context &) { return ZAVRecGetCount(nullptr); }, 0,
                 Store::Untouched, "ZAVRecGetCount:728"});
    t.push_back({"GetCount_AppName31", [](Context &) { return ZAVRecGetCount(str(kApp31)); }, 1,
                 Store::Untouched});
    t.push_back({"GetCount_AppName32", [](Context &) { return ZAVRecGetCount(str(kApp32)); }, 1,
                 Store::Untouched});
    t.push_back(
        {"GetCount_Alpha", [](Context &) { return ZAVRecGetCount("Alpha"); }, 3, Store::Untouched});

    // ---- the all-applications reads and count -------------------------------
    // The store holds six records in all; a 16-element array keeps the rest.
    t.push_back({"AllRead_NullArray", [](Context &) { return ZAVRecAllRead(8, nullptr); }, -1,
                 Store::Untouched, "ZAVRecAllReadCore:240"});
    t.push_back({"AllRead_Count0", [](Context &c) { return ZAVRecAllRead(0, c.all(4, 0)); }, -1,
                 Store::Untouched, "ZAVRecAllReadCore:240"});
    t.push_back({"AllRead_CountMinus1", [](Context &c) { return ZAVRecAllRead(-1, c.all(4, 0)); },
                 -1, Store::Untouched, "ZAVRecAllReadCore:240"});
    t.push_back({"AllRead_Count1", [](Context &c) { return ZAVRecAllRead(1, c.all(4, 1)); }, 1,
                 Store::Untouched});
    t.push_back({"AllRead_CountMax",
                 [](Context &c) {
                     ZAVRecAll *all = c.all(16, 6);
                     SInt32 got = ZAVRecAllRead(0x7FFFFFFF, all);
                     // The 32-byte application name does not fit: its record
                     // keeps its place with an empty name.
                     int empty = 0;
                     for (SInt32 i = 0; i < got && i < 16; ++i)
                         empty += all[i].appName[0] == 0;
                     EXPECT_EQ(1, empty);
                     return got;
                 },
                 6, Store::Untouched});
    t.push_back({"AllReadWithApp_NullArray",
                 [](Context &) { return ZAVRecAllReadWithApp(8, nullptr); }, -1, Store::Untouched,
                 "ZAVRecAllReadCore:240"});
    t.push_back({"AllReadWithApp_Count0",
                 [](Context &c) { return ZAVRecAllReadWithApp(0, c.withApp(4, 0)); }, -1,
                 Store::Untouched, "ZAVRecAllReadCore:240"});
    t.push_back({"AllReadWithApp_CountMinus1",
                 [](Context &c) { return ZAVRecAllReadWithApp(-1, c.withApp(4, 0)); }, -1,
                 Store::Untouched, "ZAVRecAllReadCore:240"});
    t.push_back({"AllReadWithApp_Count1",
                 [](Context &c) { return ZAVRecAllReadWithApp(1, c.withApp(4, 1)); }, 1,
                 Store::Untouched});
    t.push_back({"AllReadWithApp_CountMax",
                 [](Context &c) { return ZAVRecAllReadWithApp(0x7FFFFFFF, c.withApp(16, 6)); }, 6,
                 Store::Untouched});
    t.push_back(
        {"GetAllCount", [](Context &) { return ZAVRecGetAllCount(); }, 6, Store::Untouched});

    // ---- the writes ---------------------------------------------------------
    t.push_back({"Write_NullAppName",
                 [](Context &c) { return ZAVRecWrite(nullptr, c.record("N")); }, 0,
                 Store::Untouched, writeCore});
    t.push_back({"Write_NullRecord", [](Context &) { return ZAVRecWrite("Alpha", nullptr); }, 0,
                 Store::Untouched, writeCore});
    t.push_back({"Write_NameWithoutNul",
                 [](Context &c) { return ZAVRecWrite("Alpha", c.unterminatedRecord()); }, 0,
                 Store::SameContent, "ZAVArrayAppendZAVRec:936"});
    t.push_back({"Write_Name31",
                 [](Context &c) { return ZAVRecWrite(str(kApp31), c.record(kName31)); }, 1,
                 Store::Changed, "", [](Context &) { EXPECT_EQ(2, ZAVRecGetCount(str(kApp31))); }});
    t.push_back({"Write_AppName32",
                 [](Context &c) { return ZAVRecWrite(str(kApp32), c.record("Z")); }, 1,
                 Store::Changed, "", [](Context &) { EXPECT_EQ(2, ZAVRecGetCount(str(kApp32))); }});
    t.push_back({"ArrayWrite_NullAppName",
                 [](Context &c) { return ZAVRecArrayWrite(nullptr, 1, c.record("N")); }, 0,
                 Store::Untouched, writeCore});
    t.push_back({"ArrayWrite_NullArray",
                 [](Context &) { return ZAVRecArrayWrite("Alpha", 1, nullptr); }, 0,
                 Store::Untouched, writeCore});
    t.push_back({"ArrayWrite_Count0",
                 [](Context &c) { return ZAVRecArrayWrite("Alpha", 0, c.record("N")); }, 0,
                 Store::Untouched, writeCore});
    t.push_back({"ArrayWrite_CountMinus1",
                 [](Context &c) { return ZAVRecArrayWrite("Alpha", -1, c.record("N")); }, 0,
                 Store::Untouched, writeCore});
    t.push_back({"ArrayWrite_Count1",
                 [](Context &c) { return ZAVRecArrayWrite("Alpha", 1, c.record("N")); }, 1,
                 Store::Changed, "", [](Context &) { EXPECT_EQ(4, ZAVRecGetCount("Alpha")); }});
    // No 0x7FFFFFFF row for the array write: the count is the caller's word
    // for how many records its array holds, and the write must read that many.
    t.push_back({"ArrayWrite_OneNameWithoutNul",
                 [](Context &c) {
                     ZAVRec *three = c.recs(3, 0);
                     ZAVRec *one = c.record("P");
                     ZAVRec *bad = c.unterminatedRecord();
                     ZAVRec *other = c.record("Q");
                     three[0] = *one;
                     three[1] = *bad;
                     three[2] = *other;
                     c.seal(three);
                     return ZAVRecArrayWrite("Alpha", 3, three);
                 },
                 2, Store::Changed, "", [](Context &) { EXPECT_EQ(5, ZAVRecGetCount("Alpha")); }});

    // ---- the deletes ----------------------------------------------------------
    t.push_back({"Delete_NullAppName",
                 [](Context &c) { return ZAVRecDelete(nullptr, c.record("One")); }, 0,
                 Store::Untouched, "ZAVRecArrayDelete:664"});
    t.push_back({"Delete_NullRecord", [](Context &) { return ZAVRecDelete("Alpha", nullptr); }, 0,
                 Store::Untouched, "ZAVRecArrayDelete:664"});
    t.push_back({"Delete_NameWithoutNul",
                 [](Context &c) { return ZAVRecDelete("Alpha", c.unterminatedRecord()); }, 0,
                 Store::SameContent});
    t.push_back({"Delete_Name31",
                 [](Context &c) { return ZAVRecDelete("Alpha", c.record(kName31)); }, 1,
                 Store::Changed, "", [](Context &) { EXPECT_EQ(2, ZAVRecGetCount("Alpha")); }});
    t.push_back({"Delete_AppWithoutList",
                 [](Context &c) { return ZAVRecDelete("Nobody", c.record("One")); }, 0,
                 Store::Untouched});
    t.push_back({"AllDelete_NullAppName", [](Context &) { return ZAVRecAllDelete(nullptr); }, -1,
                 Store::Untouched, "ZAVRecAllDelete:704"});
    t.push_back({"AllDelete_AppName31", [](Context &) { return ZAVRecAllDelete(str(kApp31)); }, 1,
                 Store::Changed, "", [](Context &) { EXPECT_EQ(5, ZAVRecGetAllCount()); }});
    t.push_back({"AllDelete_AppWithoutList", [](Context &) { return ZAVRecAllDelete("Nobody"); }, 0,
                 Store::SameContent});

    // ---- application info -----------------------------------------------------
    t.push_back({"ReadAppInfo_NullAppName",
                 [](Context &c) { return ZAVRecReadAppInfo(nullptr, str(kName31), c.appInfo(0)); },
                 0, Store::Untouched, appInfoRW});
    t.push_back({"ReadAppInfo_NullRecordName",
                 [](Context &c) { return ZAVRecReadAppInfo("Gamma", nullptr, c.appInfo(0)); }, 0,
                 Store::Untouched, appInfoRW});
    t.push_back({"ReadAppInfo_NullAppInfo",
                 [](Context &) { return ZAVRecReadAppInfo("Gamma", str(kName31), nullptr); }, 0,
                 Store::Untouched, appInfoRW});
    t.push_back({"ReadAppInfo_RecordName32",
                 [](Context &c) { return ZAVRecReadAppInfo("Gamma", str(kName32), c.appInfo(0)); },
                 0, Store::Untouched, appInfoRW});
    t.push_back(
        {"ReadAppInfo_RecordNameWithoutNul",
         [](Context &c) { return ZAVRecReadAppInfo("Gamma", c.unterminatedName(), c.appInfo(0)); },
         0, Store::Untouched, appInfoRW});
    t.push_back({"ReadAppInfo_RecordName31",
                 [](Context &c) {
                     ZAVAppInfo *info = c.appInfo(1);
                     SInt32 got = ZAVRecReadAppInfo("Gamma", str(kName31), info);
                     EXPECT_EQ(kCreator, info->creator);
                     ZAVAppInfo *want = c.realAppInfo();
                     EXPECT_EQ(0, memcmp(&want->spec, &info->spec, sizeof info->spec));
                     return got;
                 },
                 1, Store::Untouched});
    t.push_back(
        {"WriteAppInfo_NullAppName",
         [](Context &c) { return ZAVRecWriteAppInfo(nullptr, str(kName31), c.realAppInfo()); }, 0,
         Store::Untouched, appInfoRW});
    t.push_back({"WriteAppInfo_NullRecordName",
                 [](Context &c) { return ZAVRecWriteAppInfo("Alpha", nullptr, c.realAppInfo()); },
                 0, Store::Untouched, appInfoRW});
    t.push_back({"WriteAppInfo_NullAppInfo",
                 [](Context &) { return ZAVRecWriteAppInfo("Alpha", str(kName31), nullptr); }, 0,
                 Store::Untouched, appInfoRW});
    t.push_back(
        {"WriteAppInfo_RecordName32",
         [](Context &c) { return ZAVRecWriteAppInfo("Alpha", str(kName32), c.realAppInfo()); }, 0,
         Store::Untouched, appInfoRW});
    t.push_back({"WriteAppInfo_RecordNameWithoutNul",
                 [](Context &c) {
                     return ZAVRecWriteAppInfo("Alpha", c.unterminatedName(), c.realAppInfo());
                 },
                 0, Store::Untouched, appInfoRW});
    // The path of an FSSpec of nothing cannot be made: no line, saved as it was.
    t.push_back({"WriteAppInfo_ZeroFSSpec",
                 [](Context &c) { return ZAVRecWriteAppInfo("Alpha", "One", c.zeroAppInfo()); }, 0,
                 Store::SameContent});
    t.push_back(
        {"WriteAppInfo_RecordName31",
         [](Context &c) { return ZAVRecWriteAppInfo("Alpha", str(kName31), c.realAppInfo()); }, 1,
         Store::Changed, "",
         [](Context &c) {
             ZAVAppInfo *info = c.appInfo(1);
             EXPECT_EQ(1, ZAVRecReadAppInfo("Alpha", str(kName31), info));
             EXPECT_EQ(kCreator, info->creator);
         }});

    // ---- item access ------------------------------------------------------------
    struct ItemFn {
        const char *prefix;
        SInt32 (*fn)(const char *, const char *, UInt32, UInt32 *);
        std::string line;
        bool writes;
    };
    for (const ItemFn &f : {ItemFn{"ItemRead", ZAVRecItemRead, "ZAVRecItemRead:566", false},
                            ItemFn{"ItemWrite", ZAVRecItemWrite, "ZAVRecItemWrite:605", true}}) {
        std::string p = f.prefix;
        auto name = [p](const char *what) { return p + "_" + what; };
        auto fn = f.fn;
        t.push_back({name("NullAppName"),
                     [fn](Context &c) { return fn(nullptr, "One", 0, c.value(0)); }, 0,
                     Store::Untouched, f.line});
        t.push_back({name("NullRecordName"),
                     [fn](Context &c) { return fn("Alpha", nullptr, 0, c.value(0)); }, 0,
                     Store::Untouched, f.line});
        t.push_back({name("NullValue"), [fn](Context &) { return fn("Alpha", "One", 0, nullptr); },
                     0, Store::Untouched, f.line});
        t.push_back({name("RecordName32"),
                     [fn](Context &c) { return fn("Alpha", str(kName32), 0, c.value(0)); }, 0,
                     Store::Untouched, f.line});
        t.push_back({name("RecordNameWithoutNul"),
                     [fn](Context &c) { return fn("Alpha", c.unterminatedName(), 0, c.value(0)); },
                     0, Store::Untouched, f.line});
        t.push_back({name("Selector6"),
                     [fn](Context &c) { return fn("Alpha", "One", 6, c.value(0)); }, 0,
                     Store::Untouched});
        t.push_back({name("SelectorMax"),
                     [fn](Context &c) { return fn("Alpha", "One", 0xFFFFFFFFu, c.value(0)); }, 0,
                     Store::Untouched});
    }
    t.push_back({"ItemRead_RecordName31",
                 [](Context &c) {
                     UInt32 *v = c.value(1);
                     SInt32 got = ZAVRecItemRead("Alpha", str(kName31), kZAVItemVersion, v);
                     EXPECT_EQ(0, memcmp(v, "420 ", 4));
                     return got;
                 },
                 1, Store::Untouched});
    t.push_back({"ItemWrite_RecordName31",
                 [](Context &c) {
                     UInt32 *v = c.value(0);
                     *v = 1;
                     c.seal(v);
                     return ZAVRecItemWrite("Alpha", str(kName31), kZAVItemInformationBit31, v);
                 },
                 1, Store::Changed, "",
                 [](Context &c) {
                     UInt32 *v = c.value(1);
                     EXPECT_EQ(1,
                               ZAVRecItemRead("Alpha", str(kName31), kZAVItemInformationBit31, v));
                     EXPECT_EQ(1u, *v);
                 }});
    return t;
}

const std::vector<Case> &table()
{
    // Built on first use and kept, so the indexes handed to the tests and the rows they look up
    // belong to the same table.
    static const std::vector<Case> t = cases();
    return t;
}

// The parameter is an index into table(). SetUp() lays out the store and the bundle anew for each
// row, and the single test body runs the row and compares the result, log, buffers, live objects
// and file with the state noted before.
class BadInputTest : public zavtest::DomainTest, public ::testing::WithParamInterface<size_t> {
  protected:
    static void SetUpTestSuite()
    {
        // One plistlib run for every case: the root is filled in per case.
        storeBytes_ = zavtest::plistlibDumps(storeLiteral(kRootMark));
    }

    void SetUp() override
    {
        DomainTest::SetUp();
        // Empty bytes mean that the plistlib run failed; stopping here keeps each row from failing
        // for an unrelated reason.
        ASSERT_FALSE(storeBytes_.empty());
        // Gamma's entry names this bundle and realAppInfo() makes its spec from it, so it has to
        // exist before the row runs.
        zavtest::makeBundle(domain().appsDir() + "/Tool.app",
                            zavtest::infoPlist({{"CFBundleVersion", "1.0"}}), "OthR");
        std::string bytes = storeBytes_;
        // Searches from the start until no mark is left. The root usually differs in length from
        // the mark, so this needs a plist format without stored offsets, such as XML.
        for (size_t at; (at = bytes.find(kRootMark)) != std::string::npos;)
            bytes.replace(at, strlen(kRootMark), domain().root());
        zavtest::writeFile(storePath(), bytes);
        // Everything made once per process (constant strings, the main
        // bundle) exists before the count is taken.
        zavtest::captureStderr([] {
            ZAVRec r = {};
            strcpy(r.name, "One");
            ZAVRecRead("Alpha", &r);
            ZAVRecGetAllCount();
        });
        // The calls above may have logged something, which must not be counted for the row.
        zavtest::clearSyslogLines();
    }

    // Starts with a slash, so that the literal holds an absolute path before and after the
    // replacement.
    static constexpr const char *kRootMark = "/@ROOT@";
    static std::string storeBytes_;
};

std::string BadInputTest::storeBytes_;

TEST_P(BadInputTest, GivesItsDocumentedResult)
{
    const Case &c = table()[GetParam()];
    Context ctx;
    ctx.root = domain().root();
    const fixture::Stamp before = fixture::stamp(storePath());
    // The stamp serves the Untouched rows and this text the other two. An empty text would mean
    // that the file could not be read, and two empty texts would compare as equal.
    const std::string contentBefore = zavtest::plistlibRepr(storePath());
    ASSERT_FALSE(contentBefore.empty());
    // Taken right before the call, after the warm-up in SetUp(), so that objects kept for the
    // whole process do not count as left behind.
    const long liveBefore = ZAVCompatGetLiveObjectCount();

    // No row expects -2, so a result that was never assigned cannot pass.
    SInt32 got = -2;
    // Debugging is on in test programs: its console lines are not output.
    zavtest::captureStderr([&] { got = c.call(ctx); });
    // Fetched before the row's check runs, whose own library calls could log more lines.
    std::vector<std::string> lines = zavtest::takeSyslogLines();
    // Strings handed over are still live objects and would be counted below, so they are released
    // first.
    ctx.releaseVersionStrings();

    EXPECT_EQ(c.expected, got);
    EXPECT_EQ(liveBefore, ZAVCompatGetLiveObjectCount()) << "compat objects left behind";
    for (const std::string &where : ctx.changedGuards())
        ADD_FAILURE() << "the call changed bytes it must keep: " << where;
    if (!c.line.empty()) {
        // "ZAVRecGetCount:728" becomes the function ZAVRecGetCount and the number 728. The line
        // has to appear exactly once; a row that names none leaves the log unexamined.
        size_t colon = c.line.find(':');
        EXPECT_EQ(1, zavtest::countLine(lines, c.line.substr(0, colon),
                                        std::stoul(c.line.substr(colon + 1))))
            << c.line;
    }

    switch (c.store) {
    case Store::Untouched:
        EXPECT_TRUE(before == fixture::stamp(storePath())) << "the store file was touched";
        break;
    case Store::SameContent:
        EXPECT_EQ(contentBefore, zavtest::plistlibRepr(storePath()));
        break;
    case Store::Changed:
        EXPECT_NE(contentBefore, zavtest::plistlibRepr(storePath()));
        break;
    }
    // Last, because it calls the library again and makes new buffers: the log, the object count
    // and the guards have been judged by now.
    if (c.check) zavtest::captureStderr([&] { c.check(ctx); });
}

// One test for each index from 0 up to, but not including, the size of the table; the row's name
// replaces the bare index in the output.
INSTANTIATE_TEST_SUITE_P(AllFunctions, BadInputTest, ::testing::Range(size_t(0), table().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(table()[info.param].name);
                         });

} // namespace
