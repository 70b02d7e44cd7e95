// zavrec delete: remove every record of a name from an application's list,
// or the application's whole list.
#include "Args.hpp"
#include "Commands.hpp"
#include "Format.hpp"
#include "Lookup.hpp"

#include <cstring>
#include <string>

namespace zavrec {

// Takes the lock before loading the store, so the look-ups and the removal that relies on them
// fall within the lock object's life, which ends with the function. The loaded store only answers
// whether the target is there; the library call does the removal.
const char kDeleteHelp[] = "usage: zavrec delete APP [NAME]\n"
                           "\n"
                           "Removes every record named NAME from APP's list or, without NAME, the\n"
                           "application's whole list.\n";

namespace {

// What the delete removes, in this state of the store; fails when it is not
// there.
void requireThere(const StoreFile &store, const std::string &app, const std::string *name)
{
    if (!applicationValue(store.root.get(), app))
        throw Failure("there is no application named " + quote(app) + " in the store");
    if (name && !findRawRecord(requireList(store, app), *name))
        throw Failure("the application " + quote(app) + " has no record named " + quote(*name));
}

} // namespace

int cmdDelete(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("delete", args, {});
    if (p.help) return std::fputs(kDeleteHelp, stdout), 0;
    requirePositional("delete", p, 1, 2, "argument: zavrec delete APP [NAME]");
    const std::string &app = p.positional[0];
    checkName("delete", "application name", app);
    if (p.positional.size() == 2) checkName("delete", "record name", p.positional[1]);
    const std::string *name = p.positional.size() == 2 ? &p.positional[1] : nullptr;
    // A delete of what is not there changes nothing, so it creates nothing
    // either: told from a read, before the lock (whose file, and the folder,
    // the writer would make). A store that cannot be read is left to the
    // writer's load, which says why.
    if (StoreFile seen = loadStore(); seen.state != StoreFile::State::Unreadable)
        requireThere(seen, app, name);
    // What is there and what goes: one change.
    const std::string notRemoved =
        (name ? "the record " + quote(*name) : "the application " + quote(app)) +
        " could not be removed from " + displayText(storePath());
    CommandLock lock(notRemoved);
    StoreFile store = loadReadableStore();
    requireThere(store, app, name);

    if (!name) {
        zav::clearStoreFailure();
        if (unlessOutOfMemory([&] { return ZAVRecAllDelete(app.c_str()); }) < 0)
            throw Failure(notRemoved + storeFailureCause());
        return 0;
    }
    ZAVRec key;
    std::memset(&key, 0, sizeof key);
    std::memcpy(key.name, name->c_str(), name->size() + 1);
    zav::clearStoreFailure();
    if (unlessOutOfMemory([&] { return ZAVRecDelete(app.c_str(), &key); }) != 1)
        throw Failure(notRemoved + storeFailureCause());
    return 0;
}

} // namespace zavrec
