// zavrec: look at and change the machine-wide registry of records from the
// command line. What it reads or changes goes through the public functions
// of ZAVRecLib, but for `load`, which loads, changes and saves the store in
// one writer transaction of the library's (store/StoreUpdate.cpp); the raw
// store is read through the compat layer to name applications, to dump and
// watch it, and to say what the library's verdicts find.
//
// This file holds the entry point: the command table, the dispatch, and the
// exit statuses. The rooms beside it: commands/ (each command in
// commands/<name>.cpp with its help), cli/ (arguments, text), json/ (the
// typed JSON, its reader, load's input), store/ (the raw store, the
// library's reads and verdicts, the change lines, the update).
#include "cli/Args.hpp"
#include "commands/Commands.hpp"
#include "cli/Format.hpp"
#include "frame/Frame.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef ZAVREC_VERSION
#define ZAVREC_VERSION "1.0.0"
#endif

namespace zavrec {
namespace {

// The commands. A new command is a row here, a line in kMainHelp, its own
// commands/<name>.cpp, and its place in the manual page (man/man1/zavrec.1)
// and the bash completion.
const Command kCommands[] = {
    {"where", cmdWhere, kWhereHelp},    {"list", cmdList, kListHelp},
    {"show", cmdShow, kShowHelp},       {"write", cmdWrite, kWriteHelp},
    {"delete", cmdDelete, kDeleteHelp}, {"appinfo", cmdAppInfo, kAppInfoHelp},
    {"count", cmdCount, kCountHelp},    {"check", cmdCheck, kCheckHelp},
    {"watch", cmdWatch, kWatchHelp},    {"dump", cmdDump, kDumpHelp},
    {"load", cmdLoad, kLoadHelp},
};

const char *const kMainHelp =
    "usage: zavrec [--debug] <command> [<arguments>]\n"
    "\n"
    "Look at and change the registry of records that Varno Software's\n"
    "applications share.\n"
    "\n"
    "Commands:\n"
    "  where                          where the store lies; whether debugging is on\n"
    "  list [--json] [APP...]         every application and its records\n"
    "  show [--json] APP NAME         one record, whether the plain reads accept it\n"
    "  write APP NAME [options]       create or change a record\n"
    "  delete APP [NAME]              remove a record, or an application's whole list\n"
    "  appinfo APP NAME [--set PATH]  show or store where a record's application lies\n"
    "  count [APP]                    the number of records the plain reads deliver\n"
    "  check [--json]                 list every problem in the store\n"
    "  watch [--json] [APP...]        print what differs between the states it sees\n"
    "  dump [--json|--xml] [APP...]   write the registry out, every value typed\n"
    "  load [--dry-run] [--replace] [--json] FILE|-\n"
    "                                 make the store hold what a dump holds\n"
    "\n"
    "Options:\n"
    "  --debug        turn the library's debugging on for this run: its GOTO\n"
    "                 and CONTINUE lines go to standard error as well as to\n"
    "                 the system log\n"
    "  -h, --help     show this help, or a command's help after the command\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 on success, 1 when a thing asked for is not there or the\n"
    "store has problems, 2 on a usage error, 3 when a dry run finds\n"
    "something to change.\n";

const Command *findCommand(const std::string &name)
{
    for (const auto &c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

UsageError noSuchCommand(const std::string &name)
{
    std::vector<std::string> names = {"help"};
    for (const auto &c : kCommands)
        names.push_back(c.name);
    return UsageError("", "there is no command named '" + displayText(name) + "'" +
                              didYouMean(name, names));
}

int run(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    while (!args.empty() && args[0] == "--debug") {
        zav::debugToStandardError();
        args.erase(args.begin());
    }
    if (args.empty()) {
        std::fputs(kMainHelp, stderr);
        return 2;
    }
    const std::string command = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "-h" || command == "--help") return std::fputs(kMainHelp, stdout), 0;
    if (command == "--version") return std::printf("zavrec %s\n", ZAVREC_VERSION), 0;
    if (command == "help") {
        if (rest.empty()) return std::fputs(kMainHelp, stdout), 0;
        if (rest.size() > 1)
            throw UsageError("",
                             "too many arguments: '" + displayText(rest[1]) + "' is not expected");
        const Command *c = findCommand(rest[0]);
        if (!c) throw noSuchCommand(rest[0]);
        return std::fputs(c->help, stdout), 0;
    }
    const Command *c = findCommand(command);
    if (!c) {
        if (command.size() > 1 && command[0] == '-')
            throw UsageError("", "unknown option '" + displayText(command) + "'" +
                                     didYouMean(command, {"--debug", "--help", "--version"}));
        throw noSuchCommand(command);
    }
    return c->handler(rest);
}

} // namespace
} // namespace zavrec
// Output that did not reach its file (a full disk, a closed pipe) must not
// pass for success in a script.
static int finishOutput(int status)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "zavrec: the output could not be written: %s\n", std::strerror(errno));
        return status == 0 ? 1 : status;
    }
    return status;
}

// Memory that ran out, wherever it showed: status 1.
static int outOfMemory()
{
    std::fflush(stdout);
    std::fputs("zavrec: out of memory\n", stderr);
    return 1;
}

int main(int argc, char **argv)
{
    try {
        return finishOutput(zavrec::run(argc, argv));
    } catch (const zavrec::UsageError &e) {
        if (e.outOfMemory) return outOfMemory();
        std::fflush(stdout);
        std::fprintf(stderr, "zavrec: %s\n", e.what());
        if (e.command.empty())
            std::fprintf(stderr, "Try 'zavrec --help'.\n");
        else
            std::fprintf(stderr, "Try 'zavrec %s --help'.\n", e.command.c_str());
        return 2;
    } catch (const zavrec::Failure &e) {
        if (e.outOfMemory) return outOfMemory();
        std::fflush(stdout);
        std::fprintf(stderr, "zavrec: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc &) {
        return outOfMemory();
    } catch (const std::exception &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zavrec: %s\n", e.what());
        return 1;
    }
}
