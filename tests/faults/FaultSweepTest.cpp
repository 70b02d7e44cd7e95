// The fault sweep. For each of the eighteen exported functions over a small
// store, and for the compat entry points a caller uses, every allocation
// point and then every file-system call point of one call is failed in
// turn, each time in a fresh process, until the call completes without
// reaching its point; then every file-system call is interrupted in turn
// (EINTR). Each time:
// - the process lives (and, under AddressSanitizer, LeakSanitizer finds
//   nothing when it exits);
// - the result is the call's success, with exactly the outputs of a call
//   without faults, or one of its failure results;
// - no compat object outlives the call;
// - a reader leaves the store as it was; a writer that reports failure
//   leaves it byte for byte as it was, or, when the failure came after its
//   rename, the new store whole; a writer that reports success leaves the
//   new store; no temporary file is left;
// - an interrupted call gives exactly what an uninterrupted one gives;
// - the same call made again afterwards in that process succeeds.
//
// The faults come from a preloaded injector (injector/FaultInjector.cpp).
// Each test starts a worker, a fresh copy of this program with the injector
// preloaded, which sweeps one function: it forks one child per point, so
// that every child meets the library as a new process does (its first
// diagnostic check, its thread's first pool, its constant strings).

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "StoreFixture.hpp"
#include "FileAccess.h"
#include "TestSupport.hpp"
#include "ZAVCompat/Testing.h"
#include "ZAVCompat/ZAVCompat.h"
#include "ZAVRecLib.h"

using fixture::appInfoEntry;
using fixture::recDict;

namespace {

// ---- the injector's controls ----------------------------------------------

enum Kind { kAllocation = 1, kFileSystem = 2, kInterrupted = 3 };
const char *const kKindNames[] = {"", "allocation", "file system", "EINTR"};

struct Injector {
    void (*arm)(int, long) = nullptr;
    long (*disarm)() = nullptr;
    const char *(*failed)() = nullptr;
    const char *(*log)() = nullptr;
    const char *(*object)() = nullptr;
    bool present() const { return arm && disarm && failed && log && object; }
};

Injector injector()
{
    Injector i;
    i.arm = reinterpret_cast<void (*)(int, long)>(dlsym(RTLD_DEFAULT, "zavfault_arm"));
    i.disarm = reinterpret_cast<long (*)()>(dlsym(RTLD_DEFAULT, "zavfault_disarm"));
    i.failed = reinterpret_cast<const char *(*)()>(dlsym(RTLD_DEFAULT, "zavfault_failed"));
    i.log = reinterpret_cast<const char *(*)()>(dlsym(RTLD_DEFAULT, "zavfault_log"));
    i.object = reinterpret_cast<const char *(*)()>(dlsym(RTLD_DEFAULT, "zavfault_object"));
    return i;
}

// errno as the call under test left it.
int gErrnoAfterCall = 0;

// Arms the injector around exactly the call under test.
struct Window {
    const Injector *injector;
    int kind;
    long target;
    void begin() const
    {
        if (kind) injector->arm(kind, target);
    }
    void end() const
    {
        gErrnoAfterCall = errno;
        if (kind) injector->disarm();
    }
};

// ---- the calls --------------------------------------------------------------

struct Outcome {
    long result = 0;
    std::string digest; // the outputs, as text
};

using zavtest::hex;

std::string text(CFStringRef s)
{
    if (!s) return "(null)";
    char buf[512];
    if (!CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8)) return "(unreadable)";
    return buf;
}

// A WithApp element as text; its version string is released.
std::string withAppDigest(ZAVRecWithApp &w)
{
    std::string d = std::string(w.appName) + "/" + hex(&w.rec, sizeof w.rec) + "/" +
                    std::to_string(w.installed) + "/" + hex(w.installedVersion, 4) + "/" +
                    text(w.versionString);
    if (w.versionString) CFRelease(w.versionString);
    w.versionString = nullptr;
    return d;
}

ZAVRec record(const char *name, const char *version = "420 ")
{
    return fixture::rec(name, version, 0x20000000u);
}

std::string otherApp(const std::string &root)
{
    return root + "/Elsewhere/Other.app";
}

ZAVAppInfo appInfoFor(const std::string &path)
{
    return fixture::appInfoOf(path, 0x4F746852); // 'OthR'
}

// An FSSpec's numbers hold only within one history of a process: the
// digest names the path it leads to, and the creator code.
std::string appInfoDigest(const ZAVAppInfo &info)
{
    std::string path = fixture::pathOf(info);
    if (path.empty()) return "(no path) " + hex(&info, sizeof info);
    return path + " " + hex(&info.creator, 4);
}

std::string storeBytes();

// The parse, the rendering and the releases work on the store's own bytes.
CFDataRef storeData()
{
    std::string bytes = storeBytes();
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(bytes.data()),
                        static_cast<CFIndex>(bytes.size()));
}

std::string rendering(CFPropertyListRef plist)
{
    if (!plist) return "(null)";
    CFDataRef data = CFPropertyListCreateXMLData(kCFAllocatorDefault, plist);
    if (!data) return "(unrendered)";
    std::string s(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                  static_cast<size_t>(CFDataGetLength(data)));
    CFRelease(data);
    return s;
}

std::string readWhole(const std::string &path);
const std::string &storePath();

// A property list read from a file into the parser's own buffer (with
// onlyKey, only that entry of the top level built). A fault must give an
// errno: "no property list there" (2) is no failure result.
Outcome fileParseOf(const Window &w, const std::string &path, const char *onlyKey = nullptr)
{
    CFPropertyListRef plist = nullptr;
    CFStringRef error = nullptr;
    CFStringRef key = onlyKey ? CFStringCreateWithCString(nullptr, onlyKey, kCFStringEncodingUTF8)
                              : nullptr;
    w.begin();
    const int err = ZAVCompatCreatePropertyListFromFile(path.c_str(), 0, kCFPropertyListImmutable,
                                                        key, &plist, &error);
    w.end();
    if (key) CFRelease(key);
    Outcome o{err != 0 ? 0 : plist ? 1 : 2, plist ? rendering(plist) : ""};
    if (plist && error) o.digest += " and an error string";
    if (plist) CFRelease(plist);
    if (error) CFRelease(error);
    return o;
}

// The parse of a document's bytes.
Outcome parseOfBytes(const Window &w, const std::string &bytes)
{
    CFDataRef data =
        CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(bytes.data()),
                     static_cast<CFIndex>(bytes.size()));
    CFStringRef error = nullptr;
    w.begin();
    CFPropertyListRef plist = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data,
                                                              kCFPropertyListImmutable, &error);
    w.end();
    Outcome o{plist ? 1 : 0, plist ? rendering(plist) : ""};
    if (plist && error) o.digest += " and an error string";
    if (plist) CFRelease(plist);
    if (error) CFRelease(error);
    CFRelease(data);
    return o;
}

// The parse of one of the fuzzing corpus's files.
Outcome parseOf(const Window &w, const char *corpusFile)
{
    return parseOfBytes(w,
                        readWhole(ZAV_TEST_SOURCE_DIR "/fuzz/corpus/" + std::string(corpusFile)));
}

// An array of 300 equal strings and integers: more children wait for their
// container than the reader keeps room for at first, so its list of them
// grows with the shared values' references still counted in the caches
// (a child let go of there before they were settled was freed while its
// cache slot still held it).
std::string wideDocument()
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                      "<array>";
    for (int i = 0; i < 150; ++i)
        xml += "<string>code</string><integer>7</integer>";
    return xml + "</array></plist>\n";
}

struct Call {
    const char *name;
    bool writer;
    long success;
    std::vector<long> failures;
    std::function<Outcome(const Window &, const std::string &root)> run;
    // Diagnostic lines, as sets of lines, that some failed point must have
    // written exactly (the pool's line, the load's lines).
    std::vector<std::vector<std::string>> mustSee = {};
};

std::string gotoLine(const char *function, int line)
{
    return std::string("ZAVRecLib:") + function + ":" + std::to_string(line) + "\tGOTO";
}

// The pool's line alone, and the load's lines (the tree cannot be built).
std::vector<std::vector<std::string>> frameLines(const char *routine, int poolLine, int loadLine)
{
    return {{gotoLine(routine, poolLine)},
            {gotoLine("ZAVRootCopyFromFile", 818), gotoLine(routine, loadLine)}};
}

// The store: MirelloGallery, a core product installed in the maker's folder,
// with its own record, and App with a located record and a plain one.
const Call kCalls[] = {
    {"ZAVRecRead",
     false,
     1,
     {0},
     [](const Window &w, const std::string &) {
         ZAVRec r = fixture::request("Located");
         w.begin();
         long got = ZAVRecRead("App", &r);
         w.end();
         return Outcome{got, hex(&r, sizeof r)};
     },
     frameLines("ZAVRecArrayReadCore", 337, 343)},
    {"ZAVRecReadInstaller",
     false,
     1,
     {0},
     [](const Window &w, const std::string &) {
         ZAVRec r = fixture::request("MirelloGallery");
         w.begin();
         long got = ZAVRecReadInstaller("MirelloGallery", &r);
         w.end();
         return Outcome{got, hex(&r, sizeof r)};
     }},
    {"ZAVRecReadWithApp",
     false,
     1,
     {0},
     [](const Window &w, const std::string &) {
         ZAVRecWithApp r = {};
         w.begin();
         long got = ZAVRecReadWithApp("MirelloGallery", "MirelloGallery", &r);
         w.end();
         return Outcome{got, withAppDigest(r)};
     }},
    {"ZAVRecArrayRead",
     false,
     2,
     {-1},
     [](const Window &w, const std::string &) {
         ZAVRec r[2] = {fixture::request(""), fixture::request("")};
         w.begin();
         long got = ZAVRecArrayRead("App", 2, r);
         w.end();
         return Outcome{got, hex(r, sizeof r)};
     }},
    {"ZAVRecArrayReadInstaller",
     false,
     2,
     {-1},
     [](const Window &w, const std::string &) {
         ZAVRec r[2] = {fixture::request(""), fixture::request("")};
         w.begin();
         long got = ZAVRecArrayReadInstaller("App", 2, r);
         w.end();
         return Outcome{got, hex(r, sizeof r)};
     }},
    {"ZAVRecArrayReadWithApp",
     false,
     2,
     {-1},
     [](const Window &w, const std::string &) {
         ZAVRecWithApp r[2] = {};
         w.begin();
         long got = ZAVRecArrayReadWithApp("App", 2, r);
         w.end();
         return Outcome{got, withAppDigest(r[0]) + " " + withAppDigest(r[1])};
     }},
    {"ZAVRecGetCount",
     false,
     2,
     {0},
     [](const Window &w, const std::string &) {
         w.begin();
         long got = ZAVRecGetCount("App");
         w.end();
         return Outcome{got, ""};
     }},
    {"ZAVRecAllRead",
     false,
     3,
     {0, -1},
     [](const Window &w, const std::string &) {
         ZAVRecAll r[3] = {};
         w.begin();
         long got = ZAVRecAllRead(3, r);
         w.end();
         return Outcome{got, hex(r, sizeof r)};
     },
     frameLines("ZAVRecAllReadCore", 239, 246)},
    {"ZAVRecAllReadWithApp",
     false,
     3,
     {0, -1},
     [](const Window &w, const std::string &) {
         ZAVRecWithApp r[3] = {};
         w.begin();
         long got = ZAVRecAllReadWithApp(3, r);
         w.end();
         std::string d;
         for (auto &e : r)
             d += withAppDigest(e) + " ";
         return Outcome{got, d};
     }},
    {"ZAVRecGetAllCount",
     false,
     3,
     {0},
     [](const Window &w, const std::string &) {
         w.begin();
         long got = ZAVRecGetAllCount();
         w.end();
         return Outcome{got, ""};
     },
     frameLines("ZAVRecGetAllCount", 773, 775)},
    {"ZAVRecWrite",
     true,
     1,
     {0},
     [](const Window &w, const std::string &) {
         ZAVRec r = record("Fresh", "500 ");
         w.begin();
         long got = ZAVRecWrite("App", &r);
         w.end();
         return Outcome{got, ""};
     },
     frameLines("ZAVRecArrayWriteCore", 469, 473)},
    {"ZAVRecArrayWrite",
     true,
     2,
     {0},
     [](const Window &w, const std::string &) {
         ZAVRec r[2] = {record("Plain", "510 "), record("Fresh", "500 ")};
         w.begin();
         long got = ZAVRecArrayWrite("App", 2, r);
         w.end();
         return Outcome{got, ""};
     }},
    {"ZAVRecDelete",
     true,
     1,
     {0},
     [](const Window &w, const std::string &) {
         ZAVRec r = record("Plain");
         w.begin();
         long got = ZAVRecDelete("App", &r);
         w.end();
         return Outcome{got, ""};
     },
     frameLines("ZAVRecArrayDelete", 663, 667)},
    {"ZAVRecAllDelete",
     true,
     2,
     {-1},
     [](const Window &w, const std::string &) {
         w.begin();
         long got = ZAVRecAllDelete("App");
         w.end();
         return Outcome{got, ""};
     },
     frameLines("ZAVRecAllDelete", 703, 707)},
    {"ZAVRecReadAppInfo",
     false,
     1,
     {0},
     [](const Window &w, const std::string &) {
         ZAVAppInfo info;
         memset(&info, 0xA5, sizeof info);
         w.begin();
         long got = ZAVRecReadAppInfo("App", "Located", &info);
         w.end();
         return Outcome{got, appInfoDigest(info)};
     },
     frameLines("ZAVRecAppInfoRW", 524, 530)},
    {"ZAVRecWriteAppInfo",
     true,
     1,
     {0},
     [](const Window &w, const std::string &root) {
         ZAVAppInfo info = appInfoFor(otherApp(root));
         w.begin();
         long got = ZAVRecWriteAppInfo("App", "Plain", &info);
         w.end();
         return Outcome{got, ""};
     }},
    {"ZAVRecItemRead",
     false,
     1,
     {0},
     [](const Window &w, const std::string &) {
         UInt32 value = 0xA5A5A5A5;
         w.begin();
         long got = ZAVRecItemRead("App", "Located", kZAVItemVersion, &value);
         w.end();
         return Outcome{got, hex(&value, sizeof value)};
     }},
    {"ZAVRecItemWrite",
     true,
     1,
     {0},
     [](const Window &w, const std::string &) {
         UInt32 value = 1;
         w.begin();
         long got = ZAVRecItemWrite("App", "Located", kZAVItemInformationBit31, &value);
         w.end();
         return Outcome{got, ""};
     }},
    // ---- the compat entry points a caller uses ---------------------------------
    {"CFPropertyListCreateFromXMLData",
     false,
     1,
     {0},
     [](const Window &w, const std::string &) {
         CFDataRef data = storeData();
         CFStringRef error = nullptr;
         w.begin();
         CFPropertyListRef plist = CFPropertyListCreateFromXMLData(
             kCFAllocatorDefault, data, kCFPropertyListImmutable, &error);
         w.end();
         Outcome o{plist ? 1 : 0, plist ? rendering(plist) : ""};
         if (plist && error) o.digest += " and an error string";
         if (plist) CFRelease(plist);
         if (error) CFRelease(error);
         CFRelease(data);
         return o;
     }},
    // The same parse of the other forms it reads: the binary form, and XML
    // in a single-byte encoding that iconv converts (the encoding's table is
    // built in every child, so its allocations are swept too).
    {"CFPropertyListCreateFromXMLData(binary)",
     false,
     1,
     {0},
     [](const Window &w, const std::string &) { return parseOf(w, "plist_binary/store.bplist"); }},
    {"CFPropertyListCreateFromXMLData(MacRoman)",
     false,
     1,
     {0},
     [](const Window &w, const std::string &) {
         return parseOf(w, "plist_reader/macroman.plist");
     }},
    {"CFPropertyListCreateFromXMLData(wide)",
     false,
     1,
     {0},
     [](const Window &w, const std::string &) { return parseOfBytes(w, wideDocument()); }},
    {"ZAVCompatCreatePropertyListFromFile",
     false,
     1,
     {0},
     [](const Window &w, const std::string &) { return fileParseOf(w, storePath()); }},
    {"ZAVCompatCreatePropertyListFromFile(onekey)",
     false,
     1,
     {0},
     [](const Window &w, const std::string &) { return fileParseOf(w, storePath(), "App"); }},
    {"ZAVCompatCreatePropertyListFromFile(binary)",
     false,
     1,
     {0},
     [](const Window &w, const std::string &) {
         return fileParseOf(w, ZAV_TEST_SOURCE_DIR "/fuzz/corpus/plist_binary/store.bplist");
     }},
    {"CFPropertyListCreateXMLData",
     false,
     1,
     {0},
     [](const Window &w, const std::string &) {
         CFDataRef data = storeData();
         CFPropertyListRef plist = CFPropertyListCreateFromXMLData(
             kCFAllocatorDefault, data, kCFPropertyListMutableContainersAndLeaves, nullptr);
         w.begin();
         CFDataRef xml = CFPropertyListCreateXMLData(kCFAllocatorDefault, plist);
         w.end();
         Outcome o{xml ? 1 : 0, ""};
         if (xml) {
             o.digest.assign(reinterpret_cast<const char *>(CFDataGetBytePtr(xml)),
                             static_cast<size_t>(CFDataGetLength(xml)));
             CFRelease(xml);
         }
         CFRelease(plist);
         CFRelease(data);
         return o;
     }},
    {"CFStringCreateWithCString",
     false,
     1,
     {0},
     [](const Window &w, const std::string &) {
         w.begin();
         CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "Caf\xc3\xa9 \xe2\x82\xac",
                                                   kCFStringEncodingUTF8);
         w.end();
         Outcome o{s ? 1 : 0, s ? text(s) : ""};
         if (s) CFRelease(s);
         return o;
     }},
    {"CFRelease",
     false,
     1,
     {},
     [](const Window &w, const std::string &) {
         CFDataRef data = storeData();
         CFPropertyListRef plist = CFPropertyListCreateFromXMLData(
             kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr);
         CFDataRef xml = CFPropertyListCreateXMLData(kCFAllocatorDefault, plist);
         CFStringRef s =
             CFStringCreateWithCString(kCFAllocatorDefault, "Caf\xc3\xa9", kCFStringEncodingUTF8);
         bool made = plist && xml && s;
         w.begin();
         CFRelease(plist);
         CFRelease(xml);
         CFRelease(s);
         CFRelease(data);
         w.end();
         return Outcome{made ? 1 : 0, ""};
     }},
};

// ---- the worker -------------------------------------------------------------

std::string gDomainRoot;
std::string gStorePath;
std::string gPrefsDir;

const std::string &storePath()
{
    return gStorePath;
}

std::string readWhole(const std::string &path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "(missing)";
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

void writeWhole(const std::string &path, const std::string &bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        perror("write");
    close(fd);
}

std::string storeBytes()
{
    return readWhole(gStorePath);
}

// Temporary files of a save left in the Preferences folder.
int strayTemporaries(bool remove)
{
    int n = 0;
    DIR *dir = opendir(gPrefsDir.c_str());
    if (!dir) return 0;
    while (struct dirent *e = readdir(dir)) {
        if (!strstr(e->d_name, ".tmp-")) continue;
        ++n;
        if (remove) unlink((gPrefsDir + "/" + e->d_name).c_str());
    }
    closedir(dir);
    return n;
}

// What one child saw, sent to the worker through a pipe.
struct Report {
    long result = 0;
    bool reached = false;
    std::string failedCall;
    std::string object; // the path a failed file-system call was about
    bool afterRename = false;
    std::string digest;
    std::string store; // "fixture", "new", or "other"
    int temporaries = 0;
    long liveDelta = 0;
    std::vector<std::string> lines;
    long retryResult = 0;
    std::string retryDigest;
    long events = 0;
    int errnoAfter = 0;
};

std::string escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            out += s[i + 1] == 'n' ? '\n' : s[i + 1];
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string serialize(const Report &r)
{
    std::ostringstream o;
    o << "result=" << r.result << "\nreached=" << r.reached << "\nfailed=" << escape(r.failedCall)
      << "\nobject=" << escape(r.object) << "\nafterRename=" << r.afterRename
      << "\ndigest=" << escape(r.digest) << "\nstore=" << r.store
      << "\ntemporaries=" << r.temporaries << "\nlive=" << r.liveDelta
      << "\nretry=" << r.retryResult << "\nretryDigest=" << escape(r.retryDigest)
      << "\nevents=" << r.events << "\nerrno=" << r.errnoAfter << "\n";
    for (auto &l : r.lines)
        o << "line=" << escape(l) << "\n";
    return o.str();
}

Report parse(const std::string &s)
{
    Report r;
    std::istringstream in(s);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string k = line.substr(0, eq), v = unescape(line.substr(eq + 1));
        if (k == "result")
            r.result = std::stol(v);
        else if (k == "reached")
            r.reached = v == "1";
        else if (k == "failed")
            r.failedCall = v;
        else if (k == "object")
            r.object = v;
        else if (k == "afterRename")
            r.afterRename = v == "1";
        else if (k == "digest")
            r.digest = v;
        else if (k == "store")
            r.store = v;
        else if (k == "temporaries")
            r.temporaries = std::stoi(v);
        else if (k == "live")
            r.liveDelta = std::stol(v);
        else if (k == "retry")
            r.retryResult = std::stol(v);
        else if (k == "retryDigest")
            r.retryDigest = v;
        else if (k == "events")
            r.events = std::stol(v);
        else if (k == "errno")
            r.errnoAfter = std::stoi(v);
        else if (k == "line")
            r.lines.push_back(v);
    }
    return r;
}

struct Expected {
    std::string fixture;  // the store before the call
    std::string newStore; // the store after a call without faults
    Outcome clean;        // the outcome of a call without faults
};

// One point in a fresh child: the call with the point armed, what it left,
// then the same call again on the fixture without faults.
bool runPoint(const Call &call, const Injector &inj, int kind, long target,
              const Expected &expected, const std::string &root, Report *out, std::string *why)
{
    writeWhole(gStorePath, expected.fixture);
    strayTemporaries(true);
    int fds[2];
    if (pipe(fds) != 0) {
        *why = "pipe failed";
        return false;
    }
    // Nothing buffered may be written twice by the child's exit.
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        *why = "fork failed";
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        Report r;
        zavtest::clearSyslogLines();
        const long before = ZAVCompatGetLiveObjectCount();
        Window window{&inj, kind, target};
        Outcome o = call.run(window, root);
        r.events = inj.disarm();
        const char *failed = inj.failed();
        r.reached = failed != nullptr;
        if (failed) {
            r.failedCall = failed;
            r.object = inj.object();
            // The log holds the calls up to and including the failed one.
            std::string log = inj.log();
            r.afterRename = log.find("rename") != std::string::npos && r.failedCall != "rename";
        }
        r.result = o.result;
        r.digest = o.digest;
        r.errnoAfter = gErrnoAfterCall;
        r.liveDelta = ZAVCompatGetLiveObjectCount() - before;
        r.lines = zavtest::takeSyslogLines();
        std::string now = storeBytes();
        r.store = now == expected.fixture ? "fixture" : now == expected.newStore ? "new" : "other";
        r.temporaries = strayTemporaries(true);
        writeWhole(gStorePath, expected.fixture);
        Outcome again = call.run(Window{&inj, 0, 0}, root);
        r.retryResult = again.result;
        r.retryDigest = again.digest;
        std::string bytes = serialize(r);
        if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            _exit(3);
        close(fds[1]);
        // exit, not _exit: under AddressSanitizer LeakSanitizer looks now.
        exit(0);
    }
    close(fds[1]);
    std::string bytes;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) bytes.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = WIFSIGNALED(status)
                   ? "the process died of signal " + std::to_string(WTERMSIG(status))
                   : "the process exited with " + std::to_string(WEXITSTATUS(status));
        return false;
    }
    *out = parse(bytes);
    return true;
}

// The checks of one point; empty when it passed.
std::string judge(const Call &call, int kind, const Report &r, const Expected &e)
{
    std::ostringstream why;
    const bool success = r.result == call.success;
    bool isFailure = false;
    long lowest = call.success;
    for (long f : call.failures) {
        isFailure = isFailure || r.result == f;
        lowest = std::min(lowest, f);
    }
    // A file that is not the store's (an application's bundle, the debug
    // marker) that cannot be read counts as not there: a read may then pass
    // a record over, or find its application not installed, as it does for
    // a file it may not read. Its result stays within its range.
    const bool storeFile = r.object.rfind(gDomainRoot + "/Library", 0) == 0;
    if (kind == kFileSystem && !storeFile && !call.writer) {
        if (r.result < lowest || r.result > call.success)
            why << "result " << r.result << " is out of the call's range";
    } else if (kind == kInterrupted) {
        if (!success || r.digest != e.clean.digest)
            why << "an interrupted call gave " << r.result << " (" << r.digest << ")";
    } else if (!success && !isFailure) {
        why << "result " << r.result << " is neither the success nor a failure result";
    } else if (success && r.digest != e.clean.digest) {
        why << "succeeded with other outputs: " << r.digest << " instead of " << e.clean.digest;
    }
    if (!call.writer && r.store != "fixture") why << "; a reader changed the store";
    if (call.writer) {
        if (success && r.store != "new") why << "; succeeded but the store is " << r.store;
        if (!success && r.store == "other") why << "; failed and damaged the store";
        if (!success && r.store == "new" && !r.afterRename)
            why << "; failed before its rename, yet saved";
    }
    // What memory denied, the caller can tell: errno is ENOMEM after the call.
    // Not always within glibc's iconv_open: memory that runs out there while
    // it looks for a conversion gives the EINVAL of a name it does not know,
    // and the one allocation failed here leaves the library's check (a
    // second, built-in conversion) nothing short. The call still fails and
    // damages nothing, and the next one converts.
    const bool withinIconvOpen = r.object == "(within iconv_open)";
    if (kind == kAllocation && !success && r.errnoAfter != ENOMEM &&
        !(withinIconvOpen && r.errnoAfter == EINVAL))
        why << "; failed with errno " << r.errnoAfter << ", not ENOMEM";
    if (r.temporaries) why << "; left " << r.temporaries << " temporary file(s)";
    if (r.liveDelta) why << "; " << r.liveDelta << " compat object(s) outlived the call";
    if (r.retryResult != call.success || r.retryDigest != e.clean.digest)
        why << "; the call made again gave " << r.retryResult;
    std::string s = why.str();
    if (s.rfind("; ", 0) == 0) s = s.substr(2);
    if (!s.empty() && r.reached)
        s += " [failed call: " + r.failedCall + (r.object.empty() ? "" : " " + r.object) + "]";
    return s;
}

// Sweeps the points of one kind of one function; prints "points <n>" and
// "FAIL ..." lines.
int runWorker(const std::string &name, int kind)
{
    const Call *call = nullptr;
    for (const Call &c : kCalls)
        if (name == c.name) call = &c;
    const Injector inj = injector();
    if (!call || !inj.present()) {
        printf("FAIL worker: %s\n", call ? "the injector is not preloaded" : "unknown call");
        return 1;
    }
    const std::string root = getenv("ZAV_LOCAL_DOMAIN_ROOT");
    gDomainRoot = root;
    gPrefsDir = root + "/Library/Preferences";
    gStorePath = gPrefsDir + "/" + zavtest::storeFileName();

    Expected e;
    e.fixture = storeBytes();
    // The outcome without faults, from a child like every other.
    Report clean;
    std::string why;
    e.newStore = e.fixture;
    if (!runPoint(*call, inj, kAllocation, 0, e, root, &clean, &why)) {
        printf("FAIL the call without faults: %s\n", why.c_str());
        return 1;
    }
    e.clean = Outcome{clean.result, clean.digest};
    writeWhole(gStorePath, e.fixture);
    {
        // The store a writer leaves behind.
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            call->run(Window{&inj, 0, 0}, root);
            exit(0);
        }
        int status;
        waitpid(pid, &status, 0);
        e.newStore = storeBytes();
    }
    if (clean.result != call->success || clean.liveDelta != 0 || clean.temporaries) {
        printf("FAIL the call without faults gave %ld, %ld live object(s), %d temporaries\n",
               clean.result, clean.liveDelta, clean.temporaries);
        return 1;
    }
    if (call->writer == (e.newStore == e.fixture)) {
        printf("FAIL the call without faults %s the store\n",
               call->writer ? "did not change" : "changed");
        return 1;
    }

    // ZAV_FAULT_POINT=<n> runs that point alone and shows all of it.
    if (const char *only = getenv("ZAV_FAULT_POINT")) {
        Report r;
        if (!runPoint(*call, inj, kind, atol(only), e, root, &r, &why)) {
            printf("point failed: %s\n", why.c_str());
            return 1;
        }
        printf("%s\nverdict: %s\n", serialize(r).c_str(), judge(*call, kind, r, e).c_str());
        return 0;
    }

    std::set<std::vector<std::string>> seen;
    long points = 0;
    int failures = 0;
    auto fail = [&](long n, const std::string &what) {
        if (++failures <= 15) printf("FAIL point %ld: %s\n", n, what.c_str());
    };
    for (long n = 1; n <= 5000; ++n) {
        Report r;
        points = n;
        if (!runPoint(*call, inj, kind, n, e, root, &r, &why)) {
            fail(n, why);
            continue;
        }
        if (!r.reached) {
            points = n - 1;
            break;
        }
        if (getenv("ZAV_FAULT_VERBOSE"))
            printf("%ld: %s %s -> %ld, store %s, lines %zu\n", n, r.failedCall.c_str(),
                   r.object.c_str(), r.result, r.store.c_str(), r.lines.size());
        if (r.result != call->success) seen.insert(r.lines);
        std::string verdict = judge(*call, kind, r, e);
        if (!verdict.empty()) fail(n, verdict);
    }
    if (points == 5000) printf("FAIL more than 5000 points\n");
    if (failures > 15) printf("FAIL %d failing points in all\n", failures);
    printf("points %ld\n", points);
    if (kind == kAllocation)
        for (const auto &lines : call->mustSee)
            if (!seen.count(lines)) {
                std::string joined;
                for (auto &l : lines)
                    joined += " [" + l + "]";
                printf("FAIL no failed point wrote exactly the lines%s\n", joined.c_str());
                ++failures;
            }
    return failures ? 1 : 0;
}

// ---- the tests ----------------------------------------------------------------

// The store: MirelloGallery, a core product installed in the maker's folder,
// with its own record, and App with a located record and a plain one; the
// debug switch on when asked, so that every child examines it at its first
// check.
void makeFixture(zavtest::TempDomain &domain, bool debug)
{
    const std::string root = domain.root();
    if (debug) zavtest::writeFile(root + "/Users/Shared/.debug", "");
    zavtest::makeBundle(
        domain.makerDir() + "/MirelloGallery.app",
        zavtest::infoPlist({{"CFBundleVersion", "4.2.0"}, {"CFBundleShortVersionString", "4.2.0"}}),
        "MrGl");
    zavtest::makeBundle(otherApp(root), zavtest::infoPlist({{"CFBundleVersion", "2.1.0"}}), "OthR");
    fixture::writeStore(domain.storePath(),
                        "{'MirelloGallery': [" + recDict("MirelloGallery") + "], 'App': [" +
                            recDict("Located", "210 ", 0, appInfoEntry(otherApp(root), "OthR")) +
                            ", " + recDict("Plain") + "]}");
    // In the library's own rendering, so that a save of an unchanged tree
    // gives the same bytes.
    ASSERT_EQ(ZAVRecAllDelete("Nobody"), 0);
    ASSERT_EQ(ZAVRecGetAllCount(), 3);
}

// The environment of a process that runs with the injector preloaded; the
// previous values come back with the object.
class PreloadedEnvironment {
  public:
    explicit PreloadedEnvironment(const std::vector<std::pair<std::string, std::string>> &extra)
    {
        // The injector comes before the sanitizer's runtime on purpose: it
        // hands every allocation it does not fail to that runtime.
        std::string preload = ZAV_FAULT_INJECTOR;
        if (const char *p = getenv("LD_PRELOAD"); p && *p) preload += std::string(":") + p;
        std::string asan = getenv("ASAN_OPTIONS") ? std::string(getenv("ASAN_OPTIONS")) + ":" : "";
        set("LD_PRELOAD", preload);
        set("ASAN_OPTIONS", asan + "verify_asan_link_order=0");
        std::string lsan = getenv("LSAN_OPTIONS") ? std::string(getenv("LSAN_OPTIONS")) + ":" : "";
        set("LSAN_OPTIONS", lsan + "print_suppressions=0:suppressions=" ZAV_TEST_SOURCE_DIR
                                   "/tests/faults/lsan.supp");
        for (auto &[name, value] : extra)
            set(name, value);
    }
    ~PreloadedEnvironment()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            it->had ? setenv(it->name.c_str(), it->value.c_str(), 1) : unsetenv(it->name.c_str());
    }
    PreloadedEnvironment(const PreloadedEnvironment &) = delete;
    PreloadedEnvironment &operator=(const PreloadedEnvironment &) = delete;

  private:
    struct Saved {
        std::string name, value;
        bool had;
    };
    void set(const std::string &name, const std::string &value)
    {
        const char *old = getenv(name.c_str());
        saved_.push_back({name, old ? old : "", old != nullptr});
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<Saved> saved_;
};

struct Sweep {
    const Call *call;
    int kind;
};

void PrintTo(const Sweep &sweep, std::ostream *os)
{
    *os << sweep.call->name << " " << kKindNames[sweep.kind];
}

// Every call, each kind of point. The interruptions change no memory
// management, only the path through the system calls: they are swept in the
// plain build, and left out of the one under AddressSanitizer, where every
// point costs many times as much.
std::vector<Sweep> sweeps()
{
    std::vector<Sweep> all;
    for (const Call &c : kCalls) {
        all.push_back({&c, kAllocation});
        all.push_back({&c, kFileSystem});
#if !defined(__SANITIZE_ADDRESS__)
        all.push_back({&c, kInterrupted});
#endif
    }
    return all;
}

class FaultSweep : public zavtest::DomainTest, public ::testing::WithParamInterface<Sweep> {};

TEST_P(FaultSweep, EveryPointGivesASuccessOrAFailureAndLeavesNoDamage)
{
    const Call &call = *GetParam().call;
    const int kind = GetParam().kind;
    ASSERT_NO_FATAL_FAILURE(makeFixture(domain(), true));

    const std::string out = zavtest::makeTempFile("zavrec-sweep-out");
    const std::string err = zavtest::makeTempFile("zavrec-sweep-err");
    int status;
    {
        // The worker: this program again, with the injector preloaded.
        PreloadedEnvironment env(
            {{"ZAV_FAULT_WORKER", std::string(call.name) + " " + std::to_string(kind)}});
        status = zavtest::spawnAndWait({"/proc/self/exe"}, out, err);
    }

    std::string report = zavtest::readFile(out);
    if (getenv("ZAV_FAULT_VERBOSE") || getenv("ZAV_FAULT_POINT"))
        printf("%s%s", report.c_str(), zavtest::readFile(err).c_str());
    std::string points;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("FAIL ", 0) == 0)
            ADD_FAILURE() << call.name << ", " << kKindNames[kind] << ": " << line.substr(5);
        if (line.rfind("points ", 0) == 0) points = line.substr(7);
    }
    EXPECT_EQ(status, 0) << report << zavtest::readFile(err).substr(0, 4000);
    printf("sweep %-34s %-12s %s points\n", call.name, kKindNames[kind], points.c_str());
    unlink(out.c_str());
    unlink(err.c_str());
}

std::string sweepName(const ::testing::TestParamInfo<Sweep> &info)
{
    static const char *const kinds[] = {"", "Allocation", "FileSystem", "Interrupted"};
    std::string name = info.param.call->name;
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name + "_" + kinds[info.param.kind];
}

INSTANTIATE_TEST_SUITE_P(EveryCall, FaultSweep, ::testing::ValuesIn(sweeps()), sweepName);

// ---- the zavrec command -----------------------------------------------------

// zavrec run whole with its Nth allocation failed (counted from its start;
// 0: none): it finishes as it would without the fault, or it says "out of
// memory" and ends with status 1, having printed at most the beginning of
// what it would have printed and having left the store as it was or as the
// command without the fault leaves it.
struct ToolRun {
    int status = 0;
    std::string out, err, store;
    bool reached = false;
};

ToolRun runTool(const std::vector<std::string> &args, long point, const std::string &store)
{
    const std::string out = zavtest::makeTempFile("zavrec-tool-out");
    const std::string err = zavtest::makeTempFile("zavrec-tool-err");
    const std::string report = zavtest::makeTempFile("zavrec-tool-report");
    ToolRun r;
    {
        PreloadedEnvironment env(
            {{"ZAVFAULT_ARM", "1 " + std::to_string(point)}, {"ZAVFAULT_REPORT", report}});
        std::vector<std::string> argv = {zavtest::toolPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        r.status = zavtest::spawnAndWait(argv, out, err);
    }
    r.out = zavtest::readFile(out);
    r.err = zavtest::readFile(err);
    r.reached = zavtest::readFile(report) == "reached\n";
    r.store = zavtest::readFile(store);
    for (const std::string &f : {out, err, report})
        unlink(f.c_str());
    return r;
}

// A command line; "@INPUT" stands for a file holding `input` (for load).
struct ToolCommand {
    std::vector<std::string> args;
    std::string input = {};
};

void PrintTo(const ToolCommand &command, std::ostream *os)
{
    for (auto &a : command.args)
        *os << a << ' ';
}

class ToolUnderFaults : public zavtest::DomainTest,
                        public ::testing::WithParamInterface<ToolCommand> {};

TEST_P(ToolUnderFaults, SaysOutOfMemoryOrFinishesAsWithout)
{
    // Debugging off: its console lines would make every run's output differ.
    ASSERT_NO_FATAL_FAILURE(makeFixture(domain(), false));
    const std::string fixtureBytes = zavtest::readFile(storePath());
    std::vector<std::string> args = GetParam().args;
    if (!GetParam().input.empty()) {
        const std::string input = domain().root() + "/input.plist";
        zavtest::writeFile(input, zavtest::plistlibDumps(GetParam().input));
        for (auto &a : args)
            if (a == "@INPUT") a = input;
    }
    const ToolRun clean = runTool(args, 0, storePath());
    ASSERT_EQ(clean.status, 0) << clean.err;
    // Under AddressSanitizer every run costs many times as much: every
    // seventh point there.
#if defined(__SANITIZE_ADDRESS__)
    const long step = 7;
#else
    const long step = 1;
#endif
    long points = 0;
    int failures = 0;
    // ZAV_FAULT_POINT=<n> shows that point alone.
    if (const char *only = getenv("ZAV_FAULT_POINT")) {
        zavtest::writeFile(storePath(), fixtureBytes);
        const ToolRun r = runTool(args, atol(only), storePath());
        printf("status %d\nerror output:\n%s\noutput:\n%s\n", r.status, r.err.c_str(),
               r.out.c_str());
        return;
    }
    for (long n = 1; n < 20000; n += step) {
        zavtest::writeFile(storePath(), fixtureBytes);
        const ToolRun r = runTool(args, n, storePath());
        if (!r.reached) break;
        ++points;
        const bool finished =
            r.status == 0 && r.out == clean.out && r.err == clean.err && r.store == clean.store;
        const bool outOfMemory = r.status == 1 && r.err == "zavrec: out of memory\n" &&
                                 clean.out.compare(0, r.out.size(), r.out) == 0 &&
                                 (r.store == fixtureBytes || r.store == clean.store);
        if (!finished && !outOfMemory && ++failures <= 10)
            ADD_FAILURE() << "allocation " << n << ": status " << r.status << ", error output "
                          << r.err << ", output " << r.out.substr(0, 2000) << "\ninstead of "
                          << clean.out.substr(0, 2000)
                          << (r.store == fixtureBytes  ? ", store as it was"
                              : r.store == clean.store ? ", store as without the fault"
                                                       : ", store changed otherwise");
    }
    EXPECT_GT(points, 10);
    printf("zavrec %s: %ld allocation points\n", args.front().c_str(), points);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ToolUnderFaults,
    ::testing::Values(ToolCommand{{"list"}}, ToolCommand{{"show", "App", "Located"}},
                      ToolCommand{{"write", "App", "Plain", "--region", "FR"}},
                      ToolCommand{{"delete", "App", "Plain"}}, ToolCommand{{"check"}},
                      ToolCommand{{"dump", "--xml", "App"}},
                      ToolCommand{{"load", "@INPUT"},
                                  "{'App': [" + recDict("Plain", "430 ") + ", " +
                                      recDict("Fresh", "500 ") + "]}"}),
    [](const ::testing::TestParamInfo<ToolCommand> &info) { return info.param.args.front(); });

} // namespace

int main(int argc, char **argv)
{
    if (const char *worker = getenv("ZAV_FAULT_WORKER")) {
        char name[64];
        int kind = 0;
        if (sscanf(worker, "%63s %d", name, &kind) != 2) return 2;
        return runWorker(name, kind);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
