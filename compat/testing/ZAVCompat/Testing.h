/*
 * ZAVCompat test hooks: what the project's own tests, fuzzers and benchmarks
 * use to look into and steer the compat layer. They live only in the
 * test-only library ZAVCompatTesting (the compat layer's objects plus
 * compat/testing/Hooks.cpp), never in the installed libZAVCompat, and this
 * header is never installed.
 */
#ifndef ZAVCOMPAT_TESTING_H
#define ZAVCOMPAT_TESTING_H

#include <ZAVCompat/ZAVCompat.h>

ZAV_COMPAT_EXTERN_C_BEGIN

/* Objects alive now, constants excluded: a leak check for tests. */
ZAV_COMPAT_API long ZAVCompatGetLiveObjectCount(void);

/* While set, NSAutoreleasePoolCreate gives NULL on this thread. */
ZAV_COMPAT_API void ZAVCompatSetPoolCreationFails(Boolean fails);

ZAV_COMPAT_EXTERN_C_END

#endif /* ZAVCOMPAT_TESTING_H */
