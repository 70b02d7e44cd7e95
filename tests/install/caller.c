/* A caller as programs ported from the Mac write them: C89 (and so also C99
 * and C++98), calling the registry and, for the version string a WithApp
 * read hands over, the compat layer itself. Built against the installed
 * files and run with no LD_LIBRARY_PATH. */
#include <ZAVRecLib.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    ZAVRec rec;
    ZAVRecWithApp withApp;
    SInt32 count;

    memset(&rec, 0, sizeof rec);
    strcpy(rec.name, "Caller");
    memcpy(rec.region, "US  ", 4);
    memcpy(rec.language, "en  ", 4);
    memcpy(rec.version, "420 ", 4);
    if (ZAVRecWrite("OldCaller", &rec) != 1) {
        fputs("caller: ZAVRecWrite failed\n", stderr);
        return 1;
    }
    count = ZAVRecGetCount("OldCaller");
    memset(&withApp, 0, sizeof withApp);
    if (count != 1 || ZAVRecReadWithApp("OldCaller", "Caller", &withApp) != 1 ||
        strcmp(withApp.appName, "OldCaller") != 0) {
        fputs("caller: the record did not come back\n", stderr);
        return 1;
    }
    /* The record names no application, so none was found; a version
     * string, when there is one, is the caller's to release. */
    if (withApp.versionString != NULL) CFRelease(withApp.versionString);
    if (withApp.installed != 0 || ZAVRecAllDelete("OldCaller") != 1) {
        fputs("caller: unexpected installation or delete result\n", stderr);
        return 1;
    }
    puts("caller ok");
    return 0;
}
