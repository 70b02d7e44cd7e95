// Record structures and the record dictionary codec.
#pragma once

#include "ZAVRecLib.h"
#include "frame/Frame.hpp"

ZAVRec *ZAVRecCopy(const ZAVRec *source, ZAVRec *destination);
ZAVRecWithApp *ZAVRecWithAppCopy(const ZAVRecWithApp *source, ZAVRecWithApp *destination);
void ZAVRecWithAppMake(ZAVRecWithApp *element, const char *appName);
// Releases and clears the element's version string: one made for a caller
// that will never be handed the element.
void ZAVRecWithAppDropVersionString(ZAVRecWithApp *element);

int ZAVRecSetValueFromDictionary(ZAVRec *record, CFDictionaryRef dictionary);
int CFDictionarySetValueFromZAVRec(CFMutableDictionaryRef dictionary, const ZAVRec *record);
int ZAVRecIsEqualInKey(const ZAVRec *record, CFDictionaryRef dictionary, CFStringRef key);
int ZAVArrayAppendZAVRec(CFMutableArrayRef list, const ZAVRec *record);

namespace zav {

// One record's test of the elements it is compared with: what
// ZAVRecIsEqualInKey answers, with the record's name made into a string
// once, at the first element that has a value under the key, rather than
// once an element. Where that string cannot be made, or the key is not the
// name, every element is asked of ZAVRecIsEqualInKey, with its lines.
class RequestMatch {
  public:
    RequestMatch(const ZAVRec *request, CFStringRef key);
    bool operator()(CFDictionaryRef element);

  private:
    const ZAVRec *request_;
    CFStringRef key_;
    bool byName_;
    CFRef<CFStringRef> name_;
};

} // namespace zav
