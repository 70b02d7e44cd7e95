// Names between byte strings and strings through the encoding series,
// four-character codes, and the file-system bridging.
#pragma once

#include <ZAVCompat/ZAVCompat.h>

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
