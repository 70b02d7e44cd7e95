// The store file as it lies on disk, read through the compat layer without
// the library's filters: where it is, whether it loads, and what keeps the
// library from reading each record.
#pragma once

#include <ZAVCompat/ZAVCompat.h>

#include "CFRef.hpp"
#include "LocalDomain.hpp"
#include "frame/Call.hpp"
#include "trust/Trust.hpp"

#include <new>

#include <string>
#include <vector>

namespace zavrec {

// Owns one reference (the library's own wrapper, CFRef.hpp).
using zavsys::CFRef;

// The layout and folders in force: the Linux folders, or the Mac layout
// below ZAV_LOCAL_DOMAIN_ROOT (the library's rule, LocalDomain.hpp).
zavsys::LocalDomain localDomain();
// The machine-wide Preferences folder (where the File Manager finds it,
// whether it is there or not) and the store file in it.
std::string preferencesFolder();
std::string storeFileName();
std::string storePath();

// A File Manager or Launch Services result; memory that ran out (memFullErr)
// stops the command as std::bad_alloc.
OSStatus unlessMemFull(OSStatus status);
// A constant key, as CFSTR makes it (which only memory can stop).
CFStringRef constantKey(const char *text);

// A string's text as UTF-8 (empty for NULL), exactly: U+0000 and a lone
// surrogate (Format.hpp, textCharAt) included.
std::string stringText(CFStringRef s);
// A new string holding exactly the text (UTF-8, which may also hold a lone
// surrogate as textCharAt reads it); NULL when it is no such text.
CFRef<CFStringRef> makeString(const std::string &text);
// "string", "number", "list", "dictionary", ... for messages.
std::string typeName(CFTypeRef v);

struct StoreFile {
    enum class State { Missing, Loaded, Unreadable };
    State state = State::Missing;
    std::string path;
    std::string problem; // why it cannot be read, as the end of a sentence
    CFRef<CFDictionaryRef> root;
    // The file as read, when it could be read and its bytes are to be kept.
    std::string bytes;
    bool read = false;           // it could be read and kept: `bytes` is the whole file
    bool isPropertyList = false; // it parses as a property list
};
// The store as readers see it (without the lock); `keepBytes` keeps the
// file's bytes beside the tree, for what only the text shows.
StoreFile loadStore(bool keepBytes = true);

// The application names of the root, sorted bytewise.
std::vector<std::string> applicationNames(CFDictionaryRef root);
// The value under an application name, borrowed; NULL when absent.
CFTypeRef applicationValue(CFDictionaryRef root, const std::string &app);

// What the tool can tell about one element of an application's list.
struct RawRecord {
    long index = 0;
    bool isDictionary = false;
    std::string elementType;
    bool hasName = false; // "name" is a string
    std::string name;
    // Why the record does not decode into a ZAVRec: one sentence per key.
    std::vector<std::string> decodeProblems;
    // Why the plain reads pass it over (application file, minimum version).
    std::vector<std::string> trustProblems;
    // "appinfo" that is there but is not a dictionary.
    std::string appInfoProblem;
    bool hasAppInfo = false;
    std::string appPath;
    bool hasAppPath = false;
    std::string appCreator;
    bool hasAppCreator = false;
};
RawRecord examineRecord(CFTypeRef element, long index);
std::vector<RawRecord> examineList(CFArrayRef list);

// Creator code of the file-system object at a path, as Launch Services
// reads it; false when it cannot be read.
bool creatorOfPath(const std::string &path, OSType *creator);
// A creator code as the text the library stores: its characters up to the
// first zero byte.
std::string creatorText(OSType creator);

// A name in the 32-byte field of a record: fits when some encoding of the
// library's series holds it in 31 bytes, as the library converts it.
bool nameFitsField(CFStringRef name);

// A question about the store's data put to the library's own routines (its
// verdicts on records, its conversion of names), in a call that writes no
// diagnostic line: the tool reads the same records through the exported
// functions too, whose lines --debug shows. Memory that ran out stops the
// command.
template <typename Question> auto askLibrary(Question question)
{
    zav::CallScope call{zav::CallScope::Quiet{}};
    auto answer = question();
    if (zav::currentCall()->outOfMemory) throw std::bad_alloc();
    return answer;
}

} // namespace zavrec
