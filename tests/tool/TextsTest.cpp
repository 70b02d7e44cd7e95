// Texts no save could write, as only a binary store holds them (U+0000,
// every C0 control but tab, line feed and carriage return, lone UTF-16
// surrogates), through every command: check names each, dump --json keeps
// each exactly and load takes the dump back, dump --xml refuses, list and
// show print each escaped and find each by its escaped name, and delete
// removes what the library's calls cannot name.
#include "ToolFixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace tooltest;

// One text of the table: its code point and how the tool shows it.
struct Odd {
    unsigned cp;
    std::string shown;  // displayText's form
    std::string reason; // check's and load's words for it
};

std::vector<Odd> oddTexts()
{
    std::vector<Odd> odd;
    char buf[64];
    for (unsigned cp = 0; cp < 0x20; ++cp) {
        if (cp == '\t' || cp == '\n' || cp == '\r') continue;
        std::snprintf(buf, sizeof buf, "\\x%02x", cp);
        std::string shown = cp == 0x1B ? "\\e" : buf;
        std::snprintf(buf, sizeof buf, "U+%04X, which XML 1.0 cannot carry", cp);
        odd.push_back({cp, shown, buf});
    }
    odd.push_back({0xD800, "\\ud800", "the lone surrogate U+D800, which XML 1.0 cannot carry"});
    odd.push_back({0xDFFF, "\\udfff", "the lone surrogate U+DFFF, which XML 1.0 cannot carry"});
    return odd;
}

// Record i of "App" is named "c" + text + "d".
std::string shownName(const Odd &o)
{
    return "c" + o.shown + "d";
}

// The same name as the store's bytes (a surrogate in the three bytes of
// its code point, as the tool reads a binary store's lone one).
std::string storedName(const Odd &o)
{
    std::string bytes = "c";
    if (o.cp < 0x80) {
        bytes += static_cast<char>(o.cp);
    } else {
        bytes += static_cast<char>(0xE0 | (o.cp >> 12));
        bytes += static_cast<char>(0x80 | ((o.cp >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (o.cp & 0x3F));
    }
    return bytes + "d";
}

// The Python list of the names, lone surrogates included (Python's str
// holds them).
std::string pythonNames(const std::vector<Odd> &odd)
{
    std::string list = "[";
    char buf[32];
    for (const auto &o : odd) {
        std::snprintf(buf, sizeof buf, "'c\\u%04xd',", o.cp);
        list += buf;
    }
    return list + "]";
}

class TextsTest : public ToolTest {
  protected:
    // A binary store as another tool may write one: plistlib cannot write a
    // lone surrogate, so a private-use character (U+E000 and on, one UTF-16
    // unit each) stands in for each, and the text's UTF-16 units with the
    // surrogate are then put in place of the text's in the file's bytes.
    void writeBinaryStore(const std::string &rootLiteral)
    {
        zavtest::makeDirs(domain().prefsDir());
        const std::string script =
            "import plistlib,sys,re\n"
            "def code(s): return int.from_bytes(s.encode('latin-1'),'big',signed=True)\n"
            "def rec(n,**k):\n"
            "  r={'name':n,'region':code('US  '),'language':code('en  '),"
            "'version':code('420 '),'information':0}\n"
            "  r.update(k)\n"
            "  return r\n"
            "odd=set()\n"
            "def stand(s):\n"
            "  t=re.sub('[\\ud800-\\udfff]',lambda m:chr(0xe000+ord(m.group())-0xd800),s)\n"
            "  if t!=s: odd.add(s)\n"
            "  return t\n"
            "def fix(v):\n"
            "  if isinstance(v,str): return stand(v)\n"
            "  if isinstance(v,list): return [fix(x) for x in v]\n"
            "  if isinstance(v,dict): return {stand(k):fix(x) for k,x in v.items()}\n"
            "  return v\n"
            "b=plistlib.dumps(fix(" +
            rootLiteral +
            "),fmt=plistlib.FMT_BINARY)\n"
            "for s in odd:\n"
            "  was=stand(s).encode('utf-16be')\n"
            "  assert b.count(was)==1\n"
            "  b=b.replace(was,s.encode('utf-16be','surrogatepass'))\n"
            "open(sys.argv[1],'wb').write(b)\n";
        ASSERT_EQ(zavtest::runPython(script, {storePath()}), 0);
    }

    std::string file(const std::string &content)
    {
        std::string path = tempFile();
        writeFile(path, content);
        files_.push_back(path);
        return path;
    }
    void TearDown() override
    {
        for (const auto &f : files_)
            unlink(f.c_str());
        ToolTest::TearDown();
    }
    std::vector<std::string> files_;
};

// What identifies one version of the store file (a save renames a new one
// over it).
std::string fileState(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "none";
    return readFile(path) + "|" + std::to_string(st.st_ino) + "|" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

TEST_F(TextsTest, EveryTextNoSaveCouldWriteThroughEveryCommand)
{
    const std::vector<Odd> odd = oddTexts();
    // Besides the names: a value and a key of a record, and an
    // application's name.
    writeBinaryStore("{'App':[rec(n) for n in " + pythonNames(odd) +
                     "]+[rec('Plain',note='a\\x00b',**{'k\\x1f':1})],'N\\x00ul':[rec('R')]}");
    const std::string before = fileState(storePath());

    // check: each text by its place, and the store's form.
    Result check = zavrec({"check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out.rfind("form: binary property list\n", 0), 0u) << check.out;
    for (size_t i = 0; i < odd.size(); ++i)
        EXPECT_NE(check.out.find("\"App\"[" + std::to_string(i) + "] \"" + shownName(odd[i]) +
                                 "\": at \"name\", the text holds " + odd[i].reason +
                                 "; no save could write it\n"),
                  std::string::npos)
            << shownName(odd[i]) << "\n"
            << check.out;
    const std::string plain = "\"App\"[" + std::to_string(odd.size()) + "] \"Plain\": ";
    EXPECT_NE(check.out.find(plain + "at \"k\\x1f\", the key holds U+001F"), std::string::npos);
    EXPECT_NE(check.out.find(plain + "at \"note\", the text holds U+0000"), std::string::npos);
    EXPECT_NE(check.out.find("\"N\\x00ul\": the application name holds U+0000, which XML 1.0 "
                             "cannot carry; no save could write it\n"),
              std::string::npos);
    EXPECT_NE(check.out.find("\n" + std::to_string(odd.size() + 3) + " problems found\n"),
              std::string::npos)
        << check.out;

    // dump --json: every text as it is, as Python's json reads it.
    Result dump = zavrec({"dump"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(viaJson(dump.out, "print([r['name'] for r in d['App'][:-1]] == " + pythonNames(odd) +
                                    ", d['App'][-1]['note'] == 'a\\x00b',\n"
                                    "      d['App'][-1]['k\\x1f'], list(d['N\\x00ul'][0]))\n"),
              "True True 1 ['information', 'language', 'name', 'region', 'version']\n");
    // dump --xml: what XML cannot carry, refused by name.
    Result xml = zavrec({"dump", "--xml"});
    EXPECT_EQ(xml.status, 1);
    EXPECT_EQ(xml.out, "");
    EXPECT_EQ(xml.err, "zavrec: the text at \"App\"[0][\"name\"] holds U+0000, which XML 1.0 "
                       "cannot carry, so the store cannot be written as XML (and no save could "
                       "write it either); 'zavrec check' names every such text\n");

    // load takes its dump back: nothing differs, so nothing is saved.
    const std::string dumped = file(dump.out);
    for (const auto &options : std::vector<std::vector<std::string>>{
             {"--dry-run"}, {}, {"--replace"}, {"--replace", "--dry-run"}}) {
        std::vector<std::string> args = {"load"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dumped);
        Result again = zavrec(args);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.out + again.err, "");
        EXPECT_EQ(fileState(storePath()), before) << "a load of the store's own dump saved";
    }
    // Into another domain the texts would have to be saved: refused at its
    // place before anything is made there.
    const std::string other = root() + "/other";
    zavtest::makeDirs(other);
    Result elsewhere = run(kTool, {"load", dumped}, "", {"ZAV_LOCAL_DOMAIN_ROOT=" + other});
    EXPECT_EQ(elsewhere.status, 1);
    EXPECT_EQ(elsewhere.out, "");
    EXPECT_NE(elsewhere.err.find(": \"App\"[0][\"name\"]: the text \"c\\x00d\" holds U+0000, "
                                 "which XML 1.0 cannot carry\n"),
              std::string::npos)
        << elsewhere.err;
    EXPECT_FALSE(fileExists(other + "/Library"));
    // A text of the store, not of the file, that a save of the file would
    // have to write: refused too, naming it.
    Result merge = zavrec({"load", file("{\"B\": [{\"name\": \"New\"}]}")});
    EXPECT_EQ(merge.status, 1);
    EXPECT_EQ(merge.err, "zavrec: the store's text at \"App\"[0][\"name\"] holds U+0000, which "
                         "XML 1.0 cannot carry, so no save could write the store; 'zavrec check' "
                         "names every such text\n");
    EXPECT_EQ(fileState(storePath()), before);

    // list: every name escaped, in list order; --json keeps it exact.
    Result list = zavrec({"list", "App"});
    ASSERT_EQ(list.status, 0) << list.err;
    std::vector<std::string> names;
    for (size_t at = list.out.find('\n'); at != std::string::npos && at + 1 < list.out.size();
         at = list.out.find('\n', at + 1)) {
        const size_t start = list.out.find_first_not_of(' ', at + 4);
        names.push_back(list.out.substr(start, list.out.find(' ', start) - start));
    }
    std::vector<std::string> expected;
    for (const auto &o : odd)
        expected.push_back(shownName(o));
    expected.push_back("Plain");
    EXPECT_EQ(names, expected) << list.out;
    EXPECT_EQ(viaJson(zavrec({"list", "--json"}).out,
                      "a={x['name']:x['records'] for x in d['applications']}\n"
                      "print([r['name'] for r in a['App'][:-1]] == " +
                          pythonNames(odd) + ")\n"),
              "True\n");
    // The application the library's calls cannot name: said so.
    Result unnamed = zavrec({"list", "--escaped", "N\\x00ul"});
    EXPECT_EQ(unnamed.status, 1);
    EXPECT_EQ(unnamed.err, "zavrec: the records of 'N\\x00ul' cannot be read through the "
                           "library: its name holds U+0000, where the library's calls, which take "
                           "names as C strings, end it; 'zavrec dump' shows them\n");

    // show: each record by the name list shows, and by its bytes where a
    // command line can carry them (all but U+0000).
    for (size_t i = 0; i < odd.size(); ++i) {
        SCOPED_TRACE(shownName(odd[i]));
        const std::string line = "name:               " + shownName(odd[i]) + "\n";
        Result byShown = zavrec({"show", "--escaped", "App", shownName(odd[i])});
        EXPECT_EQ(byShown.status, 0) << byShown.err;
        EXPECT_NE(byShown.out.find(line), std::string::npos) << byShown.out;
        if (odd[i].cp == 0) continue;
        Result byBytes = zavrec({"show", "App", storedName(odd[i])});
        EXPECT_EQ(byBytes.status, 0) << byBytes.err;
        EXPECT_EQ(byBytes.out, byShown.out);
    }
    // Nothing of all this changed the store.
    EXPECT_EQ(fileState(storePath()), before);
}

// The way to mend such a store: remove what holds the text, even where the
// library's calls cannot name it (every record of the name; the application
// with its last record). The save that leaves no such text writes XML.
TEST_F(TextsTest, DeleteRemovesWhatTheLibraryCannotName)
{
    const struct {
        std::string store;
        std::vector<std::string> args;
        int status;
        std::string after; // the applications and the names of "App", or the error
    } cases[] = {
        {"{'App':[rec('Good'),rec('A\\x00B'),rec('A\\x00B')]}",
         {"delete", "--escaped", "App", "A\\x00B"},
         0,
         "['App'] ['Good']"},
        {"{'App':[rec('Good')],'N\\x00ul':[rec('R')]}",
         {"delete", "--escaped", "N\\x00ul"},
         0,
         "['App'] ['Good']"},
        {"{'App':[rec('Good')],'S\\udc00':[rec('R')]}",
         {"delete", "--escaped", "S\\udc00", "R"},
         0,
         "['App'] ['Good']"},
        // While another such text stays, no save can be made.
        {"{'App':[rec('Good')],'N\\x00ul':[rec('R')],'S\\udc00':[rec('R')]}",
         {"delete", "--escaped", "N\\x00ul"},
         1,
         "could not be saved: a text in the store cannot be written as XML"},
        {"{'App':[rec('Good'),rec('A\\x00B')]}",
         {"delete", "--escaped", "App", "A\\x01B"},
         1,
         "zavrec: the application 'App' has no record named 'A\\x01B'\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        writeBinaryStore(c.store);
        const std::string before = fileState(storePath());
        Result r = zavrec(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find(c.after), std::string::npos) << r.err;
            EXPECT_EQ(fileState(storePath()), before);
            continue;
        }
        std::string out;
        ASSERT_EQ(zavtest::runPython("import plistlib,sys\n"
                                     "b=open(sys.argv[1],'rb').read()\n"
                                     "d=plistlib.loads(b)\n"
                                     "print(b[:5], sorted(d), [x['name'] for x in d['App']])\n",
                                     {storePath()}, &out),
                  0);
        EXPECT_EQ(out, "b'<?xml' " + c.after + "\n");
        EXPECT_EQ(zavrec({"check"}).status, 0);
    }
}

} // namespace
