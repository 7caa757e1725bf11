// Nothing is lost whatever happens around a sort: names that are already taken, data files that
// are not regular files or cannot be written, a second sort in the same folder or of the same
// file under another name, files swapped under the sort's names, stop requests at any point,
// and processes killed at any point: the data file is whole at every instant.

#include "benchmark.h"
#include "file.h"
#include "leftovers.h"
#include "sections.h"
#include "tempdir.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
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
        const std::string why = c.code == Status::Code::Leftovers ? "left over from a sort or a generation that did not finish"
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
    EXPECT_NE(sorted.message().find("another sort, generation or benchmark (or another program) is at work in the folder \""),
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


// The bytes of the file open as `fd`, read from its start without moving the descriptor.
std::string bytesOf(int fd) {
    std::string bytes;
    char block[65536];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, block, sizeof block, at);
        if (got <= 0) break;
        bytes.append(block, static_cast<std::size_t>(got));
        at += got;
    }
    return bytes;
}

bool anyLeftovers() {
    for (int i = 0; i < kMaxAuxFiles; ++i)
        if (exists(auxName(i))) return true;
    return exists(kSpareName) || exists(kPreviousName);
}

// A sort of "data" block by block: where each block is written, and the data file's versions.
struct SortMap {
    std::vector<Phase> phase;             // of block k - 1
    std::vector<int> cycle;               // of block k - 1
    std::vector<int> replaced;            // of block k - 1: how many versions had taken the data file's place
    std::vector<std::string> versions;    // the input, then the data file after each pass that replaced it
    std::vector<int> lastBlockOfMerge;    // the last block of each pass that replaced the data file
};

SortMap mapSort(const std::string &input, const SortMethod &method = SortMethod()) {
    writeBytes("data", input);
    SortMap map;
    map.versions.push_back(input);
    Phase current = Phase::Distribute;
    int cycle = 1;
    SortControl control;
    control.blockWritten = [&](std::size_t) {
        map.phase.push_back(current);
        map.cycle.push_back(cycle);
        map.replaced.push_back(static_cast<int>(map.versions.size()) - 1);
    };
    control.passDone = [&](const PassEvent &event) {
        current = event.phase == Phase::Distribute ? Phase::Merge : current;
        if (event.phase != Phase::Merge || event.files[0].name != "data") return;
        map.versions.push_back(bytesOf(event.files[0].descriptor));
        map.lastBlockOfMerge.push_back(static_cast<int>(map.phase.size()));
        current = Phase::Distribute;
        ++cycle;
    };
    File engine;
    engine.setName("data");
    engine.setMethod(method);
    engine.setControl(control);
    EXPECT_TRUE(engine.newSort().isOk());
    EXPECT_FALSE(anyLeftovers());
    return map;
}

// Sorts "data" in a child process that dies at once (_exit) after its `block`-th block is
// written, or, with `block` 0, right after its `replace`-th new version took the data file's place.
// Sorts "data" with `method`, asking it to stop once its k-th block is written (k = 0: before it
// begins).
Status sortStoppedAfterBlock(int k, const SortMethod &method = SortMethod()) {
    std::atomic<bool> stop{k == 0};
    int written = 0;
    SortControl control;
    control.stop = &stop;
    control.blockWritten = [&](std::size_t) {
        if (++written == k) stop = true;
    };
    File engine;
    engine.setName("data");
    engine.setMethod(method);
    engine.setControl(control);
    return engine.newSort();
}

void sortAndDie(int block, int replace, const SortMethod &method) {
    const pid_t child = fork();
    if (child == 0) {
        int written = 0, replaced = 0;
        SortControl control;
        control.blockWritten = [&](std::size_t) {
            if (++written == block) _exit(0);
        };
        control.passDone = [&](const PassEvent &event) {
            if (event.phase == Phase::Merge && event.files[0].name == "data" && ++replaced == replace && block == 0)
                _exit(0);
        };
        File engine;
        engine.setName("data");
        engine.setMethod(method);
        engine.setControl(control);
        engine.newSort();
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not die where it should";
}

// The data file is byte for byte one of the versions a sort goes through.
::testing::AssertionResult isAVersion(const std::vector<std::string> &versions) {
    const std::string data = readBytes("data");
    for (std::size_t i = 0; i < versions.size(); ++i)
        if (data == versions[i]) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the data file (" << data.size() << " bytes) is none of the "
                                         << versions.size() << " versions";
}

// Once killed: the data file is whole without any recovery; what is left is settled by the next
// sort by itself where marks are kept, or by recover; and that sort works.
void expectKillLeftTheDataFileWhole(const SortMap &map, bool marks, const SortMethod &method) {
    ASSERT_TRUE(isAVersion(map.versions));
    const bool leftovers = anyLeftovers();
    File later;
    later.setName("data");
    later.setMethod(method);
    Status status = later.newSort();
    if (!marks && leftovers) {
        EXPECT_EQ(status.code(), Status::Code::Leftovers) << status.message();
        ASSERT_TRUE(isAVersion(map.versions));
        const Status recovered = recoverLeftovers("data");
        ASSERT_TRUE(recovered.isOk()) << recovered.message();
        status = later.newSort();
    }
    ASSERT_TRUE(status.isOk()) << status.message();
    EXPECT_EQ(readBytes("data"), map.versions.back());
    EXPECT_FALSE(anyLeftovers());
}

// Kills a sort after blocks spread over every pass and, with `aroundReplaces`, after the last
// block of every pass that replaces the data file (just before it does) and just after it.
void killThroughout(const std::string &input, int spread, bool marks, bool aroundReplaces,
                    const SortMethod &method = SortMethod()) {
    const SortMap map = mapSort(input, method);
    const int blocks = static_cast<int>(map.phase.size());
    std::vector<int> points;
    // One block in each of `spread` stretches, at a different place in each, so that the points
    // do not fall in step with the passes.
    const int stretch = std::max(1, blocks / spread);
    for (int i = 0; i * stretch < blocks; ++i) points.push_back(std::min(blocks, 1 + i * stretch + (i * 5) % stretch));
    if (aroundReplaces) points.insert(points.end(), map.lastBlockOfMerge.begin(), map.lastBlockOfMerge.end());
    int distributions = 0, merges = 0;
    for (const int k : points) {
        SCOPED_TRACE("killed after block " + std::to_string(k) + " of " + std::to_string(blocks));
        writeBytes("data", input);
        sortAndDie(k, 0, method);
        (map.phase[k - 1] == Phase::Distribute ? distributions : merges)++;
        expectKillLeftTheDataFileWhole(map, marks, method);
    }
    for (int replace = 1; aroundReplaces && replace < static_cast<int>(map.versions.size()); ++replace) {
        SCOPED_TRACE("killed right after replace " + std::to_string(replace));
        writeBytes("data", input);
        sortAndDie(0, replace, method);
        expectKillLeftTheDataFileWhole(map, marks, method);
    }
    EXPECT_GT(distributions, 0);
    EXPECT_GT(merges, 2);
}

// Where the file system cannot exchange two names, or a test turns it off: the data file is
// replaced by a rename instead.
struct ExchangeOff {
    ExchangeOff() { DataFile::useExchange(false); }
    ~ExchangeOff() { DataFile::useExchange(true); }
};

TEST_F(SafetyTest, AKillAtAnyInstantLeavesTheDataFileWholeAndOnlySpareCopies) {
    std::string why;
    const bool marks = marksAreKept(&why);
    const std::string input = randomData(100000, 2);
    {
        SCOPED_TRACE("names exchanged");
        killThroughout(input, 40, marks, true);
    }
    {
        SCOPED_TRACE("data file renamed over");
        const ExchangeOff off;
        killThroughout(input, 12, marks, false);
    }
}

TEST_F(SafetyTest, WhereNoMarkCanBeKeptAKillLeavesCopiesThatRecoverRemoves) {
    // A ramfs keeps no extended attributes: the next sort cannot tell the copies are its own.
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
    killThroughout(randomData(100000, 7), 20, false, true);
}

TEST_F(SafetyTest, OnAFuseFileSystemASortRightAfterAGenerationIsNotTakenForAHardLink) {
    // A FUSE file system (bindfs here, where it is installed) that cannot exchange names: the
    // generation's own second name has gone, but the kernel counts two names for a second.
    std::filesystem::create_directory("under");
    std::filesystem::create_directory("fuse");
    const std::string command = "bindfs '" + (dir / "under").string() + "' '" + (dir / "fuse").string() + "' 2>/dev/null";
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0 || std::system(command.c_str()) != 0)
        GTEST_SKIP() << "no bindfs, or no FUSE here";
    struct Unmount {
        std::string path;
        ~Unmount() { std::system(("fusermount -u '" + path + "' 2>/dev/null || umount -l '" + path + "'").c_str()); }
    } unmount{(dir / "fuse").string()};
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(generateTestFile(TestFile::Random, "fuse/data", 500).isOk());
        File engine;
        engine.setName("fuse/data");
        const Status status = engine.newSort();
        ASSERT_TRUE(status.isOk()) << status.message();
    }
}

TEST_F(SafetyTest, AfterARealSigkillTheDataFileIsWhole) {
    std::string why;
    const bool marks = marksAreKept(&why);
    const std::string input = randomData(200000, 3);
    const SortMap map = mapSort(input);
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
        expectKillLeftTheDataFileWhole(map, marks, SortMethod());
    }
}

TEST_F(SafetyTest, AStopRequestLeavesEveryElementInTheDataFile) {
    const std::string input = randomData(150000, 1);
    const SortMap map = mapSort(input);
    const int blocks = static_cast<int>(map.phase.size());
    ASSERT_GT(blocks, 100);
    int distributions = 0, merges = 0;
    for (int k = 1; k <= blocks; k += blocks / 30) {
        SCOPED_TRACE("stop after block " + std::to_string(k) + " of " + std::to_string(blocks));
        writeBytes("data", input);
        const Status status = sortStoppedAfterBlock(k);
        EXPECT_FALSE(anyLeftovers());
        const int cycle = map.cycle[k - 1];
        if (cycle == static_cast<int>(map.versions.size()) - 1 && map.phase[k - 1] == Phase::Merge) {
            EXPECT_TRUE(status.isOk()) << status.message(); // the final merge ends the sort anyway
            EXPECT_EQ(readBytes("data"), map.versions.back());
            continue;
        }
        EXPECT_EQ(status.code(), Status::Code::Stopped);
        EXPECT_EQ(status.message(), "sorting \"data\" was stopped; it holds all its elements, not yet in order");
        if (map.phase[k - 1] == Phase::Distribute) {
            EXPECT_EQ(readBytes("data"), map.versions[cycle - 1]); // as it was before that pass
            ++distributions;
        } else {
            EXPECT_EQ(readBytes("data"), map.versions[cycle]); // that merge finished
            ++merges;
        }
    }
    EXPECT_GT(distributions, 5);
    EXPECT_GT(merges, 5);

    // Asked before the sort begins: nothing is touched at all.
    writeBytes("data", input);
    EXPECT_EQ(sortStoppedAfterBlock(0).code(), Status::Code::Stopped);
    EXPECT_EQ(readBytes("data"), input);
    EXPECT_FALSE(anyLeftovers());
}

TEST_F(SafetyTest, AStoppedGenerationLeavesTheFileAsItWas) {
    writeBytes("big", " 1 2 3");
    std::atomic<bool> stop{false};
    SortControl control;
    control.stop = &stop;
    control.blockWritten = [&](std::size_t) { stop = true; };
    const Status status = generateTestFile(TestFile::Reverse, "big", 1000000, control);
    EXPECT_EQ(status.code(), Status::Code::Stopped);
    EXPECT_EQ(status.message(), "writing \"big\" was stopped; the partial file is removed");
    EXPECT_EQ(readBytes("big"), " 1 2 3");
    EXPECT_FALSE(anyLeftovers());
    EXPECT_EQ(generateTestFile(TestFile::Reverse, "new", 1000000, control).code(), Status::Code::Stopped);
    EXPECT_FALSE(exists("new"));
}

TEST_F(SafetyTest, TheSortedFileKeepsThePermissionsAndOwnerOfTheDataFile) {
    const bool root = geteuid() == 0;
    for (const bool exchange : {true, false}) {
        DataFile::useExchange(exchange);
        // One to four merges: the sorted file ends on the first inode or on the other one.
        for (const int size : {2, 3, 5, 10}) {
            SCOPED_TRACE(std::string(exchange ? "exchanged, " : "renamed, ") + std::to_string(size) + " elements");
            File engine;
            ASSERT_TRUE(engine.generateReverse(size).isOk());
            ASSERT_EQ(chmod("tmp", 0640), 0);
            if (root) {
                ASSERT_EQ(chown("tmp", 65534, 65534), 0);
            }
            ASSERT_TRUE(engine.newSort().isOk());
            struct stat info;
            ASSERT_EQ(stat("tmp", &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0640u);
            if (root) {
                EXPECT_EQ(info.st_uid, 65534u);
                EXPECT_EQ(info.st_gid, 65534u);
            }
            EXPECT_EQ(spareMarkOf("tmp"), "none"); // the data file carries no mark of a spare copy
            std::vector<long long> ascending;
            for (int i = 1; i <= size; ++i) ascending.push_back(i);
            EXPECT_EQ(readBytes("tmp"), asText(ascending));
            EXPECT_FALSE(anyLeftovers());
        }
    }
    DataFile::useExchange(true);
}

TEST_F(SafetyTest, OneFileIsSortedByOneSortAtATimeWhateverItsNames) {
    // Other names of the same file: the sorted file could take the place of one only.
    writeBytes("data", " 3 1 2");
    ASSERT_EQ(link("data", "alias"), 0);
    for (const char *name : {"data", "alias"}) {
        File engine;
        engine.setName(name);
        EXPECT_EQ(engine.newSort().message(), "cannot sort \"" + std::string(name) +
                                                  "\": it has 2 names (hard links), and the sorted file would take "
                                                  "the place of this one only; sort a copy, or remove the other "
                                                  "names first");
        EXPECT_EQ(generateTestFile(TestFile::Reverse, name, 5).code(), Status::Code::Failed);
    }
    EXPECT_EQ(readBytes("alias"), " 3 1 2");
    std::filesystem::remove("alias");

    // Whoever holds the file itself, the sort does not start.
    const int held = open("data", O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    File engine;
    engine.setName("data");
    Status status = engine.newSort();
    EXPECT_EQ(status.code(), Status::Code::Busy);
    EXPECT_EQ(status.message(), "another sort, generation or benchmark (or another program) is at work on \"data\"; try again when it has "
                                "finished");
    close(held);

    // During a sort, from another folder through a symbolic link: both versions of the file and
    // the file's folder are held, whichever the name leads to at that instant.
    writeBytes("data", randomData(20000, 9));
    std::filesystem::create_directory("elsewhere");
    std::filesystem::create_symlink("../data", "elsewhere/link");
    std::vector<std::string> wrong;
    int checks = 0;
    SortControl control;
    control.passDone = [&](const PassEvent &event) {
        for (const char *name : {"data", "nmsort_next"}) {
            const int fd = open(name, O_RDONLY);
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) wrong.push_back(std::string(name) + " was not locked");
            close(fd);
        }
        std::filesystem::current_path("elsewhere");
        File other;
        other.setName("link");
        if (other.newSort().code() != Status::Code::Busy) wrong.push_back("a second sort went on");
        if (recoverLeftovers("link").code() != Status::Code::Busy) wrong.push_back("recover went on");
        if (generateTestFile(TestFile::Reverse, "link", 3).code() != Status::Code::Busy)
            wrong.push_back("a generation went on");
        std::filesystem::current_path(dir);
        ++checks;
        (void)event;
    };
    engine.setControl(control);
    ASSERT_TRUE(engine.newSort().isOk());
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    EXPECT_GT(checks, 10);
    EXPECT_EQ(std::filesystem::symlink_status("elsewhere/link").type(), std::filesystem::file_type::symlink);
    const std::vector<long long> sorted = sortedNumbers(readBytes("data"));
    EXPECT_EQ(readBytes("data"), asText(sorted));
}

TEST_F(SafetyTest, NamesTheSortKeepsForItsOwnFilesAreNoDataFiles) {
    std::filesystem::create_directory("sub");
    writeBytes("nmsort_2", " 5 4");
    writeBytes("sub/nmsort_next", " 2 1");
    std::filesystem::create_symlink("nmsort_2", "link");
    std::filesystem::create_symlink("nmsort_2", "tmp");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nmsort_2", "nmsort_2"}, {"nmsort_16", "nmsort_16"}, {"sub/nmsort_next", "nmsort_next"}, {"link", "nmsort_2"}};
    for (const auto &[name, kept] : cases) {
        SCOPED_TRACE(name);
        const std::string reason = ": the name \"" + kept + "\" is kept for the sort's own files";
        File engine;
        engine.setName(name);
        EXPECT_EQ(engine.newSort().message(), "cannot sort \"" + name + "\"" + reason);
        EXPECT_EQ(generateTestFile(TestFile::Random, name, 5).message(), "cannot write \"" + name + "\"" + reason);
        EXPECT_EQ(recoverLeftovers(name).message(), "cannot recover into \"" + name + "\"" + reason);
    }
    File engine; // "tmp" leads to "nmsort_2" too
    EXPECT_EQ(runBenchmark(engine, {10}, {}).message(),
              "cannot write \"tmp\": the name \"nmsort_2\" is kept for the sort's own files");
    EXPECT_EQ(readBytes("nmsort_2"), " 5 4");
    EXPECT_EQ(readBytes("sub/nmsort_next"), " 2 1");
    EXPECT_FALSE(exists("nmsort_16"));
    EXPECT_FALSE(exists("nmsort_1"));
}

TEST_F(SafetyTest, FilesPutUnderTheSortsNamesAreNeitherFollowedNorRemoved) {
    const std::string input = randomData(30000, 5);
    // What a front end reads of each pass, through the descriptors the sort holds.
    const auto traceOf = [](const PassEvent &event) {
        std::string trace;
        for (const PassFile &file : event.files) {
            trace += file.name + ":";
            visitSections(file.descriptor, file.name, [&](std::int32_t value, bool) { trace += std::to_string(value) + ","; });
        }
        return trace;
    };
    std::vector<std::string> expected;
    {
        writeBytes("data", input);
        SortControl control;
        control.passDone = [&](const PassEvent &event) { expected.push_back(traceOf(event)); };
        File engine;
        engine.setName("data");
        engine.setControl(control);
        ASSERT_TRUE(engine.newSort().isOk());
    }
    const std::string sorted = readBytes("data");

    // A FIFO under an auxiliary name: the trace still reads the sort's own file, nothing waits
    // on the FIFO, and it stays.
    writeBytes("data", input);
    std::vector<std::string> traced;
    SortControl control;
    control.passDone = [&](const PassEvent &event) {
        if (traced.empty()) {
            std::filesystem::remove("nmsort_1");
            ASSERT_EQ(mkfifo("nmsort_1", 0600), 0);
        }
        traced.push_back(traceOf(event));
    };
    File engine;
    engine.setName("data");
    engine.setControl(control);
    ASSERT_TRUE(engine.newSort().isOk());
    EXPECT_EQ(traced, expected);
    EXPECT_EQ(readBytes("data"), sorted);
    EXPECT_EQ(std::filesystem::symlink_status("nmsort_1").type(), std::filesystem::file_type::fifo);
    std::filesystem::remove("nmsort_1");

    // A link put in place of the next version, or a new file in place of the data file: the
    // sort does not replace anything then, and leaves both alone.
    struct Case {
        const char *what;
        std::function<void()> swap;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"a link to another file as the next version",
         [] {
             std::filesystem::rename("nmsort_next", "moved");
             std::filesystem::create_symlink("victim", "nmsort_next");
         },
         "cannot replace \"data\": \"nmsort_next\" was moved or replaced by another file meanwhile"},
        {"a new data file",
         [] {
             writeBytes("new", " 42");
             std::filesystem::rename("new", "data");
         },
         "cannot replace \"data\": it was moved or replaced by another file meanwhile"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("data", input);
        writeBytes("victim", " 7 7");
        bool swapped = false;
        SortControl swapping;
        swapping.passDone = [&](const PassEvent &event) {
            if (event.phase == Phase::Distribute && !swapped) c.swap();
            swapped = true;
        };
        File sorter;
        sorter.setName("data");
        sorter.setControl(swapping);
        EXPECT_EQ(sorter.newSort().message(), c.message);
        EXPECT_EQ(readBytes("victim"), " 7 7");
        EXPECT_FALSE(exists("nmsort_1") || exists("nmsort_2"));
        if (exists("moved")) {
            EXPECT_EQ(readBytes("data"), input);
            EXPECT_EQ(std::filesystem::symlink_status("nmsort_next").type(), std::filesystem::file_type::symlink);
        } else {
            EXPECT_EQ(readBytes("data"), " 42");
            EXPECT_FALSE(exists("nmsort_next"));
        }
        for (const char *name : {"moved", "nmsort_next", "victim"}) std::filesystem::remove(name);
    }
}

// Every kind of method, with the same guarantees as the two-way merge.
const std::vector<SortMethod> kMethods = {
    SortMethod::balanced(5), SortMethod::balanced(16, RunKind::Replacement, 1000), SortMethod::polyphase(3),
    SortMethod::polyphase(7, RunKind::Replacement, 1000)};

TEST_F(SafetyTest, EveryMethodLeavesTheDataFileWholeWhereverItIsKilled) {
    std::string why;
    const bool marks = marksAreKept(&why);
    const std::string input = randomData(100000, 12);
    for (const SortMethod &method : kMethods) {
        SCOPED_TRACE(method.describe());
        killThroughout(input, 10, marks, true, method);
    }
}

TEST_F(SafetyTest, EveryMethodStopsWithTheDataFileWhole) {
    const std::string input = randomData(100000, 13);
    for (const SortMethod &method : kMethods) {
        SCOPED_TRACE(method.describe());
        const SortMap map = mapSort(input, method);
        const int blocks = static_cast<int>(map.phase.size());
        int stopped = 0;
        for (int k = 1; k <= blocks; k += std::max(1, blocks / 15)) {
            SCOPED_TRACE("stop after block " + std::to_string(k) + " of " + std::to_string(blocks));
            writeBytes("data", input);
            const Status status = sortStoppedAfterBlock(k, method);
            EXPECT_FALSE(anyLeftovers());
            // As it was when the stop came, or after the pass under way that replaced it.
            const int before = map.replaced[k - 1];
            const std::string data = readBytes("data");
            EXPECT_TRUE(data == map.versions[before] ||
                        (before + 1 < static_cast<int>(map.versions.size()) && data == map.versions[before + 1]));
            if (status.isOk()) {
                EXPECT_EQ(data, map.versions.back());
            } else {
                EXPECT_EQ(status.code(), Status::Code::Stopped) << status.message();
                ++stopped;
            }
        }
        EXPECT_GT(stopped, 5);
    }
}

TEST_F(SafetyTest, AVersionIsWrittenOverOnlyWhenNobodyElseReadsIt) {
    // Each merge leaves the version it replaced under the spare name; the next merge writes over
    // it only when no one else holds it open, so a reader keeps reading the version it opened.
    const std::string input = randomData(30000, 14);
    // Whether the input's own file became the data file again, written over.
    const auto inputWrittenOver = [&](bool holdTheInput) {
        writeBytes("data", input);
        struct stat original;
        EXPECT_EQ(stat("data", &original), 0);
        std::ifstream reader;
        if (holdTheInput) reader.open("data");
        std::set<ino_t> inodes;
        SortControl control;
        control.passDone = [&](const PassEvent &event) {
            struct stat info;
            if (event.phase == Phase::Merge && fstat(event.files[0].descriptor, &info) == 0) inodes.insert(info.st_ino);
        };
        File engine;
        engine.setName("data");
        engine.setControl(control);
        EXPECT_TRUE(engine.newSort().isOk());
        EXPECT_GT(engine.getCycleCount(), 4);
        if (holdTheInput) {
            const std::string held((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
            EXPECT_EQ(held, input);
        }
        EXPECT_EQ(inodes.size(), 2u); // two files in turn, whatever the first was
        return inodes.count(original.st_ino) > 0;
    };
    // Whoever may take a lease on the file (its owner, or root) writes over the input's file once
    // nobody reads it, and not while someone does.
    EXPECT_TRUE(inputWrittenOver(false));
    EXPECT_FALSE(inputWrittenOver(true));
}

// Another process that holds `name` open, started with hold() and told to go on with finish().
class Holder {
public:
    // AppendsByAGoneName: through a second name of the file, removed before the sort, so that
    // the descriptor goes by no name of the file any more.
    enum class Way { Reads, Appends, MapsShared, AppendsByAGoneName };
    // Opens the file in the child; returns once it holds it.
    bool hold(const std::string &name, Way way) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(go) != 0) return false;
        child = fork();
        if (child == 0) {
            close(ready[0]);
            close(go[1]);
            const std::string second = name + ".second";
            const bool gone = way == Way::AppendsByAGoneName;
            if (gone && link(name.c_str(), second.c_str()) != 0) _exit(3);
            const int fd = open((gone ? second : name).c_str(), way == Way::Reads ? O_RDONLY
                                                                : way == Way::MapsShared ? O_RDWR
                                                                                           : O_WRONLY | O_APPEND);
            if (fd < 0 || (gone && unlink(second.c_str()) != 0)) _exit(3);
            if (way == Way::MapsShared) {
                // Held by the mapping alone once the descriptor is closed.
                struct stat info;
                if (fstat(fd, &info) != 0 ||
                    mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) == MAP_FAILED)
                    _exit(4);
                close(fd);
            }
            char byte = 1;
            if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) < 0) _exit(5);
            // Told to go on: what a logger appending to the file would write.
            if ((way == Way::Appends || gone) && write(fd, " 77777", 6) != 6) _exit(6);
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        char byte = 0;
        const bool held = child > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        return held;
    }
    // Lets the child write what it writes, and waits for it; true when it did.
    bool finish() {
        char byte = 1;
        const bool told = write(go[1], &byte, 1) == 1;
        close(go[1]);
        int status = 0;
        return told && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t child = -1;
    int go[2] = {-1, -1};
};

TEST_F(SafetyTest, AProgramThatHoldsTheDataFileOpenForWritingStopsTheSortAndLosesNothing) {
    // A new version takes the data file's place after each merge; a program that holds the file
    // replaced open for writing would write on into a file that no name leads to. Readers keep
    // the version they opened, and the sort goes on.
    const std::string input = randomData(20000, 31);
    struct Case {
        Holder::Way way;
        int fromPass; // 0: from before the sort
        bool sorts;
    };
    const std::vector<Case> cases = {
        {Holder::Way::Appends, 0, false},
        {Holder::Way::MapsShared, 0, false},
        {Holder::Way::AppendsByAGoneName, 0, false},
        {Holder::Way::Appends, 2, false},
        {Holder::Way::Reads, 0, true},
        {Holder::Way::Reads, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("way " + std::to_string(static_cast<int>(c.way)) + ", from pass " + std::to_string(c.fromPass));
        writeBytes("data", input);
        Holder holder;
        if (c.fromPass == 0) {
            ASSERT_TRUE(holder.hold("data", c.way));
        }
        int pass = 0;
        bool held = c.fromPass == 0;
        SortControl control;
        control.passDone = [&](const PassEvent &) {
            if (++pass == c.fromPass) held = holder.hold("data", c.way);
        };
        File engine;
        engine.setName("data");
        engine.setControl(control);
        const Status status = engine.newSort();
        ASSERT_TRUE(held);
        const std::string before = readBytes("data");
        ASSERT_TRUE(holder.finish());
        if (c.sorts) {
            EXPECT_TRUE(status.isOk()) << status.message();
            EXPECT_EQ(readBytes("data"), asText(sortedNumbers(input)));
            continue;
        }
        EXPECT_FALSE(status.isOk());
        EXPECT_NE(status.message().find("another program has it open for writing"), std::string::npos) << status.message();
        EXPECT_EQ(sortedNumbers(before), sortedNumbers(input));
        if (c.fromPass == 0) {
            EXPECT_EQ(before, input); // refused before the first pass
        }
        // What the program wrote once the sort had stopped is in the data file.
        if (c.way == Holder::Way::Appends || c.way == Holder::Way::AppendsByAGoneName) {
            EXPECT_EQ(readBytes("data"), before + " 77777");
        }
        for (const auto &entry : std::filesystem::directory_iterator("."))
            EXPECT_EQ(entry.path().filename().string(), "data");
    }
}

TEST_F(SafetyTest, ThePermissionsTheDataFileHasWhenReplacedAreKept) {
    writeBytes("data", randomData(5000, 15));
    ASSERT_EQ(chmod("data", 0644), 0);
    SortControl control;
    int merges = 0;
    control.passDone = [&](const PassEvent &event) {
        if (event.phase == Phase::Merge && ++merges == 2) chmod("data", 0600);
    };
    File engine;
    engine.setName("data");
    engine.setControl(control);
    ASSERT_TRUE(engine.newSort().isOk());
    ASSERT_GT(merges, 3);
    struct stat info;
    ASSERT_EQ(stat("data", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(SafetyTest, RecoverOnlyReadsTheDataFile) {
    writeBytes("data", " 3 1 2");
    writeBytes("nmsort_1", " 3");
    std::filesystem::permissions("data", std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
    const std::string message = asUnprivileged([] { return recoverLeftovers("data").message(); });
    EXPECT_EQ(message, "\"data\" reads whole; removed the spare copies \"nmsort_1\"");
    EXPECT_FALSE(exists("nmsort_1"));
    EXPECT_EQ(readBytes("data"), " 3 1 2");
}

// How an auxiliary file is damaged between two passes, by someone else.
enum class Damage {
    // Its descriptor, which the sort holds, is made write-only: every read of it fails.
    Unreadable,
    // Its first byte becomes 'x': it no longer reads as numbers.
    Malformed,
};

void damage(const PassFile &file, Damage how) {
    if (how == Damage::Malformed) {
        ASSERT_EQ(pwrite(file.descriptor, "x", 1, 0), 1);
        return;
    }
    const int writeOnly = open(("/proc/self/fd/" + std::to_string(file.descriptor)).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0) << std::strerror(errno);
    ASSERT_EQ(dup3(writeOnly, file.descriptor, O_CLOEXEC), file.descriptor);
    close(writeOnly);
}

TEST_F(SafetyTest, AnAuxiliaryFileDamagedBetweenPassesFailsTheSortNamingIt) {
    // Each auxiliary file that a pass writes and a later one reads, damaged in between: the sort
    // must fail naming that file, with the data file as it was when the damage was done (as a
    // merge that took one input's failure for its end would not leave it).
    struct Method {
        SortMethod method;
        bool steps; // the element-by-element way
    };
    const std::vector<Method> methods = {
        {SortMethod(), false},
        {SortMethod(), true},
        {SortMethod::balanced(3), false},
        {SortMethod::balanced(4, RunKind::Replacement, 100), false},
        {SortMethod::polyphase(3), false},
        {SortMethod::polyphase(2, RunKind::Replacement, 50), false},
    };
    const std::string input = randomData(3000, 21);
    for (const Method &m : methods) {
        // The passes that write auxiliary files, and their files, of the first two such passes.
        std::vector<std::pair<int, std::vector<std::string>>> passes;
        {
            writeBytes("data", input);
            int pass = 0;
            SortControl control;
            control.passDone = [&](const PassEvent &event) {
                ++pass;
                std::vector<std::string> aux;
                for (const PassFile &file : event.files)
                    if (file.name != "data") aux.push_back(file.name);
                if (!aux.empty() && passes.size() < 2) passes.emplace_back(pass, aux);
            };
            if (m.steps) control.step = [](const SortStep &) {};
            File engine;
            engine.setName("data");
            engine.setMethod(m.method);
            engine.setControl(control);
            ASSERT_TRUE(engine.newSort().isOk());
            ASSERT_EQ(passes.size(), 2u) << "the sort is meant to take more passes";
        }
        for (const auto &[pass, files] : passes) {
            for (const std::string &name : files) {
                for (const Damage how : {Damage::Unreadable, Damage::Malformed}) {
                    SCOPED_TRACE(m.method.describe() + (m.steps ? " step by step" : "") + ", " + name + " after pass " +
                                 std::to_string(pass) + (how == Damage::Unreadable ? ", unreadable" : ", malformed"));
                    writeBytes("data", input);
                    std::string before;
                    int seen = 0;
                    SortControl control;
                    control.passDone = [&](const PassEvent &event) {
                        if (++seen != pass) return;
                        before = readBytes("data");
                        for (const PassFile &file : event.files)
                            if (file.name == name) damage(file, how);
                    };
                    if (m.steps) control.step = [](const SortStep &) {};
                    File engine;
                    engine.setName("data");
                    engine.setMethod(m.method);
                    engine.setControl(control);
                    const Status status = engine.newSort();
                    EXPECT_EQ(status.code(), Status::Code::Failed);
                    EXPECT_EQ(status.file(), name) << status.message();
                    EXPECT_EQ(status.message().rfind("cannot read \"" + name + "\": ", 0), 0u) << status.message();
                    EXPECT_EQ(readBytes("data"), before);
                    EXPECT_FALSE(anyLeftovers());
                }
            }
        }
    }
}

TEST_F(SafetyTest, AnotherProgramWritingTheSortsFilesMeanwhileStopsItAndItsWorkIsKept) {
    // Another program writes a file of the sort between two passes. Its elements are not the
    // data file's as the sort counted them; a sort that went on would put a version without what
    // that program wrote, or without some of the elements, in the data file's place.
    enum class Writes {
        CutsAuxiliary,     // an auxiliary file loses its second half
        AppendsAuxiliary,  // three elements are added to one
        AppendsDataFile,   // three elements are added to the data file
        RewritesDataFile,  // the data file is written anew
    };
    struct Case {
        SortMethod method;
        bool steps;
        Writes writes;
        int afterPass; // the pass after which it writes (1: the first distribution)
    };
    const std::vector<Case> cases = {
        {SortMethod(), false, Writes::CutsAuxiliary, 1},
        {SortMethod(), false, Writes::AppendsAuxiliary, 3},
        {SortMethod(), true, Writes::CutsAuxiliary, 1},
        {SortMethod::balanced(4, RunKind::Replacement, 100), false, Writes::CutsAuxiliary, 1},
        {SortMethod::polyphase(3), false, Writes::CutsAuxiliary, 2},
        {SortMethod::polyphase(2, RunKind::Replacement, 50), false, Writes::CutsAuxiliary, 1},
        {SortMethod(), false, Writes::AppendsDataFile, 2},
        {SortMethod(), false, Writes::RewritesDataFile, 1},
        {SortMethod(), false, Writes::RewritesDataFile, 4}, // after a merge, which noted its runs
        {SortMethod(), true, Writes::RewritesDataFile, 3},
        {SortMethod::balanced(3), false, Writes::AppendsDataFile, 2},
        {SortMethod::polyphase(3), false, Writes::RewritesDataFile, 1},
    };
    const std::string input = randomData(3000, 23);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method.describe() + (c.steps ? " step by step" : "") + ", after pass " +
                     std::to_string(c.afterPass) + ", case " + std::to_string(static_cast<int>(c.writes)));
        writeBytes("data", input);
        std::string left; // the data file as the other program leaves it
        int pass = 0;
        SortControl control;
        control.passDone = [&](const PassEvent &event) {
            if (++pass != c.afterPass) return;
            const bool dataFile = c.writes == Writes::AppendsDataFile || c.writes == Writes::RewritesDataFile;
            if (dataFile) {
                std::string bytes = readBytes("data");
                if (c.writes == Writes::AppendsDataFile)
                    bytes += " 7 8 9";
                else
                    bytes = " 5 6";
                writeBytes("data", bytes);
                left = bytes;
                return;
            }
            left = readBytes("data");
            for (const PassFile &file : event.files) {
                if (file.name == "data") continue;
                struct stat info;
                ASSERT_EQ(fstat(file.descriptor, &info), 0);
                if (c.writes == Writes::CutsAuxiliary)
                    ASSERT_EQ(ftruncate(file.descriptor, info.st_size / 2), 0);
                else
                    ASSERT_EQ(pwrite(file.descriptor, " 1 2 3", 6, info.st_size), 6);
                break;
            }
        };
        if (c.steps) control.step = [](const SortStep &) {};
        File engine;
        engine.setName("data");
        engine.setMethod(c.method);
        engine.setControl(control);
        const Status status = engine.newSort();
        ASSERT_FALSE(left.empty()) << "the sort is meant to take more passes";
        EXPECT_EQ(status.code(), Status::Code::Failed) << status.message();
        const bool dataFile = c.writes == Writes::AppendsDataFile || c.writes == Writes::RewritesDataFile;
        if (dataFile) {
            EXPECT_EQ(status.message(),
                      "cannot sort \"data\": another program wrote it meanwhile; it is left as that program left it");
        } else {
            // How many elements the pass found: fewer than the sort has, or the three more.
            const std::string prefix = "cannot sort \"data\": another program changed its auxiliary files meanwhile "
                                       "(they held ",
                              suffix = " of its 3000 elements); it is as it was before that pass";
            const std::string &message = status.message();
            ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
            ASSERT_GT(message.size(), prefix.size() + suffix.size()) << message;
            ASSERT_EQ(message.substr(message.size() - suffix.size()), suffix) << message;
            const long held = std::stol(message.substr(prefix.size()));
            if (c.writes == Writes::CutsAuxiliary)
                EXPECT_LT(held, 3000);
            else
                EXPECT_EQ(held, 3003);
        }
        EXPECT_EQ(readBytes("data"), left);
        EXPECT_FALSE(anyLeftovers());
    }
}

TEST_F(SafetyTest, AnAuxiliaryFileWrittenOverInPlaceWithItsTimesSetBackIsStillNoticed) {
    // From the second cycle of a descending file on, the two-way sort copies sections it has
    // noted without reading their numbers, but only from files that nothing has touched since:
    // a digit of an auxiliary file written over, its size and times of access and change set back
    // as they were, still stops the sort, with the data file as it was before that pass. The
    // larger file has so many sections of many elements then that their notes do not stay in
    // memory.
    const struct {
        int elements, pass; // after that distribution
    } cases[] = {{3000, 3}, {300000, 9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.elements) + " elements, after pass " + std::to_string(c.pass));
        std::string input;
        for (int value = c.elements; value >= 1; --value) input += " " + std::to_string(value);
        writeBytes("data", input);
        std::string left;
        int pass = 0;
        SortControl control;
        control.passDone = [&](const PassEvent &event) {
            if (++pass != c.pass) return;
            left = readBytes("data");
            for (const PassFile &file : event.files) {
                if (file.name == "data") continue;
                struct stat before;
                ASSERT_EQ(fstat(file.descriptor, &before), 0);
                const std::string bytes = readBytes(file.name);
                const std::size_t digit = bytes.find(' ', bytes.size() / 2) + 1;
                ASSERT_EQ(pwrite(file.descriptor, "x", 1, static_cast<off_t>(digit)), 1);
                const struct timespec times[2] = {before.st_atim, before.st_mtim};
                ASSERT_EQ(futimens(file.descriptor, times), 0);
                break;
            }
        };
        File engine;
        engine.setName("data");
        engine.setControl(control);
        const Status status = engine.newSort();
        ASSERT_FALSE(left.empty());
        EXPECT_EQ(status.code(), Status::Code::Failed);
        EXPECT_NE(status.message().find("is not a whole number"), std::string::npos) << status.message();
        EXPECT_TRUE(readBytes("data") == left) << "the data file is not as it was before that pass";
        EXPECT_TRUE(sortedNumbers(left) == sortedNumbers(input));
        EXPECT_FALSE(anyLeftovers());
    }
}

TEST_F(SafetyTest, NotesWrittenOverInTheirFileAreNotTakenForTheRuns) {
    // The notes of many long runs go to a file without a name, which another program of the
    // user's could still write through this process's descriptors. Notes so changed would send
    // the data file's bytes to other places. Changed between two passes, while a merge writes
    // them, or while a pass goes by them, that pass reads the numbers instead (from its start
    // again), with the outcome and counts of a sort left alone.
    std::string descending;
    std::vector<long long> values;
    for (int value = 300000; value >= 1; --value) descending += " " + std::to_string(value);
    // Wide random values in ascending stretches of 8: every merge takes element after element
    // and notes 2048 runs and more of 64 bytes and more.
    std::mt19937 rng(41);
    for (int i = 0; i < 300000; ++i) values.push_back(std::uniform_int_distribution<int>(0, INT_MAX)(rng));
    for (std::size_t i = 0; i < values.size(); i += 8)
        std::sort(values.begin() + static_cast<long>(i), values.begin() + static_cast<long>(std::min(i + 8, values.size())));
    const std::string stretches = asText(values);
    // Writes over (or cuts) every file of notes (made without a name, and never given one, unlike
    // the sort's own files); true when there was one.
    const auto spoil = [](bool cut) {
        bool any = false;
        for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            if (error || target.find("/#") == std::string::npos || target.find(" (deleted)") == std::string::npos)
                continue;
            const int fd = std::stoi(entry.path().filename().string());
            struct stat info;
            if (fstat(fd, &info) != 0 || info.st_nlink != 0 || info.st_size == 0) continue;
            const std::string junk(static_cast<std::size_t>(info.st_size), '\xff');
            any |= cut ? ftruncate(fd, info.st_size / 3) == 0
                       : pwrite(fd, junk.data(), junk.size(), 0) == static_cast<ssize_t>(junk.size());
        }
        return any;
    };
    struct Outcome {
        Status status;
        std::string counts;
        bool spoiled = false;
    };
    const auto sort = [&](const std::string &input, int passesDone, bool during, bool cut) {
        writeBytes("data", input);
        Outcome outcome;
        int done = 0;
        SortControl control;
        control.passDone = [&](const PassEvent &) {
            if (++done == passesDone && !during) outcome.spoiled = spoil(cut);
        };
        control.blockWritten = [&](std::size_t) {
            if (during && done == passesDone && !outcome.spoiled) outcome.spoiled = spoil(cut);
        };
        File engine;
        engine.setName("data");
        engine.setControl(control);
        outcome.status = engine.newSort();
        outcome.counts =
            std::to_string(engine.getCompares()) + " comparisons, " + std::to_string(engine.getReads()) + " reads";
        return outcome;
    };
    const struct {
        const std::string &input;
        int passesDone; // the descending file's eighth pass writes 18,750 runs, the ninth copies them
        bool during, cut;
    } cases[] = {
        {descending, 8, false, false}, {descending, 8, false, true}, {descending, 8, true, false},
        {descending, 8, true, true},   {descending, 9, true, false}, // while a merge copies sections
        {stretches, 1, true, false},   // while the first merge writes its notes
        {stretches, 3, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(&c.input == &descending ? "descending, " : "stretches, ") +
                     (c.cut ? "cut" : "written over") + (c.during ? " during the pass after pass " : " after pass ") +
                     std::to_string(c.passesDone));
        const Outcome alone = sort(c.input, 0, false, false);
        ASSERT_TRUE(alone.status.isOk()) << alone.status.message();
        const Outcome spoiled = sort(c.input, c.passesDone, c.during, c.cut);
        EXPECT_TRUE(spoiled.spoiled) << "no file of notes was found";
        EXPECT_TRUE(spoiled.status.isOk()) << spoiled.status.message();
        EXPECT_EQ(spoiled.counts, alone.counts);
        EXPECT_TRUE(readBytes("data") == asText(sortedNumbers(c.input)));
        EXPECT_FALSE(anyLeftovers());
    }
}

TEST_F(SafetyTest, NotesOfManyRunsNeverTakeTheDescriptorsASortNeeds) {
    // Where the process may open only a few files, a sort that needs no file for its notes
    // sorts; one whose runs are many and long then sorts too, its notes held in memory, with the
    // counts of a sort without such a limit.
    std::string descending;
    for (int value = 300000; value >= 1; --value) descending += " " + std::to_string(value);
    const std::string small = randomData(3000, 31);
    struct rlimit original;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    const auto sortUnder = [&](rlim_t limit, const std::string &input, std::string &counts) {
        writeBytes("data", input);
        struct rlimit lowered = original;
        lowered.rlim_cur = limit;
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        File engine;
        engine.setName("data");
        const Status status = engine.newSort();
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
        counts = std::to_string(engine.getCompares()) + " comparisons, " + std::to_string(engine.getReads()) + " reads";
        return status;
    };
    std::string free;
    ASSERT_TRUE(sortUnder(original.rlim_cur, descending, free).isOk());
    // The lowest limit at which the small file sorts.
    const int first = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ::close(first);
    rlim_t least = static_cast<rlim_t>(first);
    std::string counts;
    while (least < static_cast<rlim_t>(first) + 64 && !sortUnder(least, small, counts).isOk()) ++least;
    ASSERT_LT(least, static_cast<rlim_t>(first) + 64) << "the small file never sorted";
    for (rlim_t limit = least; limit < least + 4; ++limit) {
        SCOPED_TRACE("at most " + std::to_string(limit) + " descriptors");
        const Status status = sortUnder(limit, descending, counts);
        EXPECT_TRUE(status.isOk()) << status.message();
        EXPECT_EQ(counts, free);
    }
    EXPECT_FALSE(anyLeftovers());
}

TEST_F(SafetyTest, ANextVersionCutWhileItIsWrittenNeverTakesTheDataFilesPlace) {
    // Another program empties "nmsort_next" once its first block is written: the blocks after
    // it land behind a hole, which would read as NUL bytes in the data file's place.
    for (const SortMethod &method : {SortMethod::polyphase(3), SortMethod::polyphase(2, RunKind::Replacement, 50)}) {
        SCOPED_TRACE(method.describe());
        writeBytes("data", randomData(100000, 29));
        const std::string before = readBytes("data");
        bool cut = false;
        SortControl control;
        control.blockWritten = [&](std::size_t) {
            struct stat info;
            if (!cut && stat("nmsort_next", &info) == 0 && info.st_size > 0) {
                cut = true;
                ASSERT_EQ(truncate("nmsort_next", 0), 0);
            }
        };
        File engine;
        engine.setName("data");
        engine.setMethod(method);
        engine.setControl(control);
        const Status status = engine.newSort();
        ASSERT_TRUE(cut) << "the last phase is meant to write more than one block";
        EXPECT_EQ(status.message(), "cannot write \"nmsort_next\": another program changed it meanwhile; \"data\" is as "
                                    "it was before that pass");
        EXPECT_EQ(readBytes("data"), before);
        EXPECT_FALSE(anyLeftovers() || exists("nmsort_next"));
    }
}

TEST_F(SafetyTest, ACopyThatCannotBeRemovedOnceTheSortIsDoneIsSaidAndLeftToTheNextSort) {
    // As an unprivileged user, so that a folder without write permission stops the removals:
    // the folder is closed after the last merge, once the sorted file is in place.
    const std::string outcome = asUnprivileged([] {
        writeBytes("data", " 2 1");
        SortControl control;
        control.passDone = [](const PassEvent &event) {
            if (event.phase == Phase::Merge) chmod(".", 0555);
        };
        File engine;
        engine.setName("data");
        engine.setControl(control);
        const Status status = engine.newSort();
        std::string text = std::string(status.isOk() ? "ok: " : "failed: ") + status.message() + "\n";
        text += readBytes("data") + "\n";
        for (const char *name : {"nmsort_1", "nmsort_2", "nmsort_next"}) text += exists(name) ? "+" : "-";
        chmod(".", 0755);
        engine.setControl({});
        const Status next = engine.newSort();
        text += "\n" + std::string(next.isOk() ? "ok: " : "failed: ") + next.message() + "\n";
        for (const char *name : {"nmsort_1", "nmsort_2", "nmsort_next"}) text += exists(name) ? "+" : "-";
        return text;
    });
    EXPECT_EQ(outcome, "ok: \"data\" is sorted, but \"nmsort_1\", \"nmsort_2\" and \"nmsort_next\" could not be removed "
                       "(Permission denied); the next sort or generation of \"data\" removes them\n"
                       " 1 2\n"
                       "+++\n"
                       "ok: \n"
                       "---");
}

// Runs `work` in a child whose address space may grow by `headroom` bytes beyond what it has
// when it starts, and returns what `work` said.
std::string withMemoryLimit(std::size_t headroom, const std::function<std::string()> &work) {
    int channel[2];
    if (pipe(channel) != 0) return "(no pipe)";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        long pages = 0;
        if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
        const struct rlimit bound = {limit, limit};
        if (pages == 0 || setrlimit(RLIMIT_AS, &bound) != 0) _exit(3);
        const std::string text = work();
        if (write(channel[1], text.data(), text.size()) < 0) _exit(4);
        _exit(0);
    }
    close(channel[1]);
    std::string text;
    char block[4096];
    for (ssize_t got; (got = read(channel[0], block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return text + "(the child died of signal " + std::to_string(WTERMSIG(status)) + ")";
    if (WEXITSTATUS(status) != 0) return text + "(the child exited with " + std::to_string(WEXITSTATUS(status)) + ")";
    return text;
}

TEST_F(SafetyTest, ReplacementRunsTakeTheMemoryTheFileNeedsAndALackOfItIsAFailure) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
    if (const char *emulator = std::getenv("NMSORT_EMULATOR"))
        GTEST_SKIP() << "under " << emulator << ", an address-space limit counts the emulator's own mappings";
    // 48 MiB more: enough for the passes' buffers and a short file's elements, far from the
    // tournament of ten million elements (over 80 MB), or what two million elements need.
    const std::size_t headroom = 48u << 20;
    ASSERT_TRUE(generateTestFile(TestFile::Reverse, "big", 2000000).isOk());
    const std::string big = readBytes("big");
    struct Case {
        const char *file;
        std::string bytes;
        SortMethod method;
        std::string says; // "sorted", or the failure
    };
    const std::vector<Case> cases = {
        {"small", " 3 1 2", SortMethod::balanced(2, RunKind::Replacement, SortMethod::kMaxMemory), "sorted"},
        {"small", " 3 1 2", SortMethod::polyphase(7, RunKind::Replacement, SortMethod::kMaxMemory), "sorted"},
        {"big", big, SortMethod::balanced(4, RunKind::Replacement, SortMethod::kMaxMemory),
         "cannot sort \"big\": not enough memory for replacement runs of 10000000 elements; it is as it was"},
        {"big", big, SortMethod::polyphase(3, RunKind::Replacement, 5000000),
         "cannot sort \"big\": not enough memory for replacement runs of 5000000 elements; it is as it was"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", " + c.method.describe());
        writeBytes(c.file, c.bytes);
        const std::string said = withMemoryLimit(headroom, [&] {
            File engine;
            engine.setName(c.file);
            engine.setMethod(c.method);
            const Status status = engine.newSort();
            return status.isOk() ? std::string("sorted") : status.message();
        });
        EXPECT_EQ(said, c.says);
        if (c.says == "sorted") {
            EXPECT_EQ(readBytes(c.file), asText(sortedNumbers(c.bytes)));
        } else {
            EXPECT_TRUE(readBytes(c.file) == c.bytes) << "the data file changed";
        }
        EXPECT_FALSE(anyLeftovers());
    }
}

} // namespace
