/*
 * Checks saveFile against the real file system: what stands under a name afterwards, what must
 * survive a save, and the exact text of each refusal. Every case uses relative names, and the
 * checks that count directory entries rely on a working directory holding nothing but the case's
 * own file. Cases that need a file system feature or a privilege skip themselves where it is
 * lacking, after the checks that can run without it.
 */
#include "savefile.h"
#include "tempdir.h"

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class SaveFileTest : public TempDirTest {};

TEST_F(SaveFileTest, ReplacesAFileAllOrNothing) {
    ASSERT_TRUE(saveFile("results.csv", "size,file\n10,random\n").isOk());
    EXPECT_EQ(readBytes("results.csv"), "size,file\n10,random\n");
    // Shorter than the first content, so a save that wrote over the old bytes without cutting them
    // off would leave a tail.
    ASSERT_TRUE(saveFile("results.csv", "new").isOk());
    EXPECT_EQ(readBytes("results.csv"), "new");

    // Past a file-size limit the old content stays and nothing else is left behind.
    const pid_t child = fork();
    // The limit holds for a whole process and its hard value cannot be raised again without
    // privilege, so a child takes it. The child reports through its exit code, as a failed
    // expectation there would not reach the parent.
    if (child == 0) {
        // By default this signal kills the process; ignored, the write fails with EFBIG, "File too
        // large".
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{10, 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(saveFile("results.csv", std::string(100, 'x')).message() == "cannot write \"results.csv\": File too large"
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readBytes("results.csv"), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);

    EXPECT_EQ(saveFile("missing/results.csv", "x").message(),
              "cannot write \"missing/results.csv\": No such file or directory");
    // A folder in the way is named as everywhere else, and left as it was.
    std::filesystem::create_directory("folder");
    EXPECT_EQ(saveFile("folder", "x").message(), "cannot write \"folder\": it is a directory, not a regular file");
    EXPECT_TRUE(std::filesystem::is_directory("folder"));
}

TEST_F(SaveFileTest, ASpecialFileOrALinkIsWrittenThroughNeverReplaced) {
    // A FIFO with a reader gets the bytes and stays a FIFO; one without a reader fails at once.
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    // This is the text of ENXIO, which a non-blocking open for writing gives when nobody reads; a
    // blocking open would hang here.
    EXPECT_EQ(saveFile("pipe", "x").message(), "cannot write \"pipe\": No such device or address");
    // O_NONBLOCK lets the reading end open before there is a writer.
    const int reader = open("pipe", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(saveFile("pipe", "size,file\n").isOk());
    char got[32] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 10);
    EXPECT_STREQ(got, "size,file\n");
    close(reader);
    struct stat info;
    ASSERT_EQ(lstat("pipe", &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    // A device (through a link, as /dev/stdout is) is written into and stays the device.
    std::filesystem::create_symlink("/dev/null", "null");
    EXPECT_TRUE(saveFile("null", "x").isOk());
    // lstat looks at the link itself, while the stat below follows it to the device.
    ASSERT_EQ(lstat("null", &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));

    // A link to a regular file keeps leading there: the file it names is saved over.
    writeBytes("target.csv", "old");
    std::filesystem::create_symlink("target.csv", "link.csv");
    ASSERT_TRUE(saveFile("link.csv", "new").isOk());
    EXPECT_TRUE(std::filesystem::is_symlink("link.csv"));
    EXPECT_EQ(readBytes("target.csv"), "new");
    std::filesystem::create_symlink("nowhere", "dangling");
    EXPECT_EQ(saveFile("dangling", "x").message(),
              "cannot write \"dangling\": it is a symbolic link to a file that does not exist");
    EXPECT_FALSE(std::filesystem::exists("nowhere"));
}

TEST_F(SaveFileTest, AFileSavedOverKeepsItsModeAndAttributesAndANewOneFollowsTheUmask) {
    const mode_t before = umask(027);
    ASSERT_TRUE(saveFile("new.csv", "x").isOk());
    umask(before);
    struct stat info{};
    ASSERT_EQ(stat("new.csv", &info), 0);
    // 0666 without the bits of 027 is 0640.
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    ASSERT_TRUE(saveFile("results.csv", "old").isOk());
    // An unusual mode: a file made anew under umask 022 would have 0644, so 0604 can only have
    // been carried over.
    ASSERT_EQ(chmod("results.csv", 0604), 0);
    // The result is kept so that the content and mode are checked even where attributes are
    // unsupported.
    const bool attributes = setxattr("results.csv", "user.comment", "kept", 4, 0) == 0;
    ASSERT_TRUE(saveFile("results.csv", "new").isOk());
    EXPECT_EQ(readBytes("results.csv"), "new");
    ASSERT_EQ(stat("results.csv", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    if (!attributes) GTEST_SKIP() << "this file system keeps no user attributes";
    char value[16] = {};
    EXPECT_EQ(getxattr("results.csv", "user.comment", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
}

TEST_F(SaveFileTest, AFileSavedOverKeepsItsInodeFlagsAndAnImmutableOneIsRefusedByName) {
    ASSERT_TRUE(saveFile("results.csv", "old").isOk());
    if (!changeInodeFlags("results.csv", FS_NODUMP_FL | FS_NOATIME_FL))
        GTEST_SKIP() << "this file system or process cannot set the no-dump and no-atime flags";
    ASSERT_TRUE(saveFile("results.csv", "new").isOk());
    // Masked, as a file system may set flags of its own.
    EXPECT_EQ(inodeFlagsOf("results.csv") & (FS_NODUMP_FL | FS_NOATIME_FL), FS_NODUMP_FL | FS_NOATIME_FL);
    if (!changeInodeFlags("results.csv", FS_IMMUTABLE_FL)) GTEST_SKIP() << "this process cannot make a file immutable";
    const Status saved = saveFile("results.csv", "newer");
    // Cleared before the outcome is checked, because an immutable file cannot be deleted and would
    // outlive a failed check.
    ASSERT_TRUE(changeInodeFlags("results.csv", 0, FS_IMMUTABLE_FL));
    EXPECT_EQ(saved.message(),
              "cannot write \"results.csv\": it is immutable (chattr +i), so no new version can take its place");
    EXPECT_EQ(readBytes("results.csv"), "new");
    // Nothing left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
}

} // namespace
