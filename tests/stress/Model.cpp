// The model of the store the writers leave: for every record a slot owns,
// the set of states it may stand in, and for every shared field the values
// it may hold.
#include "Stress.hpp"

namespace stress {

RecordState absentRecord()
{
    return RecordState{};
}

// The effect of one call on one possible state.
RecordState apply(const RecordState &s, const Op &op)
{
    RecordState r = s;
    switch (op.kind) {
    case 'W':
        if (!r.exists) r.appinfo = -1;
        r.exists = true;
        r.fields[0] = op.a;
        r.fields[1] = op.b;
        r.fields[2] = op.c;
        r.fields[3] = op.d;
        break;
    case 'T':
        if (!r.exists) {
            // A missing record is made with blank codes and no flags.
            r = absentRecord();
            r.exists = true;
            r.fields[0] = r.fields[1] = r.fields[2] = kBlankCode;
        }
        if (op.a <= kZAVItemVersion)
            r.fields[op.a] = op.b;
        else if (op.b)
            r.fields[3] |= bitOfItem(static_cast<int>(op.a));
        else
            r.fields[3] &= ~bitOfItem(static_cast<int>(op.a));
        break;
    case 'D':
        r = absentRecord();
        break;
    case 'P':
        if (r.exists) r.appinfo = static_cast<int>(op.a);
        break;
    }
    return r;
}

Model makeModel(int writers)
{
    Model m;
    m.owned.assign(static_cast<size_t>(writers),
                   std::vector<std::vector<std::set<RecordState>>>(
                       kAppCount, std::vector<std::set<RecordState>>(
                                      kOwnedPerApp, std::set<RecordState>{absentRecord()})));
    const int groups = groupOf(writers - 1) + 1;
    m.shared.assign(static_cast<size_t>(groups),
                    std::vector<std::vector<std::vector<SharedField>>>(
                        kAppCount, std::vector<std::vector<SharedField>>(
                                       kSharedPerApp, std::vector<SharedField>(kFieldCount))));
    for (auto &g : m.shared)
        for (auto &a : g)
            for (auto &r : a)
                for (int f = 0; f < kFieldCount; ++f)
                    r[f].values = {f <= kZAVItemVersion ? kBlankCode : 0u};
    return m;
}

} // namespace stress
