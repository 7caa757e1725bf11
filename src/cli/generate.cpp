// nmsort-cli generate: a file of random or descending test elements.

#include "commands.h"

#include "arguments.h"
#include "file.h"
#include "output.h"

#include <climits>
#include <string>
#include <vector>

namespace cli {
namespace {

const char *const kGenerateHelp = R"(Usage: nmsort-cli generate random|reverse N [-o FILE]

Writes N test elements: random values (rand() % 3333, from the never-seeded generator) or
N, N-1, ..., 1.

Options:
  -o, --output FILE  write FILE (default "tmp")
  -h, --help         show this help
)";

} // namespace

// Settles the target before the help and the other checks, then reports the first thing wrong in
// the order kind, size, extra words, empty name. Generation starts only once all of them have
// passed.
int generate(const std::vector<std::string> &args) {
    Arguments parsed;
    // Both "-o x" and "--output x" are stored as "output", which is the name looked up below.
    const std::string error = parseArguments("generate", args, {{"output", 'o', true}}, parsed);
    if (!error.empty()) return misuse(error);
    // Before anything is said: not even a complaint, nor the help, may land in the file it writes.
    const std::string target = parsed.value("output", File::kDataName);
    // An empty name, as from "--output=", skips this check and is refused further down, so the
    // help can still be shown.
    if (!target.empty())
        if (const int refused = refuseStreamsOnto(target, "write", true); refused >= 0) return refused;
    if (parsed.help) return showHelp(kGenerateHelp);

    const std::vector<std::string> &positional = parsed.positional;
    if (positional.empty()) return misuse("generate needs a kind (random or reverse) and a size");
    const std::string &kind = positional[0];
    if (kind != "random" && kind != "reverse")
        return misuse("unknown kind of file " + quotedName(kind) + ": use random or reverse");
    if (positional.size() == 1) return misuse("generate needs a size after the kind");
    int size = 0;
    // A size such as "-5" arrives here as a positional argument and gets this message rather than
    // one about an unknown option.
    if (!parseCount(positional[1], 1, INT_MAX, &size))
        return misuse("the size must be a whole number from 1 to " + std::to_string(INT_MAX) + ": " +
                      quotedName(positional[1]));
    if (positional.size() > 2)
        return misuse("unexpected argument " + quotedName(positional[2]) + ": generate takes a kind and a size");
    if (target.empty()) return misuse("the output file name is empty");

    SortControl control;
    control.stop = &stopRequested;
    // Anything but "random" is "reverse" by now, so two outcomes are enough.
    const Status status =
        generateTestFile(kind == "random" ? TestFile::Random : TestFile::Reverse, target, size, control);
    if (!status.isOk()) return failure(status);
    warnOf(status);
    return success();
}

} // namespace cli
