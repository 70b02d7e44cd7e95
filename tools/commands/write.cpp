// zavrec write: create a record or change some of its fields, every option
// checked before the store is touched.
#include "cli/Args.hpp"
#include "commands/Commands.hpp"
#include "cli/Format.hpp"
#include "store/Lookup.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zavrec {

const char kWriteHelp[] =
    "usage: zavrec write APP NAME [--region CODE] [--language CODE]\n"
    "                   [--version CODE] [--flag 31|30|29=on|off]... [--escaped]\n"
    "                   [--dry-run]\n"
    "\n"
    "Creates the record NAME in APP's list, or changes it. Fields not given\n"
    "keep their values; a new record starts with the codes '    ' and no\n"
    "flags. A code is one to four printable ASCII characters; a shorter one\n"
    "is padded with spaces.\n"
    "\n"
    "  --region CODE          the region code\n"
    "  --language CODE        the language code\n"
    "  --version CODE         the version code, such as '420 ' for 4.2.0\n"
    "  --flag BIT=on|off      set or clear bit 31, 30 or 29 of the flag word\n"
    "                         (on, off in any letter case, or 1, 0)\n"
    "  --escaped              APP and NAME are written as list shows names\n"
    "  --dry-run              change nothing; exit status 0 when the record\n"
    "                         already holds every field given, 3 when the\n"
    "                         write would make or change it\n"
    "\n"
    "All the fields given are stored in one change: all of them or, when it\n"
    "fails, none. Values the record holds already write nothing.\n";

namespace {

// A field to change, as the options give it.
struct Change {
    int field = -1; // 0 region, 1 language, 2 version, 3 flag
    char code[4] = {0, 0, 0, 0};
    UInt32 bit = 0;
    bool on = false;
};

// Whether the record element holds its codes and flag word as integers, as
// the library writes them: then a write of the same values changes nothing.
bool storedAsWritten(CFArrayRef list, long index)
{
    CFTypeRef e = CFArrayGetValueAtIndex(list, index);
    if (CFGetTypeID(e) != CFDictionaryGetTypeID()) return false;
    for (const char *key : {"region", "language", "version", "information"}) {
        CFTypeRef v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(e), constantKey(key));
        if (!v || CFGetTypeID(v) != CFNumberGetTypeID() ||
            CFNumberIsFloatType(static_cast<CFNumberRef>(v)))
            return false;
    }
    return true;
}

// The record to store: the one there (read as the library's writes find it)
// or a new one, with every change made; nothing when the record there
// already holds it all. Reads only, so it may run before the lock is taken.
std::optional<ZAVRec> planWrite(const std::string &app, const std::string &name,
                                const std::vector<Change> &changes)
{
    StoreFile store = loadReadableStore();
    std::optional<RawRecord> raw;
    CFArrayRef list = nullptr;
    if (applicationValue(store.root.get(), app)) {
        list = requireList(store, app);
        raw = findRawRecord(list, name);
        if (raw && !raw->decodeProblems.empty())
            throw Failure("the record " + quote(name) + " of " + quote(app) + " does not decode (" +
                          raw->decodeProblems.front() + "); delete it first or repair the store");
    }
    ZAVRecWithApp w;
    std::memset(&w, 0, sizeof w);
    VersionStrings held(&w, 1);
    const bool exists =
        unlessOutOfMemory([&] { return ZAVRecReadWithApp(app.c_str(), name.c_str(), &w); }) == 1;
    ZAVRec rec;
    if (exists) {
        rec = w.rec;
    } else {
        std::memset(&rec, 0, sizeof rec);
        std::memcpy(rec.name, name.c_str(), name.size() + 1);
        std::memset(rec.region, ' ', 4);
        std::memset(rec.language, ' ', 4);
        std::memset(rec.version, ' ', 4);
        rec.information = 0;
    }
    std::memset(rec.reserved, 0, sizeof rec.reserved);
    for (const auto &c : changes) {
        switch (c.field) {
        case 0:
            std::memcpy(rec.region, c.code, 4);
            break;
        case 1:
            std::memcpy(rec.language, c.code, 4);
            break;
        case 2:
            std::memcpy(rec.version, c.code, 4);
            break;
        default:
            rec.information = c.on ? (rec.information | c.bit) : (rec.information & ~c.bit);
            break;
        }
    }
    if (exists && raw && sameRecord(rec, w.rec) && storedAsWritten(list, raw->index))
        return std::nullopt;
    return rec;
}

} // namespace

int cmdWrite(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("write", args,
                              {{"--region", true},
                               {"--language", true},
                               {"--version", true},
                               {"--flag", true},
                               {"--dry-run", false},
                               kEscapedOption});
    if (p.help) return std::fputs(kWriteHelp, stdout), 0;
    requirePositional("write", p, 2, 2, "arguments: zavrec write APP NAME [options]");
    takeNames("write", p, {"application name", "record name"}, NameUse::Stored);
    const std::string &app = p.positional[0], &name = p.positional[1];

    // Check every option before touching anything.
    std::vector<Change> changes;
    for (const auto &[opt, value] : p.options) {
        if (opt == kEscapedOption.name || opt == "--dry-run") continue;
        Change c;
        if (opt == "--region" || opt == "--language" || opt == "--version") {
            c.field = opt == "--region" ? 0 : opt == "--language" ? 1 : 2;
            parseCode("write", opt.c_str() + 2, value, c.code);
        } else {
            size_t eq = value.find('=');
            std::string bit = value.substr(0, eq);
            std::string state = eq == std::string::npos ? "" : value.substr(eq + 1);
            if ((bit != "31" && bit != "30" && bit != "29") || !parseFlagState(state, &c.on))
                throw UsageError("write", "the flag '" + displayText(value) +
                                              "' is not of the form 31|30|29=on|off");
            c.field = 3;
            c.bit = 1u << std::stoi(bit);
        }
        changes.push_back(c);
    }

    // Values that are there already: nothing to write, and no lock to take
    // (nor a folder or lock file to make). A dry run stops at this read.
    const bool needed = planWrite(app, name, changes).has_value();
    if (p.has("--dry-run")) return needed ? 3 : 0;
    if (!needed) return 0;
    // Then under the lock, read again: what is there and what is written
    // are one change, all its fields in one save, so that two commands
    // writing different fields of one record keep both.
    const std::string notStored =
        "the record " + quote(name) + " could not be stored in " + displayText(storePath());
    CommandLock lock(notStored);
    std::optional<ZAVRec> rec = planWrite(app, name, changes);
    if (!rec) return 0;
    zav::clearStoreFailure();
    if (unlessOutOfMemory([&] { return ZAVRecWrite(app.c_str(), &*rec); }) != 1)
        throw Failure(notStored + storeFailureCause());
    return 0;
}

} // namespace zavrec
