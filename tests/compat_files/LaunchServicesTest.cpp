// Launch Services: item kinds and creator codes, and choosing an application
// for a creator code.

#include "FilesTestUtil.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <functional>

using namespace ftest;

namespace {

class ItemInfoTest : public zavtest::DomainTest {
  protected:
    std::string at(const std::string &name) { return domain().root() + "/" + name; }
};

LSItemInfoRecord infoFor(const std::string &path, LSRequestedInfo which, OSStatus *err)
{
    auto url = fileURL(path, true);
    LSItemInfoRecord rec;
    std::memset(&rec, 0x5A, sizeof rec);
    *err = LSCopyItemInfoForURL(url.get(), which, &rec);
    return rec;
}

std::string sigPlist(const char *signature)
{
    return zavtest::infoPlist({{"CFBundleSignature", signature}});
}

struct CreatorCase {
    const char *what;
    std::function<void(const std::string &)> build;
    const char *creator; // four characters, or "" for 0
    const char *type;
};

TEST_F(ItemInfoTest, CreatorAndTypeOfFolders)
{
    const CreatorCase cases[] = {
        {"PkgInfo", [](const std::string &p) { zavtest::makeBundle(p, sigPlist("Sign"), "MrGl"); },
         "MrGl", "APPL"},
        {"PkgInfo longer than eight bytes",
         [](const std::string &p) {
             zavtest::makeBundle(p, sigPlist("Sign"));
             zavtest::writeFile(p + "/Contents/PkgInfo", "APPLVrDv and more\n");
         },
         "VrDv", "APPL"},
        {"short PkgInfo hands the creator on to the signature",
         [](const std::string &p) {
             zavtest::makeBundle(p, sigPlist("Sign"));
             zavtest::writeFile(p + "/Contents/PkgInfo", "APPL");
         },
         "Sign", "APPL"},
        {"CFBundleSignature alone",
         [](const std::string &p) { zavtest::makeBundle(p, sigPlist("VrDv")); }, "VrDv", ""},
        {"top-level Info.plist",
         [](const std::string &p) { zavtest::writeFile(p + "/Info.plist", sigPlist("TopS")); },
         "TopS", ""},
        {"signature of the wrong length",
         [](const std::string &p) { zavtest::makeBundle(p, sigPlist("ABC")); }, "", ""},
        {"PkgInfo that is a FIFO",
         [](const std::string &p) {
             zavtest::makeBundle(p, sigPlist("Fifo"));
             ASSERT_EQ(mkfifo((p + "/Contents/PkgInfo").c_str(), 0644), 0);
         },
         "Fifo", ""},
        {"PkgInfo that is a folder",
         [](const std::string &p) {
             zavtest::makeBundle(p, sigPlist("Fold"));
             zavtest::makeDirs(p + "/Contents/PkgInfo");
         },
         "Fold", ""},
        {"nothing at all", [](const std::string &p) { zavtest::makeDirs(p); }, "", ""},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = at("C" + std::to_string(n++) + ".app");
        c.build(p);
        alarm(20); // a read that blocks ends the program
        OSStatus err;
        LSItemInfoRecord rec = infoFor(p, kLSRequestTypeCreator, &err);
        alarm(0);
        ASSERT_EQ(err, noErr);
        EXPECT_EQ(rec.creator, *c.creator ? code(c.creator) : 0u) << fourCC(rec.creator);
        EXPECT_EQ(rec.filetype, *c.type ? code(c.type) : 0u) << fourCC(rec.filetype);
        EXPECT_EQ(rec.extension, nullptr);
    }
}

TEST_F(ItemInfoTest, CreatorOfPlainFilesFromFinderInfo)
{
    std::string plain = at("plain.bin");
    zavtest::writeFile(plain, "data");
    OSStatus err;
    EXPECT_EQ(infoFor(plain, kLSRequestTypeCreator, &err).creator, 0u);
    EXPECT_EQ(err, noErr);

    // A FIFO has no creator and is never opened.
    std::string fifo = at("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    alarm(20);
    LSItemInfoRecord fifoRec = infoFor(fifo, kLSRequestTypeCreator | kLSRequestAllFlags, &err);
    alarm(0);
    EXPECT_EQ(err, noErr);
    EXPECT_EQ(fifoRec.creator, 0u);
    EXPECT_EQ(fifoRec.flags, kLSItemInfoIsPlainFile);

    std::string tagged = at("tagged.app");
    zavtest::writeFile(tagged, "not a folder");
    unsigned char finfo[32] = {'A', 'P', 'P', 'L', 'M', 'r', 'G', 'l'};
    if (setxattr(tagged.c_str(), "user.com.apple.FinderInfo", finfo, sizeof finfo, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here: " << strerror(errno);
    LSItemInfoRecord rec = infoFor(tagged, kLSRequestTypeCreator | kLSRequestAllFlags, &err);
    ASSERT_EQ(err, noErr);
    EXPECT_EQ(fourCC(rec.creator), "MrGl");
    EXPECT_EQ(fourCC(rec.filetype), "APPL");
    // A plain file is no package, whatever its name.
    EXPECT_EQ(rec.flags, kLSItemInfoIsPlainFile);

    // Through a reference too.
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(tagged.c_str()), &ref, nullptr), noErr);
    LSItemInfoRecord byRef{};
    ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestTypeCreator, &byRef), noErr);
    EXPECT_EQ(fourCC(byRef.creator), "MrGl");

    // Too short a block gives no creator.
    ASSERT_EQ(setxattr(tagged.c_str(), "user.com.apple.FinderInfo", finfo, 6, 0), 0);
    EXPECT_EQ(infoFor(tagged, kLSRequestTypeCreator, &err).creator, 0u);
}

struct FlagCase {
    const char *name;
    std::function<void(const std::string &)> build;
    LSItemInfoFlags flags;
};

TEST_F(ItemInfoTest, KindFlags)
{
    const LSItemInfoFlags dir = kLSItemInfoIsContainer, pkg = kLSItemInfoIsPackage,
                          app = kLSItemInfoIsApplication;
    auto folder = [](const std::string &p) { zavtest::makeDirs(p); };
    auto withInfo = [](const char *type) {
        return [type](const std::string &p) {
            zavtest::makeBundle(p, *type ? zavtest::infoPlist({{"CFBundlePackageType", type}})
                                         : zavtest::infoPlist({}));
        };
    };
    const FlagCase cases[] = {
        {"file.txt", [](const std::string &p) { zavtest::writeFile(p, "x"); },
         kLSItemInfoIsPlainFile},
        {".hidden", [](const std::string &p) { zavtest::writeFile(p, "x"); },
         kLSItemInfoIsPlainFile | kLSItemInfoIsInvisible},
        {"Folder", folder, dir},
        {"Empty.app", folder, dir | pkg | app},
        {"Thing.bundle", folder, dir | pkg},
        {"Thing.plugin", folder, dir | pkg},
        {"Thing.framework", folder, dir | pkg},
        {"NamedApp", withInfo("APPL"), dir | pkg | app},
        {"NamedFramework", withInfo("FMWK"), dir | pkg},
        {"NoType", withInfo(""), dir | pkg},
        {"Plug.bundle", withInfo("APPL"), dir | pkg | app},
        {"Folder with Contents", [](const std::string &p) { zavtest::makeDirs(p + "/Contents"); },
         dir},
        {"Broken Info",
         [](const std::string &p) { zavtest::writeFile(p + "/Contents/Info.plist", "<"); },
         dir | pkg},
        {"Info folder", [](const std::string &p) { zavtest::makeDirs(p + "/Contents/Info.plist"); },
         dir},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = at(c.name);
        c.build(p);
        OSStatus err;
        LSItemInfoRecord rec = infoFor(p, kLSRequestAllFlags, &err);
        ASSERT_EQ(err, noErr);
        EXPECT_EQ(rec.flags, c.flags);
        EXPECT_EQ(rec.creator, 0u); // not asked for
    }
}

TEST_F(ItemInfoTest, LinksMissingItemsAndExtensions)
{
    std::string app = at("Real.app");
    zavtest::makeBundle(app, zavtest::infoPlist({}), "MrGl");
    std::string link = at("Link.app");
    ASSERT_EQ(symlink(app.c_str(), link.c_str()), 0);
    OSStatus err;
    LSItemInfoRecord rec =
        infoFor(link, kLSRequestTypeCreator | kLSRequestAllFlags | kLSRequestExtension, &err);
    ASSERT_EQ(err, noErr);
    EXPECT_EQ(rec.flags, kLSItemInfoIsSymlink | kLSItemInfoIsContainer | kLSItemInfoIsPackage |
                             kLSItemInfoIsApplication);
    EXPECT_EQ(fourCC(rec.creator), "MrGl");
    ASSERT_NE(rec.extension, nullptr);
    EXPECT_EQ(text(rec.extension), "app");
    CFRelease(rec.extension);
    EXPECT_EQ(rec.iconFileName, nullptr);

    std::string dangling = at("dangling");
    ASSERT_EQ(symlink(at("nowhere").c_str(), dangling.c_str()), 0);
    rec = infoFor(dangling, kLSRequestAllFlags, &err);
    ASSERT_EQ(err, noErr);
    EXPECT_EQ(rec.flags, kLSItemInfoIsSymlink | kLSItemInfoIsPlainFile);

    infoFor(at("missing"), kLSRequestAllFlags, &err);
    EXPECT_EQ(err, fnfErr);
    auto url = fileURL(app, true);
    EXPECT_EQ(LSCopyItemInfoForURL(url.get(), kLSRequestAllFlags, nullptr), paramErr);
    EXPECT_EQ(LSCopyItemInfoForURL(nullptr, kLSRequestAllFlags, &rec), paramErr);
    FSRef junk{};
    EXPECT_NE(LSCopyItemInfoForRef(&junk, kLSRequestAllFlags, &rec), noErr);

    // No extension without a dot, or for a dot-name.
    for (const char *name : {"noext", ".profile"}) {
        zavtest::writeFile(at(name), "x");
        rec = infoFor(at(name), kLSRequestExtension, &err);
        EXPECT_EQ(rec.extension, nullptr) << name;
    }
}

class FindApplicationTest : public zavtest::DomainTest {
  protected:
    std::string apps() { return domain().appsDir(); }
    void app(const std::string &rel, const std::vector<std::pair<std::string, std::string>> &keys,
             const std::string &creator = "MrGl")
    {
        zavtest::makeBundle(apps() + "/" + rel, zavtest::infoPlist(keys), creator);
    }
    // The path chosen for the creator, or the error as text.
    std::string chosen(const char *creator = "MrGl")
    {
        CFURLRef url = nullptr;
        FSRef ref;
        OSStatus err = LSFindApplicationForInfo(code(creator), nullptr, nullptr, &ref, &url);
        if (err != noErr) return "error " + std::to_string(err);
        CFRef<CFURLRef> owned(url);
        std::string p = pathOf(url);
        EXPECT_EQ(refPath(ref), p);
        EXPECT_TRUE(CFURLHasDirectoryPath(url));
        return p.substr(0, apps().size()) == apps() ? p.substr(apps().size() + 1) : p;
    }
};

TEST_F(FindApplicationTest, NoneFound)
{
    EXPECT_EQ(chosen(), "error -10814"); // no Applications folder
    zavtest::makeDirs(apps());
    EXPECT_EQ(chosen(), "error -10814");
    app("Other.app", {{"CFBundleVersion", "9.0"}}, "VrDv");
    zavtest::makeDirs(apps() + "/Plain Folder");
    // Right creator, but not an application package.
    zavtest::makeBundle(apps() + "/Lib.framework", zavtest::infoPlist({}), "MrGl");
    EXPECT_EQ(chosen(), "error -10814");
    EXPECT_EQ(chosen("VrDv"), "Other.app");
}

TEST_F(FindApplicationTest, HighestVersionWins)
{
    app("Varno Software/MirelloGallery.app", {{"CFBundleVersion", "4.1.0"}});
    app("MirelloGallery.app", {{"CFBundleVersion", "4.2.0"}});
    app("Older/MirelloGallery.app", {{"CFBundleShortVersionString", "3.9"}});
    EXPECT_EQ(chosen(), "MirelloGallery.app");
    // Version texts compare by their numeric version, not as text: 10.4 > 9.
    app("Z/Ten.app", {{"CFBundleVersion", "10.4"}});
    EXPECT_EQ(chosen(), "Z/Ten.app");
    // A numeric version comes first; the no-digit text is no version at all.
    zavtest::writeFile(apps() + "/Num.app/Contents/Info.plist",
                       zavtest::plistlibDumps("{'CFBundleNumericVersion': 0x20000000, "
                                              "'CFBundleVersion': '0.1'}"));
    zavtest::writeFile(apps() + "/Num.app/Contents/PkgInfo", "APPLMrGl");
    EXPECT_EQ(chosen(), "Num.app");
}

TEST_F(FindApplicationTest, UnversionedIsLowestAndTiesGoToTheSmallestPath)
{
    app("b/Same.app", {{"CFBundleVersion", "1.0"}});
    app("a/Same.app", {{"CFBundleVersion", "1.0.0"}}); // the same numeric version
    app("0/None.app", {{"CFBundleVersion", "beta"}});  // no digit: no version
    app("00/Nothing.app", {});
    EXPECT_EQ(chosen(), "a/Same.app");

    app("y/U.app", {}, "Nver");
    app("x/U.app", {{"CFBundleVersion", "no digits"}}, "Nver");
    EXPECT_EQ(chosen("Nver"), "x/U.app");
}

TEST_F(FindApplicationTest, PackagesAreNotLookedIntoAndLinksNotFollowed)
{
    // An application inside another package is never a candidate.
    app("Outer.app", {{"CFBundleVersion", "1.0"}}, "Outr");
    app("Outer.app/Contents/Helpers/Inner.app", {{"CFBundleVersion", "9.0"}});
    app("Suite.bundle/Hidden.app", {{"CFBundleVersion", "9.0"}});
    app("Visible.app", {{"CFBundleVersion", "1.0"}});
    // A loop of folder links, and an application reached only through a link.
    ASSERT_EQ(symlink(apps().c_str(), (apps() + "/loop").c_str()), 0);
    zavtest::makeDirs(apps() + "/Deep");
    ASSERT_EQ(symlink("..", (apps() + "/Deep/up").c_str()), 0);
    zavtest::makeBundle(domain().root() + "/Elsewhere/Linked.app",
                        zavtest::infoPlist({{"CFBundleVersion", "99"}}), "MrGl");
    ASSERT_EQ(symlink((domain().root() + "/Elsewhere").c_str(), (apps() + "/ViaLink").c_str()), 0);
    ASSERT_EQ(symlink((domain().root() + "/Elsewhere/Linked.app").c_str(),
                      (apps() + "/Shortcut.app").c_str()),
              0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(chosen(), "Visible.app");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(FindApplicationTest, OnlyTheCreatorIsSupported)
{
    app("A.app", {{"CFBundleVersion", "1.0"}});
    auto id = cfstr("com.varnosoftware.mirello");
    CFURLRef url = nullptr;
    EXPECT_EQ(LSFindApplicationForInfo(code("MrGl"), id.get(), nullptr, nullptr, &url), paramErr);
    EXPECT_EQ(LSFindApplicationForInfo(code("MrGl"), nullptr, id.get(), nullptr, &url), paramErr);
    EXPECT_EQ(url, nullptr);
    // Neither output asked for: the answer alone.
    EXPECT_EQ(LSFindApplicationForInfo(code("MrGl"), nullptr, nullptr, nullptr, nullptr), noErr);
}

} // namespace
