// Command lines of zavrec: options and positional arguments as each command
// declares them, and the checks of names and codes before anything is read.
// Every mistake is a UsageError naming the command.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zavrec {

struct OptionSpec {
    std::string name; // "--region"
    bool takesValue;
};

struct Parsed {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options; // in order
    bool help = false;
    bool has(const std::string &name) const
    {
        for (const auto &o : options)
            if (o.first == name) return true;
        return false;
    }
};

Parsed parseArguments(const std::string &command, const std::vector<std::string> &args,
                      const std::vector<OptionSpec> &specs);

void requirePositional(const std::string &command, const Parsed &p, size_t min, size_t max,
                       const char *what);

// An application or record name as the library takes it: valid UTF-8 text
// without control characters, at most 31 bytes. nameProblem gives the end
// of a sentence ("is empty") or "" for a good name.
std::string nameProblem(const std::string &name);
void checkName(const std::string &command, const char *kind, const std::string &name);

// A code of one to four printable ASCII characters, padded with spaces.
void parseCode(const std::string &command, const char *kind, const std::string &value,
               char code[4]);

// "; did you mean 'list'?" for the candidate nearest to a mistyped word,
// or "" when none is near enough to be meant.
std::string didYouMean(const std::string &word, const std::vector<std::string> &candidates);

// A flag's state: on/off in any letter case, or 1/0; false when it is neither.
bool parseFlagState(const std::string &text, bool *on);

} // namespace zavrec
