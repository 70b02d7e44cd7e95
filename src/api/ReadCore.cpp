// The read engine: every read and count of the library reaches the store
// through ZAVRecArrayReadCore. It loads the store for reading, takes one
// application's list and walks it, either by requested name (keyed path) or
// in list order (sequential path), and never changes or saves anything.
//
// Every element a walk visits passes three checks, in this order, or is
// passed over:
//   C1  it is a dictionary (a CONTINUE line: 415 keyed, 428 sequential);
//   C2  with mode.checkAppInfo, the application file that its "appinfo"
//       names is there with its creator code (no line);
//   C3  with mode.checkMinimumVersion, it is at least its product's
//       minimum version (no line).
// An element that passes is stored into one output element in three steps:
//   S1  WithApp reads, a core product's own record: decoded into the
//       scratch record first; when that fails, passed over as by a check;
//   S2  WithApp reads: the output's installation fields (the product's
//       installed copy, or the application file that "appinfo" names);
//   S3  the record decoded into the output; when that fails, the call ends
//       with -1 (GOTO 417 keyed, 429 sequential).

#include "api/Api.hpp"
#include "frame/Frame.hpp"
#include "platform/Platform.hpp"
#include "records/Records.hpp"
#include "store/Store.hpp"
#include "trust/Trust.hpp"

namespace {

// What became of one store step.
enum class Step { Stored, PassedOver, Failed };

bool isDictionary(const void *element)
{
    return element && CFGetTypeID(element) == CFDictionaryGetTypeID();
}

// Checks C2 and C3 (C1, the type, is the caller's: its line number depends
// on the path).
bool passesChecks(CFDictionaryRef element, zav::ReadMode mode)
{
    if (mode.checkAppInfo && !ZAVDictionaryIsValidAppInfo(element, nullptr, nullptr)) return false;
    if (mode.checkMinimumVersion && !ZAVDictionaryIsValid(element)) return false;
    return true;
}

// Steps S1 to S3: list element `element` into output element `index`.
Step storeElement(CFDictionaryRef element, const char *appName, SInt32 index, ZAVRec *recs,
                  ZAVRecWithApp *withAppRecs, ZAVRec *scratch)
{
    if (withAppRecs) {
        ZAVRecWithApp *out = &withAppRecs[index];
        bool coreProduct = ZAVRecAndKeyIsCoreProduct(element, appName) != 0;
        if (coreProduct && !ZAVRecSetValueFromDictionary(scratch, element)) {
            return Step::PassedOver;
        }
        ZAVRecWithAppMake(out, appName);
        if (coreProduct) {
            ZAVRecIsInstalled(scratch, appName, out);
        } else {
            ZAVDictionaryIsValidAppInfo(element, nullptr, out);
        }
        if (!ZAVRecSetValueFromDictionary(&out->rec, element)) {
            // The call fails; the caller cannot know to release what this
            // step just handed the element.
            if (out->versionString) {
                CFRelease(out->versionString);
                out->versionString = nullptr;
            }
            return Step::Failed;
        }
        return Step::Stored;
    }
    return ZAVRecSetValueFromDictionary(&recs[index], element) ? Step::Stored : Step::Failed;
}

} // namespace

SInt32 ZAVRecArrayReadCore(const char *appName, SInt32 count, ZAVRec *recs, CFStringRef keyName,
                           zav::ReadMode mode, ZAVRecWithApp *withAppRecs)
{
    zav::CallScope scope;
    zav::Pool pool;
    if (!pool) {
        ZAV_GOTO(ZAVRecArrayReadCore, 337);
        return -1;
    }
    if (!appName || (!recs && !withAppRecs) || count < 1) {
        ZAV_GOTO(ZAVRecArrayReadCore, 338);
        return -1;
    }
    // The read looks at its application's list alone: only that need be
    // built from the file (ZAVRootCopyFromFile says when it may be).
    Boolean fileExists = true;
    zav::CFRef<CFDictionaryRef> root(ZAVRootCopyFromFile(false, &fileExists, appName));
    if (!root) {
        ZAV_GOTO(ZAVRecArrayReadCore, 343);
        return -1;
    }
    Boolean nameExists = true;
    CFArrayRef list = ZAVRootGetArrayForName(root.get(), appName, false, &nameExists);
    if (!list) return mode.missingListIsError || zav::incomplete() ? -1 : 0;

    // Decides a core product's installation; never handed out.
    ZAVRec scratch = {};
    SInt32 stored = 0;

    if (keyName) {
        for (SInt32 i = 0; i < count; ++i) {
            ZAVRec *request = withAppRecs ? &withAppRecs[i].rec : &recs[i];
            // The request is not written before it is matched.
            zav::RequestMatch matches(request, keyName);
            for (CFIndex j = 0; j < CFArrayGetCount(list); ++j) {
                const void *value = CFArrayGetValueAtIndex(list, j);
                if (!isDictionary(value)) {
                    ZAV_CONTINUE(ZAVRecArrayReadCore, 415);
                    continue;
                }
                auto element = static_cast<CFDictionaryRef>(value);
                if (!passesChecks(element, mode)) continue;
                if (!matches(element)) continue;
                Step step = storeElement(element, appName, i, recs, withAppRecs, &scratch);
                if (step == Step::PassedOver) {
                    ZAV_CONTINUE(ZAVRecArrayReadCore, 415);
                    continue;
                }
                if (step == Step::Failed) {
                    ZAV_GOTO(ZAVRecArrayReadCore, 417);
                    return -1;
                }
                ++stored;
                break;
            }
        }
        // A record missed because memory ran out is not a record not there.
        return zav::incomplete() ? -1 : stored;
    }

    if (CFArrayGetCount(list) < 1) return -1;
    // Counting mode decodes every record into the first element.
    const bool counting = count == kZAVCountingMode;
    for (CFIndex j = 0; j < CFArrayGetCount(list) && stored < count; ++j) {
        const void *value = CFArrayGetValueAtIndex(list, j);
        if (!isDictionary(value)) {
            ZAV_CONTINUE(ZAVRecArrayReadCore, 428);
            continue;
        }
        auto element = static_cast<CFDictionaryRef>(value);
        if (!passesChecks(element, mode)) continue;
        SInt32 index = counting ? 0 : stored;
        if (counting && withAppRecs && stored > 0 && withAppRecs[0].versionString) {
            // The element is reused: what this call put there goes first.
            CFRelease(withAppRecs[0].versionString);
            withAppRecs[0].versionString = nullptr;
        }
        Step step = storeElement(element, appName, index, recs, withAppRecs, &scratch);
        if (step == Step::PassedOver) {
            ZAV_CONTINUE(ZAVRecArrayReadCore, 428);
            continue;
        }
        if (step == Step::Failed) {
            ZAV_GOTO(ZAVRecArrayReadCore, 429);
            return -1;
        }
        ++stored;
    }
    return zav::incomplete() ? -1 : stored;
}
