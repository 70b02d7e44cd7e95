// Output a terminal can trust: names holding C1 controls, bidirectional
// overrides, DEL, tabs and line ends, and paths holding escape sequences and
// bytes that are not UTF-8, shown escaped by every command that prints for
// a person, and kept exactly (escaped as JSON allows) by every JSON output.
#include "ToolFixture.hpp"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tooltest;

// True when nothing in the text could act on a terminal: valid UTF-8, no
// control character but the line ends, no bidirectional control.
bool terminalSafe(const std::string &s, std::string *why)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (n == 0 || i + n > s.size())
            return *why = "a byte that is not UTF-8 at " + std::to_string(i), false;
        uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return *why = "a byte that is not UTF-8 at " + std::to_string(i), false;
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        bool control = (cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp <= 0x9F);
        bool bidi = cp == 0x061C || cp == 0x200E || cp == 0x200F ||
                    (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
        if (control || bidi)
            return *why = "U+" + std::to_string(cp) + " at " + std::to_string(i), false;
        i += n;
    }
    return true;
}

#define EXPECT_TERMINAL_SAFE(text)                                                                 \
    do {                                                                                           \
        std::string why_;                                                                          \
        EXPECT_TRUE(terminalSafe(text, &why_)) << why_ << " in:\n" << (text);                      \
    } while (0)

// Names a store can hold (XML carries all of them) that would drive or
// deceive a terminal.
const char kHostile[] = "{'Evil\\u202egnp.exe':[{'name':'Clear\\u009b2J','region':0,'language':0,"
                        "'version':0,'information':0},"
                        "{'name':'Tab\\there\\nno problems found','region':0,'language':0,"
                        "'version':0,'information':0},"
                        "{'name':'Del\\x7f\\\\e','region':0,'language':0,'version':0,"
                        "'information':0},"
                        "{'name':'Clear\\u009b2J','region':0,'language':0,'version':0,"
                        "'information':0}]}";

TEST_F(ToolTest, HumanOutputEscapesWhatWouldActOnATerminal)
{
    writeStore(kHostile);
    const std::string app = "Evil\xE2\x80\xAEgnp.exe";
    std::string file = tempFile();
    writeFile(file, "{\"" + std::string("Evil\\u202egnp.exe") + "\": [{\"name\": \"New\"}]}");
    const std::vector<std::vector<std::string>> commands = {
        {"list"},
        {"show", app,
         "Clear\xC2\x9B"
         "2J"},
        {"check"},
        {"load", "--dry-run", file},
        {"count", "Evil\xE2\x80\xAE"},
    };
    for (const auto &args : commands) {
        SCOPED_TRACE(args[0]);
        Result r = zavrec(args);
        EXPECT_TERMINAL_SAFE(r.out);
        EXPECT_TERMINAL_SAFE(r.err);
    }
    Result list = zavrec({"list"});
    EXPECT_NE(list.out.find("Evil\\u202egnp.exe  Clear\\x9b2J "), std::string::npos) << list.out;
    // A line end in a name cannot start a line of its own.
    EXPECT_NE(list.out.find("Tab\\there\\nno problems found"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("Del\\x7f\\\\e "), std::string::npos) << list.out;
    Result show = zavrec({"show", app,
                          "Clear\xC2\x9B"
                          "2J"});
    EXPECT_NE(show.out.find("application:        Evil\\u202egnp.exe\n"), std::string::npos);
    Result check = zavrec({"check"});
    EXPECT_NE(check.out.find("\"Evil\\u202egnp.exe\"[3] \"Clear\\x9b2J\": the name is also "
                             "that of record 0"),
              std::string::npos)
        << check.out;
    EXPECT_NE(
        zavrec({"load", "--dry-run", file}).out.find("added \"Evil\\u202egnp.exe\"[4] \"New\""),
        std::string::npos);
    // Names from the command line, in messages.
    Result missing = zavrec({"list", "Esc\x1b[2J"});
    EXPECT_EQ(missing.err, "zavrec: there is no application named 'Esc\\e[2J' in the store\n");
    Result absent = zavrec({"show", "Nobody\xE2\x80\xAE", "R"});
    EXPECT_EQ(absent.err, "zavrec: there is no application named 'Nobody\\u202e' in the store\n");
    unlink(file.c_str());
}

TEST_F(ToolTest, JsonOutputKeepsTheExactText)
{
    writeStore(kHostile);
    const std::string names = "print(ascii(sorted(n for a in d['applications'] for n in\n"
                              "  [a['name']] + [r['name'] for r in a['records']])))\n";
    Result list = zavrec({"list", "--json"});
    EXPECT_TERMINAL_SAFE(list.out);
    EXPECT_EQ(viaJson(list.out, names),
              "['Clear\\x9b2J', 'Clear\\x9b2J', 'Del\\x7f\\\\e', 'Evil\\u202egnp.exe', "
              "'Tab\\there\\nno problems found']\n");
    Result dump = zavrec({"dump"});
    EXPECT_TERMINAL_SAFE(dump.out);
    Result check = zavrec({"check", "--json"});
    EXPECT_TERMINAL_SAFE(check.out);
}

// Paths come from the environment and the file system: an escape sequence
// and a byte that is not UTF-8 in the local domain's root. JSON writes such
// a byte as the lone surrogate \udcXX, which Python's "surrogateescape"
// turns back into the byte.
TEST_F(ToolTest, PathsWithEscapesAndStrayBytes)
{
    const std::string odd = root() + "/dir\x1b[31m\xff";
    zavtest::makeDirs(odd);
    const char *saved = std::getenv("ZAV_LOCAL_DOMAIN_ROOT");
    const std::string previous = saved ? saved : "";
    setenv("ZAV_LOCAL_DOMAIN_ROOT", odd.c_str(), 1);
    Result where = zavrec({"where"});
    Result check = zavrec({"check", "--json"});
    setenv("ZAV_LOCAL_DOMAIN_ROOT", previous.c_str(), 1);

    EXPECT_EQ(where.status, 0) << where.err;
    EXPECT_TERMINAL_SAFE(where.out);
    EXPECT_NE(where.out.find("layout:         Mac folders below " + root() +
                             "/dir\\e[31m\\xff (ZAV_LOCAL_DOMAIN_ROOT)\n"
                             "preferences:    " +
                             root() + "/dir\\e[31m\\xff/Library/Preferences\n"),
              std::string::npos)
        << where.out;
    EXPECT_TERMINAL_SAFE(check.out);
    EXPECT_NE(check.out.find("dir\\u001b[31m\\udcff/Library"), std::string::npos) << check.out;
    EXPECT_EQ(viaJson(check.out,
                      "import sys\n"
                      "sys.stdout.buffer.write(d['store'].encode('utf-8','surrogateescape'))\n"),
              odd + "/Library/Preferences/" + zavtest::storeFileName());
}

} // namespace
