// NSLog: one console line on standard error, written with a single write(2)
// so that lines from several processes do not interleave.
#include "core/CoreInternal.hpp"
#include "core/ProcessLocks.hpp"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// Puts a local timestamp, the program name, the process id and the formatted message together in
// memory, then sends the line to standard error. NSLog only wraps its variadic arguments for
// NSLogv, which does the work.
extern "C" char *program_invocation_short_name;

using namespace zavcf;

void NSLogv(CFStringRef format, va_list args)
try {
    std::string text;
    if (isType(format, kTypeIDString)) {
        va_list ap;
        va_copy(ap, args);
        text = formatText(str(format)->utf8, &ap);
        va_end(ap);
    } else {
        text = "(null)";
    }

    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    {
        ProcessLockHold hold(ProcessLock::Clock);
        localtime_r(&now.tv_sec, &local);
    }
    char head[160];
    const int n = std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03ld %s[%ld] ",
                                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000,
                                program_invocation_short_name, static_cast<long>(getpid()));
    std::string line;
    line.reserve(static_cast<size_t>(n > 0 ? n : 0) + text.size() + 1);
    if (n > 0) line.append(head, std::min(static_cast<size_t>(n), sizeof head - 1));
    line += text;
    if (line.empty() || line.back() != '\n') line += '\n';

    const char *p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t w = write(STDERR_FILENO, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
}
ZAV_C_BOUNDARY()

void NSLog(CFStringRef format, ...)
{
    va_list ap;
    va_start(ap, format);
    NSLogv(format, ap);
    va_end(ap);
}
