// The nesting rules of the writers' lock and of the store snapshots are
// asserted: a build with assertions (the sanitizer build of the test
// command) stops at the first holder or snapshot released out of turn.
#include "StoreTestUtil.hpp"

using namespace zavtest;
using storetest::treeFromLiteral;

namespace {

struct OutOfTurn {
    const char *name;
    const char *message; // what the failed assertion says
    void (*run)();
};

const OutOfTurn kOutOfTurn[] = {
    // The outermost holder closes the file: going first, it would leave the
    // nested one holding a closed descriptor.
    {"LockHolderReleasedBeforeTheOneNestedInIt", "the outermost holder releases the lock",
     [] {
         auto *outer = new zav::StoreWriteLock;
         auto *inner = new zav::StoreWriteLock;
         if (!outer->held() || !inner->held()) _exit(3);
         delete outer;
         delete inner;
     }},
    // The outer snapshot going first would put back what stood before it
    // while the inner one still stands, and the inner one would then
    // reinstall a tree that the outer call has let go of.
    {"SnapshotReleasedBeforeTheOneNestedInIt", "snapshots nest last in, first out",
     [] {
         auto a = treeFromLiteral("{'A': []}");
         auto b = treeFromLiteral("{'B': []}");
         zav::CallScope call; // the snapshots are its
         auto *outer = new zav::StoreSnapshot((CFDictionaryRef)a.get());
         auto *inner = new zav::StoreSnapshot((CFDictionaryRef)b.get());
         delete outer;
         delete inner;
     }},
};

void PrintTo(const OutOfTurn &c, std::ostream *os)
{
    *os << c.name;
}

class Invariant : public DomainTest, public ::testing::WithParamInterface<OutOfTurn> {};

TEST_P(Invariant, ReleaseOutOfTurnStopsAnAssertingBuild)
{
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are off in this build (NDEBUG); the sanitizer build checks them";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(GetParam().run(), GetParam().message);
#endif
}

INSTANTIATE_TEST_SUITE_P(OutOfTurn, Invariant, ::testing::ValuesIn(kOutOfTurn),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
