// The scalars of the typed form that both its writer and reader
// (Typed.cpp) and its comparison and one-line texts (TypedText.cpp) use.
#pragma once

#include <ZAVCompat/ZAVCompat.h>

#include <cstdint>
#include <string>

namespace zavrec::typed {

// "region", "language" and "version": the keys whose integer is a code.
bool isCodeKey(const std::string &key);
// An integer's value: signed 64-bit, or unsigned above INT64_MAX (*big).
// False for a real.
bool integerOf(CFNumberRef n, int64_t *i, uint64_t *u, bool *big);
std::string integerText(CFNumberRef n);
// A number that is a signed 32-bit integer.
bool int32Of(CFTypeRef v, int32_t *out);
// The shortest text that reads back to the same double, always with a
// point or an exponent so that it never passes for an integer.
std::string realText(double d);
double realOf(CFNumberRef n);
// "YYYY-MM-DDTHH:MM:SS[.fraction]Z", UTC, of a time from 2001-01-01.
std::string dateText(double at);

} // namespace zavrec::typed
