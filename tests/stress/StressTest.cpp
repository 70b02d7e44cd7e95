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
//
// This file holds the run: the children started, killed and waited for, and
// the end's checks. Its parts are in files of their own (Stress.hpp).
#include "Stress.hpp"

namespace stress {
namespace {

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
} // namespace stress
