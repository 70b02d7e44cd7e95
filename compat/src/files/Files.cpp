// File Manager references and the local domain's standard folders.
//
// An FSRef names an entry of a process-wide table of paths plus the device
// and inode the object had when the reference was made, so a reference to an
// object that was since replaced is refused. An FSSpec names its parent
// folder by that folder's table id and carries the last component as a
// Pascal string.

#include "files/FilesInternal.hpp"
#include "core/ProcessLocks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

using namespace zavfs;

namespace {

constexpr uint32_t kRefMagic = 0x5A415646; // "ZAVF"
// Table ids start above the small numbers classic Mac folder ids give
// special meaning (0 none, 1 above the root, 2 the root).
constexpr uint32_t kFirstID = 16;
constexpr size_t kMaxPaths = size_t(1) << 24;

struct RefData {
    uint32_t magic;
    uint32_t id;
    uint64_t dev;
    uint64_t ino;
};
static_assert(sizeof(RefData) <= sizeof(FSRef));

class PathTable {
  public:
    // The id of a path, added when new; 0 when the table is full.
    uint32_t intern(const std::string &path)
    {
        zavcf::ProcessLockHold hold(zavcf::ProcessLock::PathTable);
        auto it = ids_.find(path);
        if (it != ids_.end()) return it->second;
        if (paths_.size() >= kMaxPaths) return 0;
        paths_.push_back(path);
        uint32_t id = uint32_t(paths_.size() - 1) + kFirstID;
        ids_.emplace(path, id);
        return id;
    }
    std::optional<std::string> lookup(uint32_t id)
    {
        zavcf::ProcessLockHold hold(zavcf::ProcessLock::PathTable);
        if (id < kFirstID || id - kFirstID >= paths_.size()) return std::nullopt;
        return paths_[id - kFirstID];
    }

  private:
    std::vector<std::string> paths_;
    std::unordered_map<std::string, uint32_t> ids_;
};

// Never destroyed: references may be used from static destructors.
__attribute__((init_priority(101))) zavcf::Unending<PathTable> gTable;

PathTable &table()
{
    return gTable.get();
}

OSErr errFromErrno(int e)
{
    switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return fnfErr;
    case EACCES:
    case EPERM:
        return permErr;
    case ENOMEM:
        return memFullErr;
    default:
        return ioErr;
    }
}

// Fills ref for the existing object at a normalized path.
OSErr makeRef(const std::string &path, FSRef *ref, struct stat *stOut = nullptr)
{
    struct stat st;
    if (statPath(path, &st) != 0) return errFromErrno(errno);
    uint32_t id = table().intern(path);
    if (id == 0) return memFullErr;
    RefData d{kRefMagic, id, uint64_t(st.st_dev), uint64_t(st.st_ino)};
    std::memset(ref, 0, sizeof *ref);
    std::memcpy(ref->hidden, &d, sizeof d);
    if (stOut) *stOut = st;
    return noErr;
}

// The path of a reference whose object still exists as the same object.
OSErr resolveRef(const FSRef *ref, std::string &path, struct stat *stOut = nullptr)
{
    if (!ref) return paramErr;
    RefData d;
    std::memcpy(&d, ref->hidden, sizeof d);
    if (d.magic != kRefMagic) return paramErr;
    auto p = table().lookup(d.id);
    if (!p) return paramErr;
    struct stat st;
    if (statPath(*p, &st) != 0) return errFromErrno(errno);
    if (uint64_t(st.st_dev) != d.dev || uint64_t(st.st_ino) != d.ino) return fnfErr;
    path = std::move(*p);
    if (stOut) *stOut = st;
    return noErr;
}

// Makes the entry of a new folder durable: its parent is synced, as a
// save syncs the store's folder after its rename. Some file systems cannot
// sync a folder (EINVAL); any other failure is the making's failure, with
// errno set.
bool syncFolder(const std::string &folder)
{
    const int fd = zavcf::restartable(
        [&] { return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return false;
    const bool synced =
        zavcf::restartable([&] { return fsync(fd); }) == 0 || errno == EINVAL || errno == ENOTSUP;
    const int error = errno;
    close(fd);
    errno = error;
    return synced;
}

// mkdir -p with mode 0755 for each folder made (whatever the umask). Each
// folder made is durable before this returns: a save reported done must not
// vanish with its folder in a crash. One that another process made meanwhile
// (EEXIST) is synced too: its maker may not have come to it yet.
bool makeFolders(const std::string &path)
{
    struct stat st;
    if (statPath(path, &st) == 0) return S_ISDIR(st.st_mode);
    if (path == "/") return false;
    const std::string parent = parentPath(path);
    if (!makeFolders(parent)) return false;
    const int made = zavcf::restartable([&] { return mkdir(path.c_str(), 0755); });
    const int error = errno;
    // The folder's absence is among the answers remembered.
    forgetFileAnswers();
    if (made != 0) {
        if (error != EEXIST) return false;
    } else {
        zavcf::restartable([&] { return chmod(path.c_str(), 0755); });
    }
    if (!syncFolder(parent)) return false;
    return statPath(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Converts a name to UTF-16 for an HFSUniStr255; false when it is not UTF-8
// or longer than 255 units.
bool toUniStr(const std::string &name, HFSUniStr255 *out)
{
    CFStringRef s = zavcf::isValidUTF8(name) ? zavcf::makeString(name) : nullptr;
    if (!s) return false;
    CFIndex len = CFStringGetLength(s);
    bool ok = len <= 255;
    if (ok) {
        out->length = UInt16(len);
        CFStringGetCharacters(s, CFRangeMake(0, len), out->unicode);
    }
    CFRelease(s);
    return ok;
}

} // namespace

OSErr FSFindFolder(SInt16 vRefNum, OSType folderType, Boolean createFolder, FSRef *foundRef)
try {
    if (!foundRef) return paramErr;
    if (vRefNum != kLocalDomain) return fnfErr;
    zavsys::LocalDomain domain = localDomain();
    std::string folder;
    bool mayCreate = false;
    switch (folderType) {
    case kPreferencesFolderType:
        folder = std::move(domain.preferences);
        mayCreate = createFolder != 0;
        break;
    case kApplicationsFolderType:
        folder = std::move(domain.applications);
        break;
    default:
        return fnfErr;
    }
    struct stat st;
    if (statPath(folder, &st) != 0) {
        if (!mayCreate || !makeFolders(folder)) return fnfErr;
    } else if (!S_ISDIR(st.st_mode)) {
        return fnfErr;
    }
    return makeRef(folder, foundRef);
}
ZAV_C_BOUNDARY(memFullErr)

OSStatus FSPathMakeRef(const UInt8 *path, FSRef *ref, Boolean *isDirectory)
try {
    if (!path || !ref) return paramErr;
    auto norm = normalizePath(reinterpret_cast<const char *>(path));
    if (!norm) return fnfErr;
    struct stat st;
    OSErr err = makeRef(*norm, ref, &st);
    if (err == noErr && isDirectory) *isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
    return err;
}
ZAV_C_BOUNDARY(memFullErr)

namespace zavfs {

OSErr pathOfRef(const FSRef *ref, std::string &path)
{
    return resolveRef(ref, path);
}

} // namespace zavfs

OSStatus FSRefMakePath(const FSRef *ref, UInt8 *path, UInt32 maxPathSize)
try {
    if (!path || maxPathSize == 0) return paramErr;
    std::string p;
    OSErr err = resolveRef(ref, p);
    if (err != noErr) return err;
    if (p.size() + 1 > maxPathSize) return paramErr;
    std::memcpy(path, p.c_str(), p.size() + 1);
    return noErr;
}
ZAV_C_BOUNDARY(memFullErr)

OSErr FSGetCatalogInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo *,
                       HFSUniStr255 *outName, FSSpec *fsSpec, FSRef *parentRef)
try {
    // No catalogue field is kept here.
    if (whichInfo != kFSCatInfoNone) return paramErr;
    std::string path;
    OSErr err = resolveRef(ref, path);
    if (err != noErr) return err;

    // The root names itself, with an empty name, as a classic folder does.
    std::string parent = path == "/" ? path : parentPath(path);
    std::string name = path == "/" ? std::string() : lastComponent(path);

    FSSpec spec{};
    if (fsSpec) {
        if (name.size() > 63) return bdNamErr;
        uint32_t parID = table().intern(parent);
        if (parID == 0 || parID > uint32_t(INT32_MAX)) return memFullErr;
        spec.vRefNum = -1;
        spec.parID = SInt32(parID);
        spec.name[0] = static_cast<unsigned char>(name.size());
        std::memcpy(spec.name + 1, name.data(), name.size());
    }
    HFSUniStr255 uni{};
    if (outName && !toUniStr(name, &uni)) return bdNamErr;
    FSRef parentFSRef;
    if (parentRef) {
        err = makeRef(parent, &parentFSRef);
        if (err != noErr) return err;
    }
    if (fsSpec) *fsSpec = spec;
    if (outName) *outName = uni;
    if (parentRef) *parentRef = parentFSRef;
    return noErr;
}
ZAV_C_BOUNDARY(memFullErr)

OSErr FSpMakeFSRef(const FSSpec *source, FSRef *newRef)
try {
    if (!source || !newRef) return paramErr;
    size_t len = source->name[0];
    if (len > 63) return bdNamErr;
    std::string name(reinterpret_cast<const char *>(source->name + 1), len);
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return bdNamErr;
    if (source->parID <= 0) return dirNFErr;
    auto parent = table().lookup(uint32_t(source->parID));
    if (!parent) return dirNFErr;
    std::string path = name.empty() ? *parent : joinPath(*parent, name);
    return makeRef(path, newRef);
}
ZAV_C_BOUNDARY(memFullErr)

Boolean CFURLGetFSRef(CFURLRef url, FSRef *fsRef)
try {
    const std::string *path = filePathOf(url);
    if (!path || !fsRef) return false;
    return makeRef(*path, fsRef) == noErr;
}
ZAV_C_BOUNDARY(false)

CFURLRef CFURLCreateFromFSRef(CFAllocatorRef, const FSRef *fsRef)
try {
    std::string path;
    struct stat st;
    if (resolveRef(fsRef, path, &st) != noErr) return nullptr;
    return makeFileURL(std::move(path), S_ISDIR(st.st_mode));
}
ZAV_C_BOUNDARY(nullptr)
