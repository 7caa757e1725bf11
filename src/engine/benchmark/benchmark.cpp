// The benchmark's loop (generate, sort, report each step) and its CSV.

#include "benchmark.h"

#include "datafile.h"
#include "myfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <unistd.h>

// Copies the first `tests` entries of the table, so 3 gives 10, 100, 500. A single test uses
// `singleSize` in place of the table's 10; with more tests `singleSize` is ignored. `tests` is not
// checked here: the caller must keep it from 0 to SIZE, or the copy runs outside the table.
std::vector<int> benchmarkSizes(int tests, int singleSize) {
    const int table[SIZE] = {10, 100, 500, 1000, 10000, 50000, 100000, 1000000};
    std::vector<int> sizes(table, table + tests);
    if (tests == 1) sizes[0] = singleSize;
    return sizes;
}

// Six significant digits with trailing zeros dropped: 1.5 gives "1.5", 0.1234567 gives "0.123457",
// and a very short time takes an exponent, 0.00001234 giving "1.234e-05".
std::string formatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", seconds);
    return text;
}

const char *testFileName(TestFile kind) { return kind == TestFile::Random ? "random" : "reverse"; }

// The column order must match the order in which csvRow joins its fields.
std::string csvHeader() { return "size,file,compares,reads,cycles,time\n"; }

std::string csvRow(int size, TestFile kind, const SortResult &result) {
    return std::to_string(size) + "," + testFileName(kind) + "," + std::to_string(result.compares) + "," +
           std::to_string(result.reads) + "," + std::to_string(result.cycles) + "," + formatSeconds(result.time) + "\n";
}

// Takes a snapshot of the engine's counters; both loops call it straight after a sort, before the
// engine is used for the next file.
SortResult resultOf(const File &engine) {
    SortResult result;
    result.compares = engine.getCompares();
    result.reads = engine.getReads();
    result.cycles = engine.getCycleCount();
    result.time = engine.getTime();
    result.elementsRead = engine.getElementsRead();
    result.elementsWritten = engine.getElementsWritten();
    return result;
}

// Twelve methods: for natural runs and then for replacement selection, four balanced merges
// followed by two polyphase ones. The order is also the order in which a comparison runs them on
// each file.
std::vector<SortMethod> comparedMethods() {
    std::vector<SortMethod> methods;
    for (const RunKind runs : {RunKind::Natural, RunKind::Replacement}) {
        for (const int ways : {2, 4, 8, 16}) methods.push_back(SortMethod::balanced(ways, runs));
        for (const int ways : {3, 7}) methods.push_back(SortMethod::polyphase(ways, runs));
    }
    return methods;
}

std::string comparisonCsvHeader() { return "method,size,file,compares,reads,cycles,elements_read,elements_written,time\n"; }

// The description is put in quotes so that a comma inside it does not split the field and shift
// the columns after it.
std::string comparisonCsvRow(const SortMethod &method, int size, TestFile kind, const SortResult &result) {
    return "\"" + method.describe() + "\"," + std::to_string(size) + "," + testFileName(kind) + "," +
           std::to_string(result.compares) + "," + std::to_string(result.reads) + "," + std::to_string(result.cycles) +
           "," + std::to_string(result.elementsRead) + "," + std::to_string(result.elementsWritten) + "," +
           formatSeconds(result.time) + "\n";
}

namespace {

// Reads the whole of the file open as `fd` into `bytes`.
Status readAll(int fd, const std::string &name, std::string &bytes) {
    bytes.clear();
    char block[1 << 16];
    // The offset is kept here and given to pread, so the descriptor's own position is neither used
    // nor moved. A short read only advances `at` by what came; the end is known by a read of 0
    // bytes, which for an empty file comes at once and leaves `bytes` empty.
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, block, sizeof block, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Status::fileError("read", name, std::strerror(errno));
        if (got == 0) return Status::ok();
        bytes.append(block, static_cast<std::size_t>(got));
        at += got;
    }
}

// Puts `bytes` in place of the data file `name`, in one step, as a generation does.
Status writeData(const std::string &name, const std::string &bytes, const FolderLock &locks) {
    DataFile target;
    Status status = target.openForWrite(name, locks);
    if (status.isOk()) status = target.prepareNext();
    if (!status.isOk()) return status;
    if (const int error = writeAll(target.next().descriptor(), bytes.data(), bytes.size()))
        status = Status::fileError("write", name, std::strerror(error));
    // Closed before the replacement, so that a write error reported only at the close still leaves
    // the old data file in place.
    if (status.isOk()) status = target.next().checkClose();
    if (status.isOk()) status = target.replace(false, false);
    // Reached when the write, the close or the replacement failed: the unfinished new version must
    // not stay beside the data file.
    if (!status.isOk()) target.removeNext();
    return status;
}

// Runs with the folder already locked by runBenchmark. For one size the observer hears rowStarted,
// then sortStarting and sorted for the random file, the same pair for the descending one, then
// rowFinished; a stop or a failure returns at once, without the calls that remain. Observer
// functions left unset are skipped.
Status runLocked(File &engine, const std::vector<int> &sizes, const BenchmarkObserver &observer) {
    // The last sort's outcome: Ok, with a message when a spare copy of it stayed (those of the
    // sorts before it, the generation after it removed).
    Status last;
    for (int row = 0; row < static_cast<int>(sizes.size()); ++row) {
        const int size = sizes[row];
        if (observer.rowStarted) observer.rowStarted(row, size);
        for (TestFile kind : {TestFile::Random, TestFile::Reverse}) {
            if (observer.sortStarting) observer.sortStarting(row, size, kind);
            // Asked after sortStarting, so a stop requested from within that call takes effect
            // before the data file is generated.
            if (engine.getControl().stopRequested())
                return Status::of(Status::Code::Stopped, "the benchmark was stopped");
            Status status = kind == TestFile::Random ? engine.generateRandom(size) : engine.generateReverse(size);
            if (status.isOk()) status = engine.newSort();
            // A stop may come from the generation or from the sort; both are reported with the
            // same message as one noticed between sorts.
            if (status.code() == Status::Code::Stopped)
                return Status::of(Status::Code::Stopped, "the benchmark was stopped");
            if (!status.isOk()) return status;
            last = status;
            if (observer.sorted) observer.sorted(row, size, kind, resultOf(engine));
        }
        if (observer.rowFinished) observer.rowFinished(row);
    }
    return last;
}

// Sorts each generated file once per method: 2 sizes and 12 methods make 2 x 2 x 12 = 48 sorts. A
// failure or a stop is kept in `status`, which ends the loops one after the other, and is what the
// caller gets.
Status compareLocked(File &engine, const std::vector<int> &sizes, const std::vector<SortMethod> &methods,
                     const ComparisonObserver &observer) {
    Status status;
    const Status stopped = Status::of(Status::Code::Stopped, "the comparison was stopped");
    std::string input;
    for (std::size_t row = 0; row < sizes.size() && status.isOk(); ++row) {
        const int size = sizes[row];
        for (TestFile kind : {TestFile::Random, TestFile::Reverse}) {
            if (engine.getControl().stopRequested()) {
                status = stopped;
                break;
            }
            status = kind == TestFile::Random ? engine.generateRandom(size) : engine.generateReverse(size);
            const std::string dataName = engine.dataFileName();
            if (status.isOk()) {
                // Keeps the generated bytes in memory, since a sort replaces the data file and the
                // next method needs the unsorted input again. The first method sorts the generated
                // file itself; the later ones get it rewritten from this copy.
                MyFile generated(dataName);
                generated.openRead();
                status = generated.status();
                // Caught here rather than left to runComparison, so that the message names the
                // file and the file is still closed below.
                try {
                    if (status.isOk()) status = readAll(generated.descriptor(), dataName, input);
                } catch (const std::bad_alloc &) {
                    status = Status::fileError("read", dataName, "not enough memory for a copy of it");
                }
                generated.closeFile();
            }
            for (std::size_t m = 0; m < methods.size() && status.isOk(); ++m) {
                if (observer.sortStarting) observer.sortStarting(size, kind, methods[m]);
                if (engine.getControl().stopRequested()) {
                    status = stopped;
                    break;
                }
                // Every method sorts the same file.
                if (m > 0) status = writeData(dataName, input, engine.runLocks());
                engine.setMethod(methods[m]);
                if (status.isOk()) status = engine.newSort();
                if (status.code() == Status::Code::Stopped) status = stopped;
                if (status.isOk() && observer.sorted) observer.sorted(size, kind, methods[m], resultOf(engine));
            }
            // Leaves only the loop over the two kinds of file; the condition of the outer loop
            // then sees the same status and ends it.
            if (!status.isOk()) break;
        }
    }
    return status;
}

} // namespace

Status runBenchmark(File &engine, const std::vector<int> &sizes, const BenchmarkObserver &observer) {
    // A method that cannot run is refused before any file is written.
    if (const std::string wrong = engine.getMethod().check(); !wrong.empty()) return Status::error(wrong);
    Status status = engine.lockFolder();
    if (!status.isOk()) return status;
    // Running out of memory becomes a status here, so that the unlocking below is still reached.
    try {
        status = runLocked(engine, sizes, observer);
    } catch (const std::bad_alloc &) {
        status = Status::error("not enough memory for the benchmark");
    }
    engine.unlockFolder();
    return status;
}

// Every method is checked before the lock is taken, so one bad entry refuses the whole comparison
// instead of ending it halfway.
Status runComparison(File &engine, const std::vector<int> &sizes, const std::vector<SortMethod> &methods,
                     const ComparisonObserver &observer, unsigned seed) {
    for (const SortMethod &method : methods)
        if (const std::string wrong = method.check(); !wrong.empty()) return Status::error(wrong);
    Status status = engine.lockFolder();
    if (!status.isOk()) return status;
    const SortMethod chosen = engine.getMethod();
    TestNumbers numbers(seed);
    // The engine is lent a pointer to a local object, which must be withdrawn before this function
    // returns.
    engine.setTestNumbers(&numbers);
    try {
        status = compareLocked(engine, sizes, methods, observer);
    } catch (const std::bad_alloc &) {
        status = Status::error("not enough memory for the comparison");
    }
    // Undone on success and on failure alike: the engine gets back the method it had before the
    // comparison, and the lock is given up last.
    engine.setTestNumbers(nullptr);
    engine.setMethod(chosen);
    engine.unlockFolder();
    return status;
}
