// The commands of zavrec: the entry of the command table, each command's
// handler and help text (defined side by side in tools/cmd_<name>.cpp), and
// the two errors a handler throws, which main turns into exit statuses.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace zavrec {

// A mistake in the command line: exit status 2.
struct UsageError : std::runtime_error {
    UsageError(const std::string &command, const std::string &message)
        : std::runtime_error(message), command(command)
    {
    }
    std::string command;
};
// A thing asked for is not there, or the store stops the work: exit status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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
