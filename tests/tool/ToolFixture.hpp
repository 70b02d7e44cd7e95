// The fixture of the tool's tests: zavrec run as a child process against the
// test's temporary local domain, Python literals of records for plistlib,
// the golden files, and JSON read back through Python's json.
#pragma once

#include "TestSupport.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tooltest {

using zavtest::fileExists;
using zavtest::readFile;
using zavtest::writeFile;

inline const std::string kTool = zavtest::toolPath();
inline const std::string kGoldenDir = ZAV_TEST_SOURCE_DIR "/tests/tool/golden/";

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string tempFile()
{
    return zavtest::makeTempFile("zavrec-tool");
}

// Runs zavrec with these arguments in the current environment (so in the
// test's temporary local domain), changed by setEnv's "NAME=value" entries.
// Its standard output goes to stdoutPath when one is given, and is then not
// collected.
inline Result run(const std::string &program, const std::vector<std::string> &args,
                  const std::string &stdoutPath = "", const std::vector<std::string> &setEnv = {})
{
    std::string outPath = stdoutPath.empty() ? tempFile() : stdoutPath, errPath = tempFile();
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    Result r;
    r.status = zavtest::spawnAndWait(argv, outPath, errPath, setEnv);
    if (stdoutPath.empty()) {
        r.out = readFile(outPath);
        unlink(outPath.c_str());
    }
    r.err = readFile(errPath);
    unlink(errPath.c_str());
    return r;
}

inline Result zavrec(const std::vector<std::string> &args, const std::string &stdoutPath = "")
{
    return run(kTool, args, stdoutPath);
}

inline std::string replaceAll(std::string s, const std::string &from, const std::string &to)
{
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
    return s;
}

// A Python expression for a four-character code as the store keeps it.
inline std::string code(const std::string &c)
{
    return "int.from_bytes(b'" + c + "','big',signed=True)";
}

// A record dictionary literal with the five keys.
inline std::string rec(const std::string &name, const std::string &region,
                       const std::string &language, const std::string &version,
                       long long information, const std::string &extra = "")
{
    return "{'name':'" + name + "','region':" + code(region) + ",'language':" + code(language) +
           ",'version':" + code(version) + ",'information':" + std::to_string(information) + extra +
           "}";
}

inline std::string appinfo(const std::string &path, const std::string &creator)
{
    return ",'appinfo':{'path':'" + path + "','creator':'" + creator + "'}";
}

// What identifies one version of the store file: a save renames a new file
// over it, so a save changes the inode even within the clock's resolution.
struct FileState {
    std::string bytes;
    ino_t inode = 0;
    long long mtimeNs = 0;
    bool operator==(const FileState &o) const
    {
        return bytes == o.bytes && inode == o.inode && mtimeNs == o.mtimeNs;
    }
};

inline FileState fileState(const std::string &path)
{
    FileState f;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return f;
    f.bytes = readFile(path);
    f.inode = st.st_ino;
    f.mtimeNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return f;
}

// The vendor prefix of the store file's name, as the build sets it.
inline std::string vendorPrefix()
{
    std::string name = zavtest::storeFileName();
    return name.substr(0, name.size() - std::string(".ZAV.plist").size());
}

class ToolTest : public zavtest::DomainTest {
  protected:
    std::string root() { return domain().root(); }

    void writeStore(const std::string &pythonLiteral)
    {
        std::string xml = zavtest::plistlibDumps(pythonLiteral);
        ASSERT_FALSE(xml.empty()) << pythonLiteral;
        writeFile(storePath(), xml);
    }

    // Output with the temporary root replaced, for comparison with a golden
    // file. ZAV_UPDATE_GOLDEN=1 rewrites the golden files instead.
    void expectGolden(const std::string &name, const std::string &actual)
    {
        std::string normal = replaceAll(actual, root(), "@ROOT@");
        std::string path = kGoldenDir + name;
        if (std::getenv("ZAV_UPDATE_GOLDEN")) {
            writeFile(path, normal);
            return;
        }
        ASSERT_TRUE(fileExists(path)) << "missing golden file " << path;
        EXPECT_EQ(readFile(path), normal) << "output differs from " << path;
    }

    // Python's json reads the text; the script gets the value as `d` and
    // prints what the test compares.
    std::string viaJson(const std::string &json, const std::string &script)
    {
        std::string file = tempFile();
        writeFile(file, json);
        std::string out;
        int rc = zavtest::runPython("import json,sys\nd=json.load(open(sys.argv[1]))\n" + script,
                                    {file}, &out);
        unlink(file.c_str());
        EXPECT_EQ(rc, 0) << "json did not parse:\n" << json;
        return out;
    }

    // The fixture of the golden tests: two core products, a record whose
    // application checks out, one whose file is gone, one whose file has
    // another creator code, and a "Varno Develop" record below 4.2.0.
    void makeFixture()
    {
        std::string apps = domain().appsDir();
        zavtest::makeBundle(domain().makerDir() + "/MirelloGallery.app",
                            zavtest::infoPlist({{"CFBundleVersion", "4.2.0"}}), "MrGl");
        zavtest::makeBundle(apps + "/Viewer.app",
                            zavtest::infoPlist({{"CFBundleShortVersionString", "1.5"}}), "MrVw");
        zavtest::makeBundle(apps + "/Other.app", zavtest::infoPlist({}), "XXXX");
        writeStore(
            "{'MirelloGallery':[" + rec("MirelloGallery", "US  ", "en  ", "420 ", -2147483648LL) +
            "," +
            rec("Viewer", "DE  ", "de  ", "150 ", 0x60000000,
                appinfo(apps + "/Viewer.app", "MrVw")) +
            "],'Varno Develop':[" + rec("Varno Develop", "FR  ", "fr  ", "410 ", 0) + "," +
            rec("Helper", "US  ", "en  ", "100 ", 0x20000000, appinfo(apps + "/Gone.app", "VrDv")) +
            "," + rec("Other", "US  ", "en  ", "100 ", 0, appinfo(apps + "/Other.app", "VrDv")) +
            "]}");
    }
};

} // namespace tooltest
