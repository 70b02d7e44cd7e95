// What the targets that run the library share: a check that aborts (so that
// libFuzzer keeps the input), a temporary local domain made once per
// process, and small file helpers.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zavfuzz {

[[noreturn]] inline void failCheck(const char *target, const char *what, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", target, line, what);
    std::abort();
}

#define ZAVFUZZ_CHECK(cond)                                                                        \
    do {                                                                                           \
        if (!(cond)) zavfuzz::failCheck(__FILE__, #cond, __LINE__);                                \
    } while (0)

inline void makeDirs(const std::string &path)
{
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

// Replaces the file's content with these bytes.
inline void writeFile(const std::string &path, const void *data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) failCheck("writeFile", path.c_str(), __LINE__);
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0) failCheck("writeFile", path.c_str(), __LINE__);
        p += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

inline bool readFile(const std::string &path, std::string &out)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return true;
}

// A fresh local domain for the life of the process: the library finds the
// store, the Applications folder and the debug marker below it. Without a
// marker file debugging stays off, so failed checks write nothing.
class Domain {
  public:
    Domain()
    {
        char pattern[] = "/tmp/zavfuzz-XXXXXX";
        if (!mkdtemp(pattern)) failCheck("Domain", "mkdtemp", __LINE__);
        root_ = pattern;
        setenv("ZAV_LOCAL_DOMAIN_ROOT", root_.c_str(), 1);
        makeDirs(prefsDir());
        makeDirs(makerDir());
        // A process that ends by exit takes its folder with it; one that
        // crashes leaves it for the input to be looked at.
        static std::string removeAtExit;
        removeAtExit = root_;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        });
    }
    const std::string &root() const { return root_; }
    std::string prefsDir() const { return root_ + "/Library/Preferences"; }
    std::string storePath() const { return prefsDir() + "/" ZAV_VENDOR_PREFIX ".ZAV.plist"; }
    std::string appsDir() const { return root_ + "/Applications"; }
    std::string makerDir() const { return appsDir() + "/Varno Software"; }

  private:
    std::string root_;
};

} // namespace zavfuzz
