// The store file: where it lies, its load and save, the writer's lock, and
// the operations on its root dictionary.
#pragma once

#include <ZAVCompat/ZAVCompat.h>

#include <string>

#include "frame/Frame.hpp"

struct stat;

// "<vendor prefix>.ZAV.plist", a constant string.
CFStringRef ZAVStoreName(void);

// The store's load: decides from its arguments and from the call it runs
// in (zav::Call) how the store is loaded (zav::StoreLoad), or what the call
// already holds stands for it: inside an outermost read, that read's
// snapshot (StoreSnapshot); for the write of a read-then-write transaction,
// the tree its read loaded. With onlyApp, a load for reading of one
// application's list, root[onlyApp], for a caller that looks at that alone
// and keeps nothing: the same store accepted or refused with the same lines
// and failure, but from the file only that entry is built (every other one
// read and checked all the same). A snapshot that stands is given as it is;
// a load for writing, one under the writers' lock, or a read whose tree the
// write after it reuses, loads the store whole.
CFDictionaryRef ZAVRootCopyFromFile(Boolean forWriting, Boolean *fileExists,
                                    const char *onlyApp = nullptr);
// Its forWriting, named where it is given.
inline constexpr Boolean kLoadForWriting = true;
inline constexpr Boolean kLoadForReading = false;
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

// How the store is loaded from its file: what ZAVRootCopyFromFile makes of
// its arguments and of its call.
struct StoreLoad {
    // A writer's: a store file that is not there gives an empty mutable
    // root, where a reader's load fails.
    bool forWriting = false;
    // Under the writers' lock: a missing Preferences folder is made, and a
    // symbolic link at the store's path is never followed (it counts as an
    // unreadable store). Without it nothing is made, and a folder that is
    // not there reads as a store that is not there.
    bool underLock = false;
    // Mutable containers (a writer's tree, and a read's that a write then
    // changes); otherwise immutable.
    bool mutableTree = false;
    // Only root[onlyApp] is built from the file; NULL: the whole store.
    const char *onlyApp = nullptr;
};
// The store loaded as `how` says, with the lines and failure causes of
// ZAVRootCopyFromFile; NULL when it cannot be. *fileExists as there.
CFDictionaryRef copyStore(const StoreLoad &how, Boolean *fileExists);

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
    // The lock still this writer's, but the store at the path no longer the
    // one its load found (written by a tool that takes no lock, or by a
    // writer let in while the lock file was moved away): nothing saved.
    StoreChanged,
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

// A root loaded for reading, installed as the call's snapshot for the life
// of the object: while it is installed, a load for reading in the call
// gives a new reference to it (fileExists true) instead of reading the file
// again, so the reads nested in one outermost call see one and the same
// store. Loads for writing never use it, and a save in the call retires it.
// NULL, or no call, installs nothing. Snapshots nest, last in, first out:
// the previous one returns afterwards.
class StoreSnapshot {
  public:
    explicit StoreSnapshot(CFDictionaryRef root);
    ~StoreSnapshot();
    StoreSnapshot(const StoreSnapshot &) = delete;
    StoreSnapshot &operator=(const StoreSnapshot &) = delete;

  private:
    Call *call_;                     // installed in, when not NULL
    CFDictionaryRef root_ = nullptr; // what it installed
    Call::Loaded previous_;
};

// A writer's one way to the store, as SQLite's writers have theirs: the
// writers' lock from before the load until after the save, the store loaded
// for writing (mutable throughout; an empty root when there is no store
// file) and its save. The lock goes with the transaction, saved or not. Out
// of any call of the library (the tool's) it is a call of its own.
//
// The read-then-write form (ZAVRecItemWrite) takes the lock and leaves the
// load to what runs inside it: a read there loads the store under the lock,
// mutable and whole, and a transaction opened inside takes that tree (a
// mutable copy of it while anything else still holds it) rather than
// reading and parsing the file again, which no other writer can have
// changed meanwhile. A read that loaded nothing, or a save since, leaves
// the write to read the file. Not in a call that shares nothing
// (setCallSharing).
class WriterTransaction {
  public:
    // Locks and loads. When either fails, `failed` is written and the
    // transaction is not open (locked() tells which failed).
    explicit WriterTransaction(GotoLine failed);
    struct ReadThenWrite {};
    // Locks only; when that fails, `failed` is written.
    WriterTransaction(ReadThenWrite, GotoLine failed);
    ~WriterTransaction();
    WriterTransaction(const WriterTransaction &) = delete;
    WriterTransaction &operator=(const WriterTransaction &) = delete;

    bool locked() const { return lock_.held(); }
    // Locked, and the store loaded (or its load left to what runs inside).
    explicit operator bool() const { return open_; }
    // The loaded root, the transaction's: NULL in the read-then-write form.
    CFMutableDictionaryRef root() const { return root_.get(); }

    // Saves the root, or `replacement` in its place (a root made anew from
    // the loaded one). Nothing is saved in a call that is incomplete (see
    // CallScope): a change that memory did not allow is not saved in part.
    // False when nothing was saved; `failed` is written when the save itself
    // failed.
    bool save(GotoLine failed = {});
    bool save(CFDictionaryRef replacement, GotoLine failed = {});

  private:
    CallScope call_;
    StoreWriteLock lock_;
    CFRef<CFMutableDictionaryRef> root_;
    bool open_ = false;
    // The read-then-write form: the mode it set in its call, and what stood
    // before.
    Call *readThenWrite_ = nullptr;
    bool previousReadThenWrite_ = false;
};

// A switch of the library's own tests, hidden like every other internal
// routine: called at the start of every ZAVRootCopyFromFile, before the snapshot or
// the file is consulted, so that a test can replace the store at a chosen
// step of a call. NULL removes it.
using StoreLoadHook = void (*)(Boolean forWriting);
void setStoreLoadHook(StoreLoadHook hook);

} // namespace zav
