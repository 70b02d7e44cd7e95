// The one change of the tool that the exported functions cannot make: load
// the store, change it in memory and save it, all in one of the library's
// writer transactions (one hold of the writers' lock), so that another
// writer's change can neither slip in between nor be lost, and nothing at
// all is written when nothing changes. It is the tool's only use of the
// library's internal load and save (the other changing commands hold the
// lock through CommandLock, Lookup.hpp).
#pragma once

#include "store/RawStore.hpp"

#include <functional>

namespace zavrec {

// Takes the writers' lock, loads the store for writing (an empty root when
// there is none), and hands `change` the loaded root. When `change` gives
// back a root, that root is saved before the lock is let go; when it gives
// NULL, nothing is written. Throws Failure, naming the cause, when the
// lock, the load or the save fails; the store is then as it was. Gives the
// root loaded and the one saved (NULL when none was), for what is to be
// said of the change once the lock is let go.
struct StoreUpdate {
    CFRef<CFDictionaryRef> before, after;
};
StoreUpdate
updateStore(const std::function<CFRef<CFDictionaryRef>(CFDictionaryRef current)> &change);

} // namespace zavrec
