// Helpers of the write tests: records, and the store as plistlib sees it.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "StoreFixture.hpp"
#include "TestSupport.hpp"
#include "ZAVRecLib.h"

namespace writetest {

inline ZAVRec rec(const char *name, const char *version = "100 ", UInt32 information = 0,
                  const char *region = "US  ", const char *language = "en  ")
{
    return fixture::rec(name, version, information, region, language);
}

// The Python text of a record dictionary as the library should store it;
// the codes are turned into numbers by Python, not by the library's code.
inline std::string dict(const char *name, const char *version = "100 ", long long information = 0,
                        const char *region = "US  ", const char *language = "en  ",
                        const std::string &extra = "")
{
    return std::string("{'name': '") + name + "', 'region': c(b'" + region +
           "'), 'language': c(b'" + language + "'), 'version': c(b'" + version +
           "'), 'information': s(" + std::to_string(information) + ")" + extra + "}";
}

// The repr that plistlibRepr gives for a Python literal, so a store can be
// compared with what is expected of it. c() makes a code's number (first
// byte most significant, signed), s() a 32-bit word's signed value.
inline std::string normalized(const std::string &literal)
{
    std::string out;
    int rc =
        zavtest::runPython("import sys\n"
                           "c=lambda b: int.from_bytes(b,'big',signed=True)\n"
                           "s=lambda w: w-(1<<32) if w>=(1<<31) else w\n"
                           "def norm(x):\n"
                           "  if isinstance(x,dict): return {k:norm(x[k]) for k in sorted(x)}\n"
                           "  if isinstance(x,list): return [norm(e) for e in x]\n"
                           "  return x\n"
                           "sys.stdout.write(repr(norm(eval(sys.argv[1]))))\n",
                           {literal}, &out);
    return rc == 0 ? out : "<bad literal: " + literal + ">";
}

// Writes a store file from a Python literal through plistlib.
inline void writeStore(const std::string &path, const std::string &literal)
{
    std::string bytes = zavtest::plistlibDumps(literal);
    ASSERT_FALSE(bytes.empty()) << literal;
    zavtest::writeFile(path, bytes);
}

// What identifies a file's content and its place on disk: a save replaces
// the file through a rename, so an untouched store keeps its inode.
struct FileState {
    bool exists = false;
    ino_t inode = 0;
    std::string bytes;
    bool operator==(const FileState &o) const
    {
        return exists == o.exists && inode == o.inode && bytes == o.bytes;
    }
};

inline FileState fileState(const std::string &path)
{
    FileState s;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        s.exists = true;
        s.inode = st.st_ino;
        s.bytes = zavtest::readFile(path);
    }
    return s;
}

} // namespace writetest
