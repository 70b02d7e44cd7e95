// Small helpers of every test area that reads or writes the store: fixture
// stores written by Python's plistlib, records, and a stamp of a file that
// tells whether anything touched it.
#pragma once

#include <limits.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.hpp"
#include "ZAVRecLib.h"

namespace fixture {

// A four-character code as the store keeps it: first character in the most
// significant byte, as a signed 32-bit integer.
inline long long code(const char *four)
{
    unsigned v = (unsigned char)four[0] << 24 | (unsigned char)four[1] << 16 |
                 (unsigned char)four[2] << 8 | (unsigned char)four[3];
    return (long long)(int)v;
}

// A Python literal of a record dictionary; `extra` adds more entries
// (", 'appinfo': {...}"), `omit` drops one of the five keys.
inline std::string recDict(const std::string &name, const char *version = "420 ",
                           unsigned information = 0, const std::string &extra = "",
                           const std::string &omit = "", const char *region = "US  ",
                           const char *language = "en  ")
{
    std::vector<std::pair<std::string, std::string>> entries = {
        {"name", "'" + name + "'"},
        {"region", std::to_string(code(region))},
        {"language", std::to_string(code(language))},
        {"version", std::to_string(code(version))},
        {"information", std::to_string((long long)(int)information)},
    };
    std::string s = "{";
    bool first = true;
    for (auto &[k, v] : entries) {
        if (k == omit) continue;
        if (!first) s += ", ";
        s += "'" + k + "': " + v;
        first = false;
    }
    s += extra + "}";
    return s;
}

inline std::string appInfoEntry(const std::string &path, const std::string &creator)
{
    return ", 'appinfo': {'path': '" + path + "', 'creator': '" + creator + "'}";
}

// Whether plistlib reads the store as the Python literal of its root; a
// failure names what it read instead.
inline bool storeIs(const std::string &storePath, const std::string &rootLiteral)
{
    int rc = zavtest::runPython("import plistlib,sys\n"
                                "with open(sys.argv[1],'rb') as f: v=plistlib.load(f)\n"
                                "sys.exit(0 if v == eval(sys.argv[2]) else 1)\n",
                                {storePath, rootLiteral});
    if (rc != 0) ADD_FAILURE() << "store is " << zavtest::plistlibRepr(storePath);
    return rc == 0;
}

// Writes the store from a Python literal of its root.
inline void writeStore(const std::string &storePath, const std::string &rootLiteral)
{
    std::string bytes = zavtest::plistlibDumps(rootLiteral);
    ASSERT_FALSE(bytes.empty()) << rootLiteral;
    zavtest::writeFile(storePath, bytes);
}

inline ZAVRec rec(const char *name, const char *version = "420 ", UInt32 information = 0,
                  const char *region = "US  ", const char *language = "en  ")
{
    ZAVRec r;
    memset(&r, 0, sizeof r);
    memcpy(r.name, name, strnlen(name, sizeof r.name - 1));
    memcpy(r.region, region, 4);
    memcpy(r.language, language, 4);
    memcpy(r.version, version, 4);
    r.information = information;
    return r;
}

// A key record: a name and a recognisable pattern elsewhere, so that a test
// sees what a read left unchanged.
inline ZAVRec request(const char *name)
{
    ZAVRec r;
    memset(&r, 0xA5, sizeof r);
    memset(r.name, 0, sizeof r.name);
    memcpy(r.name, name, strnlen(name, sizeof r.name - 1));
    return r;
}

inline std::string field(const char *bytes, size_t n = 4)
{
    return std::string(bytes, n);
}

// The file's bytes, inode and modification time.
struct Stamp {
    bool exists = false;
    std::string bytes;
    ino_t inode = 0;
    long long mtimeNs = 0;
    bool operator==(const Stamp &) const = default;
};

inline Stamp stamp(const std::string &path)
{
    Stamp s;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.bytes = zavtest::readFile(path);
    s.inode = st.st_ino;
    s.mtimeNs = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return s;
}

// A ZAVAppInfo for the object at path, with the creator code given.
inline ZAVAppInfo appInfoOf(const std::string &path, OSType creator)
{
    ZAVAppInfo info;
    memset(&info, 0, sizeof info);
    info.creator = creator;
    FSRef ref;
    EXPECT_EQ(0, FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr));
    FSSpec spec;
    EXPECT_EQ(0, FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr));
    memcpy(&info.spec, &spec, sizeof spec);
    return info;
}

// The object an FSSpec designates, as a path, or "" when there is none.
inline std::string pathOf(const ZAVAppInfo &info)
{
    FSSpec spec;
    memcpy(&spec, &info.spec, sizeof spec);
    FSRef ref;
    if (FSpMakeFSRef(&spec, &ref) != 0) return "";
    UInt8 buf[PATH_MAX];
    if (FSRefMakePath(&ref, buf, sizeof buf) != 0) return "";
    return reinterpret_cast<char *>(buf);
}

} // namespace fixture
