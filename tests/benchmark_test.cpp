/*
 * Runs the benchmark and the comparison of methods through a real File engine and checks what they
 * report and leave on disk. The tests that run a sequence hook lambdas into an observer, which
 * record each callback, then hold that record and the returned Status against expected values. The
 * engine works on files with fixed names, such as "tmp" and "nmsort_1", so the cases that sort use
 * a fixture built on TempDirTest. The random number tests depend on the process-wide std::rand
 * stream, so the order of their srand and rand calls matters.
 */
#include "benchmark.h"
#include "tempdir.h"

#include <cstdlib>
#include <regex>

namespace {

class BenchmarkTest : public TempDirTest {};

TEST_F(BenchmarkTest, SizeTable) {
    EXPECT_EQ(benchmarkSizes(8, 7), (std::vector<int>{10, 100, 500, 1000, 10000, 50000, 100000, 1000000}));
    EXPECT_EQ(benchmarkSizes(3, 7), (std::vector<int>{10, 100, 500}));
    // The second argument counts only for a single row, which takes it as its size; with three or
    // eight rows the 7 does not appear.
    EXPECT_EQ(benchmarkSizes(1, 7), (std::vector<int>{7}));
}

// The front ends rely on this order: they let events run between the sorts.
TEST_F(BenchmarkTest, ReportsEachStepInOrder) {
    std::vector<std::string> steps;
    BenchmarkObserver observer;
    observer.rowStarted = [&](int row, int size) { steps.push_back("row " + std::to_string(row) + " " + std::to_string(size)); };
    observer.sortStarting = [&](int, int size, TestFile kind) {
        steps.push_back(std::string(kind == TestFile::Random ? "random " : "reverse ") + std::to_string(size));
    };
    observer.sorted = [&](int, int, TestFile kind, const SortResult &result) {
        steps.push_back("sorted " + std::to_string(result.cycles) + " " + std::to_string(result.reads) + " " +
                        std::to_string(result.compares) + (kind == TestFile::Reverse ? " reverse" : " random"));
    };
    observer.rowFinished = [&](int row) { steps.push_back("done " + std::to_string(row)); };
    File engine;
    ASSERT_TRUE(runBenchmark(engine, {1, 3}, observer).isOk());
    // Each size gives six steps: row, two pairs of starting and sorted, done. Stopping here on a
    // wrong count also keeps steps[8] below within bounds.
    ASSERT_EQ(steps.size(), 12u);
    // Three random elements take one or two cycles, depending on the draw.
    EXPECT_TRUE(std::regex_match(steps[8], std::regex("sorted (1 3|2 6) [0-9]+ random"))) << steps[8];
    // Index 8 is the random sort of the second row: six steps for the first row, then "row 1 3"
    // and "random 3". Its counts vary with the draw, so once matched they are replaced by fixed
    // text and the whole list can be compared exactly.
    steps[8] = "sorted random";
    EXPECT_EQ(steps, (std::vector<std::string>{"row 0 1", "random 1", "sorted 1 3 0 random", "reverse 1",
                                                "sorted 1 3 0 reverse", "done 0", "row 1 3", "random 3",
                                                "sorted random", "reverse 3", "sorted 2 6 9 reverse", "done 1"}));
    EXPECT_EQ(readBytes("tmp"), " 1 2 3"); // the last row's descending file, sorted
}

TEST(TestNumbersTest, FromASeedTheyAreRandAfterSrandAndLeaveTheProcessStreamAlone) {
    for (const unsigned seed : {1u, 2u, 12345u, 4294967295u}) {
        std::srand(seed);
        std::vector<int> expected(1000);
        for (int &value : expected) value = std::rand();
        std::srand(99);
        const int first = std::rand();
        // Seeding again before the generator is built means that a draw from the process stream,
        // by its constructor or by next(), would make the last check see a later number than
        // first.
        std::srand(99);
        TestNumbers numbers(seed);
        std::vector<int> drawn(1000);
        for (int &value : drawn) value = numbers.next();
        EXPECT_EQ(drawn, expected) << "seed " << seed;
        EXPECT_EQ(std::rand(), first) << "seed " << seed;
    }
}

// The window's Generate goes on with its sequence after a comparison of methods, whose random
// files are those of its seed.
TEST_F(BenchmarkTest, AComparisonTakesItsFilesFromItsSeedAndLeavesGenerationsTheirSequence) {
    std::srand(77);
    const int next = std::rand(), afterThat = std::rand();
    std::srand(77);
    File engine;
    // No real count is negative, so the final comparison fails if the callback never runs for a
    // random file.
    std::int64_t compared = -1;
    ComparisonObserver observer;
    observer.sorted = [&](int, TestFile kind, const SortMethod &, const SortResult &result) {
        if (kind == TestFile::Random) compared = result.compares;
    };
    ASSERT_TRUE(runComparison(engine, {3000}, {SortMethod()}, observer, 5).isOk());
    // These two draws must come before srand(5), which restarts the process stream and would hide
    // any numbers the comparison had taken from it.
    EXPECT_EQ(std::rand(), next);
    EXPECT_EQ(std::rand(), afterThat);
    std::srand(5);
    ASSERT_TRUE(engine.generateRandom(3000).isOk());
    ASSERT_TRUE(engine.newSort().isOk());
    EXPECT_EQ(compared, engine.getCompares());
}

TEST_F(BenchmarkTest, StopsAtTheFirstFailure) {
    // A directory in the place of a work file makes the first sort fail. Its row has already been
    // announced by then, hence one row, no finished sort, and no start for size 100.
    std::filesystem::create_directory("nmsort_1");
    int sorted = 0, rows = 0;
    BenchmarkObserver observer;
    observer.rowStarted = [&](int, int) { ++rows; };
    observer.sorted = [&](int, int, TestFile, const SortResult &) { ++sorted; };
    File engine;
    const Status status = runBenchmark(engine, {10, 100}, observer);
    EXPECT_EQ(status.code(), Status::Code::Failed);
    // rfind from position 0 returns 0 only when the message begins with this text, so whatever
    // follows it is left open.
    EXPECT_EQ(status.message().rfind("cannot write \"tmp\": \"nmsort_1\" is a directory", 0), 0u) << status.message();
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(sorted, 0);
}

TEST_F(BenchmarkTest, StopsWhenAskedAndReportsNothingOfTheSortUnderWay) {
    for (const bool duringASort : {false, true}) {
        SCOPED_TRACE(duringASort ? "asked during a sort" : "asked between sorts");
        std::atomic<bool> stop{false};
        std::vector<std::string> sorted;
        BenchmarkObserver observer;
        observer.sortStarting = [&](int row, int, TestFile kind) {
            // The flag goes up after the random file of 1000 is sorted and before its reverse file
            // is, so "1 random" is the last entry in this case.
            if (!duringASort && row == 1 && kind == TestFile::Reverse) stop = true;
        };
        observer.sorted = [&](int row, int, TestFile kind, const SortResult &) {
            sorted.push_back(std::to_string(row) + (kind == TestFile::Random ? " random" : " reverse"));
        };
        SortControl control;
        // The control holds a pointer to the flag, so stop is declared before the engine and
        // outlives it in each round of the loop.
        control.stop = &stop;
        control.passDone = [&](const PassEvent &event) {
            if (duringASort && event.cycle == 3) stop = true; // only the files of 1000 take that long
        };
        File engine;
        engine.setControl(control);
        const Status status = runBenchmark(engine, {3, 1000, 10}, observer);
        EXPECT_EQ(status.code(), Status::Code::Stopped);
        EXPECT_EQ(status.message(), "the benchmark was stopped");
        const std::vector<std::string> expected =
            duringASort ? std::vector<std::string>{"0 random", "0 reverse"}
                        : std::vector<std::string>{"0 random", "0 reverse", "1 random"};
        EXPECT_EQ(sorted, expected);
        EXPECT_FALSE(exists("nmsort_1"));
        EXPECT_FALSE(exists("nmsort_2"));
        // A stop leaves "tmp" with all its 1000 numbers, even in the middle of a sort; had the run
        // gone on to the last size, there would be 10.
        EXPECT_EQ(sortedNumbers(readBytes("tmp")).size(), 1000u);
    }
}

} // namespace
