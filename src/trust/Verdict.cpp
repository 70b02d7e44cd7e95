// The read engine's walk over a list and the verdict on one element:
// whether the plain reads deliver it and, when not, why. The engine walks
// with nextElement, and zavrec asks the verdicts when it says which records
// the reads accept, so the rules are written once.
#include "trust/Trust.hpp"

#include <cstring>

#include "platform/Platform.hpp"

namespace {

bool decodes(CFTypeRef element)
{
    ZAVRec scratch = {};
    return ZAVRecSetValueFromDictionary(&scratch, static_cast<CFDictionaryRef>(element)) != 0;
}

} // namespace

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
    if (!isDictionaryElement(element)) return true;
    return ZAVRecAndKeyIsCoreProduct(static_cast<CFDictionaryRef>(element), appName) &&
           !decodes(element);
}
