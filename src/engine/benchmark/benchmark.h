// The benchmark: a series of generations and sorts of growing sizes in one held folder, each
// size's statistics as a row, and those rows as CSV. It sits apart from the layers, on top of the
// sorter (file.h).

#ifndef NMSORT_BENCHMARK_H
#define NMSORT_BENCHMARK_H

#include "file.h"
#include "status.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The benchmark shared by the window's Action > Process and `nmsort-cli bench`: for each size,
// sort one freshly generated random file and one descending file, and hand over the statistics.

// The number of entries of the size table, and the largest number of tests.
constexpr int SIZE = 8;

// The first `tests` sizes of 10, 100, 500, 1000, 10000, 50000, 100000, 1000000; a single test
// uses `singleSize` instead. `tests` must be 1 to SIZE.
std::vector<int> benchmarkSizes(int tests, int singleSize);

struct SortResult {
    std::int64_t compares = 0;
    std::int64_t reads = 0;
    std::int64_t cycles = 0;
    double time = 0.0;
    std::int64_t elementsRead = 0;
    std::int64_t elementsWritten = 0;
};

// The statistics of the engine's last sort.
SortResult resultOf(const File &engine);

// What a front end does at each step of a run; any of these may be left empty.
struct BenchmarkObserver {
    // A row begins (before any sort of it).
    std::function<void(int row, int size)> rowStarted;
    // The file of this kind is about to be generated and sorted.
    std::function<void(int row, int size, TestFile kind)> sortStarting;
    // Its statistics, read right after the sort.
    std::function<void(int row, int size, TestFile kind, const SortResult &result)> sorted;
    // Both sorts of the row are done.
    std::function<void(int row)> rowFinished;
};

// The results as CSV, as `nmsort-cli bench --csv` prints them and the window saves them: the
// header line "size,file,compares,reads,cycles,time", then one line per size and file
// ("10,random,59,9,3,0.000352"), the time with six significant digits.
std::string csvHeader();
std::string csvRow(int size, TestFile kind, const SortResult &result);
// Processor seconds with six significant digits, trailing zeros dropped: 0.02, 1.5e-05.
std::string formatSeconds(double seconds);
// "random" or "reverse".
const char *testFileName(TestFile kind);

// Runs the sizes in order, random file then descending file for each, holding the working
// folder for the whole run, with the engine's method. Stops at the first failure of the engine
// and returns it; the rows reported so far stand. Comes back Stopped, with nothing reported for
// the sort under way, when the engine's stop flag is set (the data file then holds all its
// elements). Refuses a method that cannot run (SortMethod::check) before it writes anything. Ok
// carries the last sort's message, if any (a spare copy it could not remove).
Status runBenchmark(File &engine, const std::vector<int> &sizes, const BenchmarkObserver &observer);

// The methods `nmsort-cli bench --compare` sorts the same files with: two-way; balanced 4, 8
// and 16 ways; polyphase 3 and 7 ways; each with natural runs and with replacement runs of 1000.
std::vector<SortMethod> comparedMethods();

// What a front end does at each step of a comparison; any may be left empty.
struct ComparisonObserver {
    // The sort of this file with this method is about to start.
    std::function<void(int size, TestFile kind, const SortMethod &method)> sortStarting;
    // Its statistics.
    std::function<void(int size, TestFile kind, const SortMethod &method, const SortResult &result)> sorted;
};

// For each size, generates a random file and a descending one as runBenchmark does (each once;
// the random ones from a stream of their own seeded with `seed`, as rand() after srand(seed))
// and sorts a copy of each with every method of `methods`, in the working folder's "tmp",
// holding the folder meanwhile. Stops at the first failure and at the engine's stop flag, as
// runBenchmark does; restores the engine's method at the end. Refuses a method that cannot run
// before it writes anything.
Status runComparison(File &engine, const std::vector<int> &sizes, const std::vector<SortMethod> &methods,
                     const ComparisonObserver &observer, unsigned seed = 1);

// A comparison's results as CSV: the header
// "method,size,file,compares,reads,cycles,elements_read,elements_written,time", then one line per
// sort, the method in quotes as SortMethod::describe gives it.
std::string comparisonCsvHeader();
std::string comparisonCsvRow(const SortMethod &method, int size, TestFile kind, const SortResult &result);

#endif
