// What changed between two states of the store, record by record: the lines
// that `watch` prints as the store changes and that `load` prints for what
// it changed (or, with --dry-run, would change).
#pragma once

#include "cli/Format.hpp"

#include <ZAVCompat/ZAVCompat.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zavrec {

struct StoreChange {
    enum class Kind {
        ApplicationAdded,
        ApplicationRemoved,
        ApplicationChanged, // a value that is not a list, or became or stopped being one
        Added,
        Changed,
        Removed,
        Reordered, // the same records, in another order
    };
    Kind kind = Kind::Changed;
    std::string app;
    long index = -1; // in the new list (in the old one for Removed)
    bool named = false;
    std::string name;
    // The record (or the application's value) before and after, borrowed
    // from the two roots; NULL where there is none.
    CFTypeRef before = nullptr, after = nullptr;
    std::vector<std::string> keys; // the keys that changed (Changed)
    // The plain reads' verdict on the record now, and on its old state.
    bool acceptedBefore = false, acceptedAfter = false;
    std::string whyNotAfter;
};

// The changes from `before` to `after` (either may be NULL: no store), of
// every application or only of those named: applications in byte order,
// each followed by its records. Records are matched by name (the n-th record
// of a name with the n-th), elements without a name by their order.
//
// The verdicts on `before` are taken now, unless `beforeVerdicts` holds the
// ones taken when `before` was read (an application file may have gone
// since): watch keeps them from one state to the next.
using Verdicts = std::unordered_map<CFTypeRef, bool>;
std::vector<StoreChange> diffStores(CFDictionaryRef before, CFDictionaryRef after,
                                    const std::vector<std::string> &apps,
                                    const Verdicts *beforeVerdicts = nullptr);
// The same changes handed to `out` one at a time, as they are found, so
// that the changes of a large load are never all held at once.
using ChangeSink = std::function<void(const StoreChange &)>;
void forEachChange(CFDictionaryRef before, CFDictionaryRef after,
                   const std::vector<std::string> &apps, const Verdicts *beforeVerdicts,
                   const ChangeSink &out);

// The plain reads' verdict now on every record of the root, by element.
Verdicts verdictsOf(CFDictionaryRef root);

// One line for a terminal, without its line end.
std::string changeLine(const StoreChange &c);
// One JSON object, values in the typed form of dump.
Json changeJson(const StoreChange &c);

} // namespace zavrec
