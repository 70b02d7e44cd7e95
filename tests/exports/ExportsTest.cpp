// The two shared libraries show exactly their documented names, each with its
// symbol version: libZAVRecLib the eighteen functions of its header at
// ZAVRECLIB_1.0, libZAVCompat the names of its public headers at
// ZAVCOMPAT_1.0. The version scripts are the lists: a name added to a header
// but not to its script, or exported without being listed, fails here by
// name.

#include "DynamicSymbols.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zavexports::dynamicSymbols;
using zavexports::Symbol;

const std::string kSource = ZAV_TEST_SOURCE_DIR;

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

// The compat layer's test hooks: only the test-only library has them.
const std::set<std::string> kTestHooks = {"ZAVCompatGetLiveObjectCount",
                                          "ZAVCompatSetPoolCreationFails",
                                          "ZAVCompatReadPropertyListDescriptor"};

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names a header declares with the given export macro at the start of a
// line: the last identifier before the "(" of a function or the ";" of a
// variable.
std::set<std::string> declaredNames(const std::string &source, const std::string &macro)
{
    std::set<std::string> names;
    std::regex declaration("(?:^|\n)[ \t]*" + macro +
                           R"([ \t]+[^;(]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*[(;])");
    for (std::sregex_iterator it(source.begin(), source.end(), declaration), end; it != end; ++it)
        names.insert((*it)[1].str());
    return names;
}

struct VersionScript {
    std::string node;
    std::set<std::string> global;
    bool localStar = false;
};

// A version script of one node: "NODE { global: a; b; local: *; };",
// comments allowed.
VersionScript parseVersionScript(const std::string &path)
{
    std::string text = std::regex_replace(readFile(path), std::regex(R"(/\*[\s\S]*?\*/)"), " ");
    VersionScript script;
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(([A-Za-z_][A-Za-z0-9_.]*)\s*\{)")))
        script.node = m[1].str();
    std::smatch globalPart;
    if (std::regex_search(text, globalPart, std::regex(R"(global:([^:]*)local:\s*\*\s*;)"))) {
        script.localStar = true;
        std::string names = globalPart[1].str();
        std::regex name(R"(([A-Za-z_][A-Za-z0-9_]*)\s*;)");
        for (std::sregex_iterator it(names.begin(), names.end(), name), end; it != end; ++it)
            script.global.insert((*it)[1].str());
    }
    return script;
}

struct Library {
    const char *title;
    std::string path;
    std::string script;      // its version script, the list of its names
    std::string headerNames; // how its headers mark an exported name
    std::vector<std::string> headers;
};

std::vector<Library> libraries()
{
    std::vector<std::string> compatHeaders;
    for (const auto &entry :
         std::filesystem::directory_iterator(kSource + "/compat/include/ZAVCompat"))
        compatHeaders.push_back(entry.path().string());
    return {
        {"libZAVRecLib.so.1",
         ZAV_TEST_ZAVRECLIB,
         kSource + "/src/ZAVRecLib.map",
         "ZAVRECLIB_API",
         {kSource + "/include/ZAVRecLib.h"}},
        {"libZAVCompat.so.1", ZAV_TEST_ZAVCOMPAT, kSource + "/compat/ZAVCompat.map",
         "ZAV_COMPAT_API", compatHeaders},
    };
}

const char *const kRenew = " (CONTRIBUTING.md, \"Exports and ABI\")";

TEST(Exports, TheRegistryExportsTheEighteen)
{
    ASSERT_EQ(18u, kEighteen.size());
    VersionScript script = parseVersionScript(kSource + "/src/ZAVRecLib.map");
    EXPECT_EQ("ZAVRECLIB_1.0", script.node);
    EXPECT_EQ(kEighteen, script.global);
    EXPECT_EQ(kEighteen,
              declaredNames(readFile(kSource + "/include/ZAVRecLib.h"), "ZAVRECLIB_API"));
}

// For both libraries: the script lists what the public headers declare, and
// the built library exports exactly that, every name at the script's node.
TEST(Exports, EachLibraryExportsItsListAtItsVersion)
{
    for (const Library &lib : libraries()) {
        SCOPED_TRACE(lib.title);
        VersionScript script = parseVersionScript(lib.script);
        ASSERT_FALSE(script.node.empty()) << lib.script << " names no version";
        EXPECT_TRUE(script.localStar) << lib.script << " must end in \"local: *;\"";

        std::set<std::string> declared;
        for (const std::string &header : lib.headers) {
            std::set<std::string> names = declaredNames(readFile(header), lib.headerNames);
            declared.insert(names.begin(), names.end());
        }
        for (const std::string &name : declared)
            EXPECT_TRUE(script.global.count(name))
                << name << " is declared in a public header but " << lib.script
                << " does not list it: add it there" << kRenew;
        for (const std::string &name : script.global)
            EXPECT_TRUE(declared.count(name))
                << lib.script << " lists " << name << ", which no public header declares";

        bool ok = false;
        std::vector<Symbol> symbols = dynamicSymbols(lib.path, "--defined-only", &ok);
        ASSERT_TRUE(ok) << "nm could not read " << lib.path;
        std::set<std::string> exported;
        for (const Symbol &s : symbols) {
            // The version node itself appears as an absolute symbol.
            if (s.type == "A" && s.name == script.node) continue;
            exported.insert(s.name);
            EXPECT_EQ(0u, script.global.count(s.name) == 0)
                << lib.title << " exports " << s.name
                << ", which is not in its list: hide it, or list it in " << lib.script << kRenew;
            EXPECT_TRUE(s.version == script.node && s.isDefault)
                << s.name << " has version \"" << s.version << "\", not " << script.node;
            EXPECT_NE(0u, s.name.rfind("_Z", 0)) << "a C++ symbol leaves " << lib.title;
            EXPECT_TRUE(s.type == "T" || s.type == "D" || s.type == "R" || s.type == "B")
                << s.name << " has type " << s.type;
        }
        for (const std::string &name : script.global)
            EXPECT_TRUE(exported.count(name)) << lib.title << " does not export " << name;
        for (const std::string &hook : kTestHooks)
            EXPECT_EQ(0u, exported.count(hook)) << lib.title << " exports the test hook " << hook;
    }
}

// What the registry takes from the compat layer it takes at ZAVCOMPAT_1.0, so
// another Core Foundation in the same process never serves its calls.
TEST(Exports, TheRegistryBindsTheCompatNamesByVersion)
{
    VersionScript compat = parseVersionScript(kSource + "/compat/ZAVCompat.map");
    bool ok = false;
    std::vector<Symbol> imports = dynamicSymbols(ZAV_TEST_ZAVRECLIB, "--undefined-only", &ok);
    ASSERT_TRUE(ok);
    int fromCompat = 0;
    for (const Symbol &s : imports) {
        if (!compat.global.count(s.name)) continue;
        ++fromCompat;
        EXPECT_EQ(compat.node, s.version) << s.name;
    }
    EXPECT_GT(fromCompat, 20);
}

// The tests reach the hooks through the test-only library.
TEST(Exports, TheTestOnlyLibraryHasTheHooks)
{
    bool ok = false;
    const std::set<std::string> exported =
        zavexports::symbolNames(ZAV_TEST_ZAVCOMPATTESTING, "--defined-only", &ok);
    ASSERT_TRUE(ok);
    for (const std::string &hook : kTestHooks)
        EXPECT_EQ(1u, exported.count(hook)) << hook;
}

} // namespace
