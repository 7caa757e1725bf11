// A sorted or generated file is a new file that takes the old one's place: it must come with
// everything the old one had, its owner and group, its permission bits, its access control list
// and its other extended attributes, and a sort that cannot give it all of them must refuse before
// its first pass, changing nothing.

#include "attributes.h"
#include "benchmark.h"
#include "file.h"
#include "tempdir.h"

#include <cstdint>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <ostream>
#include <random>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <tuple>
#include <unistd.h>

namespace {

// What a file must keep: its owner, group, permission bits and extended attributes (the
// engine's marks aside).
struct Kept {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::map<std::string, std::string> attributes;

    bool operator==(const Kept &other) const {
        return uid == other.uid && gid == other.gid && mode == other.mode && attributes == other.attributes;
    }
};

void PrintTo(const Kept &kept, std::ostream *out) {
    *out << "owner " << kept.uid << ", group " << kept.gid << ", mode " << std::oct << kept.mode << std::dec;
    for (const auto &[name, value] : kept.attributes) *out << ", " << name << " (" << value.size() << " bytes)";
}

Kept keptOf(const std::string &name) {
    Kept kept;
    struct stat info;
    EXPECT_EQ(lstat(name.c_str(), &info), 0) << name;
    kept.uid = info.st_uid;
    kept.gid = info.st_gid;
    kept.mode = info.st_mode & 07777;
    char names[65536];
    const ssize_t size = llistxattr(name.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const std::string attribute = names + at;
        if (attribute == kSpareMark || attribute == kElementsMark) continue;
        char value[65536];
        const ssize_t length = lgetxattr(name.c_str(), attribute.c_str(), value, sizeof value);
        EXPECT_GE(length, 0) << attribute;
        kept.attributes[attribute] = std::string(value, static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
    }
    return kept;
}

// The value of an access control list as the kernel keeps it in "system.posix_acl_access" (or
// "_default"): version 2, then each entry's tag, permissions and id, sorted by tag and id.
enum Tag : std::uint16_t { UserObj = 0x01, User = 0x02, GroupObj = 0x04, Group = 0x08, Mask = 0x10, Other = 0x20 };
std::string accessList(const std::vector<std::tuple<Tag, int, std::uint32_t>> &entries) {
    std::string value;
    const auto put = [&value](std::uint64_t number, int bytes) {
        for (int i = 0; i < bytes; ++i) value += static_cast<char>((number >> (8 * i)) & 0xff);
    };
    put(2, 4);
    for (const auto &[tag, permissions, id] : entries) {
        put(tag, 2);
        put(static_cast<std::uint64_t>(permissions), 2);
        put(tag == User || tag == Group ? id : 0xffffffffu, 4);
    }
    return value;
}

constexpr const char *kAccessList = "system.posix_acl_access";
constexpr const char *kDefaultList = "system.posix_acl_default";

// A file of mode 0600 shared, read and write, with one other user: the case of a sort that used to
// give the group that access and shut the user out.
const std::string kSharedWithOneUser =
    accessList({{UserObj, 6, 0}, {User, 6, 12345}, {GroupObj, 0, 0}, {Mask, 6, 0}, {Other, 0, 0}});

// True when the working directory's file system keeps access control lists; else `why` says.
bool listsAreKept(std::string *why) {
    writeBytes("probe", "");
    const bool kept = setxattr("probe", kAccessList, kSharedWithOneUser.data(), kSharedWithOneUser.size(), 0) == 0;
    if (!kept) *why = std::strerror(errno);
    std::filesystem::remove("probe");
    return kept;
}

std::string randomData(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<long long> values(static_cast<std::size_t>(count));
    for (long long &value : values) value = static_cast<long long>(rng() % 20001) - 10000;
    return asText(values);
}

bool anyLeftovers() {
    for (int i = 0; i < kMaxAuxFiles; ++i)
        if (exists(auxName(i))) return true;
    return exists(kSpareName) || exists(kPreviousName);
}

void set(const std::string &file, const std::string &attribute, const std::string &value) {
    ASSERT_EQ(setxattr(file.c_str(), attribute.c_str(), value.data(), value.size(), 0), 0)
        << attribute << ": " << std::strerror(errno);
}

class AttributesTest : public TempDirTest {
protected:
    // Gives `file` what a file in use may carry: an access control list where the file system
    // keeps them, user attributes (one of binary bytes), and as root an owner and a group other
    // than the process's and a "trusted." attribute.
    void dress(const std::string &file) {
        set(file, "user.comment", "the June figures");
        set(file, "user.xdg.tags", std::string("red\0blue\xff", 9));
        // A person's own attribute that merely begins as the engine's marks do.
        set(file, "user.nmsort.note", "mine");
        if (lists) set(file, kAccessList, kSharedWithOneUser);
        if (root) {
            set(file, "trusted.origin", "export");
            ASSERT_EQ(chown(file.c_str(), 12345, 54321), 0);
        }
        ASSERT_EQ(chmod(file.c_str(), 0660), 0);
    }

    // Sorts "data", written from `input`, with `method`: sorted, with what it had before, and
    // nothing left beside it.
    void expectSortedKeeping(const SortMethod &method, const std::string &input, const Kept &before) {
        File engine;
        engine.setName("data");
        engine.setMethod(method);
        const Status status = engine.newSort();
        ASSERT_TRUE(status.isOk()) << status.message();
        EXPECT_EQ(keptOf("data"), before);
        EXPECT_EQ(readBytes("data"), asText(sortedNumbers(input)));
        EXPECT_FALSE(anyLeftovers());
    }

    void SetUp() override {
        TempDirTest::SetUp();
        std::string why;
        if (!marksAreKept(&why)) GTEST_SKIP() << "this file system keeps no extended attributes: " << why;
        lists = listsAreKept(&listsMissing);
        root = geteuid() == 0;
    }

    bool lists = false;
    std::string listsMissing;
    bool root = false;
};

// Every way a new version takes the data file's place (exchanged, or renamed over it where names
// cannot be exchanged), after one merge or many, with each kind of method.
TEST_F(AttributesTest, TheSortedFileKeepsItsOwnerModeAccessListAndAttributes) {
    const std::vector<SortMethod> methods = {SortMethod(), SortMethod::balanced(5, RunKind::Replacement, 100),
                                             SortMethod::polyphase(3)};
    for (const bool exchange : {true, false}) {
        DataFile::useExchange(exchange);
        for (const SortMethod &method : methods) {
            for (const int size : {2, 3000}) {
                SCOPED_TRACE(std::string(exchange ? "exchanged, " : "renamed, ") + method.describe() + ", " +
                             std::to_string(size) + " elements");
                const std::string input = randomData(size, static_cast<unsigned>(size));
                writeBytes("data", input);
                dress("data");
                expectSortedKeeping(method, input, keptOf("data"));
                if (HasFatalFailure()) return;
                EXPECT_EQ(spareMarkOf("data"), "none");
                std::filesystem::remove("data");
            }
        }
    }
    DataFile::useExchange(true);
}

TEST_F(AttributesTest, AFileSharedWithOneUserStaysSharedWithThatUserOnly) {
    // Mode 0600 and an entry giving one other user read and write: once sorted, the list is the
    // same to the byte, so the group does not get that access, nor does the user lose it.
    if (!lists) GTEST_SKIP() << "this file system keeps no access control lists: " << listsMissing;
    writeBytes("data", " 3 1 2");
    ASSERT_EQ(chmod("data", 0600), 0);
    set("data", kAccessList, kSharedWithOneUser);
    File engine;
    engine.setName("data");
    ASSERT_TRUE(engine.newSort().isOk());
    const Kept after = keptOf("data");
    ASSERT_EQ(after.attributes.count(kAccessList), 1u);
    EXPECT_EQ(after.attributes.at(kAccessList), kSharedWithOneUser);
    // The group bits show the list's mask; the group's own entry still grants nothing.
    EXPECT_EQ(after.mode, 0660u);
    EXPECT_EQ(readBytes("data"), " 1 2 3");
}

TEST_F(AttributesTest, AGenerationKeepsWhatTheFileItReplacesHad) {
    // The content is new, the file the same to its owner and to those it is shared with.
    writeBytes("data", " 1 2 3");
    dress("data");
    Kept before = keptOf("data");
    ASSERT_TRUE(generateTestFile(TestFile::Reverse, "data", 5).isOk());
    EXPECT_EQ(keptOf("data"), before);
    EXPECT_EQ(readBytes("data"), " 5 4 3 2 1");

    // The window's and the benchmark's "tmp" alike.
    writeBytes("tmp", " 1 2 3");
    dress("tmp");
    before = keptOf("tmp");
    File engine;
    ASSERT_TRUE(engine.generateRandom(50).isOk());
    EXPECT_EQ(keptOf("tmp"), before);
    ASSERT_TRUE(runBenchmark(engine, {100}, {}).isOk());
    EXPECT_EQ(keptOf("tmp"), before);
    EXPECT_FALSE(anyLeftovers());
}

TEST_F(AttributesTest, TheSortedFileHasWhatTheFileHasWhenItIsReplaced) {
    // Attributes set or removed during a sort are those of the sorted file.
    writeBytes("data", randomData(20000, 3));
    dress("data");
    Kept expected;
    int merges = 0;
    SortControl control;
    control.passDone = [&](const PassEvent &event) {
        if (event.phase != Phase::Merge || ++merges != 2) return;
        set("data", "user.added", "later");
        ASSERT_EQ(removexattr("data", "user.comment"), 0);
        if (lists) {
            ASSERT_EQ(removexattr("data", kAccessList), 0);
        }
        ASSERT_EQ(chmod("data", 0604), 0);
        expected = keptOf("data");
    };
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "exchanged" : "renamed");
        DataFile::useExchange(exchange);
        merges = 0;
        File engine;
        engine.setName("data");
        engine.setControl(control);
        ASSERT_TRUE(engine.newSort().isOk());
        ASSERT_GT(merges, 3);
        EXPECT_EQ(keptOf("data"), expected);
        EXPECT_EQ(expected.attributes.count("user.comment"), 0u);
        EXPECT_FALSE(anyLeftovers());
        writeBytes("data", randomData(20000, 4));
        dress("data");
    }
    DataFile::useExchange(true);
}

TEST_F(AttributesTest, AFolderDefaultListIsNotGivenToASortedFileWithoutOne) {
    // A file made in a folder with a default access control list inherits it; the new versions
    // of a data file that has none must not.
    if (!lists) GTEST_SKIP() << "this file system keeps no access control lists: " << listsMissing;
    std::filesystem::create_directory("shared");
    const std::string inherited =
        accessList({{UserObj, 7, 0}, {User, 4, 12345}, {GroupObj, 5, 0}, {Mask, 5, 0}, {Other, 0, 0}});
    set("shared", kDefaultList, inherited);
    writeBytes("shared/data", randomData(5000, 5));
    ASSERT_EQ(removexattr("shared/data", kAccessList), 0);
    ASSERT_EQ(chmod("shared/data", 0640), 0);
    const Kept before = keptOf("shared/data");
    ASSERT_EQ(before.attributes.count(kAccessList), 0u);
    for (const bool exchange : {true, false}) {
        DataFile::useExchange(exchange);
        File engine;
        engine.setName("shared/data");
        ASSERT_TRUE(engine.newSort().isOk());
        EXPECT_EQ(keptOf("shared/data"), before);
        ASSERT_TRUE(generateTestFile(TestFile::Random, "shared/data", 10).isOk());
        EXPECT_EQ(keptOf("shared/data"), before);
    }
    DataFile::useExchange(true);
}

TEST_F(AttributesTest, ANewFileGetsWhatItsFolderGivesEveryNewFile) {
    // A generation into a name that does not exist makes a file as any program would: the umask
    // applies, or, in a folder with a default access control list, that list (which the umask
    // does not narrow). What open(O_CREAT, 0666) makes beside it is what it must get.
    struct Case {
        const char *what;
        mode_t umask;
        std::string defaultList; // empty: none
    };
    const std::vector<Case> cases = {
        {"umask 022", 022, ""},
        {"umask 077", 077, ""},
        {"a default list that shuts others out and lets one user write", 022,
         accessList({{UserObj, 7, 0}, {User, 6, 12345}, {GroupObj, 4, 0}, {Mask, 6, 0}, {Other, 0, 0}})},
    };
    const mode_t previousMask = umask(022);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.defaultList.empty() && !lists) continue;
        std::filesystem::create_directory("folder");
        if (!c.defaultList.empty()) set("folder", kDefaultList, c.defaultList);
        umask(c.umask);
        const int made = open("folder/made", O_WRONLY | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(made, 0);
        close(made);
        ASSERT_TRUE(generateTestFile(TestFile::Reverse, "folder/data", 3).isOk());
        umask(022);
        EXPECT_EQ(keptOf("folder/data"), keptOf("folder/made"));
        EXPECT_EQ(readBytes("folder/data"), " 3 2 1");
        std::filesystem::remove_all("folder");
    }
    umask(previousMask);
}

TEST_F(AttributesTest, WhatTheSortingUserCannotGiveIsRefusedBeforeTheFirstPass) {
    if (!root) GTEST_SKIP() << "files of other owners and attributes only root may set need root to be made";
    // The folder belongs to the unprivileged user ("nobody", 65534) who sorts, and lets it write;
    // each file is one it may read and write, but whose new version it cannot make the same.
    struct Case {
        const char *what;
        std::function<void()> make;
        std::string lost; // what the message says it cannot give; empty: the sort works
    };
    // A capability set, CAP_CHOWN permitted: any valid "security.capability" value, which only
    // root may set.
    const std::string capability("\x00\x00\x00\x02\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);
    const std::vector<Case> cases = {
        {"another owner's file, written through its group",
         [] { ASSERT_EQ(chown("data", 12345, 65534), 0); ASSERT_EQ(chmod("data", 0660), 0); },
         "its owner (uid 12345)"},
        {"another owner's file, written through an access control list entry",
         [] {
             ASSERT_EQ(chown("data", 12345, 12345), 0);
             ASSERT_EQ(chmod("data", 0600), 0);
             set("data", kAccessList,
                 accessList({{UserObj, 6, 0}, {User, 6, 65534}, {GroupObj, 0, 0}, {Mask, 6, 0}, {Other, 0, 0}}));
         },
         "its owner (uid 12345)"},
        {"its own file, of a group it is not in", [] { ASSERT_EQ(chown("data", 65534, 54321), 0); },
         "its group (gid 54321)"},
        {"its own file, with an attribute only root may set",
         [&] {
             ASSERT_EQ(chown("data", 65534, 65534), 0);
             set("data", "security.capability", capability);
         },
         "its extended attribute \"security.capability\""},
        {"its own file, shared with another user and tagged",
         [this] {
             ASSERT_EQ(chown("data", 65534, 65534), 0);
             ASSERT_EQ(chmod("data", 0600), 0);
             set("data", "user.comment", "mine");
             if (lists) set("data", kAccessList, kSharedWithOneUser);
         },
         ""},
    };
    const std::string input = randomData(3000, 7);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("data", input);
        c.make();
        if (HasFatalFailure()) return;
        const Kept before = keptOf("data");
        const std::string outcome = asUnprivileged([] {
            int passes = 0;
            SortControl control;
            control.passDone = [&](const PassEvent &) { ++passes; };
            File engine;
            engine.setName("data");
            engine.setControl(control);
            const Status sorted = engine.newSort();
            if (sorted.isOk()) return std::string("sorted");
            const Status generated = generateTestFile(TestFile::Reverse, "data", 5);
            return sorted.message() + "\n" + generated.message() + "\n" + std::to_string(passes) + " passes";
        });
        if (c.lost.empty()) {
            EXPECT_EQ(outcome, "sorted");
            EXPECT_EQ(readBytes("data"), asText(sortedNumbers(input)));
        } else {
            const std::string reason = ": its new version cannot be given " + c.lost + ": Operation not permitted";
            EXPECT_EQ(outcome, "cannot sort \"data\"" + reason + "\ncannot write \"data\"" + reason + "\n0 passes");
            EXPECT_EQ(readBytes("data"), input);
        }
        EXPECT_EQ(keptOf("data"), before);
        EXPECT_FALSE(anyLeftovers());
        // Nothing else was made.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
        std::filesystem::remove("data");
    }
}

TEST_F(AttributesTest, AFileWhoseAttributesFillTheirRoomIsSortedWithAllOfThem) {
    // Where the file system keeps a file's extended attributes in a room of fixed size (one
    // block on ext4), the engine's marks give way to the file's own attributes.
    const std::string input = randomData(3000, 13);
    writeBytes("data", input);
    // Long values while they fit, then shorter and one-byte ones to the last byte.
    int count = 0;
    for (const std::size_t size : {100, 10, 1}) {
        const std::string value(size, 'v');
        while (count < 2000 && setxattr("data", ("user.k" + std::to_string(count)).c_str(), value.data(), size, 0) == 0)
            ++count;
    }
    if (count == 2000) GTEST_SKIP() << "this file system has room for more extended attributes than the test sets";
    const Kept before = keptOf("data");
    ASSERT_EQ(before.attributes.size(), static_cast<std::size_t>(count));
    for (const SortMethod &method : {SortMethod(), SortMethod::polyphase(4, RunKind::Replacement, 100)}) {
        SCOPED_TRACE(method.describe());
        expectSortedKeeping(method, input, before);
        if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(generateTestFile(TestFile::Reverse, "data", 6).isOk());
    EXPECT_EQ(keptOf("data"), before);
}

constexpr int kNoAtimeNoDump = FS_NOATIME_FL | FS_NODUMP_FL;

TEST_F(AttributesTest, TheSortedFileKeepsItsInodeFlagsAndGetsNoneOfItsFolders) {
    writeBytes("probe", " 1");
    if (!changeInodeFlags("probe", kNoAtimeNoDump))
        GTEST_SKIP() << "this file system or process cannot set the no-atime and no-dump flags";
    std::filesystem::remove("probe");
    // A file marked not to be dumped and its access times not kept; then one in a folder whose
    // files inherit "no access times" but that was made without it.
    std::filesystem::create_directory("folder");
    const std::string input = randomData(3000, 11);
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "exchanged" : "renamed");
        DataFile::useExchange(exchange);
        writeBytes("data", input);
        ASSERT_TRUE(changeInodeFlags("data", kNoAtimeNoDump));
        File engine;
        engine.setName("data");
        engine.setMethod(SortMethod::balanced(4, RunKind::Replacement, 50));
        ASSERT_TRUE(engine.newSort().isOk());
        EXPECT_EQ(inodeFlagsOf("data") & kNoAtimeNoDump, kNoAtimeNoDump);
        EXPECT_EQ(readBytes("data"), asText(sortedNumbers(input)));
        ASSERT_TRUE(generateTestFile(TestFile::Reverse, "data", 4).isOk());
        EXPECT_EQ(inodeFlagsOf("data") & kNoAtimeNoDump, kNoAtimeNoDump);

        writeBytes("folder/data", input);
        ASSERT_TRUE(changeInodeFlags("folder", FS_NOATIME_FL));
        ASSERT_EQ(inodeFlagsOf("folder/data") & FS_NOATIME_FL, 0);
        engine.setName("folder/data");
        engine.setMethod(SortMethod());
        ASSERT_TRUE(engine.newSort().isOk());
        EXPECT_EQ(inodeFlagsOf("folder/data") & kNoAtimeNoDump, 0);
        ASSERT_TRUE(changeInodeFlags("folder", 0, FS_NOATIME_FL));
        EXPECT_FALSE(anyLeftovers());
    }
    DataFile::useExchange(true);
}

TEST_F(AttributesTest, AFileOfSynchronousUpdatesGetsTheFlagOnlyOnceItsNewVersionIsWritten) {
    writeBytes("data", randomData(20000, 23));
    if (!changeInodeFlags("data", FS_SYNC_FL)) GTEST_SKIP() << "this file system or process cannot set the flag";
    // Every write of the next version would wait for the disk: it is written without the flag.
    int passes = 0, waiting = 0;
    SortControl control;
    control.passDone = [&](const PassEvent &) {
        ++passes;
        if (inodeFlagsOf(kSpareName) >= 0 && (inodeFlagsOf(kSpareName) & FS_SYNC_FL)) ++waiting;
    };
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "exchanged" : "renamed");
        DataFile::useExchange(exchange);
        passes = waiting = 0;
        File engine;
        engine.setName("data");
        engine.setControl(control);
        ASSERT_TRUE(engine.newSort().isOk());
        EXPECT_GT(passes, 4);
        EXPECT_EQ(waiting, 0);
        EXPECT_EQ(inodeFlagsOf("data") & FS_SYNC_FL, FS_SYNC_FL);
        writeBytes("data", randomData(20000, 24)); // written over in place: the flag stays
    }
    DataFile::useExchange(true);
}

TEST_F(AttributesTest, AnImmutableOrAppendOnlyFileIsRefusedByName) {
    writeBytes("probe", " 1");
    if (!changeInodeFlags("probe", FS_IMMUTABLE_FL))
        GTEST_SKIP() << "this file system or process cannot make a file immutable";
    ASSERT_TRUE(changeInodeFlags("probe", 0, FS_IMMUTABLE_FL));
    std::filesystem::remove("probe");
    const std::vector<std::pair<int, std::string>> cases = {{FS_IMMUTABLE_FL, "immutable (chattr +i)"},
                                                            {FS_APPEND_FL, "append-only (chattr +a)"}};
    for (const auto &[flag, said] : cases) {
        SCOPED_TRACE(said);
        writeBytes("data", " 3 1 2");
        ASSERT_TRUE(changeInodeFlags("data", flag));
        const std::string reason = "\"data\": it is " + said + ", so no new version can take its place";
        File engine;
        engine.setName("data");
        EXPECT_EQ(engine.newSort().message(), "cannot sort " + reason);
        EXPECT_EQ(generateTestFile(TestFile::Random, "data", 5).message(), "cannot write " + reason);
        ASSERT_TRUE(changeInodeFlags("data", 0, flag));
        EXPECT_EQ(readBytes("data"), " 3 1 2");
        EXPECT_FALSE(anyLeftovers());
        std::filesystem::remove("data");
    }
}

TEST_F(AttributesTest, AFolderThatLetsNoNameBeReplacedIsRefusedBeforeTheFirstPass) {
    std::filesystem::create_directory("folder");
    if (!changeInodeFlags("folder", FS_APPEND_FL) || !changeInodeFlags("folder", 0, FS_APPEND_FL))
        GTEST_SKIP() << "this file system or process cannot make a folder append-only";
    writeBytes("folder/data", " 3 1 2");
    const std::vector<std::pair<int, std::string>> cases = {
        {FS_APPEND_FL, "append-only (chattr +a): no name in it can be replaced or removed, so"},
        {FS_IMMUTABLE_FL, "immutable (chattr +i), so"}};
    for (const auto &[flag, said] : cases) {
        SCOPED_TRACE(said);
        ASSERT_TRUE(changeInodeFlags("folder", flag));
        const std::string reason = ": its folder is " + said + " no new version can take its place";
        File engine;
        engine.setName("folder/data");
        const std::string sorted = engine.newSort().message();
        const std::string generated = generateTestFile(TestFile::Random, "folder/data", 5).message();
        const std::string made = generateTestFile(TestFile::Random, "folder/new", 5).message();
        ASSERT_TRUE(changeInodeFlags("folder", 0, flag));
        EXPECT_EQ(sorted, "cannot sort \"folder/data\"" + reason);
        EXPECT_EQ(generated, "cannot write \"folder/data\"" + reason);
        EXPECT_EQ(made, "cannot write \"folder/new\"" + reason);
        EXPECT_EQ(readBytes("folder/data"), " 3 1 2");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator("folder"), {}), 1);
    }
}

TEST_F(AttributesTest, AWorkingFolderWhoseFilesCouldNotBeRemovedIsRefusedBeforeTheFirstPass) {
    // The data file elsewhere; the auxiliary files would go into an append-only folder, and stay.
    std::filesystem::create_directory("work");
    if (!changeInodeFlags("work", FS_APPEND_FL) || !changeInodeFlags("work", 0, FS_APPEND_FL))
        GTEST_SKIP() << "this file system or process cannot make a folder append-only";
    writeBytes("data", " 3 1 2");
    ASSERT_TRUE(changeInodeFlags("work", FS_APPEND_FL));
    File engine;
    engine.setWorkFolder("work");
    engine.setName("data");
    const std::string message = engine.newSort().message();
    ASSERT_TRUE(changeInodeFlags("work", 0, FS_APPEND_FL));
    EXPECT_EQ(message, "cannot sort \"data\": the working folder \"work\" is append-only (chattr +a): no auxiliary "
                       "file made in it could be removed");
    EXPECT_TRUE(std::filesystem::is_empty("work"));
    EXPECT_EQ(readBytes("data"), " 3 1 2");
}

TEST_F(AttributesTest, AFileMadeImmutableDuringASortStopsItWithThatReason) {
    writeBytes("probe", " 1");
    if (!changeInodeFlags("probe", FS_IMMUTABLE_FL)) GTEST_SKIP() << "this process cannot make a file immutable";
    ASSERT_TRUE(changeInodeFlags("probe", 0, FS_IMMUTABLE_FL));
    const std::string input = randomData(5000, 17);
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "exchanged" : "renamed");
        DataFile::useExchange(exchange);
        writeBytes("data", input);
        int merges = 0;
        SortControl control;
        control.passDone = [&](const PassEvent &event) {
            if (event.phase == Phase::Merge && ++merges == 1) changeInodeFlags("data", FS_IMMUTABLE_FL);
        };
        File engine;
        engine.setName("data");
        engine.setControl(control);
        const Status status = engine.newSort();
        ASSERT_TRUE(changeInodeFlags("data", 0, FS_IMMUTABLE_FL));
        EXPECT_EQ(status.message(),
                  "cannot replace \"data\": it is immutable (chattr +i), so no new version can take its place");
        EXPECT_EQ(sortedNumbers(readBytes("data")), sortedNumbers(input));
        EXPECT_FALSE(anyLeftovers());
    }
    DataFile::useExchange(true);
}

// The project of a file (of project quotas) and its folder's, on an XFS image where this test may
// make and mount one (root, with mkfs.xfs).
TEST_F(AttributesTest, TheSortedFileKeepsItsProjectAndAFolderOfAnotherProjectIsRefused) {
    if (!root || std::system("command -v mkfs.xfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs root and mkfs.xfs";
    const std::string image = (dir / "xfs.img").string(), mounted = (dir / "xfs").string();
    std::filesystem::create_directory(mounted);
    const std::string make = "truncate -s 300M '" + image + "' && mkfs.xfs -q '" + image + "' >/dev/null 2>&1 && mount -o loop '" +
                             image + "' '" + mounted + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "cannot make and mount an XFS image here";
    struct Unmount {
        std::string path;
        ~Unmount() { std::system(("umount -l '" + path + "'").c_str()); }
    } unmount{mounted};
    const auto project = [](const std::string &name, int id, bool inherit) {
        const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        struct fsxattr attributes {};
        bool done = fd >= 0 && ioctl(fd, FS_IOC_FSGETXATTR, &attributes) == 0;
        if (id >= 0) attributes.fsx_projid = static_cast<unsigned>(id);
        if (inherit) attributes.fsx_xflags |= FS_XFLAG_PROJINHERIT;
        done = done && (id < 0 || ioctl(fd, FS_IOC_FSSETXATTR, &attributes) == 0);
        if (fd >= 0) close(fd);
        return done ? static_cast<int>(attributes.fsx_projid) : -1;
    };
    const std::string input = randomData(3000, 19);
    const std::string data = mounted + "/data";
    writeBytes(data, input);
    // (An emulator may not pass these calls on.)
    if (project(data, 42, false) != 42) GTEST_SKIP() << "this process cannot set a file's project here";
    File engine;
    engine.setName(data);
    ASSERT_TRUE(engine.newSort().isOk());
    EXPECT_EQ(project(data, -1, false), 42);
    EXPECT_EQ(readBytes(data), asText(sortedNumbers(input)));

    // A folder whose files belong to its project lets no file of another project be renamed
    // into it: refused before anything changes.
    const std::string folder = mounted + "/project", inside = folder + "/data";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(project(folder, 77, true), 77);
    writeBytes(inside, input);
    ASSERT_EQ(project(inside, 5, false), 5);
    engine.setName(inside);
    EXPECT_EQ(engine.newSort().message(), "cannot sort \"" + inside +
                                             "\": it belongs to project 5 and its folder to project 77, whose files it "
                                             "must belong to (chattr +P): the file system lets no version of it take its place");
    EXPECT_EQ(readBytes(inside), input);
    EXPECT_EQ(project(inside, -1, false), 5);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST_F(AttributesTest, FlagsTheNewFilesFileSystemCannotKeepAreNamed) {
    // A new version on a file system that does not keep a flag the old file has: here the old
    // file's compression flag, which tmpfs lacks.
    writeBytes("old", " 1");
    if (!changeInodeFlags("old", FS_COMPR_FL | FS_NODUMP_FL)) GTEST_SKIP() << "this file system keeps no compression flag";
    const std::string other = "/dev/shm/nmsort-flags-" + std::to_string(getpid());
    const int to = open(other.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (to < 0) GTEST_SKIP() << "no /dev/shm";
    const int from = open("old", O_RDONLY | O_CLOEXEC);
    int compressed = FS_COMPR_FL;
    const bool kept = ioctl(to, FS_IOC_SETFLAGS, &compressed) == 0 && (inodeFlagsOf(other) & FS_COMPR_FL);
    const std::string failure = kept ? std::string() : keepAttributes(from, to);
    close(from);
    close(to);
    unlink(other.c_str());
    if (kept) GTEST_SKIP() << "/dev/shm keeps the compression flag";
    // Only the flag it lacks is named: tmpfs keeps the no-dump flag.
    EXPECT_EQ(failure.rfind("its new version cannot be given its file attributes \"c\" (chattr +c): ", 0), 0u)
        << failure;
}

} // namespace
