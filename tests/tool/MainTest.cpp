// The command line as a whole: help and version, the usage errors of every
// command with their exit status 2, and output that cannot be written.
#include "ToolFixture.hpp"

#include <string>
#include <vector>

namespace {

using namespace tooltest;

TEST_F(ToolTest, UsageErrorsExitTwoWithAClearMessage)
{
    const std::string name32(32, 'x');
    const struct {
        std::vector<std::string> args;
        std::string message;
        std::string command; // for the "Try" line
    } cases[] = {
        {{"frobnicate"}, "there is no command named 'frobnicate'", ""},
        {{"--frobnicate"}, "unknown option '--frobnicate'", ""},
        {{"help", "frobnicate"}, "there is no command named 'frobnicate'", ""},
        {{"list", "--tree"}, "unknown option '--tree' for 'zavrec list'", "list"},
        // A slip of a key or two is named; a short word allows only one.
        {{"lst"}, "there is no command named 'lst'; did you mean 'list'?", ""},
        {{"chekc"}, "there is no command named 'chekc'; did you mean 'check'?", ""},
        {{"help", "wacth"}, "there is no command named 'wacth'; did you mean 'watch'?", ""},
        {{"xy"}, "there is no command named 'xy'", ""},
        {{"--verison"}, "unknown option '--verison'; did you mean '--version'?", ""},
        {{"list", "--jsn"},
         "unknown option '--jsn' for 'zavrec list'; did you mean '--json'?",
         "list"},
        {{"load", "--replce", "f"},
         "unknown option '--replce' for 'zavrec load'; did you mean '--replace'?",
         "load"},
        {{"write", "A", "B", "--region", ""}, "the region code is empty", "write"},
        {{"write", "A", "B", "--language="}, "the language code is empty", "write"},
        {{"dump", "--json", "--xml"}, "--json and --xml cannot be given together", "dump"},
        {{"dump", "A", name32},
         "the application name '" + name32 + "' is 32 bytes long; a name holds at most 31 bytes",
         "dump"},
        {{"watch", ""}, "the application name is empty", "watch"},
        {{"load"}, "missing argument: zavrec load [--dry-run] [--replace] FILE|-", "load"},
        {{"load", "a", "b"}, "too many arguments: 'b' is not expected", "load"},
        {{"where", "extra"}, "too many arguments: 'extra' is not expected", "where"},
        {{"show", "A"}, "missing arguments: zavrec show APP NAME", "show"},
        {{"show", "A", "B", "C"}, "too many arguments: 'C' is not expected", "show"},
        {{"show", "--json=yes", "A", "B"}, "the option '--json' takes no value", "show"},
        {{"write", "A"}, "missing arguments: zavrec write APP NAME [options]", "write"},
        {{"write", "A", "B", "--region"}, "the option '--region' needs a value", "write"},
        {{"write", "A", "B", "--region", "ABCDE"},
         "the region code 'ABCDE' is longer than four characters",
         "write"},
        {{"write", "A", "B", "--language=\xC3\xA9"},
         "the language code '\xC3\xA9' holds a character that is not printable ASCII",
         "write"},
        {{"write", "A", "B", "--version", "4\t2"},
         "the version code '4\\t2' holds a character that is not printable ASCII",
         "write"},
        {{"write", "A", "B", "--flag", "32=on"},
         "the flag '32=on' is not of the form 31|30|29=on|off",
         "write"},
        {{"write", "A", "B", "--flag", "31=yes"},
         "the flag '31=yes' is not of the form 31|30|29=on|off",
         "write"},
        {{"write", "A", "B", "--flag", "31"},
         "the flag '31' is not of the form 31|30|29=on|off",
         "write"},
        {{"write", "A", name32},
         "the record name '" + name32 + "' is 32 bytes long; a name holds at most 31 bytes",
         "write"},
        {{"write", name32, "B"},
         "the application name '" + name32 + "' is 32 bytes long; a name holds at most 31 bytes",
         "write"},
        {{"write", "A", "B\xFF"}, "the record name 'B\\xff' is not valid UTF-8 text", "write"},
        {{"write", "A", "B\nC"}, "the record name 'B\\nC' holds a control character", "write"},
        {{"delete"}, "missing argument: zavrec delete APP [NAME]", "delete"},
        {{"delete", "A", "B", "C"}, "too many arguments: 'C' is not expected", "delete"},
        {{"appinfo", "A", "B", "--set"}, "the option '--set' needs a value", "appinfo"},
        {{"appinfo", "A", "B", "--set="}, "the path given to --set is empty", "appinfo"},
        {{"count", "A", "B"}, "too many arguments: 'B' is not expected", "count"},
        {{"count", name32},
         "the application name '" + name32 + "' is 32 bytes long; a name holds at most 31 bytes",
         "count"},
        {{"check", "A"}, "too many arguments: 'A' is not expected", "check"},
        {{"help", "show", "list"}, "too many arguments: 'list' is not expected", ""},
        {{"show"}, "missing arguments: zavrec show APP NAME", "show"},
        {{"show", "--json"}, "missing arguments: zavrec show APP NAME", "show"},
        {{"appinfo", "A"}, "missing arguments: zavrec appinfo APP NAME [--set PATH]", "appinfo"},
        {{"appinfo", "A", "B", "--path", "/"},
         "unknown option '--path' for 'zavrec appinfo'",
         "appinfo"},
        {{"write", "A", "B", "--flag"}, "the option '--flag' needs a value", "write"},
        {{"write", "A", "B", "--region", "U\xFF"},
         "the region code 'U\\xff' holds a character that is not printable ASCII",
         "write"},
        {{"write", "A", "B", "--version", "42000"},
         "the version code '42000' is longer than four characters",
         "write"},
        {{"write", "A", "B", "-v", "420"}, "unknown option '-v' for 'zavrec write'", "write"},
        {{"write", "A", "B", "C"}, "too many arguments: 'C' is not expected", "write"},
        {{"write", "A", ""}, "the record name is empty", "write"},
        {{"write", "", "B"}, "the application name is empty", "write"},
        {{"show", "A", ""}, "the record name is empty", "show"},
        {{"list", "A", ""}, "the application name is empty", "list"},
        {{"list", "A", name32},
         "the application name '" + name32 + "' is 32 bytes long; a name holds at most 31 bytes",
         "list"},
        {{"delete", "A", name32},
         "the record name '" + name32 + "' is 32 bytes long; a name holds at most 31 bytes",
         "delete"},
        // A name to be stored holds no control character; one looked up
        // may (a store may hold it).
        {{"appinfo", "A", "B\x01", "--set", "/"},
         "the record name 'B\\x01' holds a control character",
         "appinfo"},
        {{"write", "--escaped", "A", "B\\x00"},
         "the record name 'B\\x00' holds a control character",
         "write"},
        {{"write", "--escaped", "A", "B\\ud800"},
         "the record name 'B\\ud800' holds a lone surrogate, which no save could write",
         "write"},
        {{"show", "--escaped", "A", "B\\q"},
         "the record name 'B\\\\q' cannot be read with --escaped: \\q is no escape",
         "show"},
        {{"show", "--escaped", "A", "B\\x4"},
         "the record name 'B\\\\x4' cannot be read with --escaped: \\x is not followed by two "
         "hexadecimal digits",
         "show"},
    };
    writeStore("{'A':[" + rec("B", "US  ", "en  ", "100 ", 0) + "]}");
    const std::string before = readFile(storePath());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        Result r = zavrec(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        std::string tryLine = c.command.empty() ? "Try 'zavrec --help'.\n"
                                                : "Try 'zavrec " + c.command + " --help'.\n";
        EXPECT_EQ(r.err, "zavrec: " + c.message + "\n" + tryLine);
        EXPECT_EQ(readFile(storePath()), before);
    }
}

TEST_F(ToolTest, NoArgumentsIsAUsageError)
{
    Result r = zavrec({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("usage: zavrec [--debug] <command>", 0), 0u) << r.err;
    EXPECT_FALSE(fileExists(storePath()));
}

TEST_F(ToolTest, HelpAndVersion)
{
    for (std::string command : {"where", "list", "show", "write", "delete", "appinfo", "count",
                                "check", "watch", "dump", "load"}) {
        for (const auto &args : std::vector<std::vector<std::string>>{
                 {command, "--help"}, {command, "-h"}, {"help", command}}) {
            Result r = zavrec(args);
            EXPECT_EQ(r.status, 0) << command;
            EXPECT_EQ(r.out.rfind("usage: zavrec " + command, 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
    Result help = zavrec({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: zavrec [--debug] <command>", 0), 0u);
    Result version = zavrec({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zavrec 1.0.0\n");
    EXPECT_FALSE(fileExists(storePath()));
}

// A write to /dev/full fails with "No space left on device". Short output may sit in a buffer
// until the program ends, so the tool has to check its last flush as well, or it would report
// success for output that was lost.
TEST_F(ToolTest, OutputThatCannotBeWrittenIsAFailure)
{
    writeStore("{'App':[" + rec("R", "US  ", "en  ", "100 ", 0) + "]}");
    // The four cases print through different paths: a table, JSON, the help text and a bare count.
    // None of them may skip the check, not even the help, which does not need the store.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"list"}, {"show", "--json", "App", "R"}, {"--help"}, {"count"}}) {
        SCOPED_TRACE(args[0]);
        // The second argument sends standard output to the full device. Standard error is still
        // captured, which is how the message can be compared.
        Result r = zavrec(args, "/dev/full");
        // The command line itself was right, so this is status 1 and not 2, and no hint about the
        // help follows the message.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "zavrec: the output could not be written: No space left on device\n");
    }
}

} // namespace
