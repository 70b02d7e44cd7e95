// A first save is durable as a whole: whatever a crash keeps of what the
// writer did, there is no store, or the whole new one reachable from the
// root; and once the call has said the save is done, the whole new one.
//
// The file-system calls of a first save (the Preferences folder, or its
// parents too, made by the writer) are recorded in a child by a preloaded
// recorder (recorder/FsRecorder.c). Then every crash is tried: after each
// prefix of the calls, every state that POSIX lets persist. A namespace
// change (a folder or file made, a rename, a removal) is sure to persist
// only once the folder that holds it was synced after it, and data written
// to a file only once that file was synced after it; anything not yet sure
// may or may not have persisted, in any combination.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../write/WriteHelpers.hpp"
#include "TestSupport.hpp"

namespace {

struct Call {
    std::string kind; // mkdir, create, write, fsync, rename, unlink
    std::string path, to;
};

std::vector<Call> readCalls(const std::string &log)
{
    std::vector<Call> calls;
    std::istringstream in(zavtest::readFile(log));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Call c;
        words >> c.kind >> c.path >> c.to;
        calls.push_back(c);
    }
    return calls;
}

std::string parentOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The calls of one save, each with what a crash can keep of it.
class SaveModel {
  public:
    SaveModel(std::vector<Call> calls, std::string root, std::string store)
        : calls_(std::move(calls)), root_(std::move(root)), store_(std::move(store))
    {
        // Which file each call is about, across renames: the call that made it.
        std::map<std::string, size_t> fileAt;
        for (size_t i = 0; i < calls_.size(); ++i) {
            const Call &c = calls_[i];
            if (c.kind == "mkdir") folders_.insert(c.path);
            if (c.kind == "create") fileAt[c.path] = i;
            file_.push_back(fileAt.count(c.path) ? fileAt[c.path] : SIZE_MAX);
            if (c.kind == "rename") {
                fileAt[c.to] = fileAt.count(c.path) ? fileAt[c.path] : SIZE_MAX;
                fileAt.erase(c.path);
            }
            if (c.kind == "unlink") fileAt.erase(c.path);
        }
        storeFile_ = fileAt.count(store_) ? fileAt[store_] : SIZE_MAX;
    }

    size_t size() const { return calls_.size(); }

    // Call i changes what a crash keeps (every call but a sync).
    bool changes(size_t i) const { return calls_[i].kind != "fsync"; }

    // Call i is sure to persist when the crash comes after the first `done`:
    // a write once its file was synced after it, anything else once every
    // folder it changed was.
    bool sure(size_t i, size_t done) const
    {
        const Call &c = calls_[i];
        if (c.kind == "write") {
            for (size_t j = i + 1; j < done; ++j)
                if (calls_[j].kind == "fsync" && !isFolder(calls_[j].path) && file_[j] == file_[i])
                    return true;
            return false;
        }
        std::set<std::string> folders = {parentOf(c.path)};
        if (c.kind == "rename") folders.insert(parentOf(c.to));
        for (size_t j = i + 1; j < done; ++j)
            if (calls_[j].kind == "fsync") folders.erase(calls_[j].path);
        return folders.empty();
    }

    // What a crash state holds at the store's path, the calls kept given.
    enum class Found { Nothing, WholeNewStore, Broken };
    Found atStore(const std::vector<bool> &kept) const
    {
        std::map<std::string, size_t> entries; // path -> the file's call, or SIZE_MAX: a folder
        std::map<size_t, size_t> writesKept;
        for (size_t i = 0; i < kept.size(); ++i) {
            if (!kept[i]) continue;
            const Call &c = calls_[i];
            if (c.kind == "mkdir") entries[c.path] = SIZE_MAX;
            if (c.kind == "create") entries[c.path] = i;
            if (c.kind == "rename") {
                entries.erase(c.path);
                entries[c.to] = file_[i];
            }
            if (c.kind == "unlink") entries.erase(c.path);
            if (c.kind == "write") ++writesKept[file_[i]];
        }
        // Reachable: every folder from the root down, then the store.
        // A folder that no call made stood before the save.
        for (std::string at = parentOf(store_); at.size() > root_.size(); at = parentOf(at)) {
            if (!folders_.count(at)) continue;
            auto it = entries.find(at);
            if (it == entries.end() || it->second != SIZE_MAX) return Found::Nothing;
        }
        auto it = entries.find(store_);
        if (it == entries.end()) return Found::Nothing;
        if (it->second != storeFile_ || storeFile_ == SIZE_MAX) return Found::Broken;
        return writesKept[storeFile_] == writesOf(storeFile_) ? Found::WholeNewStore
                                                              : Found::Broken;
    }

    std::string describe(size_t i) const
    {
        const Call &c = calls_[i];
        return c.kind + " " + shortPath(c.path) + (c.to.empty() ? "" : " " + shortPath(c.to));
    }

  private:
    bool isFolder(const std::string &path) const
    {
        return path.size() <= root_.size() || folders_.count(path) > 0;
    }
    size_t writesOf(size_t file) const
    {
        size_t n = 0;
        for (size_t i = 0; i < calls_.size(); ++i)
            n += calls_[i].kind == "write" && file_[i] == file;
        return n;
    }
    std::string shortPath(const std::string &path) const
    {
        return path.compare(0, root_.size(), root_) == 0 ? "<root>" + path.substr(root_.size())
                                                         : path;
    }

    std::vector<Call> calls_;
    std::string root_, store_;
    std::set<std::string> folders_;
    std::vector<size_t> file_; // the file each call is about (its making), or SIZE_MAX
    size_t storeFile_;
};

// Every crash state of every prefix; the first one that breaks the rule, or
// "" when none does.
std::string firstBadCrash(const SaveModel &save)
{
    for (size_t done = 0; done <= save.size(); ++done) {
        std::vector<size_t> open; // calls that may or may not have persisted
        std::vector<bool> kept(done, false);
        for (size_t i = 0; i < done; ++i) {
            if (!save.changes(i)) continue;
            if (save.sure(i, done))
                kept[i] = true;
            else
                open.push_back(i);
        }
        if (open.size() > 20) return "too many calls to try every crash";
        for (uint32_t mask = 0; mask < (uint32_t(1) << open.size()); ++mask) {
            std::string lost;
            for (size_t b = 0; b < open.size(); ++b) {
                kept[open[b]] = (mask >> b) & 1;
                if (!kept[open[b]]) lost += " [" + save.describe(open[b]) + "]";
            }
            const SaveModel::Found found = save.atStore(kept);
            const bool reported = done == save.size();
            if (found == SaveModel::Found::Broken ||
                (reported && found != SaveModel::Found::WholeNewStore)) {
                std::string after = done == 0 ? "before any call" : save.describe(done - 1);
                return std::string(found == SaveModel::Found::Broken ? "a broken store"
                                                                     : "no store") +
                       " after " + after + (reported ? " (the save reported done)" : "") +
                       ", when these did not persist:" + lost;
            }
        }
    }
    return "";
}

// The judge itself, on saves written out by hand ("/r" the root).
TEST(CrashStateModel, JudgesEveryOrderOfASave)
{
    const std::vector<Call> durable = {{"mkdir", "/r/P", ""},    {"fsync", "/r", ""},
                                       {"create", "/r/P/t", ""}, {"write", "/r/P/t", ""},
                                       {"fsync", "/r/P/t", ""},  {"rename", "/r/P/t", "/r/P/s"},
                                       {"fsync", "/r/P", ""}};
    auto without = [&](size_t i) {
        std::vector<Call> calls = durable;
        calls.erase(calls.begin() + static_cast<long>(i));
        return calls;
    };
    const struct {
        const char *what;
        std::vector<Call> calls;
        const char *verdict; // how the first bad crash begins, "" for none
    } cases[] = {
        {"every step synced", durable, ""},
        {"the folder made but its parent not synced", without(1), "no store after fsync <root>/P "},
        {"the data not synced before the rename", without(4), "a broken store after rename "},
        {"the rename not synced", without(6), "no store after rename <root>/P/t <root>/P/s (the "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string verdict = firstBadCrash(SaveModel(c.calls, "/r", "/r/P/s"));
        EXPECT_EQ(verdict.substr(0, strlen(c.verdict)), c.verdict) << verdict;
        EXPECT_EQ(verdict.empty(), *c.verdict == '\0') << verdict;
    }
}

// Run in a child with the recorder preloaded: the first save.
TEST(CrashStateChild, DISABLED_FirstSave)
{
    ZAVRec r = writetest::rec("First");
    ASSERT_EQ(ZAVRecWrite("App", &r), 1);
}

TEST(CrashState, FirstSaveLeavesNoStoreOrTheWholeNewOne)
{
    // What stands before the first save: nothing below the root, or the
    // Library folder without its Preferences folder.
    for (bool libraryThere : {false, true}) {
        SCOPED_TRACE(libraryThere ? "the Library folder there" : "nothing below the root");
        zavtest::TempDomain domain;
        if (libraryThere) zavtest::makeDirs(domain.root() + "/Library");
        const std::string log = domain.root() + ".calls";
        unlink(log.c_str());
        std::string asan = getenv("ASAN_OPTIONS") ? std::string(getenv("ASAN_OPTIONS")) + ":" : "";
        // By its name: under Valgrind /proc/self/exe is Valgrind's.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const int status = zavtest::spawnAndWait(
            {self, "--gtest_also_run_disabled_tests",
             "--gtest_filter=CrashStateChild.DISABLED_FirstSave"},
            "/dev/null", "",
            {"LD_PRELOAD=" ZAV_TEST_FS_RECORDER,
             "ASAN_OPTIONS=" + asan + "verify_asan_link_order=0", "ZAV_RECORD_FS=" + log,
             "ZAV_RECORD_FS_ROOT=" + domain.root(), "ZAV_TEST_NO_DEBUG=1"});
        ASSERT_EQ(status, 0) << "the first save in the child failed";
        ASSERT_TRUE(zavtest::fileExists(domain.storePath()));

        std::vector<Call> calls = readCalls(log);
        unlink(log.c_str());
        // The recorder saw the save: the folders made, the data, the rename.
        std::set<std::string> kinds;
        for (const Call &c : calls)
            kinds.insert(c.kind);
        ASSERT_TRUE(kinds.count("mkdir") && kinds.count("write") && kinds.count("rename"))
            << "the recorder saw " << calls.size() << " calls";

        SaveModel save(calls, domain.root(), domain.storePath());
        EXPECT_EQ(firstBadCrash(save), "");
    }
}

} // namespace
