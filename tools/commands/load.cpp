// zavrec load: make the store hold what a file holds (as dump writes it), by
// merging it in or by replacing the lists of the applications it names, in
// one hold of the writers' lock and one save, and no save at all when
// nothing differs.
#include "cli/Args.hpp"
#include "commands/Commands.hpp"
#include "cli/Format.hpp"
#include "json/LoadInput.hpp"
#include "store/Lookup.hpp"
#include "store/StoreDiff.hpp"
#include "store/StoreUpdate.hpp"
#include "json/Typed.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zavrec {

const char kLoadHelp[] =
    "usage: zavrec load [--dry-run] [--replace] [--json] FILE|-\n"
    "\n"
    "Makes the store hold what FILE holds (the JSON or XML that 'zavrec dump'\n"
    "writes; '-' reads standard input). By default the file is merged in: each\n"
    "of its records is written key by key over the first record of that name,\n"
    "or added at the end of its list, and everything else stays. With\n"
    "--replace the applications the file names get exactly its lists.\n"
    "A record new to the store gets the codes '    ' and the flag word 0 for\n"
    "what the file leaves out.\n"
    "\n"
    "The whole file is checked first; a fault stops the load with its place,\n"
    "and nothing is changed. The store is loaded, changed and saved in one\n"
    "hold of the writers' lock, and not saved at all when nothing differs.\n"
    "Prints one line per record changed: standard output is empty exactly\n"
    "when nothing needed changing. Exit status 0 in both cases.\n"
    "\n"
    "  --dry-run   change nothing; print what would change; exit status 0\n"
    "              when nothing would, 3 when something would\n"
    "  --replace   give the applications of the file exactly its lists\n"
    "  --json      print each change as one JSON object a line, as\n"
    "              'zavrec watch --json' does\n";

namespace {

bool isList(CFTypeRef v)
{
    return v && CFGetTypeID(v) == CFArrayGetTypeID();
}

CFStringRef nameKey()
{
    return constantKey("name");
}

// A record of the file as the store will hold it when it is new there: the
// codes and the flag word it leaves out take a new record's values. A
// record that has them all (as every record of a dump) is taken as it is.
CFRef<CFTypeRef> withDefaults(CFDictionaryRef record)
{
    const char *const keys[] = {"region", "language", "version", "information"};
    bool complete = true;
    for (const char *key : keys)
        complete = complete && CFDictionaryContainsKey(record, constantKey(key));
    if (complete) return CFRef<CFTypeRef>(CFRetain(record));
    CFRef<CFMutableDictionaryRef> d(CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, record));
    const SInt32 spaces = 0x20202020, zero = 0;
    for (const char *key : keys) {
        if (CFDictionaryContainsKey(d.get(), constantKey(key))) continue;
        CFRef<CFNumberRef> n(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type,
                                            key[0] == 'i' ? &zero : &spaces));
        CFDictionarySetValue(d.get(), constantKey(key), n.get());
    }
    return CFRef<CFTypeRef>(d.release());
}

// The entries of a dictionary, borrowed.
struct Entries {
    explicit Entries(CFDictionaryRef d)
        : keys(static_cast<size_t>(CFDictionaryGetCount(d))), values(keys.size())
    {
        if (!keys.empty()) CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    }
    std::vector<const void *> keys, values;
};

// Strings compared as texts.
struct TextHash {
    size_t operator()(CFTypeRef s) const { return CFHash(s); }
};
struct TextEqual {
    bool operator()(CFTypeRef a, CFTypeRef b) const { return CFEqual(a, b); }
};
using FirstOfName = std::unordered_map<CFTypeRef, CFIndex, TextHash, TextEqual>;

// The first record dictionary of each name in a list, as the library's
// writes find it.
FirstOfName firstOfName(CFArrayRef list)
{
    FirstOfName first;
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        CFTypeRef e = CFArrayGetValueAtIndex(list, i);
        if (CFGetTypeID(e) != CFDictionaryGetTypeID()) continue;
        if (CFTypeRef n = CFDictionaryGetValue(static_cast<CFDictionaryRef>(e), nameKey()))
            first.emplace(n, i);
    }
    return first;
}

// A record of the file written key by key over the list's record of its
// name, or added at the end. A record that already holds every value is
// left as it is, not copied.
void mergeRecord(CFMutableArrayRef list, FirstOfName &first, CFDictionaryRef record)
{
    CFTypeRef name = CFDictionaryGetValue(record, nameKey());
    auto found = first.find(name);
    if (found == first.end()) {
        CFRef<CFTypeRef> added = withDefaults(record);
        first.emplace(name, CFArrayGetCount(list));
        CFArrayAppendValue(list, added.get());
        return;
    }
    const CFIndex at = found->second;
    auto existing = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, at));
    Entries file(record);
    bool same = true;
    for (size_t i = 0; i < file.keys.size() && same; ++i)
        same = sameValue(CFDictionaryGetValue(existing, file.keys[i]), file.values[i]);
    if (same) return;
    // The file's record names every key of the one there (as a dump's
    // does): it is what the merge makes.
    bool covers = true;
    Entries stored(existing);
    for (size_t i = 0; i < stored.keys.size() && covers; ++i)
        covers = CFDictionaryContainsKey(record, stored.keys[i]);
    if (covers) {
        CFArraySetValueAtIndex(list, at, record);
        return;
    }
    // A copy: the loaded record stays as it was, to compare with.
    CFRef<CFMutableDictionaryRef> d(
        CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, existing));
    for (size_t i = 0; i < file.keys.size(); ++i)
        CFDictionarySetValue(d.get(), file.keys[i], file.values[i]);
    CFArraySetValueAtIndex(list, at, d.get());
}

// The root the store is to hold: `current` (NULL: no store) with the file's
// applications merged in or replaced. `current` itself is not changed. The
// file's own keys and values go in (so that a text of the file is known as
// such: refuseUnwritable).
CFRef<CFDictionaryRef> applyFile(CFDictionaryRef current, const LoadFile &in, bool replace)
{
    CFRef<CFMutableDictionaryRef> next(
        current ? CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, current)
                : CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                            &kCFTypeDictionaryValueCallBacks));
    Entries apps(in.root.get());
    std::vector<std::pair<std::string, size_t>> order;
    for (size_t i = 0; i < apps.keys.size(); ++i)
        order.emplace_back(stringText(static_cast<CFStringRef>(apps.keys[i])), i);
    std::sort(order.begin(), order.end());
    for (const auto &[app, i] : order) {
        auto fileList = static_cast<CFArrayRef>(apps.values[i]);
        CFTypeRef stored = current ? CFDictionaryGetValue(current, apps.keys[i]) : nullptr;
        CFRef<CFMutableArrayRef> list;
        if (replace) {
            list.reset(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
            for (CFIndex k = 0; k < CFArrayGetCount(fileList); ++k) {
                CFRef<CFTypeRef> r =
                    withDefaults(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(fileList, k)));
                CFArrayAppendValue(list.get(), r.get());
            }
        } else {
            if (CFArrayGetCount(fileList) == 0) continue; // no record to write
            if (stored && !isList(stored))
                throw Failure("the value under the application " + quote(app) +
                              " in the store is " + typeName(stored) +
                              ", not a list, so no record can be merged into it; 'zavrec load "
                              "--replace' gives it the file's list");
            list.reset(stored
                           ? CFArrayCreateMutableCopy(kCFAllocatorDefault, 0,
                                                      static_cast<CFArrayRef>(stored))
                           : CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
            FirstOfName first = firstOfName(list.get());
            for (CFIndex k = 0; k < CFArrayGetCount(fileList); ++k)
                mergeRecord(list.get(), first,
                            static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(fileList, k)));
        }
        CFDictionarySetValue(next.get(), apps.keys[i], list.get());
    }
    return CFRef<CFDictionaryRef>(next.release());
}

// What a load makes of `current`: the root to save, and whether it differs.
struct Plan {
    CFRef<CFDictionaryRef> next;
    bool changed = false;
};

Plan plan(CFDictionaryRef current, const LoadFile &in, bool replace)
{
    // The new root is made by the compat layer's functions alone, which
    // leave errno ENOMEM when one of them finds no memory (and touch it not
    // otherwise): a root missing what memory did not allow is neither shown
    // nor saved.
    errno = 0;
    Plan p;
    p.next = applyFile(current, in, replace);
    if (errno == ENOMEM) throw std::bad_alloc();
    p.changed = !sameValue(current, p.next.get());
    // What no save could write stops the load here, not in the save.
    if (p.changed) refuseUnwritable(p.next.get(), in);
    return p;
}

// The lines, one per change (JSON objects with --json), written as they are
// found.
void printChanges(CFDictionaryRef before, CFDictionaryRef after, const LoadFile &in, bool json)
{
    forEachChange(before, after, in.apps, nullptr, [json](const StoreChange &c) {
        std::printf("%s\n", (json ? changeJson(c).line() : changeLine(c)).c_str());
    });
}

} // namespace

int cmdLoad(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("load", args,
                              {{"--dry-run", false}, {"--replace", false}, {"--json", false}});
    if (p.help) return std::fputs(kLoadHelp, stdout), 0;
    requirePositional("load", p, 1, 1, "argument: zavrec load [--dry-run] [--replace] FILE|-");
    const bool dryRun = p.has("--dry-run"), replace = p.has("--replace"), json = p.has("--json");
    LoadFile in = readLoadFile(p.positional[0]);

    // First as the plain reads see the store, without the lock: a load that
    // would change nothing takes no lock and makes nothing (no folder, no
    // lock file), and a dry run is that look alone, which one who may not
    // write the store may take too.
    {
        CFRef<CFDictionaryRef> current = rootOrEmpty(loadReadableStore());
        Plan seen = plan(current.get(), in, replace);
        if (!seen.changed) return 0;
        if (dryRun) {
            printChanges(current.get(), seen.next.get(), in, json);
            return 3;
        }
    }
    // Then the change itself, planned again on what the lock holds still.
    StoreUpdate update = updateStore([&](CFDictionaryRef current) {
        Plan locked = plan(current, in, replace);
        // Nothing differs: no save, so not even the file's time changes.
        if (!locked.changed) locked.next.reset();
        return std::move(locked.next);
    });
    if (update.after) printChanges(update.before.get(), update.after.get(), in, json);
    return 0;
}

} // namespace zavrec
