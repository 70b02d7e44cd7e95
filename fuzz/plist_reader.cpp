// Fuzzes the XML property-list reader with the checks of PlistChecks.hpp:
// what parses carries the asked-for mutability, renders, reads back equal
// and deep-copies equal; no object outlives the input.

#include "PlistChecks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zavfuzz::checkPropertyList(data, size);
    return 0;
}
