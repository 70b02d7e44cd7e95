// The parts of the stress test (StressTest.cpp says what it proves): the
// store's contents that the writers and readers share, the writers' log, the
// model of what each slot may have left (Model.cpp) and its replay of the
// logs (Replay.cpp), the writers and readers (Workload.cpp), the attacks on
// the lock (Tampers.cpp) and the final store against the model
// (FinalStore.cpp). Every child process is forked from the test and runs
// one of the *Main functions.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.hpp"
#include "ZAVRecLib.h"
#include "frame/Frame.hpp"
#include "platform/Platform.hpp"
#include "store/Store.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ZAV_STRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZAV_STRESS_SANITIZED 1
#endif
#endif
#ifdef ZAV_STRESS_SANITIZED
#include <sanitizer/lsan_interface.h>
#endif

namespace stress {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- the store's contents

constexpr const char *kApps[] = {"StressAlpha", "StressBeta", "StressGamma", "MirelloGallery"};
constexpr int kAppCount = sizeof kApps / sizeof kApps[0];
// Records of its own that each writer slot keeps in every application.
constexpr int kOwnedPerApp = 3;
// Shared records per group of six writer slots in every application.
constexpr int kSharedPerApp = 2;
// The fields a writer can change one at a time: the item selectors.
constexpr int kFieldCount = 6;
constexpr UInt32 kBlankCode = 0x20202020; // "    ", what a new record's codes hold

// Each application's fixed record, written before the run and never touched
// by the writers: every read can be checked against it. MirelloGallery's is
// a core product, so the WithApp reads look for its installation.
inline const char *anchorName(int app)
{
    return std::strcmp(kApps[app], "MirelloGallery") == 0 ? "MirelloGallery" : "anchor";
}
inline UInt32 anchorInformation(int app)
{
    return 0x10000000u + static_cast<UInt32>(app);
}
constexpr char kAnchorRegion[] = "US  ", kAnchorLanguage[] = "en  ", kAnchorVersion[] = "420 ";

inline bool isAnchor(int app, const ZAVRec &rec)
{
    return std::strncmp(rec.name, anchorName(app), sizeof rec.name) == 0 &&
           std::memcmp(rec.region, kAnchorRegion, 4) == 0 &&
           std::memcmp(rec.language, kAnchorLanguage, 4) == 0 &&
           std::memcmp(rec.version, kAnchorVersion, 4) == 0 &&
           rec.information == anchorInformation(app);
}

inline std::string ownedName(int slot, int k)
{
    return "w" + std::to_string(slot) + "-" + std::to_string(k);
}
inline std::string sharedName(int group, int k)
{
    return "s" + std::to_string(group) + "-" + std::to_string(k);
}
inline int groupOf(int slot)
{
    return slot / kFieldCount;
}
inline int sharedFieldOf(int slot)
{
    return slot % kFieldCount;
}

inline UInt32 codeNumber(const char code[4])
{
    const auto *b = reinterpret_cast<const unsigned char *>(code);
    return (UInt32(b[0]) << 24) | (UInt32(b[1]) << 16) | (UInt32(b[2]) << 8) | UInt32(b[3]);
}
inline void numberCode(UInt32 number, char code[4])
{
    for (int i = 0; i < 4; ++i)
        code[i] = static_cast<char>((number >> (24 - 8 * i)) & 0xFF);
}
inline UInt32 bitOfItem(int item)
{
    return 0x80000000u >> (item - kZAVItemInformationBit31);
}

// Bundles an "appinfo" entry can designate, each with its own creator code
// in PkgInfo, so that records pointing at them pass the plain reads' checks.
struct Target {
    std::string path;       // the bundle
    OSType creator;         // its PkgInfo creator
    FSSpec spec;            // made before the children are forked: valid in them all
    std::string storedPath; // what the store's "path" holds for it
    std::string creatorText;
};

inline std::string cfText(CFStringRef s)
{
    if (!s) return {};
    char buf[PATH_MAX];
    if (!CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8)) return {};
    return buf;
}

// ---------------------------------------------------------------- files and processes

// One log entry or result in one write(2).
bool writeEntry(int fd, const std::string &entry);
std::string readWhole(const std::string &path);
std::string tail(const std::string &text, size_t n);
// A child's end: its own leak check where the build has one (the children
// leave through _exit, which skips the one at exit), then _exit.
[[noreturn]] void childExit(int code);
// The temporaries of saves in the folder.
int countTemporaries(const std::string &folder);

// ---------------------------------------------------------------- interruptions

// The odd writer slots and the odd readers take SIGALRM every
// kInterruptMicroseconds (Workload.cpp).
constexpr long kInterruptMicroseconds = 250;
// The signals that the writers which ran to their end took, in all.
long writerInterruptions(const std::string &work);

// ---------------------------------------------------------------- the writers' log

// What a writer does, as its log records it:
//   I <incarnation> <seq> W <app> <k> <region> <language> <version> <information> .
//   I <incarnation> <seq> T <app> <k> <item> <value> .      item write on an owned record
//   I <incarnation> <seq> D <app> <k> .
//   I <incarnation> <seq> P <app> <k> <target> .             application info
//   I <incarnation> <seq> S <app> <k> <value> .              the slot's field of a shared record
//   A <incarnation> <seq> .   the call returned success
//   N <incarnation> <seq> .   the call returned failure
//   B <incarnation> <seq> .   it failed, its lock broken: it saved nothing
//   M <incarnation> <seq> .   it failed, stopped before its save while its
//                             lock file was moved away and back: it found
//                             the store changed and saved nothing
//   K <incarnation> <seq> .   it failed, its lock found broken just after
//                             its rename: its change may stand or not
//   L <incarnation> <seq> .   it failed, the lock not given in time
// Codes are their stored numbers (first character most significant); bit
// values are 0 or 1. The closing " ." tells a whole entry from a torn one.
struct Op {
    char kind = 0;
    int app = 0, k = 0;
    UInt32 a = 0, b = 0, c = 0, d = 0;
};
std::string describe(const Op &op);

// ---------------------------------------------------------------- the lock under attack

// The writers wait this long for the lock (ZAV_LOCK_WAIT), so that those
// waiting for the stopped writer give up well within its stop.
constexpr const char kStressLockWait[] = "1";
// The parts of the run (as fractions of it) with the lock file removed over
// and over, then replaced; the moment a writer stops holding the lock, and
// for how long.
constexpr double kRemovalsFrom = 0.20, kRemovalsTo = 0.40;
constexpr double kReplacementsFrom = 0.45, kReplacementsTo = 0.65;
constexpr double kStopAt = 0.70;
constexpr int kStopMs = 2500;
// The part of the run in which the lock file is moved away and back, each
// time while a writer that loaded the store for an item write is stopped
// before its save, until another writer has saved on the new lock file.
constexpr double kMovesFrom = 0.78, kMovesTo = 0.97;
// The longest wait for that other writer's save.
constexpr int kMoveWaitMs = 3000;
// Writer slot 0 makes the first call of each of its incarnations, and every
// so many after it, on a second thread and forks while that thread holds
// the lock and kBusyThreads more keep the libraries busy (so that a slot
// killed often still forks). The child, which waits at most 10 s for the
// lock, must be done within kForkChildSeconds.
constexpr unsigned kForkEvery = 20;
constexpr int kBusyThreads = 3;
constexpr int kForkChildSeconds = 30;

// Shared by the test, its writers and the tamperer (MAP_SHARED).
struct Attack {
    // Which attacks run: ZAV_STRESS_ATTACKS, a comma-separated list of
    // removals, replacements, stop, moves and forks ("none": none); all by
    // default.
    bool removalsOn = true, replacementsOn = true, stopOn = true, movesOn = true, forksOn = true;
    std::atomic<long> removals{0};
    std::atomic<long> replacements{0};
    // 1: the next writer to load under the lock stops; 2: the next writer
    // to load under the lock for the write of an item write (its second
    // load, after the read) stops.
    std::atomic<int> stopRequested{0};
    std::atomic<int> stoppedPid{0}; // that writer, until it is resumed
    std::atomic<int> stopsDone{0};  // stopped and resumed
    std::atomic<int> movedPid{0};   // a stopped writer whose lock file was moved away and back
    std::atomic<long> moves{0};
    std::atomic<long> forks{0};
    std::atomic<long> badForks{0}; // a child that held a lock descriptor, got no lock or hung
    std::atomic<long> hungForks{0};
};
// ZAV_STRESS_ATTACKS into the attacks that run; false when it names one
// that is not there.
bool chooseAttacks(Attack *attack);
// A writer's attacks: its loads go through them.
void armAttacks(Attack *attack);
// The outcome a writer logs for one call, and the same call made on a
// second thread with a fork while that thread holds the lock.
char performAndTell(int slot, const Op &op, const std::vector<Target> &targets,
                    std::mt19937_64 &random);
char performWhileForking(int slot, const Op &op, const std::vector<Target> &targets,
                         std::mt19937_64 &random, const std::string &lockPath);
[[noreturn]] void tampererMain(const std::string &lockPath, const std::string &storePath,
                               Clock::time_point start, Clock::time_point deadline,
                               unsigned long long seed, Attack *attack);

// ---------------------------------------------------------------- writers and readers

// A writer's one call, as its log's intent says (Workload.cpp).
bool perform(int slot, const Op &op, const std::vector<Target> &targets, std::mt19937_64 &random);
[[noreturn]] void writerMain(int slot, int incarnation, const std::string &logPath,
                             const std::string &errPath, Clock::time_point deadline,
                             unsigned long long seed, const std::vector<Target> &targets,
                             Attack *attack, const std::string &lockPath);

// The kinds of read, in the order a reader goes through them.
constexpr const char *kReadKinds[] = {
    "ZAVRecRead",     "ZAVRecArrayRead",  "ZAVRecReadWithApp",    "ZAVRecArrayReadWithApp",
    "ZAVRecGetCount", "ZAVRecAllRead",    "ZAVRecAllReadWithApp", "ZAVRecGetAllCount",
    "ZAVRecItemRead", "ZAVRecReadAppInfo"};
constexpr int kReadKindCount = sizeof kReadKinds / sizeof kReadKinds[0];

[[noreturn]] void readerMain(int index, const std::string &storePath, const std::string &resultPath,
                             const std::string &errPath, Clock::time_point deadline,
                             const Target &anchorTarget);

// ---------------------------------------------------------------- the model

// An owned record as it may stand in the store.
struct RecordState {
    bool exists = false;
    UInt32 fields[4] = {}; // region, language, version, information
    int appinfo = -1;      // a target, or -1 for none

    auto key() const
    {
        return std::make_tuple(exists, fields[0], fields[1], fields[2], fields[3], appinfo);
    }
    bool operator<(const RecordState &o) const { return key() < o.key(); }
    bool operator==(const RecordState &o) const { return key() == o.key(); }
};

RecordState absentRecord();
// The effect of one call on one possible state.
RecordState apply(const RecordState &s, const Op &op);

// One shared field as its owning slot left it.
struct SharedField {
    std::set<UInt32> values; // possible values
    bool acknowledged = false;
    bool attempted = false;
};

struct Model {
    // [slot][app][k]
    std::vector<std::vector<std::vector<std::set<RecordState>>>> owned;
    // [group][app][k][field]
    std::vector<std::vector<std::vector<std::vector<SharedField>>>> shared;
    long acknowledged = 0;
    long unknownOutcomes = 0;
    long tornEntries = 0;
    long brokenLocks = 0;       // calls that failed for a broken lock ('B', 'M' and 'K')
    long brokenAfterRename = 0; // of them, found just after the rename ('K')
    long movedAround = 0;       // of them, the store changed while the lock was moved ('M')
    long lockTimeouts = 0;      // calls that failed, the lock not given in time ('L')
    std::vector<std::string> anomalies;
    void anomaly(const std::string &what)
    {
        if (anomalies.size() < 20) anomalies.push_back(what);
    }
};

Model makeModel(int writers);
// Reads one slot's log into the model (Replay.cpp).
void replayLog(Model &m, int slot, const std::string &text);

// ---------------------------------------------------------------- the final store

struct StoredRecord {
    std::string name;
    bool wellFormed = false;
    UInt32 fields[4] = {};
    int appinfo = -1; // -1 none, -2 one that names no target
};

struct FinalStore {
    bool parsed = false;
    std::map<std::string, std::vector<StoredRecord>> apps; // by application
    std::vector<std::string> oddities;
    long records = 0;
};

struct Verdict {
    long lost = 0;
    std::vector<std::string> details;
    void note(const std::string &what)
    {
        if (details.size() < 20) details.push_back(what);
    }
};

// The store as plistlib reads it.
FinalStore loadFinalStore(const std::string &storePath, const std::vector<Target> &targets);
// The final store against the model: the acknowledged writes it lost.
Verdict compare(const Model &m, const FinalStore &store, int writers, int anchorTarget);

} // namespace stress
