// zavrec where: the store file's path, whether the store exists and its
// form, the local domain root and vendor prefix in force, and whether
// debugging is on.
#include "Args.hpp"
#include "Commands.hpp"
#include "Format.hpp"
#include "RawScan.hpp"
#include "RawStore.hpp"

#include <cstdio>
#include <string>

#ifndef ZAV_VENDOR_PREFIX
// A fallback for builds that don't set the macro: a value given on the compiler command line wins,
// and cmdWhere prints whichever is in force.
#define ZAV_VENDOR_PREFIX "com.varnosoftware"
#endif

namespace zavrec {

const char kWhereHelp[] =
    "usage: zavrec where\n"
    "\n"
    "Shows the store file's path, whether the store exists and its form (XML or\n"
    "binary), the local domain root (ZAV_LOCAL_DOMAIN_ROOT) and vendor prefix in\n"
    "force, and whether debugging is on and why.\n";

// The store's state is reported, not judged: a missing store prints "no", an unreadable one prints
// its problem, and both still return 0.
int cmdWhere(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("where", args, {});
    // The comma operator drops the result of fputs and yields 0. A failed write still surfaces, as
    // finishOutput in main checks stdout afterwards.
    if (p.help) return std::fputs(kWhereHelp, stdout), 0;
    requirePositional("where", p, 0, 0, "");
    StoreFile store = loadStore();
    std::string root = domainRoot();
    // Adds a slash only where the root lacks one: "/" gives "/Users/Shared/.debug", "/tmp/x" gives
    // "/tmp/x/Users/Shared/.debug". back() requires a root that is not empty.
    std::string marker = root + (root.back() == '/' ? "" : "/") + "Users/Shared/.debug";
    std::string debug = "off";
    // The test is whether the marker opens for reading. Only when it does not is the main bundle
    // asked, so the marker is the reason shown when both apply.
    if (FILE *f = std::fopen(marker.c_str(), "r")) {
        std::fclose(f);
        debug = "on (marker file " + displayText(marker) + ")";
    } else if (CFBundleRef bundle = unlessOutOfMemory([] { return CFBundleGetMainBundle(); })) {
        CFTypeRef v = unlessOutOfMemory(
            [&] { return CFBundleGetValueForInfoDictionaryKey(bundle, constantKey("ZAVDebug")); });
        // Only the Boolean true counts; a string "YES" or the number 1 is not equal to
        // kCFBooleanTrue and leaves debugging "off".
        if (v && CFEqual(v, kCFBooleanTrue)) {
            CFRef<CFURLRef> url(unlessOutOfMemory([&] { return CFBundleCopyBundleURL(bundle); }));
            CFRef<CFStringRef> path(unlessOutOfMemory([&] {
                return url ? CFURLCopyFileSystemPath(url.get(), kCFURLPOSIXPathStyle) : nullptr;
            }));
            debug =
                "on (\"ZAVDebug\" in the main bundle " + displayText(stringText(path.get())) + ")";
        }
    }
    std::string exists = "no";
    if (store.state == StoreFile::State::Loaded) exists = "yes";
    if (store.state == StoreFile::State::Unreadable)
        exists = "yes, but it cannot be read: " + store.problem;
    std::printf("store file:     %s\n", displayText(store.path).c_str());
    std::printf("store exists:   %s\n", exists.c_str());
    // Depends on the bytes, not on the state: with no bytes there is no form to name and the line
    // is left out.
    if (!store.bytes.empty()) {
        const StoreForm form = storeForm(store.bytes);
        std::printf("store form:     %s%s\n", formName(form),
                    form == StoreForm::Binary ? "; the first change saves it as XML" : "");
    }
    std::printf("domain root:    %s\n",
                (displayText(root) +
                 (domainRootFromEnvironment() ? " (ZAV_LOCAL_DOMAIN_ROOT)" : " (default)"))
                    .c_str());
    std::printf("vendor prefix:  %s\n", ZAV_VENDOR_PREFIX);
    std::printf("debugging:      %s\n", debug.c_str());
    return 0;
}

} // namespace zavrec
