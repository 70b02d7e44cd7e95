// A fault injector for the fault sweep, built only with the tests and
// preloaded (LD_PRELOAD) in front of a test process; nothing installed links
// it. Armed at the start of one call on one thread, it fails the Nth
// allocation, or the Nth file-system call, that this thread makes from then
// on, and counts them all, so that a test can step N from 1 until the call
// completes without reaching its point.
//
// Allocations: malloc, calloc, realloc, the aligned forms and every form of
// operator new (which under AddressSanitizer does not go through malloc).
// File-system calls: every one that the two libraries import (see `nm -D`):
// open/openat, read, write, writev, fsync, rename, mkostemp, flock, the stat
// family, close, opendir/readdir, getdents64, unlink, getxattr, readlink,
// mkdir, chmod, fopen, fgets, fclose, getcwd, plus their 64-bit, older-glibc
// and fortified aliases; tests/exports checks that nothing the libraries
// import is missing. iconv_open is passed through, its allocations marked (see
// allocationPoint).
//
// The injector itself never allocates: its state is one initial-exec
// thread-local block, and the real functions are found with dlsym only
// for calls that are not allocations.

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#define ZAVFAULT_API extern "C" __attribute__((visibility("default")))

namespace {

enum Kind : int {
    kNone = 0,
    kAllocation = 1,  // fail the Nth allocation (NULL and ENOMEM, or std::bad_alloc)
    kFileSystem = 2,  // fail the Nth file-system call (EIO, or ENOSPC where space runs out)
    kInterrupted = 3, // the Nth file-system call fails with EINTR, having done nothing
};

struct State {
    bool backtrace; // ZAVFAULT_BACKTRACE: the failed point's stack to standard error
    int kind;
    long target;
    long count;
    int inside;      // >0 while the injector forwards an allocation of its own
    int inIconvOpen; // >0 while glibc's iconv_open runs
    const char *failed;
    long failedIndex;
    char object[1024]; // the path the failed file-system call was about
    char log[2048];
    size_t logLength;
};

__thread State tState __attribute__((tls_model("initial-exec")));

// The call's name goes into the log; true when this call is the one to fail.
bool fileSystemPoint(const char *name)
{
    State &s = tState;
    if (s.kind != kFileSystem && s.kind != kInterrupted) return false;
    size_t n = strlen(name);
    if (s.logLength + n + 2 < sizeof s.log) {
        if (s.logLength) s.log[s.logLength++] = ' ';
        memcpy(s.log + s.logLength, name, n);
        s.logLength += n;
        s.log[s.logLength] = '\0';
    }
    if (++s.count != s.target) return false;
    s.failed = name;
    s.failedIndex = s.count;
    return true;
}

void showStack()
{
    if (!tState.backtrace) return;
    void *frames[64];
    int n = ::backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, 2);
}

bool allocationPoint(const char *name)
{
    State &s = tState;
    if (s.kind != kAllocation || s.inside) return false;
    if (++s.count != s.target) return false;
    s.failed = name;
    s.failedIndex = s.count;
    // glibc's iconv_open cannot always say that memory made it fail: the
    // sweep is told where the allocation was.
    if (s.inIconvOpen) strcpy(s.object, "(within iconv_open)");
    showStack();
    return true;
}

// The errno of a failed file-system call: what makes or grows files runs out
// of space, the rest meets an I/O error; in the EINTR mode, EINTR.
int faultErrno(bool grows)
{
    if (tState.kind == kInterrupted) return EINTR;
    return grows ? ENOSPC : EIO;
}

template <typename F> F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The real function, looked up once.
#define REAL(name)                                                                                 \
    using Fn = decltype(&name);                                                                    \
    static void *real_##name = nullptr;                                                            \
    void *realRaw = __atomic_load_n(&real_##name, __ATOMIC_ACQUIRE);                               \
    if (!realRaw) {                                                                                \
        realRaw = dlsym(RTLD_NEXT, #name);                                                         \
        __atomic_store_n(&real_##name, realRaw, __ATOMIC_RELEASE);                                 \
    }                                                                                              \
    Fn realFn = reinterpret_cast<Fn>(realRaw);

} // namespace

// ---- control --------------------------------------------------------------

ZAVFAULT_API void zavfault_arm(int kind, long target)
{
    State &s = tState;
    s.kind = kNone;
    s.count = 0;
    s.target = target;
    s.failed = nullptr;
    s.failedIndex = 0;
    s.object[0] = '\0';
    s.logLength = 0;
    s.log[0] = '\0';
    s.backtrace = getenv("ZAVFAULT_BACKTRACE") != nullptr;
    s.kind = kind;
}

// Disarms and gives the number of points counted while armed.
ZAVFAULT_API long zavfault_disarm(void)
{
    tState.kind = kNone;
    return tState.count;
}

// The name of the call that was failed, or NULL when the point was not reached.
ZAVFAULT_API const char *zavfault_failed(void)
{
    return tState.failed;
}

// The path the failed file-system call was about ("" for an allocation).
ZAVFAULT_API const char *zavfault_object(void)
{
    return tState.object;
}

// The file-system calls counted while armed, by name, in order.
ZAVFAULT_API const char *zavfault_log(void)
{
    return tState.log;
}

// A whole program under a fault (the zavrec command): ZAVFAULT_ARM="<kind>
// <n>" arms the main thread as the program is loaded, counting from there.
// The programs it starts run unarmed: a sanitizer's symbolizer among them.
__attribute__((constructor)) static void armFromEnvironment()
{
    const char *plan = getenv("ZAVFAULT_ARM");
    int kind = 0;
    long target = 0;
    if (plan && sscanf(plan, "%d %ld", &kind, &target) == 2) zavfault_arm(kind, target);
    unsetenv("ZAVFAULT_ARM");
}

// ZAVFAULT_REPORT names a file that gets, as the program ends, whether its
// point was reached ("reached" or "not reached").
__attribute__((destructor)) static void reportAtExit()
{
    const char *path = getenv("ZAVFAULT_REPORT");
    if (!path) return;
    const bool reached = tState.failed != nullptr;
    zavfault_disarm();
    int fd = static_cast<int>(syscall(SYS_open, path, O_WRONLY | O_CREAT | O_TRUNC, 0600));
    if (fd < 0) return;
    const char *text = reached ? "reached\n" : "not reached\n";
    if (syscall(SYS_write, fd, text, strlen(text)) < 0) {
    }
    syscall(SYS_close, fd);
}

// ---- allocation -----------------------------------------------------------

// Under AddressSanitizer its allocator is the next one; otherwise glibc's.
extern "C" {
void *__interceptor_malloc(size_t) __attribute__((weak));
void *__interceptor_calloc(size_t, size_t) __attribute__((weak));
void *__interceptor_realloc(void *, size_t) __attribute__((weak));
int __interceptor_posix_memalign(void **, size_t, size_t) __attribute__((weak));
void *__interceptor_aligned_alloc(size_t, size_t) __attribute__((weak));
void *__interceptor_memalign(size_t, size_t) __attribute__((weak));
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
}

ZAVFAULT_API void *malloc(size_t size)
{
    if (allocationPoint("malloc")) {
        errno = ENOMEM;
        return nullptr;
    }
    return __interceptor_malloc ? __interceptor_malloc(size) : __libc_malloc(size);
}

ZAVFAULT_API void *calloc(size_t count, size_t size)
{
    if (allocationPoint("calloc")) {
        errno = ENOMEM;
        return nullptr;
    }
    return __interceptor_calloc ? __interceptor_calloc(count, size) : __libc_calloc(count, size);
}

ZAVFAULT_API void *realloc(void *p, size_t size)
{
    if (allocationPoint("realloc")) {
        errno = ENOMEM;
        return nullptr;
    }
    return __interceptor_realloc ? __interceptor_realloc(p, size) : __libc_realloc(p, size);
}

ZAVFAULT_API int posix_memalign(void **out, size_t alignment, size_t size)
{
    if (allocationPoint("posix_memalign")) return ENOMEM;
    if (__interceptor_posix_memalign) return __interceptor_posix_memalign(out, alignment, size);
    void *p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

ZAVFAULT_API void *aligned_alloc(size_t alignment, size_t size)
{
    if (allocationPoint("aligned_alloc")) {
        errno = ENOMEM;
        return nullptr;
    }
    return __interceptor_aligned_alloc ? __interceptor_aligned_alloc(alignment, size)
                                       : __libc_memalign(alignment, size);
}

ZAVFAULT_API void *memalign(size_t alignment, size_t size)
{
    if (allocationPoint("memalign")) {
        errno = ENOMEM;
        return nullptr;
    }
    return __interceptor_memalign ? __interceptor_memalign(alignment, size)
                                  : __libc_memalign(alignment, size);
}

namespace {

// operator new forwards to the next definition (libstdc++'s, or
// AddressSanitizer's, which pairs it with its operator delete); libstdc++'s
// calls malloc, which must not count the same allocation twice. Each form
// keeps its own next definition (`Form`): the array forms share their
// signatures with the others, and an array allocated by the plain form
// would not be the one its delete[] expects.
enum class Form { Plain, Array, PlainNothrow, ArrayNothrow, Aligned, ArrayAligned };
template <Form, typename Fn, typename... Args> void *forwardNew(const char *name, Args... args)
{
    static std::atomic<Fn> real{nullptr};
    Fn fn = real.load(std::memory_order_acquire);
    if (!fn) {
        fn = next<Fn>(name);
        real.store(fn, std::memory_order_release);
    }
    ++tState.inside;
    struct Leave {
        ~Leave() { --tState.inside; }
    } leave;
    return fn(args...);
}

} // namespace

ZAVFAULT_API void *_Znwm(size_t size)
{
    if (allocationPoint("operator new")) throw std::bad_alloc();
    return forwardNew<Form::Plain, void *(*)(size_t)>("_Znwm", size);
}

ZAVFAULT_API void *_Znam(size_t size)
{
    if (allocationPoint("operator new[]")) throw std::bad_alloc();
    return forwardNew<Form::Array, void *(*)(size_t)>("_Znam", size);
}

ZAVFAULT_API void *_ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t &tag) noexcept
{
    if (allocationPoint("operator new(nothrow)")) return nullptr;
    try {
        return forwardNew<Form::PlainNothrow, void *(*)(size_t, const std::nothrow_t &)>(
            "_ZnwmRKSt9nothrow_t", size, tag);
    } catch (...) {
        return nullptr;
    }
}

ZAVFAULT_API void *_ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t &tag) noexcept
{
    if (allocationPoint("operator new[](nothrow)")) return nullptr;
    try {
        return forwardNew<Form::ArrayNothrow, void *(*)(size_t, const std::nothrow_t &)>(
            "_ZnamRKSt9nothrow_t", size, tag);
    } catch (...) {
        return nullptr;
    }
}

ZAVFAULT_API void *_ZnwmSt11align_val_t(size_t size, std::align_val_t alignment)
{
    if (allocationPoint("operator new(aligned)")) throw std::bad_alloc();
    return forwardNew<Form::Aligned, void *(*)(size_t, std::align_val_t)>("_ZnwmSt11align_val_t",
                                                                          size, alignment);
}

ZAVFAULT_API void *_ZnamSt11align_val_t(size_t size, std::align_val_t alignment)
{
    if (allocationPoint("operator new[](aligned)")) throw std::bad_alloc();
    return forwardNew<Form::ArrayAligned, void *(*)(size_t, std::align_val_t)>(
        "_ZnamSt11align_val_t", size, alignment);
}

// ---- file-system calls ----------------------------------------------------

namespace {

// What the failed call was about, for the test to tell the store's files
// from the others: a path, a descriptor's path, or a path below one.
void noteObject(const char *path)
{
    State &s = tState;
    s.object[0] = '\0';
    if (path) snprintf(s.object, sizeof s.object, "%s", path);
}

void noteDescriptor(int fd, const char *below = nullptr)
{
    State &s = tState;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // Not through the interposed readlink: this is no point of the call.
    ssize_t n = syscall(SYS_readlink, link, s.object, sizeof s.object - 1);
    s.object[n > 0 ? n : 0] = '\0';
    if (below && below[0] == '/') {
        noteObject(below);
    } else if (below) {
        size_t used = strlen(s.object);
        snprintf(s.object + used, sizeof s.object - used, "/%s", below);
    }
}

mode_t modeArgument(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

} // namespace

// Fails the call (result `failure`, errno for a call that grows files or
// not, `note` says what it was about) when it is the armed point, else calls
// the real one.
#define FS_CALL(name, grows, failure, note, ...)                                                   \
    do {                                                                                           \
        if (fileSystemPoint(#name)) {                                                              \
            note;                                                                                  \
            errno = faultErrno(grows);                                                             \
            return failure;                                                                        \
        }                                                                                          \
        REAL(name)                                                                                 \
        return realFn(__VA_ARGS__);                                                                \
    } while (0)

#define OPEN_LIKE(name)                                                                            \
    ZAVFAULT_API int name(const char *path, int flags, ...)                                        \
    {                                                                                              \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        mode_t mode = modeArgument(flags, ap);                                                     \
        va_end(ap);                                                                                \
        FS_CALL(name, (flags & O_CREAT) != 0, -1, noteObject(path), path, flags, mode);            \
    }
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define OPENAT_LIKE(name)                                                                          \
    ZAVFAULT_API int name(int dirfd, const char *path, int flags, ...)                             \
    {                                                                                              \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        mode_t mode = modeArgument(flags, ap);                                                     \
        va_end(ap);                                                                                \
        FS_CALL(name, (flags & O_CREAT) != 0, -1, noteDescriptor(dirfd, path), dirfd, path, flags, \
                mode);                                                                             \
    }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

ZAVFAULT_API int __open_2(const char *path, int flags)
{
    FS_CALL(__open_2, (flags & O_CREAT) != 0, -1, noteObject(path), path, flags);
}

ZAVFAULT_API int __openat_2(int dirfd, const char *path, int flags)
{
    FS_CALL(__openat_2, (flags & O_CREAT) != 0, -1, noteDescriptor(dirfd, path), dirfd, path,
            flags);
}

ZAVFAULT_API ssize_t read(int fd, void *buf, size_t n)
{
    FS_CALL(read, false, -1, noteDescriptor(fd), fd, buf, n);
}

ZAVFAULT_API ssize_t __read_chk(int fd, void *buf, size_t n, size_t size)
{
    FS_CALL(__read_chk, false, -1, noteDescriptor(fd), fd, buf, n, size);
}

ZAVFAULT_API ssize_t write(int fd, const void *buf, size_t n)
{
    FS_CALL(write, true, -1, noteDescriptor(fd), fd, buf, n);
}

ZAVFAULT_API ssize_t writev(int fd, const struct iovec *parts, int count)
{
    FS_CALL(writev, true, -1, noteDescriptor(fd), fd, parts, count);
}

ZAVFAULT_API ssize_t getdents64(int fd, void *buffer, size_t size)
{
    FS_CALL(getdents64, false, -1, noteDescriptor(fd), fd, buffer, size);
}

ZAVFAULT_API int fsync(int fd)
{
    FS_CALL(fsync, false, -1, noteDescriptor(fd), fd);
}

ZAVFAULT_API int fdatasync(int fd)
{
    FS_CALL(fdatasync, false, -1, noteDescriptor(fd), fd);
}

ZAVFAULT_API int rename(const char *from, const char *to)
{
    FS_CALL(rename, true, -1, noteObject(to), from, to);
}

ZAVFAULT_API int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    FS_CALL(renameat, true, -1, noteDescriptor(toDir, to), fromDir, from, toDir, to);
}

ZAVFAULT_API int mkstemp(char *tmpl)
{
    FS_CALL(mkstemp, true, -1, noteObject(tmpl), tmpl);
}

ZAVFAULT_API int mkstemp64(char *tmpl)
{
    FS_CALL(mkstemp64, true, -1, noteObject(tmpl), tmpl);
}

ZAVFAULT_API int mkostemp(char *tmpl, int flags)
{
    FS_CALL(mkostemp, true, -1, noteObject(tmpl), tmpl, flags);
}

ZAVFAULT_API int mkostemp64(char *tmpl, int flags)
{
    FS_CALL(mkostemp64, true, -1, noteObject(tmpl), tmpl, flags);
}

ZAVFAULT_API int flock(int fd, int operation)
{
    FS_CALL(flock, false, -1, noteDescriptor(fd), fd, operation);
}

ZAVFAULT_API int stat(const char *path, struct stat *st)
{
    FS_CALL(stat, false, -1, noteObject(path), path, st);
}

ZAVFAULT_API int stat64(const char *path, struct stat64 *st)
{
    FS_CALL(stat64, false, -1, noteObject(path), path, st);
}

ZAVFAULT_API int lstat(const char *path, struct stat *st)
{
    FS_CALL(lstat, false, -1, noteObject(path), path, st);
}

ZAVFAULT_API int lstat64(const char *path, struct stat64 *st)
{
    FS_CALL(lstat64, false, -1, noteObject(path), path, st);
}

ZAVFAULT_API int fstat(int fd, struct stat *st)
{
    FS_CALL(fstat, false, -1, noteDescriptor(fd), fd, st);
}

ZAVFAULT_API int fstat64(int fd, struct stat64 *st)
{
    FS_CALL(fstat64, false, -1, noteDescriptor(fd), fd, st);
}

ZAVFAULT_API int fstatat(int dirfd, const char *path, struct stat *st, int flags)
{
    FS_CALL(fstatat, false, -1, noteDescriptor(dirfd, path), dirfd, path, st, flags);
}

ZAVFAULT_API int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags)
{
    FS_CALL(fstatat64, false, -1, noteDescriptor(dirfd, path), dirfd, path, st, flags);
}

ZAVFAULT_API int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *st)
{
    FS_CALL(statx, false, -1, noteDescriptor(dirfd, path), dirfd, path, flags, mask, st);
}

// The stat entry points of glibc before 2.33.
ZAVFAULT_API int __xstat(int ver, const char *path, struct stat *st)
{
    FS_CALL(__xstat, false, -1, noteObject(path), ver, path, st);
}

ZAVFAULT_API int __lxstat(int ver, const char *path, struct stat *st)
{
    FS_CALL(__lxstat, false, -1, noteObject(path), ver, path, st);
}

ZAVFAULT_API int __fxstat(int ver, int fd, struct stat *st)
{
    FS_CALL(__fxstat, false, -1, noteDescriptor(fd), ver, fd, st);
}

ZAVFAULT_API int __fxstatat(int ver, int dirfd, const char *path, struct stat *st, int flags)
{
    FS_CALL(__fxstatat, false, -1, noteDescriptor(dirfd, path), ver, dirfd, path, st, flags);
}

// close releases the descriptor whatever it reports, on Linux, and closedir
// and fclose their stream: so does the failed one here, or the caller's view
// of its descriptors would be wrong. fd is the descriptor being released.
#define RELEASING_CALL(name, handle, fd)                                                           \
    do {                                                                                           \
        REAL(name)                                                                                 \
        if (fileSystemPoint(#name)) {                                                              \
            noteDescriptor(fd);                                                                    \
            int err = faultErrno(false);                                                           \
            realFn(handle);                                                                        \
            errno = err;                                                                           \
            return -1;                                                                             \
        }                                                                                          \
        return realFn(handle);                                                                     \
    } while (0)

ZAVFAULT_API int close(int fd)
{
    RELEASING_CALL(close, fd, fd);
}

ZAVFAULT_API DIR *opendir(const char *path)
{
    FS_CALL(opendir, false, nullptr, noteObject(path), path);
}

ZAVFAULT_API DIR *fdopendir(int fd)
{
    FS_CALL(fdopendir, false, nullptr, noteDescriptor(fd), fd);
}

ZAVFAULT_API struct dirent *readdir(DIR *dir)
{
    FS_CALL(readdir, false, nullptr, noteDescriptor(dirfd(dir)), dir);
}

ZAVFAULT_API struct dirent64 *readdir64(DIR *dir)
{
    FS_CALL(readdir64, false, nullptr, noteDescriptor(dirfd(dir)), dir);
}

ZAVFAULT_API int closedir(DIR *dir)
{
    RELEASING_CALL(closedir, dir, dirfd(dir));
}

ZAVFAULT_API int unlink(const char *path)
{
    FS_CALL(unlink, false, -1, noteObject(path), path);
}

ZAVFAULT_API int unlinkat(int dirfd, const char *path, int flags)
{
    FS_CALL(unlinkat, false, -1, noteDescriptor(dirfd, path), dirfd, path, flags);
}

ZAVFAULT_API ssize_t getxattr(const char *path, const char *name, void *value, size_t size)
{
    FS_CALL(getxattr, false, -1, noteObject(path), path, name, value, size);
}

ZAVFAULT_API ssize_t lgetxattr(const char *path, const char *name, void *value, size_t size)
{
    FS_CALL(lgetxattr, false, -1, noteObject(path), path, name, value, size);
}

ZAVFAULT_API ssize_t fgetxattr(int fd, const char *name, void *value, size_t size)
{
    FS_CALL(fgetxattr, false, -1, noteDescriptor(fd), fd, name, value, size);
}

ZAVFAULT_API ssize_t readlink(const char *path, char *buf, size_t size)
{
    FS_CALL(readlink, false, -1, noteObject(path), path, buf, size);
}

ZAVFAULT_API int mkdir(const char *path, mode_t mode)
{
    FS_CALL(mkdir, true, -1, noteObject(path), path, mode);
}

ZAVFAULT_API int chmod(const char *path, mode_t mode)
{
    FS_CALL(chmod, false, -1, noteObject(path), path, mode);
}

ZAVFAULT_API int fchmod(int fd, mode_t mode)
{
    FS_CALL(fchmod, false, -1, noteDescriptor(fd), fd, mode);
}

ZAVFAULT_API int fchown(int fd, uid_t owner, gid_t group)
{
    FS_CALL(fchown, false, -1, noteDescriptor(fd), fd, owner, group);
}

ZAVFAULT_API FILE *fopen(const char *path, const char *mode)
{
    FS_CALL(fopen, false, nullptr, noteObject(path), path, mode);
}

ZAVFAULT_API FILE *fopen64(const char *path, const char *mode)
{
    FS_CALL(fopen64, false, nullptr, noteObject(path), path, mode);
}

ZAVFAULT_API int fclose(FILE *stream)
{
    RELEASING_CALL(fclose, stream, fileno(stream));
}

ZAVFAULT_API char *fgets(char *s, int size, FILE *stream)
{
    FS_CALL(fgets, false, nullptr, noteDescriptor(fileno(stream)), s, size, stream);
}

ZAVFAULT_API char *getcwd(char *buf, size_t size)
{
    FS_CALL(getcwd, false, nullptr, noteObject("."), buf, size);
}

// ---- iconv_open -------------------------------------------------------------

// Not a point itself: it marks the allocations made within it.
ZAVFAULT_API iconv_t iconv_open(const char *to, const char *from)
{
    using Fn = iconv_t (*)(const char *, const char *);
    static Fn real = nullptr;
    Fn fn = __atomic_load_n(&real, __ATOMIC_ACQUIRE);
    if (!fn) {
        ++tState.inside;
        fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "iconv_open"));
        --tState.inside;
        __atomic_store_n(&real, fn, __ATOMIC_RELEASE);
    }
    ++tState.inIconvOpen;
    iconv_t cd = fn(to, from);
    --tState.inIconvOpen;
    return cd;
}
