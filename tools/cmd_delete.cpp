// zavrec delete: remove every record of a name from an application's list,
// or the application's whole list.
#include "Args.hpp"
#include "Commands.hpp"
#include "Format.hpp"
#include "Lookup.hpp"

#include <cstring>
#include <optional>
#include <string>

namespace zavrec {

const char kDeleteHelp[] = "usage: zavrec delete [--escaped] APP [NAME]\n"
                           "\n"
                           "Removes every record named NAME from APP's list or, without NAME, the\n"
                           "application's whole list. What is not there is not removed: the\n"
                           "command says so and changes nothing.\n"
                           "\n"
                           "  --escaped   APP and NAME are written as list shows names\n";

namespace {

// What the command is to remove, in the store as it is now; fails when it
// is not there.
void requirePresent(const std::string &app, const std::optional<std::string> &name)
{
    StoreFile store = loadReadableStore();
    CFTypeRef v = applicationValue(store.root.get(), app);
    if (!v) throw Failure("there is no application named " + quote(app) + " in the store");
    if (!name) return;
    CFArrayRef list = requireList(store, app);
    if (!findRawRecord(list, *name))
        throw Failure("the application " + quote(app) + " has no record named " + quote(*name));
}

} // namespace

int cmdDelete(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("delete", args, {kEscapedOption});
    if (p.help) return std::fputs(kDeleteHelp, stdout), 0;
    requirePositional("delete", p, 1, 2, "argument: zavrec delete APP [NAME]");
    takeNames("delete", p, {"application name", "record name"}, NameUse::LookedUp);
    const std::string &app = p.positional[0];
    std::optional<std::string> name;
    if (p.positional.size() == 2) name = p.positional[1];
    // The library's calls name what they remove as C strings.
    for (const std::string *n : std::initializer_list<const std::string *>{&app, name ? &*name : nullptr})
        if (n && !libraryNameProblem(*n).empty())
            throw Failure("the library cannot remove " + quote(*n) + ": its name " +
                          libraryNameProblem(*n) +
                          "; 'zavrec load --replace' of a dump without it removes it");
    // What is not there: nothing to remove, and no lock to take.
    requirePresent(app, name);
    // What is there and what goes: one change.
    const std::string notRemoved =
        (name ? "the record " + quote(*name) : "the application " + quote(app)) +
        " could not be removed from " + displayText(storePath());
    CommandLock lock(notRemoved);
    requirePresent(app, name);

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
