// What the kernel alone costs the bundle checks of a whole-store read,
// beside expat's bare parse of the store: the floor under ZAVRecAllRead on
// a store where every record names a bundle of its own. It makes BUNDLES
// bundles laid out as the benchmark's fixtures are (Contents/PkgInfo and
// Contents/Info.plist under "Applications/Varno Software/App NNNN.app" in a
// temporary folder), then times in turn, in one process, thread CPU time:
// expat's parse of STORE, and for every bundle
//   - the least a check can be: stat of PkgInfo, open, read, close;
//   - the check as the library makes it: lstat of PkgInfo (no device node
//     or FIFO is ever opened), open with O_NONBLOCK, fstat of the opened
//     descriptor (a file swapped in after the look is refused), read, close;
//   - the read of Info.plist on top of that, as ZAVRecAllReadWithApp does
//     for each bundle: lstat, open, fstat, read, close.
//   zavrec_bundle_floor ROUNDS BUNDLES STORE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Floor.hpp"

namespace {

using zavfloor::readWhole;
using zavfloor::threadCpuNs;

bool writeWhole(const std::string &path, const char *bytes, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    return f && fwrite(bytes, 1, size, f) == size && fclose(f) == 0;
}

// A file read as the library reads one it did not make: looked at first,
// opened without blocking, its descriptor checked to be a regular file.
bool guardedRead(const std::string &path, char *buffer, size_t size)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t n = regular ? read(fd, buffer, size) : -1;
    close(fd);
    return n > 0;
}

constexpr const char *kSteps[] = {"stat + open + read + close of PkgInfo",
                                  "the library's check (lstat, open, fstat, read, close)",
                                  "and the read of Info.plist (lstat, open, fstat, read, close)"};
constexpr int kStepCount = sizeof kSteps / sizeof kSteps[0];

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: zavrec_bundle_floor ROUNDS BUNDLES STORE\n");
        return 2;
    }
    const int rounds = atoi(argv[1]);
    const int count = atoi(argv[2]);
    std::string bytes;
    if (rounds <= 0 || count <= 0) return 2;
    if (!readWhole(argv[3], bytes)) {
        fprintf(stderr, "zavrec_bundle_floor: cannot read %s\n", argv[3]);
        return 1;
    }
    char tmpl[] = "/tmp/zavrec-bundle-floor-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;
    static const char info[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>CFBundleVersion</key>\n\t<string>1.0</string>\n</dict>\n</plist>\n";
    std::vector<std::string> contents;
    for (int b = 0; b < count; ++b) {
        char name[64];
        snprintf(name, sizeof name, "/App %04d.app/Contents", b);
        const std::string folder = root + "/Applications/Varno Software" + name;
        std::filesystem::create_directories(folder);
        if (!writeWhole(folder + "/PkgInfo", "APPLMrGl", 8) ||
            !writeWhole(folder + "/Info.plist", info, sizeof info - 1)) {
            fprintf(stderr, "zavrec_bundle_floor: cannot make the bundles\n");
            return 1;
        }
        contents.push_back(folder);
    }
    std::vector<std::string> pkgInfos, infos;
    for (const std::string &c : contents) {
        pkgInfos.push_back(c + "/PkgInfo");
        infos.push_back(c + "/Info.plist");
    }

    double expat = 0, spent[kStepCount] = {};
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
        double t0 = threadCpuNs();
        ok = zavfloor::expatBare(bytes.data(), bytes.size());
        double t1 = threadCpuNs();
        expat += t1 - t0;
        for (const std::string &path : pkgInfos)
            ok = zavfloor::plainCheck(path) && ok;
        t0 = threadCpuNs();
        spent[0] += t0 - t1;
        char buffer[4096];
        for (const std::string &path : pkgInfos)
            ok = guardedRead(path, buffer, 16) && ok;
        t1 = threadCpuNs();
        spent[1] += t1 - t0;
        for (const std::string &path : infos)
            ok = guardedRead(path, buffer, sizeof buffer) && ok;
        spent[2] += threadCpuNs() - t1;
    }
    std::filesystem::remove_all(root);
    if (!ok) {
        fprintf(stderr, "zavrec_bundle_floor: a parse or a check failed\n");
        return 1;
    }
    printf("%s: %zu bytes, %d bundles, %d rounds; expat %.2f ms\n", argv[3], bytes.size(), count,
           rounds, expat / rounds / 1e6);
    for (int s = 0; s < kStepCount; ++s)
        printf("  %-62s %8.2f ms  %.2f x expat\n", kSteps[s], spent[s] / rounds / 1e6,
               spent[s] / expat);
    return 0;
}
