// zavrec load: every kind of bad input refused whole with its place and the
// store left byte for byte (and its time) as it was; merging and replacing;
// a second load of the same file saving nothing; the dry run's exit status;
// one hold of the writers' lock and one save.
#include "ToolFixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace tooltest;

// Adds an input file to the tool's fixture. Each test has its own fixture object, and with it its
// own file.
class LoadTest : public ToolTest {
  protected:
    void SetUp() override
    {
        // The base fixture has to be set up first, and an override does not call it by itself.
        ToolTest::SetUp();
        file_ = tempFile();
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the input file goes first, then what the base
        // fixture made.
        unlink(file_.c_str());
        ToolTest::TearDown();
    }
    // Writes the content to the input file and runs load on it, with the options between the
    // command and the path: {"--replace"} becomes load --replace FILE. The options are taken by
    // value, so callers can pass the same vector again in a loop.
    Result load(const std::string &content, std::vector<std::string> options = {})
    {
        writeFile(file_, content);
        options.insert(options.begin(), "load");
        options.push_back(file_);
        return zavrec(options);
    }
    // The path of the input file. Every call of load overwrites its content, so a test can load
    // several texts in turn.
    std::string file_;
};

TEST_F(LoadTest, BadInputIsRefusedWholeWithItsPlace)
{
    const std::string good = "{\"name\": \"R\"}";
    const struct {
        std::string content, message;
    } cases[] = {
        {"", "is empty"},
        {"  \n", "is empty"},
        {"hello", "line 1: neither JSON nor a property list"},
        {"{\"A\": [", "line 1, column 8: the text ends where a value was expected"},
        {"{\"A\": [],\n \"B\": [} ", "line 2, column 8: unexpected character '}'"},
        {"{\"A\": []} x", "line 1, column 11: text after the end of the JSON value"},
        {"{\"A\": [], \"A\": []}", "line 1, column 11: the name \"A\" stands twice in this object"},
        {"{\"A\": [{\"name\": \"R\", \"name\": \"S\"}]}",
         "line 1, column 22: the name \"name\" stands twice in this object"},
        // A text no save could write, which a save would need here.
        {"{\"A\": [{\"name\": \"\\ud800\"}]}",
         "line 1: \"A\"[0][\"name\"]: the text \"\\ud800\" holds the lone surrogate U+D800, "
         "which XML 1.0 cannot carry"},
        {"{\"A\": [{\"name\": \"\xff\"}]}", "line 1, column 18: a byte that is not UTF-8 text"},
        {"[]", "line 1: the top level is a list, not an object of applications"},
        {"{\"A\": {}}",
         "line 1: \"A\": an application's value is a list of records, not a dictionary"},
        {"{\"A\": [\"R\"]}", "line 1: \"A\"[0]: a record is a dictionary, not a string"},
        {"{\"A\": [{\"region\": {\"$code\": \"US\"}}]}",
         "line 1: \"A\"[0]: the record has no \"name\""},
        {"{\"A\": [{\"name\": 5}]}",
         "line 1: \"A\"[0][\"name\"]: \"name\" is a number, not a string"},
        {"{\"A\": [{\"name\": \"\"}]}", "line 1: \"A\"[0][\"name\"]: the record name is empty"},
        {"{\"A\": [{\"name\": \"" + std::string(32, 'n') + "\"}]}",
         "line 1: \"A\"[0][\"name\"]: the record name is 32 bytes long; a name holds at most 31 "
         "bytes"},
        {"{\"\": [" + good + "]}", "line 1: \"\": the application name is empty"},
        {"{\"A\": [" + good + ",\n " + good + "]}",
         "line 2: \"A\"[1]: the name \"R\" is also that of record 0; the reads by name would reach "
         "only the first"},
        {"{\"A\": [{\"name\": \"R\", \"region\": {\"$code\": \"USAXX\"}}]}",
         "line 1: \"A\"[0][\"region\"]: the code 'USAXX' is 5 bytes long; a code holds at most "
         "four"},
        {"{\"A\": [{\"name\": \"R\", \"region\": {\"$code\": \"\"}}]}",
         "line 1: \"A\"[0][\"region\"]: the code is empty"},
        {"{\"A\": [{\"name\": \"R\", \"region\": {\"$code\": \"\\u0100\"}}]}",
         "line 1: \"A\"[0][\"region\"]: the code '\xc4\x80' holds a character above U+00FF; each "
         "character of a code stands for one byte"},
        {"{\"A\": [{\"name\": \"R\", \"region\": \"US\"}]}",
         "line 1: \"A\"[0][\"region\"]: \"region\" is \"US\"; a code is {\"$code\": \"ABCD\"} or a "
         "signed 32-bit integer"},
        {"{\"A\": [{\"name\": \"R\", \"information\": 4294967295}]}",
         "line 1: \"A\"[0][\"information\"]: \"information\" is 4294967295; the flag word is a "
         "signed 32-bit integer"},
        {"{\"A\": [{\"name\": \"R\", \"version\": {\"$real\": \"1.0\"}}]}",
         "line 1: \"A\"[0][\"version\"]: \"version\" is 1.0; a code is {\"$code\": \"ABCD\"} or a "
         "signed 32-bit integer"},
        {"{\"A\": [{\"name\": \"R\", \"x\": 9007199254740992}]}",
         "line 1: \"A\"[0][\"x\"]: 9007199254740992 lies beyond +-(2^53 - 1), where JSON readers "
         "may round it; it is written {\"$integer\": \"9007199254740992\"}"},
        {"{\"A\": [{\"name\": \"R\", \"x\": 1.5}]}",
         "line 1: \"A\"[0][\"x\"]: 1.5 is not an integer; a real is written {\"$real\": \"1.5\"}"},
        {"{\"A\": [{\"name\": \"R\", \"x\": null}]}",
         "line 1: \"A\"[0][\"x\"]: null is no property-list value"},
        {"{\"A\": [{\"name\": \"R\", \"x\": {\"$integer\": \"18446744073709551616\"}}]}",
         "line 1: \"A\"[0][\"x\"]: 18446744073709551616 is above the unsigned 64-bit range"},
        {"{\"A\": [{\"name\": \"R\", \"x\": {\"$integer\": \"012\"}}]}",
         "line 1: \"A\"[0][\"x\"]: \"012\" is not a decimal integer"},
        {"{\"A\": [{\"name\": \"R\", \"x\": {\"$date\": \"2026-02-30T00:00:00Z\"}}]}",
         "line 1: \"A\"[0][\"x\"]: \"2026-02-30T00:00:00Z\" is not a date of the form "
         "2026-01-31T12:00:00Z"},
        // What the file holds is shown escaped, as every text for a terminal.
        {"{\"A\": [{\"name\": \"R\", \"x\": {\"$date\": \"\\u001b[2J\"}}]}",
         "line 1: \"A\"[0][\"x\"]: \"\\e[2J\" is not a date of the form 2026-01-31T12:00:00Z"},
        {"{\"A\": [{\"name\": \"R\", \"x\": {\"$\\u009b\": 1}}]}",
         "line 1: \"A\"[0][\"x\"]: there is no type \"$\\x9b\"; a dictionary whose only key "
         "begins with \"$\" is written {\"$dict\": {...}}"},
        {"{\"A\": [{\"name\": \"R\", \"x\": {\"$data\": \"AAH\"}}]}",
         "line 1: \"A\"[0][\"x\"]: the data is not base64 text"},
        {"{\"A\": [{\"name\": \"R\", \"x\": {\"$real\": \"1e999\"}}]}",
         "line 1: \"A\"[0][\"x\"]: \"1e999\" is not a real number a double can hold"},
        {"{\"A\": [{\"name\": \"R\", \"x\": {\"$when\": \"now\"}}]}",
         "line 1: \"A\"[0][\"x\"]: there is no type \"$when\"; a dictionary whose only key begins "
         "with \"$\" is written {\"$dict\": {...}}"},
        {"{\"A\": [{\"name\": \"R\", \"x\": \"a\\u0001b\"}]}",
         "line 1: \"A\"[0][\"x\"]: the text \"a\\x01b\" holds U+0001, which XML 1.0 cannot carry"},
        {"{\"A\": [{\"name\": \"R\", \"appinfo\": {\"path\": \"/x\"}}]}",
         "line 1: \"A\"[0][\"appinfo\"]: the application information has no \"creator\"; the plain "
         "reads would never accept the record"},
        {"{\"A\": [{\"name\": \"R\", \"appinfo\": {\"path\": \"/x\", \"creator\": \"MrGlX\"}}]}",
         "line 1: \"A\"[0][\"appinfo\"][\"creator\"]: the creator code 'MrGlX' is 5 bytes long; a "
         "code holds at most four"},
        {"<plist><dict>", "is not a valid property list: line 1: no element found"},
        {zavtest::plistlibDumps("{'A':[{'name':'R','region':'US'}]}"),
         "\"A\"[0][\"region\"]: \"region\" is \"US\"; a code is {\"$code\": \"ABCD\"} or a signed "
         "32-bit integer"},
        {"<plist><dict><key>A</key><array/>\n<key>A</key><array/></dict></plist>",
         "line 2: the application \"A\" stands twice in one dictionary (first on line 1); only one "
         "copy could be kept"},
    };
    writeStore("{'A':[" + rec("Old", "US  ", "en  ", "100 ", 0) + "]}");
    const FileState before = fileState(storePath());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        for (const auto &options : std::vector<std::vector<std::string>>{{}, {"--replace"}}) {
            Result r = load(c.content, options);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "zavrec: " + file_ + (c.message.rfind("is ", 0) == 0 ? " " : ": ") +
                                 c.message + "\n");
            EXPECT_TRUE(fileState(storePath()) == before) << "the store changed";
        }
    }
    // Standard input is named as such.
    std::string script = "exec " + kTool + " load - <\"$1\"";
    writeFile(file_, "{\"A\": [{}]}");
    Result piped = run("sh", {"-c", script, "sh", file_});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "zavrec: standard input: line 1: \"A\"[0]: the record has no \"name\"\n");
    EXPECT_TRUE(fileState(storePath()) == before);
}

// One file brings each case of a merge: a record changed, a record added to an existing list, a
// new application, and an application without records. The printed report and the stored result
// are both compared whole.
TEST_F(LoadTest, MergeWritesTheFilesRecordsKeyByKeyAndKeepsTheRest)
{
    std::string apps = domain().appsDir();
    // Only Here.app is made. Gone.app never exists, so 'Change' starts out refused, and pointing
    // it at Here.app is what earns the "now accepted" in the report.
    zavtest::makeBundle(apps + "/Here.app", zavtest::infoPlist({}), "MrGl");
    // 'Keep' stands at index 0 and 'Change' at index 1, so the new record is appended at index 2.
    // The extra keys 'extra' and 'note' are there to show that a merge carries along keys it was
    // not given.
    writeStore("{'A':[" + rec("Keep", "US  ", "en  ", "100 ", 0, ",'extra':1") + "," +
               rec("Change", "DE  ", "de  ", "150 ", 0,
                   appinfo(apps + "/Gone.app", "MrGl") + ",'note':'x'") +
               "],'Other':[" + rec("O", "US  ", "en  ", "100 ", 0) + "]}");
    Result r = load("{\"A\": [{\"name\": \"Change\", \"version\": {\"$code\": \"160\"},\n"
                    "          \"appinfo\": {\"path\": \"" +
                    apps +
                    "/Here.app\", \"creator\": \"MrGl\"}},\n"
                    "        {\"name\": \"New\", \"region\": {\"$code\": \"FR\"}}],\n"
                    " \"Fresh\": [{\"name\": \"F\", \"information\": -2147483648}],\n"
                    " \"Empty\": []}");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Records are reported with their index in the stored list and with codes filled up to four
    // bytes: "160" is shown as '160 ' and stored as 0x31363020, which is 825634848. Four blanks
    // are 538976288. The information -2147483648 has just bit 31 set and prints as 0x80000000.
    EXPECT_EQ(r.out,
              "changed \"A\"[1] \"Change\": version '150 ' -> '160 ', appinfo.path \"" + apps +
                  "/Gone.app\" -> \"" + apps +
                  "/Here.app\"; now accepted\n"
                  "added \"A\"[2] \"New\": region 'FR  ', language '    ', version '    ', "
                  "information 0x00000000; accepted\n"
                  "application added \"Fresh\"\n"
                  "added \"Fresh\"[0] \"F\": region '    ', language '    ', version '    ', "
                  "information 0x80000000; accepted\n");
    // "Change" keeps what the file does not name ("note", its region and
    // language); "Keep" and "Other" are untouched; a new record takes the
    // new record's codes for what the file leaves out; "Empty" brings no
    // record and is not made.
    EXPECT_EQ(zavtest::plistlibRepr(storePath()),
              "{'A': [{'extra': 1, 'information': 0, 'language': 1701716000, 'name': 'Keep', "
              "'region': 1431511072, 'version': 825241632}, {'appinfo': {'creator': 'MrGl', "
              "'path': '" +
                  apps +
                  "/Here.app'}, 'information': 0, 'language': 1684348960, "
                  "'name': 'Change', 'note': 'x', 'region': 1145380896, 'version': 825634848}, "
                  "{'information': 0, 'language': 538976288, 'name': 'New', 'region': 1179787296, "
                  "'version': 538976288}], 'Fresh': [{'information': -2147483648, 'language': "
                  "538976288, 'name': 'F', 'region': 538976288, 'version': 538976288}], 'Other': "
                  "[{'information': 0, 'language': 1701716000, 'name': 'O', 'region': 1431511072, "
                  "'version': 825241632}]}");
}

// A merge into a value that is no list is refused first, then the same file is loaded with
// --replace, which takes that value's place.
TEST_F(LoadTest, ReplaceGivesTheNamedApplicationsExactlyTheFilesLists)
{
    // 'Two' holds a language, a version and an extra key that the file does not name. A merge
    // would keep them, a replace must drop them.
    writeStore("{'A':[" + rec("One", "US  ", "en  ", "100 ", 0) + "," +
               rec("Two", "US  ", "en  ", "100 ", 0, ",'extra':1") +
               "],'B':'not a list','Other':[" + rec("O", "US  ", "en  ", "100 ", 0) + "]}");
    // Merging cannot go into a value that is not a list; nothing changes.
    const FileState before = fileState(storePath());
    const std::string file = "{\"A\": [{\"name\": \"Two\", \"region\": {\"$code\": \"US\"}},\n"
                             "        {\"name\": \"Three\"}],\n"
                             " \"B\": [{\"name\": \"R\"}]}";
    // The records for 'A' could have been merged, yet nothing is written: one application that
    // cannot take its records stops the whole load.
    Result merge = load(file);
    EXPECT_EQ(merge.status, 1);
    EXPECT_EQ(merge.out, "");
    EXPECT_EQ(merge.err, "zavrec: the value under the application 'B' in the store is a string, "
                         "not a list, so no record can be merged into it; 'zavrec load "
                         "--replace' gives it the file's list\n");
    EXPECT_TRUE(fileState(storePath()) == before);

    Result r = load(file, {"--replace"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Changed and added records carry their index in the new list, removed ones their index in the
    // old. So 'Two', which moves from 1 to 0, and 'One', which stood at 0, are both reported as
    // "A"[0]. The region is not mentioned, because 'US' from the file equals the stored 'US  '.
    EXPECT_EQ(r.out, "changed \"A\"[0] \"Two\": language 'en  ' -> '    ', version '100 ' -> "
                     "'    ', extra 1 -> none\n"
                     "added \"A\"[1] \"Three\": region '    ', language '    ', version '    ', "
                     "information 0x00000000; accepted\n"
                     "removed \"A\"[0] \"One\"\n"
                     "application changed \"B\": \"not a list\" -> a list of 1 record\n"
                     "added \"B\"[0] \"R\": region '    ', language '    ', version '    ', "
                     "information 0x00000000; accepted\n");
    // The lists are the file's, with a new record's codes for what it
    // leaves out; "Other" is not in the file and stays.
    EXPECT_EQ(zavtest::plistlibRepr(storePath()),
              "{'A': [{'information': 0, 'language': 538976288, 'name': 'Two', 'region': "
              "1431511072, 'version': 538976288}, {'information': 0, 'language': 538976288, "
              "'name': 'Three', 'region': 538976288, 'version': 538976288}], 'B': "
              "[{'information': 0, 'language': 538976288, 'name': 'R', 'region': 538976288, "
              "'version': 538976288}], 'Other': [{'information': 0, 'language': 1701716000, "
              "'name': 'O', 'region': 1431511072, 'version': 825241632}]}");
}

// Exit status 3 from a dry run means that a real load would change something, and 0 that it would
// not. A real load exits with 0 in both cases.
TEST_F(LoadTest, NothingToChangeMeansNoSaveAndTheDryRunSaysSo)
{
    writeStore("{'A':[" + rec("R", "US  ", "en  ", "100 ", 0) + "]}");
    // The file names only the version, so a merge leaves region and language as they are, while a
    // replace sets both to blanks.
    const std::string file = "{\"A\": [{\"name\": \"R\", \"version\": {\"$code\": \"420\"}}]}";

    Result dry = load(file, {"--dry-run"});
    EXPECT_EQ(dry.status, 3) << dry.err;
    EXPECT_EQ(dry.out, "changed \"A\"[0] \"R\": version '100 ' -> '420 '\n");
    const FileState original = fileState(storePath());

    // The merge takes the version from '100 ' to '420 '. The replace then still has work to do on
    // the same store, as 'US  ' and 'en  ' turn into blanks.
    for (const auto &mode : std::vector<std::vector<std::string>>{{}, {"--replace"}}) {
        SCOPED_TRACE(mode.empty() ? "merge" : "replace");
        Result first = load(file, mode);
        EXPECT_EQ(first.status, 0) << first.err;
        // Taken after the first load of this mode, as the state that the repeated loads must not
        // disturb.
        const FileState loaded = fileState(storePath());
        EXPECT_FALSE(loaded == original);
        // The same file again: nothing differs, so nothing is written, not
        // even the file's time, and standard output stays empty.
        usleep(20 * 1000);
        // Both the real load and the dry run are repeated. With nothing left to change the dry run
        // has to exit with 0 and not with 3. The short sleep before this gives any needless save a
        // later time than the first one.
        std::vector<std::string> dryMode = mode;
        dryMode.push_back("--dry-run");
        for (const auto &options : {mode, dryMode}) {
            Result again = load(file, options);
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(again.out + again.err, "");
            EXPECT_TRUE(fileState(storePath()) == loaded) << "a load with nothing to change saved";
        }
    }
    // The version in the store already is '420 ', and a merge does not look at keys the file
    // leaves out, so the blanks left by the replace are no difference.
    EXPECT_EQ(load(file).out, "") << "a merge after the replace had something to change";

    // Into no store at all: the dry run creates nothing.
    ASSERT_EQ(unlink(storePath().c_str()), 0);
    // Without a store every record is new, so the dry run reports the application and its record
    // as added and exits with 3.
    Result none = load(file, {"--dry-run"});
    EXPECT_EQ(none.status, 3);
    EXPECT_EQ(none.out, "application added \"A\"\nadded \"A\"[0] \"R\": region '    ', language "
                        "'    ', version '420 ', information 0x00000000; accepted\n");
    EXPECT_FALSE(fileExists(storePath()));
    // An object without applications asks for no change, so even with no store present the dry run
    // exits with 0, and the real load after it creates no file.
    Result empty = load("{}", {"--dry-run"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(load("{}").status, 0);
    EXPECT_FALSE(fileExists(storePath()));
}

// The load waits for the writers' lock, holds it across its load and its
// save, and saves once: one rename over the store, however many records.
TEST_F(LoadTest, OneHoldOfTheLockAndOneSave)
{
    writeStore("{'A':[" + rec("R", "US  ", "en  ", "100 ", 0) + "]}");
    writeFile(file_, "{\"A\": [{\"name\": \"R\", \"version\": {\"$code\": \"420\"}},"
                     " {\"name\": \"S\"}], \"B\": [{\"name\": \"T\"}]}");
    int lock = open((storePath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, domain().prefsDir().c_str(), IN_MOVED_TO), 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(zavrec({"load", file_}).status);
    // While the test holds the lock the load waits and changes nothing.
    ASSERT_TRUE(zavtest::waitForOpeners(storePath() + ".lock", kTool, 1, 30000))
        << "the load never reached the lock";
    EXPECT_EQ(zavtest::plistlibRepr(storePath()).find("'S'"), std::string::npos);
    // Another writer's change made while the load waits is kept: the load
    // reads the store only once it holds the lock.
    writeStore("{'A':[" + rec("R", "US  ", "fr  ", "100 ", 0) + "]}");
    char drain[4096];
    while (read(watch, drain, sizeof drain) > 0) {
    }
    flock(lock, LOCK_UN);
    close(lock);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    int renames = 0;
    char buf[4096];
    ssize_t n;
    while ((n = read(watch, buf, sizeof buf)) > 0)
        for (char *p = buf; p < buf + n;) {
            auto *e = reinterpret_cast<struct inotify_event *>(p);
            if (e->len && zavtest::storeFileName() == e->name) ++renames;
            p += sizeof(struct inotify_event) + e->len;
        }
    close(watch);
    EXPECT_EQ(renames, 1);
    Result show = zavrec({"show", "--json", "A", "R"});
    EXPECT_EQ(viaJson(show.out, "r=d['record']\nprint(repr(r['language']), repr(r['version']))\n"),
              "'fr  ' '420 '\n");
}

} // namespace
