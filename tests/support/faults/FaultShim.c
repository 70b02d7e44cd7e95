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
 * Without them every call goes straight to the C library.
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

ZAV_FAULT_EXPORT int fsync(int fd)
{
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    struct stat st;
    if (fstat(fd, &st) == 0) {
        pauseIfAsked(S_ISDIR(st.st_mode) ? "folder" : "file");
        int err = faultErrno("ZAV_FAULT_FSYNC_ERRNO");
        if (err && S_ISREG(st.st_mode)) {
            errno = err;
            return -1;
        }
    }
    return real(fd);
}

ZAV_FAULT_EXPORT int open(const char *path, int flags, ...)
{
    static int (*real)(const char *, int, ...);
    if (!real) real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, unsigned);
        va_end(args);
    }
    if ((flags & O_CREAT) && (flags & O_EXCL) && strstr(path, ".tmp-")) {
        pauseIfAsked("temporary");
        const char *record = getenv("ZAV_FAULT_TEMPORARY_MODE");
        if (record && *record) {
            int out = real(record, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out >= 0) {
                char text[16];
                int len = snprintf(text, sizeof text, "%o", (unsigned)mode);
                if (len > 0) (void)!write(out, text, (size_t)len);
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
    return real(path, flags, mode);
}

ZAV_FAULT_EXPORT ssize_t read(int fd, void *buf, size_t count)
{
    static ssize_t (*real)(int, void *, size_t);
    if (!real) real = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    const char *text = getenv("ZAV_FAULT_READ_MOST");
    const long most = text && *text ? atol(text) : 0;
    struct stat st;
    if (most > 0 && count > (size_t)most && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        count = (size_t)most;
    return real(fd, buf, count);
}
