// What the commands look up in the store, and records as the library's reads
// deliver them: the store loaded (or a Failure), an application's list, a
// record by name, and each record with the plain reads' verdict, as list and
// show print it.
#pragma once

#include <ZAVRecLib.h>

#include "cli/Format.hpp"
#include "store/RawStore.hpp"
#include "store/Store.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zavrec {

// The store file; fails when it is there but cannot be read.
StoreFile loadReadableStore();
// Its root, or an empty one when there is no store.
CFRef<CFDictionaryRef> rootOrEmpty(const StoreFile &store);

// The library's writers' lock, held for a whole changing command: what the
// command checks in the store and what it then changes happen in one hold,
// so another writer cannot change the store in between (the library's own
// calls inside take it again without waiting). Fails with `failed` and the
// cause when the lock is not given.
class CommandLock {
  public:
    explicit CommandLock(const std::string &failed);

  private:
    zav::StoreWriteLock lock_;
};

// Why the library's last load, lock or save on this thread failed, as the
// end of a sentence (": permission denied"); empty when it did not say.
// Clear it (zav::clearStoreFailure) before the call it is to explain.
std::string storeFailureCause();

// The application's list in the raw store; fails when there is none.
CFArrayRef requireList(const StoreFile &store, const std::string &app);

// The first record dictionary of that name, as the reads by name find it;
// with `app`, the first that the WithApp reads of that application do not
// pass over.
std::optional<RawRecord> findRawRecord(CFArrayRef list, const std::string &name,
                                       const std::optional<std::string> &app = std::nullopt);

std::string fieldName(const char field[32]);

bool sameRecord(const ZAVRec &a, const ZAVRec &b);

bool hasInstalledVersion(const char code[4]);

// A record with what the WithApp read found, its versionString taken over.
struct Listed {
    std::string app;
    // The record's name: its field's, or the store's where the field cannot
    // hold it (a U+0000 inside ends a field).
    std::string name;
    long index = -1; // in the application's list, where known
    ZAVRec rec;
    bool installed = false;
    char installedVersion[4] = {0, 0, 0, 0};
    std::optional<std::string> versionText;
    bool accepted = false;
};

// Releases on every way out (memory that ran out included) the version
// strings still held by WithApp records that a read filled.
class VersionStrings {
  public:
    VersionStrings(ZAVRecWithApp *records, size_t count) : records_(records), count_(count) {}
    ~VersionStrings();
    VersionStrings(const VersionStrings &) = delete;
    VersionStrings &operator=(const VersionStrings &) = delete;

  private:
    ZAVRecWithApp *records_;
    size_t count_;
};

Listed takeWithApp(const std::string &app, ZAVRecWithApp &w);

// Every record of one application, in list order, with the plain reads'
// verdict. False when the library cannot read the list; *plainFailed when
// only the plain array read fails on it.
bool readApplication(const std::string &app, CFArrayRef list, std::vector<Listed> &out,
                     bool *plainFailed);

// Fails when the library's calls cannot name the application (see
// libraryNameProblem): its records cannot be read through them.
void requireNameable(const std::string &app);

Json recordJson(const Listed &l);

// Whether the plain reads accept a list element as it stands now: it
// decodes, and its application file and minimum version check out. When
// not, *why says the first reason.
bool plainReadsAccept(CFTypeRef element, std::string *why);
// The reason given where the library's verdict names none the tool can put
// in words.
extern const char kUnnamedReason[];

const char *onOff(UInt32 information, UInt32 bit);

} // namespace zavrec
