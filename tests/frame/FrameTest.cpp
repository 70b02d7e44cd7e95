// The diagnostic lines with debugging on (as every test program runs), the
// console lines, and the identification strings in the library file.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <string>

#include "TestSupport.hpp"
#include "frame/Frame.hpp"

using namespace zavtest;

namespace {

int ZAVExampleCheckingFunction(bool fail);

// A check that ZAVExampleCheckingFunction hands to a helper: its line still
// names the function the check is documented under, not the helper.
bool exampleHelperPasses(bool fail)
{
    if (!fail) return true;
    ZAV_GOTO(ZAVExampleCheckingFunction, 4711);
    return false;
}

int ZAVExampleCheckingFunction(bool fail)
{
    if (!exampleHelperPasses(fail)) return 0;
    for (int i = 0; i < 3; ++i) {
        if (i == 1) {
            ZAV_CONTINUE(ZAVExampleCheckingFunction, 4712);
            continue;
        }
    }
    return 1;
}

TEST(DiagnosticLines, GotoAndContinueLinesHaveTheirExactForm)
{
    // The exact lines below depend on the switch being on; with it off, none would be written.
    ASSERT_EQ(DebugEnabled(), 1);
    clearSyslogLines();
    ZAVLogGoto("ZAVRecArrayWriteCore", 469);
    // The largest 32-bit unsigned value: printed as a signed 32-bit number it would come out as
    // -1.
    ZAVLogContinue("ZAVRecArrayReadCore", 4294967295ul);
    const std::vector<std::string> want = {"ZAVRecLib:ZAVRecArrayWriteCore:469\tGOTO",
                                           "ZAVRecLib:ZAVRecArrayReadCore:4294967295\tCONTINUE"};
    EXPECT_EQ(takeSyslogLines(), want);
}

TEST(DiagnosticLines, MacrosNameTheFunctionTheCheckIsDocumentedUnder)
{
    clearSyslogLines();
    EXPECT_EQ(ZAVExampleCheckingFunction(false), 1);
    EXPECT_EQ(takeSyslogLines(),
              std::vector<std::string>{"ZAVRecLib:ZAVExampleCheckingFunction:4712\tCONTINUE"});
    EXPECT_EQ(ZAVExampleCheckingFunction(true), 0);
    EXPECT_EQ(takeSyslogLines(),
              std::vector<std::string>{"ZAVRecLib:ZAVExampleCheckingFunction:4711\tGOTO"});
}

TEST(DiagnosticLines, ConsoleLineGoesToStandardErrorWithItsArguments)
{
    std::string err = captureStderr([] {
        ZAVConsole(CFSTR("all count %i"), -3);
        ZAVConsole(CFSTR("minimum version (%lu) vs ZAV(%lu)"), 4200ul, 4199ul);
    });
    // The newline in the searched text shows that nothing follows the message; what stands before
    // it is left to the next test.
    EXPECT_NE(err.find("all count -3\n"), std::string::npos) << err;
    EXPECT_NE(err.find("minimum version (4200) vs ZAV(4199)\n"), std::string::npos) << err;
    // One line per call.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

// As NSLog writes it: date and time, the process's name and id, the text.
TEST(DiagnosticLines, ConsoleLineCarriesDateTimeProcessNameAndId)
{
    const std::string err = captureStderr([] { ZAVConsole(CFSTR("count %i"), 7); });
    const std::regex form(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} ([^ \[]+)\[(\d+)\] count 7\n$)");
    // The matches point into err, so err must be a named string that outlives them.
    std::smatch m;
    // regex_match must cover the whole text, so any extra output fails as well. The name group
    // stops at a blank or "[", which keeps the process id apart.
    ASSERT_TRUE(std::regex_match(err, m, form)) << err;
    EXPECT_EQ(m[1].str(), program_invocation_short_name);
    EXPECT_EQ(m[2].str(), std::to_string(getpid()));
}

TEST(Keys, AreTheStoreKeysAndMadeOnce)
{
    const zav::Keys &k = zav::keys();
    const std::pair<CFStringRef, const char *> expected[] = {
        {k.name, "name"},       {k.region, "region"},           {k.language, "language"},
        {k.version, "version"}, {k.information, "information"}, {k.appinfo, "appinfo"},
        {k.path, "path"},       {k.creator, "creator"}};
    for (auto &[key, text] : expected) {
        // Ample for the longest key, "information", with 11 characters and a NUL.
        char buf[32];
        ASSERT_TRUE(key);
        ASSERT_TRUE(CFStringGetCString(key, buf, sizeof buf, kCFStringEncodingUTF8));
        EXPECT_STREQ(buf, text);
    }
    // The same address from a second call shows that the set is not built anew.
    EXPECT_EQ(&zav::keys(), &k);
}

TEST(Identity, LibraryFileCarriesItsIdentificationStrings)
{
    // Searches the built library as plain bytes, without calling into it.
    const std::string bytes = readFile(ZAV_TEST_BINARY_DIR "/src/libZAVRecLib.so");
    ASSERT_FALSE(bytes.empty());
    // The first string names the machine type, so the library must have been built for the kind of
    // machine that runs this test; on x86_64 it is "@(#)ZAVRecLib (x86_64)".
    struct utsname machine;
    ASSERT_EQ(uname(&machine), 0);
    const std::string name = storeFileName();
    // Cuts the ten characters of ".ZAV.plist" off the end, so the store's file name must end with
    // them.
    const std::string prefix = name.substr(0, name.size() - strlen(".ZAV.plist"));
    // The last entry, the bare mark, also begins the other strings. Only the NUL required on both
    // sides makes its search prove a string of its own.
    for (const std::string &s :
         {std::string("@(#)ZAVRecLib (") + machine.machine + ")", "@(#)" + prefix + ".ZAVRecLib",
          std::string("@(#)1.0.0.3019"), std::string("@(#)")}) {
        // Each as a whole NUL-terminated string, as `what` reads them.
        EXPECT_NE(bytes.find('\0' + s + '\0'), std::string::npos) << s;
    }
}

} // namespace
