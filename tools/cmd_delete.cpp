// zavrec delete: remove every record of a name from an application's list,
// or the application's whole list.
#include "Args.hpp"
#include "Commands.hpp"
#include "Format.hpp"
#include "Lookup.hpp"

#include <cstring>
#include <string>

namespace zavrec {

const char kDeleteHelp[] =
    "usage: zavrec delete [--dry-run] APP [NAME]\n"
    "\n"
    "Removes every record named NAME from APP's list or, without NAME, the\n"
    "application's whole list.\n"
    "\n"
    "  --dry-run   change nothing; exit status 3 when the delete would remove\n"
    "              something, 0 when nothing of that name is there\n";

int cmdDelete(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("delete", args, {{"--dry-run", false}});
    if (p.help) return std::fputs(kDeleteHelp, stdout), 0;
    requirePositional("delete", p, 1, 2, "argument: zavrec delete APP [NAME]");
    const std::string &app = p.positional[0];
    checkName("delete", "application name", app);
    if (p.positional.size() == 2) checkName("delete", "record name", p.positional[1]);
    // What is there and what goes: one change.
    const std::string notRemoved =
        (p.positional.size() == 1 ? "the application " + quote(app)
                                  : "the record " + quote(p.positional[1])) +
        " could not be removed from " + displayText(storePath());
    if (p.has("--dry-run")) {
        // Read as the plain reads do, without the lock: nothing is created.
        StoreFile store = loadReadableStore();
        CFTypeRef v = applicationValue(store.root.get(), app);
        if (!v) return 0;
        if (p.positional.size() == 1) return 3;
        return findRawRecord(requireList(store, app), p.positional[1]) ? 3 : 0;
    }
    CommandLock lock(notRemoved);
    StoreFile store = loadReadableStore();
    CFTypeRef v = applicationValue(store.root.get(), app);
    if (!v) throw Failure("there is no application named " + quote(app) + " in the store");

    if (p.positional.size() == 1) {
        zav::clearStoreFailure();
        if (unlessOutOfMemory([&] { return ZAVRecAllDelete(app.c_str()); }) < 0)
            throw Failure(notRemoved + storeFailureCause());
        return 0;
    }
    const std::string &name = p.positional[1];
    CFArrayRef list = requireList(store, app);
    if (!findRawRecord(list, name))
        throw Failure("the application " + quote(app) + " has no record named " + quote(name));
    ZAVRec key;
    std::memset(&key, 0, sizeof key);
    std::memcpy(key.name, name.c_str(), name.size() + 1);
    zav::clearStoreFailure();
    if (unlessOutOfMemory([&] { return ZAVRecDelete(app.c_str(), &key); }) != 1)
        throw Failure(notRemoved + storeFailureCause());
    return 0;
}

} // namespace zavrec
