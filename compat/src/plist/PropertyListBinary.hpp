// The binary property-list form ("bplist00"), read behind the same entry
// point as the XML form: CFPropertyListCreateFromXMLData tells the two
// apart by the first eight bytes.
#pragma once

#include "core/Object.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace zavcf::plist {

// One compare, so that an XML document pays nothing for the binary form.
inline bool isBinary(const uint8_t *bytes, size_t size)
{
    return size >= 8 && std::memcmp(bytes, "bplist00", 8) == 0;
}

// The tree of a binary property list, with the mutability asked for, as
// the XML reader would give it for the same document; the caller's to
// release. NULL and a message in `error` on any fault.
Object *readBinary(const uint8_t *bytes, size_t size, CFOptionFlags mutability, std::string &error);

} // namespace zavcf::plist
