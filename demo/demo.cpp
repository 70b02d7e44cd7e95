// A walk through ZAVRecLib for a newcomer: where the registry lies, how an
// application registers its records, and what the store file then holds.
//
// Each step is a small function in the list at the bottom of this file; a
// new step is one more function and one more line in that list.
#include <ZAVRecLib.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Two applications of the maker and a few records of each.
const char *const kGallery = "MirelloGallery";
const char *const kDevelop = "Varno Develop";

ZAVRec makeRecord(const char *name, const char *region, const char *language, const char *version,
                  UInt32 information)
{
    ZAVRec record;
    memset(&record, 0, sizeof record);
    snprintf(record.name, sizeof record.name, "%s", name);
    memcpy(record.region, region, 4);
    memcpy(record.language, language, 4);
    memcpy(record.version, version, 4);
    record.information = information;
    return record;
}

std::string code(const char c[4])
{
    return std::string(c, 4);
}

void printRecord(const ZAVRec &r)
{
    printf("      name \"%s\"  region '%s'  language '%s'  version '%s'  information 0x%08X\n",
           r.name, code(r.region).c_str(), code(r.language).c_str(), code(r.version).c_str(),
           r.information);
}

// The machine-wide Preferences folder as the library finds it.
std::string preferencesFolder()
{
    FSRef ref;
    if (FSFindFolder(kLocalDomain, kPreferencesFolderType, kCreateFolder, &ref) != noErr) return {};
    UInt8 path[4096];
    if (FSRefMakePath(&ref, path, sizeof path) != noErr) return {};
    return reinterpret_cast<const char *>(path);
}

// The store file: the one "<vendor>.ZAV.plist" in the Preferences folder.
std::string storePath()
{
    std::string folder = preferencesFolder();
    if (folder.empty()) return {};
    std::string found;
    if (DIR *dir = opendir(folder.c_str())) {
        const std::string suffix = ".ZAV.plist";
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                found = folder + "/" + name;
        }
        closedir(dir);
    }
    return found;
}

// A step gives false when what it shows did not happen as described.
struct Step {
    const char *title;
    bool (*run)();
};

bool showDomain()
{
    const char *root = getenv("ZAV_LOCAL_DOMAIN_ROOT");
    printf("   The local domain is rooted at %s (ZAV_LOCAL_DOMAIN_ROOT%s).\n", root ? root : "/",
           root ? "" : " is not set");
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

bool registerDevelop()
{
    ZAVRec record = makeRecord(kDevelop, "US  ", "en  ", "420 ", 0xE0000000u);
    printf("   ZAVRecWrite(\"%s\", &record) with one record:\n", kDevelop);
    printRecord(record);
    SInt32 result = ZAVRecWrite(kDevelop, &record);
    printf("   -> %d (1 when exactly one record was stored).\n", result);
    return result == 1;
}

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

bool showStoreFile()
{
    std::string path = storePath();
    if (path.empty()) {
        printf("   No store file was found.\n");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    printf("   %s now holds (codes are stored as integers, the first character in the\n"
           "   most significant byte: '420 ' is 875704352; a flag word with bit 31 set is\n"
           "   negative):\n\n%s\n",
           path.c_str(), text.str().c_str());
    return !text.str().empty();
}

const std::vector<Step> kSteps = {
    {"Where the registry lies", showDomain},
    {"Register three records of MirelloGallery", registerGallery},
    {"Register the record of Varno Develop", registerDevelop},
    {"Update one record", updateRecord},
    {"The store file's text", showStoreFile},
};

} // namespace

int main()
{
    printf("ZAVRecLib demonstration\n");
    int failures = 0;
    int number = 1;
    for (const Step &step : kSteps) {
        printf("\n%d. %s\n", number++, step.title);
        if (!step.run()) {
            printf("   !! this step did not go as described\n");
            ++failures;
        }
    }
    printf("\n%s\n", failures ? "Some steps failed." : "Done.");
    return failures ? 1 : 0;
}
