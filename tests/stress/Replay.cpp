// The writers' logs replayed into the model: each logged call with its
// outcome, and a call whose outcome was never logged as one that may or may
// not have taken effect.
#include "Stress.hpp"

namespace stress {

std::string describe(const Op &op)
{
    std::ostringstream s;
    s << op.kind << ' ' << op.app << ' ' << op.k;
    switch (op.kind) {
    case 'W':
        s << ' ' << op.a << ' ' << op.b << ' ' << op.c << ' ' << op.d;
        break;
    case 'T':
        s << ' ' << op.a << ' ' << op.b;
        break;
    case 'P':
    case 'S':
        s << ' ' << op.a;
        break;
    default:
        break;
    }
    return s.str();
}

bool parseOp(std::istringstream &in, Op &op)
{
    std::string kind;
    if (!(in >> kind >> op.app >> op.k) || kind.size() != 1) return false;
    op.kind = kind[0];
    if (op.app < 0 || op.app >= kAppCount || op.k < 0) return false;
    switch (op.kind) {
    case 'W':
        return op.k < kOwnedPerApp && static_cast<bool>(in >> op.a >> op.b >> op.c >> op.d);
    case 'T':
        return op.k < kOwnedPerApp && static_cast<bool>(in >> op.a >> op.b) && op.a < kFieldCount;
    case 'D':
        return op.k < kOwnedPerApp;
    case 'P':
        return op.k < kOwnedPerApp && static_cast<bool>(in >> op.a);
    case 'S':
        return op.k < kSharedPerApp && static_cast<bool>(in >> op.a);
    }
    return false;
}

// Applies one call with its outcome ('A', 'N', 'B', 'M', 'K', 'L', or 0
// when never logged).
void replay(Model &m, int slot, const Op &op, char outcome, const std::string &where)
{
    // Failed for its lock: nothing was saved, and nothing is told about the
    // record either.
    if (outcome == 'B' || outcome == 'M' || outcome == 'L') {
        ++(outcome == 'L' ? m.lockTimeouts : m.brokenLocks);
        if (outcome == 'M') ++m.movedAround;
        return;
    }
    // Saved, but a writer let in may have loaded the store before: its
    // change may stand or not, like a call its writer died in.
    if (outcome == 'K') {
        ++m.brokenLocks;
        ++m.brokenAfterRename;
        outcome = 0;
    }
    if (outcome == 'A') ++m.acknowledged;
    if (outcome == 0) ++m.unknownOutcomes;
    if (op.kind == 'S') {
        SharedField &field =
            m.shared[static_cast<size_t>(groupOf(slot))][op.app][op.k][sharedFieldOf(slot)];
        if (outcome == 'A') {
            field.values = {op.a};
            field.acknowledged = true;
        } else if (outcome == 0) {
            field.values.insert(op.a);
            field.attempted = true;
        } else {
            m.anomaly(where + ": a shared item write failed");
        }
        return;
    }
    std::set<RecordState> &states = m.owned[static_cast<size_t>(slot)][op.app][op.k];
    // A delete or an application-info write succeeds exactly when the record
    // is there: its outcome tells which of the possible states it met.
    const bool needsRecord = op.kind == 'D' || op.kind == 'P';
    std::set<RecordState> next;
    if (outcome == 0) {
        for (const auto &s : states) {
            next.insert(s);
            next.insert(apply(s, op));
        }
    } else if (outcome == 'A' || needsRecord) {
        for (const auto &s : states) {
            if (needsRecord && s.exists != (outcome == 'A')) continue;
            next.insert(apply(s, op));
        }
        if (next.empty()) {
            m.anomaly(where + (outcome == 'A' ? ": succeeded on a record that cannot be there"
                                              : ": failed on a record that must be there"));
            next = states;
        }
    } else {
        m.anomaly(where + ": the call failed");
        next = states;
    }
    states.swap(next);
}

// Reads one slot's log into the model.
void replayLog(Model &m, int slot, const std::string &text)
{
    std::istringstream lines(text);
    std::string line;
    bool pending = false;
    Op op;
    std::string pendingId, where;
    auto settle = [&](char outcome) {
        if (pending) replay(m, slot, op, outcome, where);
        pending = false;
    };
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        if (line.size() < 2 || line.compare(line.size() - 2, 2, " .") != 0) {
            ++m.tornEntries; // cut short by a kill: never acknowledged
            continue;
        }
        std::istringstream in(line.substr(0, line.size() - 2));
        std::string tag, incarnation, seq;
        if (!(in >> tag >> incarnation >> seq)) {
            m.anomaly("slot " + std::to_string(slot) + ": unreadable log entry '" + line + "'");
            continue;
        }
        const std::string id = incarnation + " " + seq;
        if (tag == "I") {
            settle(0); // the previous call's outcome was never logged
            if (!parseOp(in, op)) {
                m.anomaly("slot " + std::to_string(slot) + ": unreadable intent '" + line + "'");
                continue;
            }
            pending = true;
            pendingId = id;
            where = "slot " + std::to_string(slot) + " call " + id + " (" + describe(op) + ")";
        } else if (tag.size() == 1 && std::strchr("ANBMKL", tag[0]) && pending && id == pendingId) {
            settle(tag[0]);
        } else {
            m.anomaly("slot " + std::to_string(slot) + ": outcome without its call '" + line + "'");
        }
    }
    settle(0);
}

} // namespace stress
