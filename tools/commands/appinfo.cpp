// zavrec appinfo: show where a record's application lies and its creator
// code, or record an application file for it.
#include "cli/Args.hpp"
#include "commands/Commands.hpp"
#include "cli/Format.hpp"
#include "store/Lookup.hpp"
#include "store/RawStore.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace zavrec {

const char kAppInfoHelp[] = "usage: zavrec appinfo APP NAME [--set PATH] [--escaped]\n"
                            "\n"
                            "Shows where the application of the record NAME lies and its creator\n"
                            "code, or with --set stores the file at PATH and its creator code\n"
                            "(nothing is written when the record holds them already).\n"
                            "\n"
                            "  --set PATH   the application file or bundle to record\n"
                            "  --escaped    APP and NAME are written as list shows names\n";

namespace {

std::string specPath(const FSSpec &spec)
{
    FSRef ref;
    char buf[4096];
    if (unlessMemFull(FSpMakeFSRef(&spec, &ref)) != noErr ||
        unlessMemFull(FSRefMakePath(&ref, reinterpret_cast<UInt8 *>(buf), sizeof buf)) != noErr)
        return {};
    return buf;
}

// The path the library stores for an FSSpec, made as it makes it.
std::string storedPath(const FSSpec &spec)
{
    FSRef ref;
    if (unlessMemFull(FSpMakeFSRef(&spec, &ref)) != noErr) return {};
    CFRef<CFURLRef> url(
        unlessOutOfMemory([&] { return CFURLCreateFromFSRef(kCFAllocatorDefault, &ref); }));
    if (!url) return {};
    CFRef<CFStringRef> path(unlessOutOfMemory(
        [&] { return CFURLCopyFileSystemPath(url.get(), kCFURLPOSIXPathStyle); }));
    return path ? stringText(path.get()) : std::string();
}

// The number of entries of the record's application information (a write
// replaces it with exactly "path" and "creator").
CFIndex appInfoEntries(const StoreFile &store, const std::string &app, const RawRecord &r)
{
    auto list = static_cast<CFArrayRef>(applicationValue(store.root.get(), app));
    auto record = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, r.index));
    auto info = static_cast<CFDictionaryRef>(CFDictionaryGetValue(record, constantKey("appinfo")));
    return info ? CFDictionaryGetCount(info) : 0;
}

} // namespace

int cmdAppInfo(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("appinfo", args, {{"--set", true}, kEscapedOption});
    if (p.help) return std::fputs(kAppInfoHelp, stdout), 0;
    requirePositional("appinfo", p, 2, 2, "arguments: zavrec appinfo APP NAME [--set PATH]");
    std::optional<std::string> setPath;
    for (const auto &o : p.options)
        if (o.first == "--set") setPath = o.second;
    takeNames("appinfo", p, {"application name", "record name"},
              setPath ? NameUse::Stored : NameUse::LookedUp);
    const std::string &app = p.positional[0], &name = p.positional[1];
    if (setPath && setPath->empty())
        throw UsageError("appinfo", "the path given to --set is empty");

    // The record, as the store holds it now.
    auto lookUp = [&](StoreFile &store) {
        store = loadReadableStore();
        CFArrayRef list = requireList(store, app);
        requireNameable(app);
        std::optional<RawRecord> raw = findRawRecord(list, name);
        if (!raw)
            throw Failure("the application " + quote(app) + " has no record named " + quote(name));
        if (!libraryNameProblem(name).empty())
            throw Failure("the record " + quote(name) + " cannot be reached through the library: " +
                          "its name " + libraryNameProblem(name));
        return *raw;
    };
    StoreFile store;
    RawRecord raw = lookUp(store);

    if (setPath) {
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
        // What the record holds already is not written again: no lock, no save.
        const std::string stored = storedPath(info.spec), storedCreator = creatorText(creator);
        auto holds = [&](const StoreFile &s, const RawRecord &r) {
            return r.hasAppPath && r.hasAppCreator && r.appPath == stored &&
                   r.appCreator == storedCreator && appInfoEntries(s, app, r) == 2;
        };
        if (holds(store, raw)) return 0;
        // Then what is there and what is stored are one change.
        const std::string notStored = "the application information of " + quote(name) +
                                      " could not be stored in " + displayText(storePath());
        CommandLock lock(notStored);
        raw = lookUp(store);
        if (holds(store, raw)) return 0;
        zav::clearStoreFailure();
        if (unlessOutOfMemory(
                [&] { return ZAVRecWriteAppInfo(app.c_str(), name.c_str(), &info); }) != 1)
            throw Failure(notStored + storeFailureCause());
        return 0;
    }

    ZAVAppInfo info;
    std::memset(&info, 0, sizeof info);
    if (unlessOutOfMemory([&] { return ZAVRecReadAppInfo(app.c_str(), name.c_str(), &info); }) !=
        1) {
        if (!raw.hasAppInfo)
            throw Failure("the record " + quote(name) + " of " + quote(app) +
                          " has no application information" +
                          (raw.appInfoProblem.empty() ? "" : " (" + raw.appInfoProblem + ")"));
        if (!raw.hasAppPath || !raw.hasAppCreator)
            throw Failure("the application information of " + quote(name) +
                          " is incomplete: " + raw.trustProblems.front());
        throw Failure("the application file " + displayText(raw.appPath) + " of " + quote(name) +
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
