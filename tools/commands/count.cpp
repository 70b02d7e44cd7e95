// zavrec count: the number of records the plain reads deliver, for one
// application or for all together.
#include "cli/Args.hpp"
#include "commands/Commands.hpp"
#include "store/Lookup.hpp"

#include <cstdio>
#include <string>

namespace zavrec {

const char kCountHelp[] = "usage: zavrec count [--escaped] [APP]\n"
                          "\n"
                          "Prints the number of records that the plain reads deliver for APP, or\n"
                          "for all applications together.\n"
                          "\n"
                          "  --escaped   APP is written as list shows names\n";

int cmdCount(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("count", args, {kEscapedOption});
    if (p.help) return std::fputs(kCountHelp, stdout), 0;
    requirePositional("count", p, 0, 1, "");
    takeNames("count", p, {"application name"}, NameUse::LookedUp);
    StoreFile store;
    if (p.positional.empty()) {
        store = loadReadableStore();
        std::printf("%d\n",
                    static_cast<int>(unlessOutOfMemory([&] { return ZAVRecGetAllCount(); })));
        return 0;
    }
    const std::string &app = p.positional[0];
    store = loadReadableStore();
    requireList(store, app);
    requireNameable(app);
    std::printf("%d\n",
                static_cast<int>(unlessOutOfMemory([&] { return ZAVRecGetCount(app.c_str()); })));
    return 0;
}

} // namespace zavrec
