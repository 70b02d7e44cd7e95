// The seven routines that carry the call frame, when no autorelease pool can
// be made: each gives its failure result with its own GOTO line and does
// nothing else: no argument check, no look at the store or its folder.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>

#include "TestSupport.hpp"
#include "api/Api.hpp"
#include "frame/Frame.hpp"

using namespace zavtest;

namespace {

// Pool creation fails for the life of the object, and works again after.
class NoPools {
  public:
    NoPools() { ZAVCompatSetPoolCreationFails(true); }
    ~NoPools() { ZAVCompatSetPoolCreationFails(false); }
    NoPools(const NoPools &) = delete;
    NoPools &operator=(const NoPools &) = delete;
};

struct FrameRoutine {
    const char *function;
    SInt32 result;
    unsigned long line;
    const char *console; // the console line the routine ends every call with, or ""
    // Called with arguments that its own check refuses, so that a check
    // made before the pool would show as a second line.
    std::function<SInt32()> call;
};

const FrameRoutine kRoutines[] = {
    {"ZAVRecArrayReadCore", -1, 337, "",
     [] { return ZAVRecArrayReadCore(nullptr, 0, nullptr, nullptr, zav::kCheckedRead, nullptr); }},
    {"ZAVRecAllReadCore", 0, 239, "ZAVRecAllRead:0",
     [] { return ZAVRecAllReadCore(0, nullptr, nullptr); }},
    {"ZAVRecArrayWriteCore", 0, 469, "",
     [] { return ZAVRecArrayWriteCore(nullptr, 0, nullptr, 1); }},
    {"ZAVRecAppInfoRW", 0, 524, "",
     [] { return ZAVRecAppInfoRW(nullptr, nullptr, nullptr, nullptr); }},
    {"ZAVRecArrayDelete", -1, 663, "", [] { return ZAVRecArrayDelete(nullptr, 0, nullptr); }},
    {"ZAVRecAllDelete", -1, 703, "", [] { return ZAVRecAllDelete(nullptr); }},
    {"ZAVRecGetAllCount", 0, 773, "all count 0", [] { return ZAVRecGetAllCount(); }},
};

class PoolFailure : public DomainTest {};

TEST_F(PoolFailure, EachFrameRoutineGivesItsResultAndLineAndTouchesNothing)
{
    for (const FrameRoutine &r : kRoutines) {
        SCOPED_TRACE(r.function);
        // No Preferences folder: a lookup of the store would create it.
        removeTree(domain().root() + "/Library");
        clearSyslogLines();
        SInt32 result = 12345;
        const std::string err = captureStderr([&] {
            NoPools noPools;
            result = r.call();
        });
        EXPECT_EQ(result, r.result);
        const std::vector<std::string> want = {"ZAVRecLib:" + std::string(r.function) + ":" +
                                               std::to_string(r.line) + "\tGOTO"};
        EXPECT_EQ(takeSyslogLines(), want);
        EXPECT_FALSE(fileExists(domain().prefsDir())) << "the store's folder was looked up";
        if (*r.console) {
            EXPECT_NE(err.find(std::string(r.console) + "\n"), std::string::npos) << err;
        }
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), *r.console ? 1 : 0) << err;

        // A store that no routine could load stays exactly as it was.
        const std::string garbage = "not a property list\n";
        writeFile(storePath(), garbage);
        struct stat before {};
        ASSERT_EQ(stat(storePath().c_str(), &before), 0);
        clearSyslogLines();
        {
            NoPools noPools;
            result = r.call();
        }
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(takeSyslogLines(), want) << "the store was loaded";
        struct stat after {};
        ASSERT_EQ(stat(storePath().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(readFile(storePath()), garbage);
        EXPECT_FALSE(fileExists(storePath() + ".lock")) << "the writer's lock was taken";
    }
}

} // namespace
