// Names between byte strings and strings through the encoding series,
// four-character codes, and the file-system bridging.
#pragma once

#include <ZAVCompat/ZAVCompat.h>

#include "CFRef.hpp"

// Text encodings and four-character codes.
CFStringRef CFStringCreateWithGenericCString(const char *cString);
Boolean CFStringGetGenericCString(CFStringRef string, char *buffer, CFIndex bufferSize);
const char *CFStringGetGenericCStringPtr(CFStringRef string);
OSType CFStringGetOSType(CFStringRef string);
CFStringRef CFStringCreateWithOSType(OSType code);

// A name field of `size` bytes as a string, or NULL when the field holds no
// NUL within its size (a name that does not fit is refused, never read past).
CFStringRef ZAVNameCreateString(const char *field, size_t size);

// File-system bridging.
int CFStringGetFSRef(CFStringRef path, FSRef *outRef);
int CFStringGetFSSpec(CFStringRef path, FSSpec *outSpec);
int CFStringCopyItemInfoRecord(CFStringRef path, LSRequestedInfo whichInfo,
                               LSItemInfoRecord *outInfo);
CFStringRef CFStringCopyHFSCreator(CFStringRef path);
CFStringRef CFStringCreateWithFSSpec(const FSSpec *spec);
CFURLRef CFStringCreateWithFilepath(CFStringRef path);
int CFURLIsInURL(CFURLRef url, CFURLRef container);

typedef SInt32 (*ZAVSubpathVisitor)(CFURLRef folder, CFStringRef subpath, void *context);
void CFURLEnumerateSubpaths(CFURLRef folder, ZAVSubpathVisitor visitor, void *context);

namespace zav {

// A Launch Services item-info record; the strings the call that fills it
// hands over (extension, icon file name) go with it.
class ItemInfo {
  public:
    ItemInfo() = default;
    ~ItemInfo()
    {
        zavsys::CFRef<CFStringRef> extension(info_.extension), iconFileName(info_.iconFileName);
    }
    ItemInfo(const ItemInfo &) = delete;
    ItemInfo &operator=(const ItemInfo &) = delete;
    LSItemInfoRecord *get() { return &info_; }
    const LSItemInfoRecord *operator->() const { return &info_; }

  private:
    LSItemInfoRecord info_{};
};

} // namespace zav
