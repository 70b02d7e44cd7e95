// Reads create nothing, in either layout: every read export and every zavrec
// command that changes nothing leaves an empty domain empty (no Preferences
// folder, no store, no lock file), and gives there exactly what it gives
// with an empty Preferences folder: the result, what it delivers, its
// diagnostic and console lines, its output. Writers make the folder, 0755.
#include "LayoutFixture.hpp"
#include "WatchProcess.hpp"

#include <ZAVRecLib.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace layouttest;
using tooltest::Result;

// What a call gave: its result and the bytes it delivered into.
struct Delivered {
    SInt32 result;
    std::string bytes;
};

// Buffers filled with a pattern before the call, so that what it writes
// and what it leaves both show.
template <typename T> std::vector<T> filled(size_t n)
{
    std::vector<T> v(n);
    std::memset(static_cast<void *>(v.data()), 0xA5, n * sizeof(T));
    return v;
}

template <typename T> Delivered delivered(SInt32 result, const std::vector<T> &v)
{
    return {result, zavtest::hex(v.data(), v.size() * sizeof(T))};
}

ZAVRec keyed(const char *name)
{
    auto r = filled<ZAVRec>(1)[0];
    std::memset(r.name, 0, sizeof r.name);
    std::strcpy(r.name, name);
    return r;
}

struct ReadExport {
    const char *name;
    std::function<Delivered()> call;
};

const std::vector<ReadExport> &readExports()
{
    static const std::vector<ReadExport> table = {
        {"ZAVRecRead",
         [] {
             std::vector<ZAVRec> r = {keyed("R")};
             return delivered(ZAVRecRead("A", r.data()), r);
         }},
        {"ZAVRecReadInstaller",
         [] {
             std::vector<ZAVRec> r = {keyed("R")};
             return delivered(ZAVRecReadInstaller("A", r.data()), r);
         }},
        {"ZAVRecReadWithApp",
         [] {
             auto r = filled<ZAVRecWithApp>(1);
             return delivered(ZAVRecReadWithApp("A", "R", r.data()), r);
         }},
        {"ZAVRecArrayRead",
         [] {
             auto r = filled<ZAVRec>(3);
             return delivered(ZAVRecArrayRead("A", 3, r.data()), r);
         }},
        {"ZAVRecArrayReadInstaller",
         [] {
             auto r = filled<ZAVRec>(3);
             return delivered(ZAVRecArrayReadInstaller("A", 3, r.data()), r);
         }},
        {"ZAVRecArrayReadWithApp",
         [] {
             auto r = filled<ZAVRecWithApp>(3);
             return delivered(ZAVRecArrayReadWithApp("A", 3, r.data()), r);
         }},
        {"ZAVRecGetCount", [] { return Delivered{ZAVRecGetCount("A"), {}}; }},
        {"ZAVRecAllRead",
         [] {
             auto r = filled<ZAVRecAll>(3);
             return delivered(ZAVRecAllRead(3, r.data()), r);
         }},
        {"ZAVRecAllReadWithApp",
         [] {
             auto r = filled<ZAVRecWithApp>(3);
             return delivered(ZAVRecAllReadWithApp(3, r.data()), r);
         }},
        {"ZAVRecGetAllCount", [] { return Delivered{ZAVRecGetAllCount(), {}}; }},
        {"ZAVRecReadAppInfo",
         [] {
             auto r = filled<ZAVAppInfo>(1);
             return delivered(ZAVRecReadAppInfo("A", "R", r.data()), r);
         }},
        {"ZAVRecItemRead",
         [] {
             std::vector<UInt32> v = {0xA5A5A5A5};
             return delivered(ZAVRecItemRead("A", "R", 1, v.data()), v);
         }},
    };
    return table;
}

// A console line without its date, time and process ("... zavrec[12] text").
std::vector<std::string> consoleTexts(const std::string &stderrText)
{
    std::vector<std::string> texts;
    size_t start = 0;
    while (start < stderrText.size()) {
        size_t end = stderrText.find('\n', start);
        if (end == std::string::npos) end = stderrText.size();
        std::string line = stderrText.substr(start, end - start);
        size_t cut = line.find("] ");
        texts.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
        start = end + 1;
    }
    return texts;
}

struct ReadOutcome {
    Delivered delivered;
    std::vector<std::string> lines, console;
};

ReadOutcome callRead(const ReadExport &read)
{
    ReadOutcome o;
    zavtest::clearSyslogLines();
    o.console = consoleTexts(zavtest::captureStderr([&] { o.delivered = read.call(); }));
    o.lines = zavtest::takeSyslogLines();
    return o;
}

using ReadsCreateNothing = LayoutTest;

TEST_P(ReadsCreateNothing, EveryReadExportOnAnEmptyDomain)
{
    bool anyLine = false;
    for (const auto &read : readExports()) {
        SCOPED_TRACE(read.name);
        const ReadOutcome missing = callRead(read);
        EXPECT_EQ(everything(), std::vector<std::string>{}) << "made by " << read.name;

        zavtest::makeDirs(prefs_);
        const ReadOutcome empty = callRead(read);
        EXPECT_EQ(missing.delivered.result, empty.delivered.result);
        EXPECT_EQ(missing.delivered.bytes, empty.delivered.bytes);
        EXPECT_EQ(missing.lines, empty.lines);
        EXPECT_EQ(missing.console, empty.console);
        // The store is not there, and no read delivers anything.
        EXPECT_LE(missing.delivered.result, 0);
        anyLine = anyLine || !missing.lines.empty();
        zavtest::removeTree(preferencesBranch());
    }
    // The lines were there to compare (debugging is on in the test programs).
    EXPECT_TRUE(anyLine);
}

// The commands that change nothing, with what they print and their status:
// the same with no Preferences folder as with an empty one, and nothing
// made. A delete of what is not there changes nothing either, and neither
// does a dry run (of a load, a write, a delete).
TEST_P(ReadsCreateNothing, EveryCommandThatChangesNothing)
{
    const std::string loadFile = tooltest::tempFile();
    tooltest::writeFile(loadFile, "{\"A\": [{\"name\": \"R\"}]}");
    const std::vector<std::vector<std::string>> commands = {
        {"where"},
        {"list"},
        {"list", "--json", "A"},
        {"show", "A", "R"},
        {"show", "--json", "A", "R"},
        {"count"},
        {"count", "A"},
        {"check"},
        {"check", "--json"},
        {"dump"},
        {"dump", "--json"},
        {"dump", "--xml", "A"},
        {"appinfo", "A", "R"},
        {"delete", "A"},
        {"delete", "A", "R"},
        {"load", "--dry-run", loadFile},
        {"load", "--dry-run", "--json", loadFile},
        {"write", "--dry-run", "A", "R", "--region", "US"},
        {"delete", "--dry-run", "A", "R"},
        {"--debug", "count", "A"},
    };
    for (const auto &args : commands) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const Result missing = tool(args);
        EXPECT_EQ(everything(), std::vector<std::string>{});

        zavtest::makeDirs(prefs_);
        const Result empty = tool(args);
        EXPECT_EQ(missing.status, empty.status);
        EXPECT_EQ(missing.out, empty.out);
        EXPECT_EQ(consoleTexts(missing.err), consoleTexts(empty.err));
        zavtest::removeTree(preferencesBranch());
    }
    unlink(loadFile.c_str());
}

// With a store there, a delete of an application or a record it does not
// hold takes no lock: no lock file is made, and the store stays as it was.
TEST_P(ReadsCreateNothing, DeleteOfWhatIsNotThereTakesNoLock)
{
    zavtest::makeDirs(prefs_);
    const std::string xml =
        zavtest::plistlibDumps("{'Other':[{'name':'x','region':0,'language':0,'version':0,"
                               "'information':0}]}");
    tooltest::writeFile(store_, xml);
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"delete", "A"}, "zavrec: there is no application named 'A' in the store\n"},
        {{"delete", "Other", "y"}, "zavrec: the application 'Other' has no record named 'y'\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        Result r = tool(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(zavtest::fileExists(store_ + ".lock"));
        EXPECT_EQ(zavtest::readFile(store_), xml);
    }
    // What is there goes, under the lock.
    Result r = tool({"delete", "Other", "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(zavtest::fileExists(store_ + ".lock"));
    EXPECT_EQ(zavtest::plistlibRepr(store_), "{}");
}

// watch waits above the missing folder and makes nothing; it sees the
// folder and the store when a writer makes them.
TEST_P(ReadsCreateNothing, WatchMakesNothingAndSeesTheStoreCome)
{
    tooltest::Watch w({}, tool_);
    ASSERT_TRUE(w.ready());
    EXPECT_EQ(everything(), std::vector<std::string>{});
    Result r = tool({"write", "A", "R"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(w.lines(3),
              (std::vector<std::string>{"store created", "application added \"A\"",
                                        "added \"A\"[0] \"R\": region '    ', language '    ', "
                                        "version '    ', information 0x00000000; accepted"}));
    EXPECT_EQ(w.stop(SIGTERM), 0);
}

// A writer makes the Preferences folder and those above it that are
// missing, 0755 whatever the umask, in this process and in the tool.
TEST_P(ReadsCreateNothing, WritersMakeThePreferencesFolder)
{
    auto modeOf = [](const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? (st.st_mode & 07777) : 0;
    };
    const mode_t old = umask(077);
    ZAVRec rec = keyed("R");
    std::memcpy(rec.region, "US  ", 4);
    std::memcpy(rec.language, "en  ", 4);
    std::memcpy(rec.version, "420 ", 4);
    rec.information = 0;
    const SInt32 written = ZAVRecWrite("A", &rec);
    umask(old);
    EXPECT_EQ(written, 1);
    for (std::string folder = prefs_; folder != top_;
         folder = std::filesystem::path(folder).parent_path().string())
        EXPECT_EQ(modeOf(folder), 0755u) << folder;
    EXPECT_EQ(zavtest::plistlibRepr(store_),
              "{'A': [{'information': 0, 'language': 1701716000, 'name': 'R', 'region': "
              "1431511072, 'version': 875704352}]}");

    zavtest::removeTree(preferencesBranch());
    Result r = tool({"write", "B", "S"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(modeOf(prefs_), 0755u);
    EXPECT_TRUE(zavtest::fileExists(store_));
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, ReadsCreateNothing,
                         ::testing::Values(Layout::Mac, Layout::Linux), layoutName);

} // namespace
