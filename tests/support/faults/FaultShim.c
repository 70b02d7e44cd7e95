/*
 * Faults a test cannot make for real, put in the way of a save: linked into
 * a test program (whose definitions stand in for the C library's, since the
 * compat layer calls these through its dynamic symbols) or preloaded into a
 * zavrec process with LD_PRELOAD. Each is asked for by an environment
 * variable, read at every call, so a test sets it in the child it forks or
 * starts and nowhere else:
 *   ZAV_FAULT_FSYNC_ERRNO=N     fsync of a regular file fails with errno N
 *   ZAV_FAULT_TEMPORARY_ERRNO=N the open that makes a save's temporary (a
 *                               new "<name>.tmp-XXXXXX", O_CREAT|O_EXCL)
 *                               fails with errno N
 *   ZAV_FAULT_NOFOLLOW_OPEN_ERRNO=N  an open with O_NOFOLLOW of a name
 *                               ending in ".plist" (a writer's load of the
 *                               store) fails with errno N
 *   ZAV_FAULT_TEMPORARY_MODE=FILE  the mode that open asks for a save's
 *                               temporary is written to FILE (octal)
 *   ZAV_FAULT_PAUSE=KIND:DIR    the first call of a kind makes DIR/reached
 *                               and waits until DIR/resume exists; KIND is
 *                               temporary (a save makes its temporary), file
 *                               (fsync of a regular file: the temporary) or
 *                               folder (fsync of a folder: after the rename)
 *   ZAV_FAULT_READ_MOST=N       a read of a regular file gives at most N
 *                               bytes, as some file systems may
 * Without them every call goes straight to the C library. Each call is
 * intercepted under every name a build may import it by: the large-file and
 * *at forms, and the checked forms that _FORTIFY_SOURCE compiles calls into
 * (__open_2, __read_chk); tests/exports checks that the libraries and the
 * tool import no other.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define ZAV_FAULT_EXPORT __attribute__((visibility("default")))

static int faultErrno(const char *name)
{
    const char *text = getenv(name);
    return text && *text ? atoi(text) : 0;
}

/* Once per process, in the first call of the kind asked for. */
static void pauseIfAsked(const char *kind)
{
    static int paused;
    const char *text = getenv("ZAV_FAULT_PAUSE");
    size_t n = strlen(kind);
    if (paused || !text || strncmp(text, kind, n) != 0 || text[n] != ':') return;
    paused = 1;
    const char *folder = text + n + 1;
    char reached[4096], resume[4096];
    if (strlen(folder) + 8 > sizeof reached) return;
    strcpy(reached, folder);
    strcat(reached, "/reached");
    strcpy(resume, folder);
    strcat(resume, "/resume");
    int fd = open(reached, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    struct timespec nap = {0, 5 * 1000 * 1000};
    while (access(resume, F_OK) != 0)
        nanosleep(&nap, NULL);
}

/* The C library's definition of name, the one after this file's. */
#define REAL(type, name)                                                                           \
    static __typeof__(type) real;                                                                  \
    if (!real) real = (type)dlsym(RTLD_NEXT, name)

/* The faults asked of a sync of fd: -1 with errno set, or 0. */
static int syncFault(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    pauseIfAsked(S_ISDIR(st.st_mode) ? "folder" : "file");
    int err = faultErrno("ZAV_FAULT_FSYNC_ERRNO");
    if (err && S_ISREG(st.st_mode)) {
        errno = err;
        return -1;
    }
    return 0;
}

ZAV_FAULT_EXPORT int fsync(int fd)
{
    REAL(int (*)(int), "fsync");
    return syncFault(fd) ? -1 : real(fd);
}

ZAV_FAULT_EXPORT int fdatasync(int fd)
{
    REAL(int (*)(int), "fdatasync");
    return syncFault(fd) ? -1 : real(fd);
}

/* The faults asked of an open of path (relative to a folder or not): -1 with
 * errno set, or 0. */
static int openFault(const char *path, int flags, mode_t mode)
{
    if ((flags & O_CREAT) && (flags & O_EXCL) && strstr(path, ".tmp-")) {
        pauseIfAsked("temporary");
        const char *record = getenv("ZAV_FAULT_TEMPORARY_MODE");
        if (record && *record) {
            int out = open(record, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out >= 0) {
                char text[16];
                int len = snprintf(text, sizeof text, "%o", (unsigned)mode);
                if (len > 0 && write(out, text, (size_t)len) != len) {
                    /* The test finds the mode missing and says so. */
                }
                close(out);
            }
        }
        int err = faultErrno("ZAV_FAULT_TEMPORARY_ERRNO");
        if (err) {
            errno = err;
            return -1;
        }
    }
    size_t n = strlen(path);
    int err = faultErrno("ZAV_FAULT_NOFOLLOW_OPEN_ERRNO");
    if (err && (flags & O_NOFOLLOW) && n >= 6 && strcmp(path + n - 6, ".plist") == 0) {
        errno = err;
        return -1;
    }
    return 0;
}

/* The mode argument, which only a call that may create a file passes. */
#define MODE_ARGUMENT(flags, mode)                                                                 \
    mode_t mode = 0;                                                                               \
    if (((flags)&O_CREAT) || ((flags)&O_TMPFILE) == O_TMPFILE) {                                   \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        mode = (mode_t)va_arg(args, unsigned);                                                     \
        va_end(args);                                                                              \
    }

#define OPEN_LIKE(name)                                                                            \
    ZAV_FAULT_EXPORT int name(const char *path, int flags, ...)                                    \
    {                                                                                              \
        REAL(int (*)(const char *, int, ...), #name);                                              \
        MODE_ARGUMENT(flags, mode)                                                                 \
        return openFault(path, flags, mode) ? -1 : real(path, flags, mode);                        \
    }
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define OPENAT_LIKE(name)                                                                          \
    ZAV_FAULT_EXPORT int name(int dir, const char *path, int flags, ...)                           \
    {                                                                                              \
        REAL(int (*)(int, const char *, int, ...), #name);                                         \
        MODE_ARGUMENT(flags, mode)                                                                 \
        return openFault(path, flags, mode) ? -1 : real(dir, path, flags, mode);                   \
    }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

/* The checked forms take no mode: they refuse O_CREAT. */
#define OPEN_CHECKED(name)                                                                         \
    ZAV_FAULT_EXPORT int name(const char *path, int flags);                                        \
    ZAV_FAULT_EXPORT int name(const char *path, int flags)                                         \
    {                                                                                              \
        REAL(int (*)(const char *, int), #name);                                                   \
        return openFault(path, flags, 0) ? -1 : real(path, flags);                                 \
    }
OPEN_CHECKED(__open_2)
OPEN_CHECKED(__open64_2)

#define OPENAT_CHECKED(name)                                                                       \
    ZAV_FAULT_EXPORT int name(int dir, const char *path, int flags);                               \
    ZAV_FAULT_EXPORT int name(int dir, const char *path, int flags)                                \
    {                                                                                              \
        REAL(int (*)(int, const char *, int), #name);                                              \
        return openFault(path, flags, 0) ? -1 : real(dir, path, flags);                            \
    }
OPENAT_CHECKED(__openat_2)
OPENAT_CHECKED(__openat64_2)

/* At most as many bytes as ZAV_FAULT_READ_MOST asks, from a regular file. */
static size_t readCount(int fd, size_t count)
{
    const char *text = getenv("ZAV_FAULT_READ_MOST");
    const long most = text && *text ? atol(text) : 0;
    struct stat st;
    if (most > 0 && count > (size_t)most && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        return (size_t)most;
    return count;
}

ZAV_FAULT_EXPORT ssize_t read(int fd, void *buf, size_t count)
{
    REAL(ssize_t(*)(int, void *, size_t), "read");
    return real(fd, buf, readCount(fd, count));
}

ZAV_FAULT_EXPORT ssize_t __read_chk(int fd, void *buf, size_t count, size_t size);
ZAV_FAULT_EXPORT ssize_t __read_chk(int fd, void *buf, size_t count, size_t size)
{
    REAL(ssize_t(*)(int, void *, size_t, size_t), "__read_chk");
    return real(fd, buf, readCount(fd, count), size);
}

#define PREAD_LIKE(name)                                                                           \
    ZAV_FAULT_EXPORT ssize_t name(int fd, void *buf, size_t count, off_t offset)                   \
    {                                                                                              \
        REAL(ssize_t (*)(int, void *, size_t, off_t), #name);                                      \
        return real(fd, buf, readCount(fd, count), offset);                                        \
    }
PREAD_LIKE(pread)
PREAD_LIKE(pread64)

#define PREAD_CHECKED(name)                                                                        \
    ZAV_FAULT_EXPORT ssize_t name(int fd, void *buf, size_t count, off_t offset, size_t size);     \
    ZAV_FAULT_EXPORT ssize_t name(int fd, void *buf, size_t count, off_t offset, size_t size)      \
    {                                                                                              \
        REAL(ssize_t (*)(int, void *, size_t, off_t, size_t), #name);                              \
        return real(fd, buf, readCount(fd, count), offset, size);                                  \
    }
PREAD_CHECKED(__pread_chk)
PREAD_CHECKED(__pread64_chk)
