// The fault injector of the sweep (tests/faults/injector) and the fault shim
// of the save's tests (tests/support/faults) put their faults in the C
// library's file-system calls by standing in for them. A build with other
// flags (Debian's _FORTIFY_SOURCE makes some opens __open_2) or a new call
// in the code adds a name the built binaries import; without a stand-in for
// it, the fault a test asks for never happens and a test of a failure sees a
// success, or a sweep misses points. Here every import of the built
// binaries is either intercepted or listed as touching no file.

#include "DynamicSymbols.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using zavexports::symbolNames;

struct Binary {
    const char *title;
    std::string path;
};

const std::vector<Binary> kLibraries = {{"libZAVRecLib.so.1", ZAV_TEST_ZAVRECLIB},
                                        {"libZAVCompat.so.1", ZAV_TEST_ZAVCOMPAT}};
const Binary kTool = {"zavrec", ZAV_TEST_ZAVREC};

// What the libraries import that touches no file, by name or by the
// beginning of a name ("str*"), with the reason.
struct NoFile {
    const char *why;
    std::vector<std::string> names;
};
const std::vector<NoFile> kTouchesNoFile = {
    {"the C++ runtime, the unwinder and a program's start",
     {"_Z*", "__cxa_*", "__gxx_personality_v0", "_Unwind_*", "_ITM_*", "__gmon_start__",
      "__tls_get_addr", "__once_proxy", "__stack_chk_fail", "__assert_fail", "__errno_location",
      "__register_atfork", "__libc_start_main"}},
    {"the sanitizers' runtime", {"__asan_*", "__ubsan_*", "__sanitizer_*", "__lsan_*"}},
    {"memory", {"malloc", "calloc", "realloc", "free"}},
    {"bytes and text in memory",
     {"mem*", "str*", "bcmp", "tolower", "atoi", "snprintf", "__memcpy_chk", "__strcpy_chk",
      "__snprintf_chk", "__isoc99_sscanf", "XML_*"}},
    {"numbers and time",
     {"floor", "trunc", "nan", "clock_gettime", "gmtime_r", "localtime_r", "timegm", "nanosleep"}},
    {"threads", {"pthread_*"}},
    {"the process: its environment, name, file mode mask and random bytes",
     {"getenv", "getpid", "getrandom", "umask", "__progname", "program_invocation_short_name"}},
    {"text conversions and locales, whose data files the C library reads for itself",
     {"iconv", "iconv_open", "iconv_close", "newlocale"}},
    {"the system log: a socket", {"syslog", "__syslog_chk"}},
    {"the descriptor of a folder stream", {"dirfd"}},
};

bool touchesNoFile(const std::string &name)
{
    for (const NoFile &group : kTouchesNoFile)
        for (const std::string &entry : group.names) {
            const bool prefix = entry.back() == '*';
            if (prefix ? name.compare(0, entry.size() - 1, entry, 0, entry.size() - 1) == 0
                       : name == entry)
                return true;
        }
    return false;
}

// Every file-system call of the two libraries, under whatever name this
// build imports it, is a point of the sweep.
TEST(FaultShims, TheInjectorInterceptsEveryFileSystemCallTheLibrariesImport)
{
    bool ok = false;
    const std::set<std::string> injector =
        symbolNames(ZAV_TEST_FAULT_INJECTOR, "--defined-only", &ok);
    ASSERT_TRUE(ok) << "nm could not read " << ZAV_TEST_FAULT_INJECTOR;
    // What the registry takes from the compat layer is the compat layer's.
    const std::set<std::string> compat = symbolNames(ZAV_TEST_ZAVCOMPAT, "--defined-only", &ok);
    ASSERT_TRUE(ok);
    for (const Binary &lib : kLibraries) {
        SCOPED_TRACE(lib.title);
        const std::set<std::string> imports = symbolNames(lib.path, "--undefined-only", &ok);
        ASSERT_TRUE(ok) << "nm could not read " << lib.path;
        int intercepted = 0;
        for (const std::string &name : imports) {
            if (compat.count(name)) continue;
            if (injector.count(name)) {
                ++intercepted;
                continue;
            }
            EXPECT_TRUE(touchesNoFile(name))
                << lib.title << " imports " << name
                << ", which the fault injector does not intercept: intercept it in "
                   "tests/faults/injector/FaultInjector.cpp, or, if it touches no file, list it "
                   "in kTouchesNoFile in "
                << __FILE__;
        }
        // Both open, stat and close files.
        EXPECT_GE(intercepted, 3) << lib.title;
    }
}

// The save's faults are asked of the calls that open, read and sync a file:
// every name of those calls that the libraries or the tool (into which the
// tool's tests preload the shim) import is one the shim defines.
TEST(FaultShims, TheSaveShimInterceptsEveryFormOfTheCallsItFails)
{
    const std::regex faulted(
        R"(_*(open|openat|creat)(64)?(_2)?|_*p?read(64)?(_chk)?|f(data)?sync)");
    bool ok = false;
    const std::set<std::string> shim = symbolNames(ZAV_TEST_FAULT_SHIM, "--defined-only", &ok);
    ASSERT_TRUE(ok) << "nm could not read " << ZAV_TEST_FAULT_SHIM;
    std::vector<Binary> binaries = kLibraries;
    binaries.push_back(kTool);
    for (const Binary &binary : binaries) {
        SCOPED_TRACE(binary.title);
        int seen = 0;
        for (const std::string &name : symbolNames(binary.path, "--undefined-only", &ok)) {
            if (!std::regex_match(name, faulted)) continue;
            ++seen;
            EXPECT_TRUE(shim.count(name))
                << binary.title << " imports " << name
                << ", which tests/support/faults/FaultShim.c does not intercept: its faults "
                   "would not happen there";
        }
        ASSERT_TRUE(ok) << "nm could not read " << binary.path;
        // Each opens a file: the compat layer reads and saves, the registry
        // opens the lock, the tool both.
        EXPECT_GE(seen, 1) << binary.title;
    }
}

} // namespace
