// zavrec: look at and change the machine-wide registry of records from the
// command line. Everything it reads or changes goes through the public
// functions of ZAVRecLib; the raw store is read through the compat layer
// only to name applications and to explain what the library passes over.
#include <ZAVRecLib.h>
#include <ZAVCompat/ZAVCompat.h>

#include "Format.hpp"
#include "RawStore.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef ZAVREC_VERSION
#define ZAVREC_VERSION "1.0.0"
#endif
#ifndef ZAV_VENDOR_PREFIX
#define ZAV_VENDOR_PREFIX "com.varnosoftware"
#endif

namespace zavrec {
namespace {

// A mistake in the command line: exit status 2.
struct UsageError : std::runtime_error {
    // In the initializer command(command) the outer name is the member and the inner one the
    // parameter.
    UsageError(const std::string &command, const std::string &message)
        : std::runtime_error(message), command(command)
    {
    }
    // The command whose help main points to. It is empty for mistakes made before a command is
    // known, and main then points to the general help.
    std::string command;
};
// A thing asked for is not there, or the store stops the work: exit status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Printed to stdout with status 0 when asked for, but to stderr with status 2 when zavrec is
// started without arguments.
const char *const kMainHelp =
    "usage: zavrec <command> [<arguments>]\n"
    "\n"
    "Look at and change the registry of records that Varno Software's\n"
    "applications share.\n"
    "\n"
    "Commands:\n"
    "  where                          where the store lies; whether debugging is on\n"
    "  list [--json] [APP...]         every application and its records\n"
    "  show [--json] APP NAME         one record, whether the plain reads accept it\n"
    "  write APP NAME [options]       create or change a record\n"
    "  delete APP [NAME]              remove a record, or an application's whole list\n"
    "  appinfo APP NAME [--set PATH]  show or store where a record's application lies\n"
    "  count [APP]                    the number of records the plain reads deliver\n"
    "  check [--json]                 list every problem in the store\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help, or a command's help after the command\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 on success, 1 when a thing asked for is not there or the\n"
    "store has problems, 2 on a usage error.\n";

// Keyed by command name, and tied to the handlers table in run: each handler fetches its own text
// with at(), which throws std::out_of_range for a missing key, and 'zavrec help NAME' accepts just
// the names found here.
const std::map<std::string, std::string> kCommandHelp = {
    {"where", "usage: zavrec where\n"
              "\n"
              "Shows the store file's path, the local domain root (ZAV_LOCAL_DOMAIN_ROOT)\n"
              "and vendor prefix in force, whether the store exists, and whether\n"
              "debugging is on and why.\n"},
    {"list", "usage: zavrec list [--json] [APP...]\n"
             "\n"
             "Lists every application (or the ones named) and its records, in list\n"
             "order: name, region, language and version codes, the flag bits 31, 30\n"
             "and 29, and whether the plain reads accept the record.\n"
             "\n"
             "  --json   one JSON document instead of the table\n"},
    {"show", "usage: zavrec show [--json] APP NAME\n"
             "\n"
             "Shows the first record named NAME in APP's list: its stored fields, its\n"
             "application information, whether the plain reads accept it (and why\n"
             "not), and what was found of its application on disk.\n"
             "\n"
             "  --json   one JSON document instead of the lines\n"},
    {"write", "usage: zavrec write APP NAME [--region CODE] [--language CODE]\n"
              "                   [--version CODE] [--flag 31|30|29=on|off]...\n"
              "\n"
              "Creates the record NAME in APP's list, or changes it. Fields not given\n"
              "keep their values; a new record starts with the codes '    ' and no\n"
              "flags. A code is at most four printable ASCII characters; a shorter one\n"
              "is padded with spaces.\n"
              "\n"
              "  --region CODE          the region code\n"
              "  --language CODE        the language code\n"
              "  --version CODE         the version code, such as '420 ' for 4.2.0\n"
              "  --flag BIT=on|off      set or clear bit 31, 30 or 29 of the flag word\n"},
    {"delete", "usage: zavrec delete APP [NAME]\n"
               "\n"
               "Removes every record named NAME from APP's list or, without NAME, the\n"
               "application's whole list.\n"},
    {"appinfo", "usage: zavrec appinfo APP NAME [--set PATH]\n"
                "\n"
                "Shows where the application of the record NAME lies and its creator\n"
                "code, or with --set stores the file at PATH and its creator code.\n"
                "\n"
                "  --set PATH   the application file or bundle to record\n"},
    {"count", "usage: zavrec count [APP]\n"
              "\n"
              "Prints the number of records that the plain reads deliver for APP, or\n"
              "for all applications together.\n"},
    {"check", "usage: zavrec check [--json]\n"
              "\n"
              "Reads the store and lists every problem that makes the library pass\n"
              "something over or fail. Exit status 1 when it finds any.\n"
              "\n"
              "  --json   one JSON document instead of the lines\n"},
};

// ---- command lines ---------------------------------------------------------

struct OptionSpec {
    // Stored with its dashes, because parseArguments compares it with the argument as typed, up to
    // any '='.
    std::string name; // "--region"
    bool takesValue;
};

// The result of parseArguments, before any check on the number of positionals. Handlers look at
// help first and return, so 'zavrec show --help' works although APP and NAME are missing.
struct Parsed {
    std::vector<std::string> positional;
    // Repeated options stay as separate entries. Handlers that walk the list in order let the last
    // one win, as cmdWrite and cmdAppInfo do.
    std::vector<std::pair<std::string, std::string>> options; // in order
    bool help = false;
    bool has(const std::string &name) const
    {
        for (const auto &o : options)
            if (o.first == name) return true;
        return false;
    }
};

// Sorts the arguments in one pass into positionals, options and the help flag. The specs tell
// which options exist and which take a value; anything else that starts with '-' is a usage error
// naming the command. The number of positionals is left to requirePositional.
Parsed parseArguments(const std::string &command, const std::vector<std::string> &args,
                      const std::vector<OptionSpec> &specs)
{
    Parsed p;
    bool onlyPositional = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // An empty argument and a lone "-" are shorter than two characters and count as
        // positionals, not as options.
        if (onlyPositional || a.size() < 2 || a[0] != '-') {
            p.positional.push_back(a);
            continue;
        }
        // The "--" itself is dropped, and what follows is positional even with a leading dash:
        // 'delete -- -x' names the application "-x".
        if (a == "--") {
            onlyPositional = true;
            continue;
        }
        // Parsing goes on after the help flag, so an unknown option later on the line is still an
        // error and no help is shown.
        if (a == "-h" || a == "--help") {
            p.help = true;
            continue;
        }
        std::string name = a, value;
        bool inlineValue = false;
        // rfind with position 0 tests just the start of the argument. The split is at the first
        // '=', so "--flag=31=on" gives the name "--flag" and the value "31=on". An argument with a
        // single dash is not split and is looked up whole.
        if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        const OptionSpec *spec = nullptr;
        for (const auto &s : specs)
            if (s.name == name) spec = &s;
        if (!spec)
            throw UsageError(command, "unknown option '" + displayText(name) + "' for 'zavrec " +
                                          command + "'");
        if (spec->takesValue) {
            // "--region=" carries an empty inline value, which counts as given; the next argument
            // is then not taken.
            if (!inlineValue) {
                if (i + 1 >= args.size())
                    throw UsageError(command, "the option '" + name + "' needs a value");
                // Steps i past the value, so the loop does not read it again. The value is taken
                // whatever it looks like: in "--region --flag" the text "--flag" becomes the
                // region's value.
                value = args[++i];
            }
        } else if (inlineValue) {
            throw UsageError(command, "the option '" + name + "' takes no value");
        }
        p.options.emplace_back(name, value);
    }
    return p;
}

// Checks the count against min and max, both included. The text in what is used just for the
// "missing" message, so commands whose min is 0 pass an empty one.
void requirePositional(const std::string &command, const Parsed &p, size_t min, size_t max,
                       const char *what)
{
    if (p.positional.size() < min) throw UsageError(command, std::string("missing ") + what);
    // positional[max] is the first argument too many, and it exists because the size is above max.
    // With max 2 and three arguments, the third is named.
    if (p.positional.size() > max)
        throw UsageError(command, "too many arguments: '" + displayText(p.positional[max]) +
                                      "' is not expected");
}

// An application or record name as the library takes it: valid UTF-8 text
// without control characters, at most 31 bytes.
void checkName(const std::string &command, const char *kind, const std::string &name)
{
    // The library would store an empty name, but no caller can mean one.
    if (name.empty()) throw UsageError(command, std::string("the ") + kind + " is empty");
    // makeString is used here as the test for valid text: a null result means that the bytes could
    // not become a string.
    if (!makeString(name))
        throw UsageError(command, std::string("the ") + kind + " '" + displayText(name) +
                                      "' is not valid UTF-8 text");
    // Read as unsigned char so that UTF-8 bytes from 0x80 up are not negative, which would put
    // them below 0x20 and refuse accented letters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            throw UsageError(command, std::string("the ") + kind + " '" + displayText(name) +
                                          "' holds a control character");
    // Counts bytes, not characters: sixteen two-byte letters make 32 bytes and are refused. 31
    // bytes leave room for the terminator in the 32-byte name field, which the memcpy calls with
    // size() + 1 rely on.
    if (name.size() > 31)
        throw UsageError(command, std::string("the ") + kind + " '" + displayText(name) + "' is " +
                                      std::to_string(name.size()) +
                                      " bytes long; a name holds at most 31 bytes");
}

// Fills code with exactly four bytes and no terminator. "US" becomes 'U', 'S' and two spaces; an
// empty value becomes four spaces, the same code that cmdWrite gives a new record.
void parseCode(const std::string &command, const char *kind, const std::string &value, char code[4])
{
    for (unsigned char c : value)
        if (c < 0x20 || c >= 0x7F)
            throw UsageError(command, std::string("the ") + kind + " code '" + displayText(value) +
                                          "' holds a character that is not printable ASCII");
    if (value.size() > 4)
        throw UsageError(command, std::string("the ") + kind + " code '" + displayText(value) +
                                      "' is longer than four characters");
    // The padding has to come first, as the copy then overwrites only the leading bytes. The
    // length check above keeps the copy within the four bytes.
    std::memset(code, ' ', 4);
    std::memcpy(code, value.data(), value.size());
}

// ---- the store --------------------------------------------------------------

std::string quote(const std::string &s)
{
    return "'" + displayText(s) + "'";
}

// Only the Unreadable state throws. A missing store is returned like a loaded one, so callers find
// no application in it, or, as in cmdWrite, go on to create a record.
StoreFile loadReadableStore()
{
    StoreFile store = loadStore();
    if (store.state == StoreFile::State::Unreadable)
        throw Failure("the store file " + displayText(store.path) +
                      " cannot be read: " + store.problem);
    return store;
}

// The application's list in the raw store; fails when there is none.
CFArrayRef requireList(const StoreFile &store, const std::string &app)
{
    // The pointer is borrowed from store.root: callers do not release it, and the StoreFile must
    // outlive the list that is returned.
    CFTypeRef v = applicationValue(store.root.get(), app);
    if (!v) throw Failure("there is no application named " + quote(app) + " in the store");
    if (CFGetTypeID(v) != CFArrayGetTypeID())
        throw Failure("the value under the application " + quote(app) + " is " + typeName(v) +
                      ", not a list; run 'zavrec check'");
    return static_cast<CFArrayRef>(v);
}

// The first record dictionary of that name, as the reads by name find it.
std::optional<RawRecord> findRawRecord(CFArrayRef list, const std::string &name)
{
    // The match is on the name alone, so a record that does not decode can be returned too;
    // callers look at decodeProblems themselves. The result is a copy, since the examined list
    // goes away with the loop.
    for (const auto &r : examineList(list))
        if (r.isDictionary && r.hasName && r.name == name) return r;
    return std::nullopt;
}

// strnlen stops at 32 bytes, so a field filled to its end without a terminator is not read past.
std::string fieldName(const char field[32])
{
    return std::string(field, strnlen(field, 32));
}

// The whole name field is compared, including the bytes after the terminator, so two records with
// one name match only when those bytes agree as well. The reserved bytes are left out of the
// comparison.
bool sameRecord(const ZAVRec &a, const ZAVRec &b)
{
    return std::memcmp(a.name, b.name, sizeof a.name) == 0 &&
           std::memcmp(a.region, b.region, 4) == 0 && std::memcmp(a.language, b.language, 4) == 0 &&
           std::memcmp(a.version, b.version, 4) == 0 && a.information == b.information;
}

// Four zero bytes stand for "no version"; a code of four spaces is a version and gives true.
bool hasInstalledVersion(const char code[4])
{
    return code[0] || code[1] || code[2] || code[3];
}

// A record with what the WithApp read found, its versionString taken over.
struct Listed {
    std::string app;
    // The fields as the WithApp read delivered them; what sameRecord compares with the result of
    // the plain reads.
    ZAVRec rec;
    bool installed = false;
    char installedVersion[4] = {0, 0, 0, 0};
    std::optional<std::string> versionText;
    // Left false by takeWithApp. readApplication and cmdShow set it, after comparing with the
    // plain reads.
    bool accepted = false;
};

// Moves the result of a WithApp read into C++ values. It takes over the reference in
// w.versionString: the text is copied, the string released and the pointer cleared, so a later
// cleanup over the same w cannot release it twice.
Listed takeWithApp(const std::string &app, ZAVRecWithApp &w)
{
    Listed l;
    l.app = app;
    l.rec = w.rec;
    l.installed = w.installed != 0;
    std::memcpy(l.installedVersion, w.installedVersion, 4);
    if (w.versionString) {
        l.versionText = stringText(w.versionString);
        CFRelease(w.versionString);
        w.versionString = nullptr;
    }
    return l;
}

// True only when the list and the record bear the same name and it is one of the two given here. A
// record with such a name in another application's list is treated like the rest.
bool isCoreProductRecord(const std::string &app, const RawRecord &r)
{
    return (app == "MirelloGallery" || app == "Varno Develop") && r.hasName && r.name == app;
}

// Every record of one application, in list order, with the plain reads'
// verdict. False when the library cannot read the list; *plainFailed when
// only the plain array read fails on it.
bool readApplication(const std::string &app, CFArrayRef list, std::vector<Listed> &out,
                     bool *plainFailed)
{
    *plainFailed = false;
    // The count comes from the list loaded earlier, while the library reads the store for itself.
    // Both buffers below have this size, and it is the maximum passed to the library.
    CFIndex n = CFArrayGetCount(list);
    // An empty list is a success without rows. Returning here keeps it from being taken for a
    // failed read, since the array reads fail on an empty list.
    if (n == 0) return true;
    std::vector<ZAVRecWithApp> all(static_cast<size_t>(n));
    // Zeroed so that elements the library does not fill have a null versionString, which the
    // cleanup loop below tests.
    std::memset(all.data(), 0, all.size() * sizeof(ZAVRecWithApp));
    SInt32 got = ZAVRecArrayReadWithApp(app.c_str(), static_cast<SInt32>(n), all.data());
    std::vector<Listed> rows;
    // A negative result skips this loop. The elements taken here have their versionString cleared,
    // so the cleanup loop after it passes them by.
    for (SInt32 i = 0; i < got; ++i)
        rows.push_back(takeWithApp(app, all[i]));
    for (auto &w : all) // a failed read may leave references in the elements it filled
        if (w.versionString) CFRelease(w.versionString);
    // Comes after the cleanup, so a failed read does not leak the strings it had already stored.
    // out is left untouched.
    if (got < 0) return false;

    std::vector<ZAVRec> plain(static_cast<size_t>(n));
    std::memset(plain.data(), 0, plain.size() * sizeof(ZAVRec));
    // A second read, this time with the plain function: what it leaves out compared with the
    // WithApp read is what the list shows as not accepted.
    SInt32 accepted = ZAVRecArrayRead(app.c_str(), static_cast<SInt32>(n), plain.data());

    // The list elements behind the rows: every dictionary but a core
    // product's own record that does not decode, which the WithApp read
    // passes over.
    std::vector<RawRecord> behind;
    for (auto &r : examineList(list))
        if (r.isDictionary && !(isCoreProductRecord(app, r) && !r.decodeProblems.empty()))
            behind.push_back(std::move(r));
    // behind[i] may be taken for the element of rows[i] only if both have the same length. They
    // can differ when the store changed between the load and the library's read; the trust
    // problems are then ignored and the fields alone decide.
    const bool hints = behind.size() == rows.size();

    if (accepted < 0) {
        // Such a record fails the array reads as a whole, but the reads by
        // name still deliver the others: ask them record by record.
        *plainFailed = true;
        // Names already settled. A read by name delivers one record, so at most one row of a name
        // may be marked as accepted.
        std::set<std::string> delivered;
        for (size_t i = 0; i < rows.size(); ++i) {
            std::string name = fieldName(rows[i].rec.name);
            if (delivered.count(name)) continue;
            ZAVRec byName;
            std::memset(&byName, 0, sizeof byName);
            // The name is the key for the read; on success the library fills in the rest, and the
            // comparison shows whether this very row was delivered.
            std::memcpy(byName.name, rows[i].rec.name, sizeof byName.name);
            // The row needs three things: the read succeeds, the fields agree, and, where hints
            // hold, the raw element has no trust problem. The last one tells apart duplicates with
            // equal fields.
            if (ZAVRecRead(app.c_str(), &byName) == 1 && sameRecord(byName, rows[i].rec) &&
                (!hints || behind[i].trustProblems.empty())) {
                rows[i].accepted = true;
                delivered.insert(name);
            }
        }
        out.insert(out.end(), rows.begin(), rows.end());
        return true;
    }

    // The accepted records are those of the full list that the checks let
    // through, in the same order. Of records with equal fields, the one the
    // checks pass over is not the one delivered.
    SInt32 next = 0;
    for (size_t i = 0; i < rows.size() && next < accepted; ++i) {
        if (!sameRecord(rows[i].rec, plain[next])) continue;
        // This row fits but has a trust problem. If a later row fits as well and has none, that
        // one is the delivered record and this one is skipped. If there is none, the row is
        // accepted after all, since the library did deliver such a record.
        if (hints && !behind[i].trustProblems.empty()) {
            bool laterFits = false;
            for (size_t j = i + 1; j < rows.size() && !laterFits; ++j)
                laterFits = sameRecord(rows[j].rec, plain[next]) && behind[j].trustProblems.empty();
            if (laterFits) continue;
        }
        rows[i].accepted = true;
        ++next;
    }
    out.insert(out.end(), rows.begin(), rows.end());
    return true;
}

// Shared by 'list' and 'show', so a key added or renamed here changes the JSON of both.
Json recordJson(const Listed &l)
{
    Json j = Json::object();
    j.set("name", Json::string(fieldName(l.rec.name)));
    j.set("region", codeJson(l.rec.region));
    j.set("language", codeJson(l.rec.language));
    j.set("version", codeJson(l.rec.version));
    // The whole flag word goes out as a number, and three of its bits again by name: 0xA0000000
    // gives bit31 true, bit30 false and bit29 true.
    j.set("information", Json::integer(l.rec.information));
    j.set("bit31", Json::boolean(l.rec.information & 0x80000000u));
    j.set("bit30", Json::boolean(l.rec.information & 0x40000000u));
    j.set("bit29", Json::boolean(l.rec.information & 0x20000000u));
    j.set("accepted", Json::boolean(l.accepted));
    j.set("installed", Json::boolean(l.installed));
    // Null tells a reader that no version was found, where four zero bytes would look like a code.
    j.set("installed_version",
          hasInstalledVersion(l.installedVersion) ? codeJson(l.installedVersion) : Json::null());
    j.set("version_text", l.versionText ? Json::string(*l.versionText) : Json::null());
    return j;
}

// Takes a mask, not a bit number: 0x40000000 asks for bit 30.
const char *onOff(UInt32 information, UInt32 bit)
{
    return (information & bit) ? "on" : "off";
}

// ---- commands -----------------------------------------------------------------

int cmdWhere(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("where", args, {});
    // Each handler answers the help flag before it checks positionals or loads the store, so help
    // works with a store that cannot be read. The comma operator drops the result of fputs and
    // returns 0.
    if (p.help) return std::fputs(kCommandHelp.at("where").c_str(), stdout), 0;
    requirePositional("where", p, 0, 0, "");
    // Calls loadStore directly, as loadReadableStore would throw on an unreadable store, and that
    // state is one of the things to report here.
    StoreFile store = loadStore();
    std::string root = domainRoot();
    // The slash is added only if the root does not end in one, so the root "/" does not give
    // "//Users/Shared/.debug". The root must not be empty, as back() needs a last character.
    std::string marker = root + (root.back() == '/' ? "" : "/") + "Users/Shared/.debug";
    std::string debug = "off";
    // Opening the file is the whole test; its content does not matter. The bundle key is looked up
    // only when this fails.
    if (FILE *f = std::fopen(marker.c_str(), "r")) {
        std::fclose(f);
        debug = "on (marker file " + displayText(marker) + ")";
    } else if (CFBundleRef bundle = CFBundleGetMainBundle()) {
        // The value and the bundle come from Get functions and are borrowed, so neither is
        // released here, unlike the URL and the path below, which come from Copy functions.
        CFTypeRef v = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("ZAVDebug"));
        // Compares with the Boolean true itself; a string or a number under the key does not
        // switch the report to "on".
        if (v && CFEqual(v, kCFBooleanTrue)) {
            Ref<CFURLRef> url(CFBundleCopyBundleURL(bundle));
            Ref<CFStringRef> path(url ? CFURLCopyFileSystemPath(url.get(), kCFURLPOSIXPathStyle)
                                      : nullptr);
            debug =
                "on (\"ZAVDebug\" in the main bundle " + displayText(stringText(path.get())) + ")";
        }
    }
    // Stays "no" for the one state not tested below, a missing store.
    std::string exists = "no";
    if (store.state == StoreFile::State::Loaded) exists = "yes";
    if (store.state == StoreFile::State::Unreadable)
        exists = "yes, but it cannot be read: " + store.problem;
    std::printf("store file:     %s\n", displayText(store.path).c_str());
    std::printf("store exists:   %s\n", exists.c_str());
    std::printf("domain root:    %s\n",
                (displayText(root) +
                 (domainRootFromEnvironment() ? " (ZAV_LOCAL_DOMAIN_ROOT)" : " (default)"))
                    .c_str());
    std::printf("vendor prefix:  %s\n", ZAV_VENDOR_PREFIX);
    std::printf("debugging:      %s\n", debug.c_str());
    return 0;
}

// Handles the applications one by one and goes on past those it cannot read: each gives a message
// on stderr and sets the status to 1, while the others still appear. The JSON document and the
// table are both built as it goes, and one of them is printed at the end.
int cmdList(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("list", args, {{"--json", false}});
    if (p.help) return std::fputs(kCommandHelp.at("list").c_str(), stdout), 0;
    // Names are checked before the store is loaded, so a bad name gives status 2 even when the
    // store cannot be read.
    for (const auto &app : p.positional)
        checkName("list", "application name", app);
    StoreFile store = loadReadableStore();
    bool json = p.has("--json");
    int status = 0;

    std::vector<std::string> apps = p.positional;
    // Without names on the command line, the applications are those the raw store holds.
    if (apps.empty()) apps = applicationNames(store.root.get());
    Json doc = Json::object();
    doc.set("store", Json::string(store.path));
    Json jsonApps = Json::array();
    std::vector<std::vector<std::string>> table = {{"APPLICATION", "NAME", "REGION", "LANGUAGE",
                                                    "VERSION", "BIT31", "BIT30", "BIT29",
                                                    "ACCEPTED"}};
    std::set<std::string> seen;
    for (const auto &app : apps) {
        // An application named twice is listed once, at its first place: 'list A B A' gives A,
        // then B.
        if (!seen.insert(app).second) continue;
        CFTypeRef v = applicationValue(store.root.get(), app);
        if (!v) {
            // Messages go to stderr so that stdout holds nothing but the JSON document or the
            // table.
            std::fprintf(stderr, "zavrec: there is no application named %s in the store\n",
                         quote(app).c_str());
            status = 1;
            continue;
        }
        if (CFGetTypeID(v) != CFArrayGetTypeID()) {
            std::fprintf(stderr,
                         "zavrec: the value under the application %s is %s, not a list; "
                         "run 'zavrec check'\n",
                         quote(app).c_str(), typeName(v).c_str());
            status = 1;
            continue;
        }
        std::vector<Listed> rows;
        bool plainFailed = false;
        // False means that not even the WithApp read got through, so there are no rows to show and
        // the application is left out of the output.
        if (!readApplication(app, static_cast<CFArrayRef>(v), rows, &plainFailed)) {
            std::fprintf(stderr,
                         "zavrec: the records of %s cannot be read: one of them does not "
                         "decode; run 'zavrec check'\n",
                         quote(app).c_str());
            status = 1;
            continue;
        }
        // Here the rows are complete and are still listed; their verdicts come from the reads by
        // name. The status is 1 all the same.
        if (plainFailed) {
            std::fprintf(stderr,
                         "zavrec: the array reads of %s fail, as one of its records does not "
                         "decode; run 'zavrec check'\n",
                         quote(app).c_str());
            status = 1;
        }
        Json records = Json::array();
        for (const auto &l : rows) {
            // The JSON takes the texts as they are, while the table row takes them through
            // displayText and codeText.
            records.push(recordJson(l));
            table.push_back({displayText(app), displayText(fieldName(l.rec.name)),
                             codeText(l.rec.region), codeText(l.rec.language),
                             codeText(l.rec.version), onOff(l.rec.information, 0x80000000u),
                             onOff(l.rec.information, 0x40000000u),
                             onOff(l.rec.information, 0x20000000u), l.accepted ? "yes" : "no"});
        }
        Json ja = Json::object();
        ja.set("name", Json::string(app));
        // Moved, so records must be complete at this point; it is not used again in this pass of
        // the loop.
        ja.set("records", std::move(records));
        jsonApps.push(std::move(ja));
    }
    doc.set("applications", std::move(jsonApps));
    // The strings from dump() and formatTable() are temporaries that live until the end of this
    // statement, long enough for fputs to read them.
    std::fputs(json ? doc.dump().c_str() : formatTable(table).c_str(), stdout);
    return status;
}

// Puts three views of one record together: the raw element for its problems and application
// information, the WithApp read for the fields, and the plain read for the verdict. Once the
// record is found the status is 0, whether or not it is accepted.
int cmdShow(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("show", args, {{"--json", false}});
    if (p.help) return std::fputs(kCommandHelp.at("show").c_str(), stdout), 0;
    requirePositional("show", p, 2, 2, "arguments: zavrec show APP NAME");
    const std::string &app = p.positional[0], &name = p.positional[1];
    checkName("show", "application name", app);
    checkName("show", "record name", name);
    StoreFile store = loadReadableStore();
    CFArrayRef list = requireList(store, app);
    // An empty result is not yet an error; the library is asked first, and raw then serves to
    // explain a failure.
    std::optional<RawRecord> raw = findRawRecord(list, name);

    ZAVRecWithApp w;
    // Zeroed so that the release after a failed read sees null if the library stored no string.
    std::memset(&w, 0, sizeof w);
    if (ZAVRecReadWithApp(app.c_str(), name.c_str(), &w) != 1) {
        if (w.versionString) CFRelease(w.versionString);
        // Tells two failures apart: no raw element of that name means that the record is not
        // there, while an element that exists could not be read, and its decode problems are
        // joined with "; ".
        if (!raw)
            throw Failure("the application " + quote(app) + " has no record named " + quote(name));
        std::string why;
        for (const auto &d : raw->decodeProblems)
            why += (why.empty() ? "" : "; ") + d;
        throw Failure("the record " + quote(name) + " of " + quote(app) + " cannot be read" +
                      (why.empty() ? std::string() : ": " + why));
    }
    // Takes over the version string, so w needs no release on any path after this.
    Listed l = takeWithApp(app, w);

    ZAVRec plain;
    std::memset(&plain, 0, sizeof plain);
    // plain is both key and result: just the name is set before the call. The terminator is copied
    // too, which fits because checkName allows at most 31 bytes.
    std::memcpy(plain.name, name.c_str(), name.size() + 1);
    bool plainFound = ZAVRecRead(app.c_str(), &plain) == 1;
    // A later record with equal fields may be the one delivered.
    l.accepted = plainFound && sameRecord(plain, l.rec) && (!raw || raw->trustProblems.empty());
    std::vector<std::string> reasons;
    if (!l.accepted) {
        if (raw) reasons = raw->trustProblems;
        // Without a known trust problem a general sentence stands in, so a record that is not
        // accepted has at least one reason.
        if (reasons.empty())
            reasons.push_back("the library passes it over for a reason this tool cannot name");
        // A plain read that succeeds although this record is not accepted must have delivered
        // another one of the same name; this is added to the reasons above.
        if (plainFound)
            reasons.push_back("the plain reads deliver a later record of the same name instead");
    }

    if (p.has("--json")) {
        Json j = Json::object();
        j.set("application", Json::string(app));
        Json r = recordJson(l);
        // Null when the record has no application information; otherwise an object in which a
        // missing path or creator is null by itself.
        Json appinfo = Json::null();
        if (raw && raw->hasAppInfo) {
            appinfo = Json::object();
            appinfo.set("path", raw->hasAppPath ? Json::string(raw->appPath) : Json::null());
            appinfo.set("creator",
                        raw->hasAppCreator ? Json::string(raw->appCreator) : Json::null());
        }
        Json jr = Json::array();
        for (const auto &s : reasons)
            jr.push(Json::string(s));
        j.set("record", std::move(r));
        j.set("appinfo", std::move(appinfo));
        j.set("reasons", std::move(jr));
        std::fputs(j.dump().c_str(), stdout);
        return 0;
    }
    std::vector<std::vector<std::string>> lines;
    // Holds lines by reference and adds the colon to the key, so the calls below pass bare names.
    // Their order is the order of the output.
    auto line = [&](const std::string &k, const std::string &v) { lines.push_back({k + ":", v}); };
    // "0x", eight digits and the terminator take 11 of the 16 bytes.
    char info[16];
    std::snprintf(info, sizeof info, "0x%08X", static_cast<unsigned>(l.rec.information));
    line("application", displayText(app));
    line("name", displayText(fieldName(l.rec.name)));
    line("region", codeText(l.rec.region));
    line("language", codeText(l.rec.language));
    line("version", codeText(l.rec.version));
    line("information", info);
    line("bit 31", onOff(l.rec.information, 0x80000000u));
    line("bit 30", onOff(l.rec.information, 0x40000000u));
    line("bit 29", onOff(l.rec.information, 0x20000000u));
    // Guards the two uses below: when it is false, raw may be empty and is not dereferenced.
    bool hasInfo = raw && raw->hasAppInfo;
    line("application file",
         hasInfo && raw->hasAppPath ? displayText(raw->appPath) : std::string("none"));
    line("creator code", hasInfo && raw->hasAppCreator ? "\"" + displayText(raw->appCreator) + "\""
                                                       : std::string("none"));
    line("accepted", l.accepted ? "yes" : "no");
    for (const auto &s : reasons)
        line("reason", s);
    line("installed", l.installed ? "yes" : "no");
    line("installed version",
         hasInstalledVersion(l.installedVersion) ? codeText(l.installedVersion) : "none");
    line("version text", l.versionText ? displayText(*l.versionText) : "none");
    std::fputs(formatTable(lines).c_str(), stdout);
    return 0;
}

// Works in three stages: options are turned into a list of changes, the raw store is checked for
// things that stand in the way, and the library then reads and writes. A mistake on the command
// line thus ends the command before the store is loaded.
int cmdWrite(const std::vector<std::string> &args)
{
    Parsed p = parseArguments(
        "write", args,
        {{"--region", true}, {"--language", true}, {"--version", true}, {"--flag", true}});
    if (p.help) return std::fputs(kCommandHelp.at("write").c_str(), stdout), 0;
    requirePositional("write", p, 2, 2, "arguments: zavrec write APP NAME [options]");
    const std::string &app = p.positional[0], &name = p.positional[1];
    checkName("write", "application name", app);
    checkName("write", "record name", name);

    // Check every option before touching anything.
    struct Change {
        int field = -1; // 0 region, 1 language, 2 version, 3 flag
        char code[4] = {0, 0, 0, 0};
        // The mask of the flag, such as 0x20000000 for bit 29; compared below with the same shifts
        // to choose the item.
        UInt32 bit = 0;
        bool on = false;
    };
    std::vector<Change> changes;
    for (const auto &[opt, value] : p.options) {
        Change c;
        if (opt == "--region" || opt == "--language" || opt == "--version") {
            c.field = opt == "--region" ? 0 : opt == "--language" ? 1 : 2;
            // The name without its two dashes serves as the kind in messages: "the region code
            // ...".
            parseCode("write", opt.c_str() + 2, value, c.code);
        } else {
            size_t eq = value.find('=');
            // Splits "31=off" into "31" and "off". Without '=' the whole value becomes the bit and
            // the state is empty, which the test below refuses.
            std::string bit = value.substr(0, eq);
            std::string state = eq == std::string::npos ? "" : value.substr(eq + 1);
            // The comparison is exact, so "ON", "1" or "031=on" are usage errors.
            if ((bit != "31" && bit != "30" && bit != "29") || (state != "on" && state != "off"))
                throw UsageError("write", "the flag '" + displayText(value) +
                                              "' is not of the form 31|30|29=on|off");
            c.field = 3;
            // stoi sees only 29, 30 or 31 here. The unsigned 1u matters for bit 31, which does not
            // fit a signed int.
            c.bit = 1u << std::stoi(bit);
            c.on = state == "on";
        }
        changes.push_back(c);
    }

    StoreFile store = loadReadableStore();
    // An application that is not in the store yet skips these checks; that is the normal case for
    // a first record.
    if (CFTypeRef v = applicationValue(store.root.get(), app)) {
        if (CFGetTypeID(v) != CFArrayGetTypeID()) requireList(store, app); // throws
        std::optional<RawRecord> raw = findRawRecord(static_cast<CFArrayRef>(v), name);
        // Caught here because the read below returns no record for one that does not decode, and
        // the code would then go on as if the name were new.
        if (raw && !raw->decodeProblems.empty())
            throw Failure("the record " + quote(name) + " of " + quote(app) + " does not decode (" +
                          raw->decodeProblems.front() + "); delete it first or repair the store");
    }

    ZAVRec rec;
    ZAVRecWithApp w;
    std::memset(&w, 0, sizeof w);
    // Anything but 1 is taken as "no such record" and leads to a new one, which is why the raw
    // store is checked beforehand.
    const bool exists = ZAVRecReadWithApp(app.c_str(), name.c_str(), &w) == 1;
    if (exists) {
        rec = w.rec;
    } else {
        std::memset(&rec, 0, sizeof rec);
        std::memcpy(rec.name, name.c_str(), name.size() + 1);
        // Codes start as four spaces, not zero bytes, the same padding that parseCode uses for
        // short codes.
        std::memset(rec.region, ' ', 4);
        std::memset(rec.language, ' ', 4);
        std::memset(rec.version, ' ', 4);
        rec.information = 0;
    }
    if (w.versionString) CFRelease(w.versionString);
    // An existing record without options does not enter here; it goes on to ZAVRecWrite and is
    // written back with the values it was read with.
    if (exists && !changes.empty()) {
        // Field by field, each change a read and a write under the store's
        // lock: another writer's change to the other fields in the meantime
        // is kept.
        for (const auto &c : changes) {
            // For a flag the value is 1 or 0. For a code it is overwritten with the four
            // characters in memory order.
            UInt32 item, value = c.on ? 1 : 0;
            if (c.field == 3) {
                item = c.bit == (1u << 31)   ? kZAVItemInformationBit31
                       : c.bit == (1u << 30) ? kZAVItemInformationBit30
                                             : kZAVItemInformationBit29;
            } else {
                // Maps the field numbers 0, 1 and 2 to the library's items; the order must agree
                // with the one used when the options were parsed.
                item = c.field == 0   ? kZAVItemRegion
                       : c.field == 1 ? kZAVItemLanguage
                                      : kZAVItemVersion;
                std::memcpy(&value, c.code, 4);
            }
            // Stops at the first failure. Changes already made stay in the store, so a repeated
            // command has to carry the options again.
            if (ZAVRecItemWrite(app.c_str(), name.c_str(), item, &value) != 1)
                throw Failure("the record " + quote(name) + " could not be changed in " +
                              displayText(store.path));
        }
        return 0;
    }
    // rec may have come from the library's read, so its reserved bytes are cleared before it is
    // written back.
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
            // OR sets the bit, AND with the inverted mask clears it: 0xE0000000 with "30=off"
            // gives 0xA0000000, leaving the other flags alone.
            rec.information = c.on ? (rec.information | c.bit) : (rec.information & ~c.bit);
            break;
        }
    }
    if (ZAVRecWrite(app.c_str(), &rec) != 1)
        throw Failure("the record " + quote(name) + " could not be stored in " +
                      displayText(store.path));
    return 0;
}

// One argument removes the whole list, two remove the records of one name. Either way the raw
// store is looked at first, so that a missing application or record gets its own message.
int cmdDelete(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("delete", args, {});
    if (p.help) return std::fputs(kCommandHelp.at("delete").c_str(), stdout), 0;
    requirePositional("delete", p, 1, 2, "argument: zavrec delete APP [NAME]");
    const std::string &app = p.positional[0];
    checkName("delete", "application name", app);
    if (p.positional.size() == 2) checkName("delete", "record name", p.positional[1]);
    StoreFile store = loadReadableStore();
    CFTypeRef v = applicationValue(store.root.get(), app);
    if (!v) throw Failure("there is no application named " + quote(app) + " in the store");

    // No requireList on this path, so a value that is not a list gets as far as the delete call;
    // cmdCheck tells the user that such a value has to be removed.
    if (p.positional.size() == 1) {
        // The two deletes are judged differently: here only a negative result is a failure, while
        // ZAVRecDelete below must return 1.
        if (ZAVRecAllDelete(app.c_str()) < 0)
            throw Failure("the application " + quote(app) + " could not be removed from " +
                          displayText(store.path));
        return 0;
    }
    const std::string &name = p.positional[1];
    CFArrayRef list = requireList(store, app);
    // Looks at the name only, so a record that does not decode can be named for deletion as well,
    // as cmdWrite advises.
    if (!findRawRecord(list, name))
        throw Failure("the application " + quote(app) + " has no record named " + quote(name));
    ZAVRec key;
    // Only the name is set; the other fields of the key stay zero.
    std::memset(&key, 0, sizeof key);
    std::memcpy(key.name, name.c_str(), name.size() + 1);
    if (ZAVRecDelete(app.c_str(), &key) != 1)
        throw Failure("the record " + quote(name) + " could not be removed from " +
                      displayText(store.path));
    return 0;
}

// Turns an FSSpec into a POSIX path by way of an FSRef. An empty string means failure, such as a
// file that is gone or a path too long for the buffer; cmdAppInfo prints "unknown" for it.
std::string specPath(const FSSpec &spec)
{
    FSRef ref;
    char buf[4096];
    if (FSpMakeFSRef(&spec, &ref) != noErr ||
        FSRefMakePath(&ref, reinterpret_cast<UInt8 *>(buf), sizeof buf) != noErr)
        return {};
    return buf;
}

// Shows or, with --set, stores the application information of one record. In both modes the record
// must already be in the raw store; --set does not create it.
int cmdAppInfo(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("appinfo", args, {{"--set", true}});
    if (p.help) return std::fputs(kCommandHelp.at("appinfo").c_str(), stdout), 0;
    requirePositional("appinfo", p, 2, 2, "arguments: zavrec appinfo APP NAME [--set PATH]");
    const std::string &app = p.positional[0], &name = p.positional[1];
    checkName("appinfo", "application name", app);
    checkName("appinfo", "record name", name);
    std::optional<std::string> setPath;
    // --set is the only option in the specs, so every entry is one, and the last one given wins.
    for (const auto &o : p.options)
        setPath = o.second;
    // Both "--set=" and an empty argument after --set end up here.
    if (setPath && setPath->empty())
        throw UsageError("appinfo", "the path given to --set is empty");

    StoreFile store = loadReadableStore();
    CFArrayRef list = requireList(store, app);
    std::optional<RawRecord> raw = findRawRecord(list, name);
    if (!raw)
        throw Failure("the application " + quote(app) + " has no record named " + quote(name));

    if (setPath) {
        // Made absolute against the current directory and tidied as text, without following links:
        // in /tmp, "./X.app/" becomes "/tmp/X.app/", and the next line drops the slash. The root
        // "/" is kept by the size test.
        std::string path = std::filesystem::absolute(*setPath).lexically_normal().string();
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        FSRef ref;
        // Fails for a path that does not exist, so only a file or bundle that is present can be
        // recorded.
        if (FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr) != noErr)
            throw Failure("there is nothing at " + displayText(path));
        ZAVAppInfo info;
        std::memset(&info, 0, sizeof info);
        // Asks for no catalog fields, just for the FSSpec, which is the form ZAVAppInfo keeps the
        // file in.
        if (FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &info.spec, nullptr) != noErr)
            throw Failure("the file " + displayText(path) +
                          " cannot be recorded (its name may be longer than 63 bytes)");
        OSType creator = 0;
        // Two separate failures: the creator cannot be read at all, or it reads as zero. A zero
        // creator is refused and nothing is written.
        if (!creatorOfPath(path, &creator))
            throw Failure("the creator code of " + displayText(path) + " cannot be read");
        if (creator == 0) throw Failure("the file " + displayText(path) + " has no creator code");
        info.creator = creator;
        if (ZAVRecWriteAppInfo(app.c_str(), name.c_str(), &info) != 1)
            throw Failure("the application information of " + quote(name) +
                          " could not be stored in " + displayText(store.path));
        return 0;
    }

    ZAVAppInfo info;
    std::memset(&info, 0, sizeof info);
    // The library's failure carries no reason, so the raw record is searched for one, from the
    // broadest cause to the narrowest: no information, then incomplete information, and what
    // remains is reported as a file that no longer exists.
    if (ZAVRecReadAppInfo(app.c_str(), name.c_str(), &info) != 1) {
        if (!raw->hasAppInfo)
            throw Failure("the record " + quote(name) + " of " + quote(app) +
                          " has no application information" +
                          (raw->appInfoProblem.empty() ? "" : " (" + raw->appInfoProblem + ")"));
        // front() relies on examineList having entered a trust problem when the path or the
        // creator is missing.
        if (!raw->hasAppPath || !raw->hasAppCreator)
            throw Failure("the application information of " + quote(name) +
                          " is incomplete: " + raw->trustProblems.front());
        throw Failure("the application file " + displayText(raw->appPath) + " of " + quote(name) +
                      " no longer exists");
    }
    // Four bytes without a terminator; codeText makes the printable text.
    char creator[4];
    codeFromValue(info.creator, creator);
    std::string path = specPath(info.spec);
    std::printf("path:     %s\n", path.empty() ? "unknown" : displayText(path).c_str());
    std::printf("creator:  %s\n", codeText(creator).c_str());
    return 0;
}

// The numbers come from the library, not from the raw store, which is loaded only so that an
// unreadable store or a missing application gives an error in place of a number.
int cmdCount(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("count", args, {});
    if (p.help) return std::fputs(kCommandHelp.at("count").c_str(), stdout), 0;
    requirePositional("count", p, 0, 1, "");
    StoreFile store;
    if (p.positional.empty()) {
        store = loadReadableStore();
        std::printf("%d\n", static_cast<int>(ZAVRecGetAllCount()));
        return 0;
    }
    const std::string &app = p.positional[0];
    checkName("count", "application name", app);
    store = loadReadableStore();
    // Called for its exceptions; the list it returns is not needed.
    requireList(store, app);
    std::printf("%d\n", static_cast<int>(ZAVRecGetCount(app.c_str())));
    return 0;
}

// One finding of cmdCheck. What is set tells its level: nothing for the store file, app alone for
// a whole application, app and index for one element of its list.
struct Problem {
    std::optional<std::string> app;
    std::optional<long> index;
    // Also empty for an element that has no name, where the index alone points to it.
    std::optional<std::string> name;
    std::string text;
};

// Gathers all findings first and prints them afterwards, as lines or JSON, so both forms show the
// same list. A problem in one application or element does not keep the others from being examined.
// The status is 1 as soon as there is one finding.
int cmdCheck(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("check", args, {{"--json", false}});
    if (p.help) return std::fputs(kCommandHelp.at("check").c_str(), stdout), 0;
    requirePositional("check", p, 0, 0, "");
    bool json = p.has("--json");
    // Not loadReadableStore: an unreadable store is a finding to be printed, in JSON as well, and
    // not an exception.
    StoreFile store = loadStore();
    std::vector<Problem> problems;
    if (store.state == StoreFile::State::Unreadable)
        problems.push_back({{}, {}, {}, "the store file cannot be read: " + store.problem});

    for (const auto &app : applicationNames(store.root.get())) {
        CFTypeRef v = applicationValue(store.root.get(), app);
        // A name that is too long is noted and the checks go on, since its list can have problems
        // of its own.
        if (Ref<CFStringRef> key = makeString(app); key && !nameFitsField(key.get()))
            problems.push_back({app,
                                {},
                                {},
                                "the application name takes " + std::to_string(app.size()) +
                                    " bytes, more than the 31 the all-applications reads "
                                    "can name"});
        // Without a list there are no elements to examine, hence the continue.
        if (!v || CFGetTypeID(v) != CFArrayGetTypeID()) {
            problems.push_back({app,
                                {},
                                {},
                                "the value is " + typeName(v) +
                                    ", not a list; the library can neither read nor write "
                                    "this application's records until it is removed"});
            continue;
        }
        auto list = static_cast<CFArrayRef>(v);
        // No continue is needed here: the loop over the elements simply has nothing to do.
        if (CFArrayGetCount(list) == 0)
            problems.push_back({app, {}, {}, "the list is empty; the array reads fail on it"});
        // Starts afresh for each application, so the same record name in two applications is no
        // duplicate.
        std::map<std::string, long> firstOfName;
        for (const auto &r : examineList(list)) {
            std::optional<std::string> nm;
            if (r.hasName) nm = r.name;
            // An element that is not a dictionary has no fields to judge, so it gets this one
            // finding and the rest is skipped.
            if (!r.isDictionary) {
                problems.push_back({app,
                                    r.index,
                                    {},
                                    "the element is " + r.elementType +
                                        ", not a dictionary; the reads pass it over"});
                continue;
            }
            // One finding per decode problem. The same record can go on to add others for its
            // application information, its trust problems and its name.
            for (const auto &d : r.decodeProblems)
                problems.push_back({app, r.index, nm, "the record does not decode: " + d});
            if (!r.appInfoProblem.empty())
                problems.push_back(
                    {app, r.index, nm,
                     r.appInfoProblem + "; its application information cannot be read"});
            for (const auto &t : r.trustProblems)
                problems.push_back({app, r.index, nm, "the plain reads pass it over: " + t});
            if (r.hasName) {
                // emplace leaves an existing entry alone, so the first index stays. With one name
                // at 0, 2 and 5, the records 2 and 5 each give a finding, and both refer to record
                // 0.
                auto [it, fresh] = firstOfName.emplace(r.name, r.index);
                if (!fresh)
                    problems.push_back({app, r.index, nm,
                                        "the name is also that of record " +
                                            std::to_string(it->second) +
                                            "; a read or write by name reaches only one "
                                            "of them"});
            }
        }
    }

    if (json) {
        Json doc = Json::object();
        doc.set("store", Json::string(store.path));
        // True for an unreadable store as well: the file is there, and the problem list says what
        // is wrong with it.
        doc.set("exists", Json::boolean(store.state != StoreFile::State::Missing));
        Json arr = Json::array();
        for (const auto &pr : problems) {
            Json j = Json::object();
            // The three keys are present in each entry, with null where the finding has no
            // application, index or name.
            j.set("application", pr.app ? Json::string(*pr.app) : Json::null());
            j.set("index", pr.index ? Json::integer(*pr.index) : Json::null());
            j.set("name", pr.name ? Json::string(*pr.name) : Json::null());
            j.set("problem", Json::string(pr.text));
            arr.push(std::move(j));
        }
        doc.set("problems", std::move(arr));
        std::fputs(doc.dump().c_str(), stdout);
    } else {
        if (store.state == StoreFile::State::Missing)
            std::printf("no store file at %s; nothing to check\n", displayText(store.path).c_str());
        for (const auto &pr : problems) {
            // Builds the place from what is known, going inwards: "store", or the quoted
            // application, then the index in brackets, then the quoted record name.
            std::string where = "store";
            if (pr.app) where = jsonQuote(*pr.app);
            if (pr.index) where += "[" + std::to_string(*pr.index) + "]";
            if (pr.name) where += " " + jsonQuote(*pr.name);
            std::printf("%s: %s\n", where.c_str(), pr.text.c_str());
        }
        // The closing line is left out for a missing store, which already had its own message
        // above.
        if (store.state != StoreFile::State::Missing) {
            if (problems.empty())
                std::printf("no problems found\n");
            else
                std::printf("%zu problem%s found\n", problems.size(),
                            problems.size() == 1 ? "" : "s");
        }
    }
    return problems.empty() ? 0 : 1;
}

// Picks what to do from the first argument alone and hands the rest to the handler. The handler's
// return value becomes the exit status; mistakes leave as exceptions, which main turns into
// messages and statuses.
int run(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Calling the tool without arguments counts as a usage error: same text as --help, but on
    // stderr and with status 2.
    if (args.empty()) {
        std::fputs(kMainHelp, stderr);
        return 2;
    }
    const std::string command = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // Looks at the first argument only. In 'zavrec list -h' the flag is part of rest and is
    // answered by the handler through parseArguments.
    if (command == "-h" || command == "--help") return std::fputs(kMainHelp, stdout), 0;
    if (command == "--version") return std::printf("zavrec %s\n", ZAVREC_VERSION), 0;
    if (command == "help") {
        if (rest.empty()) return std::fputs(kMainHelp, stdout), 0;
        if (rest.size() > 1)
            throw UsageError("",
                             "too many arguments: '" + displayText(rest[1]) + "' is not expected");
        // 'help' itself has no entry in the table, so 'zavrec help help' ends in the error below.
        auto it = kCommandHelp.find(rest[0]);
        if (it == kCommandHelp.end())
            throw UsageError("", "there is no command named '" + displayText(rest[0]) + "'");
        return std::fputs(it->second.c_str(), stdout), 0;
    }
    using Handler = int (*)(const std::vector<std::string> &);
    // Each name here needs an entry in kCommandHelp too, or the command's --help fails and 'zavrec
    // help NAME' does not know it.
    static const std::map<std::string, Handler> handlers = {
        {"where", cmdWhere},   {"list", cmdList},       {"show", cmdShow},   {"write", cmdWrite},
        {"delete", cmdDelete}, {"appinfo", cmdAppInfo}, {"count", cmdCount}, {"check", cmdCheck}};
    auto it = handlers.find(command);
    if (it == handlers.end()) {
        // The size test leaves a lone "-" to the other message, as a command name and not as an
        // option.
        if (command.size() > 1 && command[0] == '-')
            throw UsageError("", "unknown option '" + displayText(command) + "'");
        throw UsageError("", "there is no command named '" + displayText(command) + "'");
    }
    return it->second(rest);
}

} // namespace
} // namespace zavrec

// Output that did not reach its file (a full disk, a closed pipe) must not
// pass for success in a script.
static int finishOutput(int status)
{
    // The flush brings out errors still hidden in the buffer; ferror catches a write that failed
    // earlier, even if this last flush succeeds.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "zavrec: the output could not be written: %s\n", std::strerror(errno));
        // Only a success is turned into 1. A status that already reports a failure is kept.
        return status == 0 ? 1 : status;
    }
    return status;
}

int main(int argc, char **argv)
{
    // UsageError and Failure both derive from std::exception, so their handlers must stand before
    // the general one; otherwise a usage error would end with status 1 and no hint. finishOutput
    // runs only on the normal return.
    try {
        return finishOutput(zavrec::run(argc, argv));
    } catch (const zavrec::UsageError &e) {
        // What the command printed before it failed goes out first, so it comes ahead of the
        // message when both streams share a terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "zavrec: %s\n", e.what());
        if (e.command.empty())
            std::fprintf(stderr, "Try 'zavrec --help'.\n");
        else
            std::fprintf(stderr, "Try 'zavrec %s --help'.\n", e.command.c_str());
        return 2;
    } catch (const zavrec::Failure &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zavrec: %s\n", e.what());
        return 1;
    } catch (const std::exception &e) {
        // Reached by exceptions from the standard library, such as a failed allocation or an error
        // from std::filesystem; they share status 1 with Failure.
        std::fflush(stdout);
        std::fprintf(stderr, "zavrec: %s\n", e.what());
        return 1;
    }
}
