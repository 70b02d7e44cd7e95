// Bundles and their information dictionaries, and the main bundle.

#include "FileAccess.h"
#include "FilesTestUtil.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>

// POSIX leaves this declaration to the program. It is handed to posix_spawn, so the child sees the
// variable set just before.
extern char **environ;

using namespace ftest;

namespace {

class BundleTest : public zavtest::DomainTest {
  protected:
    // Builds the path and creates nothing on disk, so a test can also use it to name something
    // that must be missing.
    std::string dir(const std::string &name) { return domain().root() + "/" + name; }
};

// The value of a string key of the bundle's dictionary, "<none>" when the
// bundle has no dictionary and "<null>" when the key is missing.
std::string infoValue(const std::string &bundlePath, const char *key)
{
    // Each call makes a new bundle, so outside a call's file answers it shows the disk as it is
    // now, whatever an older bundle of the same path still holds.
    auto url = fileURL(bundlePath, true);
    CFRef<CFBundleRef> bundle(CFBundleCreate(nullptr, url.get()));
    if (!bundle) return "<no bundle>";
    if (!CFBundleGetInfoDictionary(bundle.get())) return "<none>";
    auto k = cfstr(key);
    CFTypeRef v = CFBundleGetValueForInfoDictionaryKey(bundle.get(), k.get());
    // The type is checked before the cast because a property list value need not be a string. Null
    // is let through, so a missing key gives its own answer. The value belongs to the bundle's
    // dictionary and is turned into a std::string before the bundle is released on return.
    if (v && CFGetTypeID(v) != CFStringGetTypeID()) return "<not text>";
    return text(static_cast<CFStringRef>(v));
}

// One layout on disk: the builder gets the path of a bundle folder that already exists and is
// empty, and fills it.
struct LayoutCase {
    const char *what;
    std::function<void(const std::string &)> build;
    const char *expected;
};

TEST_F(BundleTest, InformationDictionaryLayouts)
{
    // The builders hold this by reference, which is sound because they run only inside this test.
    const std::string plist = zavtest::infoPlist({{"CFBundleVersion", "4.2.0"}});
    const LayoutCase cases[] = {
        {"Contents/Info.plist",
         [&](const std::string &b) { zavtest::writeFile(b + "/Contents/Info.plist", plist); },
         "4.2.0"},
        {"Info.plist at the top, no Contents",
         [&](const std::string &b) { zavtest::writeFile(b + "/Info.plist", plist); }, "4.2.0"},
        {"Contents folder wins over a top Info.plist",
         [&](const std::string &b) {
             // An empty Contents is enough to settle the layout. The good file at the top is then
             // not tried, even though Contents has no Info.plist.
             zavtest::makeDirs(b + "/Contents");
             zavtest::writeFile(b + "/Info.plist", plist);
         },
         "<none>"},
        {"no dictionary at all", [&](const std::string &b) { zavtest::makeDirs(b); }, "<none>"},
        {"Info.plist is a folder",
         [&](const std::string &b) { zavtest::makeDirs(b + "/Contents/Info.plist"); }, "<none>"},
        {"Info.plist is a FIFO",
         [&](const std::string &b) {
             zavtest::makeDirs(b + "/Contents");
             // A failed assertion here leaves only the lambda, not the test: the failure is
             // recorded and the case still goes on to its read.
             ASSERT_EQ(mkfifo((b + "/Contents/Info.plist").c_str(), 0644), 0);
         },
         "<none>"},
        {"Info.plist is a link to a good file",
         [&](const std::string &b) {
             zavtest::writeFile(b + "/real.plist", plist);
             zavtest::makeDirs(b + "/Contents");
             ASSERT_EQ(symlink((b + "/real.plist").c_str(), (b + "/Contents/Info.plist").c_str()),
                       0);
         },
         "4.2.0"},
        {"malformed XML",
         [&](const std::string &b) {
             // Half of the text leaves elements open, so the parse fails. No value read before the
             // break may be handed out.
             zavtest::writeFile(b + "/Contents/Info.plist", plist.substr(0, plist.size() / 2));
         },
         "<none>"},
        {"top is an array",
         [&](const std::string &b) {
             // This list holds the key's name and the value as plain members. It must count as no
             // dictionary, not be searched for the key.
             zavtest::writeFile(b + "/Contents/Info.plist",
                                zavtest::plistlibDumps("['CFBundleVersion', '4.2.0']"));
         },
         "<none>"},
        {"empty file",
         [&](const std::string &b) { zavtest::writeFile(b + "/Contents/Info.plist", ""); },
         "<none>"},
        {"key missing",
         [&](const std::string &b) {
             zavtest::writeFile(b + "/Contents/Info.plist",
                                zavtest::infoPlist({{"CFBundleName", "X"}}));
         },
         "<null>"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The running number gives each case its own folder, B0.app, B1.app and so on, so nothing
        // from one layout can be found by the next.
        std::string b = dir("B" + std::to_string(n++) + ".app");
        zavtest::makeDirs(b);
        c.build(b);
        // A FIFO read would block for ever: a hang ends the program instead.
        alarm(20);
        EXPECT_EQ(infoValue(b, "CFBundleVersion"), c.expected);
        // Takes the timer back; left running, it would end the program during some later test.
        alarm(0);
    }
}

TEST_F(BundleTest, OnlyExistingFoldersAreBundles)
{
    zavtest::writeFile(dir("file.app"), "x");
    // The URL claims to be a folder, but the disk decides: a regular file makes no bundle whatever
    // the URL says.
    auto fileURLRef = fileURL(dir("file.app"), true);
    auto missing = fileURL(dir("missing.app"), true);
    EXPECT_EQ(CFBundleCreate(nullptr, fileURLRef.get()), nullptr);
    EXPECT_EQ(CFBundleCreate(nullptr, missing.get()), nullptr);
    EXPECT_EQ(CFBundleCreate(nullptr, nullptr), nullptr);
    EXPECT_EQ(CFBundleGetInfoDictionary(nullptr), nullptr);
    auto key = cfstr("CFBundleVersion");
    EXPECT_EQ(CFBundleGetValueForInfoDictionaryKey(nullptr, key.get()), nullptr);
}

TEST_F(BundleTest, BundleURLAndDictionaryReadOnce)
{
    std::string b = dir("Once.app");
    zavtest::makeBundle(b, zavtest::infoPlist({{"CFBundleVersion", "1.0"}}));
    // Made without the folder mark on purpose: the URL the bundle gives back must have it all the
    // same.
    auto url = fileURL(b, false);
    // Counted after the URL is made and before the bundle. The URL lives through both counts, and
    // everything created in the inner block is released at its end, so any difference is an object
    // left over.
    long before = ZAVCompatGetLiveObjectCount();
    {
        CFRef<CFBundleRef> bundle(CFBundleCreate(nullptr, url.get()));
        ASSERT_TRUE(bundle);
        CFRef<CFURLRef> back(CFBundleCopyBundleURL(bundle.get()));
        EXPECT_EQ(pathOf(back.get()), b);
        EXPECT_TRUE(CFURLHasDirectoryPath(back.get()));

        // Fetched before the file is rewritten, so this pointer stands for version 1.0. It is the
        // bundle's own and must not be released here.
        CFDictionaryRef first = CFBundleGetInfoDictionary(bundle.get());
        ASSERT_NE(first, nullptr);
        // A later change on disk is not seen by the same bundle.
        zavtest::writeFile(b + "/Contents/Info.plist",
                           zavtest::infoPlist({{"CFBundleVersion", "2.0"}}));
        EXPECT_EQ(CFBundleGetInfoDictionary(bundle.get()), first);
        EXPECT_EQ(infoValue(b, "CFBundleVersion"), "2.0"); // a new bundle sees it
    }
    // The bundle released its dictionary.
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

// Within one call's file answers, a bundle whose Contents/PkgInfo the
// creator check found is taken for a folder with a Contents folder, without
// looking at either again: what changed since is met at the Info.plist's
// own look and the opened file's check. What a look that failed, or none,
// tells is never taken for a folder.
TEST_F(BundleTest, TheCallsLookAtPkgInfoStandsForItsFolders)
{
    const auto plist = [](const char *version) {
        return zavtest::infoPlist({{"CFBundleVersion", version}});
    };
    // A second bundle with its own version: when "7.0" is read through a link, it can only have
    // come from here.
    const std::string other = dir("Other.app");
    zavtest::makeBundle(other, plist("7.0"), "OthC");
    const auto bundle = [&](const std::string &b) { zavtest::makeBundle(b, plist("4.2"), "MrGl"); };
    const auto none = [](const std::string &) {};
    // The build step runs before the look and the change after it. Where the two expected values
    // differ, the call used what it had learned earlier; where they agree, that step met the disk
    // as it was.
    const struct {
        const char *what;
        std::function<void(const std::string &)> build, change;
        const char *inCall, *fresh; // the version read in the call, then afresh
    } cases[] = {
        {"a bundle", bundle, none, "4.2", "4.2"},
        {"a regular file", [](const std::string &b) { zavtest::writeFile(b, "x"); }, none,
         "<no bundle>", "<no bundle>"},
        {"nothing", none, none, "<no bundle>", "<no bundle>"},
        {"Info.plist at the top, no Contents",
         [&](const std::string &b) { zavtest::writeFile(b + "/Info.plist", plist("3.0")); }, none,
         "3.0", "3.0"},
        {"Contents without PkgInfo beside a top Info.plist",
         [&](const std::string &b) {
             zavtest::makeDirs(b + "/Contents");
             zavtest::writeFile(b + "/Info.plist", plist("3.0"));
         },
         none, "<none>", "<none>"},
        {"the bundle removed after the look", bundle,
         [](const std::string &b) { std::filesystem::remove_all(b); }, "<none>", "<no bundle>"},
        {"the bundle replaced by a file after the look", bundle,
         [](const std::string &b) {
             std::filesystem::remove_all(b);
             zavtest::writeFile(b, "x");
         },
         "<none>", "<no bundle>"},
        {"Info.plist made a FIFO after the look", bundle,
         [](const std::string &b) {
             const std::string info = b + "/Contents/Info.plist";
             unlink(info.c_str());
             ASSERT_EQ(mkfifo(info.c_str(), 0644), 0);
         },
         "<none>", "<none>"},
        {"Info.plist made a link to a device after the look", bundle,
         [](const std::string &b) {
             const std::string info = b + "/Contents/Info.plist";
             unlink(info.c_str());
             // This device never comes to an end, so reading it like a file would not stop. The
             // link leads to something that is no regular file, and that has to give no
             // dictionary.
             ASSERT_EQ(symlink("/dev/urandom", info.c_str()), 0);
         },
         "<none>", "<none>"},
        {"Info.plist rewritten after the look", bundle,
         [&](const std::string &b) { zavtest::writeFile(b + "/Contents/Info.plist", plist("5.0")); },
         "5.0", "5.0"},
        {"Contents made a link to another bundle's after the look", bundle,
         [&](const std::string &b) {
             // The path still leads to a Contents folder, and the Info.plist is opened through the
             // link. The content of the earlier file is not kept, so both reads give the other
             // bundle's "7.0".
             std::filesystem::remove_all(b + "/Contents");
             ASSERT_EQ(symlink((other + "/Contents").c_str(), (b + "/Contents").c_str()), 0);
         },
         "7.0", "7.0"},
        // The look at Contents stands within the call, as the memo's looks do.
        {"Contents replaced by a top Info.plist after the look", bundle,
         [&](const std::string &b) {
             // The call still believes in Contents and looks for the Info.plist there, so the one
             // at the top is not tried. Once the call is over, Contents is found missing and "9.0"
             // is read.
             std::filesystem::remove_all(b + "/Contents");
             zavtest::writeFile(b + "/Info.plist", plist("9.0"));
         },
         "<none>", "9.0"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string b = dir("Looked" + std::to_string(n++) + ".app");
        c.build(b);
        auto path = cfstr(b);
        alarm(20); // a read that blocks ends the program
        // The order matters: the look must come after Begin to be remembered, the change after the
        // look, and the first read before End. Begin and End must be paired, or the answers would
        // carry over into the next case.
        ZAVCompatFileAnswersBegin();
        OSType creator = 0;
        // Called only for the look it takes at PkgInfo. The creator and the result are not
        // checked, since some cases have no PkgInfo to find.
        ZAVCompatGetCreatorAtPath(path.get(), &creator);
        c.change(b);
        EXPECT_EQ(infoValue(b, "CFBundleVersion"), c.inCall);
        ZAVCompatFileAnswersEnd();
        // The call is over, so a new bundle has to look at the folders again.
        EXPECT_EQ(infoValue(b, "CFBundleVersion"), c.fresh);
        alarm(0);
    }
}

std::string exePath()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink writes no NUL, so the length has to come from its result. A failure gives -1 and so
    // an empty path.
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string bundlePath(CFBundleRef bundle)
{
    CFRef<CFURLRef> url(CFBundleCopyBundleURL(bundle));
    return pathOf(url.get());
}

TEST(MainBundle, IsTheFolderOfThePlainExecutableAndLivesForever)
{
    CFBundleRef main = CFBundleGetMainBundle();
    ASSERT_NE(main, nullptr);
    // This program does not lie in a Contents/MacOS folder, so its bundle is simply the folder it
    // is in. The case inside a bundle needs another process and is tested further down.
    EXPECT_EQ(bundlePath(main), std::filesystem::path(exePath()).parent_path().string());
    EXPECT_EQ(CFBundleGetMainBundle(), main);
    // Releasing it does nothing: it is never freed.
    CFRelease(main);
    CFRelease(main);
    EXPECT_EQ(bundlePath(CFBundleGetMainBundle()), bundlePath(main));
}

// Run by the test below in a copy of this program placed in a bundle: writes
// the main bundle's path and the value of "ZAVTestKey" to a file.
TEST(MainBundle, ReportForCopy)
{
    // The variable is both the switch and the place for the answer. In an ordinary run it is not
    // set, and the test is skipped.
    const char *out = getenv("ZAV_TEST_MAIN_BUNDLE_OUT");
    if (!out) GTEST_SKIP() << "run only as the bundled copy";
    CFBundleRef main = CFBundleGetMainBundle();
    auto key = cfstr("ZAVTestKey");
    CFTypeRef v = CFBundleGetValueForInfoDictionaryKey(main, key.get());
    std::string value = v && CFGetTypeID(v) == CFStringGetTypeID()
                            ? text(static_cast<CFStringRef>(v))
                            : std::string("<none>");
    // The answer goes through a file because the test that reads it runs in another process. That
    // test compares the whole text, line ends included.
    zavtest::writeFile(out, bundlePath(main) + "\n" + value + "\n");
}

TEST_F(BundleTest, MainBundleOfAnExecutableInContentsMacOS)
{
    std::string app = dir("Host.app");
    // The key is put into this dictionary so that its value in the report shows that the copy read
    // Host.app's Info.plist.
    zavtest::makeBundle(app, zavtest::infoPlist({{"ZAVTestKey", "from the host"}}));
    // copy_file makes no folders, so makeBundle must already have made Contents/MacOS.
    std::string copy = app + "/Contents/MacOS/host";
    std::error_code ec;
    std::filesystem::copy_file(exePath(), copy, ec);
    ASSERT_FALSE(ec) << ec.message();
    chmod(copy.c_str(), 0755);

    std::string out = dir("report.txt");
    setenv("ZAV_TEST_MAIN_BUNDLE_OUT", out.c_str(), 1);
    std::string filter = "--gtest_filter=MainBundle.ReportForCopy";
    // The filter keeps the copy to the one reporting test; without it the copy would run this test
    // too and start further copies. The arguments need writable storage, hence the named strings,
    // and a null at the end.
    char *argv[] = {copy.data(), filter.data(), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv, environ);
    // Removed at once, before any check can leave the test, so that ReportForCopy is still skipped
    // if it runs later in this process.
    unsetenv("ZAV_TEST_MAIN_BUNDLE_OUT");
    // posix_spawn returns the error number itself, and pid has a value only when that is 0.
    ASSERT_EQ(rc, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code means something only after a normal exit, so that is asked first. A skipped
    // test also ends with 0, which is why the report has to be read as well.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The bundle is the .app folder, two levels above the executable's own folder, not
    // Contents/MacOS.
    EXPECT_EQ(zavtest::readFile(out), app + "\nfrom the host\n");
}

} // namespace
