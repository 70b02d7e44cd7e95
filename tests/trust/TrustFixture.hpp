// Helpers of the trust and file-system tests: strings in and out, fixture
// application bundles, record dictionaries, and a call run in a child
// process with a time limit (for stored paths that name hostile objects).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.hpp"
#include "ZAVRecLib.h"
#include "frame/Frame.hpp"
#include "platform/Platform.hpp"
#include "records/Records.hpp"

namespace trustfx {

using zav::CFRef;

inline CFRef<CFStringRef> str(const std::string &s)
{
    return CFRef<CFStringRef>(
        CFStringCreateWithCString(kCFAllocatorDefault, s.c_str(), kCFStringEncodingUTF8));
}

// The text of a string, or "<null>" for none.
inline std::string text(CFStringRef s)
{
    if (!s) return "<null>";
    std::vector<char> buf(4 * static_cast<size_t>(CFStringGetLength(s)) + 1);
    if (!CFStringGetCString(s, buf.data(), static_cast<CFIndex>(buf.size()), kCFStringEncodingUTF8))
        return "<unconvertible>";
    return buf.data();
}

inline CFRef<CFURLRef> folderURL(const std::string &path)
{
    return CFRef<CFURLRef>(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, str(path).get(),
                                                         kCFURLPOSIXPathStyle, true));
}

// An Info.plist from a Python literal, written by plistlib.
inline std::string infoFromPython(const std::string &literal)
{
    std::string xml = zavtest::plistlibDumps(literal);
    EXPECT_FALSE(xml.empty()) << "plistlib could not dump " << literal;
    return xml;
}

// An application bundle with a CFBundleVersion and a creator code in PkgInfo.
inline void makeApp(const std::string &path, const std::string &version,
                    const std::string &creator = "MrGl")
{
    zavtest::makeBundle(path, zavtest::infoPlist({{"CFBundleVersion", version}}), creator);
}

// The four bytes of a code, first character in the most significant byte.
inline UInt32 code(const char *four)
{
    return UInt32(UInt8(four[0])) << 24 | UInt32(UInt8(four[1])) << 16 |
           UInt32(UInt8(four[2])) << 8 | UInt32(UInt8(four[3]));
}

inline CFRef<CFNumberRef> number(SInt32 value)
{
    return CFRef<CFNumberRef>(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value));
}

inline CFRef<CFNumberRef> versionNumber(const char *four)
{
    return number(static_cast<SInt32>(code(four)));
}

inline CFRef<CFMutableDictionaryRef> dict()
{
    return CFRef<CFMutableDictionaryRef>(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

inline void set(CFMutableDictionaryRef d, const char *key, CFTypeRef value)
{
    CFDictionarySetValue(d, str(key).get(), value);
}

inline ZAVRec recordWithVersion(const char *four)
{
    ZAVRec r{};
    std::strcpy(r.name, "MirelloGallery");
    std::memcpy(r.version, four, 4);
    return r;
}

// A target prepared as the read engine prepares it, with marks in the
// fields that ZAVRecWithAppMake leaves alone.
inline ZAVRecWithApp preparedTarget(const char *appName = "MirelloGallery")
{
    ZAVRecWithApp t;
    std::memset(&t, 0xA5, sizeof t);
    ZAVRecWithAppMake(&t, appName);
    return t;
}

// Runs fn in a child process; its result (0 to 255) or nothing when the
// child did not end within the limit (it is then killed) or died.
inline std::optional<int> runBounded(const std::function<int()> &fn,
                                     std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        int r = fn();
        _exit(r & 0xFF);
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (true) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

} // namespace trustfx
