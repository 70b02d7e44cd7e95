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

CFMutableArrayRef ZAVRootGetArrayForName(CFDictionaryRef root, const char *name,
                                         Boolean createList, Boolean *nameExists);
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

  private:
    bool held_ = false;
    bool outermost_ = false;
};

} // namespace zav
