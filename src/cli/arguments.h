#ifndef NMSORT_CLI_ARGUMENTS_H
#define NMSORT_CLI_ARGUMENTS_H

// Inside the command-line tool: a command's arguments, read against the options it knows, and the
// method options that sort and bench share.

#include "method.h"

#include <string>
#include <utility>
#include <vector>

namespace cli {

// A command's arguments: options (with their values) and positional arguments.
struct Arguments {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    bool help = false;

    bool has(const std::string &name) const {
        for (const auto &option : options)
            if (option.first == name) return true;
        return false;
    }
    std::string value(const std::string &name, const std::string &fallback) const {
        std::string found = fallback;
        for (const auto &option : options)
            if (option.first == name) found = option.second;
        return found;
    }
};

// An option a command knows: its long name, its one-letter name, and whether a value follows it.
struct KnownOption {
    const char *longName;
    char shortName; // 0 for none
    bool takesValue;
};

// Parses `args` against the `known` options; returns an error message, or an empty string. A word that
// looks like a negative number is a positional argument, so "-5" gets the message about sizes.
std::string parseArguments(const std::string &command, const std::vector<std::string> &args,
                           const std::vector<KnownOption> &known, Arguments &parsed);
// A whole number of decimal digits within [minimum, maximum]; false for anything else.
bool parseCount(const std::string &text, long long minimum, long long maximum, int *value);

// The method options of sort and bench.
extern const std::vector<KnownOption> kMethodOptions;
// Reads the method options into `method`; returns a misuse message, or an empty string.
std::string parseMethod(const Arguments &parsed, SortMethod &method);
// Known options: `base` and the method options.
std::vector<KnownOption> withMethod(std::vector<KnownOption> base);

} // namespace cli

#endif
