// The file that `zavrec load` reads: the typed JSON of `dump` or an XML
// property list (what `dump --xml` writes, or a store file), checked whole
// before anything is changed.
#pragma once

#include "store/RawStore.hpp"

#include <string>
#include <unordered_map>
#include <vector>

namespace zavrec {

struct LoadFile {
    // Application name -> list of record dictionaries, every one of them
    // checked: a name that fits a record, no name twice in one list, the
    // codes and the flag word signed 32-bit integers, application
    // information with a path and a creator code of at most four bytes.
    CFRef<CFDictionaryRef> root;
    std::vector<std::string> apps; // in byte order
    std::string shown;             // the file as messages name it
    // The file's texts that no save could write (a binary store's U+0000,
    // say), where they stand. They are taken as they are: a load that makes
    // the store hold what it already holds needs no save, and one that would
    // save such a text is refused (refuseUnwritable).
    struct Unwritable {
        int line = 0; // 0 where it is not known
        std::string place;
        bool isKey = false;
        std::string why;
    };
    std::unordered_map<CFTypeRef, Unwritable> unwritable;
};

// Reads the file ("-" for standard input). Throws Failure naming the file,
// the line where it is known, the place and the fault.
LoadFile readLoadFile(const std::string &path);

// Before a save of `next` (the root a load would make): a Failure naming
// the first text in it that no save could write, at its place and line in
// the file when it comes from there.
void refuseUnwritable(CFDictionaryRef next, const LoadFile &in);

} // namespace zavrec
