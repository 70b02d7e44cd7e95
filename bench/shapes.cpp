// Every family of exported calls on stores of many shapes, each timed in
// turn with expat's bare parse of the same bytes, with the load alone and
// with the rest of its floor (Floor.hpp: the bundle checks the call must
// make, each Info.plist read and parsed bare, the durable replace of the
// store's bytes), within one process on the thread's CPU clock, so that the
// ratios hold on a machine whose speed drifts from one second to the next.
//
//   zavrec_shapes [--quick] [--shape NAME]... [--out FILE]
//       timed table, one JSON object per line (shape, call, result,
//       nanoseconds of expat, of the load, of the call and of its floor,
//       and the median of the rounds' ratios of the call to its floor)
//   zavrec_shapes --callgrind [--scale N] [--shape NAME]...
//       each operation once more (after a run that is not counted) under
//       valgrind --tool=callgrind --collect-atstart=no, collected alone and
//       dumped under the label "shape|call"; --scale N divides the records
//   zavrec_shapes --trace [--scale N] [--shape NAME]...
//       the same between two marker calls that strace shows
//   zavrec_shapes --fixtures DIR [--shape NAME]...
//       the shapes' store files, for plistlib_time.py
#include <expat.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "Floor.hpp"
#include "ZAVRecLib.h"

namespace {

using zavbench::benchRecord;
using zavbench::releaseVersions;
using zavbench::Shape;

// The shapes of the table: the benchmark's own at four sizes (the last one
// above 16 MB), and the shapes that once fell off a cliff.
std::vector<Shape> allShapes()
{
    std::vector<Shape> shapes;
    for (int records : {100, 1000, 10000, 100000})
        shapes.push_back(zavbench::benchmarkShape(records));
    // Just below and just above 16 MB, for the cost per megabyte: these
    // two run only the load and one read.
    for (int records : {42000, 46000})
        shapes.push_back(zavbench::benchmarkShape(records));
    // Every record with "appinfo": a plain read checks each record ahead of
    // its match.
    shapes.push_back({"1app-10000-appinfo", 10000, 10000, 1, 0});
    shapes.push_back({"1app-10000-plain", 10000, 10000, 0, 0});
    // One bundle per application, every record naming it.
    shapes.push_back({"1000apps-10-appinfo", 10000, 10, 1, 0});
    // A bundle of its own for almost every record.
    shapes.push_back({"10000apps-1", 10000, 1, 3, 0});
    // Application names that do not fit a record's 32-byte field.
    shapes.push_back({"1000apps-10-longnames", 10000, 10, 3, 1000});
    return shapes;
}

// What a call's floor holds beyond expat's bare parse of the store: the
// least work the kernel and expat must do for what the call is asked,
// timed in turn with the call in every round (nothing for a call whose
// floor is expat alone).
struct FloorWork {
    // "bundles 1000 + Info.plist 1000", "durable replace"; empty: none.
    std::string what;
    std::function<SInt32()> run = nullptr;
};

// One operation of a cell: `prepare` runs untimed before every `run`, which
// gives the call's result. Every run of an operation must give the same
// result as its first; the result is part of the output, so that two
// builds can be compared on it.
struct Operation {
    std::string call;
    std::function<SInt32()> run;
    std::function<void()> prepare = nullptr;
    FloorWork floor = {};
};

SInt32 expatBare(CFDataRef bytes)
{
    return zavfloor::expatBare(reinterpret_cast<const char *>(CFDataGetBytePtr(bytes)),
                               static_cast<size_t>(CFDataGetLength(bytes)));
}

bool hasAppinfo(const Shape &shape, int record)
{
    return shape.appinfoEvery > 0 && record % shape.appinfoEvery == 0;
}

// The bundle checks a call must make: the least look at the PkgInfo of
// each application's bundle named by a record the call checks (each bundle
// once a call), and with `withInfo` each one's Info.plist read and parsed
// bare, as the WithApp reads deliver the bundle's version.
FloorWork bundleFloor(const std::vector<int> &apps, bool withInfo)
{
    if (apps.empty()) return {};
    auto pkgInfos = std::make_shared<std::vector<std::string>>();
    auto infos = std::make_shared<std::vector<std::string>>();
    for (int app : apps) {
        const std::string contents = zavbench::bundlePath(app) + "/Contents";
        pkgInfos->push_back(contents + "/PkgInfo");
        if (withInfo) infos->push_back(contents + "/Info.plist");
    }
    std::string what = "bundles " + std::to_string(apps.size());
    if (withInfo) what += " + Info.plist " + std::to_string(apps.size());
    return {what, [=] {
                bool ok = true;
                for (const std::string &path : *pkgInfos)
                    ok = zavfloor::plainCheck(path) && ok;
                for (const std::string &path : *infos)
                    ok = zavfloor::plainParse(path) && ok;
                return SInt32{ok};
            }};
}

// Under every write: the bare durable replacement of a file of the store's
// bytes in the store's folder.
FloorWork replaceFloor(CFDataRef bytes)
{
    const std::string folder = zavbench::domainRoot() + "/Library/Preferences";
    return {"durable replace", [=] {
                return SInt32{zavfloor::durableReplace(
                    folder, folder + "/zavrec-floor.plist",
                    reinterpret_cast<const char *>(CFDataGetBytePtr(bytes)),
                    static_cast<size_t>(CFDataGetLength(bytes)))};
            }};
}

SInt32 load(CFDataRef bytes)
{
    CFPropertyListRef plist =
        CFPropertyListCreateFromXMLData(nullptr, bytes, kCFPropertyListImmutable, nullptr);
    if (!plist) return 0;
    CFRelease(plist);
    return 1;
}

// The application information of the bundle at `path`, creator "MrGl".
ZAVAppInfo appInfoOf(const std::string &path)
{
    ZAVAppInfo info;
    memset(&info, 0, sizeof info);
    info.creator = 'M' << 24 | 'r' << 16 | 'G' << 8 | 'l';
    FSRef ref;
    FSSpec spec;
    if (FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr) != 0 ||
        FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) != 0) {
        fprintf(stderr, "zavrec_shapes: no FSSpec for %s\n", path.c_str());
        exit(1);
    }
    memcpy(&info.spec, &spec, sizeof spec);
    return info;
}

// The calls of the table on one shape, against the store installed at the
// domain's store path: the single-application ones on the last list.
std::vector<Operation> callsOn(const Shape &shape, CFDataRef bytes)
{
    const std::string app = zavbench::lastApp(shape);
    const int lastIndex = shape.apps() - 1;
    const int perApp = shape.recordsOf(lastIndex);
    const std::string first = zavbench::recordName(0);
    const std::string last = zavbench::recordName(perApp - 1);
    const int total = shape.records;
    auto recs = std::make_shared<std::vector<ZAVRec>>(static_cast<size_t>(perApp));
    auto all = std::make_shared<std::vector<ZAVRecAll>>(static_cast<size_t>(total));
    auto withApp = std::make_shared<std::vector<ZAVRecWithApp>>(static_cast<size_t>(total));
    auto flip = std::make_shared<UInt32>(0);
    // Every list's first record names its application's bundle, or none
    // does: the checked reads of one application check that bundle, the
    // whole-store ones every application's.
    const std::vector<int> oneBundle =
        hasAppinfo(shape, 0) ? std::vector<int>{lastIndex} : std::vector<int>{};
    std::vector<int> everyBundle;
    for (int a = 0; hasAppinfo(shape, 0) && a < shape.apps(); ++a)
        everyBundle.push_back(a);
    const FloorWork oneChecked = bundleFloor(oneBundle, false);
    const FloorWork replace = replaceFloor(bytes);
    std::vector<Operation> calls;
    calls.push_back({"ZAVRecRead first",
                     [=] {
                         ZAVRec r = benchRecord(first);
                         return ZAVRecRead(app.c_str(), &r);
                     },
                     nullptr, oneChecked});
    // The size series asks only how the cost grows with the file.
    if (shape.name == "benchmark-42000" || shape.name == "benchmark-46000") return calls;
    calls.push_back({"ZAVRecRead last",
                     [=] {
                         ZAVRec r = benchRecord(last);
                         return ZAVRecRead(app.c_str(), &r);
                     },
                     nullptr, oneChecked});
    // The WithApp read checks nothing ahead of its match and delivers the
    // match's bundle and version.
    calls.push_back({"ZAVRecReadWithApp",
                     [=] {
                         ZAVRecWithApp r;
                         memset(&r, 0, sizeof r);
                         const SInt32 got = ZAVRecReadWithApp(app.c_str(), last.c_str(), &r);
                         releaseVersions(&r, 1);
                         return got;
                     },
                     nullptr,
                     bundleFloor(hasAppinfo(shape, perApp - 1) ? std::vector<int>{lastIndex}
                                                               : std::vector<int>{},
                                 true)});
    calls.push_back({"ZAVRecArrayRead",
                     [=] { return ZAVRecArrayRead(app.c_str(), perApp, recs->data()); }, nullptr,
                     oneChecked});
    calls.push_back(
        {"ZAVRecGetCount", [=] { return ZAVRecGetCount(app.c_str()); }, nullptr, oneChecked});
    const FloorWork allChecked = bundleFloor(everyBundle, false);
    calls.push_back(
        {"ZAVRecGetAllCount", [=] { return ZAVRecGetAllCount(); }, nullptr, allChecked});
    calls.push_back(
        {"ZAVRecAllRead", [=] { return ZAVRecAllRead(total, all->data()); }, nullptr, allChecked});
    calls.push_back({"ZAVRecAllReadWithApp",
                     [=] {
                         const SInt32 got = ZAVRecAllReadWithApp(total, withApp->data());
                         releaseVersions(withApp->data(), got > 0 ? got : 0);
                         return got;
                     },
                     nullptr, bundleFloor(everyBundle, true)});
    // The writes keep the store's size and shape: an update of an existing
    // record, one flag bit of it, a delete of a record and of the whole
    // list, each put back (untimed) before the next, and the last record's
    // application information.
    calls.push_back({"ZAVRecWrite",
                     [=] {
                         ZAVRec r = benchRecord(last, (*flip ^= 1u << 31));
                         return ZAVRecWrite(app.c_str(), &r);
                     },
                     nullptr, replace});
    calls.push_back({"ZAVRecItemWrite",
                     [=] {
                         UInt32 value = (*flip ^= 1u) & 1u;
                         return ZAVRecItemWrite(app.c_str(), last.c_str(), kZAVItemInformationBit29,
                                                &value);
                     },
                     nullptr, replace});
    calls.push_back({"ZAVRecDelete",
                     [=] {
                         const ZAVRec r = benchRecord(last);
                         return ZAVRecDelete(app.c_str(), &r);
                     },
                     [=] { zavbench::installStore(shape); }, replace});
    calls.push_back({"ZAVRecAllDelete", [=] { return ZAVRecAllDelete(app.c_str()); },
                     [=] { zavbench::installStore(shape); }, replace});
    // The last record's application made its application's bundle (the
    // same as it holds where it has one), on the store as installed.
    zavbench::makeBundle(lastIndex);
    auto info = std::make_shared<ZAVAppInfo>(appInfoOf(zavbench::bundlePath(lastIndex)));
    calls.push_back({"ZAVRecWriteAppInfo",
                     [=] { return ZAVRecWriteAppInfo(app.c_str(), last.c_str(), info.get()); },
                     [=] { zavbench::installStore(shape); }, replace});
    return calls;
}

struct Options {
    enum Mode { Timed, Callgrind, Trace } mode = Timed;
    bool quick = false;
    std::vector<std::string> shapes;
    std::string out;
    // Where to write the selected shapes' files, and do nothing else.
    std::string fixtures;
    // Every shape with 1/scale of its records (its name keeps the shape's).
    int scale = 1;
};

// The median over the rounds of `of(round)` over `over(round)`, both taken
// from the same round's times.
template <typename Of, typename Over>
double medianRatio(const std::vector<std::vector<double>> &perRound, Of of, Over over)
{
    std::vector<double> ratios;
    for (const std::vector<double> &round : perRound)
        if (over(round) > 0) ratios.push_back(of(round) / over(round));
    if (ratios.empty()) return 0;
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    return n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
}

// The operations of a cell in turn, the order turning by one every
// round, until both the rounds and the time are enough. Gives each
// operation's CPU time in every round (perRound[round][operation]) and
// summed over the rounds, or an empty vector when one gave another result
// than `results` holds for it.
std::vector<double> timeInTurn(const std::vector<Operation> &ops,
                               const std::vector<SInt32> &results, int minRounds, double minNs,
                               int &rounds, std::vector<std::vector<double>> &perRound)
{
    std::vector<double> sums(ops.size(), 0.0);
    double spent = 0;
    rounds = 0;
    perRound.clear();
    while (rounds < minRounds || (spent < minNs && rounds < 1000)) {
        perRound.emplace_back(ops.size(), 0.0);
        for (size_t k = 0; k < ops.size(); ++k) {
            const size_t which = (static_cast<size_t>(rounds) + k) % ops.size();
            const Operation &op = ops[which];
            if (op.prepare) op.prepare();
            const double t0 = zavbench::threadCpuNs();
            const SInt32 got = op.run();
            const double t = zavbench::threadCpuNs() - t0;
            if (got != results[which]) {
                fprintf(stderr, "zavrec_shapes: %s gave %d, first %d\n", op.call.c_str(),
                        static_cast<int>(got), static_cast<int>(results[which]));
                return {};
            }
            sums[which] += t;
            perRound.back()[which] = t;
            spent += t;
        }
        ++rounds;
    }
    return sums;
}

// A marker that strace shows: the path names the operation.
void mark(const char *edge, const std::string &label)
{
    const std::string path = "/zavrec-mark/" + std::string(edge) + "/" + label;
    syscall(SYS_faccessat, AT_FDCWD, path.c_str(), F_OK, 0);
}

// The first result of an operation, from a run that is not measured: the
// first call of a process makes its constants, and the file system's
// answers are in the kernel's caches afterwards.
SInt32 warmUp(const Operation &op)
{
    if (op.prepare) op.prepare();
    return op.run();
}

SInt32 measureOnce(const Options &opt, const Operation &op, const std::string &label)
{
    const SInt32 first = warmUp(op);
    if (op.prepare) op.prepare();
    SInt32 got;
    if (opt.mode == Options::Callgrind) {
        CALLGRIND_TOGGLE_COLLECT;
        got = op.run();
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(label.c_str());
    } else {
        mark("begin", label);
        got = op.run();
        mark("end", label);
    }
    if (got != first)
        fprintf(stderr, "zavrec_shapes: %s gave %d, first %d\n", label.c_str(),
                static_cast<int>(got), static_cast<int>(first));
    return got;
}

int run(const Options &opt)
{
    FILE *out = stdout;
    if (!opt.out.empty() && !(out = fopen(opt.out.c_str(), "w"))) {
        fprintf(stderr, "zavrec_shapes: cannot write %s\n", opt.out.c_str());
        return 1;
    }
    for (Shape shape : allShapes()) {
        if (!opt.shapes.empty() &&
            std::find(opt.shapes.begin(), opt.shapes.end(), shape.name) == opt.shapes.end())
            continue;
        if (opt.scale > 1) {
            shape.records = std::max(1, shape.records / opt.scale);
            shape.perApp = std::min(shape.perApp, shape.records);
        }
        CFDataRef bytes = zavbench::storeBytes(shape);
        if (!opt.fixtures.empty()) {
            const std::string path = opt.fixtures + "/" + shape.name + ".plist";
            FILE *f = fopen(path.c_str(), "wb");
            const size_t n = static_cast<size_t>(CFDataGetLength(bytes));
            if (!f || fwrite(CFDataGetBytePtr(bytes), 1, n, f) != n || fclose(f) != 0) {
                fprintf(stderr, "zavrec_shapes: cannot write %s\n", path.c_str());
                return 1;
            }
            continue;
        }
        zavbench::installStore(shape);
        const Operation expat{"expat bare", [=] { return expatBare(bytes); }};
        const Operation loadOp{"load", [=] { return load(bytes); }};
        if (opt.mode != Options::Timed) {
            std::vector<Operation> ops = {expat, loadOp};
            for (const Operation &call : callsOn(shape, bytes))
                ops.push_back(call);
            for (const Operation &op : ops) {
                const SInt32 got = measureOnce(opt, op, shape.name + "|" + op.call);
                zavbench::installStore(shape);
                fprintf(out,
                        "{\"shape\": \"%s\", \"call\": \"%s\", \"result\": %d, \"records\": %d, "
                        "\"file_bytes\": %ld, \"floor\": \"%s\"}\n",
                        shape.name.c_str(), op.call.c_str(), static_cast<int>(got), shape.records,
                        static_cast<long>(CFDataGetLength(bytes)), op.floor.what.c_str());
                fflush(out);
            }
            continue;
        }
        const long size = CFDataGetLength(bytes);
        // Seven rounds and 0.4 s per cell at the least; quick runs settle
        // for three rounds (two above 16 MB) and 0.1 s, so that a small
        // store's cell, a fraction of a millisecond a round, still sums
        // enough rounds to stand above the machine's noise.
        const int minRounds = opt.quick ? (size > (16l << 20) ? 2 : 3) : 7;
        const double minNs = opt.quick ? 0.1e9 : 0.4e9;
        for (const Operation &call : callsOn(shape, bytes)) {
            // Expat, the load, the call and what the call's floor holds
            // beyond expat, in turn.
            std::vector<Operation> ops = {expat, loadOp, call};
            const bool extra = call.floor.run != nullptr;
            if (extra) ops.push_back({"floor", call.floor.run});
            std::vector<SInt32> results;
            for (const Operation &op : ops)
                results.push_back(warmUp(op));
            int rounds = 0;
            std::vector<std::vector<double>> perRound;
            std::vector<double> ns = timeInTurn(ops, results, minRounds, minNs, rounds, perRound);
            zavbench::installStore(shape);
            unlink((zavbench::domainRoot() + "/Library/Preferences/zavrec-floor.plist").c_str());
            if (ns.empty()) return 1;
            // The load and the call are given as expat's mean times their
            // median ratio to expat within a round: a round that another
            // process slowed in one of its parts moves the median little,
            // where it would move the sums. The plain means beside. The
            // call's ratio to its floor (expat and the floor's work of the
            // same round) is a median of the rounds too.
            const double expatNs = ns[0] / rounds;
            auto at = [](size_t op) {
                return [op](const std::vector<double> &r) { return r[op]; };
            };
            auto floorOf = [extra](const std::vector<double> &r) {
                return r[0] + (extra ? r[3] : 0);
            };
            fprintf(out,
                    "{\"shape\": \"%s\", \"call\": \"%s\", \"result\": %d, \"records\": %d, "
                    "\"file_bytes\": %ld, \"rounds\": %d, \"expat_ns\": %.0f, \"load_ns\": %.0f, "
                    "\"call_ns\": %.0f, \"load_mean_ns\": %.0f, \"call_mean_ns\": %.0f, "
                    "\"floor\": \"%s\", \"floor_ns\": %.0f, \"call_over_floor\": %.4f}\n",
                    shape.name.c_str(), call.call.c_str(), static_cast<int>(results[2]),
                    shape.records, size, rounds, expatNs,
                    expatNs * medianRatio(perRound, at(1), at(0)),
                    expatNs * medianRatio(perRound, at(2), at(0)), ns[1] / rounds, ns[2] / rounds,
                    call.floor.what.c_str(), expatNs * medianRatio(perRound, floorOf, at(0)),
                    medianRatio(perRound, at(2), floorOf));
            fflush(out);
        }
    }
    if (out != stdout) fclose(out);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The domain first: no library call may look at the machine's folders.
    zavbench::domainRoot();
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            opt.quick = true;
        } else if (a == "--callgrind") {
            opt.mode = Options::Callgrind;
        } else if (a == "--trace") {
            opt.mode = Options::Trace;
        } else if (a == "--shape" && i + 1 < argc) {
            opt.shapes.push_back(argv[++i]);
        } else if (a == "--out" && i + 1 < argc) {
            opt.out = argv[++i];
        } else if (a == "--fixtures" && i + 1 < argc) {
            opt.fixtures = argv[++i];
        } else if (a == "--scale" && i + 1 < argc) {
            opt.scale = atoi(argv[++i]);
        } else if (a == "--list") {
            for (const Shape &s : allShapes())
                printf("%s\n", s.name.c_str());
            return 0;
        } else {
            fprintf(
                stderr,
                "usage: zavrec_shapes [--quick | --callgrind | --trace | --list | --fixtures DIR] "
                "[--shape NAME]... [--scale N] [--out FILE]\n");
            return 2;
        }
    }
    return run(opt);
}
