// nmsort-cli bench: the benchmark of the window's Action > Process, with one method or each, as
// a table or CSV.

#include "commands.h"

#include "arguments.h"
#include "benchmark.h"
#include "output.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace cli {
namespace {

// Printed as it stands, so the limits, defaults and compared methods it names must be kept in step
// by hand with the code that sets them.
const char *const kBenchHelp = R"(Usage: nmsort-cli bench [--tests K] [--size N] [--merge balanced|polyphase] [--ways K]
                       [--runs natural|replacement] [--memory M] [--compare] [--csv]

Sorts a random and a descending file of each of the first K sizes 10, 100, 500, 1000, 10000,
50000, 100000, 1000000 (one test: the size N instead), as Action > Process does: each file is
written to "tmp" in the working directory, replacing what was there. Prints one row per sort. The method options are those of sort.

Options:
  --tests K      the number of sizes, 1 to 8 (default 1)
  --size N       the size of a single test (default 10)
  --compare      sort the same files with each method: two-way; balanced 4, 8 and 16 ways;
                 polyphase 3 and 7 ways; each with natural runs and with replacement runs of 1000
  --csv          print CSV: size,file,compares,reads,cycles,time (with --compare:
                 method,size,file,compares,reads,cycles,elements_read,elements_written,time)
  -h, --help     show this help
)";

// What bench's options ask for.
struct BenchOptions {
    std::vector<int> sizes;
    // Used only without compare; the comparison brings its own methods.
    SortMethod method;
    bool compare = false;
    bool asCsv = false;
};

// Reads bench's options into `options`; returns -1 when they are sound, else the exit status of
// the complaint (or of the help) it printed.
int readBenchOptions(const Arguments &parsed, BenchOptions &options) {
    // Each check returns at its first complaint, so the order here decides which message a command
    // with several mistakes gets. The caller takes any result of 0 or more as an exit status,
    // which leaves -1 free to mean that all is well.
    if (!parsed.positional.empty())
        return misuse("unexpected argument " + quotedName(parsed.positional[0]) + ": bench takes no file");
    int testCount = 0;
    const std::string tests = parsed.value("tests", "1");
    // The default goes through the same check as a typed value. When an option is repeated the
    // last one counts: "--tests 2 --tests 3" asks for 3.
    if (!parseCount(tests, 1, SIZE, &testCount))
        return misuse("the number of tests must be a whole number from 1 to " + std::to_string(SIZE) + ": " +
                      quotedName(tests));
    int singleSize = 0;
    const std::string size = parsed.value("size", "10");
    if (!parseCount(size, 1, INT_MAX, &singleSize))
        return misuse("the size must be a whole number from 1 to " + std::to_string(INT_MAX) + ": " + quotedName(size));
    // Tests whether the option was given and not its value, so "--tests 3 --size 10" is refused
    // although 10 is the default.
    if (parsed.has("size") && testCount != 1) return misuse("--size applies to a single test only");
    if (const std::string wrong = parseMethod(parsed, options.method); !wrong.empty()) return misuse(wrong);
    options.compare = parsed.has("compare");
    // Method options are refused here and not silently ignored. Walking the shared list means that
    // an option added to it is covered as well.
    for (const KnownOption &option : kMethodOptions)
        if (options.compare && parsed.has(option.longName))
            return misuse(std::string("--compare sorts with every method: it takes no --") + option.longName);
    options.asCsv = parsed.has("csv");
    options.sizes = benchmarkSizes(testCount, singleSize);
    return -1;
}

// The column widths must match those in tableRow, or the headings drift away from their numbers.
// snprintf stops at the end of the buffer, which has room to spare for the widths used here.
std::string tableHeader(bool compare) {
    char line[240];
    if (compare)
        std::snprintf(line, sizeof line, "%-43s  %10s  %-7s  %12s  %6s  %6s  %16s  %16s  %10s\n", "method", "size",
                      "file", "compares", "reads", "cycles", "elements read", "elements written", "time (s)");
    else
        std::snprintf(line, sizeof line, "%10s  %-7s  %12s  %6s  %6s  %10s\n", "size", "file", "compares", "reads",
                      "cycles", "time (s)");
    return line;
}

// A table row of one sort: of the comparison of methods with `sorted`, else of the benchmark.
std::string tableRow(const SortMethod *sorted, int fileSize, TestFile kind, const SortResult &result) {
    char line[240];
    // A null method selects the short row. The casts make each counter match %lld whatever its own
    // type, and the temporary strings behind c_str() live until the call has ended.
    if (sorted)
        std::snprintf(line, sizeof line, "%-43s  %10d  %-7s  %12lld  %6lld  %6lld  %16lld  %16lld  %10s\n",
                      sorted->describe().c_str(), fileSize, testFileName(kind), static_cast<long long>(result.compares),
                      static_cast<long long>(result.reads), static_cast<long long>(result.cycles),
                      static_cast<long long>(result.elementsRead), static_cast<long long>(result.elementsWritten),
                      formatSeconds(result.time).c_str());
    else
        std::snprintf(line, sizeof line, "%10d  %-7s  %12lld  %6lld  %6lld  %10s\n", fileSize, testFileName(kind),
                      static_cast<long long>(result.compares), static_cast<long long>(result.reads),
                      static_cast<long long>(result.cycles), formatSeconds(result.time).c_str());
    return line;
}

// Used in progress messages only; the table rows take the file's name from testFileName.
std::string describeFile(TestFile kind, int fileSize) {
    return std::string(kind == TestFile::Random ? "random" : "descending") + " file of " + std::to_string(fileSize) +
           " elements";
}

} // namespace

// Parses and checks everything before the header is printed, so a misused command puts no table on
// the output. The two kinds of run then differ only in their observers, and share the engine, the
// stop flag and the handling of errors at the end.
int bench(const std::vector<std::string> &args) {
    Arguments parsed;
    const std::string error = parseArguments(
        "bench", args, withMethod({{"tests", 0, true}, {"size", 0, true}, {"csv", 0, false}, {"compare", 0, false}}),
        parsed);
    if (!error.empty()) return misuse(error);
    // Before anything is said: not even a complaint, nor the help, may land in the file it replaces.
    if (const int refused = refuseStreamsOnto(File::kDataName, "write"); refused >= 0) return refused;
    if (parsed.help) return showHelp(kBenchHelp);
    BenchOptions options;
    if (const int refused = readBenchOptions(parsed, options); refused >= 0) return refused;
    // Progress is shown only when standard error is a terminal, which keeps control sequences out
    // of a redirected log.
    const bool asCsv = options.asCsv, showProgress = isatty(STDERR_FILENO);
    const std::vector<int> &sizes = options.sizes;
    if (asCsv)
        print(options.compare ? comparisonCsvHeader() : csvHeader());
    else
        print(tableHeader(options.compare));

    // A row that cannot be written ends the run before its next sort.
    int writeError = 0;
    // The carriage return and the erase sequence clear the current line, so each message takes the
    // place of the one before.
    const auto progress = [&](const std::string &what) {
        if (!showProgress) return;
        std::fprintf(stderr, "\r\033[K%s", what.c_str());
        std::fflush(stderr);
    };
    // Called before each row is printed, as both streams may share a terminal and the row would
    // otherwise be joined to the message.
    const auto clearProgress = [&] {
        if (showProgress) std::fputs("\r\033[K", stderr), std::fflush(stderr);
    };
    File engine;
    SortControl control;
    // The engine gets the address of the shared flag, so setting it in an observer below also
    // reaches the run in progress. This has to be in place before either run starts.
    control.stop = &stopRequested;
    engine.setControl(control);
    Status status;
    if (options.compare) {
        ComparisonObserver observer;
        observer.sortStarting = [&](int fileSize, TestFile kind, const SortMethod &sorting) {
            progress("Sorting the " + describeFile(kind, fileSize) + ": " + sorting.describe());
        };
        observer.sorted = [&](int fileSize, TestFile kind, const SortMethod &sorted, const SortResult &result) {
            clearProgress();
            print(asCsv ? comparisonCsvRow(sorted, fileSize, kind, result) : tableRow(&sorted, fileSize, kind, result));
            // The assignment inside the condition is intended: it keeps the error for the exit
            // handling below, and any error sets the flag that stops the run.
            if ((writeError = outputError()) != 0) stopRequested.store(true);
        };
        status = runComparison(engine, sizes, comparedMethods(), observer);
    } else {
        // Set only here, since runComparison is handed its list of methods.
        engine.setMethod(options.method);
        BenchmarkObserver observer;
        // The row counts from 0 and is shown from 1: row 0 of three sizes reads "row 1 of 3".
        observer.sortStarting = [&](int row, int fileSize, TestFile kind) {
            progress("Sorting the " + describeFile(kind, fileSize) + " (row " + std::to_string(row + 1) + " of " +
                     std::to_string(sizes.size()) + ")");
        };
        observer.sorted = [&](int, int fileSize, TestFile kind, const SortResult &result) {
            clearProgress();
            print(asCsv ? csvRow(fileSize, kind, result) : tableRow(nullptr, fileSize, kind, result));
            if ((writeError = outputError()) != 0) stopRequested.store(true);
        };
        status = runBenchmark(engine, sizes, observer);
    }
    // A run that ends during a sort leaves its last message standing, so the line is cleared
    // before any error is printed.
    clearProgress();
    // Write errors are settled before the status, because the stop they asked for may show there
    // too and would hide the real cause. A closed pipe ends the process by SIGPIPE, without a
    // message.
    if (writeError == EPIPE) reraise(SIGPIPE);
    // When a signal was caught as well, the process ends by that signal and the write error is not
    // reported.
    if (writeError != 0 && caughtSignal != 0) reraise(caughtSignal);
    if (writeError != 0) {
        printError(std::string("write error: ") + std::strerror(writeError));
        return kFailure;
    }
    if (!status.isOk()) return failure(status);
    // A status can be ok and still carry a warning, so it is passed on before the command reports
    // success.
    warnOf(status);
    return success();
}

} // namespace cli
