/*
 * ZAVCompat: the Core Foundation services that ZAVRecLib and its callers use,
 * with the Mac names and signatures. Our own declarations, written from what
 * the library needs; behaviour notes mark where Linux decides something.
 */
#ifndef ZAVCOMPAT_COREFOUNDATION_H
#define ZAVCOMPAT_COREFOUNDATION_H

#include <stdarg.h>

#include "MacTypes.h"

ZAV_COMPAT_EXTERN_C_BEGIN

/* ---- base ---------------------------------------------------------------- */

typedef const void *CFTypeRef;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef signed long CFIndex;
typedef unsigned long CFOptionFlags;

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

static __inline__ CFRange CFRangeMake(CFIndex loc, CFIndex len)
{
    CFRange r;
    r.location = loc;
    r.length = len;
    return r;
}

typedef CFIndex CFComparisonResult;
enum { kCFCompareLessThan = -1, kCFCompareEqualTo = 0, kCFCompareGreaterThan = 1 };
enum { kCFNotFound = -1 };

/* Allocators are accepted and ignored: every object comes from the heap. */
typedef const struct ZAVCFAllocator *CFAllocatorRef;
#define kCFAllocatorDefault ((CFAllocatorRef)NULL)
#define kCFAllocatorSystemDefault ((CFAllocatorRef)NULL)

typedef const struct ZAVCFString *CFStringRef;
typedef struct ZAVCFString *CFMutableStringRef;
typedef const struct ZAVCFArray *CFArrayRef;
typedef struct ZAVCFArray *CFMutableArrayRef;
typedef const struct ZAVCFDictionary *CFDictionaryRef;
typedef struct ZAVCFDictionary *CFMutableDictionaryRef;
typedef const struct ZAVCFNumber *CFNumberRef;
typedef const struct ZAVCFBoolean *CFBooleanRef;
typedef const struct ZAVCFData *CFDataRef;
typedef struct ZAVCFData *CFMutableDataRef;
typedef const struct ZAVCFDate *CFDateRef;
typedef const struct ZAVCFURL *CFURLRef;
typedef struct ZAVCFBundle *CFBundleRef;
typedef CFTypeRef CFPropertyListRef;

ZAV_COMPAT_API CFTypeRef CFRetain(CFTypeRef cf);
ZAV_COMPAT_API void CFRelease(CFTypeRef cf);
ZAV_COMPAT_API CFIndex CFGetRetainCount(CFTypeRef cf);
ZAV_COMPAT_API CFTypeID CFGetTypeID(CFTypeRef cf);
ZAV_COMPAT_API Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
ZAV_COMPAT_API CFHashCode CFHash(CFTypeRef cf);
/* A description: strings describe themselves, URLs give their URL text,
 * numbers and booleans their value. */
ZAV_COMPAT_API CFStringRef CFCopyDescription(CFTypeRef cf);

ZAV_COMPAT_API CFTypeID CFStringGetTypeID(void);
ZAV_COMPAT_API CFTypeID CFArrayGetTypeID(void);
ZAV_COMPAT_API CFTypeID CFDictionaryGetTypeID(void);
ZAV_COMPAT_API CFTypeID CFNumberGetTypeID(void);
ZAV_COMPAT_API CFTypeID CFBooleanGetTypeID(void);
ZAV_COMPAT_API CFTypeID CFDataGetTypeID(void);
ZAV_COMPAT_API CFTypeID CFDateGetTypeID(void);
ZAV_COMPAT_API CFTypeID CFURLGetTypeID(void);
ZAV_COMPAT_API CFTypeID CFBundleGetTypeID(void);

/* ---- booleans ------------------------------------------------------------ */

ZAV_COMPAT_API extern const CFBooleanRef kCFBooleanTrue;
ZAV_COMPAT_API extern const CFBooleanRef kCFBooleanFalse;
ZAV_COMPAT_API Boolean CFBooleanGetValue(CFBooleanRef boolean);

/* ---- strings ------------------------------------------------------------- */

typedef UInt32 CFStringEncoding;
enum {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingWindowsLatin1 = 0x0500,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingNextStepLatin = 0x0B01,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUnicode = 0x0100,
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingNonLossyASCII = 0x0BFF,
    kCFStringEncodingUTF16 = 0x0100,
    kCFStringEncodingUTF16BE = 0x10000100,
    kCFStringEncodingUTF16LE = 0x14000100,
    kCFStringEncodingUTF32 = 0x0c000100,
    kCFStringEncodingUTF32BE = 0x18000100,
    kCFStringEncodingUTF32LE = 0x1c000100
};
#define kCFStringEncodingInvalidId (0xffffffffU)

typedef CFOptionFlags CFStringCompareFlags;
enum {
    kCFCompareCaseInsensitive = 1,
    kCFCompareBackwards = 4,
    kCFCompareAnchored = 8,
    kCFCompareNonliteral = 16,
    kCFCompareLocalized = 32,
    kCFCompareNumerically = 64
};

/* A constant string: never freed, retain and release do nothing. */
ZAV_COMPAT_API CFStringRef ZAVCFStringMakeConstantString(const char *cStr);
#define CFSTR(cStr) ZAVCFStringMakeConstantString("" cStr "")

/* The system encoding is UTF-8. */
ZAV_COMPAT_API CFStringEncoding CFStringGetSystemEncoding(void);
/* UTF-8, 16-bit Unicode, Mac Roman, Windows Latin 1, ISO Latin 1, ASCII and
 * more, ended by kCFStringEncodingInvalidId. The list is never freed. */
ZAV_COMPAT_API const CFStringEncoding *CFStringGetListOfAvailableEncodings(void);
ZAV_COMPAT_API Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding);

/* NULL when the bytes are not valid text in the encoding. */
ZAV_COMPAT_API CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char *cStr,
                                                     CFStringEncoding encoding);
ZAV_COMPAT_API CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8 *bytes,
                                                   CFIndex numBytes, CFStringEncoding encoding,
                                                   Boolean isExternalRepresentation);
/* Any UTF-16 code units, as Core Foundation takes them: an unpaired
 * surrogate is kept (a binary property list may hold one too). It converts
 * back to UTF-16 as it was; in UTF-8 (and through CFStringGetCStringPtr) it
 * is the three bytes its code point takes in UTF-8's pattern (ED A0..BF
 * 80..BF), which no valid UTF-8 holds; the XML writer refuses it. */
ZAV_COMPAT_API CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar *chars,
                                                        CFIndex numChars);
ZAV_COMPAT_API CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef theString);
/* Converts the whole string and a NUL terminator (two zero bytes for 16-bit
 * Unicode); false when a character has no form in the encoding or the result
 * does not fit bufferSize. */
ZAV_COMPAT_API Boolean CFStringGetCString(CFStringRef theString, char *buffer, CFIndex bufferSize,
                                          CFStringEncoding encoding);
/* The string's own UTF-8 storage for kCFStringEncodingUTF8 (and for ASCII
 * when the text is pure ASCII); NULL for every other encoding. */
ZAV_COMPAT_API const char *CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);
ZAV_COMPAT_API CFIndex CFStringGetBytes(CFStringRef theString, CFRange range,
                                        CFStringEncoding encoding, UInt8 lossByte,
                                        Boolean isExternalRepresentation, UInt8 *buffer,
                                        CFIndex maxBufLen, CFIndex *usedBufLen);
ZAV_COMPAT_API CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
/* Lengths and indexes count 16-bit code units. */
ZAV_COMPAT_API CFIndex CFStringGetLength(CFStringRef theString);
ZAV_COMPAT_API UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx);
ZAV_COMPAT_API void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar *buffer);
ZAV_COMPAT_API CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                                  CFStringCompareFlags compareOptions);
ZAV_COMPAT_API Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix);
ZAV_COMPAT_API Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix);

ZAV_COMPAT_API CFMutableStringRef CFStringCreateMutable(CFAllocatorRef alloc, CFIndex maxLength);
ZAV_COMPAT_API CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef alloc, CFIndex maxLength,
                                                            CFStringRef theString);
ZAV_COMPAT_API void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString);
ZAV_COMPAT_API void CFStringAppendCString(CFMutableStringRef theString, const char *cStr,
                                          CFStringEncoding encoding);
ZAV_COMPAT_API void CFStringInsert(CFMutableStringRef str, CFIndex idx, CFStringRef insertedStr);
ZAV_COMPAT_API void CFStringDelete(CFMutableStringRef theString, CFRange range);

/* Formatting: the printf directives (%d %i %u %x %X %ld %lu %s %c %p %%,
 * with flags, width and precision) and %@ for any object's description
 * ("(null)" for NULL). */
ZAV_COMPAT_API CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc,
                                                    CFDictionaryRef formatOptions,
                                                    CFStringRef format, ...);
ZAV_COMPAT_API CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef alloc,
                                                                CFDictionaryRef formatOptions,
                                                                CFStringRef format,
                                                                va_list arguments);
ZAV_COMPAT_API void CFStringAppendFormat(CFMutableStringRef theString,
                                         CFDictionaryRef formatOptions, CFStringRef format, ...);

/* ---- numbers ------------------------------------------------------------- */

typedef CFIndex CFNumberType;
enum {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    /* As on the 32-bit Mac the library was written for: a signed 32-bit
     * value (SInt32 *), not the 64-bit C long of Linux. */
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberMaxType = 14
};

ZAV_COMPAT_API CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType theType,
                                          const void *valuePtr);
/* True only when the stored value converts to theType exactly. */
ZAV_COMPAT_API Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr);
ZAV_COMPAT_API Boolean CFNumberIsFloatType(CFNumberRef number);
ZAV_COMPAT_API CFNumberType CFNumberGetType(CFNumberRef number);
ZAV_COMPAT_API CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber,
                                                  void *context);

/* ---- data and dates ------------------------------------------------------ */

ZAV_COMPAT_API CFDataRef CFDataCreate(CFAllocatorRef alloc, const UInt8 *bytes, CFIndex length);
ZAV_COMPAT_API CFMutableDataRef CFDataCreateMutable(CFAllocatorRef alloc, CFIndex capacity);
ZAV_COMPAT_API void CFDataAppendBytes(CFMutableDataRef theData, const UInt8 *bytes, CFIndex length);
ZAV_COMPAT_API CFIndex CFDataGetLength(CFDataRef theData);
ZAV_COMPAT_API const UInt8 *CFDataGetBytePtr(CFDataRef theData);

typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime; /* seconds since 2001-01-01 00:00:00 UTC */
ZAV_COMPAT_API CFDateRef CFDateCreate(CFAllocatorRef alloc, CFAbsoluteTime at);
ZAV_COMPAT_API CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate);

/* ---- arrays -------------------------------------------------------------- */

typedef const void *(*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void *value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void *value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void *value);
typedef Boolean (*CFArrayEqualCallBack)(const void *value1, const void *value2);
typedef struct {
    CFIndex version;
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    CFArrayCopyDescriptionCallBack copyDescription;
    CFArrayEqualCallBack equal;
} CFArrayCallBacks;
/* Retains what it holds and compares with CFEqual. NULL callbacks hold raw
 * pointers, compared by identity. */
ZAV_COMPAT_API extern const CFArrayCallBacks kCFTypeArrayCallBacks;

ZAV_COMPAT_API CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void **values,
                                        CFIndex numValues, const CFArrayCallBacks *callBacks);
ZAV_COMPAT_API CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                      const CFArrayCallBacks *callBacks);
ZAV_COMPAT_API CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity,
                                                          CFArrayRef theArray);
ZAV_COMPAT_API CFIndex CFArrayGetCount(CFArrayRef theArray);
/* NULL for an index outside the array. */
ZAV_COMPAT_API const void *CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
ZAV_COMPAT_API void CFArrayAppendValue(CFMutableArrayRef theArray, const void *value);
ZAV_COMPAT_API void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx,
                                              const void *value);
ZAV_COMPAT_API void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx,
                                           const void *value);
ZAV_COMPAT_API void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx);
ZAV_COMPAT_API void CFArrayRemoveAllValues(CFMutableArrayRef theArray);

/* ---- dictionaries -------------------------------------------------------- */

typedef const void *(*CFDictionaryRetainCallBack)(CFAllocatorRef allocator, const void *value);
typedef void (*CFDictionaryReleaseCallBack)(CFAllocatorRef allocator, const void *value);
typedef CFStringRef (*CFDictionaryCopyDescriptionCallBack)(const void *value);
typedef Boolean (*CFDictionaryEqualCallBack)(const void *value1, const void *value2);
typedef CFHashCode (*CFDictionaryHashCallBack)(const void *value);
typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
    CFDictionaryHashCallBack hash;
} CFDictionaryKeyCallBacks;
typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
} CFDictionaryValueCallBacks;
ZAV_COMPAT_API extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
ZAV_COMPAT_API extern const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks;
ZAV_COMPAT_API extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

ZAV_COMPAT_API CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void **keys,
                                                  const void **values, CFIndex numValues,
                                                  const CFDictionaryKeyCallBacks *keyCallBacks,
                                                  const CFDictionaryValueCallBacks *valueCallBacks);
ZAV_COMPAT_API CFMutableDictionaryRef CFDictionaryCreateMutable(
    CFAllocatorRef alloc, CFIndex capacity, const CFDictionaryKeyCallBacks *keyCallBacks,
    const CFDictionaryValueCallBacks *valueCallBacks);
ZAV_COMPAT_API CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef alloc,
                                                                    CFIndex capacity,
                                                                    CFDictionaryRef theDict);
ZAV_COMPAT_API CFIndex CFDictionaryGetCount(CFDictionaryRef theDict);
ZAV_COMPAT_API const void *CFDictionaryGetValue(CFDictionaryRef theDict, const void *key);
ZAV_COMPAT_API Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void *key,
                                                     const void **value);
ZAV_COMPAT_API Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void *key);
/* Keys and values in insertion order; either array may be NULL. */
ZAV_COMPAT_API void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void **keys,
                                                 const void **values);
ZAV_COMPAT_API void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void *key,
                                         const void *value);
ZAV_COMPAT_API void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void *key,
                                         const void *value);
ZAV_COMPAT_API void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void *key);
ZAV_COMPAT_API void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict);

/* ---- URLs ---------------------------------------------------------------- */

typedef CFIndex CFURLPathStyle;
enum { kCFURLPOSIXPathStyle = 0, kCFURLHFSPathStyle = 1, kCFURLWindowsPathStyle = 2 };

/* File URLs hold an absolute POSIX path (a relative one is taken from the
 * current folder) and a directory flag. */
ZAV_COMPAT_API CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef alloc, CFStringRef filePath,
                                                      CFURLPathStyle pathStyle,
                                                      Boolean isDirectory);
ZAV_COMPAT_API CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc,
                                                                const UInt8 *buffer, CFIndex bufLen,
                                                                Boolean isDirectory);
/* "file://" URLs become file URLs; other text is kept as a URL without a
 * path. */
ZAV_COMPAT_API CFURLRef CFURLCreateWithString(CFAllocatorRef alloc, CFStringRef URLString,
                                              CFURLRef baseURL);
/* The path without a trailing slash ("/" stays "/"); NULL for a URL that is
 * not a file URL. */
ZAV_COMPAT_API CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle);
ZAV_COMPAT_API Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase,
                                                        UInt8 *buffer, CFIndex maxBufLen);
ZAV_COMPAT_API CFStringRef CFURLGetString(CFURLRef anURL);
ZAV_COMPAT_API Boolean CFURLHasDirectoryPath(CFURLRef anURL);
ZAV_COMPAT_API CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef alloc, CFURLRef url,
                                                              CFStringRef pathComponent,
                                                              Boolean isDirectory);
ZAV_COMPAT_API CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef alloc,
                                                                 CFURLRef url);
ZAV_COMPAT_API CFStringRef CFURLCopyLastPathComponent(CFURLRef url);

/* Whole-file access. The read succeeds only for a regular file (never waits
 * on a FIFO or device). The write replaces the file atomically and durably:
 * a temporary "<name>.tmp-XXXXXX" beside it, the owner and group (where the
 * caller may) and the permission bits of the file it replaces (0666 less the
 * umask for a new file), fsync, rename, fsync of the folder. It never follows
 * a symbolic link at the path. */
enum {
    kCFURLUnknownError = -10,
    kCFURLUnknownSchemeError = -11,
    kCFURLResourceNotFoundError = -12,
    kCFURLResourceAccessViolationError = -13,
    kCFURLRemoteHostUnavailableError = -14,
    kCFURLImproperArgumentsError = -15,
    kCFURLUnknownPropertyKeyError = -16,
    kCFURLPropertyKeyUnavailableError = -17,
    kCFURLTimeoutError = -18
};
ZAV_COMPAT_API Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef alloc, CFURLRef url,
                                                                CFDataRef *resourceData,
                                                                CFDictionaryRef *properties,
                                                                CFArrayRef desiredProperties,
                                                                SInt32 *errorCode);
ZAV_COMPAT_API Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite,
                                                             CFDictionaryRef propertiesToWrite,
                                                             SInt32 *errorCode);

/* ---- property lists ------------------------------------------------------ */

typedef CFOptionFlags CFPropertyListMutabilityOptions;
enum {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2
};

/* Apple's XML property-list format, in UTF-8, UTF-16 or any single-byte
 * encoding iconv converts, and its binary form ("bplist00", told by the first
 * eight bytes), which reads as the XML form of the same tree. The reader
 * expands no entity beyond the five predefined ones and character
 * references, loads nothing external, bounds nesting depth
 * (ZAV_PLIST_MAX_DEPTH) and the size of a binary form's tree, and gives NULL
 * on any malformed input; *errorString, when asked for, is then a new string
 * the caller releases. */
#define ZAV_PLIST_MAX_DEPTH 512
ZAV_COMPAT_API CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef alloc,
                                                                 CFDataRef xmlData,
                                                                 CFOptionFlags mutabilityOption,
                                                                 CFStringRef *errorString);
/* The text Python's plistlib writes for the same tree. NULL when the tree
 * holds something XML 1.0 cannot carry (a control character other than tab,
 * line feed and carriage return) or a value that is not a property-list
 * type. Carriage returns are written as "&#13;" so that they read back. */
ZAV_COMPAT_API CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef alloc,
                                                     CFPropertyListRef propertyList);
ZAV_COMPAT_API CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef alloc,
                                                              CFPropertyListRef propertyList,
                                                              CFOptionFlags mutabilityOption);

/* ---- bundles ------------------------------------------------------------- */

/* A bundle is a folder; its information dictionary is Contents/Info.plist,
 * or Info.plist at the top when there is no Contents folder. */
ZAV_COMPAT_API CFBundleRef CFBundleCreate(CFAllocatorRef alloc, CFURLRef bundleURL);
/* When /proc/self/exe lies in X/Contents/MacOS/, the bundle X; otherwise the
 * folder that holds the executable. Never released. */
ZAV_COMPAT_API CFBundleRef CFBundleGetMainBundle(void);
ZAV_COMPAT_API CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
ZAV_COMPAT_API CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
ZAV_COMPAT_API CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);

ZAV_COMPAT_EXTERN_C_END

#endif /* ZAVCOMPAT_COREFOUNDATION_H */
