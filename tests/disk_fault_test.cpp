// Faults on disk, through the engine and through nmsort-cli: a full file system (a small tmpfs,
// where this machine lets the test mount one), a file-size limit, and closes and flushes that
// fail (a shim loaded into the tool), in the pass that writes the auxiliary files and in the one
// that writes the data file's next version. The data file must be whole afterwards, as it was
// before the pass that failed, and no spare copy left behind.

#include "file.h"
#include "reference.h"
#include "tempdir.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>

namespace {

bool anyLeftovers() {
    for (int i = 0; i < kMaxAuxFiles; ++i)
        if (exists(auxName(i))) return true;
    return exists("nmsort_next");
}

class DiskFaultTest : public TempDirTest {
protected:
    void TearDown() override {
        if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
        TempDirTest::TearDown();
    }

    // Mounts a tmpfs of `kib` KiB at `name`; false (with the reason) where this machine forbids it.
    bool mountSmallFileSystem(const std::string &name, int kib, std::string *why) {
        std::filesystem::create_directory(name);
        const std::string options = "size=" + std::to_string(kib) + "k";
        const std::string path = (dir / name).string();
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            *why = std::strerror(errno);
            return false;
        }
        mounted = path;
        return true;
    }

    // Fills the file system that holds `path` to the last byte.
    static void fill(const std::string &path) {
        FILE *filler = std::fopen(path.c_str(), "wb");
        std::setvbuf(filler, nullptr, _IONBF, 0);
        const std::string block(4096, '#');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
        }
        while (std::fputc('#', filler) != EOF) {
        }
        std::fclose(filler);
    }

    struct CliRun {
        int exitCode;
        std::string err;
    };
    // Runs nmsort-cli through bash (whose ulimit -f counts KiB); `prefix` may set limits or the
    // environment first.
    CliRun cli(const std::string &prefix, const std::string &arguments) {
        const std::string command = prefix + " '" + NMSORT_CLI + "' " + arguments + " >/dev/null 2>.err";
        const int status = std::system(("bash -c \"" + command + "\"").c_str());
        CliRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readBytes(".err")};
        std::filesystem::remove(".err");
        return run;
    }

    std::string mounted;
    // Runs the tool with the fault shim loaded. (Under AddressSanitizer the shim comes before its
    // runtime, which is told not to mind.)
    const std::string shim = std::string("env LD_PRELOAD='") + NMSORT_FAULT_SHIM +
                             "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" ";
};

TEST_F(DiskFaultTest, FullFileSystemWhileWritingTheAuxiliaryFiles) {
    std::string why;
    if (!mountSmallFileSystem("small", 64, &why)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
    std::filesystem::current_path("small");
    File engine;
    ASSERT_TRUE(engine.generateReverse(8000).isOk()); // about 39 KiB: a second copy does not fit
    const std::string original = readBytes("tmp");
    const Status status = engine.newSort();
    EXPECT_EQ(status.reason(), "No space left on device; \"tmp\" is as it was before that pass") << status.message();
    EXPECT_EQ(status.file().rfind("nmsort_", 0), 0u) << status.message();
    EXPECT_EQ(readBytes("tmp"), original);
    EXPECT_FALSE(anyLeftovers());

    const CliRun run = cli("", "sort");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(": No space left on device"), std::string::npos) << run.err;
    EXPECT_EQ(readBytes("tmp"), original);
    EXPECT_FALSE(anyLeftovers());
    std::filesystem::current_path(dir);
}

TEST_F(DiskFaultTest, FullFileSystemWhileWritingTheNextVersion) {
    std::string why;
    if (!mountSmallFileSystem("small", 64, &why)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
    // The auxiliary files go to the working folder, which has room; the next version goes beside
    // the data file, where the filler leaves less than a copy's room.
    std::string original;
    for (int i = 0; i < 3000; ++i) original += " " + std::to_string(9000 - i * 7 % 9000);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt == 0 ? "engine" : "nmsort-cli");
        std::filesystem::remove("small/filler");
        writeBytes("small/data", original);
        // Half a copy's room is left.
        fill("small/filler");
        std::filesystem::resize_file("small/filler", std::filesystem::file_size("small/filler") - original.size() / 2);
        const std::string message = "cannot write \"small/nmsort_next\": No space left on device; \"small/data\" is as "
                                    "it was before that pass";
        if (attempt == 0) {
            File engine;
            engine.setName("small/data");
            EXPECT_EQ(engine.newSort().message(), message);
        } else {
            const CliRun run = cli("", "sort small/data");
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "nmsort-cli: " + message + "\n");
        }
        EXPECT_EQ(readBytes("small/data"), original);
        EXPECT_FALSE(anyLeftovers() || exists("small/nmsort_next"));
    }
    std::filesystem::remove("small/filler");
    const CliRun run = cli("", "sort small/data");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<long long> sorted = sortedNumbers(original);
    std::string expected;
    for (long long value : sorted) expected += " " + std::to_string(value);
    EXPECT_EQ(readBytes("small/data"), expected);
}

TEST_F(DiskFaultTest, FileSizeLimitThroughTheCommandLine) {
    File engine;
    ASSERT_TRUE(engine.generateReverse(20000).isOk()); // about 109 KiB
    const std::string original = readBytes("tmp");
    // ulimit -f counts 1024-byte blocks. 80: the auxiliary files fit, the next version not.
    // The tool ignores SIGXFSZ itself, so the limit comes back as a write error.
    CliRun run = cli("ulimit -f 80;", "sort");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "nmsort-cli: cannot write \"nmsort_next\": File too large; \"tmp\" is as it was before that "
                       "pass\n");
    EXPECT_EQ(readBytes("tmp"), original);
    EXPECT_FALSE(anyLeftovers());

    run = cli("ulimit -f 30;", "sort"); // not even the auxiliary files fit
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_EQ(readBytes("tmp"), original);
    EXPECT_FALSE(anyLeftovers());

    run = cli("ulimit -f 30;", "generate reverse 20000 -o limited");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "nmsort-cli: cannot write \"limited\": File too large\n");
    EXPECT_FALSE(exists("limited"));
    EXPECT_FALSE(anyLeftovers());
}

TEST_F(DiskFaultTest, AWriteRightAfterAnExchangeNeverGluesTwoNumbersIntoOne) {
    // Another program writes the data file in the instant after a merge's version took its place,
    // before the sort looks at it again, so that its size and times are as the sort then finds
    // them: a space moves into the next number. The two-way sort copies that version's sections
    // by what the merge noted of them; a section that no longer begins at a space stops it, with
    // the file as that program left it, and never makes a number of the end of one section and
    // the start of the next. Whatever it does, it sorts no value the file did not hold.
    File engine;
    ASSERT_TRUE(engine.generateReverse(3000).isOk());
    const CliRun run = cli(shim + "NMSORT_SHIFT_AFTER_EXCHANGE=tmp NMSORT_SHIFT_COPY=shifted", "sort");
    const std::string shifted = readBytes("shifted");
    ASSERT_FALSE(shifted.empty());
    if (run.exitCode == 0) {
        EXPECT_TRUE(sortedNumbers(readBytes("tmp")) == sortedNumbers(shifted)) << "the sorted file holds other values";
    } else {
        EXPECT_EQ(run.err, "nmsort-cli: cannot sort \"tmp\": another program wrote it meanwhile; it is left as that "
                           "program left it\n");
        EXPECT_TRUE(readBytes("tmp") == shifted) << "the data file is not as that program left it";
    }
    EXPECT_FALSE(anyLeftovers());
}

TEST_F(DiskFaultTest, FailingClosesAndFlushesFailTheWorkAndLeaveTheDataFileWhole) {
    // The tool runs with a shim that fails close, fsync or fdatasync on one file, as a network
    // file system or a failing disk does.
    File engine;
    ASSERT_TRUE(engine.generateReverse(30000).isOk());
    const std::string original = readBytes("tmp");
    ASSERT_TRUE(engine.newSort().isOk());
    const std::string sorted = readBytes("tmp");
    struct Case {
        const char *fault;
        const char *arguments;
        const char *err;
        bool sortedAfter; // else as it was
    };
    const std::vector<Case> cases = {
        {"NMSORT_FAIL_CLOSE=nmsort_next", "sort",
         "cannot write \"nmsort_next\": Input/output error; \"tmp\" is as it was before that pass", false},
        {"NMSORT_FAIL_CLOSE=nmsort_2", "sort",
         "cannot write \"nmsort_2\": Input/output error; \"tmp\" is as it was before that pass", false},
        {"NMSORT_FAIL_CLOSE=tmp", "sort", "cannot write \"tmp\": Input/output error", true},
        {"NMSORT_FAIL_SYNC=nmsort_next", "sort --sync",
         "cannot write \"nmsort_next\": Input/output error; \"tmp\" holds all its elements", false},
        // A polyphase phase writes an auxiliary file, not the data file.
        {"NMSORT_FAIL_CLOSE=nmsort_3", "sort --merge polyphase --ways 2",
         "cannot write \"nmsort_3\": Input/output error; \"tmp\" holds all its elements", false},
        {"NMSORT_FAIL_CLOSE=nmsort_next", "generate reverse 5", "cannot write \"tmp\": Input/output error", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.arguments);
        writeBytes("tmp", original);
        const CliRun run = cli(shim + c.fault, c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "nmsort-cli: " + std::string(c.err) + "\n");
        EXPECT_EQ(readBytes("tmp"), c.sortedAfter ? sorted : original);
        EXPECT_FALSE(anyLeftovers());
    }
    // Without a fault, the same runs work.
    writeBytes("tmp", original);
    EXPECT_EQ(cli(shim + "NMSORT_FAIL_SYNC=other", "sort --sync").exitCode, 0);
    EXPECT_EQ(readBytes("tmp"), sorted);

    // recover flushes the data file to the disk before it removes the copies, and keeps them
    // when that fails.
    writeBytes("nmsort_1", " 3");
    writeBytes("nmsort_next", " 3 2");
    CliRun run = cli(shim + "NMSORT_FAIL_SYNC=tmp", "recover");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "nmsort-cli: cannot write \"tmp\": Input/output error\n");
    EXPECT_TRUE(exists("nmsort_1") && exists("nmsort_next"));
    run = cli(shim + "NMSORT_FAIL_SYNC=other", "recover");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(anyLeftovers());
    EXPECT_EQ(readBytes("tmp"), sorted);
}

TEST_F(DiskFaultTest, ACopyThatCannotBeRemovedOrIsReplacedMeanwhileIsKept) {
    // A removal that fails is an error that names the file.
    writeBytes("tmp", " 3 1 2");
    writeBytes("nmsort_1", " 3");
    writeBytes("nmsort_2", " 1");
    CliRun run = cli(shim + "NMSORT_FAIL_UNLINK=nmsort_1", "recover --discard");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("\nnmsort-cli: cannot remove \"nmsort_1\": Input/output error\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(readBytes("nmsort_1"), " 3");

    // A file that takes a spare copy's name while the sort looks at the copies is not the copy
    // it found, so it stays, and the sort does not write over it.
    std::string why;
    if (!marksAreKept(&why)) GTEST_SKIP() << "this file system keeps no extended attributes: " << why;
    std::filesystem::remove("nmsort_2");
    markAsSpareOf("nmsort_1", fullName("tmp"));
    run = cli(shim + "NMSORT_SWAP_AT_MARK=nmsort_1", "sort");
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("nmsort_1"), std::string::npos) << run.err;
    EXPECT_EQ(readBytes("nmsort_1"), "someone else's\n");
    EXPECT_EQ(readBytes("tmp"), " 3 1 2");
}

TEST_F(DiskFaultTest, AFileThatTakesTheNextVersionsNameJustBeforeTheReplaceCostsNoElement) {
    // Another file takes "nmsort_next" between the sort's last look at it and the step that puts
    // it in the data file's place. With an exchange, the names go back and the data file stays;
    // with a plain rename that file lands under the data file's name, and the version it replaced
    // is kept as a spare copy: under the second name it took just before, or, where the file
    // system makes no hard links, written out again.
    File engine;
    ASSERT_TRUE(engine.generateRandom(300).isOk());
    const std::string original = readBytes("tmp");
    struct Case {
        const char *fault;
        const char *err;
        std::string dataAfter;
        const char *kept; // the spare copy that holds the version replaced, if any
    };
    const std::vector<Case> cases = {
        {"NMSORT_SWAP_AT_RENAME=nmsort_next",
         "cannot replace \"tmp\": \"nmsort_next\" was moved or replaced by another file meanwhile", original, nullptr},
        {"NMSORT_SWAP_AT_RENAME=nmsort_next NMSORT_NO_EXCHANGE=1",
         "cannot replace \"tmp\": another file took the place of \"nmsort_next\" meanwhile, and now stands under its "
         "name; its elements are kept in \"nmsort_previous\"",
         "someone else's\n", "nmsort_previous"},
        {"NMSORT_SWAP_AT_RENAME=nmsort_next NMSORT_NO_EXCHANGE=1 NMSORT_NO_LINK=1",
         "cannot replace \"tmp\": another file took the place of \"nmsort_next\" meanwhile, and now stands under its "
         "name; its elements are kept in \"nmsort_next\"",
         "someone else's\n", "nmsort_next"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        writeBytes("tmp", original);
        const CliRun run = cli(shim + c.fault, "sort");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "nmsort-cli: " + std::string(c.err) + "\n");
        EXPECT_EQ(readBytes("tmp"), c.dataAfter);
        if (c.kept) {
            EXPECT_EQ(readBytes(c.kept), original);
            std::filesystem::remove(c.kept);
        } else {
            EXPECT_EQ(readBytes("nmsort_next"), "someone else's\n");
            std::filesystem::remove("nmsort_next");
        }
        EXPECT_FALSE(anyLeftovers() || exists("nmsort_previous"));
    }
    // Without the swap, a file system that cannot exchange names, or make hard links either,
    // sorts and generates as well.
    for (const char *fault : {"NMSORT_NO_EXCHANGE=1", "NMSORT_NO_EXCHANGE=1 NMSORT_NO_LINK=1"}) {
        SCOPED_TRACE(fault);
        writeBytes("tmp", original);
        EXPECT_EQ(cli(shim + fault, "sort").exitCode, 0);
        EXPECT_EQ(sortedNumbers(readBytes("tmp")), sortedNumbers(original));
        EXPECT_EQ(readBytes("tmp"), asText(sortedNumbers(original)));
        EXPECT_EQ(cli(shim + fault, "generate reverse 4 -o new").exitCode, 0);
        EXPECT_EQ(readBytes("new"), " 4 3 2 1");
        EXPECT_EQ(cli(shim + fault, "generate reverse 3 -o new").exitCode, 0);
        EXPECT_EQ(readBytes("new"), " 3 2 1");
        std::filesystem::remove("new");
        EXPECT_FALSE(anyLeftovers() || exists("nmsort_previous"));
    }
}

TEST_F(DiskFaultTest, WhatAnotherProgramWritesJustBeforeTheExchangeKeepsItsPlace) {
    // Written after the sort's last look at the data file, before the names are exchanged: the
    // names go back, and the data file holds what that program wrote.
    File engine;
    ASSERT_TRUE(engine.generateRandom(300).isOk());
    const std::string original = readBytes("tmp");
    const CliRun run = cli(shim + "NMSORT_WRITE_AT_EXCHANGE=tmp", "sort");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "nmsort-cli: cannot sort \"tmp\": another program wrote it meanwhile; it is left as that program left it\n");
    EXPECT_EQ(readBytes("tmp"), original + " 7 8 9");
    EXPECT_FALSE(anyLeftovers());
}

TEST_F(DiskFaultTest, AStopDuringTheLastPassSaysTheWorkIsDoneAndEndsByTheSignal) {
    // One cycle: the stop comes as its merge puts the sorted version in place.
    writeBytes("tmp", " 2 1");
    const int status = std::system(("bash -c \"" + shim + "NMSORT_SIGNAL_AT_EXCHANGE=15 '" + NMSORT_CLI +
                                    "' sort >.out 2>.err\"").c_str());
    EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGTERM : WEXITSTATUS(status) == 128 + SIGTERM) << status;
    EXPECT_EQ(readBytes(".err"), "nmsort-cli: the stop came too late to stop it: the work is done\n");
    EXPECT_EQ(readBytes(".out").rfind("cycles: 1\n", 0), 0u) << readBytes(".out");
    EXPECT_EQ(readBytes("tmp"), " 1 2");
    EXPECT_FALSE(anyLeftovers());
}

TEST_F(DiskFaultTest, AFileSavedUnderTheDataFilesNameBeforeARenameKeepsItsPlace) {
    // Where names cannot be exchanged, a file saved over the data file after the sort's look at
    // it and before the rename (here at the instant the sort gives the data file's own file its
    // second name, which the file system does itself) is not replaced: the sort fails, and that
    // file stays, with nothing else left.
    File engine;
    ASSERT_TRUE(engine.generateRandom(300).isOk());
    const CliRun run = cli(shim + "NMSORT_SWAP_AT_LINK=tmp NMSORT_NO_EXCHANGE=1", "sort");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "nmsort-cli: cannot replace \"tmp\": it was replaced by another file meanwhile\n");
    EXPECT_EQ(readBytes("tmp"), "someone else's\n");
    EXPECT_FALSE(anyLeftovers() || exists("nmsort_previous"));
}

TEST_F(DiskFaultTest, ASpareCopyThatCannotBeRemovedOnceTheWorkIsDoneIsSaid) {
    // The sort or the generation is done, and said so with exit status 0; what it could not
    // remove is named on standard error, and the next sort removes it.
    File engine;
    ASSERT_TRUE(engine.generateRandom(2000).isOk());
    const std::string original = readBytes("tmp");
    struct Case {
        const char *fault;
        const char *arguments;
        std::string input;
        const char *left;
        const char *done; // "is sorted", "is written"
    };
    const std::vector<Case> cases = {
        {"NMSORT_FAIL_UNLINK=nmsort_1", "sort", original, "nmsort_1", "is sorted"},
        {"NMSORT_FAIL_UNLINK=nmsort_2", "sort --merge polyphase --ways 3 --runs replacement --memory 50", original,
         "nmsort_2", "is sorted"},
        {"NMSORT_FAIL_UNLINK=nmsort_next", "sort --ways 5", original, "nmsort_next", "is sorted"},
        // One merge: where more came, the name the next one needs would still be taken, and the
        // sort would fail there.
        {"NMSORT_FAIL_UNLINK=nmsort_previous NMSORT_NO_EXCHANGE=1", "sort", " 2 1", "nmsort_previous", "is sorted"},
        {"NMSORT_FAIL_UNLINK=nmsort_next", "generate reverse 5", original, "nmsort_next", "is written"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.arguments);
        writeBytes("tmp", c.input);
        CliRun run = cli(shim + c.fault, c.arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "nmsort-cli: warning: \"tmp\" " + std::string(c.done) + ", but \"" + c.left +
                               "\" could not be removed (Input/output error); the next sort or generation of \"tmp\" "
                               "removes it\n");
        const std::string done = std::string(c.done) == "is sorted" ? asText(sortedNumbers(c.input)) : " 5 4 3 2 1";
        EXPECT_EQ(readBytes("tmp"), done);
        EXPECT_TRUE(exists(c.left));
        run = cli("", "sort");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(anyLeftovers() || exists("nmsort_previous"));
        EXPECT_EQ(readBytes("tmp"), asText(sortedNumbers(done)));
    }
}

TEST_F(DiskFaultTest, MarksThatCannotBeTakenOffTheSortedFileAreSaidAndTheNextSortTakesThemOff) {
    const std::string original = " 5 3 4 1 2";
    for (const char *arguments : {"sort", "sort --merge polyphase --ways 3", "generate reverse 5"}) {
        SCOPED_TRACE(arguments);
        writeBytes("tmp", original);
        CliRun run = cli(shim + "NMSORT_FAIL_UNMARK=tmp", arguments);
        const bool sort = std::string(arguments).rfind("sort", 0) == 0;
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, std::string("nmsort-cli: warning: \"tmp\" ") + (sort ? "is sorted" : "is written") +
                               ", but the marks of a spare copy could not be taken off it (Input/output error); the "
                               "next sort or generation of \"tmp\" takes them off\n");
        EXPECT_EQ(readBytes("tmp"), sort ? " 1 2 3 4 5" : " 5 4 3 2 1");
        char value[256];
        EXPECT_GT(getxattr("tmp", "user.nmsort.spare", value, sizeof value), 0);
        run = cli("", "sort");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_LT(getxattr("tmp", "user.nmsort.spare", value, sizeof value), 0);
        EXPECT_FALSE(anyLeftovers());
    }
}

} // namespace
