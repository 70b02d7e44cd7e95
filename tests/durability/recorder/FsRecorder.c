/*
 * Records the file-system calls that change what a crash may leave, as a
 * process makes them, for the crash-state test (tests/durability): preloaded
 * (LD_PRELOAD) into a child that makes one call of the library. Every call
 * about a path below ZAV_RECORD_FS_ROOT goes to the file ZAV_RECORD_FS, one
 * line each, in order:
 *   mkdir PATH       a folder made
 *   create PATH      a file made by open with O_CREAT
 *   write PATH       data written to the file opened at PATH
 *   fsync PATH       fsync or fdatasync of the file or folder opened at PATH
 *   rename FROM TO   a rename
 *   unlink PATH      a name removed
 * Calls that fail are not recorded. Without the variables every call goes
 * straight to the C library.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#define ZAV_RECORD_EXPORT __attribute__((visibility("default")))
/* The C library's own function, found once. */
#define REAL(name)                                                                                 \
    static __typeof__(&name) real_##name;                                                          \
    if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

enum { kMostDescriptors = 4096 };
static char *gPathOf[kMostDescriptors]; /* what each descriptor was opened at */

static int below(const char *path)
{
    const char *root = getenv("ZAV_RECORD_FS_ROOT");
    size_t n = root ? strlen(root) : 0;
    return n && path && strncmp(path, root, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

static void record(const char *what, const char *path, const char *to)
{
    const char *log = getenv("ZAV_RECORD_FS");
    if (!log || !*log || !below(path)) return;
    REAL(open);
    REAL(write);
    char line[2 * PATH_MAX + 32];
    int n = snprintf(line, sizeof line, "%s %s%s%s\n", what, path, to ? " " : "", to ? to : "");
    if (n <= 0 || (size_t)n >= sizeof line) return;
    int saved = errno;
    int fd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!real_write(fd, line, (size_t)n);
        close(fd);
    }
    errno = saved;
}

static void opened(int fd, const char *path, int flags, int existed)
{
    if (fd < 0 || fd >= kMostDescriptors || !below(path)) return;
    free(gPathOf[fd]);
    gPathOf[fd] = strdup(path);
    if ((flags & O_CREAT) && !existed) record("create", path, NULL);
}

static const char *pathOf(int fd)
{
    return fd >= 0 && fd < kMostDescriptors ? gPathOf[fd] : NULL;
}

static int exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

static int openWith(__typeof__(&open) real, const char *path, int flags, mode_t mode)
{
    int existed = (flags & O_CREAT) ? exists(path) : 1;
    int fd = real(path, flags, mode);
    opened(fd, path, flags, existed);
    return fd;
}

#define MODE_ARGUMENT(flags)                                                                       \
    mode_t mode = 0;                                                                               \
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {                                   \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        mode = (mode_t)va_arg(args, unsigned);                                                     \
        va_end(args);                                                                              \
    }

ZAV_RECORD_EXPORT int open(const char *path, int flags, ...)
{
    MODE_ARGUMENT(flags)
    REAL(open);
    return openWith(real_open, path, flags, mode);
}

ZAV_RECORD_EXPORT int open64(const char *path, int flags, ...)
{
    MODE_ARGUMENT(flags)
    REAL(open64);
    return openWith(real_open64, path, flags, mode);
}

/* The fortified entry points, which take no mode. */
ZAV_RECORD_EXPORT int __open_2(const char *path, int flags)
{
    REAL(open);
    return openWith(real_open, path, flags, 0);
}

ZAV_RECORD_EXPORT int __open64_2(const char *path, int flags)
{
    REAL(open64);
    return openWith(real_open64, path, flags, 0);
}

ZAV_RECORD_EXPORT int close(int fd)
{
    REAL(close);
    if (fd >= 0 && fd < kMostDescriptors) {
        free(gPathOf[fd]);
        gPathOf[fd] = NULL;
    }
    return real_close(fd);
}

ZAV_RECORD_EXPORT ssize_t write(int fd, const void *buf, size_t count)
{
    REAL(write);
    ssize_t n = real_write(fd, buf, count);
    if (n > 0 && pathOf(fd)) record("write", pathOf(fd), NULL);
    return n;
}

ZAV_RECORD_EXPORT ssize_t writev(int fd, const struct iovec *iov, int count)
{
    REAL(writev);
    ssize_t n = real_writev(fd, iov, count);
    if (n > 0 && pathOf(fd)) record("write", pathOf(fd), NULL);
    return n;
}

ZAV_RECORD_EXPORT int fsync(int fd)
{
    REAL(fsync);
    int r = real_fsync(fd);
    if (r == 0 && pathOf(fd)) record("fsync", pathOf(fd), NULL);
    return r;
}

ZAV_RECORD_EXPORT int fdatasync(int fd)
{
    REAL(fdatasync);
    int r = real_fdatasync(fd);
    if (r == 0 && pathOf(fd)) record("fsync", pathOf(fd), NULL);
    return r;
}

ZAV_RECORD_EXPORT int mkdir(const char *path, mode_t mode)
{
    REAL(mkdir);
    int r = real_mkdir(path, mode);
    if (r == 0) record("mkdir", path, NULL);
    return r;
}

ZAV_RECORD_EXPORT int rename(const char *from, const char *to)
{
    REAL(rename);
    int r = real_rename(from, to);
    if (r == 0) record("rename", from, to);
    return r;
}

ZAV_RECORD_EXPORT int unlink(const char *path)
{
    REAL(unlink);
    int r = real_unlink(path);
    if (r == 0) record("unlink", path, NULL);
    return r;
}

/* The removal of a save's stale temporaries, by name in an open folder. */
ZAV_RECORD_EXPORT int unlinkat(int dirfd, const char *name, int flags)
{
    REAL(unlinkat);
    int r = real_unlinkat(dirfd, name, flags);
    const char *folder = pathOf(dirfd);
    if (r == 0 && folder && name[0] != '/') {
        char path[PATH_MAX];
        if ((size_t)snprintf(path, sizeof path, "%s/%s", folder, name) < sizeof path)
            record("unlink", path, NULL);
    }
    return r;
}
