/*
 * ZAVCompat: our stand-in, on Linux, for the Mac OS X services that
 * ZAVRecLib was written against (Core Foundation, the File Manager, Launch
 * Services, Foundation). C linkage, Mac names and signatures.
 */
#ifndef ZAVCOMPAT_ZAVCOMPAT_H
#define ZAVCOMPAT_ZAVCOMPAT_H

#include "MacTypes.h"
#include "CoreFoundation.h"
#include "Files.h"
#include "LaunchServices.h"
#include "Foundation.h"

ZAV_COMPAT_EXTERN_C_BEGIN

/* Objects alive now, constants excluded: a leak check for tests. */
ZAV_COMPAT_API long ZAVCompatGetLiveObjectCount(void);

/* Test hook: while set, NSAutoreleasePoolCreate gives NULL on this thread. */
ZAV_COMPAT_API void ZAVCompatSetPoolCreationFails(Boolean fails);

ZAV_COMPAT_EXTERN_C_END

#endif /* ZAVCOMPAT_ZAVCOMPAT_H */
