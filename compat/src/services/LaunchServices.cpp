// Launch Services: an item's kind and creator code, and the application
// preferred for a creator code.

#include "services/ServicesInternal.hpp"
#include "common/VersionText.hpp"
#include "common/FileAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

using namespace zavfs;

namespace {

// The four bytes of a code, the first in the most significant byte.
OSType codeFromBytes(const char *p)
{
    return (OSType(UInt8(p[0])) << 24) | (OSType(UInt8(p[1])) << 16) | (OSType(UInt8(p[2])) << 8) |
           OSType(UInt8(p[3]));
}

// A four-character code held as a string of exactly four bytes.
std::optional<OSType> codeFromString(CFTypeRef value)
{
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
    const std::string &s = zavcf::str(value)->utf8;
    if (s.size() != 4) return std::nullopt;
    return codeFromBytes(s.data());
}

bool hasPackageSuffix(const std::string &name)
{
    for (const char *suffix : {".app", ".bundle", ".plugin", ".framework"})
        if (name.size() > std::strlen(suffix) && endsWith(name, suffix)) return true;
    return false;
}

bool isRegularFile(const std::string &path)
{
    struct stat st;
    return statPath(path, &st) == 0 && S_ISREG(st.st_mode);
}

// What is known of a folder, its information dictionary read once.
class FolderFacts {
  public:
    explicit FolderFacts(std::string path) : path_(std::move(path)) {}
    FolderFacts(const FolderFacts &) = delete;
    FolderFacts &operator=(const FolderFacts &) = delete;

    CFDictionaryRef info()
    {
        if (!infoRead_) {
            info_.reset(copyInfoDictionary(path_));
            infoRead_ = true;
        }
        return info_.get();
    }
    CFTypeRef value(const char *key)
    {
        CFDictionaryRef d = info();
        if (!d) return nullptr;
        zavsys::CFRef<CFStringRef> k(zavcf::makeString(key));
        return k ? CFDictionaryGetValue(d, k.get()) : nullptr;
    }
    bool isPackage()
    {
        return hasPackageSuffix(lastComponent(path_)) ||
               isRegularFile(joinPath(path_, "Contents/Info.plist"));
    }
    bool isApplication()
    {
        if (!isPackage()) return false;
        if (endsWith(lastComponent(path_), ".app")) return true;
        auto type = codeFromString(value("CFBundlePackageType"));
        return type && *type == codeFromBytes("APPL");
    }
    // Type and creator: Contents/PkgInfo first, then the dictionary. A
    // caller that has just looked at the PkgInfo gives its path and look.
    void typeAndCreator(OSType &type, OSType &creator, const std::string *pkgPath = nullptr,
                        const struct stat *seen = nullptr)
    {
        std::string pkg;
        type = creator = 0;
        bool havePkg =
            pkgPath ? readRegularFile(*pkgPath, 8, pkg, true, seen)
                    : readRegularFile(joinPath(path_, "Contents/PkgInfo"), 8, pkg, true);
        if (havePkg && pkg.size() >= 4) type = codeFromBytes(pkg.data());
        if (havePkg && pkg.size() >= 8) creator = codeFromBytes(pkg.data() + 4);
        if (type == 0) type = codeFromString(value("CFBundlePackageType")).value_or(0);
        if (creator == 0) creator = codeFromString(value("CFBundleSignature")).value_or(0);
    }

  private:
    std::string path_;
    bool infoRead_ = false;
    zavsys::CFRef<CFDictionaryRef> info_;
};

OSStatus itemInfo(const std::string &path, LSRequestedInfo which, LSItemInfoRecord *out)
{
    struct stat lst, st;
    if (lstatPath(path, &lst) != 0) return fnfErr;
    bool isLink = S_ISLNK(lst.st_mode);
    // A dangling link is described as the link itself.
    if (!isLink || statPath(path, &st) != 0) st = lst;
    bool isDir = S_ISDIR(st.st_mode);
    std::string name = lastComponent(path);

    LSItemInfoRecord rec{};
    FolderFacts facts(path);
    if (which & (kLSRequestBasicFlagsOnly | kLSRequestAppTypeFlags | kLSRequestAllFlags)) {
        LSItemInfoFlags flags = isDir ? kLSItemInfoIsContainer : kLSItemInfoIsPlainFile;
        if (isLink) flags |= kLSItemInfoIsSymlink;
        if (name.size() > 1 && name[0] == '.' && name != "..") flags |= kLSItemInfoIsInvisible;
        if (isDir && facts.isPackage()) {
            flags |= kLSItemInfoIsPackage;
            if (facts.isApplication()) flags |= kLSItemInfoIsApplication;
        }
        rec.flags = flags;
    }
    if (which & kLSRequestTypeCreator) {
        if (isDir) {
            facts.typeAndCreator(rec.filetype, rec.creator);
        } else if (S_ISREG(st.st_mode)) {
            // The Finder-info block: type, then creator.
            char finfo[64];
            ssize_t n = zavcf::restartable([&] {
                return getxattr(path.c_str(), "user.com.apple.FinderInfo", finfo, sizeof finfo);
            });
            if (n >= 4) rec.filetype = codeFromBytes(finfo);
            if (n >= 8) rec.creator = codeFromBytes(finfo + 4);
        }
    }
    if (which & kLSRequestExtension) {
        size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
            std::string ext = name.substr(dot + 1);
            if (zavcf::isValidUTF8(ext)) rec.extension = zavcf::makeString(ext);
        }
    }
    *out = rec;
    return noErr;
}

// A version text as the library reads it into a numeric version
// (common/VersionText.hpp); none for a value that is not a string.
std::optional<uint32_t> numericVersionOfText(CFTypeRef value)
{
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
    return zavsys::numericVersionOfText(zavcf::str(value)->utf8);
}

// The version of an application bundle as the library reads it;
// nullopt when there is none.
std::optional<uint32_t> bundleVersion(FolderFacts &facts)
{
    CFTypeRef numeric = facts.value("CFBundleNumericVersion");
    SInt32 v;
    if (numeric && CFGetTypeID(numeric) == CFNumberGetTypeID() &&
        CFNumberGetValue(static_cast<CFNumberRef>(numeric), kCFNumberSInt32Type, &v)) {
        if (uint32_t(v) == 0xFFFFFFFFu) return std::nullopt; // the "no version" value
        return uint32_t(v);
    }
    for (const char *key :
         {"CFBundleVersion", "CFBundleShortVersionString", "CFBundleLongVersionString"})
        if (auto n = numericVersionOfText(facts.value(key))) return n;
    return std::nullopt;
}

constexpr int kMaxWalkDepth = 32;
constexpr size_t kMaxWalkEntries = 200000;

struct Candidate {
    std::string path;
    std::optional<uint32_t> version;
};

bool better(const Candidate &a, const Candidate &b)
{
    if (a.version != b.version) return a.version > b.version; // none is lowest
    return a.path < b.path;
}

void findApplications(const std::string &folder, int dirfd, int depth, OSType creator,
                      size_t &entries, std::optional<Candidate> &best)
{
    Folder dir(dirfd);
    if (!dir) return;
    std::vector<std::string> names;
    while (struct dirent *e = dir.next()) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        if (++entries > kMaxWalkEntries) break;
        names.emplace_back(e->d_name);
    }
    for (const std::string &name : names) {
        struct stat st;
        // Links to folders are not followed: the folder itself is seen only
        // where it really lies.
        if (zavcf::restartable(
                [&] { return fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        std::string path = joinPath(folder, name);
        FolderFacts facts(path);
        if (facts.isPackage()) {
            // Never look inside a package.
            if (!facts.isApplication()) continue;
            OSType type, code;
            facts.typeAndCreator(type, code);
            if (code != creator) continue;
            Candidate c{path, bundleVersion(facts)};
            if (!best || better(c, *best)) best = std::move(c);
            continue;
        }
        if (depth + 1 >= kMaxWalkDepth) continue;
        int sub = zavcf::restartable([&] {
            return openat(dir.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        });
        if (sub < 0) continue; // unreadable: skipped
        findApplications(path, sub, depth + 1, creator, entries, best);
    }
}

} // namespace

OSStatus LSCopyItemInfoForURL(CFURLRef inURL, LSRequestedInfo inWhichInfo,
                              LSItemInfoRecord *outItemInfo)
try {
    const std::string *path = filePathOf(inURL);
    if (!path || !outItemInfo) return paramErr;
    return itemInfo(*path, inWhichInfo, outItemInfo);
}
ZAV_C_BOUNDARY(memFullErr)

OSStatus LSCopyItemInfoForRef(const FSRef *inItemRef, LSRequestedInfo inWhichInfo,
                              LSItemInfoRecord *outItemInfo)
try {
    if (!inItemRef || !outItemInfo) return paramErr;
    std::string path;
    OSStatus err = pathOfRef(inItemRef, path);
    if (err != noErr) return err;
    // As FSRefMakePath into a buffer of at most a megabyte.
    if (path.size() >= (1u << 20)) return paramErr;
    return itemInfo(path, inWhichInfo, outItemInfo);
}
ZAV_C_BOUNDARY(memFullErr)

OSStatus ZAVCompatGetCreatorAtPath(CFStringRef path, OSType *outCreator)
try {
    if (!outCreator) return paramErr;
    *outCreator = 0;
    // NSFileManagerFileExistsAtPath's text, and FSPathMakeRef's path.
    auto text = utf8Of(path);
    if (!text || text->empty() || text->find('\0') != std::string::npos) return fnfErr;
    auto norm = normalizePath(*text);
    if (!norm || norm->size() >= (1u << 20)) return norm ? paramErr : fnfErr;
    // A regular Contents/PkgInfo below a path written as it is normalized
    // tells that the path names a folder (it was walked through as one):
    // the folder's own look is not needed. Anything else is answered the
    // long way, by the same looks as the existence test and Launch
    // Services'.
    struct stat st;
    std::string pkgPath;
    if (*norm != *text || statPath(pkgPath = joinPath(*norm, "Contents/PkgInfo"), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        if (statPath(*text, &st) != 0) return fnfErr;
        LSItemInfoRecord rec{};
        OSStatus err = itemInfo(*norm, kLSRequestTypeCreator, &rec);
        if (err == noErr) *outCreator = rec.creator;
        return err;
    }
    FolderFacts facts(*norm);
    OSType type;
    facts.typeAndCreator(type, *outCreator, &pkgPath, &st);
    return noErr;
}
ZAV_C_BOUNDARY(memFullErr)

OSStatus LSFindApplicationForInfo(OSType inCreator, CFStringRef inBundleID, CFStringRef inName,
                                  FSRef *outAppRef, CFURLRef *outAppURL)
try {
    if (inBundleID || inName || inCreator == 0) return paramErr;
    // Memory that runs out is memFullErr, never "not found".
    FSRef apps;
    OSErr err = FSFindFolder(kLocalDomain, kApplicationsFolderType, kDontCreateFolder, &apps);
    if (err != noErr) return err == memFullErr ? OSStatus(memFullErr) : kLSApplicationNotFoundErr;
    std::vector<UInt8> buf(PATH_MAX + 1);
    err = FSRefMakePath(&apps, buf.data(), UInt32(buf.size()));
    if (err != noErr) return err == memFullErr ? OSStatus(memFullErr) : kLSApplicationNotFoundErr;
    std::string folder(reinterpret_cast<const char *>(buf.data()));
    int fd = zavcf::restartable(
        [&] { return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return kLSApplicationNotFoundErr;
    size_t entries = 0;
    std::optional<Candidate> best;
    findApplications(folder, fd, 0, inCreator, entries, best);
    if (!best) return kLSApplicationNotFoundErr;
    FSRef ref;
    if (outAppRef) {
        OSStatus err =
            FSPathMakeRef(reinterpret_cast<const UInt8 *>(best->path.c_str()), &ref, nullptr);
        if (err != noErr) return err;
        *outAppRef = ref;
    }
    if (outAppURL) *outAppURL = makeFileURL(best->path, true);
    return noErr;
}
ZAV_C_BOUNDARY(memFullErr)
