/*
 * ZAVCompat: scalar types of the Mac OS X APIs, as fixed-width integers.
 * Written for this project; see ZAVCompat.h.
 */
#ifndef ZAVCOMPAT_MACTYPES_H
#define ZAVCOMPAT_MACTYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* Leaves a brace open in C++ that ZAV_COMPAT_EXTERN_C_END must close, so a header needs both; in C
   they expand to nothing. */
#define ZAV_COMPAT_EXTERN_C_BEGIN extern "C" {
#define ZAV_COMPAT_EXTERN_C_END }
#else
#define ZAV_COMPAT_EXTERN_C_BEGIN
#define ZAV_COMPAT_EXTERN_C_END
#endif

#if defined(ZAV_COMPAT_BUILDING)
/* Keeps the symbol exported even when the library is built with -fvisibility=hidden. */
#define ZAV_COMPAT_API __attribute__((visibility("default")))
#else
#define ZAV_COMPAT_API
#endif

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;
/* Storing an integer keeps just its low 8 bits, so 0x100 becomes 0, false; compare a flag mask
   with 0 first. */
typedef unsigned char Boolean;
typedef uint16_t UniChar;

/* Four characters, the first in the highest byte: 'pref' is 0x70726566. */
typedef uint32_t OSType;
typedef int16_t OSErr;
typedef int32_t OSStatus;
typedef uint32_t FourCharCode;

/* Byte 0 is the length, which leaves room for 63 bytes of text. */
typedef unsigned char Str63[64];
typedef unsigned char Str255[256];

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

enum {
    noErr = 0,
    paramErr = -50,
    memFullErr = -108,
    fnfErr = -43,
    dirNFErr = -120,
    bdNamErr = -37,
    ioErr = -36,
    nsvErr = -35,
    permErr = -54
};

#endif /* ZAVCOMPAT_MACTYPES_H */
