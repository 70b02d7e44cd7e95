// Fuzzes the binary property-list reader ("bplist00") with the checks of
// PlistChecks.hpp: what parses carries the asked-for mutability, renders as
// XML, reads back equal and deep-copies equal; a file reads or fails alike
// in every mutability; no object outlives the input. An input that does not
// begin with the binary form's eight bytes gets them in front, so that no
// mutation is spent on the XML reader. The seeds are files from plistlib and
// libplist and hand-made ones (UIDs, 4-byte reals, 16-byte integers, shared
// containers, long length fields).

#include "PlistChecks.hpp"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const uint8_t kMagic[8] = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    if (size >= 8 && std::memcmp(data, kMagic, 8) == 0) {
        zavfuzz::checkPropertyList(data, size);
        return 0;
    }
    std::vector<uint8_t> input(kMagic, kMagic + 8);
    input.insert(input.end(), data, data + size);
    zavfuzz::checkPropertyList(input.data(), input.size());
    return 0;
}
