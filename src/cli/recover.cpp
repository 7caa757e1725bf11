// nmsort-cli recover: removes the spare copies a sort or a generation that did not finish left
// behind, once the data file reads whole, or without looking at it.

#include "commands.h"

#include "arguments.h"
#include "file.h"
#include "leftovers.h"
#include "output.h"

#include <string>
#include <vector>

namespace cli {
namespace {

const char *const kRecoverHelp = R"(Usage: nmsort-cli recover [FILE]
       nmsort-cli recover --discard

A sort or a generation that was killed, crashed or lost its power leaves spare copies behind:
"nmsort_1", "nmsort_2" ... in the working directory and "nmsort_next" (or "nmsort_previous")
beside the data file. The data file itself is whole at every instant, so nothing is put back from
them; a sort or a generation removes them by itself when they are marked as copies of its own file
and that file reads whole, and refuses to start otherwise.

recover checks that FILE (default "tmp") reads whole, every token a whole number within 32 bits,
flushes it to the disk and removes the spare copies; it never writes into FILE.

Options:
  --discard      remove the spare copies of the working directory without looking at any file
  -h, --help     show this help
)";

} // namespace

int recover(const std::vector<std::string> &args) {
    Arguments parsed;
    const std::string error = parseArguments("recover", args, {{"discard", 0, false}}, parsed);
    if (!error.empty()) return misuse(error);
    const bool discard = parsed.has("discard");
    const std::string name = parsed.positional.empty() ? File::kDataName : parsed.positional[0];
    // Before anything is said: not even a complaint, nor the help, may land in the file it reads
    // or in a copy it removes.
    if (const int refused =
            refuseStreamsOnto(discard ? std::string() : name, discard ? "discard the spare copies" : "recover into");
        refused >= 0)
        return refused;
    if (parsed.help) return showHelp(kRecoverHelp);
    if (parsed.positional.size() > (discard ? 0u : 1u))
        return misuse("unexpected argument " + quotedName(parsed.positional[discard ? 0 : 1]) +
                      (discard ? ": recover --discard takes no file" : ": recover takes one file"));
    if (name.empty()) return misuse("the file name is empty");
    Status status;
    if (discard) {
        printError("warning: removing the spare copies of the working directory without checking the file they "
                   "are copies of");
        status = discardLeftovers();
    } else {
        status = recoverLeftovers(name);
    }
    if (!status.isOk()) return failure(status);
    print(status.message() + "\n");
    return success();
}

} // namespace cli
