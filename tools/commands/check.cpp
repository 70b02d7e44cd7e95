// zavrec check: read the store and list every problem that makes the library
// pass something over or fail; exit status 1 when there is any.
#include "cli/Args.hpp"
#include "commands/Commands.hpp"
#include "cli/Format.hpp"
#include "store/RawScan.hpp"
#include "store/RawStore.hpp"
#include "json/Typed.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zavrec {

const char kCheckHelp[] = "usage: zavrec check [--json]\n"
                          "\n"
                          "Reads the store and lists every problem that makes the library pass\n"
                          "something over or fail, and what the next save would drop: a key\n"
                          "that stands twice in one dictionary, a text no save could write.\n"
                          "Says the file's form. Exit status 1 when it finds any problem.\n"
                          "\n"
                          "  --json   one JSON document instead of the lines\n";

namespace {

struct Problem {
    Problem() = default;
    Problem(std::optional<std::string> app, std::optional<long> index,
            std::optional<std::string> name, std::string text)
        : app(std::move(app)), index(index), name(std::move(name)), text(std::move(text))
    {
    }
    std::optional<std::string> app;
    std::optional<long> index;
    std::optional<std::string> name;
    std::string text;
    std::optional<int> line; // where the fault begins in the file, when known
};

std::string recordsText(long n)
{
    return n < 0 ? "" : " (" + std::to_string(n) + (n == 1 ? " record)" : " records)");
}

// Where copy i stands: its line, and its column too when another copy
// shares the line ("13:40").
std::string position(const DuplicateKey &d, size_t i)
{
    std::string out = std::to_string(d.lines[i]);
    if (std::count(d.lines.begin(), d.lines.end(), d.lines[i]) > 1)
        out += ":" + std::to_string(d.columns[i]);
    return out;
}

// Copies [from, to) as "4", "4 and 9", "4, 9 and 20", each with its number
// of records when `records` is set.
std::string positions(const DuplicateKey &d, size_t from, size_t to, bool records = false)
{
    std::string out;
    for (size_t i = from; i < to; ++i) {
        if (i > from) out += i + 1 == to ? " and " : ", ";
        out += position(d, i);
        if (records && i < d.records.size()) out += recordsText(d.records[i]);
    }
    return out;
}

std::string timesText(size_t n)
{
    return n == 2 ? "twice" : std::to_string(n) + " times";
}

// The parse keeps the copy read last, at the place of the first; the next
// save writes only that one.
Problem duplicateProblem(const DuplicateKey &d)
{
    const size_t n = d.lines.size();
    const bool root = d.in == DuplicateKey::In::Root;
    Problem p;
    p.line = d.lines.front();
    std::string consequence =
        "; a save keeps the copy of line " + positions(d, n - 1, n, root) + " and loses " +
        (n == 2 ? "the one of line " : "the others, of lines ") + positions(d, 0, n - 1, root);
    if (root) {
        p.app = d.key;
        p.text = "the application stands " + timesText(n) + " in the store (lines " +
                 positions(d, 0, n) + ")" + consequence;
        return p;
    }
    std::string in = d.in == DuplicateKey::In::Record    ? "the record"
                     : d.in == DuplicateKey::In::AppInfo ? "its application information"
                                                         : "the dictionary at " + d.place;
    if (d.in != DuplicateKey::In::Other) {
        p.app = d.app;
        p.index = d.index;
        p.name = d.name;
    } else if (!d.app.empty()) {
        p.app = d.app;
    }
    p.text = "the key " + dquote(d.key) + " stands " + timesText(n) + " in " + in + " (lines " +
             positions(d, 0, n) + ")" + consequence;
    return p;
}

// Texts of one application that XML cannot carry: every save of the store
// would fail on them.
void unwritableProblems(const std::string &app, CFTypeRef value, std::vector<Problem> &out)
{
    std::string why = unwritableReason(app);
    if (!why.empty())
        out.push_back(
            {app, {}, {}, "the application name holds " + why + "; no save could write it"});
    auto note = [&](std::optional<long> index, std::optional<std::string> name) {
        return [&out, app, index, name](const std::string &place, CFTypeRef, bool isKey,
                                        const std::string &why) {
            out.push_back({app, index, name,
                           (place.empty() ? std::string("the element") : "at " + place) + ", " +
                               (isKey ? "the key holds " : "the text holds ") + why +
                               "; no save could write it"});
        };
    };
    if (!value || CFGetTypeID(value) != CFArrayGetTypeID()) {
        findUnwritable(value, "", note({}, {}));
        return;
    }
    auto list = static_cast<CFArrayRef>(value);
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        RawRecord r = examineRecord(CFArrayGetValueAtIndex(list, i), static_cast<long>(i));
        findUnwritable(CFArrayGetValueAtIndex(list, i), "",
                       note(static_cast<long>(i),
                            r.hasName ? std::optional<std::string>(r.name) : std::nullopt));
    }
}

} // namespace

int cmdCheck(const std::vector<std::string> &args)
{
    Parsed p = parseArguments("check", args, {{"--json", false}});
    if (p.help) return std::fputs(kCheckHelp, stdout), 0;
    requirePositional("check", p, 0, 0, "");
    bool json = p.has("--json");
    StoreFile store = loadStore();
    std::vector<Problem> problems;
    if (store.state == StoreFile::State::Unreadable)
        problems.push_back({{}, {}, {}, "the store file cannot be read: " + store.problem});
    const StoreForm form = storeForm(store);
    if (store.state == StoreFile::State::Loaded) {
        RawScan scan = scanStoreText(store.bytes);
        for (const auto &d : scan.duplicates)
            problems.push_back(duplicateProblem(d));
        if (!scan.scanned && form == StoreForm::Xml)
            problems.push_back(
                {{},
                 {},
                 {},
                 "its text could not be scanned for keys that stand twice: " + scan.problem});
    }

    for (const auto &app : applicationNames(store.root.get())) {
        CFTypeRef v = applicationValue(store.root.get(), app);
        if (CFRef<CFStringRef> key = makeString(app); key && !nameFitsField(key.get()))
            problems.push_back({app,
                                {},
                                {},
                                "the application name takes " + std::to_string(app.size()) +
                                    " bytes, more than the 31 the all-applications reads "
                                    "can name"});
        unwritableProblems(app, v, problems);
        if (!v || CFGetTypeID(v) != CFArrayGetTypeID()) {
            problems.push_back({app,
                                {},
                                {},
                                "the value is " + typeName(v) +
                                    ", not a list; the library can neither read nor write "
                                    "this application's records until it is removed"});
            continue;
        }
        auto list = static_cast<CFArrayRef>(v);
        if (CFArrayGetCount(list) == 0)
            problems.push_back({app, {}, {}, "the list is empty; the array reads fail on it"});
        std::map<std::string, long> firstOfName;
        for (const auto &r : examineList(list)) {
            std::optional<std::string> nm;
            if (r.hasName) nm = r.name;
            if (!r.isDictionary) {
                problems.push_back({app,
                                    r.index,
                                    {},
                                    "the element is " + r.elementType +
                                        ", not a dictionary; the reads pass it over"});
                continue;
            }
            for (const auto &d : r.decodeProblems)
                problems.push_back({app, r.index, nm, "the record does not decode: " + d});
            if (!r.appInfoProblem.empty())
                problems.push_back(
                    {app, r.index, nm,
                     r.appInfoProblem + "; its application information cannot be read"});
            for (const auto &t : r.trustProblems)
                problems.push_back({app, r.index, nm, "the plain reads pass it over: " + t});
            if (r.hasName) {
                auto [it, fresh] = firstOfName.emplace(r.name, r.index);
                if (!fresh)
                    problems.push_back({app, r.index, nm,
                                        "the name is also that of record " +
                                            std::to_string(it->second) +
                                            "; the reads and writes by name reach only the "
                                            "first of them"});
            }
        }
    }

    if (json) {
        Json doc = Json::object();
        doc.set("store", Json::string(store.path));
        doc.set("exists", Json::boolean(store.state != StoreFile::State::Missing));
        doc.set("form", store.read ? Json::string(formKey(form)) : Json::null());
        Json arr = Json::array();
        for (const auto &pr : problems) {
            Json j = Json::object();
            j.set("application", pr.app ? Json::string(*pr.app) : Json::null());
            j.set("index", pr.index ? Json::integer(*pr.index) : Json::null());
            j.set("name", pr.name ? Json::string(*pr.name) : Json::null());
            j.set("line", pr.line ? Json::integer(*pr.line) : Json::null());
            j.set("problem", Json::string(pr.text));
            arr.push(std::move(j));
        }
        doc.set("problems", std::move(arr));
        std::fputs(doc.dump().c_str(), stdout);
    } else {
        if (store.state == StoreFile::State::Missing)
            std::printf("no store file at %s; nothing to check\n", displayText(store.path).c_str());
        else if (store.read)
            std::printf("form: %s\n", formName(form));
        for (const auto &pr : problems) {
            std::string where = "store";
            if (pr.app) where = dquote(*pr.app);
            if (pr.index) where += "[" + std::to_string(*pr.index) + "]";
            if (pr.name) where += " " + dquote(*pr.name);
            std::printf("%s: %s\n", where.c_str(), pr.text.c_str());
        }
        if (store.state != StoreFile::State::Missing) {
            if (problems.empty())
                std::printf("no problems found\n");
            else
                std::printf("%zu problem%s found\n", problems.size(),
                            problems.size() == 1 ? "" : "s");
        }
    }
    return problems.empty() ? 0 : 1;
}

} // namespace zavrec
