// zavrec check: read the store and list every problem that makes the library
// pass something over or fail; exit status 1 when there is any.
#include "Args.hpp"
#include "Commands.hpp"
#include "Format.hpp"
#include "RawStore.hpp"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zavrec {

const char kCheckHelp[] = "usage: zavrec check [--json]\n"
                          "\n"
                          "Reads the store and lists every problem that makes the library pass\n"
                          "something over or fail, and names the store's form (XML or binary).\n"
                          "Exit status 1 when it finds any problem.\n"
                          "\n"
                          "  --json   one JSON document instead of the lines\n";

namespace {

struct Problem {
    std::optional<std::string> app;
    std::optional<long> index;
    std::optional<std::string> name;
    std::string text;
};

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

    for (const auto &app : applicationNames(store.root.get())) {
        CFTypeRef v = applicationValue(store.root.get(), app);
        if (Ref<CFStringRef> key = makeString(app); key && !nameFitsField(key.get()))
            problems.push_back({app,
                                {},
                                {},
                                "the application name takes " + std::to_string(app.size()) +
                                    " bytes, more than the 31 the all-applications reads "
                                    "can name"});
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
                                            "; a read or write by name reaches only one "
                                            "of them"});
            }
        }
    }

    if (json) {
        Json doc = Json::object();
        doc.set("store", Json::string(store.path));
        doc.set("exists", Json::boolean(store.state != StoreFile::State::Missing));
        doc.set("form", store.form.empty() ? Json::null() : Json::string(store.form));
        Json arr = Json::array();
        for (const auto &pr : problems) {
            Json j = Json::object();
            j.set("application", pr.app ? Json::string(*pr.app) : Json::null());
            j.set("index", pr.index ? Json::integer(*pr.index) : Json::null());
            j.set("name", pr.name ? Json::string(*pr.name) : Json::null());
            j.set("problem", Json::string(pr.text));
            arr.push(std::move(j));
        }
        doc.set("problems", std::move(arr));
        std::fputs(doc.dump().c_str(), stdout);
    } else {
        if (store.state == StoreFile::State::Missing)
            std::printf("no store file at %s; nothing to check\n", displayText(store.path).c_str());
        for (const auto &pr : problems) {
            std::string where = "store";
            if (pr.app) where = jsonQuote(*pr.app);
            if (pr.index) where += "[" + std::to_string(*pr.index) + "]";
            if (pr.name) where += " " + jsonQuote(*pr.name);
            std::printf("%s: %s\n", where.c_str(), pr.text.c_str());
        }
        if (store.state != StoreFile::State::Missing) {
            const std::string form =
                store.form.empty() ? "" : " (the store is " + formText(store) + ")";
            if (problems.empty())
                std::printf("no problems found%s\n", form.c_str());
            else
                std::printf("%zu problem%s found%s\n", problems.size(),
                            problems.size() == 1 ? "" : "s", form.c_str());
        }
    }
    return problems.empty() ? 0 : 1;
}

} // namespace zavrec
