// nmsort-cli: the sort engine for scripts and terminals. Generates test files, sorts a file in
// place (optionally showing every pass), runs the benchmark of the window's Action > Process and
// recovers what a sort that did not finish left behind, without a window.

#include "benchmark.h"
#include "file.h"
#include "leftovers.h"
#include "sections.h"
#include "streams.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kMisuse = 2;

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

const char *const kGenerateHelp = R"(Usage: nmsort-cli generate random|reverse N [-o FILE]

Writes N test elements: random values (rand() % 3333, from the never-seeded generator) or
N, N-1, ..., 1.

Options:
  -o, --output FILE  write FILE (default "tmp")
  -h, --help         show this help
)";

const char *const kSortHelp = R"(Usage: nmsort-cli sort [FILE] [--merge balanced|polyphase] [--ways K]
                      [--runs natural|replacement] [--memory M] [--json] [--trace] [--sync]

Sorts FILE (default "tmp") and prints cycles, reads, compares, processor time, elements read
and written, and the method. Each merge writes the next version of FILE beside it and puts it
in FILE's place in one step.

Method (default: the two-way natural merge):
  --merge KIND   balanced (default): K auxiliary files; each cycle distributes the runs of FILE
                 to them in turn and merges one run of each at a time back, until one is left;
                 polyphase: K + 1 auxiliary files; one distribution spreads the runs over K of
                 them by the perfect (Fibonacci) distribution, and each phase merges into the
                 empty one until an input runs out
  --ways K       the number of files merged at once: 2 to 16 balanced, 2 to 15 polyphase
                 (default 2)
  --runs KIND    natural (default): the runs of the first distribution are the sections of FILE
                 as they stand; replacement: replacement selection with M elements of memory
                 makes them, about twice as long as M on random data
  --memory M     the elements of memory of replacement runs, 2 to 10000000 (default 1000)

Options:
  --json         print the statistics (and the passes, with --trace) as one JSON object
  --trace        print every file each pass wrote, with " |" between its sections
  --sync         flush each new version to the disk before it takes FILE's place, so that a
                 power cut also leaves FILE whole (slower)
  -h, --help     show this help
)";

const char *const kBenchHelp = R"(Usage: nmsort-cli bench [--tests K] [--size N] [--merge balanced|polyphase] [--ways K]
                       [--runs natural|replacement] [--memory M] [--compare] [--csv]

Sorts a random and a descending file of each of the first K sizes 10, 100, 500, 1000, 10000,
50000, 100000, 1000000 (one test: the size N instead), in the working directory, as Action >
Process does, and prints one row per sort. The method options are those of sort.

Options:
  --tests K      the number of sizes, 1 to 8 (default 1)
  --size N       the size of a single test (default 10)
  --compare      sort the same files with each method: two-way; balanced 4, 8 and 16 ways;
                 polyphase 3 and 7 ways; each with natural runs and with replacement runs of 1000
  --csv          print CSV: size,file,compares,reads,cycles,time (with --compare:
                 method,size,file,compares,reads,cycles,elements_read,elements_written,time)
  -h, --help     show this help
)";

const char *const kRecoverHelp = R"(Usage: nmsort-cli recover [FILE]
       nmsort-cli recover --discard

A sort or a generation that was killed, crashed or lost its power leaves spare copies behind:
"nmsort_1", "nmsort_2" ... in the working directory and "nmsort_next" beside the data file. The
data file itself is whole at every instant, so nothing is put back from them; a sort or a
generation removes them by itself when they are marked as copies of its own file and that file
reads whole, and refuses to start otherwise.

recover checks that FILE (default "tmp") reads whole, every token a whole number within 32 bits,
flushes it to the disk and removes the spare copies; it never writes into FILE.

Options:
  --discard      remove the spare copies of the working directory without looking at any file
  -h, --help     show this help
)";

// --- Signals ---------------------------------------------------------------------------------

std::atomic<bool> stopRequested{false};
volatile std::sig_atomic_t caughtSignal = 0;

extern "C" void onStopSignal(int signal) {
    caughtSignal = signal;
    stopRequested.store(true);
}

// SIGINT, SIGTERM and SIGHUP ask the work to stop; one that was ignored when the tool started
// (nohup, a background job) stays ignored. SIGPIPE and SIGXFSZ are ignored, so a closed pipe and
// a file-size limit come back as write errors.
void installSignalHandlers() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;
        // No SA_RESTART: a call that waits (opening a FIFO nobody reads, writing to a full pipe)
        // is interrupted, so that the stop is not held up by it.
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

// Ends the process the way the signal would have, now that the clean-up is done.
[[noreturn]] void reraise(int signal) {
    std::fflush(stderr);
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    _exit(128 + signal);
}

// --- Output ----------------------------------------------------------------------------------

void print(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void printError(const std::string &text) {
    const std::string line = "nmsort-cli: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The errno of a failed write to standard output so far, or 0.
int outputError() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    return errno != 0 ? errno : EIO;
}

// Ends a command: standard output must be written and closed without error. A closed pipe ends
// the process quietly, as SIGPIPE would; another failure is reported, unless a stop signal came,
// which may have interrupted the write and ends the process anyway.
int finishOutput(int status) {
    int error = outputError();
    if (error == 0 && std::fclose(stdout) != 0) error = errno != 0 ? errno : EIO;
    if (error == EPIPE) reraise(SIGPIPE);
    if (error != 0 && caughtSignal != 0) reraise(caughtSignal);
    if (error != 0) {
        printError(std::string("write error: ") + std::strerror(error));
        return kFailure;
    }
    return status;
}

int misuse(const std::string &reason) {
    printError(reason);
    std::fputs("Try 'nmsort-cli --help' for more information.\n", stderr);
    return kMisuse;
}

// Reports the outcome of the work; once a stop signal came, the process ends by that signal.
int failure(const Status &status) {
    std::string message = status.message();
    if (status.code() == Status::Code::Leftovers)
        message += "; \"nmsort-cli recover FILE\" removes them once FILE reads whole, and \"nmsort-cli recover "
                   "--discard\" removes them as they are";
    // A call that a stop signal interrupted fails with EINTR: the signal says it all.
    if (caughtSignal == 0 || status.reason() != std::strerror(EINTR)) printError(message);
    if (caughtSignal != 0) {
        finishOutput(kFailure);
        reraise(caughtSignal);
    }
    return finishOutput(kFailure);
}

// Ends a command that succeeded; a signal that came meanwhile still ends the process.
int success() {
    const int status = finishOutput(kSuccess);
    if (caughtSignal != 0) reraise(caughtSignal);
    return status;
}

// A string as a JSON string literal.
std::string jsonString(const std::string &text) {
    std::string json = "\"";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            json += escape;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

// --- Arguments -------------------------------------------------------------------------------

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

struct KnownOption {
    const char *longName;
    char shortName; // 0 for none
    bool takesValue;
};

// Parses `args` against the `known` options; returns an error message, or an empty string. A word that
// looks like a negative number is a positional argument, so "-5" gets the message about sizes.
std::string parseArguments(const std::string &command, const std::vector<std::string> &args,
                           const std::vector<KnownOption> &known, Arguments &parsed) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        const bool negativeNumber = arg.size() > 1 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || negativeNumber) {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            parsed.help = true;
            continue;
        }
        const bool isLong = arg[1] == '-';
        std::string name = isLong ? arg.substr(2) : arg.substr(1, 1);
        std::string value;
        bool hasValue = false;
        if (isLong) {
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
            value = args[++i];
        } else if (!option->takesValue && hasValue) {
            return "the option " + quotedName("--" + std::string(option->longName)) + " takes no value";
        }
        parsed.options.emplace_back(option->longName, value);
    }
    return {};
}

// A whole number of decimal digits within [minimum, maximum]; false for anything else.
bool parseCount(const std::string &text, long long minimum, long long maximum, int *value) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const long long number = std::stoll(text);
    if (number < minimum || number > maximum) return false;
    *value = static_cast<int>(number);
    return true;
}

// Refuses work on `file` when standard output or error is that very file: what the tool prints
// would land in it. Says so on standard error unless that is the file; returns the exit status,
// or -1 when the work may go on.
int refuseStreamsOnto(const std::string &file, const std::string &verb) {
    struct stat target;
    if (::stat(file.c_str(), &target) != 0) return -1;
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream;
        if (::fstat(fd, &stream) != 0 || stream.st_dev != target.st_dev || stream.st_ino != target.st_ino) continue;
        const struct stat *error = &stream;
        struct stat errorStream;
        if (fd == STDOUT_FILENO && ::fstat(STDERR_FILENO, &errorStream) == 0) error = &errorStream;
        if (!(error->st_dev == target.st_dev && error->st_ino == target.st_ino))
            printError("cannot " + verb + " " + quotedName(file) + ": it is the tool's standard " +
                       (fd == STDOUT_FILENO ? "output" : "error") + ", where the tool writes");
        return kFailure;
    }
    return -1;
}

int showHelp(const char *text) {
    print(text);
    return success();
}

// The method options of sort and bench.
const std::vector<KnownOption> kMethodOptions = {
    {"merge", 0, true}, {"ways", 0, true}, {"runs", 0, true}, {"memory", 0, true}};

// Reads the method options into `method`; returns a misuse message, or an empty string.
std::string parseMethod(const Arguments &parsed, SortMethod &method) {
    const std::string merge = parsed.value("merge", "balanced");
    if (merge != "balanced" && merge != "polyphase")
        return "unknown merge " + quotedName(merge) + ": use balanced or polyphase";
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
    if (parsed.has("memory") && method.runs != RunKind::Replacement)
        return "--memory applies to replacement runs only (--runs replacement)";
    return std::string();
}

// Known options: `base` and the method options.
std::vector<KnownOption> withMethod(std::vector<KnownOption> base) {
    base.insert(base.end(), kMethodOptions.begin(), kMethodOptions.end());
    return base;
}

// --- Commands --------------------------------------------------------------------------------

int generate(const std::vector<std::string> &args) {
    Arguments parsed;
    const std::string error = parseArguments("generate", args, {{"output", 'o', true}}, parsed);
    if (!error.empty()) return misuse(error);
    if (parsed.help) return showHelp(kGenerateHelp);

    const std::vector<std::string> &positional = parsed.positional;
    if (positional.empty()) return misuse("generate needs a kind (random or reverse) and a size");
    const std::string &kind = positional[0];
    if (kind != "random" && kind != "reverse")
        return misuse("unknown kind of file " + quotedName(kind) + ": use random or reverse");
    if (positional.size() == 1) return misuse("generate needs a size after the kind");
    int size = 0;
    if (!parseCount(positional[1], 1, INT_MAX, &size))
        return misuse("the size must be a whole number from 1 to " + std::to_string(INT_MAX) + ": " +
                      quotedName(positional[1]));
    if (positional.size() > 2)
        return misuse("unexpected argument " + quotedName(positional[2]) + ": generate takes a kind and a size");
    const std::string target = parsed.value("output", File::kDataName);
    if (target.empty()) return misuse("the output file name is empty");

    SortControl control;
    control.stop = &stopRequested;
    const Status status =
        generateTestFile(kind == "random" ? TestFile::Random : TestFile::Reverse, target, size, control);
    return status.isOk() ? success() : failure(status);
}

// Prints each file a pass wrote, section by section: as text lines, or as JSON objects of the
// "passes" array. A file that cannot be read ends the trace with that failure.
class Tracer {
public:
    Tracer(bool json, bool polyphase) : asJson(json), phases(polyphase) {}

    void pass(const PassEvent &event) {
        if (!failed.isOk()) return;
        const char *phase = event.phase == Phase::Distribute ? "distribute" : "merge";
        // A polyphase sort distributes once, then merges in numbered phases.
        const std::string label = !phases ? "cycle " + std::to_string(event.cycle) + " " + phase
                                  : event.phase == Phase::Distribute ? std::string("distribute")
                                                                     : "phase " + std::to_string(event.cycle) + " merge";
        for (const PassFile &file : event.files) {
            std::string line;
            if (asJson)
                line = std::string(passes++ ? ", " : "") + "{\"cycle\": " + std::to_string(event.cycle) +
                       ", \"phase\": \"" + phase + "\", \"file\": " + jsonString(file.name) + ", \"sections\": [";
            else
                line = label + " " + escapedName(file.name) + ":";
            bool first = true;
            const Status read = visitSections(file.descriptor, file.name, [&](std::int32_t value, bool startsSection) {
                if (asJson)
                    line += first ? "[" : startsSection ? "], [" : ", ";
                else if (startsSection)
                    line += " |";
                if (!asJson) line += ' ';
                line += std::to_string(value);
                first = false;
                if (line.size() >= 65536) {
                    print(line);
                    line.clear();
                }
            });
            if (asJson) line += first ? "]}" : "]]}";
            else line += "\n";
            print(line);
            if (!read.isOk()) {
                failed = read;
                return;
            }
        }
    }
    const Status &status() const { return failed; }

private:
    bool asJson;
    bool phases;
    int passes = 0;
    Status failed;
};

int sort(const std::vector<std::string> &args) {
    Arguments parsed;
    const std::string error = parseArguments(
        "sort", args, withMethod({{"json", 0, false}, {"trace", 0, false}, {"sync", 0, false}}), parsed);
    if (!error.empty()) return misuse(error);
    if (parsed.help) return showHelp(kSortHelp);
    SortMethod method;
    if (const std::string wrong = parseMethod(parsed, method); !wrong.empty()) return misuse(wrong);
    if (parsed.positional.size() > 1)
        return misuse("unexpected argument " + quotedName(parsed.positional[1]) + ": sort takes one file");
    const std::string name = parsed.positional.empty() ? File::kDataName : parsed.positional[0];
    if (name.empty()) return misuse("the file name is empty");
    const bool json = parsed.has("json");
    const bool trace = parsed.has("trace");
    if (const int refused = refuseStreamsOnto(name, "sort"); refused >= 0) return refused;

    File engine;
    engine.setName(name);
    SortControl control;
    control.stop = &stopRequested;
    Tracer tracer(json, method.merge == MergeKind::Polyphase);
    if (trace) {
        control.passDone = [&](const PassEvent &event) { tracer.pass(event); };
        if (json) print("{\"passes\": [");
    }
    engine.setControl(control);
    engine.setSync(parsed.has("sync"));
    engine.setMethod(method);
    Status status = engine.newSort();
    if (status.isOk() && !tracer.status().isOk()) status = tracer.status();
    if (!status.isOk()) {
        if (trace && json) print("]}\n");
        return failure(status);
    }
    const std::string cycles = std::to_string(engine.getCycleCount()), reads = std::to_string(engine.getReads()),
                      compares = std::to_string(engine.getCompares()), time = formatSeconds(engine.getTime()),
                      elementsRead = std::to_string(engine.getElementsRead()),
                      elementsWritten = std::to_string(engine.getElementsWritten());
    if (json)
        print(std::string(trace ? "], " : "{") + "\"cycles\": " + cycles + ", \"reads\": " + reads +
              ", \"compares\": " + compares + ", \"time\": " + time + ", \"elements_read\": " + elementsRead +
              ", \"elements_written\": " + elementsWritten + ", \"method\": " + jsonString(method.describe()) + "}\n");
    else
        print("cycles: " + cycles + "\nreads: " + reads + "\ncompares: " + compares + "\ntime: " + time +
              "\nelements read: " + elementsRead + "\nelements written: " + elementsWritten +
              "\nmethod: " + method.describe() + "\n");
    return success();
}

int bench(const std::vector<std::string> &args) {
    Arguments parsed;
    const std::string error = parseArguments(
        "bench", args, withMethod({{"tests", 0, true}, {"size", 0, true}, {"csv", 0, false}, {"compare", 0, false}}),
        parsed);
    if (!error.empty()) return misuse(error);
    if (parsed.help) return showHelp(kBenchHelp);
    if (!parsed.positional.empty())
        return misuse("unexpected argument " + quotedName(parsed.positional[0]) + ": bench takes no file");
    int testCount = 0;
    const std::string tests = parsed.value("tests", "1");
    if (!parseCount(tests, 1, SIZE, &testCount))
        return misuse("the number of tests must be a whole number from 1 to " + std::to_string(SIZE) + ": " +
                      quotedName(tests));
    int singleSize = 0;
    const std::string size = parsed.value("size", "10");
    if (!parseCount(size, 1, INT_MAX, &singleSize))
        return misuse("the size must be a whole number from 1 to " + std::to_string(INT_MAX) + ": " + quotedName(size));
    if (parsed.has("size") && testCount != 1) return misuse("--size applies to a single test only");
    SortMethod method;
    if (const std::string wrong = parseMethod(parsed, method); !wrong.empty()) return misuse(wrong);
    const bool compare = parsed.has("compare");
    for (const KnownOption &option : kMethodOptions)
        if (compare && parsed.has(option.longName))
            return misuse(std::string("--compare sorts with every method: it takes no --") + option.longName);

    const bool asCsv = parsed.has("csv");
    const bool showProgress = isatty(STDERR_FILENO);
    const std::vector<int> sizes = benchmarkSizes(testCount, singleSize);
    char line[240];

    if (asCsv)
        print(compare ? comparisonCsvHeader() : csvHeader());
    else if (compare) {
        std::snprintf(line, sizeof line, "%-42s  %10s  %-7s  %12s  %6s  %6s  %13s  %13s  %10s\n", "method", "size",
                      "file", "compares", "reads", "cycles", "elements read", "elements put", "time (s)");
        print(line);
    } else {
        std::snprintf(line, sizeof line, "%10s  %-7s  %12s  %6s  %6s  %10s\n", "size", "file", "compares", "reads",
                      "cycles", "time (s)");
        print(line);
    }

    // A row that cannot be written ends the run before its next sort.
    int writeError = 0;
    const auto progress = [&](const std::string &what) {
        if (!showProgress) return;
        std::fprintf(stderr, "\r\033[K%s", what.c_str());
        std::fflush(stderr);
    };
    const auto clearProgress = [&] {
        if (showProgress) std::fputs("\r\033[K", stderr), std::fflush(stderr);
    };
    const auto describeFile = [](TestFile kind, int fileSize) {
        return std::string(kind == TestFile::Random ? "random" : "descending") + " file of " +
               std::to_string(fileSize) + " elements";
    };
    File engine;
    SortControl control;
    control.stop = &stopRequested;
    engine.setControl(control);
    Status status;
    if (compare) {
        ComparisonObserver observer;
        observer.sortStarting = [&](int fileSize, TestFile kind, const SortMethod &sorting) {
            progress("Sorting the " + describeFile(kind, fileSize) + ": " + sorting.describe());
        };
        observer.sorted = [&](int fileSize, TestFile kind, const SortMethod &sorted, const SortResult &result) {
            clearProgress();
            if (asCsv) {
                print(comparisonCsvRow(sorted, fileSize, kind, result));
            } else {
                std::snprintf(line, sizeof line, "%-42s  %10d  %-7s  %12lld  %6lld  %6lld  %13lld  %13lld  %10s\n",
                              sorted.describe().c_str(), fileSize, testFileName(kind),
                              static_cast<long long>(result.compares), static_cast<long long>(result.reads),
                              static_cast<long long>(result.cycles), static_cast<long long>(result.elementsRead),
                              static_cast<long long>(result.elementsWritten), formatSeconds(result.time).c_str());
                print(line);
            }
            if ((writeError = outputError()) != 0) stopRequested.store(true);
        };
        status = runComparison(engine, sizes, comparedMethods(), observer);
    } else {
        engine.setMethod(method);
        BenchmarkObserver observer;
        observer.sortStarting = [&](int row, int fileSize, TestFile kind) {
            progress("Sorting the " + describeFile(kind, fileSize) + " (row " + std::to_string(row + 1) + " of " +
                     std::to_string(sizes.size()) + ")");
        };
        observer.sorted = [&](int, int fileSize, TestFile kind, const SortResult &result) {
            clearProgress();
            if (asCsv) {
                print(csvRow(fileSize, kind, result));
            } else {
                std::snprintf(line, sizeof line, "%10d  %-7s  %12lld  %6lld  %6lld  %10s\n", fileSize,
                              testFileName(kind), static_cast<long long>(result.compares),
                              static_cast<long long>(result.reads), static_cast<long long>(result.cycles),
                              formatSeconds(result.time).c_str());
                print(line);
            }
            if ((writeError = outputError()) != 0) stopRequested.store(true);
        };
        status = runBenchmark(engine, sizes, observer);
    }
    clearProgress();
    if (writeError == EPIPE) reraise(SIGPIPE);
    if (writeError != 0 && caughtSignal != 0) reraise(caughtSignal);
    if (writeError != 0) {
        printError(std::string("write error: ") + std::strerror(writeError));
        return kFailure;
    }
    return status.isOk() ? success() : failure(status);
}

int recover(const std::vector<std::string> &args) {
    Arguments parsed;
    const std::string error = parseArguments("recover", args, {{"discard", 0, false}}, parsed);
    if (!error.empty()) return misuse(error);
    if (parsed.help) return showHelp(kRecoverHelp);
    const bool discard = parsed.has("discard");
    if (parsed.positional.size() > (discard ? 0u : 1u))
        return misuse("unexpected argument " + quotedName(parsed.positional[discard ? 0 : 1]) +
                      (discard ? ": recover --discard takes no file" : ": recover takes one file"));
    const std::string name = parsed.positional.empty() ? File::kDataName : parsed.positional[0];
    if (name.empty()) return misuse("the file name is empty");

    if (const int refused = refuseStreamsOnto(name, "recover into"); !discard && refused >= 0) return refused;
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

} // namespace

int main(int argc, char *argv[]) {
    // Before anything is opened: no file may take the place of a closed standard stream.
    if (!ensureStandardStreams()) return kFailure;
    installSignalHandlers();
    if (argc < 2) return misuse("no command given");
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "-h" || command == "--help") return showHelp(kProgramHelp);
    if (command == "-v" || command == "--version") {
        print(std::string("nmsort-cli ") + NMSORT_VERSION + "\n");
        return success();
    }
    if (command == "generate") return generate(args);
    if (command == "sort") return sort(args);
    if (command == "bench") return bench(args);
    if (command == "recover") return recover(args);
    if (!command.empty() && command[0] == '-') return misuse("unknown option " + quotedName(command) + " before the command");
    return misuse("unknown command " + quotedName(command));
}
