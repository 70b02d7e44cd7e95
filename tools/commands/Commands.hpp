// The commands of zavrec: the entry of the command table, each command's
// handler and help text (defined side by side in commands/<name>.cpp), and
// the two errors a handler throws, which main turns into exit statuses.
#pragma once

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace zavrec {

// The errors a handler throws are raised right after the call that failed;
// when that call failed for want of memory (errno ENOMEM), main says "out of
// memory" instead of what the failure would otherwise mean.
struct CommandError : std::runtime_error {
    explicit CommandError(const std::string &message)
        : std::runtime_error(message), outOfMemory(errno == ENOMEM)
    {
    }
    bool outOfMemory;
};
// A mistake in the command line: exit status 2.
struct UsageError : CommandError {
    UsageError(const std::string &command, const std::string &message)
        : CommandError(message), command(command)
    {
    }
    std::string command;
};
// A thing asked for is not there, or the store stops the work: exit status 1.
struct Failure : CommandError {
    using CommandError::CommandError;
};

// A call of the library or of the compat layer, and what it gave. Both
// leave errno ENOMEM after a call that memory ran out in: the command then
// stops (main says "out of memory", exit status 1) rather than take the
// failure for an answer about the store. errno is as it was afterwards when
// the call set none.
template <typename Call> auto unlessOutOfMemory(Call call)
{
    const int before = errno;
    errno = 0;
    auto result = call();
    if (errno == ENOMEM) throw std::bad_alloc();
    if (errno == 0) errno = before;
    return result;
}

// A handler gets the arguments after the command's name and returns the
// exit status.
using Handler = int (*)(const std::vector<std::string> &args);

// One row of the command table in main.cpp.
struct Command {
    const char *name;
    Handler handler;
    const char *help; // what `zavrec NAME --help` and `zavrec help NAME` print
};

int cmdWhere(const std::vector<std::string> &args);
int cmdList(const std::vector<std::string> &args);
int cmdShow(const std::vector<std::string> &args);
int cmdWrite(const std::vector<std::string> &args);
int cmdDelete(const std::vector<std::string> &args);
int cmdAppInfo(const std::vector<std::string> &args);
int cmdCount(const std::vector<std::string> &args);
int cmdCheck(const std::vector<std::string> &args);
int cmdWatch(const std::vector<std::string> &args);
int cmdDump(const std::vector<std::string> &args);
int cmdLoad(const std::vector<std::string> &args);

extern const char kWhereHelp[];
extern const char kListHelp[];
extern const char kShowHelp[];
extern const char kWriteHelp[];
extern const char kDeleteHelp[];
extern const char kAppInfoHelp[];
extern const char kCountHelp[];
extern const char kCheckHelp[];
extern const char kWatchHelp[];
extern const char kDumpHelp[];
extern const char kLoadHelp[];

} // namespace zavrec
