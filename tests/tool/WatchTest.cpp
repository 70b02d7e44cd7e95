// zavrec watch: driven by writes from other processes, each change must
// bring its lines after the save; it goes on across a store that is removed
// and made again, one that does not parse for a while, and a Preferences
// folder that is removed; SIGINT and SIGTERM end it with 0.
#include "ToolFixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char **environ;

namespace {

using namespace tooltest;
using Clock = std::chrono::steady_clock;

// How long a line that must come is waited for: a bound for a machine under
// load, not a promise of speed. A line that must not come is looked for for
// a short while only: one that comes later still stands in front of the
// next line a test waits for.
constexpr int kLineMs = 30000;

// zavrec watch as a child process, its standard output and error read line
// by line with a time limit.
class Watch {
  public:
    explicit Watch(const std::vector<std::string> &args)
    {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> strings = {kTool, "watch"};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, kTool.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Watch()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }

    // Waits for the line on standard error that says the watch is set up.
    bool ready()
    {
        auto l = readLine(err_, errBuffer_, kLineMs);
        return l && l->rfind("zavrec: watching ", 0) == 0;
    }

    // The next line of standard output, or nothing within `ms`.
    std::optional<std::string> line(int ms = kLineMs) { return readLine(out_, outBuffer_, ms); }

    // Lines until `count` came, each within the time limit.
    std::vector<std::string> lines(size_t count)
    {
        std::vector<std::string> got;
        while (got.size() < count) {
            auto l = line();
            if (!l) break;
            got.push_back(*l);
        }
        return got;
    }

    // Sends the signal; the exit status (128 + signal when it was killed).
    int stop(int signal)
    {
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    static std::optional<std::string> readLine(int fd, std::string &buffer, int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t nl = buffer.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                return l;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            buffer.append(buf, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string outBuffer_, errBuffer_;
};

// A change made by another zavrec process.
void change(const std::vector<std::string> &args)
{
    Result r = zavrec(args);
    ASSERT_EQ(r.status, 0) << r.err;
}

std::string added(const std::string &app, int index, const std::string &name)
{
    return "added \"" + app + "\"[" + std::to_string(index) + "] \"" + name +
           "\": region '    ', language '    ', version '    ', information 0x00000000; accepted";
}

TEST_F(ToolTest, WatchPrintsEachChangeOfASave)
{
    std::string viewer = domain().appsDir() + "/Viewer.app";
    zavtest::makeBundle(viewer, zavtest::infoPlist({}), "MrVw");
    writeStore("{'A':[" + rec("R", "US  ", "en  ", "100 ", 0) + "]}");
    Watch w({});
    ASSERT_TRUE(w.ready());

    const struct {
        std::vector<std::string> change;
        std::vector<std::string> lines;
    } steps[] = {
        {{"write", "A", "S"}, {added("A", 1, "S")}},
        {{"write", "A", "S", "--version", "420"},
         {"changed \"A\"[1] \"S\": version '    ' -> '420 '"}},
        {{"appinfo", "A", "S", "--set", viewer},
         {"changed \"A\"[1] \"S\": appinfo none -> {\"creator\": \"MrVw\", \"path\": \"" + viewer +
          "\"}"}},
        {{"write", "B", "X"}, {"application added \"B\"", added("B", 0, "X")}},
        {{"delete", "A", "S"}, {"removed \"A\"[1] \"S\""}},
        {{"delete", "B"}, {"removed \"B\"[0] \"X\"", "application removed \"B\""}},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.change[0] + " " + s.change.back());
        change(s.change);
        EXPECT_EQ(w.lines(s.lines.size()), s.lines);
    }
    // The application file goes: no save, no line. The next save of the
    // record says that the plain reads no longer accept it.
    change({"write", "A", "T"});
    change({"appinfo", "A", "T", "--set", viewer});
    EXPECT_EQ(w.lines(2), (std::vector<std::string>{added("A", 1, "T"),
                                                    "changed \"A\"[1] \"T\": appinfo none -> "
                                                    "{\"creator\": \"MrVw\", \"path\": \"" +
                                                        viewer + "\"}"}));
    zavtest::removeTree(viewer);
    EXPECT_EQ(w.line(300), std::nullopt);
    change({"write", "A", "T", "--flag", "31=on"});
    EXPECT_EQ(w.line(), "changed \"A\"[1] \"T\": information 0x00000000 -> 0x80000000; no longer "
                        "accepted: its application file " +
                            viewer + " is gone");
    EXPECT_EQ(w.stop(SIGTERM), 0);
}

TEST_F(ToolTest, WatchGoesOnAcrossARemovedStoreAnUnreadableOneAndAMissingFolder)
{
    // No store and no Preferences folder yet: the watch waits above it.
    ASSERT_FALSE(fileExists(domain().prefsDir()));
    Watch w({});
    ASSERT_TRUE(w.ready());
    change({"write", "A", "R"});
    EXPECT_EQ(w.lines(3), (std::vector<std::string>{"store created", "application added \"A\"",
                                                    added("A", 0, "R")}));

    // Written in place, and not a property list for a while: said once.
    const std::string valid = readFile(storePath());
    writeFile(storePath(), "<plist><dict>");
    EXPECT_EQ(w.line(), "store unreadable: it is not a valid property list; waiting for it to be "
                        "readable again");
    writeFile(storePath(), "");
    EXPECT_EQ(w.line(500), std::nullopt);
    writeFile(storePath(), valid);
    EXPECT_EQ(w.line(), "store readable again");
    change({"write", "A", "R", "--language", "fr"});
    EXPECT_EQ(w.line(), "changed \"A\"[0] \"R\": language '    ' -> 'fr  '");

    // Removed, then the whole folder; the next write makes both again.
    ASSERT_EQ(unlink(storePath().c_str()), 0);
    EXPECT_EQ(w.lines(3), (std::vector<std::string>{"store removed", "removed \"A\"[0] \"R\"",
                                                    "application removed \"A\""}));
    zavtest::removeTree(domain().root() + "/Library");
    EXPECT_EQ(w.line(300), std::nullopt);
    change({"write", "A", "Again"});
    EXPECT_EQ(w.lines(3), (std::vector<std::string>{"store created", "application added \"A\"",
                                                    added("A", 0, "Again")}));
    EXPECT_EQ(w.stop(SIGINT), 0);
}

TEST_F(ToolTest, WatchJsonOfTheNamedApplicationsOnly)
{
    writeStore("{'A':[" + rec("R", "US  ", "en  ", "100 ", 0) + "],'B':[]}");
    Watch w({"--json", "B"});
    ASSERT_TRUE(w.ready());
    change({"write", "A", "Other"});
    change({"write", "B", "Y", "--version", "420"});
    auto first = w.line();
    ASSERT_TRUE(first);
    EXPECT_EQ(viaJson(*first, "r=d['record']\n"
                              "print(d['event'], d['application'], d['index'], d['name'],\n"
                              "      r['version'], r['information'], d['accepted'])\n"),
              "added B 0 Y {'$code': '420 '} 0 True\n");
    change({"write", "B", "Y", "--flag", "29=on"});
    auto second = w.line();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "{\"event\": \"changed\", \"application\": \"B\", \"index\": 0, \"name\": "
                       "\"Y\", \"changes\": {\"information\": {\"old\": 0, \"new\": 536870912}}, "
                       "\"accepted\": true, \"was_accepted\": true}");
    EXPECT_EQ(w.line(300), std::nullopt) << "a change of another application was shown";
    EXPECT_EQ(w.stop(SIGTERM), 0);
}

} // namespace
