// zavrec where: the store file's path, whether the store exists and its
// form, the layout and each folder in force, the vendor prefix, and whether
// debugging is on.
#include "cli/Args.hpp"
#include "commands/Commands.hpp"
#include "cli/Format.hpp"
#include "store/RawScan.hpp"
#include "store/RawStore.hpp"
#include "frame/Frame.hpp"

#include <cstdio>
#include <string>

#ifndef ZAV_VENDOR_PREFIX
#define ZAV_VENDOR_PREFIX "com.varnosoftware"
#endif

namespace zavrec {

const char kWhereHelp[] =
    "usage: zavrec where\n"
    "\n"
    "Shows the store file's path, whether the store exists and its form (XML or\n"
    "binary), the layout of folders in force (the Linux folders, or the Mac\n"
    "layout below ZAV_LOCAL_DOMAIN_ROOT), the Preferences folder, the\n"
    "Applications folder and the debug marker, the vendor prefix, and whether\n"
    "debugging is on and why.\n";

namespace {

std::string layoutLine(const zavsys::LocalDomain &domain)
{
    if (domain.layout == zavsys::LocalDomain::Layout::Mac)
        return "Mac folders below " + displayText(domain.root) + " (ZAV_LOCAL_DOMAIN_ROOT)";
    return std::string("Linux folders (ZAV_LOCAL_DOMAIN_ROOT is ") +
           (domain.rootSetEmpty ? "empty)" : "not set)");
}

// Whether debugging is on, and what turned it on.
std::string debugLine(const zavsys::LocalDomain &domain)
{
    if (zav::debuggingToStandardError()) return "on (--debug: the lines also go to standard error)";
    if (FILE *f = std::fopen(domain.debugMarker.c_str(), "r")) {
        std::fclose(f);
        return "on (marker file " + displayText(domain.debugMarker) + ")";
    }
    if (CFBundleRef bundle = unlessOutOfMemory([] { return CFBundleGetMainBundle(); })) {
        CFTypeRef v = unlessOutOfMemory(
            [&] { return CFBundleGetValueForInfoDictionaryKey(bundle, constantKey("ZAVDebug")); });
        if (v && CFEqual(v, kCFBooleanTrue)) {
            CFRef<CFURLRef> url(unlessOutOfMemory([&] { return CFBundleCopyBundleURL(bundle); }));
            CFRef<CFStringRef> path(unlessOutOfMemory([&] {
                return url ? CFURLCopyFileSystemPath(url.get(), kCFURLPOSIXPathStyle) : nullptr;
            }));
            return "on (\"ZAVDebug\" in the main bundle " + displayText(stringText(path.get())) +
                   ")";
        }
    }
    return "off";
}

} // namespace

int cmdWhere(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("where", args, {});
    if (p.help) return std::fputs(kWhereHelp, stdout), 0;
    requirePositional("where", p, 0, 0, "");
    StoreFile store = loadStore();
    const zavsys::LocalDomain domain = localDomain();
    std::string exists = "no";
    if (store.state == StoreFile::State::Loaded) exists = "yes";
    if (store.state == StoreFile::State::Unreadable)
        exists = "yes, but it cannot be read: " + store.problem;
    std::printf("store file:     %s\n", displayText(store.path).c_str());
    std::printf("store exists:   %s\n", exists.c_str());
    if (store.read) {
        const StoreForm form = storeForm(store);
        std::printf("store form:     %s%s\n", formName(form),
                    form == StoreForm::Binary ? "; the first change saves it as XML" : "");
    }
    std::printf("layout:         %s\n", layoutLine(domain).c_str());
    std::printf("preferences:    %s\n", displayText(domain.preferences).c_str());
    std::printf("applications:   %s\n", displayText(domain.applications).c_str());
    std::printf("debug marker:   %s\n", displayText(domain.debugMarker).c_str());
    std::printf("vendor prefix:  %s\n", ZAV_VENDOR_PREFIX);
    std::printf("debugging:      %s\n", debugLine(domain).c_str());
    return 0;
}

} // namespace zavrec
