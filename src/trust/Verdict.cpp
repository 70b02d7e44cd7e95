// The read engine's walk over a list and the verdict on one element:
// whether the plain reads deliver it and, when not, why. The engine walks
// with nextElement, and zavrec asks the verdicts when it says which records
// the reads accept, so the rules are written once.
#include "trust/Trust.hpp"

#include <cstring>

#include "platform/Platform.hpp"

namespace {

bool isDictionary(CFTypeRef element)
{
    return element && CFGetTypeID(element) == CFDictionaryGetTypeID();
}

bool decodes(CFTypeRef element)
{
    ZAVRec scratch = {};
    return ZAVRecSetValueFromDictionary(&scratch, static_cast<CFDictionaryRef>(element)) != 0;
}

} // namespace

zav::Verdict zav::checkElement(CFTypeRef element, Checks checks)
{
    Verdict verdict;
    if (!isDictionary(element)) {
        verdict.refusal = Refusal::NotDictionary;
        return verdict;
    }
    auto record = static_cast<CFDictionaryRef>(element);
    if (checks.appInfo) {
        verdict.appInfo = checkAppInfo(record, nullptr, nullptr);
        if (!verdict.appInfo.accepted()) {
            verdict.refusal = Refusal::AppInfo;
            return verdict;
        }
    }
    if (checks.minimumVersion) {
        const MinimumVersionCheck check = checkMinimumVersion(record);
        verdict.versionReading = check.reading;
        if (!check.met) verdict.refusal = Refusal::MinimumVersion;
    }
    return verdict;
}

CFIndex zav::nextElement(CFArrayRef list, CFIndex from, Checks checks, RequestMatch *matches,
                         ContinueLine notDictionary)
{
    // The count is read at every step: a walk never trusts an earlier one.
    for (CFIndex j = from; j < CFArrayGetCount(list); ++j) {
        CFTypeRef element = CFArrayGetValueAtIndex(list, j);
        const Verdict checked = checkElement(element, checks);
        if (checked.refusal == Refusal::NotDictionary) {
            notDictionary.write();
            continue;
        }
        if (!checked) continue;
        if (matches && !(*matches)(static_cast<CFDictionaryRef>(element))) continue;
        return j;
    }
    return -1;
}

zav::Verdict zav::plainReadVerdict(CFTypeRef element)
{
    Verdict verdict = checkElement(element, kPlainChecks);
    if (verdict && !decodes(element)) verdict.refusal = Refusal::DoesNotDecode;
    return verdict;
}

zav::Verdict zav::plainReadByNameVerdict(CFArrayRef list, CFIndex index)
{
    CFTypeRef element = CFArrayGetValueAtIndex(list, index);
    Verdict verdict = checkElement(element, kPlainChecks);
    if (!verdict) return verdict;
    // Asked for the name as its record's field holds it.
    ZAVRec request = {};
    CFTypeRef name = CFDictionaryGetValue(static_cast<CFDictionaryRef>(element), keys().name);
    if (!name || CFGetTypeID(name) != CFStringGetTypeID() ||
        !CFStringGetGenericCString(static_cast<CFStringRef>(name), request.name,
                                   sizeof request.name)) {
        verdict.refusal = Refusal::DoesNotDecode;
        return verdict;
    }
    RequestMatch matches(&request, keys().name);
    verdict.byName = nextElement(list, 0, kPlainChecks, &matches, {});
    if (verdict.byName != index)
        verdict.refusal = Refusal::AnotherByName;
    else if (!decodes(element))
        verdict.refusal = Refusal::DoesNotDecode;
    return verdict;
}

bool zav::withAppReadsPassOver(CFTypeRef element, const char *appName)
{
    if (!isDictionary(element)) return true;
    return ZAVRecAndKeyIsCoreProduct(static_cast<CFDictionaryRef>(element), appName) &&
           !decodes(element);
}
