// The whole system under load and faults: writer processes changing one
// store at once through every changing call, reader processes using every
// kind of read, and a killer that ends writers with SIGKILL at random moments
// and starts new ones. At the end every acknowledged write that was not later
// overwritten or deleted is in the store, no reader ever failed to load the
// existing store, and killed savers left at most one temporary behind.
//
// How "acknowledged and not overwritten" is decided: every writer slot owns
// its own records (all their fields) and one field of some shared records,
// so each (application, record, field) has exactly one writer slot, whose
// incarnations run one after another. A writer appends to its slot's log an
// intent entry before each call and an outcome entry after it returns, each
// entry one write(2) with O_APPEND, so the log survives the writer's death.
// Replaying a slot's log gives the possible final states of what it owns: a
// call whose outcome was never logged (the writer died in it, or after it
// returned) may or may not have taken effect.
//
// Meanwhile the writers' lock is attacked as careless administrators and
// other programs would (see "the lock under attack"): its file removed over
// and over, then replaced, for parts of the run; a writer stopped with
// SIGSTOP while it holds the lock, and resumed later; the lock file moved
// away and back again while a writer that loaded the store is stopped
// before its save, after another writer came in on a new lock file and
// saved; children forked while another thread of a writer holds the lock
// and more threads keep both libraries busy. A call that fails because its
// lock was broken or not given in time must have had no effect.
//
// Size: ZAV_STRESS_SECONDS, ZAV_STRESS_WRITERS, ZAV_STRESS_READERS,
// ZAV_STRESS_KILL_MS (mean time between kills) and ZAV_STRESS_SEED;
// ZAV_STRESS_ATTACKS chooses the attacks on the lock (all by default:
// removals, replacements, stop, moves, forks).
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

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- sizes

struct Size {
    int seconds;
    int writers;
    int readers;
    int killMeanMs;
    unsigned long long seed;
};

long envNumber(const char *name, long fallback, long low, long high)
{
    const char *text = getenv(name);
    if (!text || !*text) return fallback;
    char *end = nullptr;
    long value = strtol(text, &end, 10);
    if (*end != '\0' || value < low || value > high) {
        ADD_FAILURE() << name << "=" << text << " is not a number in [" << low << ", " << high
                      << "]";
        return fallback;
    }
    return value;
}

Size sizeFromEnvironment()
{
#ifdef ZAV_STRESS_SANITIZED
    // Instrumented calls are several times slower: a shorter run keeps the
    // sanitizer pass of the test command near a minute.
    const int defaultSeconds = 20;
#else
    const int defaultSeconds = 40;
#endif
    Size size;
    size.seconds = static_cast<int>(envNumber("ZAV_STRESS_SECONDS", defaultSeconds, 1, 86400));
    size.writers = static_cast<int>(envNumber("ZAV_STRESS_WRITERS", 6, 1, 64));
    size.readers = static_cast<int>(envNumber("ZAV_STRESS_READERS", 3, 1, 64));
    size.killMeanMs = static_cast<int>(envNumber("ZAV_STRESS_KILL_MS", 100, 1, 60000));
    size.seed = static_cast<unsigned long long>(envNumber("ZAV_STRESS_SEED", 0, 0, LONG_MAX));
    if (size.seed == 0) size.seed = std::random_device{}();
    return size;
}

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
const char *anchorName(int app)
{
    return std::strcmp(kApps[app], "MirelloGallery") == 0 ? "MirelloGallery" : "anchor";
}
UInt32 anchorInformation(int app)
{
    return 0x10000000u + static_cast<UInt32>(app);
}
constexpr char kAnchorRegion[] = "US  ", kAnchorLanguage[] = "en  ", kAnchorVersion[] = "420 ";

bool isAnchor(int app, const ZAVRec &rec)
{
    return std::strncmp(rec.name, anchorName(app), sizeof rec.name) == 0 &&
           std::memcmp(rec.region, kAnchorRegion, 4) == 0 &&
           std::memcmp(rec.language, kAnchorLanguage, 4) == 0 &&
           std::memcmp(rec.version, kAnchorVersion, 4) == 0 &&
           rec.information == anchorInformation(app);
}

std::string ownedName(int slot, int k)
{
    return "w" + std::to_string(slot) + "-" + std::to_string(k);
}
std::string sharedName(int group, int k)
{
    return "s" + std::to_string(group) + "-" + std::to_string(k);
}
int groupOf(int slot)
{
    return slot / kFieldCount;
}
int sharedFieldOf(int slot)
{
    return slot % kFieldCount;
}

UInt32 codeNumber(const char code[4])
{
    const auto *b = reinterpret_cast<const unsigned char *>(code);
    return (UInt32(b[0]) << 24) | (UInt32(b[1]) << 16) | (UInt32(b[2]) << 8) | UInt32(b[3]);
}
void numberCode(UInt32 number, char code[4])
{
    for (int i = 0; i < 4; ++i)
        code[i] = static_cast<char>((number >> (24 - 8 * i)) & 0xFF);
}
UInt32 bitOfItem(int item)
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

std::string cfText(CFStringRef s)
{
    if (!s) return {};
    char buf[PATH_MAX];
    if (!CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8)) return {};
    return buf;
}

// ---------------------------------------------------------------- files and processes

// One log entry or result in one write(2).
bool writeEntry(int fd, const std::string &entry)
{
    ssize_t n;
    do
        n = ::write(fd, entry.data(), entry.size());
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(entry.size());
}

std::string readWhole(const std::string &path)
{
    std::string bytes;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::string tail(const std::string &text, size_t n)
{
    return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

// A child's end: its own leak check where the build has one (the children
// leave through _exit, which skips the one at exit), then _exit.
[[noreturn]] void childExit(int code)
{
#ifdef ZAV_STRESS_SANITIZED
    if (__lsan_do_recoverable_leak_check() != 0 && code == 0) code = 9;
#endif
    _exit(code);
}

// Sends the child's standard error (console lines, sanitizer reports) to
// its own file, read by the parent when the child fails.
void redirectStderr(const std::string &path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        dup2(fd, 2);
        ::close(fd);
    }
}
// Keeps that file small: the console lines of earlier calls are of no use.
// A failure only leaves the file longer.
void trimStderr()
{
    if (ftruncate(2, 0) != 0) return;
}

int countTemporaries(const std::string &folder)
{
    int n = 0;
    const std::string prefix = zavtest::storeFileName() + ".tmp-";
    if (DIR *dir = opendir(folder.c_str())) {
        while (struct dirent *e = readdir(dir))
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) ++n;
        closedir(dir);
    }
    return n;
}

// ---------------------------------------------------------------- interruptions

// The odd writer slots and the odd readers take SIGALRM every
// kInterruptMicroseconds, from a handler installed without SA_RESTART: any
// system call of theirs that blocks (a writer waiting for the lock, above
// all) may end early with EINTR. That must change no result and lose
// nothing. (The fault sweep interrupts every file-system call of every call
// in turn; here it is the real thing, under load.)
constexpr long kInterruptMicroseconds = 250;
volatile sig_atomic_t gInterruptions = 0; // written by the handler alone

bool interruptedChild(int index)
{
    return index % 2 == 1;
}

void countInterruption(int)
{
    gInterruptions = gInterruptions + 1;
}

void startInterruptions()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = countInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART
    sigaction(SIGALRM, &action, nullptr);
    struct itimerval every = {{0, kInterruptMicroseconds}, {0, kInterruptMicroseconds}};
    setitimer(ITIMER_REAL, &every, nullptr);
}

// Before the child's last steps (its own leak check among them); gives the
// number of signals it took.
long stopInterruptions()
{
    struct itimerval none = {};
    setitimer(ITIMER_REAL, &none, nullptr);
    return gInterruptions;
}

// A writer that ran to its end leaves how many signals it took here.
void recordInterruptions(const std::string &path, long signals)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    writeEntry(fd, std::to_string(signals) + "\n");
    ::close(fd);
}

// The signals that the writers which ran to their end took, in all.
long writerInterruptions(const std::string &work)
{
    long total = 0;
    for (const auto &entry : std::filesystem::directory_iterator(work))
        if (entry.path().extension() == ".signals")
            total += std::atol(readWhole(entry.path().string()).c_str());
    return total;
}

// ---------------------------------------------------------------- writers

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

std::string describe(const Op &op)
{
    std::ostringstream s;
    s << op.kind << ' ' << op.app << ' ' << op.k;
    switch (op.kind) {
    case 'W':
        s << ' ' << op.a << ' ' << op.b << ' ' << op.c << ' ' << op.d;
        break;
    case 'T':
        s << ' ' << op.a << ' ' << op.b;
        break;
    case 'P':
    case 'S':
        s << ' ' << op.a;
        break;
    default:
        break;
    }
    return s.str();
}

UInt32 randomCode(std::mt19937_64 &random)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    char code[4];
    for (char &ch : code)
        ch = alphabet[random() % (sizeof alphabet - 1)];
    return codeNumber(code);
}

// A random item value: a code's stored number, or a bit (0 or 1).
UInt32 randomItemValue(std::mt19937_64 &random, int item)
{
    return item <= kZAVItemVersion ? randomCode(random) : static_cast<UInt32>(random() % 2);
}

Op chooseOp(std::mt19937_64 &random, int targets)
{
    Op op;
    op.app = static_cast<int>(random() % kAppCount);
    int roll = static_cast<int>(random() % 100);
    if (roll < 20) {
        op.kind = 'S';
        op.k = static_cast<int>(random() % kSharedPerApp);
        return op; // the value depends on the slot's field
    }
    op.k = static_cast<int>(random() % kOwnedPerApp);
    if (roll < 45) {
        op.kind = 'W';
        op.a = randomCode(random);
        op.b = randomCode(random);
        op.c = randomCode(random);
        op.d = static_cast<UInt32>(random());
    } else if (roll < 65) {
        op.kind = 'T';
        op.a = static_cast<UInt32>(random() % kFieldCount);
        op.b = randomItemValue(random, static_cast<int>(op.a));
    } else if (roll < 78) {
        op.kind = 'D';
    } else {
        op.kind = 'P';
        op.a = static_cast<UInt32>(random() % targets);
    }
    return op;
}

// The value an item write passes for a logged value: a code's four bytes in
// memory order, or for a bit any number, nonzero setting it.
UInt32 itemArgument(int item, UInt32 logged, std::mt19937_64 &random)
{
    if (item <= kZAVItemVersion) {
        char code[4];
        numberCode(logged, code);
        UInt32 value;
        std::memcpy(&value, code, 4);
        return value;
    }
    return logged ? static_cast<UInt32>(1 + random() % 1000) : 0;
}

bool perform(int slot, const Op &op, const std::vector<Target> &targets, std::mt19937_64 &random)
{
    const char *app = kApps[op.app];
    switch (op.kind) {
    case 'W': {
        ZAVRec rec;
        std::memset(&rec, 0, sizeof rec);
        std::string name = ownedName(slot, op.k);
        std::memcpy(rec.name, name.c_str(), name.size() + 1);
        numberCode(op.a, rec.region);
        numberCode(op.b, rec.language);
        numberCode(op.c, rec.version);
        rec.information = op.d;
        return ZAVRecWrite(app, &rec) == 1;
    }
    case 'T': {
        UInt32 value = itemArgument(static_cast<int>(op.a), op.b, random);
        return ZAVRecItemWrite(app, ownedName(slot, op.k).c_str(), op.a, &value) == 1;
    }
    case 'D': {
        ZAVRec rec;
        std::memset(&rec, 0, sizeof rec);
        std::string name = ownedName(slot, op.k);
        std::memcpy(rec.name, name.c_str(), name.size() + 1);
        return ZAVRecDelete(app, &rec) == 1;
    }
    case 'P': {
        ZAVAppInfo info;
        std::memset(&info, 0, sizeof info);
        info.creator = targets[op.a].creator;
        std::memcpy(&info.spec, &targets[op.a].spec, sizeof info.spec);
        return ZAVRecWriteAppInfo(app, ownedName(slot, op.k).c_str(), &info) == 1;
    }
    case 'S': {
        int item = sharedFieldOf(slot);
        UInt32 value = itemArgument(item, op.a, random);
        return ZAVRecItemWrite(app, sharedName(groupOf(slot), op.k).c_str(),
                               static_cast<UInt32>(item), &value) == 1;
    }
    }
    return false;
}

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

Attack *gAttack = nullptr;
// A writer's fork while its second thread holds the lock: -1 none, 0 the
// thread is to say when it holds it, 1 it holds it and waits, 2 forked.
std::atomic<int> gForkStage{-1};
// The loads of this thread's current call, and whether its lock file was
// moved away and back while it was stopped in it.
thread_local int tLoadsInCall = 0;
thread_local bool tMovedAround = false;

void stopHere()
{
    gAttack->stoppedPid = getpid();
    raise(SIGSTOP);
    if (gAttack->movedPid.load() == getpid()) tMovedAround = true;
}

// Called at every load of a writer's calls.
void attackedLoad(Boolean forWriting)
{
    if (!zav::StoreWriteLock::heldOnThisThread()) return;
    ++tLoadsInCall;
    if (gAttack) {
        int one = 1, two = 2;
        if (gAttack->stopRequested.compare_exchange_strong(one, 0))
            stopHere();
        else if (forWriting && tLoadsInCall == 2 &&
                 gAttack->stopRequested.compare_exchange_strong(two, 0))
            stopHere(); // the item write's tree is its read's, loaded before the stop
    }
    int expected = 0;
    if (gForkStage.compare_exchange_strong(expected, 1)) {
        for (int i = 0; i < 10000 && gForkStage.load() != 2; ++i)
            usleep(1000);
    }
}

bool chooseAttacks(Attack *attack)
{
    const char *text = getenv("ZAV_STRESS_ATTACKS");
    if (!text) return true;
    attack->removalsOn = attack->replacementsOn = attack->stopOn = attack->movesOn =
        attack->forksOn = false;
    std::istringstream list(text);
    for (std::string name; std::getline(list, name, ',');) {
        if (name == "removals")
            attack->removalsOn = true;
        else if (name == "replacements")
            attack->replacementsOn = true;
        else if (name == "stop")
            attack->stopOn = true;
        else if (name == "moves")
            attack->movesOn = true;
        else if (name == "forks")
            attack->forksOn = true;
        else if (name != "none")
            return false;
    }
    return true;
}

// The outcome a writer logs for one call.
char performAndTell(int slot, const Op &op, const std::vector<Target> &targets,
                    std::mt19937_64 &random)
{
    zav::clearStoreFailure();
    tLoadsInCall = 0;
    tMovedAround = false;
    if (perform(slot, op, targets, random)) return 'A';
    switch (zav::lastStoreFailure().problem) {
    case zav::StoreProblem::LockLost:
        return tMovedAround ? 'M' : 'B';
    case zav::StoreProblem::TemporaryRemoved:
        return 'B';
    case zav::StoreProblem::LockLostAfterSave:
        return 'K';
    case zav::StoreProblem::LockTimedOut:
        return 'L';
    default:
        return 'N';
    }
}

// One round of calls through the places of both libraries that take a
// process-wide lock, each of them at every round, and little else: a
// diagnostic line, the main bundle's dictionary, a document in a
// single-byte encoding (one of more than the reader keeps tables of, so
// that iconv is opened again), a Mac Roman text, a date's description, an
// interned constant, the Preferences folder.
void busyRound(unsigned round)
{
    static const char *const kEncodings[] = {"ISO-8859-2",  "ISO-8859-3",  "ISO-8859-4",
                                             "ISO-8859-5",  "ISO-8859-6",  "ISO-8859-7",
                                             "ISO-8859-9",  "ISO-8859-10", "ISO-8859-13",
                                             "ISO-8859-14", "ISO-8859-15", "ISO-8859-16"};
    ZAVRec rec;
    std::memset(&rec, 0, sizeof rec);
    (void)ZAVRecWrite(nullptr, &rec); // refused at once, with its line
    (void)CFBundleGetInfoDictionary(CFBundleGetMainBundle());
    char xml[160];
    const int n = std::snprintf(xml, sizeof xml,
                                "<?xml version=\"1.0\" encoding=\"%s\"?>\n"
                                "<plist version=\"1.0\"><string>\xB1</string></plist>\n",
                                kEncodings[round % (sizeof kEncodings / sizeof kEncodings[0])]);
    zav::CFRef<CFDataRef> data(
        CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(xml), n));
    zav::CFRef<CFPropertyListRef> text(CFPropertyListCreateFromXMLData(
        kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr));
    zav::CFRef<CFStringRef> roman(
        CFStringCreateWithCString(kCFAllocatorDefault, "caf\x8E", kCFStringEncodingMacRoman));
    zav::CFRef<CFDateRef> date(CFDateCreate(kCFAllocatorDefault, round));
    zav::CFRef<CFStringRef> description(CFCopyDescription(date.get()));
    char constant[16];
    std::snprintf(constant, sizeof constant, "busy-%u", round % 64);
    (void)ZAVCFStringMakeConstantString(constant);
    FSRef folder;
    (void)FSFindFolder(kLocalDomain, kPreferencesFolderType, false, &folder);
}

// The forked child: it holds no descriptor of the lock file, goes through
// the busy threads' calls, reads, takes the lock itself once the parent
// lets go and writes (the anchor again, as it is); what went wrong goes to
// the shared counters at once, since the writer may be killed before it
// hears from this child.
[[noreturn]] void forkedChildMain(const std::string &lockPath, pid_t writer)
{
    // A child that waits for ever must not outlive its writer's kill.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != writer) _exit(0);
    bool right = zavtest::descriptorsOn(lockPath) == 0;
    busyRound(0);
    setenv("ZAV_LOCK_WAIT", "10", 1);
    ZAVRec rec;
    std::memset(&rec, 0, sizeof rec);
    std::strcpy(rec.name, anchorName(0));
    right = right && ZAVRecRead(kApps[0], &rec) == 1 && isAnchor(0, rec);
    if (right) {
        // The write inside the child's own hold of the lock: one wait.
        zav::StoreWriteLock lock;
        right = lock.held();
        zav::clearStoreFailure();
        if (right && ZAVRecWrite(kApps[0], &rec) != 1) {
            // The lock's attacks may fail it; nothing else may.
            const zav::StoreProblem p = zav::lastStoreFailure().problem;
            right = p == zav::StoreProblem::LockLost || p == zav::StoreProblem::LockLostAfterSave ||
                    p == zav::StoreProblem::TemporaryRemoved;
        }
    }
    if (!right) gAttack->badForks.fetch_add(1);
    _exit(0);
}

// The call made on a second thread, with a fork while that thread holds the
// lock and kBusyThreads more go through both libraries' locks.
char performWhileForking(int slot, const Op &op, const std::vector<Target> &targets,
                         std::mt19937_64 &random, const std::string &lockPath)
{
    char outcome = 'N';
    std::atomic<bool> stopBusy{false};
    std::vector<std::thread> busy;
    for (int t = 0; t < kBusyThreads; ++t)
        busy.emplace_back([&stopBusy, t] {
            for (unsigned round = static_cast<unsigned>(t); !stopBusy.load(); ++round)
                busyRound(round);
        });
    gForkStage = 0;
    std::thread call([&] { outcome = performAndTell(slot, op, targets, random); });
    for (int i = 0; i < 3000 && gForkStage.load() != 1; ++i)
        usleep(1000);
    int expected = 0;
    // Not held within the time (it waits for the lock, or failed): no fork.
    if (!gForkStage.compare_exchange_strong(expected, -1)) {
        fflush(nullptr);
        const pid_t writer = getpid();
        pid_t child = fork();
        if (child == 0) forkedChildMain(lockPath, writer);
        if (child > 0) gAttack->forks.fetch_add(1);
        gForkStage = 2;
        if (child > 0) {
            // A child that waits for ever (a lock another thread held at
            // the fork) is ended and counted.
            int status;
            auto until = Clock::now() + std::chrono::seconds(kForkChildSeconds);
            while (waitpid(child, &status, WNOHANG) == 0) {
                if (Clock::now() > until) {
                    kill(child, SIGKILL);
                    waitpid(child, &status, 0);
                    gAttack->hungForks.fetch_add(1);
                    gAttack->badForks.fetch_add(1);
                    break;
                }
                usleep(1000);
            }
        }
    }
    call.join();
    stopBusy = true;
    for (auto &b : busy)
        b.join();
    gForkStage = -1;
    return outcome;
}

// The tamperer: removes the lock file over and over, then replaces it with
// another file, each for a part of the run; then has a writer stop while it
// holds the lock and resumes it after kStopMs; then, over and over, has a
// writer stop between its load and its save, moves its lock file away until
// another writer has saved, and back, and resumes it.
[[noreturn]] void tampererMain(const std::string &lockPath, const std::string &storePath,
                               Clock::time_point start, Clock::time_point deadline,
                               unsigned long long seed, Attack *attack)
{
    std::mt19937_64 random(seed);
    auto at = [&](double part) {
        return start + std::chrono::duration_cast<Clock::duration>((deadline - start) * part);
    };
    auto pause = [&] { std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000)); };
    std::this_thread::sleep_until(at(kRemovalsFrom));
    while (attack->removalsOn && Clock::now() < at(kRemovalsTo)) {
        if (::unlink(lockPath.c_str()) == 0) attack->removals.fetch_add(1);
        pause();
    }
    std::this_thread::sleep_until(at(kReplacementsFrom));
    const std::string restored = lockPath + ".restored";
    while (attack->replacementsOn && Clock::now() < at(kReplacementsTo)) {
        int fd = ::open(restored.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        if (::rename(restored.c_str(), lockPath.c_str()) == 0) attack->replacements.fetch_add(1);
        pause();
    }
    std::this_thread::sleep_until(at(kStopAt));
    // Asked again should the writer that took the request die first.
    while (attack->stopOn && Clock::now() < deadline && attack->stopsDone.load() == 0) {
        attack->stoppedPid = 0;
        attack->stopRequested = 1;
        bool stopped = false;
        for (int i = 0; i < 500 && !stopped; ++i) {
            usleep(10000);
            const int pid = attack->stoppedPid.load();
            std::string stat = pid ? readWhole("/proc/" + std::to_string(pid) + "/stat") : "";
            size_t paren = stat.rfind(')');
            stopped = paren != std::string::npos && stat.compare(paren + 2, 1, "T") == 0;
        }
        if (!stopped) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopMs));
        kill(attack->stoppedPid.load(), SIGCONT);
        attack->stopsDone = 1;
    }
    attack->stopRequested = 0;
    attack->stoppedPid = 0;
    std::this_thread::sleep_until(at(kMovesFrom));
    const std::string aside = lockPath + ".aside";
    while (attack->movesOn && Clock::now() < at(kMovesTo)) {
        // A writer stopped between its item write's read and its save (one
        // that stopped too late to be seen the last time goes on first).
        if (const int late = attack->stoppedPid.exchange(0)) kill(late, SIGCONT);
        attack->stopRequested = 2;
        int pid = 0;
        for (int i = 0; i < 500 && !pid; ++i) {
            usleep(10000);
            const int p = attack->stoppedPid.load();
            std::string stat = p ? readWhole("/proc/" + std::to_string(p) + "/stat") : "";
            size_t paren = stat.rfind(')');
            if (paren != std::string::npos && stat.compare(paren + 2, 1, "T") == 0) pid = p;
        }
        if (!pid) continue;
        // Its lock file aside; another writer makes a new one and saves.
        struct stat before {
        }, now{};
        ::stat(storePath.c_str(), &before);
        const bool moved = ::rename(lockPath.c_str(), aside.c_str()) == 0;
        for (int i = 0; moved && i < kMoveWaitMs / 2; ++i) {
            usleep(2000);
            if (::stat(storePath.c_str(), &now) == 0 && now.st_ino != before.st_ino) break;
        }
        // Back, over the new one; then the stopped writer goes on.
        if (moved && ::rename(aside.c_str(), lockPath.c_str()) == 0) {
            attack->movedPid = pid;
            attack->moves.fetch_add(1);
        }
        kill(pid, SIGCONT);
        attack->stoppedPid = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 50));
    }
    attack->stopRequested = 0;
    if (const int late = attack->stoppedPid.exchange(0)) kill(late, SIGCONT);
    _exit(0);
}

[[noreturn]] void writerMain(int slot, int incarnation, const std::string &logPath,
                             const std::string &errPath, Clock::time_point deadline,
                             unsigned long long seed, const std::vector<Target> &targets,
                             Attack *attack, const std::string &lockPath)
{
    redirectStderr(errPath);
    if (interruptedChild(slot)) startInterruptions();
    gAttack = attack;
    zav::setStoreLoadHook(attackedLoad);
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) _exit(3);
    // Ends whatever a killed predecessor left half written.
    if (!writeEntry(log, "\n")) _exit(4);
    std::mt19937_64 random(seed);
    for (unsigned seq = 0; Clock::now() < deadline; ++seq) {
        if (seq % 256 == 0) trimStderr();
        Op op = chooseOp(random, static_cast<int>(targets.size()));
        if (op.kind == 'S') op.a = randomItemValue(random, sharedFieldOf(slot));
        const std::string id = std::to_string(incarnation) + " " + std::to_string(seq);
        if (!writeEntry(log, "I " + id + " " + describe(op) + " .\n")) _exit(5);
        const char outcome = attack->forksOn && slot == 0 && seq % kForkEvery == 0
                                 ? performWhileForking(slot, op, targets, random, lockPath)
                                 : performAndTell(slot, op, targets, random);
        if (!writeEntry(log, std::string(1, outcome) + " " + id + " .\n")) _exit(6);
        zavtest::clearSyslogLines();
    }
    ::close(log);
    if (interruptedChild(slot)) recordInterruptions(errPath + ".signals", stopInterruptions());
    childExit(0);
}

// ---------------------------------------------------------------- readers

// The kinds of read, in the order a reader goes through them.
constexpr const char *kReadKinds[] = {
    "ZAVRecRead",     "ZAVRecArrayRead",  "ZAVRecReadWithApp",    "ZAVRecArrayReadWithApp",
    "ZAVRecGetCount", "ZAVRecAllRead",    "ZAVRecAllReadWithApp", "ZAVRecGetAllCount",
    "ZAVRecItemRead", "ZAVRecReadAppInfo"};
constexpr int kReadKindCount = sizeof kReadKinds / sizeof kReadKinds[0];

struct ReaderTally {
    long reads[kReadKindCount] = {};
    long torn = 0;        // a read that failed to load the existing store
    long wrong = 0;       // a read that loaded it but delivered wrong values
    long directReads = 0; // whole-file parses beside the library's reads
    std::vector<std::string> notes;
    void note(const std::string &what)
    {
        if (notes.size() < 8) notes.push_back(what);
    }
};

// One read of the given kind. Gives false when the call reported the
// failure a reader gets for a store it could not load; an anchor delivered
// with the wrong values counts as wrong.
bool readOnce(int kind, int app, int step, const Target &anchorTarget, ReaderTally &tally)
{
    const char *appName = kApps[app];
    const char *anchor = anchorName(app);
    auto wrong = [&](const std::string &what) {
        ++tally.wrong;
        tally.note(std::string(kReadKinds[kind]) + " " + appName + ": " + what);
    };
    switch (kind) {
    case 0: {
        ZAVRec rec;
        std::memset(&rec, 0, sizeof rec);
        std::strcpy(rec.name, anchor);
        if (ZAVRecRead(appName, &rec) != 1) return false;
        if (!isAnchor(app, rec)) wrong("anchor values");
        return true;
    }
    case 1: {
        std::vector<ZAVRec> recs(128);
        SInt32 n = ZAVRecArrayRead(appName, static_cast<SInt32>(recs.size()), recs.data());
        if (n < 1) return false;
        if (n > static_cast<SInt32>(recs.size())) wrong("more records than asked for");
        bool found = false;
        for (SInt32 i = 0; i < n && i < static_cast<SInt32>(recs.size()); ++i)
            found = found || isAnchor(app, recs[i]);
        if (!found) wrong("no anchor");
        return true;
    }
    case 2: {
        ZAVRecWithApp rec;
        std::memset(&rec, 0, sizeof rec);
        SInt32 r = ZAVRecReadWithApp(appName, anchor, &rec);
        if (rec.versionString) CFRelease(rec.versionString);
        if (r != 1) return false;
        if (!isAnchor(app, rec.rec)) wrong("anchor values");
        return true;
    }
    case 3: {
        std::vector<ZAVRecWithApp> recs(128);
        std::memset(recs.data(), 0, recs.size() * sizeof recs[0]);
        SInt32 n = ZAVRecArrayReadWithApp(appName, static_cast<SInt32>(recs.size()), recs.data());
        bool found = false;
        for (SInt32 i = 0; i < static_cast<SInt32>(recs.size()); ++i) {
            if (i < n) found = found || isAnchor(app, recs[i].rec);
            if (recs[i].versionString) CFRelease(recs[i].versionString);
        }
        if (n < 1) return false;
        if (!found) wrong("no anchor");
        return true;
    }
    case 4:
        return ZAVRecGetCount(appName) >= 1;
    case 5:
    case 6: {
        const bool withApp = kind == 6;
        const SInt32 room = 1024;
        std::vector<ZAVRecAll> all(withApp ? 0 : room);
        std::vector<ZAVRecWithApp> withAppRecs(withApp ? room : 0);
        if (withApp) std::memset(withAppRecs.data(), 0, withAppRecs.size() * sizeof withAppRecs[0]);
        SInt32 n = withApp ? ZAVRecAllReadWithApp(room, withAppRecs.data())
                           : ZAVRecAllRead(room, all.data());
        int anchors = 0;
        for (SInt32 i = 0; i < n && i < room; ++i) {
            const char *owner = withApp ? withAppRecs[i].appName : all[i].appName;
            const ZAVRec &rec = withApp ? withAppRecs[i].rec : all[i].rec;
            for (int a = 0; a < kAppCount; ++a)
                if (std::strncmp(owner, kApps[a], 32) == 0 && isAnchor(a, rec)) ++anchors;
        }
        for (auto &r : withAppRecs)
            if (r.versionString) CFRelease(r.versionString);
        if (n < 1) return false;
        if (n > room) wrong("more records than asked for");
        if (anchors != kAppCount) wrong(std::to_string(anchors) + " anchors");
        return true;
    }
    case 7:
        return ZAVRecGetAllCount() >= kAppCount;
    case 8: {
        UInt32 item = static_cast<UInt32>(step % kFieldCount);
        UInt32 value = 0xDEADBEEF;
        if (ZAVRecItemRead(appName, anchor, item, &value) != 1) return false;
        UInt32 expected;
        if (item <= kZAVItemVersion) {
            const char *code = item == kZAVItemRegion     ? kAnchorRegion
                               : item == kZAVItemLanguage ? kAnchorLanguage
                                                          : kAnchorVersion;
            std::memcpy(&expected, code, 4);
        } else {
            expected = (anchorInformation(app) & bitOfItem(static_cast<int>(item))) ? 1 : 0;
        }
        if (value != expected) wrong("item " + std::to_string(item));
        return true;
    }
    case 9: {
        ZAVAppInfo info;
        std::memset(&info, 0, sizeof info);
        if (ZAVRecReadAppInfo(appName, anchor, &info) != 1) return false;
        FSSpec spec;
        std::memcpy(&spec, &info.spec, sizeof spec);
        if (info.creator != anchorTarget.creator ||
            std::memcmp(spec.name, anchorTarget.spec.name, anchorTarget.spec.name[0] + 1u) != 0)
            wrong("application info");
        return true;
    }
    }
    return true;
}

// The store read whole and parsed straight away, beside the library: a
// reader must always find a complete property list.
bool storeParsesDirectly(const std::string &storePath)
{
    std::string bytes = readWhole(storePath);
    zav::CFRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                            reinterpret_cast<const UInt8 *>(bytes.data()),
                                            static_cast<CFIndex>(bytes.size())));
    if (!data) return false;
    zav::CFRef<CFPropertyListRef> tree(CFPropertyListCreateFromXMLData(
        kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr));
    return tree && CFGetTypeID(tree.get()) == CFDictionaryGetTypeID();
}

[[noreturn]] void readerMain(int index, const std::string &storePath, const std::string &resultPath,
                             const std::string &errPath, Clock::time_point deadline,
                             const Target &anchorTarget)
{
    redirectStderr(errPath);
    if (interruptedChild(index)) startInterruptions();
    ReaderTally tally;
    for (int step = 0; Clock::now() < deadline; ++step) {
        if (step % 256 == 0) trimStderr();
        const int kind = (step + index) % kReadKindCount;
        const int app = (step / kReadKindCount + index) % kAppCount;
        // The store exists from before the readers start and is only ever
        // replaced: any load failure now is a torn read. The library says so
        // in its diagnostic lines, and the call gives the failure result.
        zavtest::clearSyslogLines();
        bool delivered = readOnce(kind, app, step, anchorTarget, tally);
        auto lines = zavtest::takeSyslogLines();
        int loadFailures = 0;
        for (unsigned long line : {807ul, 810ul, 818ul})
            loadFailures += zavtest::countLine(lines, "ZAVRootCopyFromFile", line);
        ++tally.reads[kind];
        if (!delivered || loadFailures > 0) {
            ++tally.torn;
            tally.note(std::string(kReadKinds[kind]) + " " + kApps[app] + " failed" +
                       (loadFailures ? " to load the store" : ""));
        }
        ++tally.directReads;
        if (!storeParsesDirectly(storePath)) {
            ++tally.torn;
            tally.note("the store read whole did not parse");
        }
    }
    std::ostringstream out;
    out << "reads";
    for (long n : tally.reads)
        out << ' ' << n;
    out << " torn " << tally.torn << " wrong " << tally.wrong << " direct " << tally.directReads
        << " interruptions " << stopInterruptions() << '\n';
    for (auto &n : tally.notes)
        out << n << '\n';
    int fd = ::open(resultPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !writeEntry(fd, out.str())) _exit(3);
    ::close(fd);
    childExit(0);
}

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

RecordState absentRecord()
{
    return RecordState{};
}

// The effect of one call on one possible state.
RecordState apply(const RecordState &s, const Op &op)
{
    RecordState r = s;
    switch (op.kind) {
    case 'W':
        if (!r.exists) r.appinfo = -1;
        r.exists = true;
        r.fields[0] = op.a;
        r.fields[1] = op.b;
        r.fields[2] = op.c;
        r.fields[3] = op.d;
        break;
    case 'T':
        if (!r.exists) {
            // A missing record is made with blank codes and no flags.
            r = absentRecord();
            r.exists = true;
            r.fields[0] = r.fields[1] = r.fields[2] = kBlankCode;
        }
        if (op.a <= kZAVItemVersion)
            r.fields[op.a] = op.b;
        else if (op.b)
            r.fields[3] |= bitOfItem(static_cast<int>(op.a));
        else
            r.fields[3] &= ~bitOfItem(static_cast<int>(op.a));
        break;
    case 'D':
        r = absentRecord();
        break;
    case 'P':
        if (r.exists) r.appinfo = static_cast<int>(op.a);
        break;
    }
    return r;
}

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

Model makeModel(int writers)
{
    Model m;
    m.owned.assign(static_cast<size_t>(writers),
                   std::vector<std::vector<std::set<RecordState>>>(
                       kAppCount, std::vector<std::set<RecordState>>(
                                      kOwnedPerApp, std::set<RecordState>{absentRecord()})));
    const int groups = groupOf(writers - 1) + 1;
    m.shared.assign(static_cast<size_t>(groups),
                    std::vector<std::vector<std::vector<SharedField>>>(
                        kAppCount, std::vector<std::vector<SharedField>>(
                                       kSharedPerApp, std::vector<SharedField>(kFieldCount))));
    for (auto &g : m.shared)
        for (auto &a : g)
            for (auto &r : a)
                for (int f = 0; f < kFieldCount; ++f)
                    r[f].values = {f <= kZAVItemVersion ? kBlankCode : 0u};
    return m;
}

bool parseOp(std::istringstream &in, Op &op)
{
    std::string kind;
    if (!(in >> kind >> op.app >> op.k) || kind.size() != 1) return false;
    op.kind = kind[0];
    if (op.app < 0 || op.app >= kAppCount || op.k < 0) return false;
    switch (op.kind) {
    case 'W':
        return op.k < kOwnedPerApp && static_cast<bool>(in >> op.a >> op.b >> op.c >> op.d);
    case 'T':
        return op.k < kOwnedPerApp && static_cast<bool>(in >> op.a >> op.b) && op.a < kFieldCount;
    case 'D':
        return op.k < kOwnedPerApp;
    case 'P':
        return op.k < kOwnedPerApp && static_cast<bool>(in >> op.a);
    case 'S':
        return op.k < kSharedPerApp && static_cast<bool>(in >> op.a);
    }
    return false;
}

// Applies one call with its outcome ('A', 'N', 'B', 'M', 'K', 'L', or 0
// when never logged).
void replay(Model &m, int slot, const Op &op, char outcome, const std::string &where)
{
    // Failed for its lock: nothing was saved, and nothing is told about the
    // record either.
    if (outcome == 'B' || outcome == 'M' || outcome == 'L') {
        ++(outcome == 'L' ? m.lockTimeouts : m.brokenLocks);
        if (outcome == 'M') ++m.movedAround;
        return;
    }
    // Saved, but a writer let in may have loaded the store before: its
    // change may stand or not, like a call its writer died in.
    if (outcome == 'K') {
        ++m.brokenLocks;
        ++m.brokenAfterRename;
        outcome = 0;
    }
    if (outcome == 'A') ++m.acknowledged;
    if (outcome == 0) ++m.unknownOutcomes;
    if (op.kind == 'S') {
        SharedField &field =
            m.shared[static_cast<size_t>(groupOf(slot))][op.app][op.k][sharedFieldOf(slot)];
        if (outcome == 'A') {
            field.values = {op.a};
            field.acknowledged = true;
        } else if (outcome == 0) {
            field.values.insert(op.a);
            field.attempted = true;
        } else {
            m.anomaly(where + ": a shared item write failed");
        }
        return;
    }
    std::set<RecordState> &states = m.owned[static_cast<size_t>(slot)][op.app][op.k];
    // A delete or an application-info write succeeds exactly when the record
    // is there: its outcome tells which of the possible states it met.
    const bool needsRecord = op.kind == 'D' || op.kind == 'P';
    std::set<RecordState> next;
    if (outcome == 0) {
        for (const auto &s : states) {
            next.insert(s);
            next.insert(apply(s, op));
        }
    } else if (outcome == 'A' || needsRecord) {
        for (const auto &s : states) {
            if (needsRecord && s.exists != (outcome == 'A')) continue;
            next.insert(apply(s, op));
        }
        if (next.empty()) {
            m.anomaly(where + (outcome == 'A' ? ": succeeded on a record that cannot be there"
                                              : ": failed on a record that must be there"));
            next = states;
        }
    } else {
        m.anomaly(where + ": the call failed");
        next = states;
    }
    states.swap(next);
}

// Reads one slot's log into the model.
void replayLog(Model &m, int slot, const std::string &text)
{
    std::istringstream lines(text);
    std::string line;
    bool pending = false;
    Op op;
    std::string pendingId, where;
    auto settle = [&](char outcome) {
        if (pending) replay(m, slot, op, outcome, where);
        pending = false;
    };
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        if (line.size() < 2 || line.compare(line.size() - 2, 2, " .") != 0) {
            ++m.tornEntries; // cut short by a kill: never acknowledged
            continue;
        }
        std::istringstream in(line.substr(0, line.size() - 2));
        std::string tag, incarnation, seq;
        if (!(in >> tag >> incarnation >> seq)) {
            m.anomaly("slot " + std::to_string(slot) + ": unreadable log entry '" + line + "'");
            continue;
        }
        const std::string id = incarnation + " " + seq;
        if (tag == "I") {
            settle(0); // the previous call's outcome was never logged
            if (!parseOp(in, op)) {
                m.anomaly("slot " + std::to_string(slot) + ": unreadable intent '" + line + "'");
                continue;
            }
            pending = true;
            pendingId = id;
            where = "slot " + std::to_string(slot) + " call " + id + " (" + describe(op) + ")";
        } else if (tag.size() == 1 && std::strchr("ANBMKL", tag[0]) && pending && id == pendingId) {
            settle(tag[0]);
        } else {
            m.anomaly("slot " + std::to_string(slot) + ": outcome without its call '" + line + "'");
        }
    }
    settle(0);
}

// ---------------------------------------------------------------- the final store

struct StoredRecord {
    std::string name;
    bool wellFormed = false;
    UInt32 fields[4] = {};
    int appinfo = -1; // -1 none, -2 one that names no target
};

// The store as plistlib reads it: one line per record.
const char kDumpScript[] =
    "import plistlib,sys\n"
    "with open(sys.argv[1],'rb') as f: v=plistlib.load(f)\n"
    "if not isinstance(v,dict): sys.exit(3)\n"
    "def n(x):\n"
    "  return str(x & 0xFFFFFFFF) if type(x) is int and -2**31 <= x < 2**31 else '?'\n"
    "out=[]\n"
    "for app in sorted(v):\n"
    "  lst=v[app]\n"
    "  if not isinstance(lst,list): out.append('L\\t'+app); continue\n"
    "  for r in lst:\n"
    "    if not isinstance(r,dict): out.append('X\\t'+app); continue\n"
    "    ai=r.get('appinfo'); p=c='-'\n"
    "    if isinstance(ai,dict): p=str(ai.get('path','?')); c=str(ai.get('creator','?'))\n"
    "    out.append('\\t'.join(['R',app,str(r.get('name','?'))]+[n(r.get(k)) for k in\n"
    "      ('region','language','version','information')]+[p,c]))\n"
    "sys.stdout.write('\\n'.join(out)+'\\n')\n";

struct FinalStore {
    bool parsed = false;
    std::map<std::string, std::vector<StoredRecord>> apps; // by application
    std::vector<std::string> oddities;
    long records = 0;
};

FinalStore loadFinalStore(const std::string &storePath, const std::vector<Target> &targets)
{
    FinalStore store;
    std::string out;
    if (zavtest::runPython(kDumpScript, {storePath}, &out) != 0) return store;
    store.parsed = true;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::vector<std::string> cells;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, '\t'))
            cells.push_back(cell);
        if (cells[0] != "R" || cells.size() != 9) {
            store.oddities.push_back(line);
            continue;
        }
        StoredRecord rec;
        rec.name = cells[2];
        rec.wellFormed = true;
        for (int f = 0; f < 4; ++f) {
            if (cells[3 + f] == "?") {
                rec.wellFormed = false;
                continue;
            }
            rec.fields[f] = static_cast<UInt32>(std::stoul(cells[3 + f]));
        }
        if (cells[7] != "-" || cells[8] != "-") {
            rec.appinfo = -2;
            for (size_t t = 0; t < targets.size(); ++t)
                if (cells[7] == targets[t].storedPath && cells[8] == targets[t].creatorText)
                    rec.appinfo = static_cast<int>(t);
        }
        store.apps[cells[1]].push_back(rec);
        ++store.records;
    }
    return store;
}

RecordState stateOf(const StoredRecord *rec)
{
    RecordState s;
    if (!rec) return s;
    s.exists = true;
    std::copy(std::begin(rec->fields), std::end(rec->fields), s.fields);
    s.appinfo = rec->appinfo;
    return s;
}

// How many acknowledged writes a stored state fails to show compared with a
// possible one: a missing or surplus record is one, otherwise each field.
long difference(const RecordState &actual, const RecordState &expected)
{
    if (actual.exists != expected.exists) return 1;
    if (!actual.exists) return 0;
    long d = actual.appinfo != expected.appinfo ? 1 : 0;
    for (int f = 0; f < 4; ++f)
        d += actual.fields[f] != expected.fields[f] ? 1 : 0;
    return d;
}

struct Verdict {
    long lost = 0;
    std::vector<std::string> details;
    void note(const std::string &what)
    {
        if (details.size() < 20) details.push_back(what);
    }
};

Verdict compare(const Model &m, const FinalStore &store, int writers, int anchorTarget)
{
    Verdict v;
    for (int app = 0; app < kAppCount; ++app) {
        std::map<std::string, std::vector<const StoredRecord *>> byName;
        auto it = store.apps.find(kApps[app]);
        if (it != store.apps.end())
            for (const auto &rec : it->second)
                byName[rec.name].push_back(&rec);
        auto take = [&](const std::string &name) -> const StoredRecord * {
            auto found = byName.find(name);
            if (found == byName.end()) return nullptr;
            if (found->second.size() != 1)
                v.note(std::string(kApps[app]) + "/" + name + " is stored " +
                       std::to_string(found->second.size()) + " times");
            const StoredRecord *rec = found->second.front();
            byName.erase(found);
            if (!rec->wellFormed) v.note(std::string(kApps[app]) + "/" + name + " is malformed");
            return rec;
        };

        // The anchor, written before the run and never touched since.
        RecordState anchor;
        anchor.exists = true;
        anchor.fields[0] = codeNumber(kAnchorRegion);
        anchor.fields[1] = codeNumber(kAnchorLanguage);
        anchor.fields[2] = codeNumber(kAnchorVersion);
        anchor.fields[3] = anchorInformation(app);
        anchor.appinfo = anchorTarget;
        RecordState anchorNow = stateOf(take(anchorName(app)));
        if (!(anchorNow == anchor)) {
            v.lost += difference(anchorNow, anchor);
            v.note(std::string(kApps[app]) + "/" + anchorName(app) + " changed");
        }

        for (int slot = 0; slot < writers; ++slot)
            for (int k = 0; k < kOwnedPerApp; ++k) {
                const std::string name = ownedName(slot, k);
                RecordState actual = stateOf(take(name));
                const auto &possible = m.owned[static_cast<size_t>(slot)][app][k];
                if (possible.count(actual)) continue;
                long best = LONG_MAX;
                for (const auto &s : possible)
                    best = std::min(best, difference(actual, s));
                v.lost += best;
                v.note(std::string(kApps[app]) + "/" + name + " matches none of " +
                       std::to_string(possible.size()) + " possible states");
            }

        for (size_t g = 0; g < m.shared.size(); ++g)
            for (int k = 0; k < kSharedPerApp; ++k) {
                const std::string name = sharedName(static_cast<int>(g), k);
                const auto &fields = m.shared[g][app][k];
                const StoredRecord *rec = take(name);
                bool mustExist = false, mayExist = false;
                for (const auto &f : fields) {
                    mustExist = mustExist || f.acknowledged;
                    mayExist = mayExist || f.attempted || f.acknowledged;
                }
                const std::string where = std::string(kApps[app]) + "/" + name;
                if (!rec) {
                    for (const auto &f : fields)
                        v.lost += f.acknowledged ? 1 : 0;
                    if (mustExist) v.note(where + " is missing");
                    continue;
                }
                if (!mayExist) v.note(where + " exists though no write of it was made");
                if (rec->appinfo != -1) v.note(where + " has application info");
                if (rec->fields[3] & ~0xE0000000u) v.note(where + " has flags no one set");
                for (int f = 0; f < kFieldCount; ++f) {
                    UInt32 value = f <= kZAVItemVersion              ? rec->fields[f]
                                   : (rec->fields[3] & bitOfItem(f)) ? 1u
                                                                     : 0u;
                    if (fields[f].values.count(value)) continue;
                    ++v.lost;
                    v.note(where + " field " + std::to_string(f) + " holds " +
                           std::to_string(value));
                }
            }

        for (const auto &[name, recs] : byName)
            v.note(std::string(kApps[app]) + "/" + name + " was never written");
    }
    for (const auto &[app, recs] : store.apps) {
        bool known = false;
        for (const char *a : kApps)
            known = known || app == a;
        if (!known) v.note("application " + app + " was never written");
    }
    for (const auto &odd : store.oddities)
        v.note("unexpected entry: " + odd);
    return v;
}

// ---------------------------------------------------------------- the run

struct Child {
    pid_t pid = -1;
    std::string errPath;
};

std::string describeStatus(int status)
{
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Waits for a child for at most `seconds`; kills it when it overstays.
bool waitFor(pid_t pid, int seconds, int *status)
{
    auto until = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return false;
        if (Clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, status, 0);
            return false;
        }
        usleep(10000);
    }
}

class Stress : public zavtest::DomainTest {};

TEST_F(Stress, KilledWritersAndBusyReadersLoseNothingAndTearNothing)
{
    const Size size = sizeFromEnvironment();
    SCOPED_TRACE("ZAV_STRESS_SEED=" + std::to_string(size.seed));
    std::mt19937_64 random(size.seed);

    const std::string work = domain().root() + "/stress";
    zavtest::makeDirs(work);
    const std::string prefs = domain().prefsDir();
    const std::string storePath = this->storePath();

    // The bundles the application info points at.
    std::vector<Target> targets;
    const char *creators[] = {"StrA", "StrB", "StrC", "StrD"};
    for (int t = 0; t < 4; ++t) {
        Target target;
        target.path = domain().root() + "/Tools/Stress Target " + std::to_string(t) + ".app";
        zavtest::makeBundle(target.path, zavtest::infoPlist({{"CFBundleVersion", "1.0"}}),
                            creators[t]);
        target.creator = codeNumber(creators[t]);
        FSRef ref;
        ASSERT_EQ(
            0, FSPathMakeRef(reinterpret_cast<const UInt8 *>(target.path.c_str()), &ref, nullptr));
        ASSERT_EQ(0,
                  FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &target.spec, nullptr));
        zav::CFRef<CFStringRef> stored(CFStringCreateWithFSSpec(&target.spec));
        zav::CFRef<CFStringRef> creatorText(CFStringCreateWithOSType(target.creator));
        target.storedPath = cfText(stored.get());
        target.creatorText = cfText(creatorText.get());
        ASSERT_FALSE(target.storedPath.empty());
        ASSERT_EQ(target.creatorText, creators[t]);
        targets.push_back(target);
    }
    // The anchors' target is never the writers'.
    const int anchorTarget = static_cast<int>(targets.size()) - 1;
    const std::vector<Target> writerTargets(targets.begin(), targets.begin() + anchorTarget);

    // The store exists, with every application's anchor, before any child
    // starts: from then on it is only ever replaced.
    for (int app = 0; app < kAppCount; ++app) {
        ZAVRec rec;
        std::memset(&rec, 0, sizeof rec);
        std::strcpy(rec.name, anchorName(app));
        std::memcpy(rec.region, kAnchorRegion, 4);
        std::memcpy(rec.language, kAnchorLanguage, 4);
        std::memcpy(rec.version, kAnchorVersion, 4);
        rec.information = anchorInformation(app);
        ASSERT_EQ(ZAVRecWrite(kApps[app], &rec), 1);
        ZAVAppInfo info;
        std::memset(&info, 0, sizeof info);
        info.creator = targets[anchorTarget].creator;
        std::memcpy(&info.spec, &targets[anchorTarget].spec, sizeof info.spec);
        ASSERT_EQ(ZAVRecWriteAppInfo(kApps[app], anchorName(app), &info), 1);
    }
    zavtest::clearSyslogLines();

    // The attacks on the lock, seen by every child; the writers give up
    // waiting for it after kStressLockWait seconds.
    auto *attack = static_cast<Attack *>(
        mmap(nullptr, sizeof(Attack), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(attack, MAP_FAILED);
    new (attack) Attack{};
    ASSERT_TRUE(chooseAttacks(attack)) << "ZAV_STRESS_ATTACKS=" << getenv("ZAV_STRESS_ATTACKS")
                                       << " names an attack that is not removals, "
                                          "replacements, stop, moves or forks";
    const char *previousWait = getenv("ZAV_LOCK_WAIT");
    const std::string keptWait = previousWait ? previousWait : "";
    setenv("ZAV_LOCK_WAIT", kStressLockWait, 1);
    const std::string lockPath = storePath + ".lock";

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(size.seconds);
    fflush(stdout);
    fflush(stderr);

    std::vector<Child> readers;
    for (int r = 0; r < size.readers; ++r) {
        Child child;
        child.errPath = work + "/reader-" + std::to_string(r) + ".err";
        const std::string result = work + "/reader-" + std::to_string(r) + ".result";
        child.pid = fork();
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0)
            readerMain(r, storePath, result, child.errPath, deadline, targets[anchorTarget]);
        readers.push_back(child);
    }

    std::vector<Child> writers(static_cast<size_t>(size.writers));
    std::vector<int> incarnations(static_cast<size_t>(size.writers), 0);
    std::vector<std::string> failures; // children that ended badly
    long started = 0, kills = 0;
    auto startWriter = [&](int slot) {
        Child &child = writers[static_cast<size_t>(slot)];
        const int incarnation = incarnations[static_cast<size_t>(slot)]++;
        child.errPath =
            work + "/writer-" + std::to_string(slot) + "-" + std::to_string(incarnation) + ".err";
        const std::string log = work + "/writer-" + std::to_string(slot) + ".log";
        const unsigned long long seed = size.seed ^ (0x9E3779B97F4A7C15ull * (slot + 1)) ^
                                        (static_cast<unsigned long long>(incarnation) << 32);
        child.pid = fork();
        if (child.pid == 0)
            writerMain(slot, incarnation, log, child.errPath, deadline, seed, writerTargets, attack,
                       lockPath);
        if (child.pid > 0) ++started;
    };
    auto reap = [&](Child &child, const std::string &who, bool killed) {
        int status = 0;
        if (!waitFor(child.pid, 120, &status)) {
            failures.push_back(who + " did not finish");
        } else if (killed ? !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) &&
                                !(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                          : !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            failures.push_back(who + " ended with " + describeStatus(status) + ": " +
                               tail(readWhole(child.errPath), 3000));
        } else if (killed && WIFSIGNALED(status)) {
            ++kills;
        }
        child.pid = -1;
    };
    for (int slot = 0; slot < size.writers; ++slot)
        startWriter(slot);
    const pid_t tamperer = fork();
    ASSERT_GE(tamperer, 0);
    if (tamperer == 0)
        tampererMain(lockPath, storePath, start, deadline, size.seed ^ 0x7A3Full, attack);

    // The killer: at random moments, a random writer, and a new one in its place.
    std::uniform_int_distribution<long> pause(0, 2000L * size.killMeanMs);
    std::uniform_int_distribution<int> victim(0, size.writers - 1);
    for (;;) {
        auto wake = Clock::now() + std::chrono::microseconds(pause(random));
        if (wake >= deadline) break;
        std::this_thread::sleep_until(wake);
        const int slot = victim(random);
        Child &child = writers[static_cast<size_t>(slot)];
        if (child.pid <= 0) {
            startWriter(slot);
            continue;
        }
        // The stopped writer is to be resumed, not killed.
        if (child.pid == attack->stoppedPid.load()) continue;
        kill(child.pid, SIGKILL);
        reap(child, "writer " + std::to_string(slot), true);
        if (Clock::now() < deadline) startWriter(slot);
    }
    for (int slot = 0; slot < size.writers; ++slot) {
        Child &child = writers[static_cast<size_t>(slot)];
        if (child.pid > 0) reap(child, "writer " + std::to_string(slot), false);
    }
    {
        Child child;
        child.pid = tamperer;
        reap(child, "the tamperer", false);
    }
    if (previousWait)
        setenv("ZAV_LOCK_WAIT", keptWait.c_str(), 1);
    else
        unsetenv("ZAV_LOCK_WAIT");

    // The readers' tallies.
    long torn = 0, wrong = 0, direct = 0, interruptions = writerInterruptions(work);
    long reads[kReadKindCount] = {};
    std::vector<std::string> readerNotes;
    for (int r = 0; r < size.readers; ++r) {
        reap(readers[static_cast<size_t>(r)], "reader " + std::to_string(r), false);
        std::istringstream result(readWhole(work + "/reader-" + std::to_string(r) + ".result"));
        std::string word;
        long n[kReadKindCount] = {};
        long t = -1, w = -1, d = -1, signals = 0;
        std::string tornWord, wrongWord, directWord, signalsWord;
        result >> word;
        for (long &x : n)
            result >> x;
        result >> tornWord >> t >> wrongWord >> w >> directWord >> d >> signalsWord >> signals;
        interruptions += signals;
        if (!result || word != "reads" || t < 0) {
            failures.push_back("reader " + std::to_string(r) + " gave no tally");
            continue;
        }
        for (int k = 0; k < kReadKindCount; ++k)
            reads[k] += n[k];
        torn += t;
        wrong += w;
        direct += d;
        std::string note;
        std::getline(result, note);
        while (std::getline(result, note))
            if (!note.empty()) readerNotes.push_back("reader " + std::to_string(r) + ": " + note);
    }

    // What the writers were told was stored.
    Model model = makeModel(size.writers);
    for (int slot = 0; slot < size.writers; ++slot)
        replayLog(model, slot, readWhole(work + "/writer-" + std::to_string(slot) + ".log"));

    // The store as plistlib and as the library see it now.
    FinalStore store = loadFinalStore(storePath, targets);
    Verdict verdict = compare(model, store, size.writers, anchorTarget);
    zav::CFRef<CFDictionaryRef> root(ZAVRootCopyFromFile(false, nullptr));
    SInt32 libraryCount = -1;
    zavtest::captureStderr([&] { libraryCount = ZAVRecGetAllCount(); });
    const int strays = countTemporaries(prefs);

    printf("stress: writers %ld, acknowledged writes %ld, kills %ld, lost writes %ld, torn reads "
           "%ld, stray temporary files %d, failed for a broken lock %ld (%ld after the rename), "
           "lock not given in time %ld\n",
           started, model.acknowledged, kills, verdict.lost, torn, strays, model.brokenLocks,
           model.brokenAfterRename, model.lockTimeouts);
    printf("stress: lock file removed %ld times, replaced %ld times; a writer stopped holding the "
           "lock for %d ms: %s; lock file moved away and back %ld times around a stopped "
           "writer, saves that failed for it %ld; forks while another thread held the lock and "
           "%d kept the libraries busy %ld, of which wrong %ld (hung %ld)\n",
           attack->removals.load(), attack->replacements.load(), kStopMs,
           attack->stopsDone.load() ? "resumed" : "never stopped", attack->moves.load(),
           model.movedAround, kBusyThreads, attack->forks.load(), attack->badForks.load(),
           attack->hungForks.load());
    printf("stress: interruptions (SIGALRM every %ld us, no SA_RESTART) taken by the odd writers "
           "and readers that ran to their end: %ld\n",
           kInterruptMicroseconds, interruptions);
    fflush(stdout);

    for (const auto &f : failures)
        ADD_FAILURE() << f;
    ASSERT_TRUE(store.parsed) << "plistlib cannot read the store";
    ASSERT_TRUE(root) << "the library cannot load the store";
    EXPECT_EQ(verdict.lost, 0);
    for (const auto &d : verdict.details)
        ADD_FAILURE() << d;
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(wrong, 0);
    for (const auto &n : readerNotes)
        ADD_FAILURE() << n;
    for (const auto &a : model.anomalies)
        ADD_FAILURE() << a;
    EXPECT_LE(strays, 1);
    // Every stored record points at an existing bundle of its own creator
    // or at nothing, so the library vouches for all of them.
    EXPECT_EQ(libraryCount, store.records);
    // The lock came through its attacks: a forked child never held it, and
    // while a writer was stopped holding it the others gave up in time.
    EXPECT_EQ(attack->badForks.load(), 0);
    // The run did what it is for.
    EXPECT_TRUE(!attack->removalsOn || attack->removals.load() > 0);
    EXPECT_TRUE(!attack->replacementsOn || attack->replacements.load() > 0);
    EXPECT_TRUE(!(attack->removalsOn || attack->replacementsOn) || model.brokenLocks > 0);
    EXPECT_TRUE(!attack->stopOn || attack->stopsDone.load() == 1) << "no writer was stopped";
    EXPECT_TRUE(!attack->stopOn || model.lockTimeouts > 0) << "no wait for the stopped writer";
    EXPECT_TRUE(!attack->movesOn || attack->moves.load() > 0) << "the lock file was never moved";
    EXPECT_TRUE(!attack->forksOn || attack->forks.load() > 0);
    EXPECT_GT(kills, 0);
    EXPECT_GT(model.acknowledged, 0);
    EXPECT_GT(direct, 0);
    if (size.readers > 1) {
        EXPECT_GT(interruptions, 0);
    }
    for (int k = 0; k < kReadKindCount; ++k)
        EXPECT_GT(reads[k], 0) << kReadKinds[k];
    munmap(attack, sizeof(Attack));
}

} // namespace
