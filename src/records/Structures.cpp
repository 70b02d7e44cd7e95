// The small operations on the record structures: copies and the preparation
// of an installation-information element.
#include "records/Records.hpp"

#include <cstring>
#include <utility>

#include "frame/Frame.hpp"

ZAVRec *ZAVRecCopy(const ZAVRec *source, ZAVRec *destination)
{
    // memmove: a caller may hand the same record twice.
    if (source && destination) memmove(destination, source, sizeof(ZAVRec));
    return destination;
}

ZAVRecWithApp *ZAVRecWithAppCopy(const ZAVRecWithApp *source, ZAVRecWithApp *destination)
{
    // versionString travels with the copy: the copy's holder releases it.
    if (source && destination) memmove(destination, source, sizeof(ZAVRecWithApp));
    return destination;
}

void ZAVRecWithAppMake(ZAVRecWithApp *element, const char *appName)
{
    if (!element) {
        ZAV_GOTO(ZAVRecWithAppMake, 1450);
        return;
    }
    // A name that does not fit the field with its NUL is not cut into a
    // different name: the element gets the empty name instead.
    size_t length = appName ? strnlen(appName, sizeof element->appName) : 0;
    if (length >= sizeof element->appName) length = 0;
    memcpy(element->appName, appName ? appName : "", length);
    element->appName[length] = '\0';

    // A versionString the element held is the caller's to release; it is
    // not touched.
    element->installed = 0;
    memset(element->installedVersion, 0, sizeof element->installedVersion);
    element->versionString = nullptr;
}

void ZAVRecWithAppDropVersionString(ZAVRecWithApp *element)
{
    // The field is the caller's C structure's: the wrapper takes the
    // reference over to release it.
    zav::CFRef<CFStringRef> dropped(std::exchange(element->versionString, nullptr));
}
