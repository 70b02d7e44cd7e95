// An application's list in the root dictionary: found, created, removed.
#include "StoreTestUtil.hpp"

using namespace zavtest;
using storetest::treeFromLiteral;

namespace {

// The root that these tests work on has four entries: a list of three elements with a string among
// them, an empty list, a value that is no list, and a name that differs from "App" in case alone.
// Adding an entry changes the counts that the tests below expect.
const char *kRoot = "{'App': [{'name': 'a'}, 'not a record', {'name': 'b'}], 'Empty': [],"
                    " 'Scalar': 'not a list', 'app': [{'name': 'lower'}]}";

// Each test gets a root that it may change and a second tree built from the same literal, which
// the tests only read. unchanged() compares the two by value, so it notices an added entry as well
// as a changed list.
class RootOps : public DomainTest {
  protected:
    zav::CFRef<CFPropertyListRef> root_ = treeFromLiteral(kRoot, true);
    CFMutableDictionaryRef root() { return (CFMutableDictionaryRef)root_.get(); }
    zav::CFRef<CFPropertyListRef> original_ = treeFromLiteral(kRoot);
    bool unchanged() { return CFEqual(root_.get(), original_.get()); }
};

TEST_F(RootOps, GetArrayForNameTable)
{
    struct Case {
        const char *name;
        bool createList;
        CFIndex expectCount; // -1: no list
        bool expectNameExists;
    };
    const Case cases[] = {
        {"App", false, 3, true},     {"App", true, 3, true},
        {"Empty", false, 0, true},   {"app", false, 1, true}, // case matters
        {"APP", false, -1, false},   {"Absent", false, -1, false},
        {"Scalar", false, -1, true}, {"Scalar", true, -1, true}, // not replaced by a new list
        {"", false, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.createList ? " create" : ""));
        // Starts as the opposite of the expected answer, so a call that leaves the flag unset
        // fails the next check.
        Boolean nameExists = !c.expectNameExists;
        CFMutableArrayRef list = ZAVRootGetArrayForName(root(), c.name, c.createList, &nameExists);
        EXPECT_EQ(nameExists, c.expectNameExists);
        // A null list has two meanings that only the flag separates: "Absent" gives false, while
        // "Scalar" gives true because the name is there with a value that is no list.
        if (c.expectCount < 0)
            EXPECT_EQ(list, nullptr);
        else {
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(CFArrayGetCount(list), c.expectCount);
            // Borrowed: the very list that the root holds.
            auto key = storetest::str(c.name);
            EXPECT_EQ(CFDictionaryGetValue(root(), key.get()), (const void *)list);
        }
        // Nothing is created for a name that is present, whatever its value.
        EXPECT_TRUE(unchanged());
    }
    EXPECT_TRUE(takeSyslogLines().empty());
}

// The flag tells how the root was before the call: it comes back false although the list is in the
// root by then. The test releases nothing, as the list belongs to the root.
TEST_F(RootOps, CreateListGivesAnAbsentApplicationAnEmptyListInTheRoot)
{
    Boolean nameExists = true;
    CFMutableArrayRef list = ZAVRootGetArrayForName(root(), "New App", true, &nameExists);
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(nameExists);
    EXPECT_EQ(CFArrayGetCount(list), 0);
    EXPECT_EQ(CFDictionaryGetValue(root(), CFSTR("New App")), (const void *)list);
    // The root keeps the list alive on its own; a save writes it.
    ASSERT_EQ(ZAVRootSaveToFile(root()), 1);
    std::string repr = plistlibRepr(storePath());
    EXPECT_NE(repr.find("'New App': []"), std::string::npos) << repr;
    EXPECT_TRUE(takeSyslogLines().empty());
}

// The flag may be left out. With a null root or name the result is null and the flag is set to
// true, so a refused call does not look like an absent name. Each refusal logs one line, hence
// two.
TEST_F(RootOps, GetArrayForNameWithoutNameExistsAndWithBadArguments)
{
    EXPECT_NE(ZAVRootGetArrayForName(root(), "App", false, nullptr), nullptr);
    Boolean nameExists = false;
    EXPECT_EQ(ZAVRootGetArrayForName(nullptr, "App", false, &nameExists), nullptr);
    EXPECT_TRUE(nameExists);
    nameExists = false;
    EXPECT_EQ(ZAVRootGetArrayForName(root(), nullptr, true, &nameExists), nullptr);
    EXPECT_TRUE(nameExists);
    EXPECT_EQ(countLine(takeSyslogLines(), "ZAVRootGetArrayForName", 849), 2);
    EXPECT_TRUE(unchanged());
}

// With createList false even an absent name adds nothing, so a root loaded for reading, here an
// immutable tree, can be passed.
TEST_F(RootOps, ReadingRootIsNeverChanged)
{
    auto immutable = treeFromLiteral(kRoot);
    auto dict = (CFDictionaryRef)immutable.get();
    for (const char *name : {"App", "Empty", "Absent", "Scalar"})
        ZAVRootGetArrayForName(dict, name, false, nullptr);
    EXPECT_TRUE(CFEqual(dict, original_.get()));
}

TEST_F(RootOps, DeleteArrayForNameTable)
{
    struct Case {
        const char *name;
        SInt32 expect;
        bool removes; // the entry is gone afterwards
    };
    const Case cases[] = {
        {"App", 3, true},     // every element counts, dictionary or not
        {"Empty", 0, true},   // an empty list goes, with the result of an absent one
        {"Absent", 0, false}, // nothing to remove
        {"Scalar", 0, true},  // not a list: no records to count, but the entry goes
        {"APP", 0, false},    // names match with case
    };
    // Each case gets its own tree, since a removal would otherwise change the counts of the cases
    // after it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = treeFromLiteral(kRoot, true);
        auto dict = (CFMutableDictionaryRef)tree.get();
        auto key = storetest::str(c.name);
        // The result alone does not tell whether an entry went: "Empty", "Absent" and "Scalar" all
        // give 0. The key and the entry count are therefore checked too: of four entries, three
        // are left after "App" and four after "Absent".
        EXPECT_EQ(ZAVRootDeleteArrayForName(dict, c.name), c.expect);
        EXPECT_FALSE(CFDictionaryContainsKey(dict, key.get()));
        // Only the named entry is touched.
        CFIndex expectedCount =
            CFDictionaryGetCount((CFDictionaryRef)original_.get()) - (c.removes ? 1 : 0);
        EXPECT_EQ(CFDictionaryGetCount(dict), expectedCount);
        EXPECT_TRUE(CFDictionaryContainsKey(dict, CFSTR("app")));
    }
    EXPECT_TRUE(takeSyslogLines().empty());
}

// Bad arguments give -1, which keeps them apart from the 0 of a name with nothing to remove.
TEST_F(RootOps, DeleteArrayForNameWithBadArguments)
{
    EXPECT_EQ(ZAVRootDeleteArrayForName(nullptr, "App"), -1);
    EXPECT_EQ(ZAVRootDeleteArrayForName(root(), nullptr), -1);
    EXPECT_EQ(countLine(takeSyslogLines(), "ZAVRootDeleteArrayForName", 879), 2);
    EXPECT_TRUE(unchanged());
}

// The list is used without a retain, as the root held by the fixture keeps it alive. A record
// appended through it shows in the root at once: three elements become four.
TEST_F(RootOps, ListStaysValidWhileTheRootLives)
{
    CFMutableArrayRef list = ZAVRootGetArrayForName(root(), "App", false, nullptr);
    ASSERT_NE(list, nullptr);
    zav::CFRef<CFDictionaryRef> record(CFDictionaryCreate(kCFAllocatorDefault, nullptr, nullptr, 0,
                                                          &kCFTypeDictionaryKeyCallBacks,
                                                          &kCFTypeDictionaryValueCallBacks));
    CFArrayAppendValue(list, record.get());
    EXPECT_EQ(CFArrayGetCount((CFArrayRef)CFDictionaryGetValue(root(), CFSTR("App"))), 4);
}

} // namespace
