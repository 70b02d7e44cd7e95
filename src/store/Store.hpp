// The store file: where it lies, its load and save, the writer's lock, and
// the operations on its root dictionary.
#pragma once

#include <ZAVCompat/ZAVCompat.h>

// "<vendor prefix>.ZAV.plist", a constant string.
CFStringRef ZAVStoreName(void);

CFDictionaryRef ZAVRootCopyFromFile(Boolean forWriting, Boolean *fileExists);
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

// The writer's lock: an exclusive flock on "<store>.lock" beside the store,
// held from before a writer's load until after its save. Re-entrant on one
// thread: a routine nested inside a call that holds it does not take it
// again. `held()` is false when the lock could not be taken.
class StoreWriteLock {
  public:
    StoreWriteLock();
    ~StoreWriteLock();
    StoreWriteLock(const StoreWriteLock &) = delete;
    StoreWriteLock &operator=(const StoreWriteLock &) = delete;
    bool held() const { return held_; }

    // True while some StoreWriteLock on this thread holds the lock.
    static bool heldOnThisThread();

  private:
    bool held_ = false;
    bool outermost_ = false;
};

// A root loaded for reading, installed as this thread's snapshot for the
// life of the object: while it is installed, a load for reading gives a new
// reference to it (fileExists true) instead of reading the file again, so
// the reads nested in one outermost call see one and the same store. Loads
// for writing never use it, and a save on this thread retires it. NULL
// installs nothing. Snapshots nest; the previous one returns afterwards.
class StoreSnapshot {
  public:
    explicit StoreSnapshot(CFDictionaryRef root);
    ~StoreSnapshot();
    StoreSnapshot(const StoreSnapshot &) = delete;
    StoreSnapshot &operator=(const StoreSnapshot &) = delete;

  private:
    bool installed_ = false;
    CFDictionaryRef previous_ = nullptr;
    unsigned long previousGeneration_ = 0;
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
