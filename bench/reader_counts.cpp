// What one document costs the property-list reader, by callgrind's
// instruction counts: each operation runs once untimed, then ROUNDS times
// with collection on, and is dumped under its label.
//
//   valgrind --tool=callgrind --collect-atstart=no zavrec_reader_counts [ROUNDS]
//
//   "infoplist|expat bare"   a parser made, the ~140-byte Info.plist of the
//                            benchmark's bundles parsed from memory, freed
//   "infoplist|expat parse"  XML_Parse alone, on a parser made (and freed)
//                            outside the count
//   "infoplist|file read"    the same file read as a bundle's information
//                            dictionary is (open, fstat, read, parse, close,
//                            the tree released), ROUNDS files within one
//                            call's span, as ZAVRecAllReadWithApp reads them
//   "infoplist|memory read"  CFPropertyListCreateFromXMLData of its bytes
//                            within one call's span
// Divide each total by ROUNDS for the cost of one document.
#include <ZAVCompat/ZAVCompat.h>
#include "FileAccess.h"

#include <expat.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.hpp"

namespace {

const char kInfo[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                     "\t<key>CFBundleVersion</key>\n\t<string>1.0</string>\n</dict>\n</plist>\n";

void count(const char *label, int rounds, const std::function<void()> &once)
{
    once();
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < rounds; ++i)
        once();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(label);
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 1000;
    const std::string path = zavbench::domainRoot() + "/Info.plist";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(kInfo, 1, sizeof kInfo - 1, f) != sizeof kInfo - 1 || fclose(f) != 0) {
        fprintf(stderr, "zavrec_reader_counts: cannot write %s\n", path.c_str());
        return 1;
    }
    int failures = 0;
    count("infoplist|expat bare", rounds, [&] {
        XML_Parser p = XML_ParserCreate(nullptr);
        failures += XML_Parse(p, kInfo, sizeof kInfo - 1, 1) != XML_STATUS_OK;
        XML_ParserFree(p);
    });
    {
        XML_Parser p = XML_ParserCreate(nullptr);
        failures += XML_Parse(p, kInfo, sizeof kInfo - 1, 1) != XML_STATUS_OK;
        XML_ParserFree(p);
        for (int i = 0; i < rounds; ++i) {
            p = XML_ParserCreate(nullptr);
            CALLGRIND_TOGGLE_COLLECT;
            failures += XML_Parse(p, kInfo, sizeof kInfo - 1, 1) != XML_STATUS_OK;
            CALLGRIND_TOGGLE_COLLECT;
            XML_ParserFree(p);
        }
        CALLGRIND_DUMP_STATS_AT("infoplist|expat parse");
    }
    ZAVCompatFileAnswersBegin();
    count("infoplist|file read", rounds, [&] {
        CFPropertyListRef plist = nullptr;
        if (ZAVCompatCreatePropertyListFromFile(path.c_str(), 0, kCFPropertyListImmutable,
                                                nullptr, &plist, nullptr) != 0 ||
            !plist) {
            ++failures;
            return;
        }
        CFRelease(plist);
    });
    CFDataRef bytes = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(kInfo),
                                   sizeof kInfo - 1);
    count("infoplist|memory read", rounds, [&] {
        CFPropertyListRef plist =
            CFPropertyListCreateFromXMLData(nullptr, bytes, kCFPropertyListImmutable, nullptr);
        if (!plist) {
            ++failures;
            return;
        }
        CFRelease(plist);
    });
    ZAVCompatFileAnswersEnd();
    CFRelease(bytes);
    printf("%d documents a count, %d failures\n", rounds, failures);
    return failures != 0;
}
