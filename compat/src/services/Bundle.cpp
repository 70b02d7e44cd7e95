// Bundles: folders whose information dictionary is Contents/Info.plist, or
// Info.plist at the top when there is no Contents folder.

#include "services/ServicesInternal.hpp"
#include "core/ProcessLocks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <vector>

namespace zavfs {

bool readRegularFile(const std::string &path, size_t maxBytes, std::string &out, bool truncate,
                     const struct stat *seen)
{
    // Look before opening: opening a device can have effects of its own. The
    // object may still change between stat and open, so open non-blocking
    // (a FIFO must not wait for a writer) and check again with fstat.
    struct stat before;
    if (!seen && statPath(path, &before) != 0) return false;
    if (!S_ISREG((seen ? seen : &before)->st_mode)) return false;
    int fd = zavcf::restartable(
        [&] { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0) return false;
    // Closed on every way out, memory that runs out included.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    bool ok = zavcf::restartable([&] { return fstat(fd, &st); }) == 0 && S_ISREG(st.st_mode);
    if (ok && !truncate && uint64_t(st.st_size) > maxBytes) ok = false;
    std::string data;
    if (ok) {
        size_t want = std::min<uint64_t>(uint64_t(st.st_size), maxBytes);
        data.reserve(want);
        char buf[8192];
        // Read until the end, as the file may have changed since fstat.
        for (;;) {
            if (data.size() >= maxBytes) {
                if (!truncate) {
                    char extra;
                    ssize_t n;
                    do
                        n = read(fd, &extra, 1);
                    while (n < 0 && errno == EINTR);
                    if (n != 0) ok = false; // larger than allowed, or unreadable
                }
                break;
            }
            ssize_t n = read(fd, buf, std::min(sizeof buf, maxBytes - data.size()));
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            if (n == 0) break;
            data.append(buf, size_t(n));
        }
    }
    if (ok) out = std::move(data);
    return ok;
}

// Information dictionaries are small; anything larger is not one.
constexpr size_t kMaxInfoPlistBytes = 16u << 20;

CFDictionaryRef copyInfoDictionary(const std::string &bundlePath)
{
    struct stat st;
    std::string contents = joinPath(bundlePath, "Contents");
    // Within a call that has just read the bundle's PkgInfo, Contents is
    // known to be a folder. Had it changed since, the Info.plist's own look
    // and the opened file's check below still tell.
    std::string plistPath = walkedAsFolder(contents, "PkgInfo") ||
                                    (statPath(contents, &st) == 0 && S_ISDIR(st.st_mode))
                                ? joinPath(contents, "Info.plist")
                                : joinPath(bundlePath, "Info.plist");
    // Look before opening: opening a device can have effects of its own.
    if (statPath(plistPath, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    // A dictionary that could not be read for want of memory is not "no
    // dictionary": the failure goes on up (as std::bad_alloc).
    CFPropertyListRef plist = nullptr;
    if (readPropertyListFile(plistPath.c_str(), 0, kMaxInfoPlistBytes, kCFPropertyListImmutable,
                             &plist, nullptr) != 0 ||
        !plist)
        return nullptr;
    if (CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        CFRelease(plist);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(plist);
}

} // namespace zavfs

using namespace zavfs;

ZAVCFBundle::~ZAVCFBundle()
{
    if (info) CFRelease(info);
}

namespace {

// A bundle's dictionary is loaded on first use under
// ProcessLock::InfoDictionary (the main bundle is shared between threads).

// The main bundle lives for the process, and so does its dictionary: take
// the whole tree out of the live-object count.
void makeTreeImmortal(CFTypeRef cf, int depth = 0)
{
    if (!cf || depth > ZAV_PLIST_MAX_DEPTH + 1) return;
    auto *o = const_cast<zavcf::Object *>(zavcf::obj(cf));
    if (o->type == zavcf::kTypeIDDictionary) {
        auto *d = static_cast<ZAVCFDictionary *>(o);
        for (auto &[k, v] : d->entries) {
            if (d->retainsKeys) makeTreeImmortal(k, depth + 1);
            if (d->retainsValues) makeTreeImmortal(v, depth + 1);
        }
    } else if (o->type == zavcf::kTypeIDArray) {
        auto *a = static_cast<ZAVCFArray *>(o);
        if (a->retainsValues)
            for (const void *v : a->values)
                makeTreeImmortal(v, depth + 1);
    }
    o->makeImmortal();
}

// Made once, under ProcessLock::MainBundle.
CFBundleRef gMainBundle = nullptr;
constinit std::atomic<bool> gMainBundleMade{false};

std::string mainBundlePath()
{
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = zavcf::restartable(
        [&] { return readlink("/proc/self/exe", buf.data(), buf.size() - 1); });
    std::string exe;
    if (n > 0 && size_t(n) < buf.size() - 1) exe.assign(buf.data(), size_t(n));
    auto norm = exe.empty() ? normalizePath(".") : normalizePath(exe);
    if (!norm) return "/";
    std::string folder = exe.empty() ? *norm : parentPath(*norm);
    if (folder == "/Contents/MacOS") return "/";
    if (endsWith(folder, "/Contents/MacOS")) return folder.substr(0, folder.size() - 15);
    return folder;
}

} // namespace

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL)
try {
    const std::string *path = filePathOf(bundleURL);
    if (!path) return nullptr;
    // A folder, as the call's look at its Contents/PkgInfo may already have
    // told.
    struct stat st;
    if (!walkedAsFolder(*path, "Contents/PkgInfo") &&
        (statPath(*path, &st) != 0 || !S_ISDIR(st.st_mode)))
        return nullptr;
    auto b = zavcf::make<ZAVCFBundle>();
    b->path = *path;
    return b.hand();
}
ZAV_C_BOUNDARY(nullptr)

CFBundleRef CFBundleGetMainBundle(void)
try {
    // A first look that runs out of memory leaves nothing behind: the next
    // call looks again.
    zavcf::ProcessLocks::initialiseOnce(zavcf::ProcessLock::MainBundle, gMainBundleMade, [] {
        auto b = zavcf::make<ZAVCFBundle>();
        b->path = mainBundlePath();
        b->info = copyInfoDictionary(b->path);
        b->infoLoaded = true;
        if (b->info) makeTreeImmortal(b->info);
        b->makeImmortal();
        gMainBundle = b.hand();
    });
    return gMainBundle;
}
ZAV_C_BOUNDARY(nullptr)

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle)
try {
    if (!zavcf::isType(bundle, zavcf::kTypeIDBundle)) return nullptr;
    zavcf::ProcessLockHold hold(zavcf::ProcessLock::InfoDictionary);
    if (!bundle->infoLoaded) {
        bundle->info = copyInfoDictionary(bundle->path);
        bundle->infoLoaded = true;
    }
    return bundle->info;
}
ZAV_C_BOUNDARY(nullptr)

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key)
try {
    CFDictionaryRef info = CFBundleGetInfoDictionary(bundle);
    if (!info || !key) return nullptr;
    return CFDictionaryGetValue(info, key);
}
ZAV_C_BOUNDARY(nullptr)

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle)
try {
    if (!zavcf::isType(bundle, zavcf::kTypeIDBundle)) return nullptr;
    return makeFileURL(bundle->path, true);
}
ZAV_C_BOUNDARY(nullptr)
