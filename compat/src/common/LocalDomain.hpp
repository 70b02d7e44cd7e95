// The local domain's folders: which of the two layouts a process uses, and
// where the Preferences folder, the Applications folder and the debug marker
// lie in it. The compat layer (FSFindFolder), the library (the debug marker)
// and the tool (`zavrec where`) each pass the Linux folders compiled into
// them, from the same CMake cache variables, so the rule itself is written
// once, here.
//
// ZAV_LOCAL_DOMAIN_ROOT, read on every call:
// - unset or empty: the Linux folders. An empty value names no folder, and
//   taking it for the current folder or for "/" would put a store where
//   nobody looks for it.
// - a folder R: the Mac layout below R (R/Library/Preferences,
//   R/Applications, R/Users/Shared/.debug). A relative R is taken from the
//   current folder, as a relative path is.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace zavsys {

// The Linux folders one library or program was built with (absolute paths).
struct LinuxFolders {
    const char *preferences;
    const char *applications;
    const char *debugMarker;
};

struct LocalDomain {
    enum class Layout { Linux, Mac };
    Layout layout = Layout::Linux;
    // Linux: whether ZAV_LOCAL_DOMAIN_ROOT is set (to the empty text).
    bool rootSetEmpty = false;
    // Mac: the root, absolute, with no doubled or trailing slash ("/" stays).
    std::string root;
    std::string preferences, applications, debugMarker;
};

namespace detail {

// The root as an absolute path without doubled or trailing slashes; a
// relative one as it is when the current folder cannot be told.
inline std::string absoluteRoot(const std::string &given)
{
    std::string full;
    if (given.front() != '/') {
        std::vector<char> buf(4096);
        while (!getcwd(buf.data(), buf.size())) {
            if (errno != ERANGE || buf.size() > (1u << 20)) return given;
            buf.resize(buf.size() * 2);
        }
        full = buf.data();
        full += '/';
    }
    full += given;
    std::string out;
    out.reserve(full.size());
    for (char c : full)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

inline std::string below(const std::string &root, const char *rest)
{
    return (root == "/" ? std::string() : root) + "/" + rest;
}

} // namespace detail

// Memory that runs out throws std::bad_alloc.
inline LocalDomain localDomain(const LinuxFolders &linuxFolders)
{
    LocalDomain d;
    const char *root = std::getenv("ZAV_LOCAL_DOMAIN_ROOT");
    if (!root || !*root) {
        d.rootSetEmpty = root != nullptr;
        d.preferences = linuxFolders.preferences;
        d.applications = linuxFolders.applications;
        d.debugMarker = linuxFolders.debugMarker;
        return d;
    }
    d.layout = LocalDomain::Layout::Mac;
    d.root = detail::absoluteRoot(root);
    d.preferences = detail::below(d.root, "Library/Preferences");
    d.applications = detail::below(d.root, "Applications");
    d.debugMarker = detail::below(d.root, "Users/Shared/.debug");
    return d;
}

} // namespace zavsys
