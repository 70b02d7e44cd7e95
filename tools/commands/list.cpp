// zavrec list: every application (or the ones named) and its records in list
// order, as a table or one JSON document, with the plain reads' verdict.
#include "cli/Args.hpp"
#include "commands/Commands.hpp"
#include "cli/Format.hpp"
#include "store/Lookup.hpp"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace zavrec {

const char kListHelp[] = "usage: zavrec list [--json] [--escaped] [APP...]\n"
                         "\n"
                         "Lists every application (or the ones named) and its records, in list\n"
                         "order: name, region, language and version codes, the flag bits 31, 30\n"
                         "and 29, and whether the plain reads accept the record.\n"
                         "\n"
                         "  --json      one JSON document instead of the table\n"
                         "  --escaped   APP is written as list shows names (\\x00, \\ud800, ...)\n";

int cmdList(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("list", args, {{"--json", false}, kEscapedOption});
    if (p.help) return std::fputs(kListHelp, stdout), 0;
    takeNames("list", p, {"application name"}, NameUse::LookedUp);
    StoreFile store = loadReadableStore();
    bool json = p.has("--json");
    int status = 0;

    std::vector<std::string> apps = p.positional;
    if (apps.empty()) apps = applicationNames(store.root.get());
    Json doc = Json::object();
    doc.set("store", Json::string(store.path));
    Json jsonApps = Json::array();
    std::vector<std::vector<std::string>> table = {{"APPLICATION", "NAME", "REGION", "LANGUAGE",
                                                    "VERSION", "BIT31", "BIT30", "BIT29",
                                                    "ACCEPTED"}};
    std::set<std::string> seen;
    size_t shown = 0;
    for (const auto &app : apps) {
        if (!seen.insert(app).second) continue;
        CFTypeRef v = applicationValue(store.root.get(), app);
        if (!v) {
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
        if (std::string problem = libraryNameProblem(app); !problem.empty()) {
            std::fprintf(stderr,
                         "zavrec: the records of %s cannot be read through the library: its "
                         "name %s; 'zavrec dump' shows them\n",
                         quote(app).c_str(), problem.c_str());
            status = 1;
            continue;
        }
        std::vector<Listed> rows;
        bool plainFailed = false;
        if (!readApplication(app, static_cast<CFArrayRef>(v), rows, &plainFailed)) {
            std::fprintf(stderr,
                         "zavrec: the records of %s cannot be read: one of them does not "
                         "decode; run 'zavrec check'\n",
                         quote(app).c_str());
            status = 1;
            continue;
        }
        if (plainFailed) {
            std::fprintf(stderr,
                         "zavrec: the array reads of %s fail, as one of its records does not "
                         "decode; run 'zavrec check'\n",
                         quote(app).c_str());
            status = 1;
        }
        Json records = Json::array();
        for (const auto &l : rows) {
            records.push(recordJson(l));
            table.push_back({displayText(app), displayText(l.name), codeText(l.rec.region),
                             codeText(l.rec.language), codeText(l.rec.version),
                             onOff(l.rec.information, 0x80000000u),
                             onOff(l.rec.information, 0x40000000u),
                             onOff(l.rec.information, 0x20000000u), l.accepted ? "yes" : "no"});
        }
        ++shown;
        Json ja = Json::object();
        ja.set("name", Json::string(app));
        ja.set("records", std::move(records));
        jsonApps.push(std::move(ja));
    }
    doc.set("applications", std::move(jsonApps));
    // Applications were named and none could be shown: the errors say it
    // all, and an empty table would read as an empty list.
    if (!p.positional.empty() && shown == 0 && status != 0) return status;
    std::fputs(json ? doc.dump().c_str() : formatTable(table).c_str(), stdout);
    return status;
}

} // namespace zavrec
