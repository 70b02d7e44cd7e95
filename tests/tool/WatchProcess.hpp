// zavrec watch as a child process of a test, its standard output and error
// read line by line with a time limit.
#pragma once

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

namespace tooltest {

using Clock = std::chrono::steady_clock;

// How long a line that must come is waited for: a bound for a machine under
// load, not a promise of speed. A line that must not come is looked for for
// a short while only: one that comes later still stands in front of the
// next line a test waits for.
constexpr int kLineMs = 30000;

// zavrec watch (or another build of the tool, `program`) as a child
// process.
class Watch {
  public:
    explicit Watch(const std::vector<std::string> &args, const std::string &program = kTool)
    {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> strings = {program, "watch"};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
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

    // Stops the watch (SIGSTOP) or lets it go on (SIGCONT).
    void pause(bool paused) { kill(pid_, paused ? SIGSTOP : SIGCONT); }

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

} // namespace tooltest
