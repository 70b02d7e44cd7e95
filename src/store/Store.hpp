// The store file: where it lies, its load and save, the writer's lock, and
// the operations on its root dictionary.
#pragma once

#include <ZAVCompat/ZAVCompat.h>

#include <string>

struct stat;

// "<vendor prefix>.ZAV.plist", a constant string.
CFStringRef ZAVStoreName(void);

// With onlyApp, a load for reading of one application's list,
// root[onlyApp], for a caller that looks at that alone and keeps nothing:
// the same store accepted or refused with the same lines and failure, but
// from the file only that entry is built (every other one read and checked
// all the same). A snapshot that stands is given as it is; a load for
// writing, one under the writers' lock, or a read whose tree the write after
// it reuses, loads the store whole.
CFDictionaryRef ZAVRootCopyFromFile(Boolean forWriting, Boolean *fileExists,
                                    const char *onlyApp = nullptr);
int ZAVRootSaveToFile(CFDictionaryRef root);

CFURLRef CFURLCreateFromFindFolder(SInt16 domain, OSType folderType, Boolean createFolder,
                                   CFStringRef name, Boolean isDirectory);
CFBooleanRef CFURLContainerIsExists(CFURLRef folder, CFStringRef name, Boolean isDirectory);
CFPropertyListRef CFPropertyListCreateWithFileInURL(CFURLRef folder, CFStringRef name,
                                                    Boolean isMutable);
int CFPropertyListSaveToFileInURL(CFPropertyListRef propertyList, CFURLRef folder,
                                  CFStringRef name);

CFMutableArrayRef ZAVRootGetArrayForName(CFDictionaryRef root, const char *name, Boolean createList,
                                         Boolean *nameExists);
SInt32 ZAVRootDeleteArrayForName(CFMutableDictionaryRef root, const char *name);

namespace zav {

// The POSIX path of the Preferences folder, found (and made) as the store's
// load and save find it; empty when it cannot be found.
std::string preferencesFolderPath();

// The writers' lock: an exclusive flock on "<store>.lock" beside the store,
// held from before a writer's load until after its save.
//
// The lock is the file, not its name: after the flock the path must still
// name the file locked, else the writer starts again on what it names now;
// a save checks it again just before and just after its rename (see
// stillHeldOnThisThread). The library never removes the lock file.
//
// Only those who may write the store can hold it: the file is opened
// read-write only, and its mode follows the Preferences folder's (read and
// write for the owner; for the group and for others only where they may
// write the folder, in the folder's group), set whenever the writer may,
// whatever the umask. A
// writer waits at most lockWaitMilliseconds(), without blocking in the
// kernel, so a stopped or hostile holder cannot stall it for ever.
//
// Re-entrant on one thread: a routine nested inside a call that holds it
// does not take it again, and one nested inside a call that could not take
// it fails at once rather than waiting a second time. Held descriptors are
// known process-wide: a child made by fork() closes its copies (without
// unlocking: the parent still holds the lock) before its own code runs.
// `held()` is false when the lock could not be taken; lastStoreFailure()
// then says why.
class StoreWriteLock {
  public:
    StoreWriteLock();
    ~StoreWriteLock();
    StoreWriteLock(const StoreWriteLock &) = delete;
    StoreWriteLock &operator=(const StoreWriteLock &) = delete;
    bool held() const { return role_ != Role::Failed; }

    // True while some StoreWriteLock on this thread holds the lock.
    static bool heldOnThisThread();
    // True while this thread holds the lock and "<store>.lock" still names
    // the file it locked: false once someone removed or replaced it.
    static bool stillHeldOnThisThread();

    // A save replaces only the store its holder loaded. Each load under
    // this thread's lock whose tree a save may write back (a load for
    // writing, or the read whose tree the write after it reuses) notes what
    // it found at the store's path: the file it read, as fstat gave it
    // (`read`), or nothing there (NULL); the last one stands. A save that
    // renamed notes that the path names its own file now, which the next
    // load notes again.
    static void noteStoreLoaded(const struct stat *read);
    static void noteStoreSaved();
    // Asked just before the rename: 0 while the path still names what the
    // last load noted (device, inode, size, modification time; still
    // nothing for a new store), or when none did; ESTALE when it names
    // something else; the errno of a look that failed otherwise.
    static int storeStillAsLoaded(const char *path);

  private:
    // Outermost: took the lock, and closes it; Nested: inside one that
    // holds it; Failed: could not take it, or is inside one that could not.
    enum class Role : unsigned char { Failed, Nested, Outermost };
    Role role_ = Role::Failed;
    unsigned generation_ = 0;
};

// ZAV_LOCK_WAIT, the most a writer waits for the lock: decimal seconds
// ("20", "0.5"), default 20; anything else counts as unset.
long lockWaitMilliseconds();

// Why the last load, lock or save on this thread failed, kept until the
// next failure or clearStoreFailure(). The command-line tool reads it to
// name the cause; it is no export of the shared library.
enum class StoreStep { None, Lock, Load, Save };
enum class StoreProblem {
    None,
    SystemError,       // `error` holds the errno of the call that failed
    LockTimedOut,      // another writer held the lock all of `waitedMs` (ZAV_LOCK_WAIT)
    LockLost,          // the lock file was removed or replaced: nothing saved
    LockLostAfterSave, // found just after the rename: the new store is in place
    NotRegularFile,    // a folder, FIFO or device at the store's or lock's path
    NotPropertyList,
    NotDictionary, // the store's top object
    NotRenderable, // a text in the tree that XML cannot carry
    // The save's temporary was gone at the rename, taken for a stale one by
    // a writer let in beside this one: nothing saved.
    TemporaryRemoved,
};
struct StoreFailure {
    StoreStep step = StoreStep::None;
    StoreProblem problem = StoreProblem::None;
    int error = 0;
    long waitedMs = 0;
};
const StoreFailure &lastStoreFailure();
void clearStoreFailure();
void recordStoreFailure(StoreStep step, StoreProblem problem, int error = 0, long waitedMs = 0);

// A root loaded for reading, installed as this thread's snapshot for the
// life of the object: while it is installed, a load for reading gives a new
// reference to it (fileExists true) instead of reading the file again, so
// the reads nested in one outermost call see one and the same store. Loads
// for writing never use it, and a save on this thread retires it. NULL
// installs nothing. Snapshots nest, last in, first out: the previous one
// returns afterwards.
class StoreSnapshot {
  public:
    explicit StoreSnapshot(CFDictionaryRef root);
    ~StoreSnapshot();
    StoreSnapshot(const StoreSnapshot &) = delete;
    StoreSnapshot &operator=(const StoreSnapshot &) = delete;

  private:
    CFDictionaryRef root_ = nullptr; // installed, and retained, when not NULL
    CFDictionaryRef previous_ = nullptr;
    unsigned long previousGeneration_ = 0;
};

// A call that reads the store and then writes it, under the writers' lock
// held across both (ZAVRecItemWrite): for the life of the object, the read
// loads the store mutable, and the write's load is that tree (a mutable copy
// of it while anything else still holds it), rather than a second read and
// parse of the file, which no other writer can have changed meanwhile. A
// read that loaded nothing, or a save on this thread since, leaves the
// write to read the file as before. Off with the snapshots.
class StoreReadThenWrite {
  public:
    StoreReadThenWrite();
    ~StoreReadThenWrite();
    StoreReadThenWrite(const StoreReadThenWrite &) = delete;
    StoreReadThenWrite &operator=(const StoreReadThenWrite &) = delete;

  private:
    bool previous_;
    bool armed_;
};

// Internal switches of the library's own benchmark and tests; hidden like
// every other internal routine, so callers of the shared library never see
// them. With snapshots off a load for reading always reads the file, as the
// nested reads did before they shared the outermost call's store.
void setStoreSnapshotsEnabled(bool enabled);
bool storeSnapshotsEnabled();
// Called at the start of every ZAVRootCopyFromFile, before the snapshot or
// the file is consulted, so that a test can replace the store at a chosen
// step of a call. NULL removes it.
using StoreLoadHook = void (*)(Boolean forWriting);
void setStoreLoadHook(StoreLoadHook hook);

} // namespace zav
