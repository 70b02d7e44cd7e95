// Helpers shared by the URL, File Manager, whole-file, bundle, Launch
// Services and file manager sources: path text, file URLs, property lists
// read from files, references, stat and lstat within a call, folders.
#pragma once

#include "common/LocalDomain.hpp"
#include "core/Object.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zavfs {

// The UTF-8 text of a string, or nullopt for NULL.
std::optional<std::string> utf8Of(CFStringRef s);

// An absolute path with repeated and trailing slashes removed ("/" stays
// "/"); a relative path is taken from the current folder. "." and ".."
// components are kept as given and symbolic links are not resolved.
// nullopt for an empty path, a path holding a NUL byte, or when the current
// folder cannot be read.
std::optional<std::string> normalizePath(std::string_view path);

// "a" + "/" + "b" without doubling the slash after the root.
std::string joinPath(const std::string &folder, std::string_view name);
// The folder part of a normalized path ("/" for "/a" and for "/").
std::string parentPath(const std::string &path);
// The last component of a normalized path ("/" for "/").
std::string lastComponent(const std::string &path);

// A new file URL on an already normalized path.
CFURLRef makeFileURL(std::string normalizedPath, bool isDirectory);
// The path of a file URL, or nullptr for anything else.
const std::string *filePathOf(CFURLRef url);

// The property list in the regular file at path (ZAVCompatReadFile's
// options), read into the parser's own buffer: 0 with the tree in *plist, or
// with NULL there (and the reason in *error, when given) when the file holds
// none; otherwise an errno, EFBIG above maxBytes. Memory that runs out
// throws std::bad_alloc. With onlyKey, a top-level dictionary is built with
// only the entries under that key (zavcf::plist::readDescriptor). *opened,
// when given, gets what fstat said of the file opened (zeroed when none was).
int readPropertyListFile(const char *path, UInt32 options, size_t maxBytes,
                         CFOptionFlags mutability, CFPropertyListRef *plist, std::string *error,
                         const std::string *onlyKey = nullptr, struct stat *opened = nullptr);

// The path of a reference whose object still exists as the same object.
OSErr pathOfRef(const FSRef *ref, std::string &path);

// stat and lstat, answered by this thread's memo while one is open
// (ZAVCompatFileAnswersBegin); -1 with errno set on failure, as the calls.
int statPath(const std::string &path, struct stat *st);
int lstatPath(const std::string &path, struct stat *st);
// True when this thread's memo holds a successful look at `below` within
// `path`: the kernel walked through `path` (links followed) as a folder then,
// which is what stat of `path` tells. False without a memo or such a look.
bool walkedAsFolder(const std::string &path, std::string_view below);
// After this layer changed the file system: every answer is asked again.
void forgetFileAnswers();

// The local domain's layout and folders, read from ZAV_LOCAL_DOMAIN_ROOT on
// every call, with the Linux folders this library was built with
// (LinuxFolders.cpp).
zavsys::LocalDomain localDomain();

// A folder being read, closed on every way out (memory that runs out in
// the middle of a walk included).
class Folder {
  public:
    // Takes the descriptor over: it is closed with the folder, or at once
    // when no folder can be made of it.
    explicit Folder(int fd) : dir_(fd >= 0 ? fdopendir(fd) : nullptr)
    {
        if (!dir_ && fd >= 0) ::close(fd);
    }
    ~Folder()
    {
        if (dir_) closedir(dir_);
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    explicit operator bool() const { return dir_ != nullptr; }
    int fd() const { return dirfd(dir_); }
    // The next entry; NULL at the end, or when the folder cannot be read on.
    struct dirent *next()
    {
        return zavcf::restartable([&] { return readdir(dir_); });
    }

  private:
    DIR *dir_;
};

// True when a string ends with the suffix.
inline bool endsWith(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace zavfs
