// The tool's load-change-save under one hold of the writers' lock.
#include "StoreUpdate.hpp"

#include "Commands.hpp"
#include "Format.hpp"
#include "Lookup.hpp"

#include "store/Store.hpp"

namespace zavrec {

StoreUpdate
updateStore(const std::function<CFRef<CFDictionaryRef>(CFDictionaryRef current)> &change)
{
    const std::string path = storePath();
    zav::clearStoreFailure();
    zav::StoreWriteLock lock;
    if (!lock.held())
        throw Failure("the writers' lock of " + displayText(path) + " could not be taken" +
                      storeFailureCause());
    StoreUpdate update;
    update.before.reset(ZAVRootCopyFromFile(true, nullptr));
    if (!update.before) {
        StoreFile store = loadStore(); // for the reason only
        throw Failure("the store file " + displayText(path) + " cannot be read" +
                      (store.problem.empty() ? storeFailureCause() : ": " + store.problem));
    }
    update.after = change(update.before.get());
    zav::clearStoreFailure();
    if (update.after && !ZAVRootSaveToFile(update.after.get()))
        throw Failure("the store file " + displayText(path) + " could not be saved" +
                      storeFailureCause());
    return update;
}

} // namespace zavrec
