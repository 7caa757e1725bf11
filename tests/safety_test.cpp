// Nothing is lost whatever happens around a sort: names that are already taken, data files that
// are not regular files or cannot be written, a second sort in the same folder, stop requests
// at any point, and processes killed at any point.

#include "benchmark.h"
#include "file.h"
#include "recovery.h"
#include "tempdir.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

class SafetyTest : public TempDirTest {};

std::string randomData(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<long long> values(count);
    for (long long &value : values) value = static_cast<long long>(rng() % 2000001) - 1000000;
    return asText(values);
}

TEST_F(SafetyTest, TakenAuxiliaryNamesStopEveryOperationAndChangeNothing) {
    struct Case {
        const char *what;
        const char *name;
        std::function<void()> make;
        Status::Code code;
    };
    const std::vector<Case> cases = {
        {"a regular file, as a sort leaves it", "nmsort_1", [] { writeBytes("nmsort_1", " 7 3"); },
         Status::Code::Leftovers},
        {"a symbolic link to /dev/null", "nmsort_1", [] { std::filesystem::create_symlink("/dev/null", "nmsort_1"); },
         Status::Code::Failed},
        {"a symbolic link to another file", "nmsort_2", [] { std::filesystem::create_symlink("other", "nmsort_2"); },
         Status::Code::Failed},
        {"a FIFO", "nmsort_2", [] { ASSERT_EQ(mkfifo("nmsort_2", 0600), 0); }, Status::Code::Failed},
        {"a directory", "nmsort_1", [] { std::filesystem::create_directory("nmsort_1"); }, Status::Code::Failed},
    };
    const std::string data = " 9 8 7 6 5 4 3 2 1";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("data", data);
        writeBytes("other", " 1 2");
        c.make();
        const auto kind = std::filesystem::symlink_status(c.name).type();

        File engine;
        engine.setName("data");
        const Status sorted = engine.newSort();
        EXPECT_EQ(sorted.code(), c.code) << sorted.message();
        EXPECT_EQ(sorted.message().rfind("cannot sort \"data\": \"" + std::string(c.name) + "\"", 0), 0u)
            << sorted.message();
        const std::string why = c.code == Status::Code::Leftovers ? "left over from a sort that did not finish"
                                                                   : "which no sort made";
        EXPECT_NE(sorted.message().find(why), std::string::npos) << sorted.message();
        EXPECT_EQ(engine.generateRandom(5).code(), c.code);
        EXPECT_EQ(generateTestFile(TestFile::Reverse, "new", 5).code(), c.code);
        EXPECT_EQ(runBenchmark(engine, {10}, {}).code(), c.code);

        EXPECT_EQ(readBytes("data"), data);
        EXPECT_EQ(readBytes("other"), " 1 2");
        EXPECT_FALSE(exists("new"));
        EXPECT_FALSE(exists("tmp"));
        EXPECT_EQ(std::filesystem::symlink_status(c.name).type(), kind);
        EXPECT_FALSE(exists(std::string(c.name) == "nmsort_1" ? "nmsort_2" : "nmsort_1"));
        std::filesystem::remove_all(c.name);
    }
}

TEST_F(SafetyTest, TheDataFileMustBeARegularFileThatCanBeReadAndWritten) {
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    std::filesystem::create_directory("folder");
    std::filesystem::create_symlink("/dev/null", "null");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"fifo", "cannot sort \"fifo\": it is a FIFO, not a regular file"},
        {"folder", "cannot sort \"folder\": it is a directory, not a regular file"},
        {"null", "cannot sort \"null\": it is a character device, not a regular file"},
        {"missing", "cannot read \"missing\": No such file or directory"},
    };
    for (const auto &[name, message] : cases) {
        SCOPED_TRACE(name);
        File engine;
        engine.setName(name);
        const Status status = engine.newSort();
        EXPECT_EQ(status.message(), message);
        EXPECT_FALSE(exists("nmsort_1"));
        EXPECT_FALSE(exists("nmsort_2"));
    }

    // Permissions, checked before the first pass: nothing is written anywhere.
    writeBytes("readonly", " 3 1 2");
    writeBytes("writeonly", " 3 1 2");
    std::filesystem::permissions("readonly", std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
    std::filesystem::permissions("writeonly", std::filesystem::perms::owner_write);
    const std::string messages = asUnprivileged([] {
        std::string text;
        for (const char *name : {"readonly", "writeonly"}) {
            File engine;
            engine.setName(name);
            text += engine.newSort().message() + (exists("nmsort_1") || exists("nmsort_2") ? " (aux left)" : "") + "\n";
        }
        return text;
    });
    EXPECT_EQ(messages, "cannot write \"readonly\": Permission denied\ncannot read \"writeonly\": Permission denied\n");
    EXPECT_EQ(readBytes("readonly"), " 3 1 2");
}

TEST_F(SafetyTest, AFailedGenerationNeverRemovesAFileItDidNotWrite) {
    writeBytes("tmp", " 1 2 3");
    std::filesystem::permissions("tmp", std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
    const std::string messages = asUnprivileged([] {
        File engine;
        return generateTestFile(TestFile::Random, "tmp", 10).message() + "\n" + engine.generateReverse(10).message();
    });
    EXPECT_EQ(messages, "cannot write \"tmp\": Permission denied\ncannot write \"tmp\": Permission denied");
    EXPECT_EQ(readBytes("tmp"), " 1 2 3");
}

TEST_F(SafetyTest, OneSortGenerationOrBenchmarkPerFolder) {
    writeBytes("data", " 3 1 2");
    File holder;
    ASSERT_TRUE(holder.lockFolder().isOk());

    File other;
    other.setName("data");
    const Status sorted = other.newSort();
    EXPECT_EQ(sorted.code(), Status::Code::Busy);
    EXPECT_NE(sorted.message().find("another sort, generation or benchmark is at work in the folder \""),
              std::string::npos)
        << sorted.message();
    EXPECT_EQ(other.generateRandom(5).code(), Status::Code::Busy);
    EXPECT_EQ(generateTestFile(TestFile::Random, "new", 5).code(), Status::Code::Busy);
    EXPECT_EQ(runBenchmark(other, {10}, {}).code(), Status::Code::Busy);
    EXPECT_EQ(recoverLeftovers("data").code(), Status::Code::Busy);
    EXPECT_EQ(discardLeftovers().code(), Status::Code::Busy);
    EXPECT_EQ(readBytes("data"), " 3 1 2");
    EXPECT_FALSE(exists("new"));
    EXPECT_FALSE(exists("tmp"));
    EXPECT_FALSE(exists("nmsort_1"));

    holder.unlockFolder();
    EXPECT_TRUE(other.newSort().isOk());
    EXPECT_EQ(readBytes("data"), " 1 2 3");
}

TEST_F(SafetyTest, TheDataFilesFolderIsHeldToo) {
    // The same file sorted from two working folders: the second sort finds the file's folder held.
    std::filesystem::create_directory("sub");
    writeBytes("sub/data", " 5 1 4 2 3");
    File first;
    first.setName("sub/data");
    Status inner;
    SortControl control;
    control.passDone = [&](const PassEvent &) {
        if (!inner.isOk() || inner.message() == "seen") return;
        std::filesystem::current_path("sub");
        File second;
        second.setName("data");
        inner = second.newSort();
        std::filesystem::current_path(dir);
        if (inner.isOk()) inner = Status::of(Status::Code::Ok, "seen");
    };
    first.setControl(control);
    ASSERT_TRUE(first.newSort().isOk());
    EXPECT_EQ(inner.code(), Status::Code::Busy) << inner.message();
    EXPECT_EQ(readBytes("sub/data"), " 1 2 3 4 5");
    EXPECT_FALSE(exists("sub/nmsort_1"));
}

// Where each block of a sort is written: the pass, and the data file as that pass found it.
struct BlockMap {
    std::vector<Phase> phase;             // of block k - 1
    std::vector<std::string> before;      // the data file before that block's pass
    std::vector<bool> lastPass;           // the block belongs to the final merge
};

BlockMap mapBlocks(const std::string &input) {
    writeBytes("data", input);
    BlockMap map;
    Phase current = Phase::Distribute;
    std::string before = input;
    SortControl control;
    control.blockWritten = [&](std::size_t) {
        map.phase.push_back(current);
        map.before.push_back(before);
    };
    control.passDone = [&](const PassEvent &event) {
        current = event.phase == Phase::Distribute ? Phase::Merge : Phase::Distribute;
        if (event.phase == Phase::Merge) before = readBytes("data");
    };
    File engine;
    engine.setName("data");
    engine.setControl(control);
    EXPECT_TRUE(engine.newSort().isOk());
    // The blocks after the last distribution belong to the final merge.
    map.lastPass.assign(map.phase.size(), false);
    for (std::size_t k = map.phase.size(); k-- > 0 && map.phase[k] == Phase::Merge;) map.lastPass[k] = true;
    return map;
}

TEST_F(SafetyTest, AStopRequestLeavesEveryElementInTheDataFile) {
    const std::string input = randomData(150000, 1);
    const BlockMap map = mapBlocks(input);
    const int blocks = static_cast<int>(map.phase.size());
    ASSERT_GT(blocks, 100);
    int distributions = 0, merges = 0;
    for (int k = 1; k <= blocks; k += blocks / 30) {
        SCOPED_TRACE("stop after block " + std::to_string(k) + " of " + std::to_string(blocks));
        writeBytes("data", input);
        std::atomic<bool> stop{false};
        int written = 0;
        std::string afterMerge;
        SortControl control;
        control.stop = &stop;
        control.blockWritten = [&](std::size_t) {
            if (++written == k) stop = true;
        };
        control.passDone = [&](const PassEvent &event) {
            if (event.phase == Phase::Merge) afterMerge = readBytes("data");
        };
        File engine;
        engine.setName("data");
        engine.setControl(control);
        const Status status = engine.newSort();
        EXPECT_FALSE(exists("nmsort_1"));
        EXPECT_FALSE(exists("nmsort_2"));
        const std::string result = readBytes("data");
        ASSERT_EQ(sortedNumbers(result), sortedNumbers(input));
        if (map.lastPass[k - 1]) {
            EXPECT_TRUE(status.isOk()) << status.message(); // the final merge ends the sort anyway
            continue;
        }
        EXPECT_EQ(status.code(), Status::Code::Stopped);
        EXPECT_EQ(status.message(), "sorting \"data\" was stopped; it holds all its elements, not yet in order");
        if (map.phase[k - 1] == Phase::Distribute) {
            EXPECT_EQ(result, map.before[k - 1]); // byte-identical to before that pass
            ++distributions;
        } else {
            EXPECT_EQ(result, afterMerge); // that merge finished
            ++merges;
        }
    }
    EXPECT_GT(distributions, 5);
    EXPECT_GT(merges, 5);

    // Asked before the sort begins: nothing is touched at all.
    writeBytes("data", input);
    std::atomic<bool> stop{true};
    SortControl control;
    control.stop = &stop;
    File engine;
    engine.setName("data");
    engine.setControl(control);
    EXPECT_EQ(engine.newSort().code(), Status::Code::Stopped);
    EXPECT_EQ(readBytes("data"), input);
    EXPECT_FALSE(exists("nmsort_1"));
}

TEST_F(SafetyTest, AStoppedGenerationRemovesItsPartialFile) {
    std::atomic<bool> stop{false};
    SortControl control;
    control.stop = &stop;
    control.blockWritten = [&](std::size_t) { stop = true; };
    const Status status = generateTestFile(TestFile::Reverse, "big", 1000000, control);
    EXPECT_EQ(status.code(), Status::Code::Stopped);
    EXPECT_EQ(status.message(), "writing \"big\" was stopped; the partial file is removed");
    EXPECT_FALSE(exists("big"));
}

// Sorts "data" in a child process that dies at once after its k-th block is written.
void sortAndDieAfterBlock(int k) {
    const pid_t child = fork();
    if (child == 0) {
        int written = 0;
        SortControl control;
        control.blockWritten = [&](std::size_t) {
            if (++written == k) _exit(0);
        };
        File engine;
        engine.setName("data");
        engine.setControl(control);
        engine.newSort();
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not die at block " << k;
}

TEST_F(SafetyTest, AfterAKillAtAnyInstantALaterSortRefusesAndRecoverRestoresEveryElement) {
    const std::string input = randomData(100000, 2);
    const BlockMap map = mapBlocks(input);
    const int blocks = static_cast<int>(map.phase.size());
    int instants = 0, distributions = 0, merges = 0;
    for (int k = 1; k <= blocks; k += std::max(1, blocks / 60)) {
        SCOPED_TRACE("killed after block " + std::to_string(k) + " of " + std::to_string(blocks));
        writeBytes("data", input);
        sortAndDieAfterBlock(k);
        ++instants;
        (map.phase[k - 1] == Phase::Distribute ? distributions : merges)++;
        ASSERT_TRUE(exists("nmsort_1") && exists("nmsort_2"));

        const std::string left = readBytes("data");
        File later;
        later.setName("data");
        const Status refused = later.newSort();
        EXPECT_EQ(refused.code(), Status::Code::Leftovers) << refused.message();
        EXPECT_EQ(readBytes("data"), left);

        const Status recovered = recoverLeftovers("data");
        ASSERT_TRUE(recovered.isOk()) << recovered.message();
        ASSERT_EQ(sortedNumbers(readBytes("data")), sortedNumbers(input));
        EXPECT_FALSE(exists("nmsort_1"));
        EXPECT_FALSE(exists("nmsort_2"));
    }
    EXPECT_GE(instants, 50);
    EXPECT_GT(distributions, 10);
    EXPECT_GT(merges, 10);
}

// The value of the mark `mark` on "nmsort_1", or "none".
std::string markOnFirst(const char *mark) {
    char value[128];
    const ssize_t size = getxattr("nmsort_1", mark, value, sizeof value);
    return size < 0 ? "none" : std::string(value, static_cast<std::size_t>(size));
}

TEST_F(SafetyTest, APassWritesOverItsFilesUnderAMarkOnlyUntilTheyAreCutToSize) {
    std::string why;
    if (!marksAreKept(&why)) GTEST_SKIP() << "this file system keeps no extended attributes: " << why;
    const std::string input = randomData(150000, 6);
    writeBytes("data", input);
    const std::string data = identityOf("data");
    Phase current = Phase::Distribute;
    int cycle = 1, blocks[2] = {0, 0}, overwritten[2] = {0, 0};
    // Of the file the pass writes ("nmsort_1" or "data"): before the pass, after its first block.
    std::uintmax_t sizeBefore[2] = {0, std::filesystem::file_size("data")}, firstBlockSize = 0;
    bool firstBlock = true;
    std::vector<std::string> wrong;
    SortControl control;
    control.blockWritten = [&](std::size_t) {
        const bool merge = current == Phase::Merge;
        const std::string where = "cycle " + std::to_string(cycle) + (merge ? ", merge: " : ", distribution: ");
        if (markOnFirst(File::kDistributingMark) != (merge ? "none" : ""))
            wrong.push_back(where + "the distribution's mark is wrong");
        if (markOnFirst(File::kMergingMark) != (merge ? data : "none"))
            wrong.push_back(where + "the merge's mark is " + markOnFirst(File::kMergingMark));
        ++blocks[merge];
        if (firstBlock) firstBlockSize = std::filesystem::file_size(merge ? "data" : "nmsort_1");
        firstBlock = false;
    };
    control.passDone = [&](const PassEvent &event) {
        const bool merge = event.phase == Phase::Merge;
        if (markOnFirst(File::kDistributingMark) != "none" || markOnFirst(File::kMergingMark) != "none")
            wrong.push_back("cycle " + std::to_string(cycle) + ": still marked after the pass");
        // Written over, not emptied first: after its first block the file kept its old size.
        if (firstBlockSize >= sizeBefore[merge] && (merge || cycle > 1)) ++overwritten[merge];
        sizeBefore[merge] = std::filesystem::file_size(merge ? "data" : "nmsort_1");
        firstBlock = true;
        current = merge ? Phase::Distribute : Phase::Merge;
        if (merge) ++cycle;
    };
    File engine;
    engine.setName("data");
    engine.setControl(control);
    ASSERT_TRUE(engine.newSort().isOk());
    EXPECT_EQ(sortedNumbers(readBytes("data")), sortedNumbers(input));
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " faults, the first: " << wrong.front();
    EXPECT_GT(blocks[0], 50);
    EXPECT_GT(blocks[1], 50);
    EXPECT_EQ(overwritten[0], engine.getCycleCount() - 1);
    EXPECT_EQ(overwritten[1], engine.getCycleCount());
}

TEST_F(SafetyTest, WhereNoMarkCanBeKeptAKillAtAnyInstantIsStillRecovered) {
    // A ramfs keeps no extended attributes: the sort then empties the auxiliary files first.
    const std::filesystem::path mountPoint = dir / "ramfs";
    std::filesystem::create_directory(mountPoint);
    if (mount("ramfs", mountPoint.c_str(), "ramfs", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount a ramfs here: " << std::strerror(errno);
    struct Unmount {
        std::filesystem::path path;
        ~Unmount() {
            std::filesystem::current_path(path.parent_path());
            umount2(path.c_str(), MNT_DETACH);
        }
    } unmount{mountPoint};
    std::filesystem::current_path(mountPoint);
    std::string why;
    ASSERT_FALSE(marksAreKept(&why));

    const std::string input = randomData(60000, 7);
    const BlockMap map = mapBlocks(input);
    const int blocks = static_cast<int>(map.phase.size());
    int distributions = 0;
    for (int k = 1; k <= blocks; k += std::max(1, blocks / 30)) {
        SCOPED_TRACE("killed after block " + std::to_string(k) + " of " + std::to_string(blocks));
        writeBytes("data", input);
        sortAndDieAfterBlock(k);
        if (map.phase[k - 1] == Phase::Distribute) ++distributions;
        const Status recovered = recoverLeftovers("data");
        ASSERT_TRUE(recovered.isOk()) << recovered.message();
        ASSERT_EQ(sortedNumbers(readBytes("data")), sortedNumbers(input));
    }
    EXPECT_GT(distributions, 5);
}

TEST_F(SafetyTest, AfterARealSigkillRecoverRestoresEveryElement) {
    const std::string input = randomData(200000, 3);
    std::mt19937 rng(4);
    for (int attempt = 0; attempt < 12; ++attempt) {
        writeBytes("data", input);
        const pid_t child = fork();
        if (child == 0) {
            File engine;
            engine.setName("data");
            _exit(engine.newSort().isOk() ? 0 : 1);
        }
        usleep(rng() % 60000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const Status recovered = recoverLeftovers("data");
        SCOPED_TRACE(recovered.message());
        ASSERT_TRUE(recovered.isOk());
        ASSERT_EQ(sortedNumbers(readBytes("data")), sortedNumbers(input));
        EXPECT_FALSE(exists("nmsort_1"));
        EXPECT_FALSE(exists("nmsort_2"));
    }
}

} // namespace
