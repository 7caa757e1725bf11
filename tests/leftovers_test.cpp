// Spare copies left behind by a sort or a generation that did not finish: removed by the next
// sort or generation of the same file when they are marked as its copies and it reads whole,
// refused otherwise; removed by recover once the file reads whole, by discard as they are. The
// data file itself is never written by any of them.

#include "file.h"
#include "leftovers.h"
#include "tempdir.h"

#include <cstring>
#include <sys/stat.h>

namespace {

// The tests write bare names such as "data" into the current folder, and the first one counts that
// folder's entries, so each test relies on the fixture to start it in an empty folder.
class LeftoversTest : public TempDirTest {};

// What a test puts under the engine's names before it acts.
struct Leftover {
    // A path relative to the current folder. It may lie in a subfolder, as "sub/nmsort_next" does.
    std::string name;
    std::string bytes;
    std::string markedFor; // the file it is marked as a copy of; empty: no mark
    // Kept as text because the mark holds text. A nullptr leaves the mark out altogether, which is
    // not the same case as a count that disagrees with the file.
    const char *elements = nullptr; // the element count of that file its mark gives, if any
};

// The bytes go first, since an extended attribute can be set only on a file that exists. A failed
// ASSERT in here ends this helper but not the test that called it, which goes on with the files
// made so far.
void makeLeftovers(const std::vector<Leftover> &leftovers) {
    for (const Leftover &leftover : leftovers) {
        writeBytes(leftover.name, leftover.bytes);
        // The full name is built from the folder's, so a mark can also name a file that is not
        // there, as "new" and "other" are not.
        if (!leftover.markedFor.empty()) markAsSpareOf(leftover.name, fullName(".") + "/" + leftover.markedFor);
        if (leftover.elements) {
            // The length leaves out the terminating NUL, so "3" is stored as one byte. The flags
            // of 0 create the attribute or replace an earlier one.
            ASSERT_EQ(setxattr(leftover.name.c_str(), kElementsMark, leftover.elements, std::strlen(leftover.elements), 0),
                      0);
        }
    }
}

// True when every one is still there with its bytes.
bool allKept(const std::vector<Leftover> &leftovers) {
    // The bytes are compared as well as the names, so a copy that was emptied or rewritten counts
    // as lost. An empty list gives true.
    for (const Leftover &leftover : leftovers)
        if (!exists(leftover.name) || readBytes(leftover.name) != leftover.bytes) return false;
    return true;
}

bool noneLeft(const std::vector<Leftover> &leftovers) {
    // One survivor is enough for false. An empty list gives true, as in allKept, so a case without
    // leftovers passes either check.
    for (const Leftover &leftover : leftovers)
        if (exists(leftover.name)) return false;
    return true;
}

// Each case writes "data" and its leftovers, runs one kind of work, then checks one of two
// outcomes. Either all the copies are gone and the result is in place, or all are kept, the data
// is unchanged and the message says why. A case that mixes a known copy with an unknown one must
// keep both.
TEST_F(LeftoversTest, ASortOrGenerationRemovesOnlyCopiesKnownToBeItsOwnFilesWhileTheFileReadsWhole) {
    std::string why;
    // The cases differ mostly in their marks, so nothing could be told apart without extended
    // attributes. GTEST_SKIP also returns from the test.
    if (!marksAreKept(&why)) GTEST_SKIP() << "this file system keeps no extended attributes: " << why;
    enum class Work { Sort, GenerateIntoData, GenerateIntoNew };
    struct Case {
        const char *what;
        std::string data; // the bytes of "data"
        std::vector<Leftover> leftovers;
        Work work;
        Status::Code code;
        // Looked for anywhere in the message, because the names of the copies come before it. The
        // start of the message is checked on its own.
        const char *says; // part of the message of a refusal
    };
    // The element counts decide several cases. With the mark "3" on both copies, " 3 1 2" holds 3
    // elements and the sort goes on, while " 3 1" holds 2 and the copies are kept. For "new",
    // which does not exist, a copy without a count is removed, but one with the count "1" stops
    // the generation.
    const std::vector<Case> cases = {
        {"copies of the data file, which reads whole",
         " 3 1 2",
         {{"nmsort_1", " 3", "data"}, {"nmsort_2", " 1 2", "data"}, {"nmsort_next", " 1 3", "data"}},
         Work::Sort,
         Status::Code::Ok,
         ""},
        {"copies of another file", " 3 1 2", {{"nmsort_1", " 3", "other"}}, Work::Sort, Status::Code::Leftovers,
         "is left over from a sort or a generation that did not finish, and it is not known to be a spare copy of "
         "\"data\""},
        {"copies without a mark", " 3 1 2", {{"nmsort_2", " 3", ""}}, Work::Sort, Status::Code::Leftovers,
         "is left over from a sort or a generation that did not finish, and it is not known to be a spare copy of "
         "\"data\""},
        {"one copy of the data file, one without a mark", " 3 1 2",
         {{"nmsort_1", " 3", "data"}, {"nmsort_next", " 1 2 3", ""}}, Work::Sort, Status::Code::Leftovers,
         "not known to be spare copies"},
        {"copies of a data file that does not read whole", " 3 x 2", {{"nmsort_1", " 3", "data"}}, Work::Sort,
         Status::Code::Leftovers,
         "a spare copy of \"data\", which does not read whole (the number at byte 4 (\"x\") is not a whole number)"},
        {"copies of a file a generation replaces", " 3 1 2", {{"nmsort_next", " 5 5", "data"}},
         Work::GenerateIntoData, Status::Code::Ok, ""},
        {"copies that give the data file's number of elements", " 3 1 2",
         {{"nmsort_1", " 3 1", "data", "3"}, {"nmsort_next", " 1 2 3", "data", "3"}}, Work::Sort, Status::Code::Ok,
         ""},
        {"copies of a data file that lost elements", " 3 1",
         {{"nmsort_1", " 3 1", "data", "3"}, {"nmsort_next", " 1 2 3", "data", "3"}}, Work::Sort,
         Status::Code::Leftovers,
         "spare copies of \"data\", which holds 2 elements where every version of it held 3"},
        {"copies that disagree on the data file's number of elements", " 3 1 2",
         {{"nmsort_1", " 3 1", "data", "2"}, {"nmsort_next", " 1 2 3", "data", "3"}}, Work::Sort,
         Status::Code::Leftovers, "which has copies that disagree on its number of elements"},
        {"copies of a data file that was emptied", "", {{"nmsort_next", " 1 2 3", "data", "3"}}, Work::Sort,
         Status::Code::Leftovers, "which holds 0 elements where every version of it held 3"},
        {"partial copies of a file that is gone", " 3 1 2", {{"nmsort_next", " 5", "new"}}, Work::GenerateIntoNew,
         Status::Code::Ok, ""},
        {"copies of a file that is gone, once a sort had counted it", " 3 1 2",
         {{"nmsort_1", " 5", "new", "1"}}, Work::GenerateIntoNew, Status::Code::Leftovers,
         "a spare copy of \"new\", which is gone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("data", c.data);
        makeLeftovers(c.leftovers);
        Status status;
        // Declared outside the switch because a declaration with a constructor may not be jumped
        // over by the later case labels. The generation cases leave it unused.
        File engine;
        switch (c.work) {
        case Work::Sort:
            engine.setName("data");
            status = engine.newSort();
            break;
        case Work::GenerateIntoData:
            // A reverse file of 4 elements reads " 4 3 2 1", which the check of the result below
            // relies on.
            status = generateTestFile(TestFile::Reverse, "data", 4);
            break;
        case Work::GenerateIntoNew:
            status = generateTestFile(TestFile::Reverse, "new", 4);
            break;
        }
        EXPECT_EQ(status.code(), c.code) << status.message();
        if (c.code == Status::Code::Ok) {
            EXPECT_TRUE(noneLeft(c.leftovers));
            // Only GenerateIntoNew writes to another name. A sort of " 3 1 2" must give " 1 2 3",
            // and either generation must give the four descending numbers.
            EXPECT_EQ(readBytes(c.work == Work::GenerateIntoNew ? "new" : "data"),
                      c.work == Work::Sort ? " 1 2 3" : " 4 3 2 1");
            // Takes away what GenerateIntoNew made, so that "data" is the one entry left for the
            // count at the end. Where "new" does not exist, remove() just returns false.
            std::filesystem::remove("new");
        } else {
            // The one generation that is refused writes "new", so the second prefix can name it
            // outright. A refused generation into "data" would need a prefix of its own.
            const std::string verb = c.work == Work::Sort ? "cannot sort \"data\": " : "cannot write \"new\": ";
            // rfind with position 0 can match only at the start, so this is a test for a prefix.
            EXPECT_EQ(status.message().rfind(verb, 0), 0u) << status.message();
            EXPECT_NE(status.message().find(c.says), std::string::npos) << status.message();
            EXPECT_TRUE(allKept(c.leftovers));
            EXPECT_EQ(readBytes("data"), c.data);
            EXPECT_FALSE(exists("new"));
        }
        // Copies that were kept would otherwise be met by the next case. Those already removed
        // make remove() return false without an error.
        for (const Leftover &leftover : c.leftovers) std::filesystem::remove(leftover.name);
        // Nothing else was left behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
    }
}

// Here most leftovers carry no mark, so recover has to judge by their contents and by the data
// file. Each case checks the message, the status, whether the copies went or stayed, and that the
// data file still has exactly the bytes it was given.
TEST_F(LeftoversTest, RecoverRemovesTheCopiesOnlyOnceTheFileReadsWholeAndNeverWritesIt) {
    std::filesystem::create_directory("sub");
    struct Case {
        const char *what;
        const char *file;  // what recover is given
        const char *bytes; // of that file; nullptr: it is not there
        std::vector<Leftover> leftovers;
        bool removed;
        // Compared as a prefix, so a case may stop before the part it does not care about. The
        // number past 32 bits, for one, leaves out the byte position.
        const char *says; // the message, or its start
    };
    // Not const, because the cases with binary bytes are added in a loop below.
    std::vector<Case> cases = {
        {"a file that reads whole", "data", " 3 1 2", {{"nmsort_1", " 3", ""}, {"nmsort_2", " 2", ""}}, true,
         "\"data\" reads whole; removed the spare copies \"nmsort_1\" and \"nmsort_2\""},
        {"loosely written, still whole", "data", "3\n1\t2\n", {{"nmsort_next", " 1 2 3", ""}}, true,
         "\"data\" reads whole; removed the spare copies \"nmsort_next\""},
        {"the next version beside a file in another folder", "sub/data", " 3 1 2",
         {{"nmsort_1", " 3", ""}, {"sub/nmsort_next", " 1", ""}}, true,
         "\"sub/data\" reads whole; removed the spare copies \"nmsort_1\" and \"sub/nmsort_next\""},
        {"a file that does not read whole", "data", " 3 1 2x", {{"nmsort_1", " 3 1", ""}, {"nmsort_next", " 1", ""}},
         false,
         "cannot recover into \"data\": it does not read whole (the number at byte 6 (\"2x\") is not a whole number); "
         "\"nmsort_1\" and \"nmsort_next\" are kept (discarding them removes them as they are)"},
        {"a number past 32 bits", "data", " 3 4294967296", {{"nmsort_2", " 3", ""}}, false,
         "cannot recover into \"data\": it does not read whole"},
        {"a file that is not there", "data", nullptr, {{"nmsort_1", " 3", ""}}, false,
         "cannot read \"data\": No such file or directory"},
        {"a name kept for the sort's own files", "nmsort_1", " 3", {{"nmsort_1", " 3", ""}}, false,
         "cannot recover into \"nmsort_1\": the name \"nmsort_1\" is kept for the sort's own files"},
        {"nothing to recover", "data", " 3 1 2", {}, false, "there is nothing to recover: no spare copies are here"},
        {"a file of someone else's under the name", "data", " 3 1 2",
         {{"nmsort_1", " 3", ""}, {"nmsort_2", "my notes", ""}}, false,
         "cannot recover into \"data\": \"nmsort_2\" holds something else than numbers, so it is no spare copy; "
         "move it out of the way"},
        {"copies cut in the middle of a number", "data", " 3 1 2", {{"nmsort_1", " 3 -", ""}, {"nmsort_2", " 21474836", ""}},
         true, "\"data\" reads whole; removed the spare copies"},
        {"the version replaced, left under its second name", "data", " 3 1 2", {{"nmsort_previous", " 2 3 1", ""}},
         true, "\"data\" reads whole; removed the spare copies \"nmsort_previous\""},
    };
    // Binary bytes among numbers are no spare copy either, however few: a NUL, control
    // characters that are not white space, DEL, and bytes beyond ASCII.
    for (const std::string &bytes : {std::string(" 3\0 1", 5), std::string(" 3 \x01", 4), std::string("\x1b[2J 1"),
                                     std::string(" 1 2\x7f"), std::string(" 1\xc2\xa0" "2"), std::string("\xff 3")}) {
        // A good "nmsort_1" stands beside each bad "nmsort_2", and both must stay, so one unfit
        // file stops the removal of all. The explicit lengths above matter where a NUL is among
        // the bytes: " 3\0 1" has 5 bytes, and without the length the string would end after the
        // 3.
        cases.push_back({"binary bytes", "data", " 3 1 2", {{"nmsort_1", " 3 1", ""}, {"nmsort_2", bytes, ""}}, false,
                         "cannot recover into \"data\": \"nmsort_2\" holds something else than numbers, so it is no "
                         "spare copy; move it out of the way"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bytes) writeBytes(c.file, c.bytes);
        // In the case where recover is given "nmsort_1" itself, this writes that file a second
        // time with the same bytes " 3", so the order of the two writes does not matter.
        makeLeftovers(c.leftovers);
        const Status status = recoverLeftovers(c.file);
        EXPECT_EQ(status.message().rfind(c.says, 0), 0u) << status.message();
        // Having nothing to recover counts as success although nothing was removed, hence the
        // second condition. All the other cases succeed exactly when the copies go.
        EXPECT_EQ(status.isOk(), c.removed || c.leftovers.empty());
        EXPECT_TRUE(c.removed ? noneLeft(c.leftovers) : allKept(c.leftovers));
        // When the file is "nmsort_1" it is also one of the leftovers, and allKept has compared
        // its bytes already. The conversion to std::string makes this a comparison of text and not
        // of two pointers.
        if (c.bytes && std::string(c.file) != "nmsort_1") {
            EXPECT_EQ(readBytes(c.file), c.bytes);
        }
        for (const Leftover &leftover : c.leftovers) std::filesystem::remove(leftover.name);
        std::filesystem::remove(c.file);
    }
}

TEST_F(LeftoversTest, AGenerationIntoADeviceRemovesNoCopies) {
    // A device cannot be read back to prove anything, so nothing is its spare copy, not even a
    // file whose mark names no file at all.
    std::string why;
    if (!marksAreKept(&why)) GTEST_SKIP() << "this file system keeps no extended attributes: " << why;
    writeBytes("nmsort_1", " 3");
    ASSERT_EQ(setxattr("nmsort_1", kSpareMark, "", 0, 0), 0);
    const Status status = generateTestFile(TestFile::Reverse, "/dev/null", 4);
    EXPECT_EQ(status.code(), Status::Code::Leftovers) << status.message();
    EXPECT_NE(status.message().find("it is not known to be a spare copy of \"/dev/null\""), std::string::npos)
        << status.message();
    EXPECT_EQ(readBytes("nmsort_1"), " 3");
}

// These refusals rest on the marks. The unmarked copies of the test above would be removed beside
// the same readable data file.
TEST_F(LeftoversTest, RecoverKeepsCopiesOfAnotherFileAndCopiesOfADamagedOne) {
    std::string why;
    if (!marksAreKept(&why)) GTEST_SKIP() << "this file system keeps no extended attributes: " << why;
    struct Case {
        const char *what;
        const char *data;
        std::vector<Leftover> leftovers;
        const char *says;
    };
    // In the second case " 1 2" reads whole, yet it holds 2 elements where both marks say 3.
    // Reading whole is therefore not enough when a count is known.
    const std::vector<Case> cases = {
        {"a copy of another file", " 3 1 2", {{"nmsort_1", " 3", "other"}},
         "cannot recover into \"data\": \"nmsort_1\" is a spare copy of \""},
        {"copies of a file that lost elements since", " 1 2",
         {{"nmsort_1", " 3 1", "data", "3"}, {"nmsort_next", " 1 2", "data", "3"}},
         "cannot recover into \"data\": it holds 2 elements where every version of it held 3; \"nmsort_1\" and "
         "\"nmsort_next\" are kept (discarding them removes them as they are)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("data", c.data);
        makeLeftovers(c.leftovers);
        const Status status = recoverLeftovers("data");
        // Recover reports a refusal as Failed, where a sort that meets leftovers reports
        // Leftovers. Callers can tell the two apart by the code.
        EXPECT_EQ(status.code(), Status::Code::Failed);
        EXPECT_EQ(status.message().rfind(c.says, 0), 0u) << status.message();
        EXPECT_TRUE(allKept(c.leftovers));
        EXPECT_EQ(readBytes("data"), c.data);
        for (const Leftover &leftover : c.leftovers) std::filesystem::remove(leftover.name);
    }
}

// Each round puts a regular "nmsort_1" beside one entry of another kind under one of the engine's
// names. Recover and discard must both refuse, and the regular file must stay too, so nothing is
// removed before all the names have been looked at.
TEST_F(LeftoversTest, WhatNoSortMadeIsNeverRemoved) {
    writeBytes("data", " 3 1 2");
    writeBytes("other", " 7");
    // The first part is both the trace and a piece of the expected message: "a FIFO" must turn up
    // as " is a FIFO, which no sort made".
    const std::vector<std::pair<std::string, std::function<void()>>> kinds = {
        {"a FIFO", [] { ASSERT_EQ(mkfifo("nmsort_2", 0600), 0); }},
        {"a directory", [] { std::filesystem::create_directory("nmsort_next"); }},
        {"a symbolic link", [] { std::filesystem::create_symlink("other", "nmsort_16"); }},
    };
    for (const auto &[kind, make] : kinds) {
        SCOPED_TRACE(kind);
        writeBytes("nmsort_1", " 3");
        make();
        // Both calls are made before either result is checked, so the discard meets the folder
        // just as the recover left it.
        const Status recovered = recoverLeftovers("data");
        const Status discarded = discardLeftovers();
        for (const Status &status : {recovered, discarded}) {
            EXPECT_EQ(status.code(), Status::Code::Failed);
            EXPECT_NE(status.message().find(" is " + kind + ", which no sort made"), std::string::npos)
                << status.message();
        }
        EXPECT_EQ(readBytes("nmsort_1"), " 3");
        // The symbolic link points to "other", so this shows that its target was not touched
        // through the link.
        EXPECT_EQ(readBytes("other"), " 7");
        // Only one of these exists in a round, and remove() returns false for the others. For the
        // link it removes the link itself and not "other".
        for (const char *name : {"nmsort_2", "nmsort_next", "nmsort_16"}) std::filesystem::remove(name);
    }
    EXPECT_EQ(readBytes("data"), " 3 1 2");
}

TEST_F(LeftoversTest, CopiesLeftMidMergeByTheEarlierInPlaceSortAreKept) {
    // An earlier version rewrote the data file in place under this mark; the file then lacked
    // elements that only the two auxiliary files held, so it reading whole proves nothing.
    std::string why;
    if (!marksAreKept(&why)) GTEST_SKIP() << "this file system keeps no extended attributes: " << why;
    writeBytes("data", " 1 2");
    writeBytes("nmsort_1", " 1 3");
    writeBytes("nmsort_2", " 2 4");
    // The mark sits on "nmsort_1" alone, yet the message must name both files. The length 5 is
    // that of "1:2:3" without its NUL.
    ASSERT_EQ(setxattr("nmsort_1", "user.nmsort.merging", "1:2:3", 5, 0), 0);
    const Status status = recoverLeftovers("data");
    EXPECT_EQ(status.code(), Status::Code::Failed);
    EXPECT_NE(status.message().find("left by an earlier version of nmsort while it rewrote a data file in place"),
              std::string::npos)
        << status.message();
    // The command joins the two files into " 1 3 2 4", which has all four numbers, while "data"
    // holds only 1 and 2. Removing the copies here would lose 3 and 4.
    EXPECT_NE(status.message().find("\"cat nmsort_1 nmsort_2 > FILE\""), std::string::npos);
    EXPECT_EQ(readBytes("nmsort_1"), " 1 3");
    EXPECT_EQ(readBytes("nmsort_2"), " 2 4");
    File engine;
    engine.setName("data");
    // A sort has to refuse as well, and "data" must keep its bytes, since sorting it would make a
    // finished file out of half the elements.
    EXPECT_EQ(engine.newSort().code(), Status::Code::Leftovers);
    EXPECT_EQ(readBytes("data"), " 1 2");
}

// Discard does not judge contents. " 3 x" is not whole and "nmsort_next" is empty, yet both go,
// and no data file is named or needed.
TEST_F(LeftoversTest, DiscardRemovesTheCopiesOfTheWorkingFolderAsTheyAre) {
    std::filesystem::create_directory("sub");
    writeBytes("nmsort_1", " 3 x");
    writeBytes("nmsort_15", " 4");
    writeBytes("nmsort_next", "");
    writeBytes("sub/nmsort_next", " 5");
    Status status = discardLeftovers();
    EXPECT_TRUE(status.isOk());
    EXPECT_EQ(status.message(), "removed \"nmsort_1\", \"nmsort_15\" and \"nmsort_next\"");
    EXPECT_FALSE(exists("nmsort_1") || exists("nmsort_15") || exists("nmsort_next"));
    EXPECT_EQ(readBytes("sub/nmsort_next"), " 5"); // another folder's: not these
    // The first call removed all it could, so the second finds nothing, although "sub/nmsort_next"
    // still exists.
    status = discardLeftovers();
    EXPECT_EQ(status.message(), "there is nothing to discard: no spare copies are here");
}

TEST_F(LeftoversTest, AKillDuringAReplaceByRenameLeavesASecondNameThatTheNextSortRemoves) {
    // Where names cannot be exchanged, the data file takes the second name "nmsort_previous" for
    // the instant of the rename. Killed then, the file has two names, and carries the marks of a
    // spare copy: the next sort or generation takes the second name away and goes on.
    std::string why;
    if (!marksAreKept(&why)) GTEST_SKIP() << "this file system keeps no extended attributes: " << why;
    for (const bool generate : {false, true}) {
        SCOPED_TRACE(generate ? "generation" : "sort");
        writeBytes("data", " 3 1 2");
        // A hard link is a second name for the same file, and extended attributes belong to the
        // file. The marks set through "data" below are therefore seen through "nmsort_previous"
        // too.
        ASSERT_EQ(link("data", "nmsort_previous"), 0);
        markAsSpareOf("data", fullName("data"));
        ASSERT_EQ(setxattr("data", kElementsMark, "3", 1, 0), 0);
        // The lambda is called only when the other branch is not taken, so each round does one
        // kind of work. Its File is destroyed before the checks begin.
        const Status status = generate ? generateTestFile(TestFile::Reverse, "data", 4) : [] {
            File engine;
            engine.setName("data");
            return engine.newSort();
        }();
        ASSERT_TRUE(status.isOk()) << status.message();
        EXPECT_EQ(readBytes("data"), generate ? " 4 3 2 1" : " 1 2 3");
        EXPECT_FALSE(exists("nmsort_previous"));
        // The marks must not outlive the work: a data file that still carried them would look like
        // a spare copy of itself.
        EXPECT_EQ(spareMarkOf("data"), "none");
        struct stat info;
        ASSERT_EQ(stat("data", &info), 0);
        // One link left confirms that no further name, under whatever spelling, still points to
        // the file.
        EXPECT_EQ(info.st_nlink, 1u);
    }

    // A second name of the engine's own is taken away; any other one stays, and the sort refuses.
    writeBytes("data", " 3 1 2");
    // "mine" is no name of the engine's. Replacing "data" by a rename would leave the old,
    // unsorted contents under "mine", so the sort refuses instead of parting the two names.
    ASSERT_EQ(link("data", "mine"), 0);
    File engine;
    engine.setName("data");
    EXPECT_EQ(engine.newSort().message(), "cannot sort \"data\": it has 2 names (hard links), and the sorted file "
                                          "would take the place of this one only; sort a copy, or remove the other "
                                          "names first");
    EXPECT_TRUE(exists("mine"));
}

} // namespace
