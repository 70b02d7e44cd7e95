// Pieces shared by the benchmarks: one temporary local domain for the whole
// run, stores shaped like real ones, and their files.
#pragma once

#include <ZAVCompat/ZAVCompat.h>

#include "ZAVRecLib.h"

#include <string>

namespace zavbench {

// The run's local domain (ZAV_LOCAL_DOMAIN_ROOT), made before the first
// library call and removed at exit.
const std::string &domainRoot();
std::string storePath();

// What a store looks like: `apps` applications of `perApp` records each
// (the last application may hold fewer, so that there are `records` in
// all), every `appinfoEvery`-th record of a list (the first included; 0:
// none) with "appinfo" naming its application's fixture bundle (creator
// "MrGl") in the domain's Applications folder, and application names of
// `nameLength` characters (0: "Application 0042").
struct Shape {
    std::string name;
    int records;
    int perApp;
    int appinfoEvery;
    int nameLength;
    int apps() const { return (records + perApp - 1) / perApp; }
    // Records in the list of application `app`.
    int recordsOf(int app) const;
};

// The benchmark's own shape: ten records per application, a third of them
// with "appinfo".
Shape benchmarkShape(int records);

// The name of application `app` in a store of that shape; lastApp is the
// one whose list the single-application benchmarks read.
std::string appName(int app, int nameLength = 0);
std::string lastApp(const Shape &shape);
inline std::string lastApp(int records)
{
    return lastApp(benchmarkShape(records));
}
// The fixture bundle that the "appinfo" entries of application `app` name
// (creator "MrGl", version "1.0"), and its making (once).
std::string bundlePath(int app);
void makeBundle(int app);

// The name of record `r` of a list ("Record 07").
std::string recordName(int r);

CFMutableDictionaryRef makeStore(const Shape &shape);

// The rendered bytes of a store, made once per shape, and a file holding
// them outside the domain.
CFDataRef storeBytes(const Shape &shape);
const std::string &storeCopyPath(const Shape &shape);
inline CFDataRef storeBytes(int records)
{
    return storeBytes(benchmarkShape(records));
}
inline const std::string &storeCopyPath(int records)
{
    return storeCopyPath(benchmarkShape(records));
}

// Puts the bytes of a store at the domain's store path.
void installStore(const Shape &shape);
inline void installStore(int records)
{
    installStore(benchmarkShape(records));
}

// A record of that name with the codes the fixtures use ("US  ", "en  ",
// "420 ") and the flag word given.
ZAVRec benchRecord(const std::string &name, UInt32 information = 0);

// The calling thread's CPU time in nanoseconds (see Paired.hpp).
double threadCpuNs();

// Releases the version strings a ZAVRecAllReadWithApp or ZAVRecReadWithApp
// handed out in the first n records.
void releaseVersions(ZAVRecWithApp *recs, SInt32 n);

} // namespace zavbench
