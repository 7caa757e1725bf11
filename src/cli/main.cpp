// nmsort-cli: the sort engine for scripts and terminals. Generates test files, sorts a file in
// place (optionally showing every pass), runs the benchmark of the window's Action > Process and
// recovers what a sort that did not finish left behind, without a window.

#include "commands.h"
#include "output.h"
#include "streams.h"

#include <new>
#include <string>
#include <vector>

namespace {

const char *const kProgramHelp = R"(Usage: nmsort-cli COMMAND [OPTIONS]

Generates, sorts and benchmarks files of integers with an external merge sort on disk: the
two-way natural merge, or a balanced or polyphase merge of more ways, with natural runs or
runs made by replacement selection. The auxiliary files "nmsort_1", "nmsort_2" ... are made in the
working directory during a sort, and each new version of the data file is written beside it as
"nmsort_next", then takes its place in one step; one sort, generation or benchmark at a time
works in a folder or on a file.

Commands:
  generate random|reverse N [-o FILE]   write N test elements to FILE (default "tmp")
  sort [FILE] [METHOD] [--json] [--trace] [--sync]
                                        sort FILE (default "tmp") and print its statistics
  bench [--tests K] [--size N] [METHOD] [--compare] [--csv]
                                        sort random and descending files, as Action > Process
                                        does, with one method or (--compare) with each
  recover [FILE]                        remove the spare copies a sort that did not finish left,
                                        once FILE (default "tmp") reads whole
  recover --discard                     remove them without looking at any file

METHOD: [--merge balanced|polyphase] [--ways K] [--runs natural|replacement] [--memory M]
(default: balanced, 2 ways, natural runs: the two-way natural merge; see sort --help).

Options:
  -h, --help     show this help, or a command's help after the command
  -v, --version  show the version

SIGINT, SIGTERM and SIGHUP stop a sort at the end of its pass, and a generation with its
partial file removed; the data file holds every element at every instant.

Exit status: 0 on success, 1 when the work failed, 2 for misuse.
)";

// A command: the name that calls it, and what runs it (see commands.h).
struct Command {
    const char *name;
    int (*run)(const std::vector<std::string> &args);
};

const Command kCommands[] = {
    {"generate", cli::generate},
    {"sort", cli::sort},
    {"bench", cli::bench},
    {"recover", cli::recover},
};

int run(int argc, char *argv[]) {
    if (argc < 2) return cli::misuse("no command given");
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    cli::noteArguments(args);
    if (command == "-h" || command == "--help") return cli::showHelp(kProgramHelp);
    if (command == "-v" || command == "--version") {
        cli::print(std::string("nmsort-cli ") + NMSORT_VERSION + "\n");
        return cli::success();
    }
    for (const Command &entry : kCommands)
        if (command == entry.name) return entry.run(args);
    if (!command.empty() && command[0] == '-')
        return cli::misuse("unknown option " + quotedName(command) + " before the command");
    return cli::misuse("unknown command " + quotedName(command));
}

} // namespace

int main(int argc, char *argv[]) {
    // Before anything is opened: no file may take the place of a closed standard stream.
    if (!ensureStandardStreams()) return cli::kFailure;
    cli::installSignalHandlers();
    // The engine turns a lack of memory into a failure of its own; this is for the tool's.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        cli::printError("not enough memory");
        return cli::kFailure;
    }
}
