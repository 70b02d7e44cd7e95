// The debug switch, examined once per process: every case runs in a fresh
// copy of this program, placed where the case needs its main bundle to be.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "TestSupport.hpp"
#include "ZAVRecLib.h"
#include "frame/Frame.hpp"
#include "store/Store.hpp"

// Each case lays out a temporary domain, copies the running test program into it and spawns the
// copy with a filter that selects only the child test. Orders go down as ZAV_ environment
// variables; answers come back through two pipes as "@@key=value" lines, which the parent picks
// out from the test framework's own output. The child asks for the switch twice, with a change in
// between, and both answers must equal the one the case expects. The diagnostics it then writes
// must agree with that answer.
extern char **environ;

namespace fs = std::filesystem;
using namespace zavtest;

namespace {

// ---- the child's side ------------------------------------------------------

// Runs only in a child started by the cases below: does what the case asks
// first, looks at the switch, changes what the case says, looks again, then
// writes diagnostics and reports everything on standard output as "@@"
// lines.
TEST(DebugSwitchChild, DISABLED_Run)
{
    const char *after = getenv("ZAV_CHILD_AFTER");
    const char *root = getenv("ZAV_LOCAL_DOMAIN_ROOT");
    // Stops here when the variable is missing, since building a std::string from a null pointer is
    // undefined. The failed check also makes the child exit with a nonzero code, which the parent
    // sees.
    ASSERT_TRUE(root);
    const std::string marker = std::string(root) + "/Users/Shared/.debug";

    // Calls that succeed without a failed check or a console line due: they
    // must not look at the switch, so a marker made after them still counts.
    const char *before = getenv("ZAV_CHILD_BEFORE");
    if (before && !strcmp(before, "calls-then-marker")) {
        ZAVRec record;
        memset(&record, 0, sizeof record);
        strcpy(record.name, "Quiet");
        // The codes are four bytes padded with blanks; memcpy leaves out the literal's terminating
        // NUL.
        memcpy(record.region, "US  ", 4);
        memcpy(record.language, "en  ", 4);
        memcpy(record.version, "420 ", 4);
        ZAVRec records[2];
        const int wrote = ZAVRecWrite("App", &record);
        const int read = ZAVRecRead("App", &record);
        const int listed = ZAVRecArrayRead("App", 2, records);
        printf("@@calls=%d,%d,%d\n", wrote, read, listed);
        // Gone again, so that the rest of the child sees the case's state.
        removeTree(std::string(root) + "/Library");
        // Made only after the three calls: had one of them looked at the switch, the answer 0
        // would already be fixed and the first look below could not give the 1 this case expects.
        writeFile(marker, "");
    }

    int first = DebugEnabled();
    if (after && !strcmp(after, "create-marker")) writeFile(marker, "");
    if (after && !strcmp(after, "remove-marker")) unlink(marker.c_str());
    // Skips the five characters of "info:" and writes the rest as the new Info.plist.
    // ZAV_CHILD_INFO is set only for the bundle layouts, so a case with an "info:" change must use
    // one of them.
    if (after && !strncmp(after, "info:", 5)) writeFile(getenv("ZAV_CHILD_INFO"), after + 5);
    int second = DebugEnabled();

    ZAVLogGoto("probeGoto", 12);
    ZAVLogContinue("probeContinue", 34);
    // Starts as true, so the 0 the parent expects proves that the load cleared it. With no store
    // present, the load also adds the third GOTO line when the switch is on.
    Boolean exists = true;
    CFDictionaryRef store = ZAVRootCopyFromFile(false, &exists);
    ZAVConsole(CFSTR("console line %i"), 7);

    printf("@@first=%d\n@@second=%d\n@@load=%d,%d\n", first, second, store ? 1 : 0, exists ? 1 : 0);
    for (const std::string &line : takeSyslogLines())
        printf("@@syslog=%s\n", line.c_str());
    fflush(stdout);
    if (store) CFRelease(store);
}

// ---- the parent's side -----------------------------------------------------

struct ChildResult {
    // Stays -1 when a pipe or the spawn fails, so the caller's check for 0 covers those failures
    // too.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Reads to end of file, which a pipe reports only when every write end is closed; the caller must
// therefore close its own copies first. An interrupted read is tried again, and any other error
// ends the loop with the text gathered so far.
std::string readAll(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

// Starts exe as the child test and returns its exit code and both outputs, waiting until it has
// ended. The child gets the parent's environment without its ZAV_ variables, plus extraEnv.
ChildResult runChild(const std::string &exe, const std::vector<std::string> &extraEnv)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string s = *e;
        if (s.rfind("ZAV_", 0) == 0) continue; // the case sets its own
        env.push_back(s);
    }
    env.push_back("ZAV_TEST_NO_DEBUG=1");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // The pointers lead into the strings of env, so they are taken only once env is complete: a
    // later push_back could move the strings and leave them dangling. The same holds for args and
    // argv below.
    std::vector<char *> envp;
    for (auto &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    // The filter alone would not run a test whose name starts with DISABLED_; that prefix keeps it
    // out of ordinary runs, where no case has set up its environment.
    std::vector<std::string> args = {exe, "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=DebugSwitchChild.DISABLED_Run"};
    std::vector<char *> argv;
    for (auto &s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    ChildResult r;
    if (pipe(out) != 0 || pipe(err) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Without these two closes the parent would itself hold the write ends open, and readAll would
    // never see the end of the output.
    close(out[1]);
    close(err[1]);
    // posix_spawn returns the error number itself. No child exists in this case, so there is
    // nothing to wait for.
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        return r;
    }
    // Standard error is small; read standard output first, then the rest.
    r.out = readAll(out[0]);
    // This order needs the child's standard error to fit in the pipe's buffer: a child blocked on
    // a full one would keep standard output open, and the read before this would not end.
    r.err = readAll(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and is reported as -1.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Gives the text after "@@key=" on the first line that starts so: for "@@first=1" and key "first",
// 5 + 3 characters are skipped and "1" is left. A missing line gives "?", which matches no
// expected value.
std::string childValue(const std::string &out, const std::string &key)
{
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("@@" + key + "=", 0) == 0) return line.substr(key.size() + 3);
    return "?";
}

std::vector<std::string> childSyslog(const std::string &out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("@@syslog=", 0) != 0) continue;
        std::string l = line.substr(9);
        // The tab before the kind stays a tab through printf.
        lines.push_back(l);
    }
    return lines;
}

enum class Marker { None, File, Fifo };
// Plain has no Info.plist, ContentsBundle has it one folder above the program's own, and
// FlatBundle has it right beside the program.
enum class Layout { Plain, ContentsBundle, FlatBundle };

// debugValue is put in as raw XML, for example "<true/>", so a case can choose the value's type as
// well. An empty one leaves the key out altogether.
std::string infoWith(const std::string &debugValue)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>com.example.host</string>\n" +
           (debugValue.empty() ? std::string() : "\t<key>ZAVDebug</key>\n\t" + debugValue + "\n") +
           "</dict>\n</plist>\n";
}

struct SwitchCase {
    const char *label;
    Marker marker;
    Layout layout;
    const char *debugValue;  // the ZAVDebug entry of the Info.plist, "" for none
    const char *after;       // what the child changes between its two looks
    int expected;            // the answer of both looks
    // Last and defaulted, so that rows without such a step can omit it. Like after, it is
    // dereferenced to test for emptiness and must not be null.
    const char *before = ""; // what the child does before its first look
};

class DebugSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(DebugSwitch, AnswerOfTheFirstLookHoldsForTheProcess)
{
    const SwitchCase &c = GetParam();
    TempDomain domain;
    const std::string root = domain.root();
    const std::string marker = root + "/Users/Shared/.debug";
    if (c.marker == Marker::File) writeFile(marker, "anything");
    if (c.marker == Marker::Fifo) {
        // mkfifo creates no parent folders. Opening a FIFO to read waits for a writer, so a look
        // that opened the marker that way would hang the child.
        makeDirs(root + "/Users/Shared");
        ASSERT_EQ(mkfifo(marker.c_str(), 0644), 0);
    }

    std::string exeDir, infoPath;
    switch (c.layout) {
    case Layout::Plain:
        exeDir = root + "/plain";
        break;
    case Layout::ContentsBundle:
        exeDir = root + "/Host.app/Contents/MacOS";
        infoPath = root + "/Host.app/Contents/Info.plist";
        break;
    case Layout::FlatBundle:
        exeDir = root + "/flat";
        infoPath = root + "/flat/Info.plist";
        break;
    }
    makeDirs(exeDir);
    if (!infoPath.empty()) writeFile(infoPath, infoWith(c.debugValue));
    const std::string exe = exeDir + "/test_frame_copy";
    fs::copy_file("/proc/self/exe", exe);
    chmod(exe.c_str(), 0755);

    std::vector<std::string> env = {"ZAV_LOCAL_DOMAIN_ROOT=" + root};
    // An empty step is not passed at all, so getenv gives null in the child and its comparisons
    // are skipped.
    if (*c.after) env.push_back(std::string("ZAV_CHILD_AFTER=") + c.after);
    if (*c.before) env.push_back(std::string("ZAV_CHILD_BEFORE=") + c.before);
    if (!infoPath.empty()) env.push_back("ZAV_CHILD_INFO=" + infoPath);
    ChildResult r = runChild(exe, env);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    if (*c.before) {
        EXPECT_EQ(childValue(r.out, "calls"), "1,1,1") << r.out;
    }

    const std::string on = std::to_string(c.expected);
    EXPECT_EQ(childValue(r.out, "first"), on) << r.out;
    EXPECT_EQ(childValue(r.out, "second"), on) << r.out;
    // The results do not depend on the switch: no store, no file.
    EXPECT_EQ(childValue(r.out, "load"), "0,0");

    std::vector<std::string> lines = childSyslog(r.out);
    if (c.expected) {
        // The two probe lines and the failed load, in the order the child made them.
        const std::vector<std::string> want = {"ZAVRecLib:probeGoto:12\tGOTO",
                                               "ZAVRecLib:probeContinue:34\tCONTINUE",
                                               "ZAVRecLib:ZAVRootCopyFromFile:818\tGOTO"};
        EXPECT_EQ(lines, want);
        EXPECT_NE(r.err.find("console line 7"), std::string::npos) << r.err;
    } else {
        EXPECT_TRUE(lines.empty()) << r.out;
        EXPECT_EQ(r.err.find("console line"), std::string::npos) << r.err;
    }
}

// Only a boolean true turns the switch on through the key: the texts "YES" and "true" and the
// integer 1 all give 0. A marker counts even against a false key. In the rows that change
// something between the looks, expected follows the state before the change.
const SwitchCase kSwitchCases[] = {
    {"NoSwitch", Marker::None, Layout::Plain, "", "", 0},
    {"NoKeyInInfoPlist", Marker::None, Layout::ContentsBundle, "", "", 0},
    {"MarkerFile", Marker::File, Layout::Plain, "", "", 1},
    {"MarkerFifoDoesNotBlock", Marker::Fifo, Layout::Plain, "", "", 1},
    {"MarkerCreatedAfterFirstLook", Marker::None, Layout::Plain, "", "create-marker", 0},
    {"FirstLookWaitsForALineToWrite", Marker::None, Layout::Plain, "", "", 1, "calls-then-marker"},
    {"MarkerRemovedAfterFirstLook", Marker::File, Layout::Plain, "", "remove-marker", 1},
    {"MarkerWinsOverFalseKey", Marker::File, Layout::ContentsBundle, "<false/>", "", 1},
    {"KeyTrueInContentsInfoPlist", Marker::None, Layout::ContentsBundle, "<true/>", "", 1},
    {"KeyTrueInFlatInfoPlist", Marker::None, Layout::FlatBundle, "<true/>", "", 1},
    {"KeyFalse", Marker::None, Layout::ContentsBundle, "<false/>", "", 0},
    {"KeyStringYES", Marker::None, Layout::ContentsBundle, "<string>YES</string>", "", 0},
    {"KeyStringTrue", Marker::None, Layout::ContentsBundle, "<string>true</string>", "", 0},
    {"KeyNumberOne", Marker::None, Layout::ContentsBundle, "<integer>1</integer>", "", 0},
    {"KeyTrueTurnedFalseAfterFirstLook", Marker::None, Layout::ContentsBundle, "<true/>",
     "info:<plist version=\"1.0\"><dict><key>ZAVDebug</key><false/></dict></plist>", 1},
    {"KeyFalseTurnedTrueAfterFirstLook", Marker::None, Layout::ContentsBundle, "<false/>",
     "info:<plist version=\"1.0\"><dict><key>ZAVDebug</key><true/></dict></plist>", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, DebugSwitch, ::testing::ValuesIn(kSwitchCases),
                         [](const ::testing::TestParamInfo<SwitchCase> &info) {
                             // Labels become part of the test names, so they must be unique and
                             // hold only letters, digits and underscores.
                             return std::string(info.param.label);
                         });

} // namespace
