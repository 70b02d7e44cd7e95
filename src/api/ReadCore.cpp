// The read engine: every read and count of the library reaches the store
// through ZAVRecArrayReadCore. It loads the store for reading, takes one
// application's list and walks it (zav::nextElement, with the checks C1 to
// C3 of src/trust/Trust.hpp that the mode switches on), either by each
// output element's requested name (keyed path) or in list order
// (sequential path), and never changes or saves anything. A non-dictionary
// the walk passes has the CONTINUE line 415 (keyed) or 428 (sequential).
//
// Each element the walk stops at is one step: stored into one output
// element in three parts,
//   S1  WithApp reads, a core product's own record: decoded into the
//       scratch record first; when that fails, passed over as by a check
//       (the same CONTINUE line);
//   S2  WithApp reads: the output's installation fields (the product's
//       installed copy, or the application file that "appinfo" names);
//   S3  the record decoded into the output; when that fails, the call ends
//       with -1 (GOTO 417 keyed, 429 sequential).

#include <utility>

#include "api/Api.hpp"
#include "frame/Frame.hpp"
#include "platform/Platform.hpp"
#include "records/Records.hpp"
#include "store/Store.hpp"
#include "trust/Trust.hpp"

namespace {

enum class Step { Stored, PassedOver, Failed };

// The lines of one path: a non-dictionary or a core product's record passed
// over, and a record chosen that does not decode.
struct PathLines {
    zav::ContinueLine passedOver;
    zav::GotoLine failed;
};

// One read's outputs and the step that stores into them.
class Outputs {
  public:
    Outputs(const char *appName, ZAVRec *recs, ZAVRecWithApp *withAppRecs)
        : appName_(appName), recs_(recs), withAppRecs_(withAppRecs)
    {
    }
    // Output element i's record, which on the keyed path holds its request.
    ZAVRec *record(SInt32 i) const { return withAppRecs_ ? &withAppRecs_[i].rec : &recs_[i]; }

    // The step for element j of the list, where the walk stopped: S1 to S3
    // into output element `index`, and the path's line for what did not
    // store.
    Step store(CFArrayRef list, CFIndex j, SInt32 index, const PathLines &lines)
    {
        const Step step =
            store(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, j)), index);
        if (step == Step::PassedOver) lines.passedOver.write();
        if (step == Step::Failed) lines.failed.write();
        return step;
    }

    // Counting mode stores every record into element 0: what this call put
    // there before goes first.
    void reuseFirst()
    {
        if (withAppRecs_) ZAVRecWithAppDropVersionString(&withAppRecs_[0]);
    }

  private:
    Step store(CFDictionaryRef element, SInt32 index)
    {
        if (!withAppRecs_)
            return ZAVRecSetValueFromDictionary(&recs_[index], element) ? Step::Stored
                                                                        : Step::Failed;
        ZAVRecWithApp *out = &withAppRecs_[index];
        const bool coreProduct = ZAVRecAndKeyIsCoreProduct(element, appName_) != 0;
        if (coreProduct && !ZAVRecSetValueFromDictionary(&scratch_, element))
            return Step::PassedOver;
        ZAVRecWithAppMake(out, appName_);
        if (coreProduct)
            ZAVRecIsInstalled(&scratch_, appName_, out);
        else
            ZAVDictionaryIsValidAppInfo(element, nullptr, out);
        if (ZAVRecSetValueFromDictionary(&out->rec, element)) return Step::Stored;
        // The call fails; the caller cannot know to release what this step
        // just handed the element.
        ZAVRecWithAppDropVersionString(out);
        return Step::Failed;
    }

    const char *appName_;
    ZAVRec *recs_;
    ZAVRecWithApp *withAppRecs_;
    // Decides a core product's installation; never handed out.
    ZAVRec scratch_ = {};
};

// The keyed path: for each output element, the first list element the
// walk finds with its name.
SInt32 readByName(CFArrayRef list, SInt32 count, Outputs &outputs, zav::Checks checks,
                  CFStringRef keyName)
{
    const PathLines lines{ZAV_CONTINUE_LINE(ZAVRecArrayReadCore, 415),
                          ZAV_GOTO_LINE(ZAVRecArrayReadCore, 417)};
    SInt32 stored = 0;
    for (SInt32 i = 0; i < count; ++i) {
        // The request is not written before it is matched.
        zav::RequestMatch matches(outputs.record(i), keyName);
        Step step = Step::PassedOver;
        for (CFIndex j = -1;
             step == Step::PassedOver &&
             (j = zav::nextElement(list, j + 1, checks, &matches, lines.passedOver)) >= 0;)
            step = outputs.store(list, j, i, lines);
        if (step == Step::Failed) return -1;
        if (step == Step::Stored) ++stored;
    }
    return stored;
}

// The sequential path: list elements in order until the outputs are full;
// in counting mode every one into output element 0.
SInt32 readInOrder(CFArrayRef list, SInt32 count, Outputs &outputs, zav::Checks checks)
{
    if (CFArrayGetCount(list) < 1) return -1;
    const bool counting = count == kZAVCountingMode;
    const PathLines lines{ZAV_CONTINUE_LINE(ZAVRecArrayReadCore, 428),
                          ZAV_GOTO_LINE(ZAVRecArrayReadCore, 429)};
    SInt32 stored = 0;
    for (CFIndex j = -1; stored < count && (j = zav::nextElement(list, j + 1, checks, nullptr,
                                                                 lines.passedOver)) >= 0;) {
        if (counting && stored > 0) outputs.reuseFirst();
        const Step step = outputs.store(list, j, counting ? 0 : stored, lines);
        if (step == Step::Failed) return -1;
        if (step == Step::Stored) ++stored;
    }
    return stored;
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
    zav::CFRef<CFDictionaryRef> root(ZAVRootCopyFromFile(kLoadForReading, &fileExists, appName));
    if (!root) {
        ZAV_GOTO(ZAVRecArrayReadCore, 343);
        return -1;
    }
    Boolean nameExists = true;
    CFArrayRef list = ZAVRootGetArrayForName(root.get(), appName, false, &nameExists);
    if (!list) return mode.missingListIsError || zav::incomplete() ? -1 : 0;

    Outputs outputs(appName, recs, withAppRecs);
    const zav::Checks checks{mode.checkAppInfo, mode.checkMinimumVersion};
    const SInt32 result = keyName ? readByName(list, count, outputs, checks, keyName)
                                  : readInOrder(list, count, outputs, checks);
    // A record missed because memory ran out is not a record not there.
    return zav::incomplete() ? -1 : result;
}
