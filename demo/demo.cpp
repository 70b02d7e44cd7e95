// A walk through ZAVRecLib for a newcomer: where the registry lies, how an
// application registers its records, and what the store file then holds.
//
// Each step is a small function in the list at the bottom of this file; a
// new step is one more function and one more line in that list.
#include <ZAVRecLib.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Two applications of the maker and a few records of each.
const char *const kGallery = "MirelloGallery";
// Serves both as the application name and as the name of that application's single record, so
// ZAVRecReadWithApp is later called with it twice.
const char *const kDevelop = "Varno Develop";

// Each of the three codes must supply at least four bytes, because exactly four are copied and no
// terminator goes with them. Shorter codes are therefore padded with spaces, as in "US  " or "210
// ".
ZAVRec makeRecord(const char *name, const char *region, const char *language, const char *version,
                  UInt32 information)
{
    ZAVRec record;
    // Clears the whole record first, so bytes after the name's terminator and fields not set below
    // are zero instead of stack contents.
    memset(&record, 0, sizeof record);
    // A name longer than the field is cut and still terminated, so later code can treat
    // record.name as a C string.
    snprintf(record.name, sizeof record.name, "%s", name);
    memcpy(record.region, region, 4);
    memcpy(record.language, language, 4);
    memcpy(record.version, version, 4);
    record.information = information;
    return record;
}

// The code fields have no terminator, so the length is given explicitly. The resulting string can
// be handed to %s, which the bare array could not.
std::string code(const char c[4])
{
    return std::string(c, 4);
}

void printRecord(const ZAVRec &r)
{
    // The temporary strings made by code() live until the printf call has finished, so their
    // c_str() pointers stay valid for it.
    printf("      name \"%s\"  region '%s'  language '%s'  version '%s'  information 0x%08X\n",
           r.name, code(r.region).c_str(), code(r.language).c_str(), code(r.version).c_str(),
           r.information);
}

// The machine-wide Preferences folder as the library finds it.
std::string preferencesFolder()
{
    // Goes from folder type to FSRef to path text. An empty string means either step failed.
    // Because of kCreateFolder, merely asking for the path may create the folder, and storePath()
    // inherits that effect.
    FSRef ref;
    if (FSFindFolder(kLocalDomain, kPreferencesFolderType, kCreateFolder, &ref) != noErr) return {};
    UInt8 path[4096];
    if (FSRefMakePath(&ref, path, sizeof path) != noErr) return {};
    return reinterpret_cast<const char *>(path);
}

// The store file: the one "<vendor>.ZAV.plist" in the Preferences folder.
std::string storePath()
{
    // Gives an empty string both when the folder can't be had and when it holds no matching file;
    // callers treat the two alike. If several files match, the last one readdir delivers is
    // returned.
    std::string folder = preferencesFolder();
    if (folder.empty()) return {};
    std::string found;
    if (DIR *dir = opendir(folder.c_str())) {
        const std::string suffix = ".ZAV.plist";
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            // The strict size comparison demands at least one character before the suffix, so a
            // file named just ".ZAV.plist" is not taken. It also keeps the subtraction below from
            // wrapping around for short names.
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                found = folder + "/" + name;
        }
        closedir(dir);
    }
    return found;
}

std::string scratchRoot();

// A step gives false when what it shows did not happen as described.
struct Step {
    // The title is printed as the step's heading. The functions take no arguments, so what one
    // step leaves for the next passes through the registry and the folders on disk.
    const char *title;
    bool (*run)();
};

bool showDomain()
{
    // The variable can be passed to %s without a null check because main() runs no step until
    // scratchRoot() has found it set and not empty.
    printf("   The local domain is rooted at %s (ZAV_LOCAL_DOMAIN_ROOT).\n",
           getenv("ZAV_LOCAL_DOMAIN_ROOT"));
    std::string folder = preferencesFolder();
    if (folder.empty()) {
        printf("   The Preferences folder could not be found or made.\n");
        return false;
    }
    printf("   Its machine-wide Preferences folder is %s.\n", folder.c_str());
    printf("   The store file, one XML property list shared by every application of the maker,\n"
           "   lies there as <vendor>.ZAV.plist. %s\n",
           storePath().empty() ? "It does not exist yet: the first write creates it."
                               : "It exists already.");
    return true;
}

// The names, versions and flags written here are what later steps check: readBack() expects region
// "DE  " and 0x20000000 for "Print Module", and the counts in later steps start from these three
// records.
bool registerGallery()
{
    const ZAVRec recs[] = {
        makeRecord(kGallery, "US  ", "en  ", "210 ", 0x80000000u),
        makeRecord("Viewer Plug-in", "US  ", "en  ", "105 ", 0),
        makeRecord("Print Module", "DE  ", "de  ", "120 ", 0x20000000u),
    };
    const SInt32 count = sizeof recs / sizeof recs[0];
    printf("   ZAVRecArrayWrite(\"%s\", %d, recs) with these records:\n", kGallery, count);
    for (const ZAVRec &r : recs)
        printRecord(r);
    SInt32 stored = ZAVRecArrayWrite(kGallery, count, recs);
    printf("   -> %d records stored (new names are appended to the application's list).\n", stored);
    return stored == count;
}

// Version "420 " has to correspond to the "4.2.0" bundle that readWithInstalledProduct() creates,
// since that step expects the installed copy to be matched with this record.
bool registerDevelop()
{
    ZAVRec record = makeRecord(kDevelop, "US  ", "en  ", "420 ", 0xE0000000u);
    printf("   ZAVRecWrite(\"%s\", &record) with one record:\n", kDevelop);
    printRecord(record);
    SInt32 result = ZAVRecWrite(kDevelop, &record);
    printf("   -> %d (1 when exactly one record was stored).\n", result);
    return result == 1;
}

// Relies on registerGallery() having stored this name. The version goes from "105 " to "110 ", in
// line with the "1.1.0" bundle storeLocation() makes, and the record count stays at three.
bool updateRecord()
{
    ZAVRec record = makeRecord("Viewer Plug-in", "US  ", "en  ", "110 ", 0x40000000u);
    printf("   A record is found by its name within its application's list, so writing\n"
           "   \"Viewer Plug-in\" again overwrites it in place with version '110 ':\n");
    printRecord(record);
    SInt32 result = ZAVRecWrite(kGallery, &record);
    printf("   -> %d; the list keeps its length and its order.\n", result);
    return result == 1;
}

// Listed twice in kSteps, to show the store before and after the later changes. As an example of
// the signed form, the flag word 0xE0000000 read as a signed 32-bit integer is -536870912.
bool showStoreFile()
{
    std::string path = storePath();
    if (path.empty()) {
        printf("   No store file was found.\n");
        return false;
    }
    // Reads the whole file into memory in binary mode. A file that can't be opened leaves the text
    // empty, which the return value reports as a failed step.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    printf("   %s now holds (codes are stored as integers, the first character in the\n"
           "   most significant byte: '420 ' is 875704352; a flag word with bit 31 set is\n"
           "   negative):\n\n%s\n",
           path.c_str(), text.str().c_str());
    return !text.str().empty();
}

// The local domain's root when it is a scratch folder: the steps that place
// application bundles on disk work only there, never in the machine's own
// Applications folder.
std::string scratchRoot()
{
    const char *root = getenv("ZAV_LOCAL_DOMAIN_ROOT");
    if (!root || !*root) return {};
    std::error_code error;
    // Resolving links and ".." before the comparison means a value such as "/tmp/.." is recognized
    // as the root folder and refused. The weak form accepts a path whose last parts do not exist
    // yet.
    std::filesystem::path path = std::filesystem::weakly_canonical(root, error);
    if (error || path == path.root_path()) return {};
    return path.string();
}

// The WithApp lookup searches the maker's folder, so bundles have to be placed under this path to
// be found.
std::string makersFolder(const std::string &root)
{
    return root + "/Applications/Varno Software";
}

bool writeText(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// A bundle folder as the Finder sees one: Contents/Info.plist with its
// version and Contents/PkgInfo with its type and creator code.
bool makeBundle(const std::string &path, const char *version, const char *typeAndCreator)
{
    std::error_code error;
    // Makes all missing parent folders too, including the maker's folder. The error code is tested
    // instead of the return value, because the call also returns false when the folder already
    // exists, which is fine here.
    std::filesystem::create_directories(path + "/Contents/MacOS", error);
    if (error) return false;
    std::string info = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<plist version=\"1.0\">\n<dict>\n"
                       "\t<key>CFBundleVersion</key>\n\t<string>" +
                       std::string(version) +
                       "</string>\n"
                       "</dict>\n</plist>\n";
    return writeText(path + "/Contents/Info.plist", info) &&
           writeText(path + "/Contents/PkgInfo", typeAndCreator);
}

// Builds a lookup key: only the name is set, and the read or delete call finds the record by it. A
// read then fills in the same structure.
ZAVRec keyRecord(const char *name)
{
    ZAVRec record;
    memset(&record, 0, sizeof record);
    snprintf(record.name, sizeof record.name, "%s", name);
    return record;
}

// Always gives printable text: "(none)" for a null reference and "(?)" when the string does not
// fit 256 bytes of UTF-8 with its terminator. The reference is only borrowed and is not released
// here.
std::string text(CFStringRef string)
{
    if (!string) return "(none)";
    char buffer[256];
    if (!CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8)) return "(?)";
    return buffer;
}

void printWithApp(const ZAVRecWithApp &w)
{
    // installedVersion may fill all four bytes without a terminator, or be zero when nothing was
    // found. Bounding the length with strnlen handles both, the second printing as ''.
    printf("      application \"%s\"  installed %d  installedVersion '%s'  versionString %s\n",
           w.appName, w.installed,
           std::string(w.installedVersion, strnlen(w.installedVersion, 4)).c_str(),
           text(w.versionString).c_str());
    printRecord(w.rec);
}

bool readBack()
{
    ZAVRec record = keyRecord("Print Module");
    printf("   A plain read names the record it wants in the record's name field:\n"
           "   ZAVRecRead(\"%s\", &record) with name \"%s\"\n",
           kGallery, record.name);
    SInt32 result = ZAVRecRead(kGallery, &record);
    printf("   -> %d, and the record holds what was stored:\n", result);
    if (result == 1) printRecord(record);
    // Checks the fields against what registerGallery() stored, so a successful return code with
    // wrong contents still fails the step.
    return result == 1 && code(record.region) == "DE  " && record.information == 0x20000000u;
}

const char *const kDevelopBundle = "Varno Develop.app";

// Needs the record from registerDevelop(). It leaves its bundle on disk, and the steps after it do
// not remove it.
bool readWithInstalledProduct()
{
    std::string root = scratchRoot();
    if (root.empty()) {
        printf("   This step places a bundle in the local domain's Applications folder, so it\n"
               "   runs only with ZAV_LOCAL_DOMAIN_ROOT set to a scratch folder.\n");
        return false;
    }
    std::string bundle = makersFolder(root) + "/" + kDevelopBundle;
    if (!makeBundle(bundle, "4.2.0", "APPLVrDv")) {
        printf("   The bundle %s could not be made.\n", bundle.c_str());
        return false;
    }
    printf("   Varno Develop 4.2.0 (creator code 'VrDv') is installed as\n   %s.\n"
           "   A WithApp read delivers the record with what was found on disk: the\n"
           "   library looks for a copy of the core product in the maker's folder whose\n"
           "   version matches the record's version code '420 '.\n"
           "   ZAVRecReadWithApp(\"%s\", \"%s\", &record)\n",
           bundle.c_str(), kDevelop, kDevelop);
    ZAVRecWithApp record;
    // Zeroing first means that versionString is null if the call fails without filling the record,
    // so the release below is skipped.
    memset(&record, 0, sizeof record);
    SInt32 result = ZAVRecReadWithApp(kDevelop, kDevelop, &record);
    printf("   -> %d\n", result);
    if (result == 1) printWithApp(record);
    // Evaluated before the release, because text() reads versionString, which must not be used
    // once the reference is given up.
    bool ok = result == 1 && record.installed == 1 &&
              memcmp(record.installedVersion, "420 ", 4) == 0 &&
              text(record.versionString) == "4.2.0";
    // The version text is the caller's.
    if (record.versionString) CFRelease(record.versionString);
    return ok;
}

bool readAllApplications()
{
    SInt32 count = ZAVRecGetAllCount();
    printf("   ZAVRecGetAllCount() -> %d: the size of the array for ZAVRecAllRead.\n", count);
    // Stops before a zero or negative count is converted to size_t, where a negative one would
    // become an enormous array size.
    if (count < 1) return false;
    std::vector<ZAVRecAll> recs(static_cast<size_t>(count));
    SInt32 filled = ZAVRecAllRead(count, recs.data());
    printf("   ZAVRecAllRead(%d, recs) -> %d; each element names its application:\n", count,
           filled);
    // Bounded by both numbers, so the loop stays within the array even if the second call reports
    // more than the first one promised.
    for (SInt32 i = 0; i < filled && i < count; ++i) {
        printf("   [%d] application \"%s\"\n", i, recs[static_cast<size_t>(i)].appName);
        printRecord(recs[static_cast<size_t>(i)].rec);
    }
    // Four is the three MirelloGallery records plus the one of Varno Develop; the update in
    // between added none. Changing what the earlier steps register means changing this number.
    return filled == count && count == 4;
}

// Must stay equal to the record name that registerGallery() and updateRecord() spell out, since
// records are found by name.
const char *const kViewer = "Viewer Plug-in";
const char *const kViewerBundle = "Mirello Viewer.bundle";
// Has to equal the last four characters of the PkgInfo text that storeLocation() writes,
// "BNDLMrVw", because a plain read compares the stored code with the one on disk.
const OSType kViewerCreator = 0x4D725677; // 'MrVw'

std::string pathOfSpec(const FSSpec &spec)
{
    FSRef ref;
    UInt8 path[4096];
    // The calls are chained so that ref is used only after the first one has filled it; failure of
    // either gives the placeholder text.
    if (FSpMakeFSRef(&spec, &ref) != noErr || FSRefMakePath(&ref, path, sizeof path) != noErr)
        return "(no object)";
    return reinterpret_cast<const char *>(path);
}

bool storeLocation()
{
    std::string root = scratchRoot();
    if (root.empty()) {
        printf("   This step places a bundle in the local domain's Applications folder, so it\n"
               "   runs only with ZAV_LOCAL_DOMAIN_ROOT set to a scratch folder.\n");
        return false;
    }
    std::string bundle = makersFolder(root) + "/" + kViewerBundle;
    if (!makeBundle(bundle, "1.1.0", "BNDLMrVw")) {
        printf("   The bundle %s could not be made.\n", bundle.c_str());
        return false;
    }
    // The location crosses the interface as a File Manager FSSpec.
    ZAVAppInfo info;
    memset(&info, 0, sizeof info);
    info.creator = kViewerCreator;
    FSRef ref;
    FSSpec spec;
    // An FSSpec is not built from a path directly: the path becomes an FSRef, and the catalog call
    // then yields the spec. The bundle must already exist, so this comes after makeBundle().
    if (FSPathMakeRef(reinterpret_cast<const UInt8 *>(bundle.c_str()), &ref, nullptr) != noErr ||
        FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) != noErr) {
        printf("   No FSSpec could be made for %s.\n", bundle.c_str());
        return false;
    }
    // Copies as many bytes as an FSSpec has, so info.spec must be at least that large. The result
    // is taken out the same way further down.
    memcpy(&info.spec, &spec, sizeof spec);
    printf("   The plug-in (creator code 'MrVw') lies at\n   %s.\n"
           "   ZAVRecWriteAppInfo(\"%s\", \"%s\", &info) stores its path and creator code\n"
           "   in the record's \"appinfo\" entry:\n",
           bundle.c_str(), kGallery, kViewer);
    SInt32 written = ZAVRecWriteAppInfo(kGallery, kViewer, &info);
    printf("   -> %d\n", written);

    ZAVAppInfo back;
    memset(&back, 0, sizeof back);
    SInt32 read = ZAVRecReadAppInfo(kGallery, kViewer, &back);
    FSSpec backSpec;
    memcpy(&backSpec, &back.spec, sizeof backSpec);
    // Shifting takes the characters out by value, independent of the machine's byte order. For
    // 0x4D725677, the shift by 24 gives 0x4D, 'M', and the shift by 16 gives 0x4D72, of which the
    // cast keeps 0x72, 'r'.
    char creator[5] = {char(back.creator >> 24), char(back.creator >> 16), char(back.creator >> 8),
                       char(back.creator), '\0'};
    printf("   ZAVRecReadAppInfo gives it back (reading never rewrites the store): %d,\n"
           "   creator '%s', path %s\n",
           read, creator, pathOfSpec(backSpec).c_str());

    ZAVRec record = keyRecord(kViewer);
    SInt32 accepted = ZAVRecRead(kGallery, &record);
    printf("   A plain read now vouches for the record only while that file is there\n"
           "   with that creator code: ZAVRecRead(\"%s\", \"%s\") -> %d\n",
           kGallery, kViewer, accepted);
    return written == 1 && read == 1 && back.creator == kViewerCreator && accepted == 1;
}

// Depends on storeLocation(), which made the bundle and stored its path. The store itself is not
// touched here; only the disk changes, and the reads react to that.
bool moveApplicationAway()
{
    std::string root = scratchRoot();
    if (root.empty()) return false;
    std::string from = makersFolder(root) + "/" + kViewerBundle;
    // The target is outside the Applications folder but under the same root. It must not already
    // hold a non-empty folder of that name, or rename fails and with it the step.
    std::string to = root + "/" + kViewerBundle;
    if (rename(from.c_str(), to.c_str()) != 0) {
        printf("   %s could not be moved: %s\n", from.c_str(), strerror(errno));
        return false;
    }
    printf("   The plug-in is moved away, to %s.\n", to.c_str());
    ZAVRec record = keyRecord(kViewer);
    SInt32 plain = ZAVRecRead(kGallery, &record);
    SInt32 count = ZAVRecGetCount(kGallery);
    printf("   The plain reads pass the record over: ZAVRecRead -> %d, and\n"
           "   ZAVRecGetCount(\"%s\") -> %d (the other records still count).\n",
           plain, kGallery, count);
    ZAVRecWithApp withApp;
    memset(&withApp, 0, sizeof withApp);
    SInt32 delivered = ZAVRecReadWithApp(kGallery, kViewer, &withApp);
    printf("   The WithApp read still delivers it and says it is not installed:\n"
           "   ZAVRecReadWithApp -> %d\n",
           delivered);
    if (delivered == 1) printWithApp(withApp);
    // Two is what remains of the three MirelloGallery records when the plug-in's is passed over.
    // The WithApp read must still deliver that one, with installed 0 and no version text.
    bool ok = plain == 0 && count == 2 && delivered == 1 && withApp.installed == 0 &&
              withApp.versionString == nullptr;
    if (withApp.versionString) CFRelease(withApp.versionString);
    return ok;
}

// Runs after the bundle was moved, which is why one record is left: of MirelloGallery's three,
// "Print Module" is deleted and "Viewer Plug-in" is passed over. A count for the removed
// application must then be 0.
bool deleteRecords()
{
    ZAVRec record = keyRecord("Print Module");
    SInt32 deleted = ZAVRecDelete(kGallery, &record);
    printf("   ZAVRecDelete(\"%s\", \"Print Module\") -> %d: every record of that name goes.\n",
           kGallery, deleted);
    SInt32 removed = ZAVRecAllDelete(kDevelop);
    printf("   ZAVRecAllDelete(\"%s\") -> %d: the number of records its list held; the\n"
           "   application's entry is gone from the store.\n",
           kDevelop, removed);
    SInt32 left = ZAVRecGetAllCount();
    printf("   ZAVRecGetAllCount() -> %d (the moved plug-in's record is still passed over).\n",
           left);
    return deleted == 1 && removed == 1 && left == 1 && ZAVRecGetCount(kDevelop) == 0;
}

// The order matters: updates, reads and deletions use records and bundles from earlier entries,
// and several steps compare fixed counts. A step that adds or removes records also affects the
// numbers expected after it.
const std::vector<Step> kSteps = {
    {"Where the registry lies", showDomain},
    {"Register three records of MirelloGallery", registerGallery},
    {"Register the record of Varno Develop", registerDevelop},
    {"Update one record", updateRecord},
    {"The store file's text", showStoreFile},
    {"Read a record back", readBack},
    {"Read with installation information", readWithInstalledProduct},
    {"Read the records of every application", readAllApplications},
    {"Record where an application lies", storeLocation},
    {"Move the application away", moveApplicationAway},
    {"Delete a record and an application", deleteRecords},
    {"The store file at the end", showStoreFile},
};

} // namespace

// The exit status is 0 when every step went as described, 1 when at least one did not, and 2 when
// nothing was run for lack of a scratch root.
int main()
{
    // The steps change the registry and place application bundles in the
    // local domain: never in the machine's own folders.
    if (scratchRoot().empty()) {
        fprintf(stderr, "The demonstration changes the registry and places application bundles\n"
                        "in the local domain: run it through demo/run.sh, or set\n"
                        "ZAV_LOCAL_DOMAIN_ROOT to a scratch folder.\n");
        return 2;
    }
    printf("ZAVRecLib demonstration\n");
    int failures = 0;
    int number = 1;
    for (const Step &step : kSteps) {
        printf("\n%d. %s\n", number++, step.title);
        // A failed step does not end the run, so the remaining ones are still shown; those that
        // build on it may then fail as well and are counted too.
        if (!step.run()) {
            printf("   !! this step did not go as described\n");
            ++failures;
        }
    }
    printf("\n%s\n", failures ? "Some steps failed." : "Done.");
    return failures ? 1 : 0;
}
