// The store file: its place in the Preferences folder, its load and save
// as a whole, the writers' lock beside it, and the readers' snapshot.
#include "store/Store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "frame/Frame.hpp"
#include "platform/Platform.hpp"

namespace {

constexpr const char kStoreFileName[] = ZAV_VENDOR_PREFIX ".ZAV.plist";

// The thread's snapshot for nested reads, valid while no save was made on
// this thread since it was installed.
thread_local CFDictionaryRef tSnapshot = nullptr;
thread_local unsigned long tSnapshotGeneration = 0;
thread_local unsigned long tSaveGeneration = 0;

std::atomic<bool> gSnapshotsEnabled{true};
std::atomic<zav::StoreLoadHook> gLoadHook{nullptr};

// The writer's lock of this thread: how deep the holders nest, and the
// descriptor that the outermost holder locked.
thread_local int tLockDepth = 0;
thread_local int tLockFd = -1;

// The POSIX path of the Preferences folder, found (and made) as the store's
// load and save find it; empty when it cannot be found.
std::string preferencesFolderPath()
{
    zav::CFRef<CFURLRef> folder(
        CFURLCreateFromFindFolder(kLocalDomain, kPreferencesFolderType, true, nullptr, false));
    if (!folder) return {};
    char path[PATH_MAX];
    if (!CFURLGetFileSystemRepresentation(folder.get(), true, reinterpret_cast<UInt8 *>(path),
                                          sizeof path))
        return {};
    return path;
}

// Temporaries of an interrupted save ("<store>.tmp-XXXXXX"). Only the holder
// of the writer's lock makes them, so the holder finds only stale ones. A
// cleaning that cannot be done is left to the next writer.
void removeStaleTemporaries(CFURLRef folder)
{
    char path[PATH_MAX];
    if (!CFURLGetFileSystemRepresentation(folder, true, reinterpret_cast<UInt8 *>(path),
                                          sizeof path))
        return;
    DIR *dir = zav::restartable([&] { return opendir(path); });
    if (!dir) return;
    static constexpr char kPrefix[] = ZAV_VENDOR_PREFIX ".ZAV.plist.tmp-";
    int fd = dirfd(dir);
    while (struct dirent *entry = zav::restartable([&] { return readdir(dir); })) {
        if (strncmp(entry->d_name, kPrefix, sizeof kPrefix - 1) != 0) continue;
        struct stat st;
        if (zav::restartable(
                [&] { return fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW); }) != 0)
            continue;
        if (!S_ISREG(st.st_mode)) continue;
        zav::restartable([&] { return unlinkat(fd, entry->d_name, 0); });
    }
    closedir(dir);
}

} // namespace

CFStringRef ZAVStoreName(void)
{
    return zav::keys().storeName;
}

CFURLRef CFURLCreateFromFindFolder(SInt16 domain, OSType folderType, Boolean createFolder,
                                   CFStringRef name, Boolean isDirectory)
{
    FSRef ref;
    if (FSFindFolder(domain, folderType, createFolder, &ref) != 0) return nullptr;
    CFURLRef folder = CFURLCreateFromFSRef(kCFAllocatorDefault, &ref);
    if (!folder || !name) return folder;
    CFURLRef named =
        CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, folder, name, isDirectory);
    if (!named) return folder;
    CFRelease(folder);
    return named;
}

CFBooleanRef CFURLContainerIsExists(CFURLRef folder, CFStringRef name, Boolean isDirectory)
{
    if (!folder || !name) return nullptr;
    zav::CFRef<CFURLRef> item(
        CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, folder, name, isDirectory));
    if (!item) return nullptr;
    FSRef ref;
    errno = 0;
    if (CFURLGetFSRef(item.get(), &ref)) return kCFBooleanTrue;
    // Only nothing there (no such name, or a name that leads nowhere) is an
    // answer. A look that failed otherwise (an I/O error, no right to look,
    // memory) cannot be taken for one: a writer would replace a store it
    // could not see with one holding only its own records.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG)
        return kCFBooleanFalse;
    zav::noteIfOutOfMemory();
    return nullptr;
}

CFPropertyListRef CFPropertyListCreateWithFileInURL(CFURLRef folder, CFStringRef name,
                                                    Boolean isMutable)
{
    if (!folder || !name) return nullptr;
    zav::CFRef<CFURLRef> file(
        CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, folder, name, false));
    if (!file) return nullptr;
    zav::CFRef<CFDataRef> data;
    SInt32 errorCode = 0;
    if (!CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, file.get(), data.out(),
                                                  nullptr, nullptr, &errorCode) ||
        errorCode != 0 || !data)
        return nullptr;
    return CFPropertyListCreateFromXMLData(
        kCFAllocatorDefault, data.get(),
        isMutable ? kCFPropertyListMutableContainersAndLeaves : kCFPropertyListImmutable, nullptr);
}

int CFPropertyListSaveToFileInURL(CFPropertyListRef propertyList, CFURLRef folder, CFStringRef name)
{
    if (!propertyList || !folder || !name) return 0;
    zav::CFRef<CFURLRef> file(
        CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, folder, name, false));
    if (!file) return 0;
    zav::CFRef<CFDataRef> data(CFPropertyListCreateXMLData(kCFAllocatorDefault, propertyList));
    if (!data) return 0;
    SInt32 errorCode = 0;
    return CFURLWriteDataAndPropertiesToResource(file.get(), data.get(), nullptr, &errorCode) &&
                   errorCode == 0
               ? 1
               : 0;
}

CFDictionaryRef ZAVRootCopyFromFile(Boolean forWriting, Boolean *fileExists)
{
    if (fileExists) *fileExists = true;
    if (zav::StoreLoadHook hook = gLoadHook.load(std::memory_order_acquire)) hook(forWriting);

    // Inside an outermost read the store loaded there stands for the file.
    if (!forWriting && tSnapshot && tSnapshotGeneration == tSaveGeneration &&
        gSnapshotsEnabled.load(std::memory_order_relaxed))
        return static_cast<CFDictionaryRef>(CFRetain(tSnapshot));

    zav::CFRef<CFURLRef> folder(
        CFURLCreateFromFindFolder(kLocalDomain, kPreferencesFolderType, true, nullptr, false));
    if (!folder) {
        zav::noteIfOutOfMemory();
        zav::noteIncomplete();
        ZAV_GOTO(807);
        return nullptr;
    }
    CFBooleanRef exists = CFURLContainerIsExists(folder.get(), ZAVStoreName(), false);
    if (!exists) {
        zav::noteIfOutOfMemory();
        zav::noteIncomplete();
        ZAV_GOTO(810);
        return nullptr;
    }
    if (exists != kCFBooleanTrue && fileExists) *fileExists = false;

    zav::CFRef<CFPropertyListRef> object;
    if (forWriting && exists != kCFBooleanTrue)
        object.reset(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                               &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks));
    else
        object.reset(CFPropertyListCreateWithFileInURL(folder.get(), ZAVStoreName(), forWriting));
    if (!object) {
        // A store that is there but could not be loaded: a later load in the
        // same call that succeeds must not be taken for a store without it.
        zav::noteIfOutOfMemory();
        if (exists == kCFBooleanTrue) zav::noteIncomplete();
        ZAV_GOTO(818);
        return nullptr;
    }
    if (CFGetTypeID(object.get()) != CFDictionaryGetTypeID()) return nullptr;
    return static_cast<CFDictionaryRef>(object.release());
}

int ZAVRootSaveToFile(CFDictionaryRef root)
{
    if (!root) {
        ZAV_GOTO(832);
        return 0;
    }
    zav::CFRef<CFURLRef> folder(
        CFURLCreateFromFindFolder(kLocalDomain, kPreferencesFolderType, true, nullptr, false));
    if (!folder) {
        ZAV_GOTO(835);
        return 0;
    }
    // The file may change now: a snapshot of it no longer stands for it.
    ++tSaveGeneration;
    if (zav::StoreWriteLock::heldOnThisThread()) removeStaleTemporaries(folder.get());
    return CFPropertyListSaveToFileInURL(root, folder.get(), ZAVStoreName());
}

CFMutableArrayRef ZAVRootGetArrayForName(CFDictionaryRef root, const char *name, Boolean createList,
                                         Boolean *nameExists)
{
    if (nameExists) *nameExists = true;
    if (!root || !name) {
        ZAV_GOTO(849);
        return nullptr;
    }
    zav::CFRef<CFStringRef> key(CFStringCreateWithGenericCString(name));
    if (!key) {
        ZAV_GOTO(852);
        return nullptr;
    }
    if (nameExists) *nameExists = CFDictionaryContainsKey(root, key.get());
    if (createList && !CFDictionaryContainsKey(root, key.get())) {
        zav::CFRef<CFMutableArrayRef> list(zav::watched(
            [] { return CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks); }));
        // Given only with a root loaded for writing, which is mutable.
        if (list)
            zav::watched([&] {
                CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(root), key.get(),
                                     list.get());
            });
    }
    CFTypeRef value = CFDictionaryGetValue(root, key.get());
    if (!value || CFGetTypeID(value) != CFArrayGetTypeID()) return nullptr;
    return const_cast<CFMutableArrayRef>(static_cast<CFArrayRef>(value));
}

SInt32 ZAVRootDeleteArrayForName(CFMutableDictionaryRef root, const char *name)
{
    if (!root || !name) {
        ZAV_GOTO(879);
        return -1;
    }
    zav::CFRef<CFStringRef> key(CFStringCreateWithGenericCString(name));
    if (!key) {
        ZAV_GOTO(882);
        return -1;
    }
    SInt32 result = 0;
    CFTypeRef value = CFDictionaryGetValue(root, key.get());
    if (value) {
        // A value that is not a list has no records to count; the entry
        // goes all the same, so that the application can be written again.
        if (CFGetTypeID(value) == CFArrayGetTypeID())
            result = static_cast<SInt32>(CFArrayGetCount(static_cast<CFArrayRef>(value)));
        CFDictionaryRemoveValue(root, key.get());
    }
    return result;
}

namespace zav {

StoreWriteLock::StoreWriteLock()
{
    if (tLockDepth > 0) {
        // A routine nested in a call that holds the lock: a second flock on a
        // new descriptor would wait for this very thread.
        ++tLockDepth;
        held_ = true;
        return;
    }
    // Memory that runs out leaves the lock not held: the call fails through
    // its lock line.
    std::string path;
    try {
        std::string folder = preferencesFolderPath();
        if (folder.empty()) return;
        path = folder + "/" + kStoreFileName + ".lock";
    } catch (const std::bad_alloc &) {
        zav::noteOutOfMemory();
        return;
    }
    // Anyone may have put something at this path: a link is never followed
    // (a writer must not create or open a file elsewhere), and a FIFO or
    // device is neither waited on nor locked.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = zav::restartable([&] { return open(path.c_str(), O_RDWR | O_CREAT | flags, 0666); });
    if (fd < 0) fd = zav::restartable([&] { return open(path.c_str(), O_RDONLY | flags); });
    if (fd < 0) return;
    struct stat st;
    if (zav::restartable([&] { return fstat(fd, &st); }) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return;
    }
    int rc;
    do
        rc = flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return;
    }
    tLockFd = fd;
    tLockDepth = 1;
    held_ = true;
    outermost_ = true;
}

StoreWriteLock::~StoreWriteLock()
{
    if (!held_) return;
    --tLockDepth;
    if (outermost_) {
        // Closing the only descriptor of the open file releases the flock.
        close(tLockFd);
        tLockFd = -1;
        tLockDepth = 0;
    }
}

bool StoreWriteLock::heldOnThisThread()
{
    return tLockDepth > 0;
}

void setStoreSnapshotsEnabled(bool enabled)
{
    gSnapshotsEnabled.store(enabled, std::memory_order_relaxed);
}

bool storeSnapshotsEnabled()
{
    return gSnapshotsEnabled.load(std::memory_order_relaxed);
}

void setStoreLoadHook(StoreLoadHook hook)
{
    gLoadHook.store(hook, std::memory_order_release);
}

StoreSnapshot::StoreSnapshot(CFDictionaryRef root)
{
    if (!root) return;
    previous_ = tSnapshot;
    previousGeneration_ = tSnapshotGeneration;
    tSnapshot = static_cast<CFDictionaryRef>(CFRetain(root));
    tSnapshotGeneration = tSaveGeneration;
    installed_ = true;
}

StoreSnapshot::~StoreSnapshot()
{
    if (!installed_) return;
    CFRelease(tSnapshot);
    tSnapshot = previous_;
    tSnapshotGeneration = previousGeneration_;
}

} // namespace zav
