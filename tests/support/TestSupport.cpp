#include "TestSupport.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

namespace fs = std::filesystem;

namespace zavtest {

TempDomain::TempDomain()
{
    std::string tmpl = (fs::temp_directory_path() / "zavrec-test-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a writable, NUL-terminated
    // copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    root_ = buf.data();
    // The old value is copied because setenv below may invalidate the pointer from getenv. Domains
    // can nest, provided they are destroyed in reverse order: each one puts back what it found.
    if (const char *prev = getenv("ZAV_LOCAL_DOMAIN_ROOT")) {
        hadPrevious_ = true;
        previous_ = prev;
    }
    setenv("ZAV_LOCAL_DOMAIN_ROOT", root_.c_str(), 1);
}

TempDomain::~TempDomain()
{
    if (hadPrevious_)
        setenv("ZAV_LOCAL_DOMAIN_ROOT", previous_.c_str(), 1);
    else
        unsetenv("ZAV_LOCAL_DOMAIN_ROOT");
    std::error_code ec;
    // Make every folder writable again so that tests may drop permissions.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // chmod follows symbolic links, so links are skipped; otherwise the mode of a folder
        // outside the tree could change. It runs before the iterator advances, which is when the
        // iterator opens this folder to descend into it.
        if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(root_, ec);
}

std::string storeFileName()
{
    return std::string(ZAV_VENDOR_PREFIX) + ".ZAV.plist";
}

std::string TempDomain::storePath() const
{
    return prefsDir() + "/" + storeFileName();
}

void DomainTest::SetUp()
{
    domain_ = std::make_unique<TempDomain>();
    // Drops lines captured before this test, so that it counts only its own.
    clearSyslogLines();
}

void DomainTest::TearDown()
{
    domain_.reset();
}

bool fileExists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string &path, const std::string &content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void makeDirs(const std::string &path)
{
    fs::create_directories(path);
}

void removeTree(const std::string &path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string toolPath()
{
    const char *name = std::getenv("ZAV_TEST_TOOL");
    return std::string(ZAV_TEST_BINARY_DIR "/tools/") + (name && *name ? name : "zavrec");
}

std::string makeTempFile(const std::string &prefix)
{
    std::string path = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkstemp fills in the name inside path itself and creates the file. The file stays on disk,
    // empty, and the caller has to unlink it.
    int fd = mkstemp(path.data());
    if (fd < 0) return std::string();
    close(fd);
    return path;
}

int spawnAndWait(const std::vector<std::string> &args, const std::string &outPath,
                 const std::string &errPath, const std::vector<std::string> &setEnv)
{
    // The spawn call takes pointers to writable characters. They point into this copy, which must
    // not change until the call is done.
    std::vector<std::string> argvStrings = args;
    std::vector<char *> argv;
    for (auto &s : argvStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    // The current environment, with "NAME=value" entries of setEnv in place
    // of the variables they name.
    std::vector<std::string> envStrings = setEnv;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        // The name keeps its '=', so that only whole names match: for the entry "AB=1" it is
        // "AB=", which "ABC=2" in setEnv does not start with.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto &s : setEnv)
            replaced = replaced || s.compare(0, name.size(), name) == 0;
        if (!replaced) envStrings.push_back(entry);
    }
    std::vector<char *> envp;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without O_CREAT the file must already exist, as one from makeTempFile does. An empty path
    // leaves the child with this process's own stream.
    if (!outPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_TRUNC, 0);
    if (!errPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_TRUNC, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait before the child ends; only then is it repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 9 gives 137, so results from 128 up may mean a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int runPython(const std::string &script, const std::vector<std::string> &args, std::string *out)
{
    // Output goes to a file, not a pipe, so a child that writes a lot never blocks while the
    // parent waits. Its stderr is inherited, which leaves Python's tracebacks visible in the test
    // output.
    std::string outPath = makeTempFile("zavrec-py");
    if (outPath.empty()) return -1;
    std::vector<std::string> argv = {ZAV_TEST_PYTHON, "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = spawnAndWait(argv, outPath, "");
    if (out) *out = readFile(outPath);
    unlink(outPath.c_str());
    // A Python killed by a signal is a failure, not an exit status.
    return status >= 128 ? -1 : status;
}

std::string plistlibRepr(const std::string &path)
{
    std::string out;
    // norm sorts the keys at every level, so equal dictionaries give the same text whatever their
    // stored order.
    int rc = runPython("import plistlib,sys\n"
                       "with open(sys.argv[1],'rb') as f: v=plistlib.load(f)\n"
                       "def norm(x):\n"
                       "  if isinstance(x,dict): return {k:norm(x[k]) for k in sorted(x)}\n"
                       "  if isinstance(x,list): return [norm(e) for e in x]\n"
                       "  return x\n"
                       "sys.stdout.write(repr(norm(v)))\n",
                       {path}, &out);
    return rc == 0 ? out : std::string();
}

std::string plistlibDumps(const std::string &pythonLiteral, bool binary)
{
    std::string out;
    // c() turns a four-byte code into its stored number (first byte most
    // significant, signed), s() a 32-bit word into its signed value.
    int rc = runPython("import plistlib,sys,datetime\n"
                       "c=lambda b: int.from_bytes(b,'big',signed=True)\n"
                       "s=lambda w: w-(1<<32) if w>=(1<<31) else w\n"
                       "fmt=plistlib.FMT_BINARY if sys.argv[2]=='1' else plistlib.FMT_XML\n"
                       "sys.stdout.buffer.write(plistlib.dumps(eval(sys.argv[1]),fmt=fmt))\n",
                       {pythonLiteral, binary ? "1" : "0"}, &out);
    return rc == 0 ? out : std::string();
}

std::string hex(const void *bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        const auto b = static_cast<const unsigned char *>(bytes)[i];
        // The high half comes first: 0x1f gives "1f". Reading through unsigned char keeps the
        // index within 0 to 15 for bytes above 0x7f.
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string xmlEscape(const std::string &s)
{
    std::string r;
    // One pass over the input, so the ampersands of inserted entities are not escaped again.
    // Quotes stay as they are, which suits element text but not attribute values.
    for (char c : s) {
        if (c == '&')
            r += "&amp;";
        else if (c == '<')
            r += "&lt;";
        else if (c == '>')
            r += "&gt;";
        else
            r += c;
    }
    return r;
}

std::string infoPlist(const std::vector<std::pair<std::string, std::string>> &stringKeys)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\">\n<dict>\n";
    for (auto &[k, v] : stringKeys)
        s += "\t<key>" + xmlEscape(k) + "</key>\n\t<string>" + xmlEscape(v) + "</string>\n";
    s += "</dict>\n</plist>\n";
    return s;
}

void makeBundle(const std::string &bundlePath, const std::string &infoPlistXML,
                const std::string &creator)
{
    makeDirs(bundlePath + "/Contents/MacOS");
    writeFile(bundlePath + "/Contents/Info.plist", infoPlistXML);
    // PkgInfo is the type "APPL" followed directly by the creator: "ABCD" gives the eight bytes
    // "APPLABCD".
    if (!creator.empty()) writeFile(bundlePath + "/Contents/PkgInfo", "APPL" + creator);
}

std::string captureStderr(const std::function<void()> &fn)
{
    std::string path = (fs::temp_directory_path() / "zavrec-err-XXXXXX").string();
    std::vector<char> tmpl(path.begin(), path.end());
    tmpl.push_back('\0');
    int fd = mkstemp(tmpl.data());
    // Text buffered earlier must leave before descriptor 2 is redirected, or it would end up in
    // the capture.
    fflush(stderr);
    int saved = dup(2);
    dup2(fd, 2);
    close(fd);
    fn();
    // Flushes what fn wrote while descriptor 2 still leads to the file; after the next line it
    // would go to the real stderr.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text = readFile(tmpl.data());
    unlink(tmpl.data());
    return text;
}

int descriptorsOn(const std::string &path)
{
    struct stat target;
    if (stat(path.c_str(), &target) != 0) return 0;
    int n = 0;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd", ec)) {
        struct stat st;
        // stat follows the /proc link to the open file itself. Comparing device and inode also
        // finds descriptors opened through another name, such as a hard link.
        if (stat(entry.path().c_str(), &st) == 0 && st.st_dev == target.st_dev &&
            st.st_ino == target.st_ino)
            ++n;
    }
    return n;
}

namespace {

// How many processes running `program` have a descriptor open on target.
int openersOf(const struct stat &target, const std::string &program)
{
    int n = 0;
    std::error_code ec;
    for (const auto &process : fs::directory_iterator("/proc", ec)) {
        const std::string pid = process.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code exeError;
        if (fs::read_symlink(process.path() / "exe", exeError) != program) continue;
        std::error_code fdError;
        for (const auto &entry : fs::directory_iterator(process.path() / "fd", fdError)) {
            struct stat st;
            if (stat(entry.path().c_str(), &st) == 0 && st.st_dev == target.st_dev &&
                st.st_ino == target.st_ino) {
                ++n;
                break;
            }
        }
    }
    return n;
}

} // namespace

bool waitForOpeners(const std::string &path, const std::string &program, int count, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const std::string exe = fs::weakly_canonical(program).string();
    for (;;) {
        struct stat target;
        if (stat(path.c_str(), &target) == 0 && openersOf(target, exe) >= count) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        usleep(5000);
    }
}

} // namespace zavtest
