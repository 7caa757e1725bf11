// Faults on disk, through the engine and through nmsort-cli: a full file system (a small tmpfs,
// where this machine lets the test mount one) and a file-size limit, in the pass that writes the
// auxiliary files and in the pass that rewrites the data file. Every element must still be on
// disk afterwards, in the data file or in the kept auxiliary files.

#include "file.h"
#include "reference.h"
#include "tempdir.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/wait.h>

namespace {

// Every element of `original` is in the two auxiliary files, once.
void expectKeptInAuxiliaryFiles(const std::string &original) {
    ASSERT_TRUE(exists("nmsort_1"));
    ASSERT_TRUE(exists("nmsort_2"));
    EXPECT_EQ(sortedNumbers(readBytes("nmsort_1") + readBytes("nmsort_2")), sortedNumbers(original));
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
    // Runs nmsort-cli through bash (whose ulimit -f counts KiB); `prefix` may set limits first.
    CliRun cli(const std::string &prefix, const std::string &arguments) {
        const std::string command = prefix + " '" + NMSORT_CLI + "' " + arguments + " >/dev/null 2>.err";
        const int status = std::system(("bash -c \"" + command + "\"").c_str());
        CliRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readBytes(".err")};
        std::filesystem::remove(".err");
        return run;
    }

    std::string mounted;
};

TEST_F(DiskFaultTest, FullFileSystemWhileWritingTheAuxiliaryFiles) {
    std::string why;
    if (!mountSmallFileSystem("small", 64, &why)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
    std::filesystem::current_path("small");
    File engine;
    ASSERT_TRUE(engine.generateReverse(8000).isOk()); // about 39 KiB: a second copy does not fit
    const std::string original = readBytes("tmp");
    const Status status = engine.newSort();
    EXPECT_EQ(status.reason(), "No space left on device") << status.message();
    EXPECT_EQ(status.file().rfind("nmsort_", 0), 0u) << status.message();
    EXPECT_EQ(readBytes("tmp"), original);
    EXPECT_FALSE(exists("nmsort_1"));
    EXPECT_FALSE(exists("nmsort_2"));

    const CliRun run = cli("", "sort");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(": No space left on device"), std::string::npos) << run.err;
    EXPECT_EQ(readBytes("tmp"), original);
    std::filesystem::current_path(dir);
}

TEST_F(DiskFaultTest, FullFileSystemWhileRewritingTheDataFile) {
    std::string why;
    if (!mountSmallFileSystem("small", 16, &why)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
    // Three pages exactly, in a looser form than the engine writes (no leading space): the
    // rewritten file needs one byte more than the file system has once the filler is in.
    std::string original;
    for (int i = 0; i < 6143; ++i) original += std::to_string(9 - i % 9) + "\n";
    original += "10";
    ASSERT_EQ(original.size(), 12288u);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt == 0 ? "engine" : "nmsort-cli");
        std::filesystem::remove("small/filler");
        writeBytes("small/data", original);
        fill("small/filler");
        if (attempt == 0) {
            File engine;
            engine.setName("small/data");
            const Status status = engine.newSort();
            EXPECT_EQ(status.message(), "cannot write \"small/data\": No space left on device; the elements are kept "
                                        "in \"nmsort_1\" and \"nmsort_2\"");
        } else {
            const CliRun run = cli("", "sort small/data");
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "nmsort-cli: cannot write \"small/data\": No space left on device; the elements are "
                               "kept in \"nmsort_1\" and \"nmsort_2\"\n");
        }
        expectKeptInAuxiliaryFiles(original);

        // The next sort does not destroy them; recover needs the room the rewrite needed.
        CliRun run = cli("", "sort small/data");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("are left over from a sort that did not finish"), std::string::npos) << run.err;
        run = cli("", "recover small/data");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("No space left on device; the elements are still kept in"), std::string::npos)
            << run.err;
        expectKeptInAuxiliaryFiles(original);
        std::filesystem::remove("small/filler");
        run = cli("", "recover small/data");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(sortedNumbers(readBytes("small/data")), sortedNumbers(original));
        EXPECT_FALSE(exists("nmsort_1"));
        EXPECT_FALSE(exists("nmsort_2"));
    }
}

TEST_F(DiskFaultTest, FileSizeLimitThroughTheCommandLine) {
    File engine;
    ASSERT_TRUE(engine.generateReverse(20000).isOk()); // about 109 KiB
    const std::string original = readBytes("tmp");
    // ulimit -f counts 1024-byte blocks. 80: the auxiliary files fit, the rewritten data file not.
    // The tool ignores SIGXFSZ itself, so the limit comes back as a write error.
    CliRun run = cli("ulimit -f 80;", "sort");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "nmsort-cli: cannot write \"tmp\": File too large; the elements are kept in \"nmsort_1\" and "
                       "\"nmsort_2\"\n");
    expectKeptInAuxiliaryFiles(original);
    run = cli("", "recover");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(sortedNumbers(readBytes("tmp")), sortedNumbers(original));

    ASSERT_TRUE(engine.generateReverse(20000).isOk());
    run = cli("ulimit -f 30;", "sort"); // not even the auxiliary files fit
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_EQ(readBytes("tmp"), original);
    EXPECT_FALSE(exists("nmsort_1"));
    EXPECT_FALSE(exists("nmsort_2"));

    run = cli("ulimit -f 30;", "generate reverse 20000 -o limited");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "nmsort-cli: cannot write \"limited\": File too large\n");
    EXPECT_FALSE(exists("limited"));
}

} // namespace
