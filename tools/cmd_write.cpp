// zavrec write: create a record or change some of its fields, every option
// checked before the store is touched.
#include "Args.hpp"
#include "Commands.hpp"
#include "Format.hpp"
#include "Lookup.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zavrec {

const char kWriteHelp[] =
    "usage: zavrec write APP NAME [--region CODE] [--language CODE]\n"
    "                   [--version CODE] [--flag 31|30|29=on|off]... [--dry-run]\n"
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
    "  --dry-run              change nothing; exit status 0 when the record\n"
    "                         already holds every field given, 3 when the\n"
    "                         write would make or change it\n";

namespace {

// One field of the command line, checked.
struct Change {
    int field = -1; // 0 region, 1 language, 2 version, 3 flag
    char code[4] = {0, 0, 0, 0};
    UInt32 bit = 0;
    bool on = false;
};

void apply(const Change &c, ZAVRec &rec)
{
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

} // namespace

int cmdWrite(const std::vector<std::string> &args)
{
    Parsed p = parseArguments(
        "write", args,
        {{"--region", true},
         {"--language", true},
         {"--version", true},
         {"--flag", true},
         {"--dry-run", false}});
    if (p.help) return std::fputs(kWriteHelp, stdout), 0;
    requirePositional("write", p, 2, 2, "arguments: zavrec write APP NAME [options]");
    const std::string &app = p.positional[0], &name = p.positional[1];
    checkName("write", "application name", app);
    checkName("write", "record name", name);

    // Check every option before touching anything.
    std::vector<Change> changes;
    const bool dryRun = p.has("--dry-run");
    for (const auto &[opt, value] : p.options) {
        if (opt == "--dry-run") continue;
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

    // Whether the record exists and what it then writes: one change, so
    // that two commands writing different fields of one new record keep both.
    const std::string notStored =
        "the record " + quote(name) + " could not be stored in " + displayText(storePath());
    // A dry run reads as the plain reads do, without the lock, and so
    // creates nothing.
    std::optional<CommandLock> lock;
    if (!dryRun) lock.emplace(notStored);
    StoreFile store = loadReadableStore();
    std::optional<RawRecord> raw;
    if (CFTypeRef v = applicationValue(store.root.get(), app)) {
        if (CFGetTypeID(v) != CFArrayGetTypeID()) requireList(store, app); // throws
        raw = findRawRecord(static_cast<CFArrayRef>(v), name);
        if (raw && !raw->decodeProblems.empty())
            throw Failure("the record " + quote(name) + " of " + quote(app) + " does not decode (" +
                          raw->decodeProblems.front() + "); delete it first or repair the store");
    }
    if (dryRun && !raw) return 3; // the write would make it

    ZAVRec rec;
    ZAVRecWithApp w;
    std::memset(&w, 0, sizeof w);
    VersionStrings held(&w, 1);
    const bool exists =
        unlessOutOfMemory([&] { return ZAVRecReadWithApp(app.c_str(), name.c_str(), &w); }) == 1;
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
    if (dryRun) {
        ZAVRec next = rec;
        for (const auto &c : changes)
            apply(c, next);
        return exists && sameRecord(next, rec) ? 0 : 3;
    }
    if (exists && !changes.empty()) {
        // Field by field, each change a read and a write, so that only the
        // fields asked for are written.
        for (const auto &c : changes) {
            UInt32 item, value = c.on ? 1 : 0;
            if (c.field == 3) {
                item = c.bit == (1u << 31)   ? kZAVItemInformationBit31
                       : c.bit == (1u << 30) ? kZAVItemInformationBit30
                                             : kZAVItemInformationBit29;
            } else {
                item = c.field == 0   ? kZAVItemRegion
                       : c.field == 1 ? kZAVItemLanguage
                                      : kZAVItemVersion;
                std::memcpy(&value, c.code, 4);
            }
            zav::clearStoreFailure();
            if (unlessOutOfMemory(
                    [&] { return ZAVRecItemWrite(app.c_str(), name.c_str(), item, &value); }) != 1)
                throw Failure("the record " + quote(name) + " could not be changed in " +
                              displayText(store.path) + storeFailureCause());
        }
        return 0;
    }
    std::memset(rec.reserved, 0, sizeof rec.reserved);
    for (const auto &c : changes)
        apply(c, rec);
    zav::clearStoreFailure();
    if (unlessOutOfMemory([&] { return ZAVRecWrite(app.c_str(), &rec); }) != 1)
        throw Failure(notStored + storeFailureCause());
    return 0;
}

} // namespace zavrec
