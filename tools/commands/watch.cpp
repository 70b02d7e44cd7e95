// zavrec watch: wait for changes to the store and print one line per
// changed record, until SIGINT or SIGTERM.
//
// A save replaces the store by renaming a temporary file over it, so the
// watch is on the Preferences folder (inotify), not on the file: a rename
// there, a file closed after writing, a file made or removed, each for the
// store's name. The folder itself may go and come back; while it is missing
// the nearest folder above it that exists is watched instead, and the watch
// moves down again when the path is there. Nothing is polled.
//
// The store's path may be a symbolic link, which readers follow: then the
// folder of its target is watched the same way, for the target's name (and
// so on along a chain of links), and a link that changes is followed to its
// new target.
//
// What watch reports is what it sees: after each event it reads the store
// and prints the differences from the state it read before. Changes that
// come between two reads merge into one difference (a record written and
// deleted again may show nothing).
#include "cli/Args.hpp"
#include "commands/Commands.hpp"
#include "cli/Format.hpp"
#include "store/RawStore.hpp"
#include "store/StoreDiff.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zavrec {

const char kWatchHelp[] =
    "usage: zavrec watch [--json] [--escaped] [APP...]\n"
    "\n"
    "Waits for changes to the store (of every application or the ones named)\n"
    "and prints what differs between each state it reads and the one before:\n"
    "a record added, changed (the keys that changed, old and new) or removed,\n"
    "an application added or removed. Changes made between two of its reads\n"
    "merge into one difference. A line says whether the plain reads accept\n"
    "the record when that changed. A symbolic link at the store's path is\n"
    "followed. The store may be removed and made again, or be unreadable for\n"
    "a while: watch says so once and goes on. Ends on SIGINT (Ctrl-C) or\n"
    "SIGTERM with exit status 0.\n"
    "\n"
    "  --json      one JSON object per line\n"
    "  --escaped   APP is written as list shows names\n";

namespace {

// A store that does not parse may be in the middle of being written in
// place; it is reported only when it stays so this long with nothing new.
constexpr int kUnreadableGraceMs = 300;

class Watcher {
  public:
    Watcher(bool json, std::vector<std::string> apps)
        : json_(json), apps_(std::move(apps)), folder_(preferencesFolder()), name_(storeFileName()),
          path_(storePath())
    {
    }

    int run()
    {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        // Blocked, the two signals wait in the signal descriptor and end
        // the loop between two lines, never inside one.
        if (sigprocmask(SIG_BLOCK, &stop, nullptr) != 0 ||
            (signals_ = signalfd(-1, &stop, SFD_CLOEXEC)) < 0 ||
            (inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) < 0)
            throw Failure(std::string("the store cannot be watched: ") + std::strerror(errno));
        arm();
        refresh(true);
        std::fprintf(stderr, "zavrec: watching %s\n", displayText(path_).c_str());
        for (;;) {
            struct pollfd fds[2] = {{inotify_, POLLIN, 0}, {signals_, POLLIN, 0}};
            int timeout = -1;
            if (unreadablePending_) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                unreadableSince_ + std::chrono::milliseconds(kUnreadableGraceMs) -
                                std::chrono::steady_clock::now())
                                .count();
                timeout = left > 0 ? static_cast<int>(left) : 0;
            }
            int n = poll(fds, 2, timeout);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw Failure(std::string("the store cannot be watched: ") + std::strerror(errno));
            }
            if (fds[1].revents) return 0;
            if (n == 0) {
                refresh(false, true);
                continue;
            }
            if (readEvents()) refresh(false);
        }
    }

    ~Watcher()
    {
        if (inotify_ >= 0) close(inotify_);
        if (signals_ >= 0) close(signals_);
    }

  private:
    // One step of the way to the store's file: a name in a folder. The
    // first is the store's own; each link adds the step to its target.
    struct Hop {
        std::string folder, name;
        bool operator==(const Hop &o) const { return folder == o.folder && name == o.name; }
    };

    // The steps from the store's path through its links, as they stand now.
    std::vector<Hop> chain() const
    {
        std::vector<Hop> hops = {{folder_, name_}};
        // As many links as the kernel follows in one path.
        for (int links = 0; links < 40; ++links) {
            const std::string at = hops.back().folder + "/" + hops.back().name;
            struct stat st;
            if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
            std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
            ssize_t n = readlink(at.c_str(), target.data(), target.size() - 1);
            if (n <= 0) break;
            std::filesystem::path to(std::string(target.data(), static_cast<size_t>(n)));
            if (to.is_relative()) to = std::filesystem::path(hops.back().folder) / to;
            to = to.lexically_normal();
            if (!to.has_filename()) break;
            hops.push_back({to.parent_path().string(), to.filename().string()});
        }
        return hops;
    }

    void unwatchAll()
    {
        for (const auto &[wd, name] : names_)
            inotify_rm_watch(inotify_, wd);
        for (int wd : above_)
            inotify_rm_watch(inotify_, wd);
        names_.clear();
        above_.clear();
    }

    // Each step's folder when it exists, else the nearest folder above it.
    // A folder met twice is watched once, for both names.
    void arm()
    {
        for (;;) {
            unwatchAll();
            hops_ = chain();
            bool came = false;
            for (size_t i = 0; i < hops_.size(); ++i)
                if (!watchHop(hops_[i], i == 0)) {
                    // The folder may have come between the two attempts.
                    struct stat st;
                    came = came || (stat(hops_[i].folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
                }
            // The way may have changed between the look and the watches.
            if (!came && chain() == hops_) return;
        }
    }

    // False when the folder is not there and is waited for above.
    bool watchHop(const Hop &hop, bool store)
    {
        const int wd =
            inotify_add_watch(inotify_, hop.folder.c_str(),
                              IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_CREATE | IN_MOVED_FROM |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD);
        if (wd >= 0) {
            names_.emplace_back(wd, hop.name);
            return true;
        }
        // Only a folder that is not there (yet) is waited for above. The
        // folder of a link's target that cannot be watched is the readers'
        // concern: they cannot read through it either.
        if (errno != ENOENT && errno != ENOTDIR) {
            if (!store) return true;
            throw Failure("the folder " + displayText(hop.folder) +
                          " cannot be watched: " + std::strerror(errno));
        }
        std::string above = hop.folder;
        for (;;) {
            size_t slash = above.find_last_of('/');
            if (slash == std::string::npos) {
                if (!store) return true;
                throw Failure("no folder above " + displayText(hop.folder) + " can be watched");
            }
            above = slash == 0 ? "/" : above.substr(0, slash);
            const int up = inotify_add_watch(inotify_, above.c_str(),
                                             IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF |
                                                 IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD);
            if (up >= 0) {
                above_.insert(up);
                return false;
            }
            if (above == "/") {
                if (!store) return true;
                throw Failure(std::string("the store cannot be watched: ") + std::strerror(errno));
            }
        }
    }

    // True when the store may have changed.
    bool readEvents()
    {
        alignas(struct inotify_event) char buf[16384];
        bool relevant = false, rearm = false;
        for (;;) {
            ssize_t len = read(inotify_, buf, sizeof buf);
            if (len <= 0) break;
            for (char *p = buf; p < buf + len;) {
                auto *e = reinterpret_cast<struct inotify_event *>(p);
                p += sizeof(struct inotify_event) + e->len;
                if (e->mask & IN_Q_OVERFLOW) {
                    relevant = rearm = true;
                    continue;
                }
                if (above_.count(e->wd)) rearm = true;
                if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                    for (const auto &[wd, name] : names_)
                        if (wd == e->wd) rearm = true;
                    continue;
                }
                for (const auto &[wd, name] : names_)
                    if (wd == e->wd && e->len && name == e->name) relevant = true;
            }
        }
        // A link on the way may point elsewhere now.
        if (relevant && !rearm && chain() != hops_) rearm = true;
        if (rearm) {
            arm();
            relevant = true;
        }
        return relevant;
    }

    void emit(const Json &j, const std::string &line)
    {
        std::string out = (json_ ? j.line() : line) + "\n";
        if (std::fputs(out.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
            throw Failure(std::string("the output could not be written: ") + std::strerror(errno));
    }

    void event(const char *name, const std::string &line, const std::string &problem = "")
    {
        Json j = Json::object();
        j.set("event", Json::string(name));
        j.set("store", Json::string(path_));
        if (!problem.empty()) j.set("problem", Json::string(problem));
        emit(j, line);
    }

    // Reads the store and prints what changed since the last state read.
    void refresh(bool first, bool graceOver = false)
    {
        StoreFile now = loadStore();
        if (now.state == StoreFile::State::Unreadable) {
            if (reportedUnreadable_) return;
            if (!first && !graceOver) {
                if (!unreadablePending_) unreadableSince_ = std::chrono::steady_clock::now();
                unreadablePending_ = true;
                return;
            }
            unreadablePending_ = false;
            reportedUnreadable_ = true;
            exists_ = true;
            event("store-unreadable",
                  "store unreadable: " + now.problem + "; waiting for it to be readable again",
                  now.problem);
            return;
        }
        unreadablePending_ = false;
        if (now.state == StoreFile::State::Missing) {
            reportedUnreadable_ = false;
            if (!first && exists_) event("store-removed", "store removed");
            exists_ = false;
            // What it held is gone for every reader.
            if (!first) print(diffStores(last_.get(), nullptr, apps_, &verdicts_));
            last_.reset();
            verdicts_.clear();
            return;
        }
        if (!first && !exists_) event("store-created", "store created");
        if (reportedUnreadable_) event("store-readable", "store readable again");
        reportedUnreadable_ = false;
        exists_ = true;
        if (!first) print(diffStores(last_.get(), now.root.get(), apps_, &verdicts_));
        last_ = std::move(now.root);
        verdicts_ = verdictsOf(last_.get());
    }

    void print(const std::vector<StoreChange> &changes)
    {
        for (const auto &c : changes)
            emit(changeJson(c), changeLine(c));
    }

    const bool json_;
    const std::vector<std::string> apps_;
    const std::string folder_, name_, path_;
    int inotify_ = -1, signals_ = -1;
    std::vector<Hop> hops_;
    std::vector<std::pair<int, std::string>> names_; // a watched folder, a name in it
    std::set<int> above_;                            // folders watched for one that is missing
    CFRef<CFDictionaryRef> last_;                    // the last readable state; NULL: none
    Verdicts verdicts_; // the plain reads' verdicts on it, when it was read
    bool exists_ = false;
    bool reportedUnreadable_ = false, unreadablePending_ = false;
    std::chrono::steady_clock::time_point unreadableSince_;
};

} // namespace

int cmdWatch(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("watch", args, {{"--json", false}, kEscapedOption});
    if (p.help) return std::fputs(kWatchHelp, stdout), 0;
    takeNames("watch", p, {"application name"}, NameUse::LookedUp);
    return Watcher(p.has("--json"), p.positional).run();
}

} // namespace zavrec
