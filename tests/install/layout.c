/* Built against the installed files, as programs ported from the Mac are:
 * C89, C99, C11 and C++98, pedantic warnings as errors. Proves that the
 * public header compiles there, that the documented layouts hold, and that
 * the program links and runs against both installed libraries with no
 * LD_LIBRARY_PATH, calling the compat layer itself for the version string a
 * WithApp read hands over. */
#include <ZAVRecLib.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "layout check failed: %s\n", #cond);                                   \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

int main(void)
{
    ZAVRec rec, back;
    ZAVRecWithApp withApp;
    CFStringRef text;

    CHECK(sizeof(ZAVRec) == 56);
    CHECK(offsetof(ZAVRec, name) == 0);
    CHECK(offsetof(ZAVRec, region) == 32);
    CHECK(offsetof(ZAVRec, language) == 36);
    CHECK(offsetof(ZAVRec, version) == 40);
    CHECK(offsetof(ZAVRec, information) == 44);
    CHECK(offsetof(ZAVRec, reserved) == 48);
    CHECK(sizeof(ZAVRecAll) == 88);
    CHECK(offsetof(ZAVRecAll, appName) == 0);
    CHECK(offsetof(ZAVRecAll, rec) == 32);
    CHECK(sizeof(ZAVRecWithApp) == 104);
    CHECK(offsetof(ZAVRecWithApp, appName) == 0);
    CHECK(offsetof(ZAVRecWithApp, rec) == 32);
    CHECK(offsetof(ZAVRecWithApp, installed) == 88);
    CHECK(offsetof(ZAVRecWithApp, installedVersion) == 89);
    CHECK(offsetof(ZAVRecWithApp, versionString) == 96);
    CHECK(sizeof(FSSpec) == 70);
    CHECK(offsetof(FSSpec, vRefNum) == 0);
    CHECK(offsetof(FSSpec, parID) == 2);
    CHECK(offsetof(FSSpec, name) == 6);
    CHECK(sizeof(ZAVAppInfo) == 74);
    CHECK(offsetof(ZAVAppInfo, creator) == 0);
    CHECK(offsetof(ZAVAppInfo, spec) == 4);
    CHECK(kZAVItemRegion == 0 && kZAVItemLanguage == 1 && kZAVItemVersion == 2);
    CHECK(kZAVItemInformationBit31 == 3 && kZAVItemInformationBit30 == 4);
    CHECK(kZAVItemInformationBit29 == 5);

    /* A round trip through the installed libraries in the caller's local
     * domain (the test points ZAV_LOCAL_DOMAIN_ROOT at a temporary folder). */
    memset(&rec, 0, sizeof rec);
    strcpy(rec.name, "Layout");
    memcpy(rec.region, "US  ", 4);
    memcpy(rec.language, "en  ", 4);
    memcpy(rec.version, "420 ", 4);
    rec.information = 0x80000000u;
    CHECK(ZAVRecWrite("LayoutCheck", &rec) == 1);
    memset(&back, 0, sizeof back);
    strcpy(back.name, "Layout");
    CHECK(ZAVRecRead("LayoutCheck", &back) == 1);
    CHECK(memcmp(back.version, "420 ", 4) == 0 && back.information == 0x80000000u);
    CHECK(ZAVRecGetCount("LayoutCheck") == 1);

    /* The record names no application, so none is found; a version string,
     * when there is one, is the caller's to release. */
    memset(&withApp, 0, sizeof withApp);
    CHECK(ZAVRecReadWithApp("LayoutCheck", "Layout", &withApp) == 1);
    CHECK(strcmp(withApp.appName, "LayoutCheck") == 0 && withApp.installed == 0);
    if (withApp.versionString != NULL) CFRelease(withApp.versionString);
    CHECK(ZAVRecAllDelete("LayoutCheck") == 1);

    text = CFStringCreateWithCString(kCFAllocatorDefault, "compat", kCFStringEncodingUTF8);
    CHECK(text != NULL && CFStringGetLength(text) == 6);
    CFRelease(text);
    puts("installed layout ok");
    return 0;
}
