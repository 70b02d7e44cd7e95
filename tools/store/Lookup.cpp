// Store lookups shared by the commands, and the plain reads' verdict on each
// record of a list.
#include "store/Lookup.hpp"

#include "cli/Args.hpp"
#include "commands/Commands.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

namespace zavrec {

CommandLock::CommandLock(const std::string &failed)
{
    if (!lock_.held()) throw Failure(failed + storeFailureCause());
}

namespace {

std::string seconds(long ms)
{
    const long tenths = (ms + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "");
}

std::string systemError(int error)
{
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(text[0]));
    return text;
}

} // namespace

std::string storeFailureCause()
{
    const zav::StoreFailure &f = zav::lastStoreFailure();
    // Memory that ran out is no cause of the store's: the command stops, and
    // main says "out of memory".
    if (f.problem == zav::StoreProblem::SystemError && f.error == ENOMEM) throw std::bad_alloc();
    const bool load = f.step == zav::StoreStep::Load;
    const char *file = load ? "the store" : "the lock file";
    switch (f.problem) {
    case zav::StoreProblem::None:
        return "";
    case zav::StoreProblem::SystemError:
        switch (f.error) {
        case EACCES:
        case EPERM:
            return ": permission denied";
        case ENOSPC:
        case EDQUOT:
            return ": no space left on the device";
        case EROFS:
            return ": read-only file system";
        case ELOOP:
            if (f.step != zav::StoreStep::Save)
                return ": " + std::string(file) + " is a symbolic link";
            break;
        default:
            break;
        }
        return (load ? ": the store cannot be read: " : ": ") + systemError(f.error);
    case zav::StoreProblem::LockTimedOut:
        return ": the store is locked by another writer (waited " + seconds(f.waitedMs) + " s)";
    case zav::StoreProblem::LockLost:
        return ": the store's lock file was removed or replaced meanwhile; nothing was saved";
    case zav::StoreProblem::LockLostAfterSave:
        return ": the store's lock file was removed or replaced meanwhile; the change was "
               "saved, but another writer may overwrite it";
    case zav::StoreProblem::NotRegularFile:
        return load ? ": the store cannot be read: it is not a regular file"
                    : ": the lock file is not a regular file";
    case zav::StoreProblem::NotPropertyList:
        return ": the store cannot be read: it is not a valid property list";
    case zav::StoreProblem::NotDictionary:
        return ": the store cannot be read: its top level is not a dictionary";
    case zav::StoreProblem::NotRenderable:
        return ": a text in the store cannot be written as XML";
    case zav::StoreProblem::TemporaryRemoved:
        return ": another writer came in beside this one (a lock file was removed or replaced) "
               "and took its temporary file; nothing was saved";
    case zav::StoreProblem::StoreChanged:
        return ": the store was changed meanwhile by a writer that did not hold this lock (a "
               "tool that takes no lock, or a lock file moved away and back); nothing was saved";
    }
    return "";
}

StoreFile loadReadableStore()
{
    StoreFile store = loadStore(false);
    if (store.state == StoreFile::State::Unreadable)
        throw Failure("the store file " + displayText(store.path) +
                      " cannot be read: " + store.problem);
    return store;
}

CFRef<CFDictionaryRef> rootOrEmpty(const StoreFile &store)
{
    if (store.root)
        return CFRef<CFDictionaryRef>(static_cast<CFDictionaryRef>(CFRetain(store.root.get())));
    return CFRef<CFDictionaryRef>(CFDictionaryCreate(kCFAllocatorDefault, nullptr, nullptr, 0,
                                                     &kCFTypeDictionaryKeyCallBacks,
                                                     &kCFTypeDictionaryValueCallBacks));
}

CFArrayRef requireList(const StoreFile &store, const std::string &app)
{
    CFTypeRef v = applicationValue(store.root.get(), app);
    if (!v) throw Failure("there is no application named " + quote(app) + " in the store");
    if (CFGetTypeID(v) != CFArrayGetTypeID())
        throw Failure("the value under the application " + quote(app) + " is " + typeName(v) +
                      ", not a list; run 'zavrec check'");
    return static_cast<CFArrayRef>(v);
}

std::optional<RawRecord> findRawRecord(CFArrayRef list, const std::string &name,
                                       const std::optional<std::string> &app)
{
    for (const auto &r : examineList(list))
        if (r.isDictionary && r.hasName && r.name == name && (!app || !askLibrary([&] {
                return zav::withAppReadsPassOver(CFArrayGetValueAtIndex(list, r.index),
                                                 app->c_str());
            })))
            return r;
    return std::nullopt;
}

const char kUnnamedReason[] = "the library passes it over for a reason this tool cannot name";

std::string fieldName(const char field[32])
{
    return std::string(field, strnlen(field, 32));
}

bool sameRecord(const ZAVRec &a, const ZAVRec &b)
{
    return std::memcmp(a.name, b.name, sizeof a.name) == 0 &&
           std::memcmp(a.region, b.region, 4) == 0 && std::memcmp(a.language, b.language, 4) == 0 &&
           std::memcmp(a.version, b.version, 4) == 0 && a.information == b.information;
}

bool hasInstalledVersion(const char code[4])
{
    return code[0] || code[1] || code[2] || code[3];
}

VersionStrings::~VersionStrings()
{
    for (size_t i = 0; i < count_; ++i)
        if (records_[i].versionString) {
            CFRelease(records_[i].versionString);
            records_[i].versionString = nullptr;
        }
}

Listed takeWithApp(const std::string &app, ZAVRecWithApp &w)
{
    Listed l;
    l.app = app;
    l.name = fieldName(w.rec.name);
    l.rec = w.rec;
    l.installed = w.installed != 0;
    std::memcpy(l.installedVersion, w.installedVersion, 4);
    if (w.versionString) {
        l.versionText = stringText(w.versionString);
        CFRelease(w.versionString);
        w.versionString = nullptr;
    }
    return l;
}

bool readApplication(const std::string &app, CFArrayRef list, std::vector<Listed> &out,
                     bool *plainFailed)
{
    *plainFailed = false;
    CFIndex n = CFArrayGetCount(list);
    if (n == 0) return true;
    std::vector<ZAVRecWithApp> all(static_cast<size_t>(n));
    std::memset(all.data(), 0, all.size() * sizeof(ZAVRecWithApp));
    // A failed read may leave references in the elements it filled.
    VersionStrings held(all.data(), all.size());
    SInt32 got = unlessOutOfMemory(
        [&] { return ZAVRecArrayReadWithApp(app.c_str(), static_cast<SInt32>(n), all.data()); });
    std::vector<Listed> rows;
    for (SInt32 i = 0; i < got; ++i)
        rows.push_back(takeWithApp(app, all[i]));
    if (got < 0) return false;

    // The list elements behind the rows: all but those the WithApp read
    // passes over. The library's verdict on each says whether the plain
    // reads deliver it: the array reads, unless one of the records they
    // would deliver does not decode and fails them; then the reads by name,
    // which still deliver the others.
    std::vector<CFIndex> behind;
    for (CFIndex j = 0; j < n; ++j)
        if (!askLibrary([&] {
                return zav::withAppReadsPassOver(CFArrayGetValueAtIndex(list, j), app.c_str());
            }))
            behind.push_back(j);
    if (behind.size() != rows.size())
        throw Failure("the store changed while the records of " + quote(app) +
                      " were read; run the command again");
    std::vector<zav::Verdict> verdicts;
    for (CFIndex j = 0; j < n; ++j) {
        verdicts.push_back(
            askLibrary([&] { return zav::plainReadVerdict(CFArrayGetValueAtIndex(list, j)); }));
        if (verdicts.back().refusal == zav::Refusal::DoesNotDecode) *plainFailed = true;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const CFIndex j = behind[i];
        rows[i].index = j;
        CFTypeRef name = CFDictionaryGetValue(
            static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, j)), constantKey("name"));
        if (name && CFGetTypeID(name) == CFStringGetTypeID()) {
            const std::string text = stringText(static_cast<CFStringRef>(name));
            if (!libraryNameProblem(text).empty()) rows[i].name = text;
        }
        rows[i].accepted = *plainFailed ? static_cast<bool>(askLibrary(
                                              [&] { return zav::plainReadByNameVerdict(list, j); }))
                                        : static_cast<bool>(verdicts[static_cast<size_t>(j)]);
    }
    out.insert(out.end(), rows.begin(), rows.end());
    return true;
}

Json recordJson(const Listed &l)
{
    Json j = Json::object();
    j.set("name", Json::string(l.name));
    j.set("region", codeJson(l.rec.region));
    j.set("language", codeJson(l.rec.language));
    j.set("version", codeJson(l.rec.version));
    j.set("information", Json::integer(l.rec.information));
    j.set("bit31", Json::boolean(l.rec.information & 0x80000000u));
    j.set("bit30", Json::boolean(l.rec.information & 0x40000000u));
    j.set("bit29", Json::boolean(l.rec.information & 0x20000000u));
    j.set("accepted", Json::boolean(l.accepted));
    j.set("installed", Json::boolean(l.installed));
    j.set("installed_version",
          hasInstalledVersion(l.installedVersion) ? codeJson(l.installedVersion) : Json::null());
    j.set("version_text", l.versionText ? Json::string(*l.versionText) : Json::null());
    return j;
}

bool plainReadsAccept(CFTypeRef element, std::string *why)
{
    if (askLibrary([&] { return zav::plainReadVerdict(element); })) return why->clear(), true;
    // The reason as the tool describes the record; the first that applies.
    RawRecord r = examineRecord(element, 0);
    if (!r.isDictionary)
        *why = "it is " + r.elementType + ", not a dictionary";
    else if (!r.decodeProblems.empty())
        *why = "it does not decode: " + r.decodeProblems.front();
    else if (!r.trustProblems.empty())
        *why = r.trustProblems.front();
    else
        *why = kUnnamedReason;
    return false;
}

void requireNameable(const std::string &app)
{
    std::string problem = libraryNameProblem(app);
    if (!problem.empty())
        throw Failure("the records of " + quote(app) +
                      " cannot be read through the library: its name " + problem +
                      "; 'zavrec dump' shows them");
}

const char *onOff(UInt32 information, UInt32 bit)
{
    return (information & bit) ? "on" : "off";
}

} // namespace zavrec
