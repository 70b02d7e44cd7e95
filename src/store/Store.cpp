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

std::atomic<zav::StoreLoadHook> gLoadHook{nullptr};

// Why the last load, lock or save on this thread failed: per thread, for
// the tool to say after the call has ended.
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
// none. A writer's load never follows a symbolic link at the path. *opened,
// when given, gets what fstat said of the file read.
CFPropertyListRef loadPropertyList(CFURLRef folder, CFStringRef name, CFOptionFlags mutability,
                                   UInt32 readOptions, CFStringRef onlyKey = nullptr,
                                   struct stat *opened = nullptr)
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
    if (int err = ZAVCompatCreatePropertyListFromFileWithStat(path, readOptions, mutability,
                                                              onlyKey, &tree, nullptr, opened)) {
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
// before it and will save over it. Before the rename the store's path must
// also still name what this writer's load read (or nothing, for a new
// store): a lock file moved away and back again is this writer's file, yet
// another writer may have held the one in its place meanwhile and saved;
// and someone who takes no lock may have changed the store. Either way the
// writer saves nothing and fails as for a lost lock.
//
// What is left is the gap between the check before the rename and the
// rename (two system calls). An acknowledged write is lost only when, inside
// it, the lock file is removed or replaced AND another writer takes the new
// one, loads the store AND renames its own save: this rename then wipes that
// writer's change (and this call fails on its check after the rename). Any
// other order is caught: a writer let in that loads after this rename keeps
// this change; one that loaded before it and saves after it wipes this
// change, but this call then fails, the path naming the other's lock file.
// The same gap stands between the look at the store's path and the rename:
// a store renamed into place inside it is replaced all the same.
struct LockCheck {
    const char *path = nullptr;
    bool asked = false;
    bool renamed = false; // asked after the rename
    bool lost = false;
    bool afterRename = false;
    bool storeChanged = false; // the lock held, the store not the loaded one
};

int checkLockStillHeld(ZAVCompatReplaceStep step, void *context)
{
    auto *check = static_cast<LockCheck *>(context);
    check->asked = true;
    if (step == kZAVCompatAfterRename) check->renamed = true;
    int answer = zav::StoreWriteLock::stillHeldOnThisThread() ? 0 : ESTALE;
    if (answer == 0 && step == kZAVCompatBeforeRename) {
        answer = zav::StoreWriteLock::storeStillAsLoaded(check->path);
        check->storeChanged = answer == ESTALE;
    }
    if (answer != ESTALE) return answer;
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
    zav::CFRef<CFURLRef> folder(CFURLCreateFromFSRef(kCFAllocatorDefault, &ref));
    if (!folder || !name) return folder.release();
    CFURLRef named =
        CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, folder.get(), name, isDirectory);
    // When that cannot be made, the folder's own URL is the result.
    return named ? named : folder.release();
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
    check.path = path;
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
    // The path names this writer's file now, unless the rename did not come.
    if (check.renamed) zav::StoreWriteLock::noteStoreSaved();
    if (err == 0) return 1;
    zav::StoreProblem problem = zav::StoreProblem::SystemError;
    if (check.storeChanged)
        problem = zav::StoreProblem::StoreChanged;
    else if (check.lost)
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

// Keeps a root a read loaded for the write that follows it in the call's
// read-then-write transaction; the same tree kept again stays as it was.
void keepForWrite(zav::Call &call, CFDictionaryRef root, bool isMutable)
{
    if (call.readForWrite.root.get() == root) return;
    call.readForWrite.root.reset(static_cast<CFDictionaryRef>(CFRetain(root)));
    call.readForWrite.saves = call.saves;
    call.readForWrite.isMutable = isMutable;
}

// The write's load: what the read loaded, which is what the file holds,
// since the writers' lock was held throughout and no save was made since.
// The tree itself when it was loaded mutable and nothing else holds it any
// more; a mutable copy otherwise. NULL with `failed` false when there is
// none (the file is then read).
CFDictionaryRef takeReadForWrite(zav::Call &call, bool &failed)
{
    failed = false;
    zav::CFRef<CFDictionaryRef> read(std::move(call.readForWrite.root));
    if (!read || call.readForWrite.saves != call.saves || !zav::StoreWriteLock::heldOnThisThread())
        return nullptr;
    if (call.readForWrite.isMutable && CFGetRetainCount(read.get()) == 1) return read.release();
    errno = 0;
    CFPropertyListRef copy = CFPropertyListCreateDeepCopy(kCFAllocatorDefault, read.get(),
                                                          kCFPropertyListMutableContainers);
    if (!copy) {
        // As a load whose parse ran out of memory.
        zav::noteOutOfMemory();
        zav::recordStoreFailure(zav::StoreStep::Load, zav::StoreProblem::SystemError, ENOMEM);
        zav::noteIncomplete();
        ZAV_GOTO(ZAVRootCopyFromFile, 818);
        failed = true;
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(copy);
}

} // namespace

CFDictionaryRef ZAVRootCopyFromFile(Boolean forWriting, Boolean *fileExists, const char *onlyApp)
{
    if (fileExists) *fileExists = true;
    zav::Call *call = zav::currentCall();
    if (call) call->askFileSystemOnce();
    if (zav::StoreLoadHook hook = gLoadHook.load(std::memory_order_acquire)) hook(forWriting);

    zav::Call *sharing = call && call->sharing ? call : nullptr;
    // Inside an outermost read the store loaded there stands for the file.
    if (sharing && !forWriting && sharing->snapshot.stands(*sharing)) {
        auto root = static_cast<CFDictionaryRef>(CFRetain(sharing->snapshot.root.get()));
        if (sharing->readThenWrite && zav::StoreWriteLock::heldOnThisThread())
            keepForWrite(*sharing, root, false);
        return root;
    }
    if (sharing && forWriting && sharing->readForWrite.root) {
        bool failed;
        if (CFDictionaryRef tree = takeReadForWrite(*sharing, failed)) return tree;
        if (failed) return nullptr;
    }
    zav::StoreLoad how;
    how.forWriting = forWriting;
    how.underLock = zav::StoreWriteLock::heldOnThisThread();
    // A read in a read-then-write transaction loads the tree that the write
    // after it changes: mutable, as that write's own load would, and whole.
    const bool readForWrite = sharing && sharing->readThenWrite && !forWriting && how.underLock;
    how.mutableTree = forWriting || readForWrite;
    // Only a tree that nothing keeps and nothing writes back may lack the
    // other applications: never one a writer loads, nor one kept for the
    // write that follows the read.
    if (!forWriting && !how.underLock && !(sharing && sharing->readThenWrite))
        how.onlyApp = onlyApp;
    CFDictionaryRef root = zav::copyStore(how, fileExists);
    if (root && readForWrite) keepForWrite(*sharing, root, true);
    return root;
}

namespace {

// A load that gives up: why, noted for the call, with its line.
void loadFailed(int error, zav::GotoLine line)
{
    zav::recordStoreFailure(zav::StoreStep::Load, zav::StoreProblem::SystemError, error);
    zav::noteIfOutOfMemory();
    zav::noteIncomplete();
    line.write();
}

// The load's first step: the Preferences folder. A writer (a load under the
// writers' lock) makes a missing one; a reader creates nothing, and takes a
// folder that is not there (*absent) for a store that is not there: the
// same result, failure and lines. Something else in the folder's way (a
// file) still fails the look-up (line 807).
CFURLRef findFolder(bool underLock, bool *absent)
{
    errno = 0;
    CFURLRef folder =
        CFURLCreateFromFindFolder(kLocalDomain, kPreferencesFolderType, underLock, nullptr, false);
    *absent = !folder && !underLock && errno == ENOENT;
    if (!folder && !*absent) loadFailed(lookupError(), ZAV_GOTO_LINE(ZAVRootCopyFromFile, 807));
    return folder;
}

// The second: whether something is at the store's path; NULL when that
// cannot be told (line 810). A writer never follows a symbolic link there:
// whatever it leads to, or if it leads nowhere, the link counts as a store
// that is there, unreadable, and stays as it is.
CFBooleanRef storeIsThere(CFURLRef folder, bool underLock)
{
    errno = 0;
    CFBooleanRef exists = CFURLContainerIsExists(folder, ZAVStoreName(), false);
    if (exists && underLock && exists != kCFBooleanTrue) {
        // The folder's path, then the store's name below it.
        char path[PATH_MAX];
        struct stat st;
        if (pathOf(folder, path) && strlen(path) + 1 + sizeof kStoreFileName <= sizeof path) {
            size_t used = strlen(path);
            path[used] = '/';
            memcpy(path + used + 1, kStoreFileName, sizeof kStoreFileName);
            if (zav::restartable([&] { return lstat(path, &st); }) == 0)
                exists = kCFBooleanTrue;
            else if (errno != ENOENT && errno != ENOTDIR)
                exists = nullptr; // no answer either
        }
        if (!exists) {
            loadFailed(errno, ZAV_GOTO_LINE(ZAVRootCopyFromFile, 810));
            return nullptr;
        }
    }
    if (!exists) loadFailed(errno ? errno : ENOMEM, ZAV_GOTO_LINE(ZAVRootCopyFromFile, 810));
    return exists;
}

// The third: the file read as `how` says; *opened, when given, gets what
// fstat said of it.
CFPropertyListRef readStore(CFURLRef folder, const zav::StoreLoad &how, struct stat *opened)
{
    // Without the key (no memory for it) the store is loaded whole.
    zav::CFRef<CFStringRef> onlyKey;
    if (how.onlyApp) {
        onlyKey.reset(CFStringCreateWithGenericCString(how.onlyApp));
        errno = 0;
    }
    return loadPropertyList(folder, ZAVStoreName(),
                            how.mutableTree ? kCFPropertyListMutableContainers
                                            : kCFPropertyListImmutable,
                            how.underLock ? kZAVCompatReadNoFollow : 0, onlyKey.get(), opened);
}

} // namespace

CFDictionaryRef zav::copyStore(const StoreLoad &how, Boolean *fileExists)
{
    bool noFolder = false;
    zav::CFRef<CFURLRef> folder(findFolder(how.underLock, &noFolder));
    if (!folder && !noFolder) return nullptr;
    CFBooleanRef exists = noFolder ? kCFBooleanFalse : storeIsThere(folder.get(), how.underLock);
    if (!exists) return nullptr;
    if (exists != kCFBooleanTrue && fileExists) *fileExists = false;

    zav::CFRef<CFPropertyListRef> object;
    // What a load whose tree a save may write back read, for that save's
    // check (StoreWriteLock::noteStoreLoaded).
    struct stat read;
    const bool kept = how.underLock && how.mutableTree;
    const bool newStore = how.forWriting && exists != kCFBooleanTrue;
    if (newStore)
        object.reset(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                               &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks));
    else if (noFolder)
        // As the load of a store file that is not there.
        zav::recordStoreFailure(zav::StoreStep::Load, zav::StoreProblem::SystemError, ENOENT);
    else
        object.reset(readStore(folder.get(), how, kept ? &read : nullptr));
    if (object && kept) zav::StoreWriteLock::noteStoreLoaded(newStore ? nullptr : &read);
    if (!object) {
        // A store that is there but could not be loaded: a later load in the
        // same call that succeeds must not be taken for a store without it.
        zav::noteIfOutOfMemory();
        if (exists == kCFBooleanTrue) zav::noteIncomplete();
        ZAV_GOTO(ZAVRootCopyFromFile, 818);
        return nullptr;
    }
    if (CFGetTypeID(object.get()) != CFDictionaryGetTypeID()) {
        zav::recordStoreFailure(zav::StoreStep::Load, zav::StoreProblem::NotDictionary);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(object.release());
}

int ZAVRootSaveToFile(CFDictionaryRef root)
{
    if (!root) {
        zav::recordStoreFailure(zav::StoreStep::Save, zav::StoreProblem::SystemError, EINVAL);
        ZAV_GOTO(ZAVRootSaveToFile, 832);
        return 0;
    }
    errno = 0;
    zav::CFRef<CFURLRef> folder(
        CFURLCreateFromFindFolder(kLocalDomain, kPreferencesFolderType, true, nullptr, false));
    if (!folder) {
        zav::recordStoreFailure(zav::StoreStep::Save, zav::StoreProblem::SystemError,
                                lookupError());
        ZAV_GOTO(ZAVRootSaveToFile, 835);
        return 0;
    }
    // The file may change now: a snapshot of it no longer stands for it.
    if (zav::Call *call = zav::currentCall()) ++call->saves;
    return CFPropertyListSaveToFileInURL(root, folder.get(), ZAVStoreName());
}

CFMutableArrayRef ZAVRootGetArrayForName(CFDictionaryRef root, const char *name, Boolean createList,
                                         Boolean *nameExists)
{
    if (nameExists) *nameExists = true;
    if (!root || !name) {
        ZAV_GOTO(ZAVRootGetArrayForName, 849);
        return nullptr;
    }
    zav::CFRef<CFStringRef> key(CFStringCreateWithGenericCString(name));
    if (!key) {
        ZAV_GOTO(ZAVRootGetArrayForName, 852);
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
        ZAV_GOTO(ZAVRootDeleteArrayForName, 879);
        return -1;
    }
    zav::CFRef<CFStringRef> key(CFStringCreateWithGenericCString(name));
    if (!key) {
        ZAV_GOTO(ZAVRootDeleteArrayForName, 882);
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

void setStoreLoadHook(StoreLoadHook hook)
{
    gLoadHook.store(hook, std::memory_order_release);
}

StoreSnapshot::StoreSnapshot(CFDictionaryRef root) : call_(root ? currentCall() : nullptr)
{
    if (!call_) return;
    root_ = root;
    previous_ = std::move(call_->snapshot);
    call_->snapshot.root.reset(static_cast<CFDictionaryRef>(CFRetain(root)));
    call_->snapshot.saves = call_->saves;
}

StoreSnapshot::~StoreSnapshot()
{
    if (!call_) return;
    assert(call_->snapshot.root.get() == root_ && "snapshots nest last in, first out");
    call_->snapshot = std::move(previous_);
}

} // namespace zav
