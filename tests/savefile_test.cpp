#include "savefile.h"
#include "tempdir.h"

#include <csignal>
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
    ASSERT_TRUE(saveFile("results.csv", "new").isOk());
    EXPECT_EQ(readBytes("results.csv"), "new");

    // Past a file-size limit the old content stays and nothing else is left behind.
    const pid_t child = fork();
    if (child == 0) {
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

TEST_F(SaveFileTest, AFileSavedOverKeepsItsModeAndAttributesAndANewOneFollowsTheUmask) {
    const mode_t before = umask(027);
    ASSERT_TRUE(saveFile("new.csv", "x").isOk());
    umask(before);
    struct stat info{};
    ASSERT_EQ(stat("new.csv", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    ASSERT_TRUE(saveFile("results.csv", "old").isOk());
    ASSERT_EQ(chmod("results.csv", 0604), 0);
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

} // namespace
