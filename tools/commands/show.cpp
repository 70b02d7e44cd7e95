// zavrec show: one record by name, its application information, whether the
// plain reads accept it and why not, and what was found of its application.
#include "cli/Args.hpp"
#include "commands/Commands.hpp"
#include "cli/Format.hpp"
#include "store/Lookup.hpp"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zavrec {

const char kShowHelp[] = "usage: zavrec show [--json] [--escaped] APP NAME\n"
                         "\n"
                         "Shows the first record named NAME in APP's list: its stored fields, its\n"
                         "application information, whether the plain reads accept it (and why\n"
                         "not), and what was found of its application on disk.\n"
                         "\n"
                         "  --json      one JSON document instead of the lines\n"
                         "  --escaped   APP and NAME are written as list shows names (\\x00,\n"
                         "              \\ud800, ...), for one that a command line cannot carry\n";

int cmdShow(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("show", args, {{"--json", false}, kEscapedOption});
    if (p.help) return std::fputs(kShowHelp, stdout), 0;
    requirePositional("show", p, 2, 2, "arguments: zavrec show APP NAME");
    takeNames("show", p, {"application name", "record name"}, NameUse::LookedUp);
    const std::string &app = p.positional[0], &name = p.positional[1];
    StoreFile store = loadReadableStore();
    CFArrayRef list = requireList(store, app);
    requireNameable(app);
    std::optional<RawRecord> raw = findRawRecord(list, name);
    auto cannotRead = [&] {
        if (!raw)
            throw Failure("the application " + quote(app) + " has no record named " + quote(name));
        std::string why;
        for (const auto &d : raw->decodeProblems)
            why += (why.empty() ? "" : "; ") + d;
        throw Failure("the record " + quote(name) + " of " + quote(app) + " cannot be read" +
                      (why.empty() ? std::string() : ": " + why));
    };
    // The record shown is the one the WithApp reads give for the name: the
    // first of that name they do not pass over.
    std::optional<RawRecord> shown = findRawRecord(list, name, app);
    if (!shown) cannotRead();

    Listed l;
    bool plainFound = false;
    if (!libraryNameProblem(name).empty()) {
        // The reads by name cannot be given this name: the record is the
        // one of the application's read at its place in the list.
        std::vector<Listed> rows;
        bool plainFailed = false;
        std::optional<Listed> found;
        if (readApplication(app, list, rows, &plainFailed))
            for (const auto &row : rows)
                if (row.index == shown->index) found = row;
        if (!found) cannotRead();
        l = *found;
    } else {
        ZAVRecWithApp w;
        std::memset(&w, 0, sizeof w);
        VersionStrings held(&w, 1);
        if (unlessOutOfMemory([&] { return ZAVRecReadWithApp(app.c_str(), name.c_str(), &w); }) !=
            1)
            cannotRead();
        l = takeWithApp(app, w);
        ZAVRec plain;
        std::memset(&plain, 0, sizeof plain);
        std::memcpy(plain.name, name.c_str(), name.size() + 1);
        plainFound = unlessOutOfMemory([&] { return ZAVRecRead(app.c_str(), &plain); }) == 1;
        // Whether what the plain read delivered is this record, or a later
        // one of the name, is the library's verdict to say.
        l.accepted = static_cast<bool>(
            askLibrary([&] { return zav::plainReadByNameVerdict(list, shown->index); }));
    }
    raw = shown;
    std::vector<std::string> reasons;
    if (!l.accepted) {
        reasons = raw->trustProblems;
        if (reasons.empty()) reasons.push_back(kUnnamedReason);
        if (plainFound)
            reasons.push_back("the plain reads deliver a later record of the same name instead");
    }

    if (p.has("--json")) {
        Json j = Json::object();
        j.set("application", Json::string(app));
        Json r = recordJson(l);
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
    auto line = [&](const std::string &k, const std::string &v) { lines.push_back({k + ":", v}); };
    char info[16];
    std::snprintf(info, sizeof info, "0x%08X", static_cast<unsigned>(l.rec.information));
    line("application", displayText(app));
    line("name", displayText(l.name));
    line("region", codeText(l.rec.region));
    line("language", codeText(l.rec.language));
    line("version", codeText(l.rec.version));
    line("information", info);
    line("bit 31", onOff(l.rec.information, 0x80000000u));
    line("bit 30", onOff(l.rec.information, 0x40000000u));
    line("bit 29", onOff(l.rec.information, 0x20000000u));
    bool hasInfo = raw && raw->hasAppInfo;
    line("application file",
         hasInfo && raw->hasAppPath ? displayText(raw->appPath) : std::string("none"));
    line("creator code",
         hasInfo && raw->hasAppCreator ? quote(raw->appCreator) : std::string("none"));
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

} // namespace zavrec
