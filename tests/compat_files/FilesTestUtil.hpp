// Small helpers for the compat layer's file tests.
#pragma once

#include "TestSupport.hpp"

#include <ZAVCompat/ZAVCompat.h>

#include "CFRef.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace ftest {

// An owned reference: the library's own wrapper.
using zavsys::CFRef;

inline CFRef<CFStringRef> cfstr(const std::string &s)
{
    return CFRef<CFStringRef>(CFStringCreateWithBytes(nullptr,
                                                      reinterpret_cast<const UInt8 *>(s.data()),
                                                      CFIndex(s.size()), kCFStringEncodingUTF8, 0));
}

// The UTF-8 text of a string; "<null>" for NULL so that failures read well.
inline std::string text(CFStringRef s)
{
    if (!s) return "<null>";
    const char *p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    return p ? std::string(p) : std::string("<no text>");
}

inline CFRef<CFURLRef> fileURL(const std::string &path, bool isDir = false)
{
    auto s = cfstr(path);
    return CFRef<CFURLRef>(
        CFURLCreateWithFileSystemPath(nullptr, s.get(), kCFURLPOSIXPathStyle, isDir));
}

// The POSIX path of a URL, "<null>" when it has none.
inline std::string pathOf(CFURLRef url)
{
    CFRef<CFStringRef> p(url ? CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle) : nullptr);
    return text(p.get());
}

inline std::string fourCC(OSType code)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[i] = char((code >> (24 - 8 * i)) & 0xFF);
    return s;
}

inline OSType code(const char *s)
{
    return (OSType(UInt8(s[0])) << 24) | (OSType(UInt8(s[1])) << 16) | (OSType(UInt8(s[2])) << 8) |
           OSType(UInt8(s[3]));
}

inline std::string refPath(const FSRef &ref)
{
    UInt8 buf[4096];
    if (FSRefMakePath(&ref, buf, sizeof buf) != noErr) return "<no path>";
    return reinterpret_cast<const char *>(buf);
}

// An autorelease pool for the length of a scope.
class ScopedPool {
  public:
    ScopedPool() : pool_(NSAutoreleasePoolCreate()) {}
    ~ScopedPool()
    {
        if (pool_) NSAutoreleasePoolRelease(pool_);
    }
    ScopedPool(const ScopedPool &) = delete;
    ScopedPool &operator=(const ScopedPool &) = delete;

  private:
    NSAutoreleasePool *pool_;
};

} // namespace ftest
