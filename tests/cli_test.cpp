// End-to-end runs of the built nmsort-cli in a temporary working directory.

#include "tempdir.h"

#include <cstdlib>
#include <regex>
#include <sys/wait.h>

namespace {

struct CliRun {
    int exitCode;
    std::string out;
    std::string err;
};

class CliTest : public TempDirTest {
protected:
    // Runs nmsort-cli with `arguments` (shell words) in the test's directory.
    CliRun cli(const std::string &arguments) {
        const std::string command = std::string("'") + NMSORT_CLI + "' " + arguments + " >.out 2>.err </dev/null";
        const int status = std::system(command.c_str());
        CliRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readBytes(".out"), readBytes(".err")};
        std::filesystem::remove(".out");
        std::filesystem::remove(".err");
        return run;
    }
    bool directoryIsEmpty() { return std::filesystem::is_empty("."); }
};

std::vector<std::vector<std::string>> csvRows(const std::string &text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string field; std::getline(cells, field, ',');) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

TEST_F(CliTest, GenerateWritesTheTestFiles) {
    CliRun run = cli("generate reverse 5");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(readBytes("tmp"), " 5 4 3 2 1");

    run = cli("generate random 4 -o data");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::srand(1); // a fresh process draws the first values of the never-seeded generator
    std::string expected;
    for (int i = 0; i < 4; ++i) expected += " " + std::to_string(std::rand() % 3333);
    EXPECT_EQ(readBytes("data"), expected);
}

TEST_F(CliTest, SortPrintsTheStatistics) {
    ASSERT_EQ(cli("generate reverse 100").exitCode, 0);
    CliRun run = cli("sort");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.out, std::regex("cycles: 7\nreads: 21\ncompares: 1573\ntime: [0-9.e+-]+\n")))
        << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readBytes("tmp").substr(0, 8), " 1 2 3 4");

    writeBytes("data", " 5 1 4 2 3");
    run = cli("sort data --json");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::regex_match(
        run.out, std::regex(R"(\{"cycles": 2, "reads": 6, "compares": 17, "time": -?[0-9.]+(e[+-][0-9]+)?\}\n)")))
        << run.out;
    EXPECT_EQ(readBytes("data"), " 1 2 3 4 5");
    EXPECT_FALSE(exists("nmsort_1"));
    EXPECT_FALSE(exists("nmsort_2"));
}

TEST_F(CliTest, BenchPrintsCsvAndATable) {
    CliRun run = cli("bench --tests 2 --csv");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, ""); // no progress when stderr is not a terminal
    const auto rows = csvRows(run.out);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"size", "file", "compares", "reads", "cycles", "time"}));
    const std::vector<std::string> sizes = {"10", "10", "100", "100"};
    const std::vector<std::string> files = {"random", "reverse", "random", "reverse"};
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 6u);
        EXPECT_EQ(rows[i][0], sizes[i - 1]);
        EXPECT_EQ(rows[i][1], files[i - 1]);
        EXPECT_EQ(std::stoll(rows[i][3]), 3 * std::stoll(rows[i][4])); // reads = 3 x cycles
        EXPECT_GE(std::stod(rows[i][5]), 0.0);
    }
    EXPECT_EQ(std::vector<std::string>(rows[2].begin(), rows[2].end() - 1),
              (std::vector<std::string>{"10", "reverse", "84", "12", "4"}));
    EXPECT_EQ(std::vector<std::string>(rows[4].begin(), rows[4].end() - 1),
              (std::vector<std::string>{"100", "reverse", "1573", "21", "7"}));

    run = cli("bench --size 1");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\n +1 +random +0 +3 +1 )"))) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\n +1 +reverse +0 +3 +1 )"))) << run.out;
}

TEST_F(CliTest, BenchShowsProgressOnATerminalOnly) {
    // script(1) gives the tool a terminal for stderr while stdout goes to a file.
    const std::string command = std::string("script -qec \"'") + NMSORT_CLI +
                                "' bench --tests 2 --csv >bench.csv\" /dev/null </dev/null >terminal.txt 2>&1";
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string terminal = readBytes("terminal.txt");
    EXPECT_NE(terminal.find("Sorting the random file of 10 elements (row 1 of 2)"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("Sorting the descending file of 100 elements (row 2 of 2)"), std::string::npos);
    const std::string csv = readBytes("bench.csv");
    EXPECT_EQ(csv.find("Sorting"), std::string::npos);
    EXPECT_EQ(csvRows(csv).size(), 5u);
}

TEST_F(CliTest, HelpAndVersion) {
    for (const char *arguments : {"--help", "generate --help", "sort -h", "bench --help"}) {
        SCOPED_TRACE(arguments);
        const CliRun run = cli(arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out.rfind("Usage: nmsort-cli", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    const CliRun run = cli("--version");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(std::regex_match(run.out, std::regex("nmsort-cli [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << run.out;
    EXPECT_TRUE(directoryIsEmpty());
}

TEST_F(CliTest, MisuseExitsWithTwoAndWritesNothing) {
    for (const char *arguments :
         {"", "frobnicate", "generate", "generate random", "generate sideways 5", "generate random 0",
          "generate random -3", "generate random abc", "generate random 99999999999", "generate reverse 5 -o ''",
          "sort a b", "sort --frob", "bench --tests 0", "bench --tests 9", "bench --tests x", "bench --size 0",
          "bench --tests 2 --size 50", "bench extra"}) {
        SCOPED_TRACE(arguments);
        const CliRun run = cli(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("nmsort-cli: ", 0), 0u) << run.err;
        EXPECT_TRUE(directoryIsEmpty());
    }
}

TEST_F(CliTest, FailuresExitWithOneAndKeepTheData) {
    CliRun run = cli("sort");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "nmsort-cli: tmp: No such file or directory\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(directoryIsEmpty());

    writeBytes("data", " 4 2 oops 1");
    run = cli("sort data");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "nmsort-cli: data: the number at byte 6 (\"oops\") is not a whole number\n");
    EXPECT_EQ(readBytes("data"), " 4 2 oops 1");
    EXPECT_FALSE(exists("nmsort_1"));

    writeBytes("data", " 3 1 2");
    std::filesystem::create_symlink("/dev/full", "nmsort_1");
    run = cli("sort data");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "nmsort-cli: nmsort_1: No space left on device\n");
    EXPECT_EQ(readBytes("data"), " 3 1 2");

    run = cli("generate random 10 -o /dev/full");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "nmsort-cli: /dev/full: No space left on device\n");
    EXPECT_TRUE(exists("/dev/full")); // a failed generation removes only a partial regular file

    std::filesystem::create_directory("nmsort_2");
    run = cli("bench");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "nmsort-cli: nmsort_2: Is a directory\n");
}

} // namespace
