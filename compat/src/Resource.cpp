// Whole-file access through file URLs. Reading refuses anything but a
// regular file, so a FIFO or device planted at a looked-for path can neither
// block nor feed endless data. Writing replaces the file atomically and
// durably: a reader sees the old content or the new, never a mix, and a
// crash leaves one of them whole.

#include "Object.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Property lists here are small; the cap keeps a huge file from exhausting
// memory.
constexpr size_t kMaxResourceSize = size_t(256) << 20;

SInt32 errorFor(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return kCFURLResourceNotFoundError;
    case EACCES:
    case EPERM:
    case EROFS:
        return kCFURLResourceAccessViolationError;
    default:
        return kCFURLUnknownError;
    }
}

const std::string *filePath(CFURLRef url)
{
    if (!zavcf::isType(url, zavcf::kTypeIDURL) || !url->isFileURL || url->path.empty())
        return nullptr;
    return &url->path;
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// The process's umask, read without changing it where the kernel reports
// it (changing it, even briefly, would race with other threads).
mode_t currentUmask()
{
    if (FILE *f = zavcf::restartable([] { return std::fopen("/proc/self/status", "re"); })) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = true;
                break;
            }
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask & 0777);
    }
    mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

bool writeAll(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

extern "C" Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url,
                                                            CFDataRef *resourceData,
                                                            CFDictionaryRef *properties, CFArrayRef,
                                                            SInt32 *errorCode)
try {
    if (resourceData) *resourceData = nullptr;
    if (properties) *properties = nullptr;
    auto result = [&](SInt32 code) -> Boolean {
        if (errorCode) *errorCode = code;
        return code == 0;
    };
    const std::string *path = filePath(url);
    if (!path) return result(kCFURLImproperArgumentsError);
    // Only the data is supported; with no place for it there is nothing
    // to do but check that the file can be opened.
    FileDescriptor fd(zavcf::restartable(
        [&] { return ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
    if (fd.get() < 0) return result(errorFor(errno));
    struct stat st;
    if (zavcf::restartable([&] { return ::fstat(fd.get(), &st); }) != 0)
        return result(errorFor(errno));
    if (!S_ISREG(st.st_mode)) return result(kCFURLImproperArgumentsError);
    if (static_cast<uint64_t>(st.st_size) > kMaxResourceSize) return result(kCFURLUnknownError);
    if (!resourceData) return result(0);

    auto data = zavcf::make<ZAVCFData>();
    // The size is a hint: the file may change while it is read.
    size_t capacity = static_cast<size_t>(st.st_size) + 1;
    data->bytes.resize(capacity);
    size_t used = 0;
    for (;;) {
        if (used == data->bytes.size()) {
            if (used > kMaxResourceSize) return result(kCFURLUnknownError);
            data->bytes.resize(std::min(used * 2 + 4096, kMaxResourceSize + 1));
        }
        ssize_t r = ::read(fd.get(), data->bytes.data() + used, data->bytes.size() - used);
        if (r < 0) {
            if (errno == EINTR) continue;
            return result(errorFor(errno));
        }
        if (r == 0) break;
        used += static_cast<size_t>(r);
    }
    if (used > kMaxResourceSize) return result(kCFURLUnknownError);
    data->bytes.resize(used);
    // Only a file that shrank while it was read leaves much spare room; the
    // byte kept to see growth is not worth copying the whole file.
    if (data->bytes.capacity() - used > used / 8 + 4096) data->bytes.shrink_to_fit();
    *resourceData = data.hand();
    return result(0);
}
ZAV_C_BOUNDARY_THEN(if (errorCode) *errorCode = kCFURLUnknownError, false)

extern "C" Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite,
                                                         CFDictionaryRef, SInt32 *errorCode)
try {
    auto result = [&](SInt32 code) -> Boolean {
        if (errorCode) *errorCode = code;
        return code == 0;
    };
    const std::string *path = filePath(url);
    if (!path || !zavcf::isType(dataToWrite, zavcf::kTypeIDData) || path->back() == '/')
        return result(kCFURLImproperArgumentsError);

    size_t slash = path->rfind('/');
    std::string folder(slash == std::string::npos ? std::string_view(".")
                       : slash == 0               ? std::string_view("/")
                                                  : std::string_view(*path).substr(0, slash));

    // The mode of the file being replaced; a new file (or one replacing a
    // symbolic link, which is never followed) gets the usual 0666 less the
    // umask.
    // When the look fails otherwise than by finding nothing, the mode is
    // unknown and the save does not guess it.
    mode_t mode;
    struct stat st;
    if (zavcf::restartable([&] { return ::lstat(path->c_str(), &st); }) == 0) {
        mode = S_ISREG(st.st_mode) ? st.st_mode & 07777 : 0666 & ~currentUmask();
    } else if (errno == ENOENT || errno == ENOTDIR) {
        mode = 0666 & ~currentUmask();
    } else {
        return result(errorFor(errno));
    }

    // The temporary's name is "<name>.tmp-XXXXXX" beside the target: the
    // rename stays within one file system, and stale ones can be found.
    std::string tmpl;
    tmpl.reserve(path->size() + 11);
    tmpl.append(*path).append(".tmp-XXXXXX");
    FileDescriptor fd(zavcf::restartable([&] { return ::mkostemp(tmpl.data(), O_CLOEXEC); }));
    if (fd.get() < 0) return result(errorFor(errno));
    // Removed on every way out until the rename has given it the store's name.
    struct Temporary {
        const std::string &name;
        bool kept = false;
        ~Temporary()
        {
            if (!kept) ::unlink(name.c_str());
        }
    } temporary{tmpl};
    const auto &bytes = dataToWrite->bytes;
    if (!writeAll(fd.get(), bytes.data(), bytes.size()) ||
        zavcf::restartable([&] { return ::fchmod(fd.get(), mode); }) != 0 ||
        zavcf::restartable([&] { return ::fsync(fd.get()); }) != 0)
        return result(errorFor(errno));
    // The descriptor is gone whatever close says; EINTR is not a failure
    // (the data is already synced), and close is never tried again.
    if (::close(fd.release()) != 0 && errno != EINTR) return result(errorFor(errno));
    if (zavcf::restartable([&] { return ::rename(tmpl.c_str(), path->c_str()); }) != 0)
        return result(errorFor(errno));
    temporary.kept = true;
    // Make the rename itself durable. Some file systems cannot sync a
    // folder (EINVAL); the new content is in place either way.
    FileDescriptor dir(zavcf::restartable(
        [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (dir.get() >= 0 && zavcf::restartable([&] { return ::fsync(dir.get()); }) != 0 &&
        errno != EINVAL && errno != ENOTSUP)
        return result(errorFor(errno));
    return result(0);
}
ZAV_C_BOUNDARY_THEN(if (errorCode) *errorCode = kCFURLUnknownError, false)
