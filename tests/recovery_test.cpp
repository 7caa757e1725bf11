// Recovering what a sort that did not finish left in "nmsort_1" and "nmsort_2": decided from the
// files themselves, by streaming them before anything is written.

#include "file.h"
#include "recovery.h"
#include "tempdir.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// These tests put a data file and left-over "nmsort_1" and "nmsort_2" in place, call
// recoverLeftovers, and check its status or message together with the bytes and names that remain.
// The first three run tables of cases that reuse the same names, so each round must start without
// the files of the one before. Files without a mark are judged by their contents, while a mark on
// "nmsort_1" tells which pass was under way. The last two follow one chain of states, where each
// call depends on what the previous one left, and a real sort that runs into a file size limit.
class RecoveryTest : public TempDirTest {};

TEST_F(RecoveryTest, DecidesFromTheFilesThemselves) {
    struct Case {
        const char *what;
        const char *data;
        const char *first;  // nullptr: the file is not there
        const char *second;
        const char *result; // the data file afterwards
        bool recovered;     // else refused, and nothing changes
    };
    // The files " 1 3" and " 2 4" merge to " 1 2 3 4", so a data file holding " 1 2" is a start
    // that can be completed. The comparison must work on bytes, not whole numbers: " 10 2" is a
    // start of " 10 20 30" cut inside the 20. With a 9 after the 4, the data file holds more than
    // the merge gives and is refused. In " 5 1 4 2 3" the first section is " 5", so a first file
    // holding " 1" cannot come from distributing it.
    const std::vector<Case> cases = {
        {"a merge cut short", " 1 2", " 1 3", " 2 4", " 1 2 3 4", true},
        {"a merge cut inside a number", " 10 2", " 10 30", " 20", " 10 20 30", true},
        {"a merge cut right after the data file was emptied", "", " 5 6", " 1", " 1 5 6", true},
        {"a merge that finished before the clean-up", " 1 2 3 4", " 1 3", " 2 4", " 1 2 3 4", true},
        {"a distribution cut short", " 5 1 4 2 3", " 5", "", " 5 1 4 2 3", true},
        {"a distribution cut inside a number", " 52 1 4", " 5", "", " 52 1 4", true},
        {"a distribution of a loosely written file", "5\n1\t4", " 5", " 1 4", "5\n1\t4", true},
        {"a clean-up cut short", " 1 2 3 4", nullptr, " 2 3", " 1 2 3 4", true},
        {"files of another data file", " 7 7", " 1", " 2", " 7 7", false},
        {"a data file longer than the merge", " 1 2 3 4 9", " 1 3", " 2 4", " 1 2 3 4 9", false},
        {"one file of another data file", " 1 2", " 9", nullptr, " 1 2", false},
        {"a distribution of another order", " 5 1 4 2 3", " 1", " 7", " 5 1 4 2 3", false},
        {"a distribution cut between emptying the two files", " 1 2 3 4", "", " 2 4", " 1 2 3 4", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("data", c.data);
        // A null pointer leaves the name absent, while an empty string creates an empty file;
        // recovery has to cope with both.
        if (c.first) writeBytes("nmsort_1", c.first);
        if (c.second) writeBytes("nmsort_2", c.second);
        const Status status = recoverLeftovers("data");
        // Checked before the branch because the table fixes the data file's bytes for refusals as
        // well.
        EXPECT_EQ(readBytes("data"), c.result);
        if (c.recovered) {
            EXPECT_TRUE(status.isOk()) << status.message();
            EXPECT_FALSE(exists("nmsort_1"));
            EXPECT_FALSE(exists("nmsort_2"));
        } else {
            EXPECT_EQ(status.code(), Status::Code::Failed);
            EXPECT_NE(status.message().find(" not belong to it but to another file"), std::string::npos)
                << status.message();
            EXPECT_NE(status.message().find("\"cat nmsort_"), std::string::npos) << status.message();
            // A refusal must leave the left-overs byte for byte, since they may hold another
            // file's only elements.
            if (c.first) {
                EXPECT_EQ(readBytes("nmsort_1"), c.first);
            }
            if (c.second) {
                EXPECT_EQ(readBytes("nmsort_2"), c.second);
            }
        }
        // Refused cases keep their files, and a later case with a null entry would otherwise find
        // them. Removing a name that is absent is no error.
        std::filesystem::remove("nmsort_1");
        std::filesystem::remove("nmsort_2");
    }
}

TEST_F(RecoveryTest, AMarkedDistributionLeavesTheDataFileAsItIs) {
    // A distribution writes over the files the one before left, under a mark on "nmsort_1": cut
    // short, they hold its first bytes and then older ones, which no content check can tell
    // from another file's.
    std::string why;
    // The skip leaves the test here; without extended attributes the setxattr calls below would
    // fail.
    if (!marksAreKept(&why)) GTEST_SKIP() << "this file system keeps no extended attributes: " << why;
    struct Case {
        const char *what;
        const char *first; // marked
        const char *second;
        const char *message;
    };
    // In the second case the files merge to " 1 2 3 4 5 6 9", of which the data file " 1 2 3 4 5"
    // is a strict start. Going by content alone would add 6 and 9 to it, so the mark has to be
    // looked at first.
    const std::vector<Case> cases = {
        {"both written over in part", " 5 1 4 2 32 1", " 1 4 2 3 4",
         "\"data\" holds all its elements; the left-over \"nmsort_1\" and \"nmsort_2\" are removed"},
        {"what the merge before would take as a strict start of its output", " 1 9", " 2 3 4 5 6",
         "\"data\" holds all its elements; the left-over \"nmsort_1\" and \"nmsort_2\" are removed"},
        {"the clean-up after a failed one cut short", " 5 7", nullptr,
         "\"data\" holds all its elements; the left-over \"nmsort_1\" is removed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("data", " 1 2 3 4 5");
        writeBytes("nmsort_1", c.first);
        // The attribute needs an existing file, so it is set after the bytes are written. Flags of
        // 0 create it or replace one already there.
        ASSERT_EQ(setxattr("nmsort_1", File::kDistributingMark, "", 0, 0), 0);
        if (c.second) writeBytes("nmsort_2", c.second);
        const Status status = recoverLeftovers("data");
        EXPECT_TRUE(status.isOk());
        // The whole message is compared, so it must name just the files that were present: one in
        // the last case, two in the others.
        EXPECT_EQ(status.message(), c.message);
        EXPECT_EQ(readBytes("data"), " 1 2 3 4 5");
        EXPECT_FALSE(exists("nmsort_1"));
        EXPECT_FALSE(exists("nmsort_2"));
    }
}

TEST_F(RecoveryTest, AMarkedMergeIsRedoneIntoTheFileItNames) {
    // A merge writes over the data file under a mark on "nmsort_1" that names it: cut short, the
    // data file holds new bytes followed by stale ones, which no content check can tell apart.
    std::string why;
    if (!marksAreKept(&why)) GTEST_SKIP() << "this file system keeps no extended attributes: " << why;
    // Kept in a named string because the table stores its c_str() pointer, which must stay valid
    // through the loop.
    const std::string refused = "cannot recover into \"data\": \"nmsort_1\" and \"nmsort_2\" do not belong to it";
    struct Case {
        const char *what;
        const char *data;
        const char *second; // nullptr: the file is not there
        bool namesData;     // else the mark names another file
        const char *result; // the data file afterwards
        const char *message; // the start of it
    };
    // With " 1 3" in "nmsort_1", each redone merge gives " 1 2 3 4". In the first case the data
    // file starts with six elements, so the stale " 5 6" must also be cut off its end.
    const std::vector<Case> cases = {
        {"new bytes followed by stale ones", " 1 2 3 4 5 6", " 2 4", true, " 1 2 3 4",
         "completed \"data\" from \"nmsort_1\" and \"nmsort_2\", which are removed"},
        {"stale bytes that read as the start of the merge", " 1 2 3", " 2 4", true, " 1 2 3 4",
         "completed \"data\""},
        {"written to its end before the mark went", " 1 2 3 4", " 2 4", true, " 1 2 3 4", "completed \"data\""},
        {"a mark that names another file", " 1 2 3 4 5 6", " 2 4", false, " 1 2 3 4 5 6", refused.c_str()},
        {"the other file gone", " 1 2 3 4 5 6", nullptr, true, " 1 2 3 4 5 6",
         "cannot recover into \"data\": \"nmsort_1\" was being merged with \"nmsort_2\", which is gone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("data", c.data);
        writeBytes("nmsort_1", " 1 3");
        if (c.second) writeBytes("nmsort_2", c.second);
        // The identity of "nmsort_1" serves as one that is real but not the data file's. Both
        // files must exist by now for their identities to be read.
        const std::string mark = c.namesData ? identityOf("data") : identityOf("nmsort_1");
        ASSERT_EQ(setxattr("nmsort_1", File::kMergingMark, mark.data(), mark.size(), 0), 0);
        const Status status = recoverLeftovers("data");
        // Searching backwards from position 0 can match only at the very start, so this checks a
        // prefix and allows any ending.
        EXPECT_EQ(status.message().rfind(c.message, 0), 0u) << status.message();
        EXPECT_EQ(readBytes("data"), c.result);
        EXPECT_EQ(exists("nmsort_1"), !status.isOk());
        // The second file survives a refusal only if the case created it; when it was already gone
        // there is nothing to keep.
        EXPECT_EQ(exists("nmsort_2"), !status.isOk() && c.second);
        std::filesystem::remove("nmsort_1");
        std::filesystem::remove("nmsort_2");
    }
}

// The steps build on each other: the completed " 1 2 3 4" is what later makes a lone " 4" count as
// already held.
TEST_F(RecoveryTest, SaysWhatItDid) {
    writeBytes("data", " 1 2");
    EXPECT_EQ(recoverLeftovers("data").message(),
              "there is nothing to recover: neither \"nmsort_1\" nor \"nmsort_2\" is here");
    writeBytes("nmsort_1", " 1 3");
    writeBytes("nmsort_2", " 2 4");
    EXPECT_EQ(recoverLeftovers("data").message(),
              "completed \"data\" from \"nmsort_1\" and \"nmsort_2\", which are removed: it holds all its elements "
              "again, maybe not yet in order");

    writeBytes("nmsort_2", " 4");
    EXPECT_EQ(recoverLeftovers("data").message(),
              "\"data\" holds all its elements; the left-over \"nmsort_2\" is removed");

    writeBytes("nmsort_1", " 5");
    // The data file cannot be read, so nothing shows that the left-over is spare, and it must
    // stay.
    EXPECT_EQ(recoverLeftovers("missing").message(), "cannot read \"missing\": No such file or directory");
    EXPECT_TRUE(exists("nmsort_1"));

    std::filesystem::create_directory("nmsort_2");
    EXPECT_EQ(recoverLeftovers("data").message(), "cannot recover: \"nmsort_2\" is a directory, which no sort made; "
                                                  "move it out of the way: a sort creates its auxiliary files itself");
    // Discarding is all or nothing here: the directory under the second name makes it fail, and
    // the ordinary "nmsort_1" is not removed either.
    EXPECT_EQ(discardLeftovers().code(), Status::Code::Failed);
    EXPECT_TRUE(exists("nmsort_1"));
    std::filesystem::remove("nmsort_2");

    EXPECT_EQ(discardLeftovers().message(), "removed \"nmsort_1\"");
    EXPECT_FALSE(exists("nmsort_1"));
    EXPECT_EQ(discardLeftovers().message(),
              "there is nothing to discard: neither \"nmsort_1\" nor \"nmsort_2\" is here");
}

TEST_F(RecoveryTest, CompletesADataFileWhoseRewriteFailed) {
    File engine;
    ASSERT_TRUE(engine.generateRandom(60000).isOk());
    // Kept in memory as the reference for both later checks: that the failed sort changed the
    // file, and that recovery lost no element.
    const std::string original = readBytes("tmp");
    // In a child whose files may not grow past most of the data file: the distribution fits, the
    // rewrite does not.
    const pid_t child = fork();
    if (child == 0) {
        // By default this signal kills a process that writes past its limit. Ignored, it lets the
        // write fail with "File too large", which the sort can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit applies to each file separately, so the two auxiliary files fit as long as
        // neither comes within 1000 bytes of the full size.
        const rlim_t limit = original.size() - 1000;
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        File limited;
        limited.setName("tmp");
        // _exit ends the child without running the fixture's clean-up or the remaining tests, and
        // its exit code carries the verdict to the parent.
        _exit(limited.newSort().message().find("File too large; the elements are kept in") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The rest makes sense only if the sort failed in the expected way, so the test ends here
    // otherwise.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Written over in part (or cut short, where no mark can be kept): not what it was.
    ASSERT_NE(readBytes("tmp"), original);

    // A new sort must refuse while left-overs are present, because writing over them could lose
    // elements that the data file lacks.
    EXPECT_EQ(engine.newSort().code(), Status::Code::Leftovers);
    const Status recovered = recoverLeftovers("tmp");
    EXPECT_EQ(recovered.message().rfind("completed \"tmp\"", 0), 0u) << recovered.message();
    // Recovery promises all the elements but not their order, so both sides are sorted before they
    // are compared.
    EXPECT_EQ(sortedNumbers(readBytes("tmp")), sortedNumbers(original));
    EXPECT_TRUE(engine.newSort().isOk());
}

} // namespace
