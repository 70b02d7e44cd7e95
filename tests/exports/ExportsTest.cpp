// The shared library shows exactly the functions of its public header.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::string kLibrary = ZAV_TEST_BINARY_DIR "/src/libZAVRecLib.so";
const std::string kHeader = ZAV_TEST_SOURCE_DIR "/include/ZAVRecLib.h";

// The functions that the public header declares as exported.
std::set<std::string> declaredFunctions()
{
    std::ifstream in(kHeader);
    std::stringstream text;
    text << in.rdbuf();
    std::string source = text.str();
    std::set<std::string> names;
    std::regex declaration(
        R"(ZAVRECLIB_API\s+[A-Za-z_][A-Za-z0-9_]*\s+\**\s*([A-Za-z_][A-Za-z0-9_]*)\s*\()");
    for (std::sregex_iterator it(source.begin(), source.end(), declaration), end; it != end; ++it)
        names.insert((*it)[1].str());
    return names;
}

// The registry's whole interface: what callers ported from the Mac link
// against, by these names.
const std::set<std::string> kEighteen = {
    "ZAVRecRead",
    "ZAVRecReadInstaller",
    "ZAVRecReadWithApp",
    "ZAVRecArrayRead",
    "ZAVRecArrayReadInstaller",
    "ZAVRecArrayReadWithApp",
    "ZAVRecGetCount",
    "ZAVRecAllRead",
    "ZAVRecAllReadWithApp",
    "ZAVRecGetAllCount",
    "ZAVRecWrite",
    "ZAVRecArrayWrite",
    "ZAVRecDelete",
    "ZAVRecAllDelete",
    "ZAVRecReadAppInfo",
    "ZAVRecWriteAppInfo",
    "ZAVRecItemRead",
    "ZAVRecItemWrite",
};

struct Symbol {
    std::string type, name;
};

// Every symbol that the library defines in its dynamic symbol table.
std::vector<Symbol> definedDynamicSymbols(bool *ok)
{
    std::vector<Symbol> symbols;
    std::string command = "nm -D --defined-only '" + kLibrary + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    *ok = pipe != nullptr;
    if (!pipe) return symbols;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string value, type, name;
        // "value type name"; some symbols have no value.
        fields >> value >> type >> name;
        if (name.empty()) {
            name = type;
            type = value;
        }
        if (!name.empty()) symbols.push_back({type, name});
    }
    *ok = pclose(pipe) == 0;
    return symbols;
}

TEST(Exports, ExactlyTheHeadersFunctions)
{
    ASSERT_EQ(18u, kEighteen.size());
    // The header declares exactly these, and the library exports exactly them.
    std::set<std::string> declared = declaredFunctions();
    EXPECT_EQ(kEighteen, declared);

    bool ok = false;
    std::vector<Symbol> symbols = definedDynamicSymbols(&ok);
    ASSERT_TRUE(ok) << "nm could not read " << kLibrary;
    std::set<std::string> exported;
    for (const Symbol &s : symbols) {
        // Every defined dynamic symbol is a function in the text section.
        EXPECT_EQ("T", s.type) << s.name;
        // Symbols of the link itself, in case a linker adds them.
        if (s.name == "_init" || s.name == "_fini") continue;
        exported.insert(s.name);
    }
    EXPECT_EQ(kEighteen, exported);
}

} // namespace
