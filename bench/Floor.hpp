// The floors the calls are judged against, and what the floor programs
// (zavrec_replace_floor, zavrec_bundle_floor) and the shape table share:
// thread CPU time, a whole file's bytes, and the least work the kernel and
// expat must do for a call: expat's bare parse, the least look at a
// bundle's PkgInfo, an Info.plist read and parsed bare, and the bare
// durable replacement of a file. They need expat alone.
#pragma once

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zavfloor {

inline double threadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

inline bool readWhole(const char *path, std::string &bytes)
{
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// expat with no handlers over the bytes, its parser made and freed.
inline bool expatBare(const char *bytes, size_t size)
{
    XML_Parser p = XML_ParserCreate(nullptr);
    const int ok = XML_Parse(p, bytes, static_cast<int>(size), 1);
    XML_ParserFree(p);
    return ok == XML_STATUS_OK;
}

// The least look a file can be given before its bytes are used: stat,
// open, one read, close. Gives the bytes read, -1 on a failure.
inline ssize_t plainRead(const char *path, char *buffer, size_t size)
{
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t n = read(fd, buffer, size);
    close(fd);
    return n;
}

// The least a bundle check can ask: is Contents/PkgInfo there, and what
// does it say (eight bytes: type and creator).
inline bool plainCheck(const std::string &pkgInfo)
{
    char buffer[16];
    return plainRead(pkgInfo.c_str(), buffer, sizeof buffer) == 8;
}

// A small property list (an Info.plist) read the least way and parsed by a
// parser of its own.
inline bool plainParse(const std::string &path)
{
    char buffer[4096];
    const ssize_t n = plainRead(path.c_str(), buffer, sizeof buffer);
    return n > 0 && expatBare(buffer, static_cast<size_t>(n));
}

// The steps of durableReplace, for the callers that time each.
constexpr const char *kReplaceSteps[] = {"create", "write",  "fsync",
                                         "close",  "rename", "folder sync"};
constexpr int kReplaceStepCount = sizeof kReplaceSteps / sizeof kReplaceSteps[0];

// The bare durable replacement of `target` in `folder` by the bytes: a
// temporary beside it made by mkstemp, one write, fsync, close, rename over
// the target, the folder opened, synced and closed. `lap(step)` is called
// after each step.
template <typename Lap>
bool durableReplace(const std::string &folder, const std::string &target, const char *bytes,
                    size_t size, Lap lap)
{
    std::string temporary = target + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    lap(0);
    const bool written = write(fd, bytes, size) == static_cast<ssize_t>(size);
    lap(1);
    const bool synced = fsync(fd) == 0;
    lap(2);
    close(fd);
    lap(3);
    const bool renamed = rename(temporary.c_str(), target.c_str()) == 0;
    lap(4);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool folderSynced = dir >= 0 && fsync(dir) == 0;
    if (dir >= 0) close(dir);
    lap(5);
    if (!renamed) unlink(temporary.c_str());
    return written && synced && renamed && folderSynced;
}

inline bool durableReplace(const std::string &folder, const std::string &target, const char *bytes,
                           size_t size)
{
    return durableReplace(folder, target, bytes, size, [](int) {});
}

} // namespace zavfloor
