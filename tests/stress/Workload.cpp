// The stress test's workload: the writers, which change the store through
// every changing call and log each call before and after it, the readers,
// which go through every kind of read and parse the file themselves, and
// what both need of files, processes and the interruptions the odd ones
// take.
#include "Stress.hpp"

namespace stress {

// ---------------------------------------------------------------- files and processes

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

[[noreturn]] void childExit(int code)
{
#ifdef ZAV_STRESS_SANITIZED
    if (__lsan_do_recoverable_leak_check() != 0 && code == 0) code = 9;
#endif
    _exit(code);
}

namespace {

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

} // namespace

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
namespace {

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

} // namespace

long writerInterruptions(const std::string &work)
{
    long total = 0;
    for (const auto &entry : std::filesystem::directory_iterator(work))
        if (entry.path().extension() == ".signals")
            total += std::atol(readWhole(entry.path().string()).c_str());
    return total;
}

// ---------------------------------------------------------------- writers

namespace {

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

} // namespace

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

[[noreturn]] void writerMain(int slot, int incarnation, const std::string &logPath,
                             const std::string &errPath, Clock::time_point deadline,
                             unsigned long long seed, const std::vector<Target> &targets,
                             Attack *attack, const std::string &lockPath)
{
    redirectStderr(errPath);
    if (interruptedChild(slot)) startInterruptions();
    armAttacks(attack);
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

namespace {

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

} // namespace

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

} // namespace stress
