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

// An application or record name: text of at most 31 bytes. A name to be
// stored is also one a save can write, without control characters; a name
// looked up may be any the store holds (a binary store's U+0000 or lone
// surrogate among them). nameProblem gives the end of a sentence ("is
// empty") or "" for a good name.
enum class NameUse { Stored, LookedUp };
std::string nameProblem(const std::string &name, NameUse use = NameUse::Stored);
void checkName(const std::string &command, const char *kind, const std::string &name,
               NameUse use = NameUse::Stored);

// What keeps the library's calls, which take a name as a C string in the
// encodings of its series, from naming this text: "" when nothing does, else
// the end of a sentence ("holds U+0000, ...").
std::string libraryNameProblem(const std::string &name);

// The names of a command line, read with `--escaped` as displayText shows
// them (unescapeText) and checked: the positional arguments with `kinds[i]`
// as each one's kind ("application name").
void takeNames(const std::string &command, Parsed &p, const std::vector<const char *> &kinds,
               NameUse use);
inline const OptionSpec kEscapedOption = {"--escaped", false};

// A code of one to four printable ASCII characters, padded with spaces.
void parseCode(const std::string &command, const char *kind, const std::string &value,
               char code[4]);

// "; did you mean 'list'?" for the candidate nearest to a mistyped word,
// or "" when none is near enough to be meant.
std::string didYouMean(const std::string &word, const std::vector<std::string> &candidates);

// A flag's state: on/off in any letter case, or 1/0; false when it is neither.
bool parseFlagState(const std::string &text, bool *on);

} // namespace zavrec
