// Helpers shared by the test programs: a temporary local domain, file
// helpers, Python's plistlib as an independent reader and writer, and
// capture of the diagnostic lines. The compat layer's test hooks (the
// live-object count, failing pools) come with <ZAVCompat/Testing.h>.
#pragma once

#include <ZAVCompat/Testing.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zavtest {

// A fresh folder used as the local domain root (ZAV_LOCAL_DOMAIN_ROOT) for
// the life of the object; removed with everything in it afterwards.
class TempDomain {
  public:
    TempDomain();
    ~TempDomain();
    TempDomain(const TempDomain &) = delete;
    TempDomain &operator=(const TempDomain &) = delete;

    const std::string &root() const { return root_; }
    std::string prefsDir() const { return root_ + "/Library/Preferences"; }
    std::string storePath() const;
    std::string appsDir() const { return root_ + "/Applications"; }
    std::string makerDir() const { return appsDir() + "/Varno Software"; }

  private:
    std::string root_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// A test with its own temporary local domain.
class DomainTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    TempDomain &domain() { return *domain_; }
    std::string storePath() const { return domain_->storePath(); }

  private:
    std::unique_ptr<TempDomain> domain_;
};

// The store file's name in the Preferences folder.
std::string storeFileName();

bool fileExists(const std::string &path);
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);
void makeDirs(const std::string &path);
void removeTree(const std::string &path);

// The built zavrec the tests run: the one ZAV_TEST_TOOL names in the build's
// tools folder (the tool on the test-only libraries, for the pass whose
// documents expat reads), zavrec itself otherwise.
std::string toolPath();

// A new empty file in the temporary folder, named from prefix; empty on failure.
std::string makeTempFile(const std::string &prefix);
// Runs args[0] (looked up in PATH) with the current environment, changed by
// the "NAME=value" entries of setEnv, and waits: its exit status, 128 + the
// signal that ended it, or -1 when it could not start. Standard output and
// error go to the files named, or stay ours when a name is empty.
int spawnAndWait(const std::vector<std::string> &args, const std::string &outPath,
                 const std::string &errPath, const std::vector<std::string> &setEnv = {});
// Runs `python3 -c script arg...`; gives its exit code and its standard
// output in *out (when given).
int runPython(const std::string &script, const std::vector<std::string> &args = {},
              std::string *out = nullptr);
// The store (or any plist file) as plistlib reads it, dumped as JSON-ish
// text by `repr`, for comparisons; empty on failure.
std::string plistlibRepr(const std::string &path);
// plistlib.dumps of a Python literal (a repr expression) as bytes.
// Python literal -> plistlib XML, or the binary form when asked;
// c(b"420 ") and s(word) are at hand.
std::string plistlibDumps(const std::string &pythonLiteral, bool binary = false);

// Fixture application bundle: <dir>/Contents/Info.plist from the given
// plist XML body entries and Contents/PkgInfo "APPL" + creator.
void makeBundle(const std::string &bundlePath, const std::string &infoPlistXML,
                const std::string &creator = "");
// Text with "&", "<" and ">" escaped for an XML property list.
std::string xmlEscape(const std::string &s);
// Bytes as lowercase hexadecimal digits, two a byte.
std::string hex(const void *bytes, size_t size);
// An Info.plist text holding these string keys.
std::string infoPlist(const std::vector<std::pair<std::string, std::string>> &stringKeys);

// Diagnostic lines. Every test program runs with debugging on: its first
// diagnostic check sees the marker file of a temporary domain made at
// start. syslog is captured here, never sent to the system log.
std::vector<std::string> takeSyslogLines();
void clearSyslogLines();
// Count of captured lines equal to "ZAVRecLib:<function>:<line>\t<kind>".
int countLine(const std::vector<std::string> &lines, const std::string &function,
              unsigned long line, const std::string &kind = "GOTO");

// How many descriptors of this process are open on the file at path (0
// when there is none there).
int descriptorsOn(const std::string &path);

// Waits, at most ms, until `count` processes running the program at
// `program` have the file at path open (writers that reached the lock file,
// say); whether they came.
bool waitForOpeners(const std::string &path, const std::string &program, int count, int ms);

// Runs fn with standard error redirected to a file; gives what it wrote.
std::string captureStderr(const std::function<void()> &fn);

} // namespace zavtest
