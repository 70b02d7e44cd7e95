// The final store, as plistlib reads it, against the model: every
// acknowledged write that was not overwritten must be there.
#include "Stress.hpp"

namespace stress {
namespace {

// The store as plistlib reads it: one line per record.
const char kDumpScript[] =
    "import plistlib,sys\n"
    "with open(sys.argv[1],'rb') as f: v=plistlib.load(f)\n"
    "if not isinstance(v,dict): sys.exit(3)\n"
    "def n(x):\n"
    "  return str(x & 0xFFFFFFFF) if type(x) is int and -2**31 <= x < 2**31 else '?'\n"
    "out=[]\n"
    "for app in sorted(v):\n"
    "  lst=v[app]\n"
    "  if not isinstance(lst,list): out.append('L\\t'+app); continue\n"
    "  for r in lst:\n"
    "    if not isinstance(r,dict): out.append('X\\t'+app); continue\n"
    "    ai=r.get('appinfo'); p=c='-'\n"
    "    if isinstance(ai,dict): p=str(ai.get('path','?')); c=str(ai.get('creator','?'))\n"
    "    out.append('\\t'.join(['R',app,str(r.get('name','?'))]+[n(r.get(k)) for k in\n"
    "      ('region','language','version','information')]+[p,c]))\n"
    "sys.stdout.write('\\n'.join(out)+'\\n')\n";

} // namespace

FinalStore loadFinalStore(const std::string &storePath, const std::vector<Target> &targets)
{
    FinalStore store;
    std::string out;
    if (zavtest::runPython(kDumpScript, {storePath}, &out) != 0) return store;
    store.parsed = true;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::vector<std::string> cells;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, '\t'))
            cells.push_back(cell);
        if (cells[0] != "R" || cells.size() != 9) {
            store.oddities.push_back(line);
            continue;
        }
        StoredRecord rec;
        rec.name = cells[2];
        rec.wellFormed = true;
        for (int f = 0; f < 4; ++f) {
            if (cells[3 + f] == "?") {
                rec.wellFormed = false;
                continue;
            }
            rec.fields[f] = static_cast<UInt32>(std::stoul(cells[3 + f]));
        }
        if (cells[7] != "-" || cells[8] != "-") {
            rec.appinfo = -2;
            for (size_t t = 0; t < targets.size(); ++t)
                if (cells[7] == targets[t].storedPath && cells[8] == targets[t].creatorText)
                    rec.appinfo = static_cast<int>(t);
        }
        store.apps[cells[1]].push_back(rec);
        ++store.records;
    }
    return store;
}

namespace {

RecordState stateOf(const StoredRecord *rec)
{
    RecordState s;
    if (!rec) return s;
    s.exists = true;
    std::copy(std::begin(rec->fields), std::end(rec->fields), s.fields);
    s.appinfo = rec->appinfo;
    return s;
}

// How many acknowledged writes a stored state fails to show compared with a
// possible one: a missing or surplus record is one, otherwise each field.
long difference(const RecordState &actual, const RecordState &expected)
{
    if (actual.exists != expected.exists) return 1;
    if (!actual.exists) return 0;
    long d = actual.appinfo != expected.appinfo ? 1 : 0;
    for (int f = 0; f < 4; ++f)
        d += actual.fields[f] != expected.fields[f] ? 1 : 0;
    return d;
}

} // namespace

Verdict compare(const Model &m, const FinalStore &store, int writers, int anchorTarget)
{
    Verdict v;
    for (int app = 0; app < kAppCount; ++app) {
        std::map<std::string, std::vector<const StoredRecord *>> byName;
        auto it = store.apps.find(kApps[app]);
        if (it != store.apps.end())
            for (const auto &rec : it->second)
                byName[rec.name].push_back(&rec);
        auto take = [&](const std::string &name) -> const StoredRecord * {
            auto found = byName.find(name);
            if (found == byName.end()) return nullptr;
            if (found->second.size() != 1)
                v.note(std::string(kApps[app]) + "/" + name + " is stored " +
                       std::to_string(found->second.size()) + " times");
            const StoredRecord *rec = found->second.front();
            byName.erase(found);
            if (!rec->wellFormed) v.note(std::string(kApps[app]) + "/" + name + " is malformed");
            return rec;
        };

        // The anchor, written before the run and never touched since.
        RecordState anchor;
        anchor.exists = true;
        anchor.fields[0] = codeNumber(kAnchorRegion);
        anchor.fields[1] = codeNumber(kAnchorLanguage);
        anchor.fields[2] = codeNumber(kAnchorVersion);
        anchor.fields[3] = anchorInformation(app);
        anchor.appinfo = anchorTarget;
        RecordState anchorNow = stateOf(take(anchorName(app)));
        if (!(anchorNow == anchor)) {
            v.lost += difference(anchorNow, anchor);
            v.note(std::string(kApps[app]) + "/" + anchorName(app) + " changed");
        }

        for (int slot = 0; slot < writers; ++slot)
            for (int k = 0; k < kOwnedPerApp; ++k) {
                const std::string name = ownedName(slot, k);
                RecordState actual = stateOf(take(name));
                const auto &possible = m.owned[static_cast<size_t>(slot)][app][k];
                if (possible.count(actual)) continue;
                long best = LONG_MAX;
                for (const auto &s : possible)
                    best = std::min(best, difference(actual, s));
                v.lost += best;
                v.note(std::string(kApps[app]) + "/" + name + " matches none of " +
                       std::to_string(possible.size()) + " possible states");
            }

        for (size_t g = 0; g < m.shared.size(); ++g)
            for (int k = 0; k < kSharedPerApp; ++k) {
                const std::string name = sharedName(static_cast<int>(g), k);
                const auto &fields = m.shared[g][app][k];
                const StoredRecord *rec = take(name);
                bool mustExist = false, mayExist = false;
                for (const auto &f : fields) {
                    mustExist = mustExist || f.acknowledged;
                    mayExist = mayExist || f.attempted || f.acknowledged;
                }
                const std::string where = std::string(kApps[app]) + "/" + name;
                if (!rec) {
                    for (const auto &f : fields)
                        v.lost += f.acknowledged ? 1 : 0;
                    if (mustExist) v.note(where + " is missing");
                    continue;
                }
                if (!mayExist) v.note(where + " exists though no write of it was made");
                if (rec->appinfo != -1) v.note(where + " has application info");
                if (rec->fields[3] & ~0xE0000000u) v.note(where + " has flags no one set");
                for (int f = 0; f < kFieldCount; ++f) {
                    UInt32 value = f <= kZAVItemVersion              ? rec->fields[f]
                                   : (rec->fields[3] & bitOfItem(f)) ? 1u
                                                                     : 0u;
                    if (fields[f].values.count(value)) continue;
                    ++v.lost;
                    v.note(where + " field " + std::to_string(f) + " holds " +
                           std::to_string(value));
                }
            }

        for (const auto &[name, recs] : byName)
            v.note(std::string(kApps[app]) + "/" + name + " was never written");
    }
    for (const auto &[app, recs] : store.apps) {
        bool known = false;
        for (const char *a : kApps)
            known = known || app == a;
        if (!known) v.note("application " + app + " was never written");
    }
    for (const auto &odd : store.oddities)
        v.note("unexpected entry: " + odd);
    return v;
}

} // namespace stress
