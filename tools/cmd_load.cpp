// zavrec load: make the store hold what a file holds (as dump writes it), by
// merging it in or by replacing the lists of the applications it names, in
// one hold of the writers' lock and one save, and no save at all when
// nothing differs.
#include "Args.hpp"
#include "Commands.hpp"
#include "Format.hpp"
#include "LoadInput.hpp"
#include "Lookup.hpp"
#include "StoreDiff.hpp"
#include "StoreUpdate.hpp"
#include "Typed.hpp"

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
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

// A record of the file as the store will hold it when it is new there: the
// codes and the flag word it leaves out take a new record's values.
CFRef<CFTypeRef> withDefaults(CFDictionaryRef record)
{
    CFRef<CFMutableDictionaryRef> d(CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, record));
    const SInt32 spaces = 0x20202020, zero = 0;
    for (const char *key : {"region", "language", "version", "information"}) {
        CFRef<CFStringRef> k = makeString(key);
        if (CFDictionaryContainsKey(d.get(), k.get())) continue;
        CFRef<CFNumberRef> n(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type,
                                            key[0] == 'i' ? &zero : &spaces));
        CFDictionarySetValue(d.get(), k.get(), n.get());
    }
    return CFRef<CFTypeRef>(d.release());
}

// The first record dictionary of that name, as the library's writes find it.
CFIndex findByName(CFArrayRef list, CFTypeRef name)
{
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        CFTypeRef e = CFArrayGetValueAtIndex(list, i);
        if (CFGetTypeID(e) != CFDictionaryGetTypeID()) continue;
        CFTypeRef n = CFDictionaryGetValue(static_cast<CFDictionaryRef>(e), CFSTR("name"));
        if (n && CFEqual(n, name)) return i;
    }
    return -1;
}

// A record of the file written key by key over the list's record of its
// name, or added at the end.
void mergeRecord(CFMutableArrayRef list, CFDictionaryRef record)
{
    CFIndex at = findByName(list, CFDictionaryGetValue(record, CFSTR("name")));
    if (at < 0) {
        CFRef<CFTypeRef> added = withDefaults(record);
        CFArrayAppendValue(list, added.get());
        return;
    }
    auto existing = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, at));
    // A copy: the loaded record stays as it was, to compare with.
    CFRef<CFMutableDictionaryRef> d(
        CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, existing));
    for (const auto &key : dictionaryKeys(record)) {
        CFRef<CFStringRef> k = makeString(key);
        CFDictionarySetValue(d.get(), k.get(), dictionaryValue(record, key));
    }
    CFArraySetValueAtIndex(list, at, d.get());
}

// The root the store is to hold: `current` (NULL: no store) with the file's
// applications merged in or replaced. `current` itself is not changed.
CFRef<CFDictionaryRef> applyFile(CFDictionaryRef current, const LoadFile &in, bool replace)
{
    CFRef<CFMutableDictionaryRef> next(
        current ? CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, current)
                : CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                            &kCFTypeDictionaryValueCallBacks));
    for (const auto &app : in.apps) {
        auto fileList = static_cast<CFArrayRef>(dictionaryValue(in.root.get(), app));
        CFTypeRef stored = applicationValue(current, app);
        CFRef<CFMutableArrayRef> list;
        if (replace) {
            list.reset(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
            for (CFIndex i = 0; i < CFArrayGetCount(fileList); ++i) {
                CFRef<CFTypeRef> r =
                    withDefaults(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(fileList, i)));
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
            for (CFIndex i = 0; i < CFArrayGetCount(fileList); ++i)
                mergeRecord(list.get(),
                            static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(fileList, i)));
        }
        CFRef<CFStringRef> key = makeString(app);
        CFDictionarySetValue(next.get(), key.get(), list.get());
    }
    return CFRef<CFDictionaryRef>(next.release());
}

std::vector<std::string> changeLines(CFDictionaryRef before, CFDictionaryRef after,
                                     const std::vector<std::string> &apps, bool json)
{
    std::vector<std::string> lines;
    for (const auto &c : diffStores(before, after, apps))
        lines.push_back(json ? changeJson(c).line() : changeLine(c));
    return lines;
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

    std::vector<std::string> lines;
    bool changed = false;
    auto plan = [&](CFDictionaryRef current) {
        // The new root is made by the compat layer's functions alone, which
        // leave errno ENOMEM when one of them finds no memory (and touch it
        // not otherwise): a root missing what memory did not allow is
        // neither shown nor saved.
        errno = 0;
        CFRef<CFDictionaryRef> next = applyFile(current, in, replace);
        if (errno == ENOMEM) throw std::bad_alloc();
        lines = changeLines(current, next.get(), in.apps, json);
        changed = !sameValue(current, next.get());
        return next;
    };
    if (dryRun) {
        // Read as the plain reads do, without the lock: a dry run changes
        // nothing, and one who may not write the store may still ask.
        plan(rootOrEmpty(loadReadableStore()).get());
    } else {
        updateStore([&](CFDictionaryRef current) {
            CFRef<CFDictionaryRef> next = plan(current);
            // Nothing differs: no save, so not even the file's time changes.
            if (!changed) next.reset();
            return next;
        });
    }
    for (const auto &l : lines)
        std::printf("%s\n", l.c_str());
    return dryRun && changed ? 3 : 0;
}

} // namespace zavrec
