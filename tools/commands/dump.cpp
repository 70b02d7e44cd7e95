// zavrec dump: the registry (every application, or the ones named) with every
// record and every key, as the typed JSON that load reads back or as the XML
// property list a save would write.
#include "cli/Args.hpp"
#include "commands/Commands.hpp"
#include "cli/Format.hpp"
#include "store/Lookup.hpp"
#include "json/Typed.hpp"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace zavrec {

const char kDumpHelp[] = "usage: zavrec dump [--json|--xml] [--escaped] [APP...]\n"
                         "\n"
                         "Writes the registry (every application, or the ones named) to standard\n"
                         "output with every record and every key, unknown keys included, for\n"
                         "'zavrec load'. Every value keeps its property-list type: see the manual\n"
                         "page for how JSON carries integers, reals, dates, data and codes.\n"
                         "\n"
                         "  --json      typed JSON (the default)\n"
                         "  --xml       the XML property list, as a save writes the store\n"
                         "  --escaped   APP is written as list shows names\n";

int cmdDump(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("dump", args, {{"--json", false}, {"--xml", false}, kEscapedOption});
    if (p.help) return std::fputs(kDumpHelp, stdout), 0;
    if (p.has("--json") && p.has("--xml"))
        throw UsageError("dump", "--json and --xml cannot be given together");
    takeNames("dump", p, {"application name"}, NameUse::LookedUp);
    StoreFile store = loadReadableStore();
    CFRef<CFDictionaryRef> root = rootOrEmpty(store);
    int status = 0;
    std::vector<std::string> apps;
    std::set<std::string> seen;
    for (const auto &app : p.positional) {
        if (!seen.insert(app).second) continue;
        if (!applicationValue(root.get(), app)) {
            std::fprintf(stderr, "zavrec: there is no application named %s in the store\n",
                         quote(app).c_str());
            status = 1;
            continue;
        }
        apps.push_back(app);
    }
    if (!p.positional.empty() && apps.empty()) return status;

    if (!p.has("--xml")) {
        std::fputs(typedRoot(root.get(), apps).dump().c_str(), stdout);
        return status;
    }
    CFRef<CFMutableDictionaryRef> chosen;
    if (!apps.empty()) {
        chosen.reset(unlessOutOfMemory([] {
            return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                             &kCFTypeDictionaryValueCallBacks);
        }));
        for (const auto &app : apps) {
            CFRef<CFStringRef> key = makeString(app);
            unlessOutOfMemory([&] {
                CFDictionarySetValue(chosen.get(), key.get(), applicationValue(root.get(), app));
                return 0;
            });
        }
    }
    CFRef<CFDataRef> xml(unlessOutOfMemory([&] {
        return CFPropertyListCreateXMLData(
            kCFAllocatorDefault, chosen ? static_cast<CFDictionaryRef>(chosen.get()) : root.get());
    }));
    if (!xml) {
        // Say which text, when that is why.
        findUnwritable(chosen ? static_cast<CFDictionaryRef>(chosen.get()) : root.get(), "",
                       [](const std::string &place, CFTypeRef, bool isKey, const std::string &why) {
                           throw Failure(
                               std::string("the ") + (isKey ? "key" : "text") + " at " + place +
                               " holds " + why +
                               ", so the store cannot be written as XML (and no save could write "
                               "it either); 'zavrec check' names every such text");
                       });
        throw Failure("the store cannot be written as XML");
    }
    std::fwrite(CFDataGetBytePtr(xml.get()), 1, static_cast<size_t>(CFDataGetLength(xml.get())),
                stdout);
    return status;
}

} // namespace zavrec
