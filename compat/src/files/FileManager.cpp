// NSFileManager: existence tests and deep folder listings.

#include "files/FilesInternal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace zavfs;

namespace {

// A hostile tree (very deep, or huge) must not hang a listing.
constexpr int kMaxListDepth = 64;
constexpr size_t kMaxListEntries = 200000;

struct Listing {
    ZAVCFArray *out;
    size_t count = 0;
    bool full() const { return count >= kMaxListEntries; }
};

// Lists the folder open at dirfd (taking it over) under the relative prefix.
void listFolder(int dirfd, const std::string &prefix, int depth, Listing &listing)
{
    Folder dir(dirfd);
    if (!dir) return;
    struct Entry {
        std::string name;
        unsigned char type;
    };
    std::vector<Entry> entries;
    while (struct dirent *e = dir.next()) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        entries.push_back({e->d_name, e->d_type});
        // No folder can add more than the whole listing may hold.
        if (entries.size() > kMaxListEntries) break;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.name < b.name; });
    for (Entry &e : entries) {
        if (listing.full()) break;
        std::string rel = prefix.empty() ? e.name : prefix + "/" + e.name;
        // Only text names can be strings; a name that is not UTF-8 is left
        // out together with what lies below it.
        if (!zavcf::isValidUTF8(rel)) continue;
        // The array takes over the reference made here.
        auto s = zavcf::make<ZAVCFString>(rel);
        listing.out->values.push_back(s.get());
        s.hand();
        ++listing.count;

        bool isDir = e.type == DT_DIR;
        if (e.type == DT_UNKNOWN) {
            struct stat st;
            isDir = zavcf::restartable([&] {
                        return fstatat(dir.fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
                    }) == 0 &&
                    S_ISDIR(st.st_mode);
        }
        if (!isDir || depth + 1 >= kMaxListDepth) continue;
        // O_NOFOLLOW: a folder swapped for a link meanwhile is not entered.
        int sub = zavcf::restartable([&] {
            return openat(dir.fd(), e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        });
        if (sub < 0) continue; // unreadable folders are skipped
        listFolder(sub, rel, depth + 1, listing);
    }
}

} // namespace

Boolean NSFileManagerFileExistsAtPath(CFStringRef path)
try {
    auto text = utf8Of(path);
    if (!text || text->empty() || text->find('\0') != std::string::npos) return false;
    struct stat st;
    return statPath(*text, &st) == 0;
}
ZAV_C_BOUNDARY(false)

CFArrayRef NSFileManagerSubpathsAtPath(CFStringRef path)
try {
    auto text = utf8Of(path);
    if (!text || text->empty() || text->find('\0') != std::string::npos) return nullptr;
    // The folder named may itself be reached through a link.
    auto out = zavcf::make<ZAVCFArray>();
    out->isMutable = true;
    int fd = zavcf::restartable([&] { return open(text->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return nullptr;
    Listing listing{out.get()};
    listFolder(fd, std::string(), 0, listing);
    if (!NSAutorelease(out.get())) return nullptr;
    return out.hand();
}
ZAV_C_BOUNDARY(nullptr)
