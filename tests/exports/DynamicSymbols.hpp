// The dynamic symbols of a built binary, as `nm -D` shows them: what it
// exports and what it imports, each name with its symbol version.
#ifndef ZAV_TESTS_DYNAMIC_SYMBOLS_HPP
#define ZAV_TESTS_DYNAMIC_SYMBOLS_HPP

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zavexports {

struct Symbol {
    std::string type, name, version;
    bool isDefault = false; // "@@": the version a new link binds to
};

// which: "--defined-only" or "--undefined-only". *ok is false when nm could
// not read the file.
inline std::vector<Symbol> dynamicSymbols(const std::string &file, const std::string &which,
                                          bool *ok)
{
    std::vector<Symbol> symbols;
    std::string command = "nm -D " + which + " '" + file + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    *ok = pipe != nullptr;
    if (!pipe) return symbols;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;)
            parts.push_back(part);
        if (parts.size() < 2) continue;
        // "value type name", or "type name" for undefined symbols.
        Symbol s;
        s.type = parts[parts.size() - 2];
        std::string full = parts.back();
        size_t at = full.find('@');
        s.name = full.substr(0, at);
        if (at != std::string::npos) {
            s.isDefault = full.compare(at, 2, "@@") == 0;
            s.version = full.substr(full.find_first_not_of('@', at));
        }
        symbols.push_back(s);
    }
    *ok = pclose(pipe) == 0;
    return symbols;
}

// The names alone.
inline std::set<std::string> symbolNames(const std::string &file, const std::string &which,
                                         bool *ok)
{
    std::set<std::string> names;
    for (const Symbol &s : dynamicSymbols(file, which, ok))
        names.insert(s.name);
    return names;
}

} // namespace zavexports

#endif
