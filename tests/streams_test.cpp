// The window prints nothing of its own, but Qt warns on standard error at any time: started with
// a standard stream on its data file, those warnings must not land among the elements.

#include "streams.h"
#include "tempdir.h"

#include <sys/wait.h>

namespace {

class StreamsTest : public TempDirTest {};

TEST_F(StreamsTest, AStreamOnTheDataFileOrASpareCopyIsSilenced) {
    struct Case {
        int stream;         // the descriptor pointed at the file
        const char *file;   // opened for appending
        bool silenced;
    };
    const std::vector<Case> cases = {
        {STDERR_FILENO, "tmp", true},        {STDOUT_FILENO, "tmp", true},
        {STDERR_FILENO, "link", true},       {STDERR_FILENO, "nmsort_next", true},
        {STDOUT_FILENO, "nmsort_16", true},  {STDERR_FILENO, "real/nmsort_previous", true},
        {STDERR_FILENO, "log", false},       {STDOUT_FILENO, "real/other", false},
    };
    std::filesystem::create_directory("real");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stream == STDOUT_FILENO ? "stdout on " : "stderr on ") + c.file);
        // "tmp" is a link to the data file in "real", as a person may have made it.
        for (const char *name : {"real/data", "log", "nmsort_next", "nmsort_16", "real/nmsort_previous", "real/other"})
            writeBytes(name, " 1");
        std::filesystem::create_symlink("real/data", "tmp");
        std::filesystem::create_symlink("tmp", "link");
        const pid_t child = fork();
        if (child == 0) {
            const int fd = open(c.file, O_WRONLY | O_APPEND);
            if (fd < 0 || dup2(fd, c.stream) < 0) _exit(3);
            silenceStreamsOnto("tmp");
            _exit(write(c.stream, " x", 2) == 2 ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(readBytes(c.file), c.silenced ? " 1" : " 1 x");
        std::filesystem::remove("tmp");
        std::filesystem::remove("link");
    }
}

} // namespace
