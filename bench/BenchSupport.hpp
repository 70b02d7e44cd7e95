// Pieces shared by the benchmarks: one temporary local domain for the whole
// run, stores shaped like real ones, and their files.
#pragma once

#include <ZAVCompat/ZAVCompat.h>

#include <string>

namespace zavbench {

// The run's local domain (ZAV_LOCAL_DOMAIN_ROOT), made before the first
// library call and removed at exit.
const std::string &domainRoot();
std::string storePath();

// The name of application `app` ("Application 0042"); the last one of a
// store of `records` records is lastApp(records).
std::string appName(int app);
std::string lastApp(int records);

// A store of `records` records, ten per application, as a real store looks:
// names, four codes, and a third of the records with "appinfo" naming a
// fixture bundle (creator "MrGl") in the domain's Applications folder.
CFMutableDictionaryRef makeStore(int records);

// The rendered bytes of makeStore(records), made once per size, and a file
// holding them outside the domain.
CFDataRef storeBytes(int records);
const std::string &storeCopyPath(int records);

// Puts the bytes of a store of `records` records at the domain's store path.
void installStore(int records);

// The calling thread's CPU time in nanoseconds (see Paired.hpp).
double threadCpuNs();

} // namespace zavbench
