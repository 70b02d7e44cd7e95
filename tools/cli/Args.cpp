// The option parser of zavrec and the checks of names and codes.
#include "cli/Args.hpp"

#include "commands/Commands.hpp"
#include "cli/Format.hpp"
#include "store/RawStore.hpp"

#include <algorithm>
#include <cstring>

namespace zavrec {

Parsed parseArguments(const std::string &command, const std::vector<std::string> &args,
                      const std::vector<OptionSpec> &specs)
{
    Parsed p;
    bool onlyPositional = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (onlyPositional || a.size() < 2 || a[0] != '-') {
            p.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPositional = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            p.help = true;
            continue;
        }
        std::string name = a, value;
        bool inlineValue = false;
        if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        const OptionSpec *spec = nullptr;
        for (const auto &s : specs)
            if (s.name == name) spec = &s;
        if (!spec) {
            std::vector<std::string> known = {"--help"};
            for (const auto &s : specs)
                known.push_back(s.name);
            throw UsageError(command, "unknown option '" + displayText(name) + "' for 'zavrec " +
                                          command + "'" + didYouMean(name, known));
        }
        if (spec->takesValue) {
            if (!inlineValue) {
                if (i + 1 >= args.size())
                    throw UsageError(command, "the option '" + name + "' needs a value");
                value = args[++i];
            }
        } else if (inlineValue) {
            throw UsageError(command, "the option '" + name + "' takes no value");
        }
        p.options.emplace_back(name, value);
    }
    return p;
}

void requirePositional(const std::string &command, const Parsed &p, size_t min, size_t max,
                       const char *what)
{
    if (p.positional.size() < min) throw UsageError(command, std::string("missing ") + what);
    if (p.positional.size() > max)
        throw UsageError(command, "too many arguments: '" + displayText(p.positional[max]) +
                                      "' is not expected");
}

std::string nameProblem(const std::string &name, NameUse use)
{
    // The library would store an empty name, but no caller can mean one.
    if (name.empty()) return "is empty";
    if (!makeString(name)) return "is not valid UTF-8 text";
    if (use == NameUse::Stored) {
        // makeString took it: every character reads.
        for (size_t i = 0; i < name.size();) {
            uint32_t cp = 0;
            const size_t n = textCharAt(name, i, &cp);
            if (cp < 0x20 || cp == 0x7F) return "holds a control character";
            if (isSurrogate(cp)) return "holds a lone surrogate, which no save could write";
            i += n ? n : 1;
        }
    }
    if (name.size() > 31)
        return "is " + std::to_string(name.size()) + " bytes long; a name holds at most 31 bytes";
    return {};
}

void checkName(const std::string &command, const char *kind, const std::string &name, NameUse use)
{
    std::string problem = nameProblem(name, use);
    if (problem.empty()) return;
    std::string shown = name.empty() ? "" : " '" + displayText(name) + "'";
    throw UsageError(command, std::string("the ") + kind + shown + " " + problem);
}

std::string libraryNameProblem(const std::string &name)
{
    if (name.find('\0') != std::string::npos)
        return "holds U+0000, where the library's calls, which take names as C strings, end it";
    for (size_t i = 0; i < name.size();) {
        uint32_t cp = 0;
        const size_t n = textCharAt(name, i, &cp);
        if (isSurrogate(cp) && n == 3)
            return "holds a lone surrogate, which no encoding of the library's calls gives";
        i += n ? n : 1;
    }
    return {};
}

void takeNames(const std::string &command, Parsed &p, const std::vector<const char *> &kinds,
               NameUse use)
{
    const bool escaped = p.has(kEscapedOption.name);
    for (size_t i = 0; i < p.positional.size(); ++i) {
        const char *kind = kinds[std::min(i, kinds.size() - 1)];
        std::string &name = p.positional[i];
        std::string why;
        if (escaped && !unescapeText(name, &name, &why))
            throw UsageError(command, std::string("the ") + kind + " '" + displayText(name) +
                                          "' cannot be read with --escaped: " + why);
        checkName(command, kind, name, use);
    }
}

void parseCode(const std::string &command, const char *kind, const std::string &value, char code[4])
{
    // Four spaces are a code of their own; an empty value is a slip.
    if (value.empty()) throw UsageError(command, std::string("the ") + kind + " code is empty");
    for (unsigned char c : value)
        if (c < 0x20 || c >= 0x7F)
            throw UsageError(command, std::string("the ") + kind + " code '" + displayText(value) +
                                          "' holds a character that is not printable ASCII");
    if (value.size() > 4)
        throw UsageError(command, std::string("the ") + kind + " code '" + displayText(value) +
                                      "' is longer than four characters");
    std::memset(code, ' ', 4);
    std::memcpy(code, value.data(), value.size());
}

namespace {

// Edits (insert, delete, replace, swap of neighbours) from a to b.
size_t editDistance(const std::string &a, const std::string &b)
{
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= m; ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

} // namespace

std::string didYouMean(const std::string &word, const std::vector<std::string> &candidates)
{
    // A slip of a key or two; a short word allows only one, or every
    // command would be near it.
    const size_t core =
        word.size() - std::min<size_t>(word.rfind("--", 0) == 0 ? 2 : 0, word.size());
    const size_t allowed = core <= 3 ? 1 : 2;
    const std::string *best = nullptr;
    size_t bestDistance = allowed + 1;
    for (const auto &c : candidates) {
        size_t d = editDistance(word, c);
        if (d < bestDistance) {
            best = &c;
            bestDistance = d;
        }
    }
    return best ? "; did you mean '" + *best + "'?" : std::string();
}

bool parseFlagState(const std::string &text, bool *on)
{
    std::string lower = text;
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "on" || lower == "1") return *on = true, true;
    if (lower == "off" || lower == "0") return *on = false, true;
    return false;
}

} // namespace zavrec
