// The tool's load-change-save under one hold of the writers' lock.
#include "StoreUpdate.hpp"

#include "Commands.hpp"
#include "Format.hpp"
#include "Lookup.hpp"

#include "store/Store.hpp"

namespace zavrec {

void updateStore(const std::function<CFRef<CFDictionaryRef>(CFDictionaryRef current)> &change)
{
    const std::string path = storePath();
    // An earlier failure would otherwise be named as the cause of this one.
    zav::clearStoreFailure();
    // The lock lives to the end of the function, so loading, changing and saving all happen under
    // it.
    zav::StoreWriteLock lock;
    if (!lock.held())
        throw Failure("the writers' lock of " + displayText(path) + " could not be taken" +
                      storeFailureCause());
    CFRef<CFDictionaryRef> current(ZAVRootCopyFromFile(true, nullptr));
    if (!current) {
        StoreFile store = loadStore(); // for the reason only
        throw Failure("the store file " + displayText(path) + " cannot be read" +
                      (store.problem.empty() ? storeFailureCause() : ": " + store.problem));
    }
    CFRef<CFDictionaryRef> next = change(current.get());
    // Cleared again so that a failure noted while change ran is not blamed on the save.
    zav::clearStoreFailure();
    if (next && !ZAVRootSaveToFile(next.get()))
        throw Failure("the store file " + displayText(path) + " could not be saved" +
                      storeFailureCause());
}

} // namespace zavrec
