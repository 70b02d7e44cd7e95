// Record structures and the record dictionary codec.
#pragma once

#include "ZAVRecLib.h"

ZAVRec *ZAVRecCopy(const ZAVRec *source, ZAVRec *destination);
ZAVRecWithApp *ZAVRecWithAppCopy(const ZAVRecWithApp *source, ZAVRecWithApp *destination);
void ZAVRecWithAppMake(ZAVRecWithApp *element, const char *appName);

int ZAVRecSetValueFromDictionary(ZAVRec *record, CFDictionaryRef dictionary);
int CFDictionarySetValueFromZAVRec(CFMutableDictionaryRef dictionary, const ZAVRec *record);
int ZAVRecIsEqualInKey(const ZAVRec *record, CFDictionaryRef dictionary, CFStringRef key);
int ZAVArrayAppendZAVRec(CFMutableArrayRef list, const ZAVRec *record);
