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
// without control characters, at most 31 bytes.
void checkName(const std::string &command, const char *kind, const std::string &name);

// A code of at most four printable ASCII characters, padded with spaces.
void parseCode(const std::string &command, const char *kind, const std::string &value,
               char code[4]);

} // namespace zavrec
