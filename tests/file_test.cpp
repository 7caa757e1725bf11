/*
 * Runs the sort engine on real files and checks what it leaves on disk, its counters and its error
 * messages. The first group of tests writes or generates a data file, sorts it and compares the
 * exact bytes and statistics. The second group makes a sort or generation fail and checks that the
 * data file keeps its contents and no auxiliary file stays behind. File names are relative to the
 * working folder, which the tests expect to start empty, and sorted output is compared as text
 * with one space before each number and no final newline.
 */
#include "file.h"
#include "tempdir.h"

#include <algorithm>
#include <ctime>
#include <csignal>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class FileTest : public TempDirTest {};

// The tables below fill this by position, so the order has to stay cycles, reads, compares.
struct Expected {
    long long cycles;
    long long reads;
    long long compares;
};

// Call it right after the sort it checks: the expected counts are those of one sort, not a total
// over several.
void expectStatistics(const File &engine, const Expected &expected) {
    EXPECT_EQ(engine.getCycleCount(), expected.cycles);
    EXPECT_EQ(engine.getReads(), expected.reads);
    EXPECT_EQ(engine.getCompares(), expected.compares);
}

// Stops at the first thing that is not a number, so it suits tests of values; byte comparisons are
// used where spacing matters.
std::vector<long long> parse(const std::string &text) {
    std::vector<long long> values;
    std::istringstream in(text);
    for (long long value; in >> value;) values.push_back(value);
    return values;
}

TEST_F(FileTest, DescendingFilesGiveTheKnownStatistics) {
    // A descending file starts as one section per element, and each cycle halves the number of
    // sections, rounding up: 100, 50, 25, 13, 7, 4, 2, 1 takes 7 cycles. A single element still
    // costs one cycle, and each cycle costs 3 reads.
    const std::vector<std::pair<int, Expected>> cases = {
        {1, {1, 3, 0}},         {2, {1, 3, 2}},         {3, {2, 6, 9}},           {10, {4, 12, 84}},
        {100, {7, 21, 1573}},   {500, {9, 27, 9964}},   {1000, {10, 30, 21960}},  {10000, {14, 42, 299948}},
        {100000, {17, 51, 3599937}}, // many blocks of every file
    };
    // One engine serves all sizes, so this also checks that the counters start afresh with each
    // sort.
    File engine;
    for (const auto &[size, expected] : cases) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(engine.generateReverse(size).isOk());
        ASSERT_TRUE(engine.newSort().isOk());
        expectStatistics(engine, expected);
        std::vector<long long> ascending(size);
        for (int i = 0; i < size; ++i) ascending[i] = i + 1;
        EXPECT_EQ(readBytes("tmp"), asText(ascending));
    }
}

TEST_F(FileTest, SmallFilesGiveTheKnownStatistics) {
    struct Case {
        std::vector<long long> elements;
        Expected expected;
    };
    // Equal neighbours do not end a section, so 3 3 3 costs the same as 1 2 3. An empty file still
    // goes through one cycle with 3 reads and no compares. In the last case the sections 1 and 1
    // land in the same auxiliary file and form one run there, which merges with 0 2 at once.
    const std::vector<Case> cases = {
        {{1, 2, 3}, {1, 3, 4}},          {{3, 3, 3}, {1, 3, 4}},          {{3, 1, 2}, {1, 3, 4}},
        {{5, 1, 4, 2, 3}, {2, 6, 17}},   {{0, 5, 3, 4, 1, 2}, {2, 6, 21}}, {{}, {1, 3, 0}},
        {{1, 0, 2, 1}, {1, 3, 7}}, // three sections that join into one cycle
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(asText(c.elements));
        writeBytes("data", asText(c.elements));
        File engine;
        engine.setName("data");
        ASSERT_TRUE(engine.newSort().isOk());
        expectStatistics(engine, c.expected);
        std::vector<long long> sorted = c.elements;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(readBytes("data"), asText(sorted));
    }
}

TEST_F(FileTest, SortsFilesOfManyBlocksToTheExactBytes) {
    // Values over the whole 32-bit range, of every length, in a file of several blocks.
    std::mt19937 rng(11);
    // The seed is fixed, so the values repeat from run to run. Shifting right by 0 to 31 bits
    // varies the length: a shift of 0 keeps up to ten digits, one of 31 leaves only 0 or -1.
    std::vector<long long> values(120000);
    for (long long &value : values)
        value = static_cast<std::int32_t>(rng()) >> (rng() % 32);
    writeBytes("data", asText(values));
    // Guards the test itself: with a larger buffer the file might fit in one block and no longer
    // exercise block borders.
    ASSERT_GT(readBytes("data").size(), 2 * MyFile::kBufferSize);
    File engine;
    engine.setName("data");
    ASSERT_TRUE(engine.newSort().isOk());
    std::sort(values.begin(), values.end());
    EXPECT_EQ(readBytes("data"), asText(values));
    EXPECT_EQ(engine.getReads(), 3 * engine.getCycleCount());
}

TEST_F(FileTest, SortsTheDataFileAndRemovesTheAuxiliaryFiles) {
    File engine;
    EXPECT_EQ(engine.getFilename(), "");
    ASSERT_TRUE(engine.generateRandom(2000).isOk());
    EXPECT_EQ(engine.getFilename(), "tmp");
    const std::vector<long long> generated = parse(readBytes("tmp"));
    ASSERT_EQ(generated.size(), 2000u);
    EXPECT_TRUE(std::all_of(generated.begin(), generated.end(), [](long long v) { return v >= 0 && v < 3333; }));

    // The sort puts each new version in the file's place: a reader that opened it before goes on
    // reading the version it opened, whole.
    std::ifstream openedBefore("tmp");
    ASSERT_TRUE(engine.newSort().isOk());
    std::vector<long long> sorted = generated;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(readBytes("tmp"), asText(sorted));
    // The stream was opened before the sort but is read only now, so writing over the old file in
    // place would show up here as sorted numbers.
    std::vector<long long> seen;
    for (long long value; openedBefore >> value;) seen.push_back(value);
    EXPECT_EQ(seen, generated);
    EXPECT_FALSE(exists("nmsort_1"));
    EXPECT_FALSE(exists("nmsort_2"));
    EXPECT_EQ(engine.getReads(), 3 * engine.getCycleCount());
    EXPECT_GE(engine.getTime(), 0.0);
}

TEST_F(FileTest, GenerationWritesAtLeastOneElementAndReplacesTheNamedFile) {
    File engine;
    ASSERT_TRUE(engine.generateReverse(0).isOk());
    EXPECT_EQ(readBytes("tmp"), " 0");
    ASSERT_TRUE(engine.generateReverse(3).isOk());
    EXPECT_EQ(readBytes("tmp"), " 3 2 1");
    ASSERT_TRUE(engine.generateRandom(0).isOk());
    EXPECT_EQ(parse(readBytes("tmp")).size(), 1u);

    // Generating while another file is named removes that file and makes tmp the data file.
    writeBytes("other", " 1");
    engine.setName("other");
    ASSERT_TRUE(engine.generateRandom(4).isOk());
    EXPECT_FALSE(exists("other"));
    EXPECT_EQ(engine.getFilename(), "tmp");
    EXPECT_EQ(parse(readBytes("tmp")).size(), 4u);
}

TEST_F(FileTest, ReadsLooseInputAndWritesTheExactFormat) {
    writeBytes("data", " 3 1 2\n\n"); // white space after the last number is not an element
    File engine;
    engine.setName("data");
    ASSERT_TRUE(engine.newSort().isOk());
    EXPECT_EQ(readBytes("data"), " 1 2 3");
    // The same counts as for 3 1 2 in the table of small files, so the trailing newlines caused no
    // extra compare.
    expectStatistics(engine, {1, 3, 4});

    // Covers leading zeros, a plus sign, tab and CRLF separators, -0, and both 32-bit limits. The
    // 21-digit token is just 1, so the value decides whether a number fits, not its number of
    // digits.
    writeBytes("data", "0012\t+5\r\n-007 0 -0 2147483647 000000000000000000001 -2147483648\n");
    ASSERT_TRUE(engine.newSort().isOk());
    EXPECT_EQ(readBytes("data"), " -2147483648 -7 0 0 1 5 12 2147483647");
}

TEST_F(FileTest, ReportsEachPassWithItsFilesClosed) {
    writeBytes("data", " 5 1 4 2 3");
    std::vector<std::string> passes;
    SortControl control;
    // Reads the files by name during the call, so their contents must have reached the disk by
    // then.
    control.passDone = [&](const PassEvent &event) {
        std::string line = std::to_string(event.cycle) + (event.phase == Phase::Distribute ? " distribute" : " merge");
        for (const PassFile &file : event.files) line += " " + file.name + "=" + readBytes(file.name);
        passes.push_back(line + " " + std::to_string(event.reads) + " reads");
        // Processor time spent here is not the sort's.
        const std::clock_t start = std::clock();
        // Spins rather than sleeps because only a busy loop uses processor time. Each of the four
        // passes burns at least 0.05 s, so counting even one callback would break the limit on
        // getTime below.
        while (std::clock() - start < CLOCKS_PER_SEC / 20) {
        }
    };
    File engine;
    engine.setName("data");
    engine.setControl(control);
    ASSERT_TRUE(engine.newSort().isOk());
    // The sections 5, 1 4 and 2 3 go to the two files in turn. Merging 5 with 1 4 gives 1 4 5, and
    // 2 3 is left for the second cycle. Reads are running totals: distributing adds 1 and merging
    // adds 2.
    EXPECT_EQ(passes, (std::vector<std::string>{"1 distribute nmsort_1= 5 2 3 nmsort_2= 1 4 1 reads",
                                                "1 merge data= 1 4 5 2 3 3 reads",
                                                "2 distribute nmsort_1= 1 4 5 nmsort_2= 2 3 4 reads",
                                                "2 merge data= 1 2 3 4 5 6 reads"}));
    expectStatistics(engine, {2, 6, 17});
    EXPECT_LT(engine.getTime(), 0.05);
}

TEST_F(FileTest, AWorkFolderTakesTheAuxiliaryFilesAndTheGeneratedData) {
    std::filesystem::create_directory("work");
    File engine;
    engine.setWorkFolder("work");
    ASSERT_TRUE(engine.generateReverse(6).isOk());
    EXPECT_EQ(engine.getFilename(), "work/tmp");
    EXPECT_FALSE(exists("tmp"));
    bool auxInWork = true;
    SortControl control;
    control.passDone = [&](const PassEvent &event) {
        // The merge event lists the data file instead, which does not match the auxiliary prefix.
        if (event.phase != Phase::Distribute) return;
        for (const PassFile &file : event.files) auxInWork = auxInWork && file.name.rfind("work/nmsort_", 0) == 0;
        auxInWork = auxInWork && exists("work/nmsort_1") && !exists("nmsort_1");
    };
    engine.setControl(control);
    ASSERT_TRUE(engine.newSort().isOk());
    // Must come before nmsort_1 is written to the process's folder below, since the callback also
    // requires that name to be absent there.
    EXPECT_TRUE(auxInWork);
    EXPECT_EQ(readBytes("work/tmp"), " 1 2 3 4 5 6");
    // Left-overs are looked for there, not in the process's working folder.
    writeBytes("nmsort_1", " 9");
    EXPECT_TRUE(engine.newSort().isOk());
    writeBytes("work/nmsort_2", " 9");
    // One left-over auxiliary file is enough to refuse the sort.
    EXPECT_EQ(engine.newSort().code(), Status::Code::Leftovers);
    EXPECT_EQ(readBytes("nmsort_1"), " 9");
}

TEST_F(FileTest, ProcessorTimeWrapsIn32Bits) {
    EXPECT_DOUBLE_EQ(elapsedSeconds(0, 1500000), 1.5);
    // The difference is signed: a second reading 1000 microseconds lower gives a negative time.
    EXPECT_DOUBLE_EQ(elapsedSeconds(1000, 0), -0.001);
    // The clock passed 2^31 and 2^32 between the readings: only the low 32 bits count.
    EXPECT_DOUBLE_EQ(elapsedSeconds(0x7fffff00L, 0x80000000L + 0x100L), 0.000512);
    // The first reading is 1000 below 2^32 and the second 1000 above, so the low 32 bits differ by
    // 2000 microseconds across the wrap.
    EXPECT_DOUBLE_EQ(elapsedSeconds(0xfffffc18L, 0x100000000L + 1000L), 0.002);
}

// --- Failures: reported as values, nothing lost --------------------------------------------

class FileFaultTest : public TempDirTest {};

TEST_F(FileFaultTest, SortWithoutADataFileSaysToGenerateOne) {
    File engine;
    const Status status = engine.newSort();
    ASSERT_FALSE(status.isOk());
    EXPECT_NE(status.message().find("generate a file first"), std::string::npos) << status.message();
    EXPECT_TRUE(std::filesystem::is_empty("."));
}

TEST_F(FileFaultTest, MissingDataFileChangesNothing) {
    File engine;
    engine.setName("missing");
    EXPECT_EQ(engine.newSort().message(), "cannot read \"missing\": No such file or directory");
    EXPECT_TRUE(std::filesystem::is_empty("."));

    // A folder exists under its name but cannot be read as data, so this failure differs from a
    // missing file.
    std::filesystem::create_directory("folder");
    engine.setName("folder");
    EXPECT_FALSE(engine.newSort().isOk());
    EXPECT_FALSE(exists("nmsort_1"));
    EXPECT_FALSE(exists("nmsort_2"));
}

TEST_F(FileFaultTest, BadTokenStopsTheSortAndKeepsTheDataFile) {
    const std::string big = asText(std::vector<long long>(5000, 42)); // the bad token comes late
    // In turn: a letter, a sign without digits, a value beyond 32 bits, a letter inside a number
    // after about 15,000 good bytes, and a control character.
    const std::vector<std::string> contents = {" 3 1 x 2", " 3 -", " 1 99999999999", big + " 7 2 4y 1", " 5 1 \x01"};
    for (const std::string &content : contents) {
        SCOPED_TRACE(content.substr(content.size() > 20 ? content.size() - 20 : 0));
        writeBytes("tmp", content);
        File engine;
        engine.setName("tmp");
        const Status status = engine.newSort();
        ASSERT_FALSE(status.isOk());
        EXPECT_NE(status.message().find("cannot read \"tmp\": the number at byte "), std::string::npos) << status.message();
        EXPECT_EQ(readBytes("tmp"), content);
        EXPECT_FALSE(exists("nmsort_1"));
        EXPECT_FALSE(exists("nmsort_2"));
    }
}

TEST_F(FileFaultTest, RefusesToSortAnAuxiliaryFile) {
    writeBytes("nmsort_1", " 2 1");
    File engine;
    // The ./ makes the path differ as text from the auxiliary file's own name.
    engine.setName("./nmsort_1");
    EXPECT_FALSE(engine.newSort().isOk());
    EXPECT_EQ(readBytes("nmsort_1"), " 2 1");
}

// Runs `work` in a child process whose files may not grow past `limit` bytes, and returns what
// the child reported through the file "report" (written before the limit applies).
std::string withFileSizeLimit(rlim_t limit, const std::function<std::string()> &work) {
    // The limit cannot be raised again by an ordinary process, so it is set in a child. The child
    // works on a copy of the engine but on the same files, which the parent can inspect
    // afterwards.
    const pid_t child = fork();
    if (child == 0) {
        FILE *report = std::fopen("report", "w");
        // By default this signal ends the process; ignored, the write fails with EFBIG and the
        // engine can report it.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        const std::string text = work();
        // The text reaches the disk while the limit is in force, so it must be shorter than the
        // limit.
        std::fputs(text.c_str(), report);
        std::fclose(report);
        // Leaves without running the exit handlers or destructors inherited from the test program.
        // It does not flush streams either, so the report is closed first.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return readBytes("report");
}

TEST_F(FileFaultTest, FailureWhileWritingTheNextVersionLeavesTheDataFileAsItWas) {
    File engine;
    ASSERT_TRUE(engine.generateReverse(60000).isOk());
    const std::string original = readBytes("tmp");
    // The file has 348,894 bytes and each merged version is just as long, so the last 1000 do not
    // fit. The auxiliary files, about half that size each, do fit, which puts the failure in the
    // merge.
    const std::string message = withFileSizeLimit(original.size() - 1000, [&] { return engine.newSort().message(); });
    EXPECT_EQ(message, "cannot write \"nmsort_next\": File too large; \"tmp\" is as it was before that pass");
    EXPECT_EQ(readBytes("tmp"), original);
    EXPECT_FALSE(exists("nmsort_1") || exists("nmsort_2") || exists("nmsort_next"));
}

TEST_F(FileFaultTest, FailureWhileDistributingLeavesTheDataFileWhole) {
    File engine;
    ASSERT_TRUE(engine.generateReverse(60000).isOk());
    const std::string original = readBytes("tmp");
    // The auxiliary files get about half of the data each: a third of it is too much.
    const std::string message = withFileSizeLimit(original.size() / 3, [&] { return engine.newSort().message(); });
    // Only the common start of the name is checked, as either auxiliary file may reach the limit
    // first.
    EXPECT_NE(message.find("cannot write \"nmsort_"), std::string::npos) << message;
    EXPECT_NE(message.find("File too large"), std::string::npos) << message;
    EXPECT_EQ(readBytes("tmp"), original);
    EXPECT_FALSE(exists("nmsort_1"));
    EXPECT_FALSE(exists("nmsort_2"));
}

TEST_F(FileFaultTest, FailedGenerationLeavesNoPartialFile) {
    File engine;
    // 5000 numbers take at least 10,000 bytes with their spaces, well past the limit. Whether tmp
    // exists is checked in the child, right after the failure.
    const std::string message = withFileSizeLimit(1000, [&] {
        const Status status = engine.generateRandom(5000);
        return status.message() + (exists("tmp") ? " (tmp left)" : "");
    });
    EXPECT_EQ(message, "cannot write \"tmp\": File too large");
    EXPECT_FALSE(exists("nmsort_next"));
}

} // namespace
