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

#endif /* ZAVCOMPAT_ZAVCOMPAT_H */
