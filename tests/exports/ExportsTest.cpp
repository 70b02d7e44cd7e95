// The two shared libraries show exactly their documented names, each with its
// symbol version: libZAVRecLib the eighteen functions of its header at
// ZAVRECLIB_1.0; libZAVCompat the Mac names of its public headers at
// ZAVCOMPAT_1.0, and what only the library and the tool of this tree may
// call, declared in a header that is never installed, at ZAVCOMPAT_PRIVATE.
// The version scripts are the lists: a name added to a header but not to its
// script, or exported without being listed, fails here by name.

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

// A version script: its nodes ("NODE { global: a; b; local: *; };"),
// comments allowed.
struct VersionScript {
    std::vector<std::string> order;                     // the nodes as they come
    std::map<std::string, std::set<std::string>> nodes; // node: its names
    bool localStar = false;                             // "local: *;" hides the rest

    std::string nodeOf(const std::string &name) const
    {
        for (const auto &[node, names] : nodes)
            if (names.count(name)) return node;
        return "";
    }
};

VersionScript parseVersionScript(const std::string &path)
{
    const std::string text =
        std::regex_replace(readFile(path), std::regex(R"(/\*[\s\S]*?\*/)"), " ");
    VersionScript script;
    const std::regex node(R"(([A-Za-z_][A-Za-z0-9_.]*)\s*\{([^}]*)\}\s*[A-Za-z0-9_.]*\s*;)");
    const std::regex name(R"(([A-Za-z_][A-Za-z0-9_]*)\s*;)");
    for (std::sregex_iterator it(text.begin(), text.end(), node), end; it != end; ++it) {
        const std::string title = (*it)[1].str();
        std::string body = (*it)[2].str();
        if (std::regex_search(body, std::regex(R"(local:\s*\*\s*;)"))) script.localStar = true;
        body = body.substr(0, body.find("local:"));
        if (size_t g = body.find("global:"); g != std::string::npos) body = body.substr(g + 7);
        script.order.push_back(title);
        std::set<std::string> &names = script.nodes[title];
        for (std::sregex_iterator n(body.begin(), body.end(), name), end2; n != end2; ++n)
            names.insert((*n)[1].str());
    }
    return script;
}

// A node of a library's version script and the headers whose names it holds.
struct Node {
    std::string name;
    std::vector<std::string> headers;
};

struct Library {
    const char *title;
    std::string path;
    std::string script;      // its version script, the list of its names
    std::string headerNames; // how its headers mark an exported name
    std::vector<Node> nodes;
};

const std::string kPrivateHeader = kSource + "/compat/src/common/FileAccess.h";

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
         {{"ZAVRECLIB_1.0", {kSource + "/include/ZAVRecLib.h"}}}},
        {"libZAVCompat.so.1",
         ZAV_TEST_ZAVCOMPAT,
         kSource + "/compat/ZAVCompat.map",
         "ZAV_COMPAT_API",
         {{"ZAVCOMPAT_1.0", compatHeaders}, {"ZAVCOMPAT_PRIVATE", {kPrivateHeader}}}},
    };
}

const char *const kRenew = " (CONTRIBUTING.md, \"Exports and ABI\")";

TEST(Exports, TheRegistryExportsTheEighteen)
{
    ASSERT_EQ(18u, kEighteen.size());
    VersionScript script = parseVersionScript(kSource + "/src/ZAVRecLib.map");
    EXPECT_EQ(std::vector<std::string>{"ZAVRECLIB_1.0"}, script.order);
    EXPECT_EQ(kEighteen, script.nodes["ZAVRECLIB_1.0"]);
    EXPECT_EQ(kEighteen,
              declaredNames(readFile(kSource + "/include/ZAVRecLib.h"), "ZAVRECLIB_API"));
}

// For both libraries: each node of the script lists what its headers
// declare, and the built library exports exactly that, every name at its
// node.
TEST(Exports, EachLibraryExportsItsListAtItsVersion)
{
    for (const Library &lib : libraries()) {
        SCOPED_TRACE(lib.title);
        VersionScript script = parseVersionScript(lib.script);
        EXPECT_TRUE(script.localStar) << lib.script << " must end in \"local: *;\"";
        std::vector<std::string> nodeNames;
        for (const Node &node : lib.nodes)
            nodeNames.push_back(node.name);
        ASSERT_EQ(nodeNames, script.order) << lib.script << " has other nodes";

        for (const Node &node : lib.nodes) {
            std::set<std::string> declared;
            for (const std::string &header : node.headers) {
                std::set<std::string> names = declaredNames(readFile(header), lib.headerNames);
                declared.insert(names.begin(), names.end());
            }
            const std::set<std::string> &listed = script.nodes[node.name];
            for (const std::string &name : declared)
                EXPECT_TRUE(listed.count(name))
                    << name << " is declared in a header of " << node.name << " but " << lib.script
                    << " does not list it there: add it" << kRenew;
            for (const std::string &name : listed)
                EXPECT_TRUE(declared.count(name))
                    << lib.script << " lists " << name << " at " << node.name
                    << ", which no header of that node declares";
        }

        bool ok = false;
        std::vector<Symbol> symbols = dynamicSymbols(lib.path, "--defined-only", &ok);
        ASSERT_TRUE(ok) << "nm could not read " << lib.path;
        std::set<std::string> exported;
        for (const Symbol &s : symbols) {
            // The version nodes themselves appear as absolute symbols.
            if (s.type == "A" && script.nodes.count(s.name)) continue;
            exported.insert(s.name);
            const std::string node = script.nodeOf(s.name);
            EXPECT_FALSE(node.empty())
                << lib.title << " exports " << s.name
                << ", which is not in its list: hide it, or list it in " << lib.script << kRenew;
            EXPECT_TRUE(s.version == node && s.isDefault)
                << s.name << " has version \"" << s.version << "\", not " << node;
            EXPECT_NE(0u, s.name.rfind("_Z", 0)) << "a C++ symbol leaves " << lib.title;
            EXPECT_TRUE(s.type == "T" || s.type == "D" || s.type == "R" || s.type == "B")
                << s.name << " has type " << s.type;
        }
        for (const auto &[node, names] : script.nodes)
            for (const std::string &name : names)
                EXPECT_TRUE(exported.count(name)) << lib.title << " does not export " << name;
        for (const std::string &hook : kTestHooks)
            EXPECT_EQ(0u, exported.count(hook)) << lib.title << " exports the test hook " << hook;
    }
}

// What a caller may bind to is the Mac names, and the one function that
// CFSTR compiles into callers; the layer's own functions are private.
TEST(Exports, TheCompatLayersPublicNodeHoldsOnlyMacNames)
{
    VersionScript script = parseVersionScript(kSource + "/compat/ZAVCompat.map");
    std::set<std::string> ours;
    for (const std::string &name : script.nodes["ZAVCOMPAT_1.0"])
        if (name.rfind("ZAV", 0) == 0) ours.insert(name);
    EXPECT_EQ(std::set<std::string>{"ZAVCFStringMakeConstantString"}, ours);
    EXPECT_FALSE(script.nodes["ZAVCOMPAT_PRIVATE"].empty());
    for (const std::string &name : script.nodes["ZAVCOMPAT_PRIVATE"])
        EXPECT_EQ(0u, name.rfind("ZAVCompat", 0)) << name << " at ZAVCOMPAT_PRIVATE";
}

// The Debian symbols file gives each node of the script a line: the public
// ones with the plain dependency, the private one with the alternative
// template (which names the virtual package of this upstream version), so
// that no program outside the source package is promised it.
TEST(Exports, TheSymbolsFileKeepsThePrivateNodeToThePackages)
{
    VersionScript script = parseVersionScript(kSource + "/compat/ZAVCompat.map");
    const std::string symbols = readFile(kSource + "/debian/libzavcompat1.symbols");
    ASSERT_FALSE(symbols.empty());
    const std::regex nodeLine(R"(\n \(symver[^)]*\)([A-Za-z0-9_.]+) [^ \n]+( [0-9]+)?\n)");
    std::map<std::string, std::string> templateOf; // node: the template's number, "" the first
    for (std::sregex_iterator it(symbols.begin(), symbols.end(), nodeLine), end; it != end; ++it)
        templateOf[(*it)[1].str()] = (*it)[2].matched ? (*it)[2].str().substr(1) : "";
    for (const std::string &node : script.order) {
        ASSERT_TRUE(templateOf.count(node)) << "debian/libzavcompat1.symbols has no line for "
                                            << node << " of compat/ZAVCompat.map";
        if (node == "ZAVCOMPAT_PRIVATE")
            EXPECT_EQ("1", templateOf[node]) << node << " must select the private template";
        else
            EXPECT_EQ("", templateOf[node]) << node << " is public: the first template";
    }
    EXPECT_TRUE(std::regex_search(
        symbols,
        std::regex(R"(\n\| libzavcompat1 #MINVER#, libzavcompat1-private-[0-9][^ \n]*\n)")))
        << "the alternative template names no libzavcompat1-private-VERSION";
}

// What the registry and the tool take from the compat layer they take at
// its node, so that another Core Foundation in the same process never
// serves their calls.
TEST(Exports, TheRegistryAndTheToolBindTheCompatNamesByVersion)
{
    VersionScript compat = parseVersionScript(kSource + "/compat/ZAVCompat.map");
    for (const char *binary : {ZAV_TEST_ZAVRECLIB, ZAV_TEST_ZAVREC}) {
        SCOPED_TRACE(binary);
        bool ok = false;
        std::vector<Symbol> imports = dynamicSymbols(binary, "--undefined-only", &ok);
        ASSERT_TRUE(ok);
        std::map<std::string, int> fromNode;
        for (const Symbol &s : imports) {
            const std::string node = compat.nodeOf(s.name);
            if (node.empty()) continue;
            ++fromNode[node];
            EXPECT_EQ(node, s.version) << s.name;
        }
        EXPECT_GT(fromNode["ZAVCOMPAT_1.0"], 20);
        EXPECT_GT(fromNode["ZAVCOMPAT_PRIVATE"], 0);
    }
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
