// Text encodings of XML property lists beyond the four expat knows itself
// (UTF-8, UTF-16, ISO-8859-1, US-ASCII): any single-byte encoding that
// iconv converts, such as the Mac Roman and Windows Latin 1 of old Mac and
// Windows tools.
#pragma once

#include <expat.h>

namespace zavcf::plist {

// expat's unknown-encoding handler: fills `info` with the character of each
// of the 256 bytes, as iconv reads it. XML_STATUS_ERROR, and so expat's
// "unknown encoding", for a name iconv does not know and for an encoding in
// which some byte begins a longer sequence. The handler data, when not
// NULL, is a bool set to true when iconv had no memory for the conversion
// (the parse then stops the same way, and its caller reports the memory).
int XMLCALL unknownEncoding(void *handlerData, const XML_Char *name, XML_Encoding *info) noexcept;

} // namespace zavcf::plist
