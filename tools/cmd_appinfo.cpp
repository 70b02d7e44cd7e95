// zavrec appinfo: show where a record's application lies and its creator
// code, or record an application file for it.
#include "Args.hpp"
#include "Commands.hpp"
#include "Format.hpp"
#include "Lookup.hpp"
#include "RawStore.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace zavrec {

// Runs the appinfo subcommand, which either shows or stores the application file that belongs to
// one record. Both modes share the argument checks, the load of the store and the search for the
// record, so an unknown record fails the same way in each. When storing, the lock comes before the
// load, and the path is turned into a file reference, then a file spec and a creator code, before
// the library writes them. When showing, the library's own read decides, and the raw record serves
// only to explain a failed one.
const char kAppInfoHelp[] = "usage: zavrec appinfo APP NAME [--set PATH]\n"
                            "\n"
                            "Shows where the application of the record NAME lies and its creator\n"
                            "code, or with --set stores the file at PATH and its creator code.\n"
                            "\n"
                            "  --set PATH   the application file or bundle to record\n";

namespace {

// Goes from the spec to a path by way of an FSRef. If either step fails, or the path does not fit
// the buffer, the result is empty and the caller prints "unknown".
std::string specPath(const FSSpec &spec)
{
    FSRef ref;
    char buf[4096];
    if (FSpMakeFSRef(&spec, &ref) != noErr ||
        FSRefMakePath(&ref, reinterpret_cast<UInt8 *>(buf), sizeof buf) != noErr)
        return {};
    return buf;
}

} // namespace

int cmdAppInfo(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("appinfo", args, {{"--set", true}});
    if (p.help) return std::fputs(kAppInfoHelp, stdout), 0;
    requirePositional("appinfo", p, 2, 2, "arguments: zavrec appinfo APP NAME [--set PATH]");
    const std::string &app = p.positional[0], &name = p.positional[1];
    checkName("appinfo", "application name", app);
    checkName("appinfo", "record name", name);
    std::optional<std::string> setPath;
    // `--set` is the only option declared above, so its name needs no test here; with several
    // entries the last one stands.
    for (const auto &o : p.options)
        setPath = o.second;
    if (setPath && setPath->empty())
        throw UsageError("appinfo", "the path given to --set is empty");

    // Setting it: what is there and what is stored, one change.
    const std::string notStored = "the application information of " + quote(name) +
                                  " could not be stored in " + displayText(storePath());
    std::optional<CommandLock> lock;
    // Held until the function returns, so the record found below and the write rest on one state
    // of the store. Showing takes no lock.
    if (setPath) lock.emplace(notStored);
    StoreFile store = loadReadableStore();
    CFArrayRef list = requireList(store, app);
    std::optional<RawRecord> raw = findRawRecord(list, name);
    if (!raw)
        throw Failure("the application " + quote(app) + " has no record named " + quote(name));

    if (setPath) {
        // Made absolute, with "." and ".." folded by text alone: from /Users/me, "x/../Foo.app/"
        // becomes "/Users/me/Foo.app/", and the next line drops the last slash. The size test
        // keeps "/" itself whole.
        std::string path = std::filesystem::absolute(*setPath).lexically_normal().string();
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        FSRef ref;
        if (FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr) != noErr)
            throw Failure("there is nothing at " + displayText(path));
        ZAVAppInfo info;
        std::memset(&info, 0, sizeof info);
        if (FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &info.spec, nullptr) != noErr)
            throw Failure("the file " + displayText(path) +
                          " cannot be recorded (its name may be longer than 63 bytes)");
        OSType creator = 0;
        if (!creatorOfPath(path, &creator))
            throw Failure("the creator code of " + displayText(path) + " cannot be read");
        if (creator == 0) throw Failure("the file " + displayText(path) + " has no creator code");
        info.creator = creator;
        // Cleared just before the write, so that a cause left by an earlier call is not added to
        // this message.
        zav::clearStoreFailure();
        if (ZAVRecWriteAppInfo(app.c_str(), name.c_str(), &info) != 1)
            throw Failure(notStored + storeFailureCause());
        return 0;
    }

    ZAVAppInfo info;
    std::memset(&info, 0, sizeof info);
    if (ZAVRecReadAppInfo(app.c_str(), name.c_str(), &info) != 1) {
        if (!raw->hasAppInfo)
            throw Failure("the record " + quote(name) + " of " + quote(app) +
                          " has no application information" +
                          (raw->appInfoProblem.empty() ? "" : " (" + raw->appInfoProblem + ")"));
        // The raw record has some application information, but the path or the creator is lacking.
        // With both there, the failed read is put down to a file that is gone.
        if (!raw->hasAppPath || !raw->hasAppCreator)
            throw Failure("the application information of " + quote(name) +
                          " is incomplete: " + raw->trustProblems.front());
        throw Failure("the application file " + displayText(raw->appPath) + " of " + quote(name) +
                      " no longer exists");
    }
    char creator[4];
    codeFromValue(info.creator, creator);
    std::string path = specPath(info.spec);
    std::printf("path:     %s\n", path.empty() ? "unknown" : displayText(path).c_str());
    std::printf("creator:  %s\n", codeText(creator).c_str());
    return 0;
}

} // namespace zavrec
