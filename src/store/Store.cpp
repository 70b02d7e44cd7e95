// The store file: its place in the Preferences folder, its load and save
// as a whole, why the last of them failed, and the readers' snapshot. The
// writers' lock beside it is in WriteLock.cpp.
#include "store/Store.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "frame/Frame.hpp"
#include "FileAccess.h"
#include "platform/Platform.hpp"

namespace {

constexpr const char kStoreFileName[] = ZAV_VENDOR_PREFIX ".ZAV.plist";

// The thread's snapshot for nested reads, valid while no save was made on
// this thread since it was installed.
thread_local CFDictionaryRef tSnapshot = nullptr;
thread_local unsigned long tSnapshotGeneration = 0;
thread_local unsigned long tSaveGeneration = 0;

// Inside a zav::StoreReadThenWrite: the tree the last read loaded under the
// writers' lock, for the write's load, while no save was made since.
thread_local bool tReadThenWrite = false;
thread_local CFDictionaryRef tReadForWrite = nullptr;
thread_local unsigned long tReadForWriteGeneration = 0;
// That tree was loaded with mutable containers, for the write to change.
thread_local bool tReadForWriteIsMutable = false;

std::atomic<bool> gSnapshotsEnabled{true};
std::atomic<zav::StoreLoadHook> gLoadHook{nullptr};

thread_local zav::StoreFailure tFailure;

// A URL's path in a buffer of the caller's: the load and save make no
// string of their own, so that memory running out there has one way to
// show, their own failure. False when there is none (too long).
bool pathOf(CFURLRef url, char (&path)[PATH_MAX])
{
    return url && CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8 *>(path),
                                                   sizeof path);
}

// The errno of a failed folder look-up, when it left one.
int lookupError()
{
    return errno ? errno : ENOENT;
}

// The property list in the named file of the folder; records why there is
// none. A writer's load never follows a symbolic link at the path.
CFPropertyListRef loadPropertyList(CFURLRef folder, CFStringRef name, CFOptionFlags mutability,
                                   UInt32 readOptions, CFStringRef onlyKey = nullptr)
{
    if (!folder || !name) return nullptr;
    zav::CFRef<CFURLRef> file(zav::watched([&] {
        return CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, folder, name, false);
    }));
    char path[PATH_MAX];
    if (!pathOf(file.get(), path)) {
        zav::recordStoreFailure(zav::StoreStep::Load, zav::StoreProblem::SystemError,
                                zav::incomplete() ? ENOMEM : ENAMETOOLONG);
        return nullptr;
    }
    // The file's bytes go straight into the parser's buffer: one copy.
    CFPropertyListRef tree = nullptr;
    if (int err = ZAVCompatCreatePropertyListFromFile(path, readOptions, mutability, onlyKey, &tree,
                                                      nullptr)) {
        if (err == ENOMEM) zav::noteOutOfMemory();
        zav::recordStoreFailure(zav::StoreStep::Load,
                                err == EINVAL ? zav::StoreProblem::NotRegularFile
                                              : zav::StoreProblem::SystemError,
                                err == EINVAL ? 0 : err);
        return nullptr;
    }
    if (!tree) zav::recordStoreFailure(zav::StoreStep::Load, zav::StoreProblem::NotPropertyList);
    return tree;
}

// Asked by the save just before and just after its rename: the lock must
// still be this writer's. A writer that finds it removed or replaced saves
// nothing, since another writer may be in; one that finds it so only after
// the rename fails its call, since another writer may have loaded the store
// before it and will save over it.
//
// What is left is the gap between the check before the rename and the
// rename (two system calls). An acknowledged write is lost only when, inside
// it, the lock file is removed or replaced AND another writer takes the new
// one, loads the store AND renames its own save: this rename then wipes that
// writer's change (and this call fails on its check after the rename). Any
// other order is caught: a writer let in that loads after this rename keeps
// this change; one that loaded before it and saves after it wipes this
// change, but this call then fails, the path naming the other's lock file.
struct LockCheck {
    bool asked = false;
    bool lost = false;
    bool afterRename = false;
};

int checkLockStillHeld(ZAVCompatReplaceStep step, void *context)
{
    auto *check = static_cast<LockCheck *>(context);
    check->asked = true;
    if (zav::StoreWriteLock::stillHeldOnThisThread()) return 0;
    check->lost = true;
    check->afterRename = step == kZAVCompatAfterRename;
    return ESTALE;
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
    return loadPropertyList(
        folder, name,
        isMutable ? kCFPropertyListMutableContainersAndLeaves : kCFPropertyListImmutable, 0);
}

int CFPropertyListSaveToFileInURL(CFPropertyListRef propertyList, CFURLRef folder, CFStringRef name)
{
    if (!propertyList || !folder || !name) return 0;
    zav::CFRef<CFURLRef> file(
        CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, folder, name, false));
    char path[PATH_MAX];
    if (!pathOf(file.get(), path)) {
        zav::recordStoreFailure(zav::StoreStep::Save, zav::StoreProblem::SystemError,
                                file ? ENAMETOOLONG : ENOMEM);
        return 0;
    }
    // A writer's save replaces the store only while the lock is its own.
    // The tree is rendered first, and written from the writer's memory.
    const bool locked = zav::StoreWriteLock::heldOnThisThread();
    LockCheck check;
    // Temporaries of an interrupted save ("<store>.tmp-XXXXXX"): only the
    // holder of the writers' lock makes them, so the holder finds only stale
    // ones, and removes them.
    int err = ZAVCompatReplaceFileWithPropertyList(path, propertyList,
                                                   locked ? kZAVCompatReplaceRemoveStale : 0,
                                                   locked ? checkLockStillHeld : nullptr, &check);
    if (err == kZAVCompatNotRenderable) {
        zav::recordStoreFailure(zav::StoreStep::Save, zav::StoreProblem::NotRenderable);
        return 0;
    }
    if (err == 0) return 1;
    zav::StoreProblem problem = zav::StoreProblem::SystemError;
    if (check.lost)
        problem =
            check.afterRename ? zav::StoreProblem::LockLostAfterSave : zav::StoreProblem::LockLost;
    else if (locked && !zav::StoreWriteLock::stillHeldOnThisThread())
        problem = zav::StoreProblem::LockLost;
    else if (check.asked && err == ENOENT)
        // The rename found no temporary: a writer let in beside this one
        // (by a lock file removed or replaced) took it for a stale one.
        problem = zav::StoreProblem::TemporaryRemoved;
    zav::recordStoreFailure(zav::StoreStep::Save, problem,
                            problem == zav::StoreProblem::SystemError ? err : 0);
    return 0;
}

namespace {

// A root a read loaded, kept for the write that follows it in the same
// call under the writers' lock; given back as it is. isMutable: loaded
// with mutable containers (the same tree kept again stays as it was kept).
CFDictionaryRef keepForWrite(CFDictionaryRef root, bool isMutable)
{
    if (!tReadThenWrite || !zav::StoreWriteLock::heldOnThisThread()) return root;
    if (tReadForWrite == root) return root;
    if (tReadForWrite) CFRelease(tReadForWrite);
    tReadForWrite = static_cast<CFDictionaryRef>(CFRetain(root));
    tReadForWriteGeneration = tSaveGeneration;
    tReadForWriteIsMutable = isMutable;
    return root;
}

// The write's load: what the read loaded, which is what the file holds,
// since the writers' lock was held throughout and no save was made since.
// The tree itself when it was loaded mutable and nothing else holds it any
// more; a mutable copy otherwise. NULL with `failed` false when there is
// none (the file is then read).
CFDictionaryRef copyReadForWrite(bool &failed)
{
    failed = false;
    zav::CFRef<CFDictionaryRef> read(std::exchange(tReadForWrite, nullptr));
    if (tReadForWriteGeneration != tSaveGeneration || !zav::StoreWriteLock::heldOnThisThread())
        return nullptr;
    if (tReadForWriteIsMutable && CFGetRetainCount(read.get()) == 1) return read.release();
    errno = 0;
    CFPropertyListRef copy = CFPropertyListCreateDeepCopy(kCFAllocatorDefault, read.get(),
                                                          kCFPropertyListMutableContainers);
    if (!copy) {
        // As a load whose parse ran out of memory.
        zav::noteOutOfMemory();
        zav::recordStoreFailure(zav::StoreStep::Load, zav::StoreProblem::SystemError, ENOMEM);
        zav::noteIncomplete();
        ZAV_GOTO(818);
        failed = true;
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(copy);
}

} // namespace

CFDictionaryRef ZAVRootCopyFromFile(Boolean forWriting, Boolean *fileExists, const char *onlyApp)
{
    if (fileExists) *fileExists = true;
    if (zav::StoreLoadHook hook = gLoadHook.load(std::memory_order_acquire)) hook(forWriting);

    if (forWriting && tReadForWrite) {
        bool failed;
        if (CFDictionaryRef copy = copyReadForWrite(failed)) return copy;
        if (failed) return nullptr;
    }
    // Inside an outermost read the store loaded there stands for the file.
    if (!forWriting && tSnapshot && tSnapshotGeneration == tSaveGeneration &&
        gSnapshotsEnabled.load(std::memory_order_relaxed))
        return keepForWrite(static_cast<CFDictionaryRef>(CFRetain(tSnapshot)), false);

    // A writer (a load under the writers' lock) makes a missing Preferences
    // folder; a reader creates nothing, and takes a folder that is not there
    // for a store that is not there: the same result, failure and lines.
    // Something else in the folder's way (a file) still fails the look-up.
    const bool writersLoad = zav::StoreWriteLock::heldOnThisThread();
    errno = 0;
    zav::CFRef<CFURLRef> folder(CFURLCreateFromFindFolder(kLocalDomain, kPreferencesFolderType,
                                                          writersLoad, nullptr, false));
    const bool noFolder = !folder && !writersLoad && errno == ENOENT;
    if (!folder && !noFolder) {
        zav::recordStoreFailure(zav::StoreStep::Load, zav::StoreProblem::SystemError,
                                lookupError());
        zav::noteIfOutOfMemory();
        zav::noteIncomplete();
        ZAV_GOTO(807);
        return nullptr;
    }
    errno = 0;
    CFBooleanRef exists =
        noFolder ? kCFBooleanFalse : CFURLContainerIsExists(folder.get(), ZAVStoreName(), false);
    if (!exists) {
        zav::recordStoreFailure(zav::StoreStep::Load, zav::StoreProblem::SystemError,
                                errno ? errno : ENOMEM);
        zav::noteIfOutOfMemory();
        zav::noteIncomplete();
        ZAV_GOTO(810);
        return nullptr;
    }
    // A writer (a load under the writers' lock) never follows a symbolic
    // link at the store's path: whatever it leads to, or if it leads
    // nowhere, the link counts as an unreadable store and stays as it is.
    if (writersLoad && exists != kCFBooleanTrue) {
        // The folder's path, then the store's name below it.
        char path[PATH_MAX];
        struct stat st;
        if (pathOf(folder.get(), path) && strlen(path) + 1 + sizeof kStoreFileName <= sizeof path) {
            size_t used = strlen(path);
            path[used] = '/';
            memcpy(path + used + 1, kStoreFileName, sizeof kStoreFileName);
            if (zav::restartable([&] { return lstat(path, &st); }) == 0)
                exists = kCFBooleanTrue;
            else if (errno != ENOENT && errno != ENOTDIR)
                exists = nullptr; // no answer either
        }
        if (!exists) {
            zav::recordStoreFailure(zav::StoreStep::Load, zav::StoreProblem::SystemError, errno);
            zav::noteIfOutOfMemory();
            zav::noteIncomplete();
            ZAV_GOTO(810);
            return nullptr;
        }
    }
    if (exists != kCFBooleanTrue && fileExists) *fileExists = false;

    // Only a tree that nothing keeps and nothing writes back may lack the
    // other applications: never one a writer loads, nor one kept for the
    // write that follows the read. Without the key (no memory for it) the
    // store is loaded whole.
    zav::CFRef<CFStringRef> onlyKey;
    if (onlyApp && !forWriting && !writersLoad && !tReadThenWrite) {
        onlyKey.reset(CFStringCreateWithGenericCString(onlyApp));
        errno = 0;
    }
    // A read whose tree the write after it changes loads it mutable, as
    // that write's own load would.
    const bool readForWrite = !forWriting && writersLoad && tReadThenWrite;
    zav::CFRef<CFPropertyListRef> object;
    if (forWriting && exists != kCFBooleanTrue)
        object.reset(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                               &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks));
    else if (noFolder)
        // As the load of a store file that is not there.
        zav::recordStoreFailure(zav::StoreStep::Load, zav::StoreProblem::SystemError, ENOENT);
    else
        object.reset(loadPropertyList(folder.get(), ZAVStoreName(),
                                      forWriting || readForWrite ? kCFPropertyListMutableContainers
                                                                 : kCFPropertyListImmutable,
                                      writersLoad ? kZAVCompatReadNoFollow : 0, onlyKey.get()));
    if (!object) {
        // A store that is there but could not be loaded: a later load in the
        // same call that succeeds must not be taken for a store without it.
        zav::noteIfOutOfMemory();
        if (exists == kCFBooleanTrue) zav::noteIncomplete();
        ZAV_GOTO(818);
        return nullptr;
    }
    if (CFGetTypeID(object.get()) != CFDictionaryGetTypeID()) {
        zav::recordStoreFailure(zav::StoreStep::Load, zav::StoreProblem::NotDictionary);
        return nullptr;
    }
    if (forWriting) return static_cast<CFDictionaryRef>(object.release());
    if (onlyKey) return static_cast<CFDictionaryRef>(object.release());
    return keepForWrite(static_cast<CFDictionaryRef>(object.release()), readForWrite);
}

int ZAVRootSaveToFile(CFDictionaryRef root)
{
    if (!root) {
        zav::recordStoreFailure(zav::StoreStep::Save, zav::StoreProblem::SystemError, EINVAL);
        ZAV_GOTO(832);
        return 0;
    }
    errno = 0;
    zav::CFRef<CFURLRef> folder(
        CFURLCreateFromFindFolder(kLocalDomain, kPreferencesFolderType, true, nullptr, false));
    if (!folder) {
        zav::recordStoreFailure(zav::StoreStep::Save, zav::StoreProblem::SystemError,
                                lookupError());
        ZAV_GOTO(835);
        return 0;
    }
    // The file may change now: a snapshot of it no longer stands for it.
    ++tSaveGeneration;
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
    // One look-up answers both whether the name is there and its value.
    CFTypeRef value = nullptr;
    const bool present = CFDictionaryGetValueIfPresent(root, key.get(), &value);
    if (nameExists) *nameExists = present;
    if (createList && !present) {
        zav::CFRef<CFMutableArrayRef> list(zav::watched(
            [] { return CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks); }));
        // Given only with a root loaded for writing, which is mutable.
        if (list)
            zav::watched([&] {
                CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(root), key.get(),
                                     list.get());
            });
        // What the root holds now: nothing, when memory ran out.
        value = CFDictionaryGetValue(root, key.get());
    }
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

std::string preferencesFolderPath()
{
    zav::CFRef<CFURLRef> folder(
        CFURLCreateFromFindFolder(kLocalDomain, kPreferencesFolderType, true, nullptr, false));
    char path[PATH_MAX];
    return pathOf(folder.get(), path) ? std::string(path) : std::string();
}

const StoreFailure &lastStoreFailure()
{
    return tFailure;
}

void clearStoreFailure()
{
    tFailure = StoreFailure{};
}

void recordStoreFailure(StoreStep step, StoreProblem problem, int error, long waitedMs)
{
    tFailure.step = step;
    tFailure.problem = problem;
    tFailure.error = error;
    tFailure.waitedMs = waitedMs;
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

StoreReadThenWrite::StoreReadThenWrite()
    : previous_(tReadThenWrite), armed_(gSnapshotsEnabled.load(std::memory_order_relaxed))
{
    if (armed_) tReadThenWrite = true;
}

StoreReadThenWrite::~StoreReadThenWrite()
{
    if (!armed_) return;
    tReadThenWrite = previous_;
    if (!previous_ && tReadForWrite) {
        CFRelease(tReadForWrite);
        tReadForWrite = nullptr;
    }
}

StoreSnapshot::StoreSnapshot(CFDictionaryRef root)
{
    if (!root) return;
    previous_ = tSnapshot;
    previousGeneration_ = tSnapshotGeneration;
    root_ = static_cast<CFDictionaryRef>(CFRetain(root));
    tSnapshot = root_;
    tSnapshotGeneration = tSaveGeneration;
}

StoreSnapshot::~StoreSnapshot()
{
    if (!root_) return;
    assert(tSnapshot == root_ && "snapshots nest last in, first out");
    CFRelease(root_);
    tSnapshot = previous_;
    tSnapshotGeneration = previousGeneration_;
}

} // namespace zav
