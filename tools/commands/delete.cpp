// zavrec delete: remove every record of a name from an application's list,
// or the application's whole list.
#include "cli/Args.hpp"
#include "commands/Commands.hpp"
#include "cli/Format.hpp"
#include "store/Lookup.hpp"
#include "store/StoreUpdate.hpp"

#include <cstring>
#include <optional>
#include <string>

namespace zavrec {

const char kDeleteHelp[] =
    "usage: zavrec delete [--escaped] [--dry-run] APP [NAME]\n"
    "\n"
    "Removes every record named NAME from APP's list or, without NAME, the\n"
    "application's whole list (and the application with its last record).\n"
    "What is not there is not removed: the command says so and changes\n"
    "nothing.\n"
    "\n"
    "  --escaped   APP and NAME are written as list shows names\n"
    "  --dry-run   change nothing; exit status 3 when the delete would remove\n"
    "              something, 0 when nothing of that name is there\n";

namespace {

// What the delete removes, in this state of the store; fails when it is not
// there.
void requireThere(const StoreFile &store, const std::string &app,
                  const std::optional<std::string> &name)
{
    if (!applicationValue(store.root.get(), app))
        throw Failure("there is no application named " + quote(app) + " in the store");
    if (name && !findRawRecord(requireList(store, app), *name))
        throw Failure("the application " + quote(app) + " has no record named " + quote(*name));
}

// The library's calls take names as C strings, which cannot carry every
// name a binary store may hold (a U+0000 inside, say): such a record or
// application is removed as the library removes one (every record of the
// name; the application with its last record), on the tree loaded under
// the lock, so that the store can be mended.
void removeUnnameable(const std::string &app, const std::optional<std::string> &name)
{
    updateStore([&](CFDictionaryRef current) {
        CFRef<CFStringRef> appKey = makeString(app);
        CFTypeRef value = CFDictionaryGetValue(current, appKey.get());
        if (!value) throw Failure("there is no application named " + quote(app) + " in the store");
        CFRef<CFMutableDictionaryRef> next(
            CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, current));
        if (!name) {
            CFDictionaryRemoveValue(next.get(), appKey.get());
            return CFRef<CFDictionaryRef>(next.release());
        }
        if (CFGetTypeID(value) != CFArrayGetTypeID())
            throw Failure("the value under the application " + quote(app) + " is " +
                          typeName(value) + ", not a list; run 'zavrec check'");
        CFRef<CFStringRef> recordName = makeString(*name);
        CFRef<CFMutableArrayRef> list(
            CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, static_cast<CFArrayRef>(value)));
        for (CFIndex i = CFArrayGetCount(list.get()) - 1; i >= 0; --i) {
            CFTypeRef e = CFArrayGetValueAtIndex(list.get(), i);
            if (CFGetTypeID(e) != CFDictionaryGetTypeID()) continue;
            CFTypeRef n =
                CFDictionaryGetValue(static_cast<CFDictionaryRef>(e), constantKey("name"));
            if (n && CFEqual(n, recordName.get())) CFArrayRemoveValueAtIndex(list.get(), i);
        }
        if (CFArrayGetCount(list.get()) == CFArrayGetCount(static_cast<CFArrayRef>(value)))
            throw Failure("the application " + quote(app) + " has no record named " + quote(*name));
        if (CFArrayGetCount(list.get()) == 0)
            CFDictionaryRemoveValue(next.get(), appKey.get());
        else
            CFDictionarySetValue(next.get(), appKey.get(), list.get());
        return CFRef<CFDictionaryRef>(next.release());
    });
}

} // namespace

int cmdDelete(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("delete", args, {kEscapedOption, {"--dry-run", false}});
    if (p.help) return std::fputs(kDeleteHelp, stdout), 0;
    requirePositional("delete", p, 1, 2, "argument: zavrec delete APP [NAME]");
    takeNames("delete", p, {"application name", "record name"}, NameUse::LookedUp);
    const std::string &app = p.positional[0];
    std::optional<std::string> name;
    if (p.positional.size() == 2) name = p.positional[1];
    if (p.has("--dry-run")) {
        // Read as the plain reads do, without the lock: nothing is created.
        StoreFile store = loadReadableStore();
        if (!applicationValue(store.root.get(), app)) return 0;
        if (!name) return 3;
        return findRawRecord(requireList(store, app), *name) ? 3 : 0;
    }
    // A delete of what is not there changes nothing, so it creates nothing
    // either: told from a read, before the lock (whose file, and the folder,
    // the writer would make). A store that cannot be read is left to the
    // writer's load, which says why.
    if (StoreFile seen = loadStore(false); seen.state != StoreFile::State::Unreadable)
        requireThere(seen, app, name);
    // What is there and what goes: one change.
    const std::string notRemoved =
        (name ? "the record " + quote(*name) : "the application " + quote(app)) +
        " could not be removed from " + displayText(storePath());
    if (!libraryNameProblem(app).empty() || (name && !libraryNameProblem(*name).empty())) {
        removeUnnameable(app, name);
        return 0;
    }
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
