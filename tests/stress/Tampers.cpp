// The lock under attack, as careless administrators and other programs
// would attack it: its file removed over and over, then replaced; a writer
// stopped while it holds the lock; the lock file moved away and back while a
// writer that loaded the store is stopped before its save; children forked
// while another thread of a writer holds the lock.
#include "Stress.hpp"

namespace stress {

namespace {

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

} // namespace

void armAttacks(Attack *attack)
{
    gAttack = attack;
    zav::setStoreLoadHook(attackedLoad);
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

char performAndTell(int slot, const Op &op, const std::vector<Target> &targets,
                    std::mt19937_64 &random)
{
    zav::clearStoreFailure();
    tLoadsInCall = 0;
    tMovedAround = false;
    if (perform(slot, op, targets, random)) return 'A';
    switch (zav::lastStoreFailure().problem) {
    case zav::StoreProblem::LockLost:
    case zav::StoreProblem::StoreChanged:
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

namespace {

// One round of calls through the places of both libraries that take a
// process-wide lock, each of them at every round, and little else: a
// diagnostic line, the main bundle's dictionary, a document in a
// single-byte encoding (one of more than the reader keeps tables of, so
// that iconv is opened again), a Mac Roman text, a date's description, an
// interned constant, the Preferences folder.
void busyRound(unsigned round)
{
    static const char *const kEncodings[] = {
        "ISO-8859-2", "ISO-8859-3",  "ISO-8859-4",  "ISO-8859-5",  "ISO-8859-6",  "ISO-8859-7",
        "ISO-8859-9", "ISO-8859-10", "ISO-8859-13", "ISO-8859-14", "ISO-8859-15", "ISO-8859-16"};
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
                    p == zav::StoreProblem::TemporaryRemoved ||
                    p == zav::StoreProblem::StoreChanged;
        }
    }
    if (!right) gAttack->badForks.fetch_add(1);
    _exit(0);
}

} // namespace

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

} // namespace stress
