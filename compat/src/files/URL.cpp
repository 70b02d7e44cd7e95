// File URLs: an absolute POSIX path and a directory flag. Other URL text is
// kept as given, without a path.

#include "files/FilesInternal.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace zavfs {

// Builds file URLs from paths or URL text and takes them apart again. A path coming in passes
// through normalizePath and is stored by makeFileURL; functions that need it back go through
// filePathOf, which gives null for URLs that only hold text. CFURLCreateWithString decodes percent
// escapes on the way in, and CFURLGetString encodes them on the way out, caching the string in the
// URL object until its destructor releases it. The file system is not consulted, except for the
// current folder when a path is relative.
std::optional<std::string> utf8Of(CFStringRef s)
{
    if (!zavcf::isType(s, zavcf::kTypeIDString)) return std::nullopt;
    return zavcf::str(s)->utf8;
}

// The buffer doubles as long as getcwd reports ERANGE. From a PATH_MAX of 4096 it grows up to 2
// MiB, the first size above the 1 MiB limit, and a failure there ends the search.
static std::optional<std::string> currentFolder()
{
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        if (getcwd(buf.data(), buf.size())) return std::string(buf.data());
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

// The result is absolute, has no doubled slash and ends in one only when it is "/". With the
// current folder "/home", "a//b/" becomes "/home/a/b". "." and ".." stay, since dropping them
// could name another file where links are involved. An embedded NUL is refused because C calls
// would cut the path there.
std::optional<std::string> normalizePath(std::string_view path)
{
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    // Most paths are normalized already: absolute, no doubled slash, none
    // at the end.
    if (path.front() == '/' && path.find("//") == std::string_view::npos &&
        (path.size() == 1 || path.back() != '/'))
        return std::string(path);
    std::string full;
    // A relative path is fixed to the current folder here, so a later chdir does not change what
    // the URL names.
    if (path.front() != '/') {
        auto cwd = currentFolder();
        if (!cwd) return std::nullopt;
        full = *cwd;
        // When the current folder is "/" this gives "//", which the loop below collapses.
        full += '/';
    }
    full += path;
    std::string out;
    out.reserve(full.size());
    for (char c : full) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    // The size test keeps the single slash of the root.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// A name with a leading slash leaves a doubled one in the result, so callers pass it through
// normalizePath.
std::string joinPath(const std::string &folder, std::string_view name)
{
    std::string r = folder;
    if (r.empty() || r.back() != '/') r += '/';
    r += name;
    return r;
}

// Expects a normalized path: "/a/b" gives "/a", while "/a" and "/" both give "/".
std::string parentPath(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string lastComponent(const std::string &path)
{
    if (path == "/") return "/";
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Stores the path unchecked, so the caller must have normalized it. The directory flag is the
// caller's word.
CFURLRef makeFileURL(std::string normalizedPath, bool isDirectory)
{
    auto *url = new ZAVCFURL();
    url->isFileURL = true;
    url->path = std::move(normalizedPath);
    url->isDirectory = isDirectory;
    return url;
}

// The pointer leads into the URL object and must not be used after the URL is released.
const std::string *filePathOf(CFURLRef url)
{
    if (!zavcf::isType(url, zavcf::kTypeIDURL) || !url->isFileURL) return nullptr;
    return &url->path;
}

} // namespace zavfs

using namespace zavfs;

// The cache holds a reference of its own, which CFURLGetString hands out without retaining it.
ZAVCFURL::~ZAVCFURL()
{
    if (CFStringRef s = cachedString.load()) CFRelease(s);
}

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding; nullopt for a broken escape.
std::optional<std::string> percentDecode(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt; // fewer than two hex digits left
        int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, an 'A'. "%00" gives a NUL, which normalizePath refuses
        // later.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// The characters a path keeps unescaped in URL text; everything else (space,
// '%', '?', '#', controls, bytes from 0x80 up) is percent-encoded.
bool keptInPath(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating NUL of its list, hence the separate test for '\0'.
    return std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr && c != '\0';
}

std::string percentEncodePath(const std::string &path)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size() + 16);
    // The bytes must be unsigned: a negative char would make c >> 4 a negative index into digits.
    // Byte 0xC3 becomes "%C3".
    for (unsigned char c : path) {
        if (keptInPath(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Only s is folded to lower case, so prefix must be given in lower case.
bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// A URL text names a scheme when letters, digits, '+', '-' or '.' run up to a
// ':' that comes before any '/'.
bool hasScheme(std::string_view s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == ':') return i > 0;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        // A '/' ends the search here, so "a/b:c" has no scheme.
        if (!ok) return false;
    }
    return false;
}

CFURLRef makeTextURL(std::string text)
{
    auto *url = new ZAVCFURL();
    url->isFileURL = false;
    url->urlString = std::move(text);
    return url;
}

// The path part of a URL text, cut at a query or fragment, percent-decoded
// and normalized; nullopt when it cannot be a file path.
std::optional<std::pair<std::string, bool>> decodeFilePath(std::string_view encoded,
                                                           const std::string *baseFolder)
{
    // The cut comes before decoding, so an escaped "%3F" stays in the path as a '?' of the file
    // name.
    size_t cut = encoded.find_first_of("?#");
    if (cut != std::string_view::npos) encoded = encoded.substr(0, cut);
    auto decoded = percentDecode(encoded);
    if (!decoded || decoded->empty()) return std::nullopt;
    // Read before normalizePath removes the trailing slash that carries this information.
    bool isDir = decoded->back() == '/';
    std::string full;
    if (decoded->front() == '/') {
        full = *decoded;
    } else if (baseFolder) {
        full = joinPath(*baseFolder, *decoded);
    } else {
        return std::nullopt;
    }
    auto norm = normalizePath(full);
    if (!norm) return std::nullopt;
    if (*norm == "/") isDir = true;
    return std::make_pair(*norm, isDir);
}

} // namespace

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory)
try {
    if (pathStyle != kCFURLPOSIXPathStyle) return nullptr;
    auto text = utf8Of(filePath);
    if (!text) return nullptr;
    auto norm = normalizePath(*text);
    if (!norm) return nullptr;
    // A trailing slash in the text is dropped without setting the flag; only the argument decides.
    return makeFileURL(std::move(*norm), isDirectory != 0);
}
ZAV_C_BOUNDARY(nullptr)

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8 *buffer,
                                                 CFIndex bufLen, Boolean isDirectory)
try {
    // The length is signed, so zero and negative values must be refused before the cast to size_t.
    // The bytes need not be UTF-8 or end in NUL.
    if (!buffer || bufLen <= 0) return nullptr;
    auto norm =
        normalizePath(std::string_view(reinterpret_cast<const char *>(buffer), size_t(bufLen)));
    if (!norm) return nullptr;
    return makeFileURL(std::move(*norm), isDirectory != 0);
}
ZAV_C_BOUNDARY(nullptr)

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef URLString, CFURLRef baseURL)
try {
    auto text = utf8Of(URLString);
    if (!text) return nullptr;
    std::string_view s = *text;
    if (startsWithNoCase(s, "file://")) {
        std::string_view rest = s.substr(7);
        size_t slash = rest.find('/');
        std::string_view host = rest.substr(0, slash);
        // Only local file URLs carry a path; "file://host/..." stays text.
        if (slash == std::string_view::npos || !(host.empty() || host == "localhost"))
            return makeTextURL(*text);
        auto fp = decodeFilePath(rest.substr(slash), nullptr);
        if (!fp) return nullptr;
        return makeFileURL(std::move(fp->first), fp->second);
    }
    if (startsWithNoCase(s, "file:")) {
        // "file:/path" without an authority.
        std::string_view rest = s.substr(5);
        if (!rest.empty() && rest.front() == '/') {
            auto fp = decodeFilePath(rest, nullptr);
            if (!fp) return nullptr;
            return makeFileURL(std::move(fp->first), fp->second);
        }
        return makeTextURL(*text);
    }
    // A relative reference against a file URL base.
    if (const std::string *basePath = filePathOf(baseURL);
        basePath && !hasScheme(s) && !s.empty()) {
        // "c" against the directory "/a/b" gives "/a/b/c"; against a file of that path it gives
        // "/a/c".
        std::string folder = baseURL->isDirectory ? *basePath : parentPath(*basePath);
        auto fp = decodeFilePath(s, &folder);
        if (!fp) return nullptr;
        return makeFileURL(std::move(fp->first), fp->second);
    }
    return makeTextURL(*text);
}
ZAV_C_BOUNDARY(nullptr)

CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle)
try {
    const std::string *path = filePathOf(anURL);
    if (!path || pathStyle != kCFURLPOSIXPathStyle) return nullptr;
    // File names on Linux are bytes; only UTF-8 ones can be strings.
    if (!zavcf::isValidUTF8(*path)) return nullptr;
    return zavcf::makeString(*path);
}
ZAV_C_BOUNDARY(nullptr)

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8 *buffer, CFIndex maxBufLen)
try {
    const std::string *path = filePathOf(url);
    if (!path || !buffer || maxBufLen <= 0) return false;
    // One byte more for the NUL: a path of 4 bytes needs a buffer of 5. Nothing is written when it
    // does not fit.
    if (path->size() + 1 > size_t(maxBufLen)) return false;
    std::memcpy(buffer, path->c_str(), path->size() + 1);
    return true;
}
ZAV_C_BOUNDARY(false)

CFStringRef CFURLGetString(CFURLRef anURL)
try {
    if (!zavcf::isType(anURL, zavcf::kTypeIDURL)) return nullptr;
    // The returned string belongs to the URL, so callers must not release it. The acquire pairs
    // with the exchange below, making the string's contents visible to this thread.
    if (CFStringRef cached = anURL->cachedString.load(std::memory_order_acquire)) return cached;
    std::string text;
    if (anURL->isFileURL) {
        // Escaping turns bytes that are not UTF-8 into ASCII, so such paths have a URL string
        // although CFURLCopyFileSystemPath gives null for them.
        text = "file://" + percentEncodePath(anURL->path);
        if (anURL->isDirectory && anURL->path != "/") text += '/';
    } else {
        text = anURL->urlString;
    }
    CFStringRef made = zavcf::makeString(text);
    if (!made) return nullptr;
    CFStringRef expected = nullptr;
    // On failure the exchange puts the other thread's string into expected.
    if (!anURL->cachedString.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        // Another thread cached its string first; keep that one.
        CFRelease(made);
        return expected;
    }
    return made;
}
ZAV_C_BOUNDARY(nullptr)

Boolean CFURLHasDirectoryPath(CFURLRef anURL)
{
    if (!zavcf::isType(anURL, zavcf::kTypeIDURL)) return false;
    // The root counts as a directory even when it was created with the flag unset.
    if (anURL->isFileURL) return anURL->isDirectory || anURL->path == "/";
    return !anURL->urlString.empty() && anURL->urlString.back() == '/';
}

// A leading slash does not restart at the root: "/a" with "/b" gives "/a/b". An empty component
// gives the same path with the new flag.
CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url,
                                               CFStringRef pathComponent, Boolean isDirectory)
try {
    const std::string *path = filePathOf(url);
    auto comp = utf8Of(pathComponent);
    if (!path || !comp) return nullptr;
    if (comp->find('\0') != std::string::npos) return nullptr;
    // The component may itself hold slashes (a relative subpath).
    auto norm = normalizePath(joinPath(*path, *comp));
    if (!norm) return nullptr;
    return makeFileURL(std::move(*norm), isDirectory != 0);
}
ZAV_C_BOUNDARY(nullptr)

CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef url)
try {
    const std::string *path = filePathOf(url);
    if (!path) return nullptr;
    // The root has nothing above it and is returned as a new URL.
    if (*path == "/") return makeFileURL("/", true);
    std::string last = lastComponent(*path);
    // Links are not resolved, so the folder above "x/.." or "x/." can only be
    // named by going up once more.
    if (last == ".." || last == ".") return makeFileURL(*path + "/..", true);
    return makeFileURL(parentPath(*path), true);
}
ZAV_C_BOUNDARY(nullptr)

CFStringRef CFURLCopyLastPathComponent(CFURLRef url)
try {
    if (!zavcf::isType(url, zavcf::kTypeIDURL)) return nullptr;
    std::string last;
    if (url->isFileURL) {
        last = lastComponent(url->path);
        if (!zavcf::isValidUTF8(last)) return nullptr;
    } else {
        std::string_view s = url->urlString;
        // Without this, "x/a/" would give an empty component instead of "a".
        while (s.size() > 1 && s.back() == '/')
            s.remove_suffix(1);
        size_t slash = s.rfind('/');
        last = std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
    }
    return zavcf::makeString(last);
}
ZAV_C_BOUNDARY(nullptr)

CFStringRef NSURLPath(CFURLRef url)
try {
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    if (!path) return nullptr;
    // The copy is owned here until the autorelease succeeds, so a failure has to release it.
    if (!NSAutorelease(path)) {
        CFRelease(path);
        return nullptr;
    }
    return path;
}
ZAV_C_BOUNDARY(nullptr)
