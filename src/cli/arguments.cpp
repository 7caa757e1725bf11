/*
 * Sorts a command's words into positional arguments and options, then turns options into checked
 * settings. parseArguments knows only which options exist and which take a value; it stores them
 * as text under their long names, and parseCount and parseMethod judge the text afterwards.
 * withMethod builds the option table that lets the method options through to parseMethod. Errors
 * come back as message text, empty on success, so the caller does the printing.
 */
#include "arguments.h"

#include "status.h"

namespace cli {

std::string parseArguments(const std::string &command, const std::vector<std::string> &args,
                           const std::vector<KnownOption> &known, Arguments &parsed) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        const bool negativeNumber = arg.size() > 1 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
        // An empty word and a lone "-" are too short to be options, so they count as positional
        // too.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || negativeNumber) {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Parsing goes on after the help flag, so a bad option further along is still returned as
        // an error.
        if (arg == "-h" || arg == "--help") {
            parsed.help = true;
            continue;
        }
        const bool isLong = arg[1] == '-';
        std::string name = isLong ? arg.substr(2) : arg.substr(1, 1);
        std::string value;
        bool hasValue = false;
        if (isLong) {
            // Only the first "=" splits: "--merge=a=b" gives the value "a=b", and "--merge=" an
            // empty value that does not draw in the next word.
            if (const std::size_t equals = name.find('='); equals != std::string::npos) {
                value = name.substr(equals + 1);
                name.erase(equals);
                hasValue = true;
            }
        } else if (arg.size() > 2) {
            value = arg.substr(2);
            hasValue = true;
        }
        const KnownOption *option = nullptr;
        for (const KnownOption &candidate : known)
            if (isLong ? name == candidate.longName : name[0] == candidate.shortName) option = &candidate;
        if (!option) return "unknown option " + quotedName(arg) + " for " + command;
        if (option->takesValue && !hasValue) {
            if (i + 1 == args.size()) return "the option " + quotedName(arg) + " needs a value";
            // The next word is taken whatever it looks like: "--ways -3" hands "-3" to the later
            // check.
            value = args[++i];
        } else if (!option->takesValue && hasValue) {
            return "the option " + quotedName("--" + std::string(option->longName)) + " takes no value";
        }
        // Repeats are all kept; Arguments::value returns the last one.
        parsed.options.emplace_back(option->longName, value);
    }
    return {};
}

bool parseCount(const std::string &text, long long minimum, long long maximum, int *value) {
    // At most 18 digits, leading zeros included, fit a long long, so stoll cannot throw.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const long long number = std::stoll(text);
    if (number < minimum || number > maximum) return false;
    *value = static_cast<int>(number);
    return true;
}

const std::vector<KnownOption> kMethodOptions = {
    {"merge", 0, true}, {"ways", 0, true}, {"runs", 0, true}, {"memory", 0, true}};

std::string parseMethod(const Arguments &parsed, SortMethod &method) {
    const std::string merge = parsed.value("merge", "balanced");
    if (merge != "balanced" && merge != "polyphase")
        return "unknown merge " + quotedName(merge) + ": use balanced or polyphase";
    // The merge must be set before the ways are read, because the limit from maxWays() is asked of
    // `method` as it stands by then.
    method.merge = merge == "balanced" ? MergeKind::Balanced : MergeKind::Polyphase;
    const std::string ways = parsed.value("ways", "2");
    if (!parseCount(ways, SortMethod::kMinWays, method.maxWays(), &method.ways))
        return "the number of ways of a " + merge + " merge must be a whole number from " +
               std::to_string(SortMethod::kMinWays) + " to " + std::to_string(method.maxWays()) + ": " + quotedName(ways);
    const std::string runs = parsed.value("runs", "natural");
    if (runs != "natural" && runs != "replacement")
        return "unknown kind of runs " + quotedName(runs) + ": use natural or replacement";
    method.runs = runs == "natural" ? RunKind::Natural : RunKind::Replacement;
    const std::string memory = parsed.value("memory", std::to_string(SortMethod::kDefaultMemory));
    if (!parseCount(memory, SortMethod::kMinMemory, SortMethod::kMaxMemory, &method.memory))
        return "the memory must be a whole number of elements from " + std::to_string(SortMethod::kMinMemory) +
               " to " + std::to_string(SortMethod::kMaxMemory) + ": " + quotedName(memory);
    // Asks whether the option was given, not what it says, so even the default written out is
    // refused with natural runs.
    if (parsed.has("memory") && method.runs != RunKind::Replacement)
        return "--memory applies to replacement runs only (--runs replacement)";
    return std::string();
}

std::vector<KnownOption> withMethod(std::vector<KnownOption> base) {
    base.insert(base.end(), kMethodOptions.begin(), kMethodOptions.end());
    return base;
}

} // namespace cli
