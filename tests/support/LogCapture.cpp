// Captures the library's system-log lines in memory. The test program's own
// definitions of syslog come first in symbol lookup, so nothing reaches the
// machine's log. Also turns debugging on for the whole test program.
#include "TestSupport.hpp"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "frame/Frame.hpp"

namespace {
std::mutex gMutex;
std::vector<std::string> gLines;

// Every diagnostic line goes out at LOG_ERR (3) with the default facility; a
// line at any other priority is kept marked, so that no comparison accepts
// it. <syslog.h> stays out: with fortification it defines syslog itself.
constexpr int kLogErr = 3;

// A line that cannot be kept (memory ran out) is lost, as one the system
// log cannot take: the call that wrote it goes on.
void capture(int priority, const char *format, va_list ap) noexcept
{
    char buf[2048];
    vsnprintf(buf, sizeof buf, format, ap);
    std::lock_guard<std::mutex> lock(gMutex);
    try {
        if (priority == kLogErr)
            gLines.emplace_back(buf);
        else
            gLines.emplace_back("<priority " + std::to_string(priority) + "> " + buf);
    } catch (const std::bad_alloc &) {
    }
}
} // namespace

extern "C" {
void syslog(int priority, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    capture(priority, format, ap);
    va_end(ap);
}
void vsyslog(int priority, const char *format, va_list ap)
{
    capture(priority, format, ap);
}
void __syslog_chk(int priority, int, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    capture(priority, format, ap);
    va_end(ap);
}
void __vsyslog_chk(int priority, int, const char *format, va_list ap)
{
    capture(priority, format, ap);
}
}

namespace zavtest {

std::vector<std::string> takeSyslogLines()
{
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<std::string> out;
    out.swap(gLines);
    return out;
}

void clearSyslogLines()
{
    std::lock_guard<std::mutex> lock(gMutex);
    gLines.clear();
}

int countLine(const std::vector<std::string> &lines, const std::string &function,
              unsigned long line, const std::string &kind)
{
    std::string want = "ZAVRecLib:" + function + ":" + std::to_string(line) + "\t" + kind;
    int n = 0;
    for (auto &l : lines)
        if (l == want) ++n;
    return n;
}

namespace {
// Debugging on for the test program, unless ZAV_TEST_NO_DEBUG is set (the
// tests of the debug switch run children with it).
class DebugOnEnvironment : public ::testing::Environment {
  public:
    void SetUp() override
    {
        if (getenv("ZAV_TEST_NO_DEBUG")) return;
        TempDomain domain;
        writeFile(domain.root() + "/Users/Shared/.debug", "");
        DebugEnabled();
    }
};
const auto *gDebugEnv = ::testing::AddGlobalTestEnvironment(new DebugOnEnvironment);
} // namespace

} // namespace zavtest
