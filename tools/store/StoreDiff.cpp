// The changes between two states of the store, and their lines and JSON.
#include "store/StoreDiff.hpp"

#include "store/Lookup.hpp"
#include "store/RawStore.hpp"
#include "json/Typed.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace zavrec {
namespace {

using Kind = StoreChange::Kind;

// The keys of the library first, in the order a record is described in,
// then the others in byte order.
std::vector<std::string> orderedKeys(std::vector<std::string> keys)
{
    static const std::vector<std::string> known = {"name",    "region",      "language",
                                                   "version", "information", "appinfo"};
    auto rank = [&](const std::string &k) {
        auto it = std::find(known.begin(), known.end(), k);
        return it == known.end() ? known.size() : static_cast<size_t>(it - known.begin());
    };
    std::stable_sort(keys.begin(), keys.end(), [&](const std::string &a, const std::string &b) {
        return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
    });
    return keys;
}

bool isDictionary(CFTypeRef v)
{
    return v && CFGetTypeID(v) == CFDictionaryGetTypeID();
}

bool isList(CFTypeRef v)
{
    return v && CFGetTypeID(v) == CFArrayGetTypeID();
}

std::optional<std::string> recordName(CFTypeRef element)
{
    if (!isDictionary(element)) return std::nullopt;
    CFTypeRef n = dictionaryValue(static_cast<CFDictionaryRef>(element), "name");
    if (!n || CFGetTypeID(n) != CFStringGetTypeID()) return std::nullopt;
    return stringText(static_cast<CFStringRef>(n));
}

// The keys of either dictionary whose values differ, in byte order.
std::vector<std::string> changedKeys(CFDictionaryRef b, CFDictionaryRef a)
{
    std::set<std::string> keys;
    for (const auto &k : dictionaryKeys(b))
        keys.insert(k);
    for (const auto &k : dictionaryKeys(a))
        keys.insert(k);
    std::vector<std::string> changed;
    for (const auto &k : keys)
        if (!sameValue(dictionaryValue(b, k), dictionaryValue(a, k))) changed.push_back(k);
    return changed;
}

// Who an element of a list is: its name (borrowed; NULL for an element
// without one) and which element of that name it is, or which of those
// without a name.
struct Identity {
    CFTypeRef name = nullptr;
    long nth = 0;
    bool operator==(const Identity &o) const
    {
        return nth == o.nth && (name == o.name || (name && o.name && CFEqual(name, o.name)));
    }
};
struct IdentityHash {
    size_t operator()(const Identity &i) const
    {
        return (i.name ? CFHash(i.name) : 0x9E3779B9u) * 31 + static_cast<size_t>(i.nth);
    }
};

std::vector<Identity> identities(CFArrayRef list)
{
    std::vector<Identity> ids;
    ids.reserve(static_cast<size_t>(CFArrayGetCount(list)));
    std::unordered_map<Identity, long, IdentityHash> seen; // name -> elements so far
    long unnamed = 0;
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        CFTypeRef e = CFArrayGetValueAtIndex(list, i);
        CFTypeRef name = nullptr;
        if (isDictionary(e)) {
            name = CFDictionaryGetValue(static_cast<CFDictionaryRef>(e), constantKey("name"));
            if (name && CFGetTypeID(name) != CFStringGetTypeID()) name = nullptr;
        }
        if (name)
            ids.push_back({name, seen[{name, 0}]++});
        else
            ids.push_back({nullptr, unnamed++});
    }
    return ids;
}

StoreChange appChange(Kind kind, const std::string &app, CFTypeRef before = nullptr,
                      CFTypeRef after = nullptr)
{
    StoreChange c;
    c.kind = kind;
    c.app = app;
    c.before = before;
    c.after = after;
    return c;
}

StoreChange recordChange(Kind kind, const std::string &app, long index, CFTypeRef before,
                         CFTypeRef after, const Verdicts *beforeVerdicts)
{
    StoreChange c = appChange(kind, app, before, after);
    c.index = index;
    if (auto name = recordName(after ? after : before)) {
        c.named = true;
        c.name = *name;
    }
    std::string ignored;
    if (before && beforeVerdicts) {
        auto it = beforeVerdicts->find(before);
        c.acceptedBefore = it != beforeVerdicts->end() && it->second;
    } else if (before) {
        c.acceptedBefore = plainReadsAccept(before, &ignored);
    }
    if (after) c.acceptedAfter = plainReadsAccept(after, &c.whyNotAfter);
    if (isDictionary(before) && isDictionary(after))
        c.keys = orderedKeys(
            changedKeys(static_cast<CFDictionaryRef>(before), static_cast<CFDictionaryRef>(after)));
    return c;
}

void diffLists(const std::string &app, CFArrayRef before, CFArrayRef after,
               const Verdicts *beforeVerdicts, const ChangeSink &out)
{
    std::vector<Identity> oldIds = before ? identities(before) : std::vector<Identity>();
    std::vector<Identity> newIds = after ? identities(after) : std::vector<Identity>();
    std::unordered_map<Identity, CFIndex, IdentityHash> oldAt, newAt;
    for (size_t i = 0; i < oldIds.size(); ++i)
        oldAt.emplace(oldIds[i], static_cast<CFIndex>(i));
    for (size_t i = 0; i < newIds.size(); ++i)
        newAt.emplace(newIds[i], static_cast<CFIndex>(i));

    for (size_t i = 0; i < newIds.size(); ++i) {
        CFTypeRef now = CFArrayGetValueAtIndex(after, static_cast<CFIndex>(i));
        auto it = oldAt.find(newIds[i]);
        if (it == oldAt.end()) {
            out(recordChange(Kind::Added, app, static_cast<long>(i), nullptr, now, nullptr));
            continue;
        }
        CFTypeRef was = CFArrayGetValueAtIndex(before, it->second);
        if (!sameValue(was, now))
            out(recordChange(Kind::Changed, app, static_cast<long>(i), was, now, beforeVerdicts));
    }
    // The elements kept, in their old order and in their new one.
    std::vector<size_t> keptOld, keptNew;
    for (size_t i = 0; i < oldIds.size(); ++i) {
        if (newAt.count(oldIds[i])) {
            keptOld.push_back(i);
            continue;
        }
        out(recordChange(Kind::Removed, app, static_cast<long>(i),
                         CFArrayGetValueAtIndex(before, static_cast<CFIndex>(i)), nullptr,
                         beforeVerdicts));
    }
    for (size_t i = 0; i < newIds.size(); ++i)
        if (oldAt.count(newIds[i])) keptNew.push_back(i);
    bool reordered = false;
    for (size_t k = 0; k < keptOld.size() && !reordered; ++k)
        reordered = !(oldIds[keptOld[k]] == newIds[keptNew[k]]);
    if (reordered) out(appChange(Kind::Reordered, app));
}

// An application's value in a line: a list by its size, its records
// having lines of their own.
std::string applicationText(CFTypeRef v)
{
    if (!isList(v)) return valueText(v);
    CFIndex n = CFArrayGetCount(static_cast<CFArrayRef>(v));
    return "a list of " + std::to_string(n) + (n == 1 ? " record" : " records");
}

std::string place(const StoreChange &c)
{
    std::string p = dquote(c.app);
    if (c.index >= 0) p += "[" + std::to_string(c.index) + "]";
    if (c.named) p += " " + dquote(c.name);
    return p;
}

// A changed value, "path old -> new"; within two dictionaries only the keys
// that changed, as "appinfo.path".
void describeChange(const std::string &path, const std::string &key, CFTypeRef before,
                    CFTypeRef after, std::vector<std::string> &out)
{
    if (isDictionary(before) && isDictionary(after)) {
        auto b = static_cast<CFDictionaryRef>(before), a = static_cast<CFDictionaryRef>(after);
        for (const auto &k : changedKeys(b, a))
            describeChange(path + "." + displayText(k), "", dictionaryValue(b, k),
                           dictionaryValue(a, k), out);
        return;
    }
    out.push_back(path + " " + valueText(before, key) + " -> " + valueText(after, key));
}

std::string verdictText(const StoreChange &c)
{
    return c.acceptedAfter ? "accepted" : "not accepted: " + c.whyNotAfter;
}

} // namespace

void forEachChange(CFDictionaryRef before, CFDictionaryRef after,
                   const std::vector<std::string> &apps, const Verdicts *beforeVerdicts,
                   const ChangeSink &out)
{
    std::set<std::string> names(apps.begin(), apps.end());
    if (apps.empty()) {
        for (const auto &a : applicationNames(before))
            names.insert(a);
        for (const auto &a : applicationNames(after))
            names.insert(a);
    }
    for (const auto &app : names) {
        CFTypeRef was = applicationValue(before, app), now = applicationValue(after, app);
        if (!was && !now) continue;
        if (was == now) continue; // the very same value: nothing in it changed
        if (!was) out(appChange(Kind::ApplicationAdded, app, nullptr, now));
        // A value that is not a list has no records; when one takes the
        // place of the other, its records come or go with it.
        if (was && now && (!isList(was) || !isList(now)) && !sameValue(was, now))
            out(appChange(Kind::ApplicationChanged, app, was, now));
        diffLists(app, isList(was) ? static_cast<CFArrayRef>(was) : nullptr,
                  isList(now) ? static_cast<CFArrayRef>(now) : nullptr, beforeVerdicts, out);
        if (!now) out(appChange(Kind::ApplicationRemoved, app, was));
    }
}

std::vector<StoreChange> diffStores(CFDictionaryRef before, CFDictionaryRef after,
                                    const std::vector<std::string> &apps,
                                    const Verdicts *beforeVerdicts)
{
    std::vector<StoreChange> out;
    forEachChange(before, after, apps, beforeVerdicts,
                  [&](const StoreChange &c) { out.push_back(c); });
    return out;
}

Verdicts verdictsOf(CFDictionaryRef root)
{
    Verdicts v;
    std::string ignored;
    for (const auto &app : applicationNames(root)) {
        CFTypeRef list = applicationValue(root, app);
        if (!isList(list)) continue;
        auto a = static_cast<CFArrayRef>(list);
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i)
            v[CFArrayGetValueAtIndex(a, i)] =
                plainReadsAccept(CFArrayGetValueAtIndex(a, i), &ignored);
    }
    return v;
}

std::string changeLine(const StoreChange &c)
{
    switch (c.kind) {
    case Kind::ApplicationAdded:
        return "application added " + dquote(c.app);
    case Kind::ApplicationRemoved:
        return "application removed " + dquote(c.app);
    case Kind::ApplicationChanged:
        return "application changed " + dquote(c.app) + ": " + applicationText(c.before) + " -> " +
               applicationText(c.after);
    case Kind::Reordered:
        return "reordered " + dquote(c.app) + ": the same records in another order";
    case Kind::Removed:
        return "removed " + place(c);
    case Kind::Added: {
        std::string line = "added " + place(c);
        if (isDictionary(c.after)) {
            auto d = static_cast<CFDictionaryRef>(c.after);
            std::string fields;
            for (const auto &k : orderedKeys(dictionaryKeys(d))) {
                if (k == "name" && c.named) continue;
                fields += (fields.empty() ? "" : ", ") + displayText(k) + " " +
                          valueText(dictionaryValue(d, k), k);
            }
            if (!fields.empty()) line += ": " + fields;
        } else {
            line += ": " + valueText(c.after);
        }
        return line + "; " + verdictText(c);
    }
    case Kind::Changed: {
        std::string line = "changed " + place(c) + ": ";
        if (!isDictionary(c.before) || !isDictionary(c.after)) {
            line += valueText(c.before) + " -> " + valueText(c.after);
        } else {
            auto b = static_cast<CFDictionaryRef>(c.before),
                 a = static_cast<CFDictionaryRef>(c.after);
            std::vector<std::string> parts;
            for (const auto &k : c.keys)
                describeChange(displayText(k), k, dictionaryValue(b, k), dictionaryValue(a, k),
                               parts);
            for (size_t i = 0; i < parts.size(); ++i)
                line += (i ? ", " : "") + parts[i];
        }
        if (c.acceptedBefore != c.acceptedAfter)
            line += c.acceptedAfter ? "; now accepted" : "; no longer accepted: " + c.whyNotAfter;
        return line;
    }
    }
    return {};
}

Json changeJson(const StoreChange &c)
{
    static const char *const kEvents[] = {"application-added",
                                          "application-removed",
                                          "application-changed",
                                          "added",
                                          "changed",
                                          "removed",
                                          "reordered"};
    Json j = Json::object();
    j.set("event", Json::string(kEvents[static_cast<int>(c.kind)]));
    j.set("application", Json::string(c.app));
    if (c.kind == Kind::ApplicationChanged) {
        j.set("old", typedApplication(c.before));
        j.set("new", typedApplication(c.after));
    }
    if (c.kind != Kind::Added && c.kind != Kind::Changed && c.kind != Kind::Removed) return j;
    j.set("index", Json::integer(c.index));
    j.set("name", c.named ? Json::string(c.name) : Json::null());
    if (c.kind == Kind::Added) {
        j.set("record", typedRecord(c.after));
        j.set("accepted", Json::boolean(c.acceptedAfter));
    } else if (c.kind == Kind::Changed) {
        // null stands for a key that is not there: it is no property-list value.
        Json changes = Json::object();
        if (isDictionary(c.before) && isDictionary(c.after)) {
            auto b = static_cast<CFDictionaryRef>(c.before),
                 a = static_cast<CFDictionaryRef>(c.after);
            for (const auto &k : c.keys) {
                Json pair = Json::object();
                CFTypeRef was = dictionaryValue(b, k), now = dictionaryValue(a, k);
                pair.set("old", was ? typedValue(was, k) : Json::null());
                pair.set("new", now ? typedValue(now, k) : Json::null());
                changes.set(k, std::move(pair));
            }
        } else {
            j.set("old", typedRecord(c.before));
            j.set("new", typedRecord(c.after));
        }
        j.set("changes", std::move(changes));
        j.set("accepted", Json::boolean(c.acceptedAfter));
        j.set("was_accepted", Json::boolean(c.acceptedBefore));
    }
    if (c.kind != Kind::Removed && !c.acceptedAfter) j.set("reason", Json::string(c.whyNotAfter));
    return j;
}

} // namespace zavrec
