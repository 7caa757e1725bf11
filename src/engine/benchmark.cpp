/*
 * Runs the sort engine over a list of sizes, on a random and then a reverse file for each, and
 * formats the figures as CSV. runBenchmark holds the engine's folder lock around runLocked, which
 * generates, sorts and reports each step through whichever observer callbacks are set. The first
 * stop or failure ends the whole run.
 */
#include "benchmark.h"

#include <cstdio>

// Takes the first entries of the table, so tests must lie within 0 and SIZE: 3 gives 10, 100 and
// 500. A single test uses singleSize instead of the table's 10.
std::vector<int> benchmarkSizes(int tests, int singleSize) {
    const int table[SIZE] = {10, 100, 500, 1000, 10000, 50000, 100000, 1000000};
    std::vector<int> sizes(table, table + tests);
    if (tests == 1) sizes[0] = singleSize;
    return sizes;
}

std::string formatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", seconds);
    return text;
}

const char *testFileName(TestFile kind) { return kind == TestFile::Random ? "random" : "reverse"; }

std::string csvHeader() { return "size,file,compares,reads,cycles,time\n"; }

std::string csvRow(int size, TestFile kind, const SortResult &result) {
    return std::to_string(size) + "," + testFileName(kind) + "," + std::to_string(result.compares) + "," +
           std::to_string(result.reads) + "," + std::to_string(result.cycles) + "," + formatSeconds(result.time) + "\n";
}

namespace {

Status runLocked(File &engine, const std::vector<int> &sizes, const BenchmarkObserver &observer) {
    for (int row = 0; row < static_cast<int>(sizes.size()); ++row) {
        const int size = sizes[row];
        if (observer.rowStarted) observer.rowStarted(row, size);
        for (TestFile kind : {TestFile::Random, TestFile::Reverse}) {
            if (observer.sortStarting) observer.sortStarting(row, size, kind);
            // Catches a stop that came between two sorts, before another file is generated.
            if (engine.getControl().stopRequested())
                return Status::of(Status::Code::Stopped, "the benchmark was stopped");
            Status status = kind == TestFile::Random ? engine.generateRandom(size) : engine.generateReverse(size);
            if (status.isOk()) status = engine.newSort();
            if (status.code() == Status::Code::Stopped)
                return Status::of(Status::Code::Stopped, "the benchmark was stopped");
            if (!status.isOk()) return status;
            if (observer.sorted) {
                // Read at once, before the engine goes on to the next file.
                const SortResult result{engine.getCompares(), engine.getReads(), engine.getCycleCount(), engine.getTime()};
                observer.sorted(row, size, kind, result);
            }
        }
        if (observer.rowFinished) observer.rowFinished(row);
    }
    return Status::ok();
}

} // namespace

Status runBenchmark(File &engine, const std::vector<int> &sizes, const BenchmarkObserver &observer) {
    Status status = engine.lockFolder();
    if (!status.isOk()) return status;
    // The loop is a function of its own so that each of its early returns still comes back here to
    // unlock.
    status = runLocked(engine, sizes, observer);
    engine.unlockFolder();
    return status;
}
