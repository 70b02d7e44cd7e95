// Whole-file access through file URLs and by path. Reading refuses anything
// but a regular file, so a FIFO or device planted at a looked-for path can
// neither block nor feed endless data. Writing replaces the file atomically
// and durably: a reader sees the old content or the new, never a mix, and a
// crash leaves one of them whole.

#include "common/FileAccess.h"
#include "files/FilesInternal.hpp"
#include "plist/PropertyList.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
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
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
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

// Writes the pieces in order, as many at once as the kernel takes.
bool writeAll(int fd, struct iovec *parts, size_t count)
{
    while (count > 0) {
        const int batch = static_cast<int>(std::min<size_t>(count, IOV_MAX));
        ssize_t w = ::writev(fd, parts, batch);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        auto done = static_cast<size_t>(w);
        while (count > 0 && done >= parts->iov_len) {
            done -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char *>(parts->iov_base) + done;
            parts->iov_len -= done;
        }
    }
    return true;
}

// A temporary "<path>.tmp-XXXXXX" made with O_EXCL (so never through a link
// planted at its name) and the given mode (less the umask). The six
// characters come from the clock and the thread, mixed; a name that is
// taken is followed by another.
int makeTemporary(std::string &name, mode_t mode)
{
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const size_t at = name.size() - 6;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                    static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&now));
    for (int attempt = 0; attempt < 10000; ++attempt) {
        // splitmix64
        uint64_t v = (seed += 0x9E3779B97F4A7C15ull);
        v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
        v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
        v ^= v >> 31;
        for (size_t k = 0; k < 6; ++k, v /= 62)
            name[at + k] = kLetters[v % 62];
        const int fd = zavcf::restartable([&] {
            return ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        });
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Opens the regular file at path for reading, never waiting on a FIFO or
// device; 0, or the errno of the step that failed (EINVAL: not a regular
// file, EFBIG: larger than maxBytes).
int openRegularFile(const char *path, UInt32 options, size_t maxBytes, FileDescriptor &fd,
                    struct stat &st)
{
    if (!path || !*path) return EINVAL;
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (options & kZAVCompatReadNoFollow) flags |= O_NOFOLLOW;
    fd = FileDescriptor(zavcf::restartable([&] { return ::open(path, flags); }));
    if (fd.get() < 0) return errno;
    if (zavcf::restartable([&] { return ::fstat(fd.get(), &st); }) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return EFBIG;
    return 0;
}

} // namespace

namespace zavfs {

int readPropertyListFile(const char *path, UInt32 options, size_t maxBytes,
                         CFOptionFlags mutability, CFPropertyListRef *plist, std::string *error,
                         const std::string *onlyKey, struct stat *opened)
{
    *plist = nullptr;
    if (opened) *opened = {};
    FileDescriptor fd(-1);
    struct stat st;
    if (int err = openRegularFile(path, options, maxBytes, fd, st)) return err;
    if (opened) *opened = st;
    zavcf::Object *tree = nullptr;
    std::string message;
    const int err = zavcf::plist::readDescriptor(fd.get(), static_cast<size_t>(st.st_size),
                                                 maxBytes, mutability, tree, message, onlyKey);
    *plist = tree;
    if (error) *error = std::move(message);
    return err;
}

} // namespace zavfs

extern "C" int ZAVCompatCreatePropertyListFromFileWithStat(
    const char *path, UInt32 options, CFOptionFlags mutability, CFStringRef onlyKey,
    CFPropertyListRef *plist, CFStringRef *errorString, struct stat *opened)
try {
    if (plist) *plist = nullptr;
    if (errorString) *errorString = nullptr;
    if (opened) *opened = {};
    if (!plist) return EINVAL;
    if (onlyKey && !zavcf::isType(onlyKey, zavcf::kTypeIDString)) return EINVAL;
    std::string error;
    const int err = zavfs::readPropertyListFile(
        path, options, kMaxResourceSize, mutability, plist, errorString ? &error : nullptr,
        onlyKey ? &zavcf::str(onlyKey)->utf8 : nullptr, opened);
    // Messages quote input through expat (valid UTF-8) or none at all.
    if (err == 0 && !*plist && errorString) *errorString = zavcf::makeString(error);
    return err;
}
ZAV_C_BOUNDARY(ENOMEM)

extern "C" int ZAVCompatCreatePropertyListFromFile(const char *path, UInt32 options,
                                                   CFOptionFlags mutability, CFStringRef onlyKey,
                                                   CFPropertyListRef *plist,
                                                   CFStringRef *errorString)
{
    return ZAVCompatCreatePropertyListFromFileWithStat(path, options, mutability, onlyKey, plist,
                                                       errorString, nullptr);
}

extern "C" int ZAVCompatReadFile(const char *path, UInt32 options, CFDataRef *data)
try {
    if (data) *data = nullptr;
    FileDescriptor fd(-1);
    struct stat st;
    if (int err = openRegularFile(path, options, kMaxResourceSize, fd, st)) return err;
    if (!data) return 0;

    auto bytes = zavcf::make<ZAVCFData>();
    // The size is a hint: the file may change while it is read.
    size_t capacity = static_cast<size_t>(st.st_size) + 1;
    bytes->bytes.resize(capacity);
    size_t used = 0;
    for (;;) {
        if (used == bytes->bytes.size()) {
            if (used > kMaxResourceSize) return EFBIG;
            bytes->bytes.resize(std::min(used * 2 + 4096, kMaxResourceSize + 1));
        }
        ssize_t r = ::read(fd.get(), bytes->bytes.data() + used, bytes->bytes.size() - used);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) break;
        used += static_cast<size_t>(r);
    }
    if (used > kMaxResourceSize) return EFBIG;
    bytes->bytes.resize(used);
    // Only a file that shrank while it was read leaves much spare room; the
    // byte kept to see growth is not worth copying the whole file.
    if (bytes->bytes.capacity() - used > used / 8 + 4096) bytes->bytes.shrink_to_fit();
    *data = bytes.hand();
    return 0;
}
ZAV_C_BOUNDARY(ENOMEM)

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
    int err = ZAVCompatReadFile(path->c_str(), 0, resourceData);
    if (err == ENOMEM) errno = ENOMEM;
    switch (err) {
    case 0:
        return result(0);
    case EINVAL:
        return result(kCFURLImproperArgumentsError);
    case EFBIG:
        return result(kCFURLUnknownError);
    default:
        return result(errorFor(err));
    }
}
ZAV_C_BOUNDARY_THEN(if (errorCode) *errorCode = kCFURLUnknownError, false)

namespace {

// Removes the regular files "<name>.tmp-*" in the open folder: temporaries
// of saves that were interrupted. One that cannot be removed is left to the
// next save.
void removeStaleTemporaries(int folder, const std::string &name)
{
    const std::string prefix = name + ".tmp-";
    alignas(struct dirent64) char buffer[4096];
    for (;;) {
        const ssize_t got =
            zavcf::restartable([&] { return getdents64(folder, buffer, sizeof buffer); });
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += entry->d_reclen;
            if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
            struct stat st;
            if (zavcf::restartable([&] {
                    return fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW);
                }) != 0 ||
                !S_ISREG(st.st_mode))
                continue;
            zavcf::restartable([&] { return unlinkat(folder, entry->d_name, 0); });
        }
    }
}

// What the file being replaced gives its replacement: its owner, group and
// permission bits (no set-ID or sticky bit: a copy must not gain what a
// set-ID file grants). A new file, or one replacing a symbolic link, which
// is never followed, gets the usual 0666 less the umask and stays the
// caller's. When the look fails otherwise than by finding nothing, owner
// and mode are unknown, and the save does not guess them (an errno). Within
// a call of the registry that holds the writers' lock, the answer given
// when it loaded the store serves (zavfs::lstatPath).
struct Replaced {
    bool isFile = false; // a regular file stands at the path: `st` is its
    struct stat st {};
    mode_t mode = 0;   // the new file's permission bits
    mode_t asMade = 0; // the temporary's when it is made
};

int lookAtReplaced(const std::string &file, Replaced &replaced)
{
    const bool found = zavfs::lstatPath(file, &replaced.st) == 0;
    if (!found && errno != ENOENT && errno != ENOTDIR) return errno;
    replaced.isFile = found && S_ISREG(replaced.st.st_mode);
    replaced.mode = replaced.isFile ? replaced.st.st_mode & 0777 : 0666 & ~currentUmask();
    // The temporary is made with the file's mode where its group may have no
    // more than everyone else: until its owner and group are set, the group
    // is this process's, which must gain nothing the others do not have.
    // Otherwise, and less whatever the umask takes, its mode is set after.
    const mode_t mode = replaced.mode;
    const bool groupGainsNothing = ((mode >> 3) & ~mode & 07) == 0;
    replaced.asMade = replaced.isFile && groupGainsNothing ? mode : 0600;
    return 0;
}

FileDescriptor openFolder(const std::string &folder)
{
    return FileDescriptor(zavcf::restartable(
        [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
}

// The new content's temporary "<name>.tmp-XXXXXX" beside the target (the
// rename stays within one file system, and stale ones can be found),
// removed on every way out until the rename gives it the file's name.
class Temporary {
  public:
    explicit Temporary(const std::string &file) : fd_(-1)
    {
        name_.reserve(file.size() + 11);
        name_.append(file).append(".tmp-XXXXXX");
    }
    ~Temporary()
    {
        if (made_ && !renamed_) ::unlink(name_.c_str());
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    // Made, written whole, given the replaced file's owner and mode, synced
    // and closed: 0 or an errno.
    int write(struct iovec *parts, size_t count, const Replaced &replaced)
    {
        fd_ = FileDescriptor(makeTemporary(name_, replaced.asMade));
        if (fd_.get() < 0) return errno;
        made_ = true;
        if (!writeAll(fd_.get(), parts, count)) return errno;
        if (int err = takeOwnerAndMode(replaced)) return err;
        if (zavcf::restartable([&] { return ::fsync(fd_.get()); }) != 0) return errno;
        // The descriptor is gone whatever close says; EINTR is not a failure
        // (the data is already synced), and close is never tried again.
        if (::close(fd_.release()) != 0 && errno != EINTR) return errno;
        return 0;
    }

    int renameTo(const std::string &file)
    {
        if (zavcf::restartable([&] { return ::rename(name_.c_str(), file.c_str()); }) != 0)
            return errno;
        renamed_ = true;
        return 0;
    }

  private:
    // Where the caller may: root keeps a user's store the user's; a member
    // of the file's group keeps at least the group. A mode found right is
    // not set again.
    int takeOwnerAndMode(const Replaced &replaced)
    {
        bool modeRight = false;
        struct stat own;
        if (replaced.isFile && zavcf::restartable([&] { return ::fstat(fd_.get(), &own); }) == 0) {
            const struct stat &st = replaced.st;
            modeRight = (own.st_mode & 07777) == replaced.mode;
            if ((own.st_uid != st.st_uid || own.st_gid != st.st_gid) &&
                zavcf::restartable([&] { return ::fchown(fd_.get(), st.st_uid, st.st_gid); }) !=
                    0 &&
                own.st_gid != st.st_gid)
                (void)zavcf::restartable(
                    [&] { return ::fchown(fd_.get(), static_cast<uid_t>(-1), st.st_gid); });
        }
        if (!modeRight &&
            zavcf::restartable([&] { return ::fchmod(fd_.get(), replaced.mode); }) != 0)
            return errno;
        return 0;
    }

    std::string name_;
    FileDescriptor fd_;
    bool made_ = false;
    bool renamed_ = false;
};

// ZAVCompatReplaceFile with the new content in pieces, in its steps: what
// the replaced file gives, the folder's stale temporaries, the temporary
// written whole, the caller's check and the rename, and the rename made
// durable.
int replaceFile(const char *path, struct iovec *parts, size_t count, UInt32 options,
                ZAVCompatReplaceCheck check, void *context)
{
    if (!path) return EINVAL;
    const std::string file(path);
    if (file.empty() || file.back() == '/') return EINVAL;
    const size_t slash = file.rfind('/');
    const std::string folder(slash == std::string::npos ? std::string_view(".")
                             : slash == 0               ? std::string_view("/")
                                                        : std::string_view(file).substr(0, slash));

    Replaced replaced;
    if (int err = lookAtReplaced(file, replaced)) return err;
    // The folder, opened once: for its stale temporaries when asked, and
    // for the sync that makes the rename durable.
    FileDescriptor dir(-1);
    if (options & kZAVCompatReplaceRemoveStale) {
        dir = openFolder(folder);
        if (dir.get() >= 0)
            removeStaleTemporaries(dir.get(),
                                   file.substr(slash == std::string::npos ? 0 : slash + 1));
    }
    Temporary temporary(file);
    if (int err = temporary.write(parts, count, replaced)) return err;
    if (check) {
        if (int refused = check(kZAVCompatBeforeRename, context)) return refused;
    }
    if (int err = temporary.renameTo(file)) return err;

    // Make the rename itself durable. Some file systems cannot sync a
    // folder (EINVAL); the new content is in place either way.
    int result = 0;
    if (dir.get() < 0) dir = openFolder(folder);
    if (dir.get() >= 0 && zavcf::restartable([&] { return ::fsync(dir.get()); }) != 0 &&
        errno != EINVAL && errno != ENOTSUP)
        result = errno;
    if (check) {
        if (int refused = check(kZAVCompatAfterRename, context)) result = refused;
    }
    return result;
}

} // namespace

extern "C" int ZAVCompatReplaceFile(const char *path, CFDataRef data, ZAVCompatReplaceCheck check,
                                    void *context)
try {
    if (!path || !zavcf::isType(data, zavcf::kTypeIDData)) return EINVAL;
    auto &bytes = const_cast<std::vector<uint8_t> &>(data->bytes);
    struct iovec whole = {bytes.data(), bytes.size()};
    return replaceFile(path, &whole, 1, 0, check, context);
}
ZAV_C_BOUNDARY(ENOMEM)

extern "C" int ZAVCompatReplaceFileWithPropertyList(const char *path,
                                                    CFPropertyListRef propertyList, UInt32 options,
                                                    ZAVCompatReplaceCheck check, void *context)
try {
    if (!path || !propertyList) return EINVAL;
    // Rendered whole before the file system is touched, and written from the
    // writer's own pieces.
    zavcf::plist::XmlPieces xml;
    if (!zavcf::plist::renderXml(propertyList, xml)) return kZAVCompatNotRenderable;
    std::vector<struct iovec> parts;
    parts.reserve(xml.pieces.size());
    for (const zavcf::plist::XmlPiece &piece : xml.pieces)
        parts.push_back({piece.bytes, piece.size});
    return replaceFile(path, parts.data(), parts.size(), options, check, context);
}
ZAV_C_BOUNDARY(ENOMEM)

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
    int err = ZAVCompatReplaceFile(path->c_str(), dataToWrite, nullptr, nullptr);
    if (err == ENOMEM) errno = ENOMEM;
    return result(err == 0 ? 0 : errorFor(err));
}
ZAV_C_BOUNDARY_THEN(if (errorCode) *errorCode = kCFURLUnknownError, false)
