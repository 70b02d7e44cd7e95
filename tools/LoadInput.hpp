// The file that `zavrec load` reads: the typed JSON of `dump` or an XML
// property list (what `dump --xml` writes, or a store file), checked whole
// before anything is changed.
#pragma once

#include "RawStore.hpp"

#include <string>
#include <vector>

namespace zavrec {

struct LoadFile {
    // Application name -> list of record dictionaries, every one of them
    // checked: a name that fits a record, no name twice in one list, the
    // codes and the flag word signed 32-bit integers, application
    // information with a path and a creator code of at most four bytes.
    CFRef<CFDictionaryRef> root;
    std::vector<std::string> apps; // in byte order
};

// Reads the file ("-" for standard input). Throws Failure naming the file,
// the line where it is known, the place and the fault.
LoadFile readLoadFile(const std::string &path);

} // namespace zavrec
