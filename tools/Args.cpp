// The option parser of zavrec and the checks of names and codes.
#include "Args.hpp"

#include "Commands.hpp"
#include "Format.hpp"
#include "RawStore.hpp"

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
        if (!spec)
            throw UsageError(command, "unknown option '" + displayText(name) + "' for 'zavrec " +
                                          command + "'");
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

// Both limits are inclusive. Of several surplus arguments the message shows the first, at index
// max, which exists because the size is greater than max.
void requirePositional(const std::string &command, const Parsed &p, size_t min, size_t max,
                       const char *what)
{
    if (p.positional.size() < min) throw UsageError(command, std::string("missing ") + what);
    if (p.positional.size() > max)
        throw UsageError(command, "too many arguments: '" + displayText(p.positional[max]) +
                                      "' is not expected");
}

void checkName(const std::string &command, const char *kind, const std::string &name)
{
    // The library would store an empty name, but no caller can mean one.
    if (name.empty()) throw UsageError(command, std::string("the ") + kind + " is empty");
    if (!makeString(name))
        throw UsageError(command, std::string("the ") + kind + " '" + displayText(name) +
                                      "' is not valid UTF-8 text");
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            throw UsageError(command, std::string("the ") + kind + " '" + displayText(name) +
                                          "' holds a control character");
    if (name.size() > 31)
        throw UsageError(command, std::string("the ") + kind + " '" + displayText(name) + "' is " +
                                      std::to_string(name.size()) +
                                      " bytes long; a name holds at most 31 bytes");
}

void parseCode(const std::string &command, const char *kind, const std::string &value, char code[4])
{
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

} // namespace zavrec
