// Every exported function, on its success paths and its failure paths, leaves
// no compat object alive: after each call (and after the caller has released
// the version strings handed to it) the compat layer's count of live objects
// is back where it was.

#include <cstring>
#include <functional>
#include <string>

#include "StoreFixture.hpp"
#include "TestSupport.hpp"
#include "ZAVCompat/ZAVCompat.h"
#include "ZAVRecLib.h"

using fixture::appInfoEntry;
using fixture::rec;
using fixture::recDict;

namespace {

// The state of the store a row starts from.
enum class Start { Store, NoStore, NotAPlist };

// Describes one library call as data: the store it starts from, the result it must give and the
// function that makes it. The fixture builds the store that start names, the test runs call
// between two readings of the compat layer's live object count, and the two readings must agree.
// The expected result is part of the proof, because an unchanged count says nothing if the call
// took another path than the row is about. Ownership of version strings passes to the row, which
// releases them before it returns, so that they do not show up as survivors.
struct Row {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores, as GoogleTest requires.
    const char *name;
    Start start;
    SInt32 expected;
    // Makes the call and gives its result. Version strings handed over are
    // counted into *strings and released by the row.
    std::function<SInt32(const std::string &root, int *strings)> call;
    // Version strings the call must have handed over, at least.
    int minStrings = 0;
};

// Needs an array that was zeroed before the call: a null pointer marks an element with nothing to
// release, while leftover bytes would be passed to CFRelease. Clearing the field makes a second
// pass harmless. The result is the number released, which the rows add to *strings.
int releaseAll(ZAVRecWithApp *w, int n)
{
    int released = 0;
    for (int i = 0; i < n; ++i) {
        if (!w[i].versionString) continue;
        CFRelease(w[i].versionString);
        w[i].versionString = nullptr;
        ++released;
    }
    return released;
}

// The code equals the creator that SetUp() gives the bundle at otherApp(), so the information
// describes an application that exists.
ZAVAppInfo appInfoFor(const std::string &path)
{
    return fixture::appInfoOf(path, 0x4F746852); // 'OthR'
}

// One place for the path, since SetUp() builds the bundle there and both the Located record and
// the WriteAppInfo row refer to it.
std::string otherApp(const std::string &root)
{
    return root + "/Elsewhere/Other.app";
}

// The store: the core product MirelloGallery (installed) with two records,
// App with a located record (installed) and a plain one, and Broken, whose
// only record does not decode.
const Row kRows[] = {
    // ---- reads --------------------------------------------------------------
    {"Read", Start::Store, 1,
     [](const std::string &, int *) {
         // Located passes the read's check because SetUp() has made the application it points to.
         ZAVRec r = rec("Located");
         return ZAVRecRead("App", &r);
     }},
    {"Read_NotFound", Start::Store, 0,
     [](const std::string &, int *) {
         ZAVRec r = rec("Missing");
         return ZAVRecRead("App", &r);
     }},
    {"Read_DoesNotDecode", Start::Store, 0,
     [](const std::string &, int *) {
         // Bad is found by name but has no information key. The single read reports that as 0; the
         // array read of the same list gives -1.
         ZAVRec r = rec("Bad");
         return ZAVRecRead("Broken", &r);
     }},
    {"Read_NoStore", Start::NoStore, 0,
     [](const std::string &, int *) {
         ZAVRec r = rec("Located");
         return ZAVRecRead("App", &r);
     }},
    {"Read_NotAPlist", Start::NotAPlist, 0,
     [](const std::string &, int *) {
         // The file exists here but cannot be parsed, which ends the load at a later point than a
         // missing file does.
         ZAVRec r = rec("Located");
         return ZAVRecRead("App", &r);
     }},
    {"ReadInstaller_CoreProduct", Start::Store, 1,
     [](const std::string &, int *) {
         ZAVRec r = rec("MirelloGallery");
         return ZAVRecReadInstaller("MirelloGallery", &r);
     }},
    {"ReadWithApp_CoreProductInstalled", Start::Store, 1,
     [](const std::string &, int *strings) {
         // Zeroed for releaseAll(), which must find null if the call fills nothing.
         ZAVRecWithApp w = {};
         // The product is installed in the maker's folder, so a version string has to be handed
         // over. Without the minimum of 1, a row that got no string would pass without testing its
         // release.
         SInt32 got = ZAVRecReadWithApp("MirelloGallery", "MirelloGallery", &w);
         *strings += releaseAll(&w, 1);
         return got;
     },
     1},
    {"ReadWithApp_LocatedInstalled", Start::Store, 1,
     [](const std::string &, int *strings) {
         // Located is found through its own application entry, not through the maker's folder.
         ZAVRecWithApp w = {};
         SInt32 got = ZAVRecReadWithApp("App", "Located", &w);
         *strings += releaseAll(&w, 1);
         return got;
     },
     1},
    {"ReadWithApp_DoesNotDecode", Start::Store, 0,
     [](const std::string &, int *strings) {
         // The call fails, so no minimum is set; an object made before the failure and left behind
         // would show in the count.
         ZAVRecWithApp w = {};
         SInt32 got = ZAVRecReadWithApp("Broken", "Bad", &w);
         *strings += releaseAll(&w, 1);
         return got;
     }},
    {"ArrayRead", Start::Store, 2,
     [](const std::string &, int *) {
         // Room for four but two records in the list, so the result is the number delivered and
         // not the capacity.
         ZAVRec recs[4];
         return ZAVRecArrayRead("App", 4, recs);
     }},
    {"ArrayRead_DoesNotDecode", Start::Store, -1,
     [](const std::string &, int *) {
         ZAVRec recs[4];
         return ZAVRecArrayRead("Broken", 4, recs);
     }},
    {"ArrayReadInstaller_CoreProduct", Start::Store, 2,
     [](const std::string &, int *) {
         ZAVRec recs[4];
         return ZAVRecArrayReadInstaller("MirelloGallery", 4, recs);
     }},
    {"ArrayReadWithApp_CoreProduct", Start::Store, 2,
     [](const std::string &, int *strings) {
         // The minimum is 1 for two records, since the bundle that SetUp() puts in the maker's
         // folder is that of MirelloGallery and Extra has no application entry.
         ZAVRecWithApp w[4] = {};
         SInt32 got = ZAVRecArrayReadWithApp("MirelloGallery", 4, w);
         *strings += releaseAll(w, 4);
         return got;
     },
     1},
    {"ArrayReadWithApp_CountingMode", Start::Store, 2,
     [](const std::string &, int *strings) {
         // Every record goes into the first element, one after the other.
         ZAVRecWithApp w[2] = {};
         // The count 0x7FFFFFFF selects the counting mode and does not state the array's size.
         // Located gets a version string, then Plain takes over the same element; a string still
         // alive at that moment could no longer be released by the caller, and the live count
         // would stay one too high.
         SInt32 got = ZAVRecArrayReadWithApp("App", 0x7FFFFFFF, w);
         *strings += releaseAll(w, 2);
         return got;
     }},
    {"ArrayReadWithApp_DoesNotDecode", Start::Store, -1,
     [](const std::string &, int *strings) {
         ZAVRecWithApp w[4] = {};
         SInt32 got = ZAVRecArrayReadWithApp("Broken", 4, w);
         *strings += releaseAll(w, 4);
         return got;
     }},
    {"GetCount", Start::Store, 2, [](const std::string &, int *) { return ZAVRecGetCount("App"); }},
    {"GetCount_DoesNotDecode", Start::Store, 0,
     [](const std::string &, int *) { return ZAVRecGetCount("Broken"); }},
    {"AllRead", Start::Store, 4,
     [](const std::string &, int *) {
         // The store holds five records in three lists. Bad does not decode, which leaves four.
         ZAVRecAll all[8];
         return ZAVRecAllRead(8, all);
     }},
    {"AllRead_ArrayTooSmall", Start::Store, 3,
     [](const std::string &, int *) {
         // With three places for four readable records the call stops at 3 and does not fail.
         ZAVRecAll all[3];
         return ZAVRecAllRead(3, all);
     }},
    {"AllRead_NoStore", Start::NoStore, -1,
     [](const std::string &, int *) {
         // A missing store is -1 here, whereas AllReadWithApp below answers 0 for a store it
         // cannot parse.
         ZAVRecAll all[8];
         return ZAVRecAllRead(8, all);
     }},
    {"AllReadWithApp", Start::Store, 4,
     [](const std::string &, int *strings) {
         // Two of the four records have an installed application, MirelloGallery and Located,
         // hence the minimum of 2.
         ZAVRecWithApp w[8] = {};
         SInt32 got = ZAVRecAllReadWithApp(8, w);
         *strings += releaseAll(w, 8);
         return got;
     },
     2},
    {"AllReadWithApp_ArrayTooSmall", Start::Store, 1,
     [](const std::string &, int *strings) {
         ZAVRecWithApp w[1] = {};
         SInt32 got = ZAVRecAllReadWithApp(1, w);
         *strings += releaseAll(w, 1);
         return got;
     }},
    {"AllReadWithApp_NotAPlist", Start::NotAPlist, 0,
     [](const std::string &, int *strings) {
         ZAVRecWithApp w[8] = {};
         SInt32 got = ZAVRecAllReadWithApp(8, w);
         *strings += releaseAll(w, 8);
         return got;
     }},
    {"GetAllCount", Start::Store, 4,
     [](const std::string &, int *) { return ZAVRecGetAllCount(); }},
    {"GetAllCount_NotAPlist", Start::NotAPlist, 0,
     [](const std::string &, int *) { return ZAVRecGetAllCount(); }},

    // ---- writes and deletes ---------------------------------------------------
    {"Write_Append", Start::Store, 1,
     [](const std::string &, int *) {
         ZAVRec r = rec("New");
         return ZAVRecWrite("App", &r);
     }},
    {"Write_Update", Start::Store, 1,
     [](const std::string &, int *) {
         // Writing over a record that cannot be decoded succeeds, so a write can repair what the
         // reads reject.
         ZAVRec r = rec("Bad");
         return ZAVRecWrite("Broken", &r);
     }},
    {"Write_NoStore", Start::NoStore, 1,
     [](const std::string &, int *) {
         // A plain write creates the missing store. The next row shows the limit: a file that is
         // there but is no property list is refused with 0.
         ZAVRec r = rec("New");
         return ZAVRecWrite("App", &r);
     }},
    {"Write_NotAPlist", Start::NotAPlist, 0,
     [](const std::string &, int *) {
         ZAVRec r = rec("New");
         return ZAVRecWrite("App", &r);
     }},
    {"Write_NameWithoutNul", Start::Store, 0,
     [](const std::string &, int *) {
         ZAVRec r = rec("");
         // Fills the whole field and leaves no NUL, so the name has no end and the write is
         // refused.
         memset(r.name, 'n', sizeof r.name);
         return ZAVRecWrite("App", &r);
     }},
    {"ArrayWrite", Start::Store, 2,
     [](const std::string &, int *) {
         // Plain is updated and Another is appended; both count towards the result of 2.
         ZAVRec recs[2] = {rec("Plain"), rec("Another")};
         return ZAVRecArrayWrite("App", 2, recs);
     }},
    {"Delete", Start::Store, 1,
     [](const std::string &, int *) {
         ZAVRec r = rec("Plain");
         return ZAVRecDelete("App", &r);
     }},
    {"Delete_LastRecordOfList", Start::Store, 1,
     [](const std::string &, int *) {
         // Bad is the one record in Broken, so this delete also takes the path on which a list
         // runs empty.
         ZAVRec r = rec("Bad");
         return ZAVRecDelete("Broken", &r);
     }},
    {"Delete_NotFound", Start::Store, 0,
     [](const std::string &, int *) {
         ZAVRec r = rec("Missing");
         return ZAVRecDelete("App", &r);
     }},
    {"AllDelete", Start::Store, 2,
     [](const std::string &, int *) { return ZAVRecAllDelete("App"); }},
    {"AllDelete_NoList", Start::Store, 0,
     [](const std::string &, int *) { return ZAVRecAllDelete("Nobody"); }},
    {"AllDelete_NotAPlist", Start::NotAPlist, -1,
     [](const std::string &, int *) { return ZAVRecAllDelete("App"); }},

    // ---- application info and items -------------------------------------------
    {"ReadAppInfo", Start::Store, 1,
     [](const std::string &, int *) {
         ZAVAppInfo info;
         return ZAVRecReadAppInfo("App", "Located", &info);
     }},
    {"ReadAppInfo_NoEntry", Start::Store, 0,
     [](const std::string &, int *) {
         // Plain carries no application entry, so the record is found but there is nothing to
         // return.
         ZAVAppInfo info;
         return ZAVRecReadAppInfo("App", "Plain", &info);
     }},
    {"WriteAppInfo", Start::Store, 1,
     [](const std::string &root, int *) {
         ZAVAppInfo info = appInfoFor(otherApp(root));
         return ZAVRecWriteAppInfo("App", "Plain", &info);
     }},
    {"WriteAppInfo_ZeroFSSpec", Start::Store, 0,
     [](const std::string &, int *) {
         ZAVAppInfo info;
         // A zeroed file specification names no file, and the call refuses it.
         memset(&info, 0, sizeof info);
         return ZAVRecWriteAppInfo("App", "Plain", &info);
     }},
    {"ItemRead", Start::Store, 1,
     [](const std::string &, int *) {
         UInt32 v = 0;
         return ZAVRecItemRead("App", "Located", kZAVItemVersion, &v);
     }},
    {"ItemRead_Selector6", Start::Store, 0,
     [](const std::string &, int *) {
         UInt32 v = 0;
         return ZAVRecItemRead("App", "Located", 6, &v);
     }},
    {"ItemWrite", Start::Store, 1,
     [](const std::string &, int *) {
         UInt32 v = 1;
         return ZAVRecItemWrite("App", "Plain", kZAVItemInformationBit30, &v);
     }},
    {"ItemWrite_RecordFromNothing", Start::Store, 1,
     [](const std::string &, int *) {
         // Fresh matches nothing in Broken, so the write has to build the record from defaults and
         // append it. Bad, in the same list, does not stop it.
         UInt32 v = 0x55532020; // "US  " read as a host word: the bytes are copied
         return ZAVRecItemWrite("Broken", "Fresh", kZAVItemRegion, &v);
     }},
    {"ItemWrite_NoList", Start::Store, 0,
     [](const std::string &, int *) {
         // An item write does not create a list, so an unknown application gives 0.
         UInt32 v = 1;
         return ZAVRecItemWrite("Nobody", "Plain", kZAVItemInformationBit30, &v);
     }},
};

// Rows print as their names (their padding bytes are not values).
void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

// GoogleTest constructs the fixture anew for each row and SetUp() rebuilds the starting state, so
// a row that writes or deletes does not affect the ones after it.
class LiveCountTest : public zavtest::DomainTest, public ::testing::WithParamInterface<Row> {
  protected:
    void SetUp() override
    {
        // The base class comes first, because the domain used below is its own.
        DomainTest::SetUp();
        const std::string root = domain().root();
        // Both bundles are made whatever the row's start is, so the starting states differ in the
        // store file alone.
        zavtest::makeBundle(domain().makerDir() + "/MirelloGallery.app",
                            zavtest::infoPlist({{"CFBundleVersion", "4.2.0"},
                                                {"CFBundleShortVersionString", "4.2.0"}}),
                            "MrGl");
        zavtest::makeBundle(otherApp(root), zavtest::infoPlist({{"CFBundleVersion", "2.1.0"}}),
                            "OthR");
        switch (GetParam().start) {
        case Start::Store:
            // The expected numbers in kRows rest on this layout: two records each in
            // MirelloGallery and App, one in Broken. Bad is written without its information key,
            // and that is what makes it undecodable. A record added here changes the results of
            // the count and all-record rows.
            fixture::writeStore(storePath(), "{'MirelloGallery': [" + recDict("MirelloGallery") +
                                                 ", " + recDict("Extra") + "], 'App': [" +
                                                 recDict("Located", "210 ", 0,
                                                         appInfoEntry(otherApp(root), "OthR")) +
                                                 ", " + recDict("Plain") + "], 'Broken': [" +
                                                 recDict("Bad", "420 ", 0, "", "information") +
                                                 "]}");
            break;
        // Nothing to do: the row depends on the base class starting without a store file.
        case Start::NoStore:
            break;
        case Start::NotAPlist:
            zavtest::writeFile(storePath(), "not a property list");
            break;
        }
        // What a process makes once and keeps (the main bundle, constant
        // strings) is made before the count is taken.
        zavtest::captureStderr([] {
            // Runs one broad read in advance so that objects made on first use already exist when
            // the test takes its first count. The strings it receives are released here, since
            // they would otherwise be leaks of the fixture itself.
            ZAVRecWithApp w[8] = {};
            ZAVRecAllReadWithApp(8, w);
            releaseAll(w, 8);
        });
    }
};

TEST_P(LiveCountTest, NoObjectOutlivesTheCall)
{
    const Row &row = GetParam();
    const std::string root = domain().root();
    const long before = ZAVCompatGetLiveObjectCount();
    // No row expects -2, so a call that did not run cannot pass by chance.
    SInt32 got = -2;
    int strings = 0;
    // The row releases its strings inside call, so the library's objects are the ones compared
    // afterwards. Capturing stderr keeps the library's console output out of the test log.
    zavtest::captureStderr([&] { got = row.call(root, &strings); });
    EXPECT_EQ(row.expected, got) << "not the path the row is about";
    EXPECT_GE(strings, row.minStrings) << "no version string was handed over";
    // Equality is required in both directions: a higher count means an object was left alive, a
    // lower one that something was released too often.
    EXPECT_EQ(before, ZAVCompatGetLiveObjectCount());
}

// Without the name generator GoogleTest would number the rows, and a failure would not tell which
// call it was.
INSTANTIATE_TEST_SUITE_P(EveryFunction, LiveCountTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
