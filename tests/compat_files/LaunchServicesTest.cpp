// Launch Services: item kinds and creator codes, and choosing an application
// for a creator code.

#include "FilesTestUtil.hpp"
#include "FileAccess.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>

using namespace ftest;

namespace {

// Turns item names into paths below the domain's root, where the tests build their own files,
// folders and links.
class ItemInfoTest : public zavtest::DomainTest {
  protected:
    std::string at(const std::string &name) { return domain().root() + "/" + name; }
};

// The URL is marked as a folder even when the item is a file or a FIFO, so the kind flags have to
// come from the item on disk. With kLSRequestExtension the caller owns rec.extension and must
// release it.
LSItemInfoRecord infoFor(const std::string &path, LSRequestedInfo which, OSStatus *err)
{
    auto url = fileURL(path, true);
    LSItemInfoRecord rec;
    // The fill makes a field that the call left alone show up: an unwritten creator would read
    // 0x5A5A5A5A, so the checks for 0 and nullptr prove that the call wrote those fields.
    std::memset(&rec, 0x5A, sizeof rec);
    *err = LSCopyItemInfoForURL(url.get(), which, &rec);
    return rec;
}

// The signature goes in unchecked, whatever its length, which the three-letter "ABC" case needs.
std::string sigPlist(const char *signature)
{
    return zavtest::infoPlist({{"CFBundleSignature", signature}});
}

// One item to build and the codes expected of it. CreatorAtPathTest uses the same struct but
// leaves type empty and unchecked, and there a nullptr creator means that the path must give
// fnfErr.
struct CreatorCase {
    const char *what;
    std::function<void(const std::string &)> build;
    const char *creator; // four characters, or "" for 0
    const char *type;
};

// The creator comes from bytes 4 to 7 of PkgInfo, or failing that from a four-character
// CFBundleSignature. The type comes from the first four bytes of PkgInfo alone, so the cases
// without a readable PkgInfo expect type 0.
TEST_F(ItemInfoTest, CreatorAndTypeOfFolders)
{
    const CreatorCase cases[] = {
        {"PkgInfo", [](const std::string &p) { zavtest::makeBundle(p, sigPlist("Sign"), "MrGl"); },
         "MrGl", "APPL"},
        {"PkgInfo longer than eight bytes",
         [](const std::string &p) {
             zavtest::makeBundle(p, sigPlist("Sign"));
             // Bytes 0 to 3 give the type APPL and bytes 4 to 7 the creator VrDv; the text after
             // them is ignored, and so is the signature Sign.
             zavtest::writeFile(p + "/Contents/PkgInfo", "APPLVrDv and more\n");
         },
         "VrDv", "APPL"},
        {"short PkgInfo hands the creator on to the signature",
         [](const std::string &p) {
             zavtest::makeBundle(p, sigPlist("Sign"));
             // Four bytes are enough for the type but leave no creator, so the two codes of one
             // answer come from different files: APPL from here, Sign from Info.plist.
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
             // Opening a FIFO for reading blocks until a writer comes, and none does here. A
             // failed ASSERT inside the lambda leaves only the lambda; the loop below goes on with
             // the case.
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
        // The running number gives each case an item of its own, C0.app, C1.app and so on, so
        // nothing built for one case is seen by the next.
        std::string p = at("C" + std::to_string(n++) + ".app");
        c.build(p);
        alarm(20); // a read that blocks ends the program
        OSStatus err;
        LSItemInfoRecord rec = infoFor(p, kLSRequestTypeCreator, &err);
        // Cancelled before the first ASSERT: an early return with the alarm still set would let
        // SIGALRM end the program during some later test.
        alarm(0);
        ASSERT_EQ(err, noErr);
        EXPECT_EQ(rec.creator, *c.creator ? code(c.creator) : 0u) << fourCC(rec.creator);
        EXPECT_EQ(rec.filetype, *c.type ? code(c.type) : 0u) << fourCC(rec.filetype);
        // The extension was not asked for, so it must be null; nothing here would release one.
        EXPECT_EQ(rec.extension, nullptr);
    }
}

// Outside bundles the codes come from the extended attribute user.com.apple.FinderInfo. The
// untagged file comes first, so that 0 with noErr is shown to be the normal answer for a file
// without it.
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
    // Bytes 0 to 3 are the type and 4 to 7 the creator. The other 24 bytes are zero, which fills
    // the block to its 32 bytes.
    unsigned char finfo[32] = {'A', 'P', 'P', 'L', 'M', 'r', 'G', 'l'};
    // Some file systems refuse user attributes. The skip leaves the test at this point, so the
    // untagged file and the FIFO above are still checked there.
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
    // The six bytes left hold APPL and just the first half of the creator, "Mr". Passing 0 as the
    // flags let setxattr replace the 32-byte value set earlier.
    EXPECT_EQ(infoFor(tagged, kLSRequestTypeCreator, &err).creator, 0u);
}

// The name is both the item's file name and the label of the trace, because extension and leading
// dot decide some of the flags.
struct FlagCase {
    const char *name;
    std::function<void(const std::string &)> build;
    LSItemInfoFlags flags;
};

// A folder becomes a package through its extension or through a regular file at
// Contents/Info.plist. It is an application as well when the extension is .app or
// CFBundlePackageType is APPL.
TEST_F(ItemInfoTest, KindFlags)
{
    const LSItemInfoFlags dir = kLSItemInfoIsContainer, pkg = kLSItemInfoIsPackage,
                          app = kLSItemInfoIsApplication;
    auto folder = [](const std::string &p) { zavtest::makeDirs(p); };
    auto withInfo = [](const char *type) {
        // The inner lambda outlives the call to withInfo, so it copies the pointer; the string
        // literals passed below last as long as the program. An empty type makes a plist without
        // the key.
        return [type](const std::string &p) {
            zavtest::makeBundle(p, *type ? zavtest::infoPlist({{"CFBundlePackageType", type}})
                                         : zavtest::infoPlist({}));
        };
    };
    // Plug.bundle shows the two rules adding up: the extension alone gives container and package,
    // and the type APPL adds application. In "Broken Info" the text "<" is no plist, yet the
    // file's presence makes a package; a folder of that name does not.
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

// A link is described by its target's kind plus the symlink flag. A link to nothing still gets an
// answer, whereas a path with nothing at it gives fnfErr.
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
    // The last three flags and the creator MrGl belong to Real.app; the link itself adds just the
    // first flag.
    EXPECT_EQ(rec.flags, kLSItemInfoIsSymlink | kLSItemInfoIsContainer | kLSItemInfoIsPackage |
                             kLSItemInfoIsApplication);
    EXPECT_EQ(fourCC(rec.creator), "MrGl");
    ASSERT_NE(rec.extension, nullptr);
    EXPECT_EQ(text(rec.extension), "app");
    // The record hands over its extension as an owned reference. The text is "app", without the
    // dot, and as both link and target end in .app it does not tell which name was used.
    CFRelease(rec.extension);
    EXPECT_EQ(rec.iconFileName, nullptr);

    std::string dangling = at("dangling");
    ASSERT_EQ(symlink(at("nowhere").c_str(), dangling.c_str()), 0);
    rec = infoFor(dangling, kLSRequestAllFlags, &err);
    ASSERT_EQ(err, noErr);
    // With no target to look at, the link counts as a plain file and the call succeeds.
    EXPECT_EQ(rec.flags, kLSItemInfoIsSymlink | kLSItemInfoIsPlainFile);

    // The record is dropped because just the error matters here.
    infoFor(at("missing"), kLSRequestAllFlags, &err);
    EXPECT_EQ(err, fnfErr);
    auto url = fileURL(app, true);
    EXPECT_EQ(LSCopyItemInfoForURL(url.get(), kLSRequestAllFlags, nullptr), paramErr);
    EXPECT_EQ(LSCopyItemInfoForURL(nullptr, kLSRequestAllFlags, &rec), paramErr);
    FSRef junk{};
    // A zeroed reference names no item. The test asks for a failure and leaves open which one.
    EXPECT_NE(LSCopyItemInfoForRef(&junk, kLSRequestAllFlags, &rec), noErr);

    // No extension without a dot, or for a dot-name.
    for (const char *name : {"noext", ".profile"}) {
        zavtest::writeFile(at(name), "x");
        rec = infoFor(at(name), kLSRequestExtension, &err);
        // In ".profile" the single dot begins the name, so "profile" is no extension.
        EXPECT_EQ(rec.extension, nullptr) << name;
    }
}

// Builds applications below the domain's Applications folder and reports the choice as a path
// relative to it, so that expectations stay short and independent of where the domain lies.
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
        // Both outputs are asked for, so each use of this helper also checks that the reference
        // and the URL name the same folder.
        CFURLRef url = nullptr;
        FSRef ref;
        OSStatus err = LSFindApplicationForInfo(code(creator), nullptr, nullptr, &ref, &url);
        // Leaves before the URL gets an owner, since a failed search has made none.
        if (err != noErr) return "error " + std::to_string(err);
        CFRef<CFURLRef> owned(url);
        std::string p = pathOf(url);
        // EXPECT is needed here: an ASSERT returns without a value and so does not compile in a
        // function that returns a string.
        EXPECT_EQ(refPath(ref), p);
        EXPECT_TRUE(CFURLHasDirectoryPath(url));
        // Strips the folder and the slash after it: with apps() "/r/Applications", the path
        // "/r/Applications/Z/Ten.app" becomes "Z/Ten.app". A path elsewhere stays whole, so that a
        // wrong choice can be read in the failure.
        return p.substr(0, apps().size()) == apps() ? p.substr(apps().size() + 1) : p;
    }
};

// The same error covers a missing folder, an empty one and one whose items do not match in creator
// or in kind.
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
    // Finding the other creator proves that the folder was searched, so the error just before it
    // means "no match" and not "nothing seen".
    EXPECT_EQ(chosen("VrDv"), "Other.app");
}

// The applications pile up in one folder through the test, so each new winner has to beat all the
// earlier ones, at whatever depth they lie.
TEST_F(FindApplicationTest, HighestVersionWins)
{
    app("Varno Software/MirelloGallery.app", {{"CFBundleVersion", "4.1.0"}});
    app("MirelloGallery.app", {{"CFBundleVersion", "4.2.0"}});
    app("Older/MirelloGallery.app", {{"CFBundleShortVersionString", "3.9"}});
    // 4.2.0 beats 4.1.0 and 3.9. The 3.9 is given through CFBundleShortVersionString, with no
    // CFBundleVersion beside it.
    EXPECT_EQ(chosen(), "MirelloGallery.app");
    // Version texts compare by their numeric version, not as text: 10.4 > 9.
    app("Z/Ten.app", {{"CFBundleVersion", "10.4"}});
    EXPECT_EQ(chosen(), "Z/Ten.app");
    // A numeric version comes first; the no-digit text is no version at all.
    zavtest::writeFile(apps() + "/Num.app/Contents/Info.plist",
                       zavtest::plistlibDumps("{'CFBundleNumericVersion': 0x20000000, "
                                              "'CFBundleVersion': '0.1'}"));
    // This bundle is written by hand because app() takes text values and the numeric version is an
    // integer. By its text, 0.1, it would lose to 10.4, so winning shows that
    // CFBundleNumericVersion is what counted.
    zavtest::writeFile(apps() + "/Num.app/Contents/PkgInfo", "APPLMrGl");
    EXPECT_EQ(chosen(), "Num.app");
}

// Version is compared first and path second. The folders 0 and 00 sort before a, so their
// applications would win if a missing version were ignored rather than ranked lowest.
TEST_F(FindApplicationTest, UnversionedIsLowestAndTiesGoToTheSmallestPath)
{
    app("b/Same.app", {{"CFBundleVersion", "1.0"}});
    app("a/Same.app", {{"CFBundleVersion", "1.0.0"}}); // the same numeric version
    app("0/None.app", {{"CFBundleVersion", "beta"}});  // no digit: no version
    app("00/Nothing.app", {});
    // 1.0 and 1.0.0 tie, and "a/Same.app" sorts before "b/Same.app" although it was made later.
    EXPECT_EQ(chosen(), "a/Same.app");

    app("y/U.app", {}, "Nver");
    app("x/U.app", {{"CFBundleVersion", "no digits"}}, "Nver");
    // Neither has a version, so the path decides again: x before y, against the order in which
    // they were made.
    EXPECT_EQ(chosen("Nver"), "x/U.app");
}

// Each application that must stay unseen has a higher version than Visible.app, 9.0 or 99 against
// 1.0, so seeing just one of them would change the answer.
TEST_F(FindApplicationTest, PackagesAreNotLookedIntoAndLinksNotFollowed)
{
    // An application inside another package is never a candidate.
    app("Outer.app", {{"CFBundleVersion", "1.0"}}, "Outr");
    app("Outer.app/Contents/Helpers/Inner.app", {{"CFBundleVersion", "9.0"}});
    // Suite.bundle has no Info.plist of its own; its extension alone makes it a package and closes
    // it to the search.
    app("Suite.bundle/Hidden.app", {{"CFBundleVersion", "9.0"}});
    app("Visible.app", {{"CFBundleVersion", "1.0"}});
    // A loop of folder links, and an application reached only through a link.
    ASSERT_EQ(symlink(apps().c_str(), (apps() + "/loop").c_str()), 0);
    zavtest::makeDirs(apps() + "/Deep");
    // The target ".." is taken from the link's own folder, so Deep/up leads back to the
    // Applications folder and forms a second loop.
    ASSERT_EQ(symlink("..", (apps() + "/Deep/up").c_str()), 0);
    zavtest::makeBundle(domain().root() + "/Elsewhere/Linked.app",
                        zavtest::infoPlist({{"CFBundleVersion", "99"}}), "MrGl");
    // Linked.app is offered in two ways, through a link to the folder that holds it and through a
    // link straight to it, and neither may count.
    ASSERT_EQ(symlink((domain().root() + "/Elsewhere").c_str(), (apps() + "/ViaLink").c_str()), 0);
    ASSERT_EQ(symlink((domain().root() + "/Elsewhere/Linked.app").c_str(),
                      (apps() + "/Shortcut.app").c_str()),
              0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(chosen(), "Visible.app");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// The application matches the creator, so paramErr can come only from the identifier or the name
// passed along and not from an empty search.
TEST_F(FindApplicationTest, OnlyTheCreatorIsSupported)
{
    app("A.app", {{"CFBundleVersion", "1.0"}});
    auto id = cfstr("com.varnosoftware.mirello");
    CFURLRef url = nullptr;
    EXPECT_EQ(LSFindApplicationForInfo(code("MrGl"), id.get(), nullptr, nullptr, &url), paramErr);
    EXPECT_EQ(LSFindApplicationForInfo(code("MrGl"), nullptr, id.get(), nullptr, &url), paramErr);
    // A refused call leaves the output as it was.
    EXPECT_EQ(url, nullptr);
    // Neither output asked for: the answer alone.
    EXPECT_EQ(LSFindApplicationForInfo(code("MrGl"), nullptr, nullptr, nullptr, nullptr), noErr);
}

// ZAVCompatGetCreatorAtPath against the calls it stands for: the existence
// test, then Launch Services' creator of FSPathMakeRef's reference.
class CreatorAtPathTest : public zavtest::DomainTest {
  protected:
    std::string at(const std::string &name) { return domain().root() + "/" + name; }

    // Error and creator are compared as one value, so two ways of asking agree only when both
    // parts do.
    struct Answer {
        OSStatus err;
        OSType creator;
        bool operator==(const Answer &) const = default;
    };
    static std::string show(const Answer &a) { return std::to_string(a.err) + " " + fourCC(a.creator); }

    // What the two calls answer together, and what the one call answers.
    static Answer reference(CFStringRef path)
    {
        // The existence test has the first word: when it says no, the answer is fnfErr and no
        // reference is made.
        if (!NSFileManagerFileExistsAtPath(path)) return {fnfErr, 0};
        FSRef ref;
        OSStatus err = FSPathMakeRef(
            reinterpret_cast<const UInt8 *>(CFStringGetCStringPtr(path, kCFStringEncodingUTF8)),
            &ref, nullptr);
        if (err != noErr) return {err, 0};
        // Zeroed first, so that the extension is null and the release below is skipped if the call
        // fails without filling the record.
        LSItemInfoRecord rec{};
        err = LSCopyItemInfoForRef(&ref, kLSRequestTypeCreator, &rec);
        if (rec.extension) CFRelease(rec.extension);
        // The creator becomes 0 on an error, matching what oneCall expects of the single call, so
        // failures compare equal as well.
        return {err, err == noErr ? rec.creator : 0};
    }
    static Answer oneCall(CFStringRef path)
    {
        // The odd starting value shows that a failing call sets the creator to 0 instead of
        // leaving it alone.
        Answer a{noErr, 0x5A5A5A5A};
        alarm(20); // a read that blocks ends the program
        a.err = ZAVCompatGetCreatorAtPath(path, &a.creator);
        alarm(0);
        if (a.err != noErr) {
            EXPECT_EQ(a.creator, 0u);
        }
        return a;
    }
};

// Each case is asked twelve times, in six spellings with and without shared answers, and the one
// call must agree with the reference each time. The expected creator itself is checked for the
// plain spelling.
TEST_F(CreatorAtPathTest, AnswersAsTheExistenceTestAndLaunchServicesTogether)
{
    const std::string other = at("Other.app");
    // Both link targets are made before the cases that point at them. Signature and PkgInfo
    // differ, Othr against OthC, so the result tells which file was read through the link.
    zavtest::makeBundle(other, sigPlist("Othr"), "OthC");
    zavtest::writeFile(at("plain-pkginfo"), "APPLLink");
    const CreatorCase cases[] = {
        {"PkgInfo", [](const std::string &p) { zavtest::makeBundle(p, sigPlist("Sign"), "MrGl"); },
         "MrGl", ""},
        {"PkgInfo longer than eight bytes",
         [](const std::string &p) {
             zavtest::makeBundle(p, sigPlist("Sign"));
             zavtest::writeFile(p + "/Contents/PkgInfo", "APPLVrDv and more\n");
         },
         "VrDv", ""},
        {"short PkgInfo",
         [](const std::string &p) {
             zavtest::makeBundle(p, sigPlist("Sign"));
             // Six bytes cut the creator to "Mr"; it is not padded, and the signature is used.
             zavtest::writeFile(p + "/Contents/PkgInfo", "APPLMr");
         },
         "Sign", ""},
        {"empty PkgInfo",
         [](const std::string &p) {
             zavtest::makeBundle(p, sigPlist("Sign"));
             zavtest::writeFile(p + "/Contents/PkgInfo", "");
         },
         "Sign", ""},
        {"PkgInfo with a zero creator",
         [](const std::string &p) {
             zavtest::makeBundle(p, sigPlist("Sign"));
             // The length is passed because a string built from the bare literal would end at the
             // first zero byte and hold four bytes. All eight are there, but a creator of zero
             // counts as none.
             zavtest::writeFile(p + "/Contents/PkgInfo", std::string("APPL\0\0\0\0", 8));
         },
         "Sign", ""},
        {"PkgInfo that is a FIFO",
         [](const std::string &p) {
             zavtest::makeBundle(p, sigPlist("Fifo"));
             ASSERT_EQ(mkfifo((p + "/Contents/PkgInfo").c_str(), 0644), 0);
         },
         "Fifo", ""},
        {"PkgInfo that is a link to a device",
         [](const std::string &p) {
             zavtest::makeBundle(p, sigPlist("Devc"));
             // The device would deliver eight bytes at once and so a random creator. The link is
             // followed, but its target is no regular file, so the signature answers.
             ASSERT_EQ(symlink("/dev/urandom", (p + "/Contents/PkgInfo").c_str()), 0);
         },
         "Devc", ""},
        {"PkgInfo that is a link to a regular file",
         [this](const std::string &p) {
             zavtest::makeBundle(p, sigPlist("Sign"));
             // Here the target is a regular file, so its "APPLLink" is read and Link wins over the
             // signature Sign.
             ASSERT_EQ(symlink(at("plain-pkginfo").c_str(), (p + "/Contents/PkgInfo").c_str()), 0);
         },
         "Link", ""},
        {"PkgInfo that is a dangling link",
         [this](const std::string &p) {
             zavtest::makeBundle(p, sigPlist("Dang"));
             ASSERT_EQ(symlink(at("nowhere").c_str(), (p + "/Contents/PkgInfo").c_str()), 0);
         },
         "Dang", ""},
        {"PkgInfo that is a folder",
         [](const std::string &p) {
             zavtest::makeBundle(p, sigPlist("Fold"));
             zavtest::makeDirs(p + "/Contents/PkgInfo");
         },
         "Fold", ""},
        {"Contents a link to another bundle's",
         [other](const std::string &p) {
             zavtest::makeDirs(p);
             ASSERT_EQ(symlink((other + "/Contents").c_str(), (p + "/Contents").c_str()), 0);
         },
         "OthC", ""},
        {"the bundle a link to another",
         [other](const std::string &p) { ASSERT_EQ(symlink(other.c_str(), p.c_str()), 0); },
         "OthC", ""},
        {"top-level Info.plist",
         [](const std::string &p) { zavtest::writeFile(p + "/Info.plist", sigPlist("TopS")); },
         "TopS", ""},
        {"an empty folder", [](const std::string &p) { zavtest::makeDirs(p); }, "", ""},
        {"a regular file", [](const std::string &p) { zavtest::writeFile(p, "x"); }, "", ""},
        {"a FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "", ""},
        {"nothing", [](const std::string &) {}, nullptr, ""},
    };
    // Spellings that normalize to the same path but that the existence
    // test may see otherwise.
    const char *spellings[] = {"", "/", "//", "/.", "/Contents/..", "/Contents/PkgInfo/.."};
    int n = 0;
    for (const auto &c : cases) {
        std::string p = at("C" + std::to_string(n++) + ".app");
        c.build(p);
        for (bool memo : {false, true}) {
            for (const char *tail : spellings) {
                SCOPED_TRACE(std::string(c.what) + ", spelled " + p + tail +
                             (memo ? ", within a call's answers" : ""));
                auto path = cfstr(p + tail);
                // Begin and End enclose both questions, so the one call runs with whatever the
                // reference's looks have left behind and must still give the same answer.
                if (memo) ZAVCompatFileAnswersBegin();
                const Answer expected = reference(path.get());
                const Answer got = oneCall(path.get());
                if (memo) ZAVCompatFileAnswersEnd();
                EXPECT_EQ(got, expected) << show(got) << " vs " << show(expected);
                // The other spellings have no fixed result in the table; for them agreeing with
                // the reference is enough.
                if (*tail == '\0') {
                    // And the answer itself, for the plain spelling.
                    if (c.creator)
                        EXPECT_EQ(got, (Answer{noErr, *c.creator ? code(c.creator) : 0u}))
                            << show(got);
                    else
                        EXPECT_EQ(got.err, fnfErr);
                }
            }
        }
    }
    // Text that names no path.
    auto withNul = CFRef<CFStringRef>(CFStringCreateWithBytes(
        kCFAllocatorDefault, reinterpret_cast<const UInt8 *>("/tmp\0x"), 6, kCFStringEncodingUTF8,
        false));
    // Cut at its zero byte, the last string would name /tmp, which normally exists, so fnfErr
    // shows that the whole text was judged.
    for (CFStringRef bad : {static_cast<CFStringRef>(nullptr), CFSTR(""), withNul.get()})
        EXPECT_EQ(oneCall(bad), (Answer{fnfErr, 0}));
    OSType unused;
    // The path exists, so paramErr is owed to the missing output alone.
    EXPECT_EQ(ZAVCompatGetCreatorAtPath(CFSTR("/"), nullptr), paramErr);
    EXPECT_NE(ZAVCompatGetCreatorAtPath(CFSTR("relative/missing.app"), &unused), noErr);
}

// Within a call the first looks stand: a bundle removed or changed after
// them is read as it is now, never blocking, never reading a device.
TEST_F(CreatorAtPathTest, ABundleChangedAfterTheCallsFirstLook)
{
    // A change made between two questions, and the creator the second must find; "" stands for 0.
    struct Change {
        const char *what;
        std::function<void(const std::string &)> change;
        const char *creator;
    };
    // The removed bundle shows what stands and what does not: the second answer is noErr with
    // creator 0, not fnfErr, because its existence is still taken from the first look while its
    // files are read anew.
    const Change changes[] = {
        {"removed", [](const std::string &p) { std::filesystem::remove_all(p); }, ""},
        {"PkgInfo removed", [](const std::string &p) { unlink((p + "/Contents/PkgInfo").c_str()); },
         "Sign"},
        {"PkgInfo now a FIFO",
         [](const std::string &p) {
             const std::string pkg = p + "/Contents/PkgInfo";
             // The old file has to go first, since mkfifo fails on a name that is taken.
             unlink(pkg.c_str());
             ASSERT_EQ(mkfifo(pkg.c_str(), 0644), 0);
         },
         "Sign"},
        {"PkgInfo now a link to a device",
         [](const std::string &p) {
             const std::string pkg = p + "/Contents/PkgInfo";
             unlink(pkg.c_str());
             ASSERT_EQ(symlink("/dev/urandom", pkg.c_str()), 0);
         },
         "Sign"},
        {"PkgInfo rewritten", [](const std::string &p) {
             zavtest::writeFile(p + "/Contents/PkgInfo", "APPLNewC");
         }, "NewC"},
    };
    int n = 0;
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        // Two bundles alike, one for each way of asking, each asked twice
        // within one call's answers with the change in between.
        Answer answers[2][2];
        for (int way = 0; way < 2; ++way) {
            // The number rises with each way of asking, so the second way starts from an unchanged
            // bundle and not from the one the first has already altered.
            std::string p = at("Changed" + std::to_string(n++) + ".app");
            zavtest::makeBundle(p, sigPlist("Sign"), "MrGl");
            auto path = cfstr(p);
            // Way 0 is the pair of calls and way 1 the single one, so answers[1][k] is compared
            // with answers[0][k] below.
            auto ask = way == 0 ? reference : oneCall;
            ZAVCompatFileAnswersBegin();
            answers[way][0] = ask(path.get());
            c.change(p);
            answers[way][1] = ask(path.get());
            ZAVCompatFileAnswersEnd();
        }
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(answers[1][k], answers[0][k]) << k << ": " << show(answers[1][k]) << " vs "
                                                    << show(answers[0][k]);
        // Before the change each bundle gives MrGl from PkgInfo. A later Sign therefore means that
        // PkgInfo was looked at again and passed over.
        EXPECT_EQ(answers[1][0], (Answer{noErr, code("MrGl")})) << show(answers[1][0]);
        EXPECT_EQ(answers[1][1], (Answer{noErr, *c.creator ? code(c.creator) : 0u}))
            << show(answers[1][1]);
    }
}

} // namespace
