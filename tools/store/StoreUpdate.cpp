// The tool's load-change-save under one hold of the writers' lock.
#include "store/StoreUpdate.hpp"

#include "commands/Commands.hpp"
#include "cli/Format.hpp"
#include "store/Lookup.hpp"

#include "store/Store.hpp"

namespace zavrec {

StoreUpdate
updateStore(const std::function<CFRef<CFDictionaryRef>(CFDictionaryRef current)> &change)
{
    const std::string path = storePath();
    zav::clearStoreFailure();
    // The tool's own messages say what failed: the transaction writes no
    // line of a routine of the library's.
    zav::WriterTransaction store{zav::GotoLine{}};
    if (!store.locked())
        throw Failure("the writers' lock of " + displayText(path) + " could not be taken" +
                      storeFailureCause());
    if (!store) {
        StoreFile raw = loadStore(); // for the reason only
        throw Failure("the store file " + displayText(path) + " cannot be read" +
                      (raw.problem.empty() ? storeFailureCause() : ": " + raw.problem));
    }
    StoreUpdate update;
    // Kept beyond the transaction, for what is said once the lock is let go.
    update.before.reset(static_cast<CFDictionaryRef>(CFRetain(store.root())));
    update.after = change(update.before.get());
    zav::clearStoreFailure();
    if (update.after && !store.save(update.after.get()))
        throw Failure("the store file " + displayText(path) + " could not be saved" +
                      storeFailureCause());
    return update;
}

} // namespace zavrec
