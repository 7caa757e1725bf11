// End-to-end runs of the built nmsort-cli in a temporary working directory.

#include "tempdir.h"

#include "benchmark.h"
#include "leftovers.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <cctype>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// exitCode is the tool's own status, or -1 when the command did not end by exiting, so a crash
// cannot be mistaken for one of the statuses 0, 1 or 2 that the tests expect.
struct CliRun {
    int exitCode;
    std::string out;
    std::string err;
};

// The relative names used here (".out", "tmp", "data", "nmsort_1") mean files in the current
// directory, so the tests depend on TempDirTest having changed into a folder of their own.
class CliTest : public TempDirTest {
protected:
    // Runs nmsort-cli with `arguments` (shell words) in the test's directory.
    CliRun cli(const std::string &arguments) {
        // The program path is quoted but `arguments` is pasted in as shell text, so a caller may
        // use quotes, `$(printf ...)` or even a `;` that starts a second command. The redirections
        // at the end then belong to the last command only. Standard input comes from /dev/null, so
        // a run cannot wait for a terminal.
        const std::string command = std::string("'") + NMSORT_CLI + "' " + arguments + " >.out 2>.err </dev/null";
        const int status = std::system(command.c_str());
        // The braces evaluate from left to right, and both files are read here, before they are
        // removed below.
        CliRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readBytes(".out"), readBytes(".err")};
        // The capture files must go before the test looks around: directoryIsEmpty() would
        // otherwise see them and report something the tool did not write.
        std::filesystem::remove(".out");
        std::filesystem::remove(".err");
        return run;
    }
    bool directoryIsEmpty() { return std::filesystem::is_empty("."); }
};

// Splits at each comma and knows nothing of quotes, so a cell such as "balanced, 2 ways, natural
// runs" comes out as three fields; with such rows only the number of rows is meaningful. An empty
// cell at the end of a line is dropped, and an empty text gives no rows.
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
    // Without -o the numbers go to "tmp", which is also the file that a plain `sort` works on. A
    // number is written with a space before it and nothing follows the last one, so the file
    // starts with a space and has no final newline.
    CliRun run = cli("generate reverse 5");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(readBytes("tmp"), " 5 4 3 2 1");

    run = cli("generate random 4 -o data");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::srand(1); // a fresh process draws the first values of the never-seeded generator
    std::string expected;
    // The values are recomputed with this process's own rand(), so the expectation holds as long
    // as the test and the tool use the same C library.
    for (int i = 0; i < 4; ++i) expected += " " + std::to_string(std::rand() % 3333);
    EXPECT_EQ(readBytes("data"), expected);
}

TEST_F(CliTest, SortPrintsTheStatistics) {
    // A descending file is the worst case for natural runs: each of its 100 elements is a run of
    // its own. Merging pairs takes the runs through 100, 50, 25, 13, 7, 4, 2, 1, which is the 7
    // cycles expected below.
    ASSERT_EQ(cli("generate reverse 100").exitCode, 0);
    CliRun run = cli("sort");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The counts are exact and only the time is matched by its shape. Each cycle reads three
    // files, 7 x 3 = 21, and moves each element twice, once out to the auxiliary files and once
    // back: 100 x 2 x 7 = 1400.
    EXPECT_TRUE(std::regex_match(run.out, std::regex("cycles: 7\nreads: 21\ncompares: 1573\ntime: [0-9.e+-]+\n"
                                                     "elements read: 1400\nelements written: 1400\n"
                                                     "method: balanced, 2 ways, natural runs\n")))
        << run.out;
    EXPECT_EQ(run.err, "");
    // Eight characters are exactly the first four one-digit numbers with their spaces.
    EXPECT_EQ(readBytes("tmp").substr(0, 8), " 1 2 3 4");

    writeBytes("data", " 5 1 4 2 3");
    run = cli("sort data --json");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Five elements in two cycles give 2 x 3 = 6 reads and 5 x 2 x 2 = 20 elements read and
    // written. The raw string keeps the regex readable; the braces are escaped because they would
    // otherwise be a repeat count.
    EXPECT_TRUE(std::regex_match(
        run.out, std::regex(R"(\{"cycles": 2, "reads": 6, "compares": 17, "time": -?[0-9.]+(e[+-][0-9]+)?, )"
                            R"("elements_read": 20, "elements_written": 20, "method": "balanced, 2 ways, natural runs"\}\n)")))
        << run.out;
    EXPECT_EQ(readBytes("data"), " 1 2 3 4 5");
    EXPECT_FALSE(exists("nmsort_1"));
    EXPECT_FALSE(exists("nmsort_2"));
}

// A small JSON reader for the tool's output: objects, arrays, strings and numbers.
struct Json {
    // The kind says which of the fields below was filled. The others keep their defaults, so
    // asking a string for its number gives 0 and asking a number for its items gives none; neither
    // throws.
    enum Kind { Number, String, Array, Object } kind = Number;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    // Members stay in the order of the text, and a lookup walks them from the front, so the first
    // of two equal keys wins.
    std::vector<std::pair<std::string, Json>> members;

    // A missing key throws instead of returning an empty value, so a renamed member in the tool's
    // output fails the test rather than comparing as 0 or "". A value that is not an object has no
    // members and throws for any key. The reference lives only as long as this value.
    const Json &operator[](const std::string &key) const {
        for (const auto &member : members)
            if (member.first == key) return member.second;
        throw std::runtime_error("no member " + key);
    }
};

// A recursive descent reader: read() looks at the next character, picks the kind of value and
// calls itself for what is nested, while the helpers move the one cursor `at` forward. Input that
// does not fit ends in an exception, which the tests catch with ASSERT_NO_THROW around document().
class JsonReader {
public:
    explicit JsonReader(const std::string &text) : in(text) {}
    // The whole text must be one value with at most white space after it. Without the check for
    // the end, a second document or stray output after the closing brace would pass unseen.
    Json document() {
        Json value = read();
        skip();
        if (at != in.size()) throw std::runtime_error("text after the value");
        return value;
    }

private:
    void skip() {
        while (at < in.size() && std::isspace(static_cast<unsigned char>(in[at]))) ++at;
    }
    // For tokens that must come next. White space before the token is skipped, and the error gives
    // the position counted from 0.
    void expect(char c) {
        skip();
        if (at >= in.size() || in[at] != c) throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(at));
        ++at;
    }
    // For tokens that may come next: the cursor passes the character only if it matches, so a
    // false answer lets the caller try something else at the same place. White space is skipped in
    // both cases.
    bool next(char c) {
        skip();
        if (at < in.size() && in[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    std::string string() {
        expect('"');
        std::string text;
        while (at < in.size() && in[at] != '"') {
            if (in[at] == '\\') ++at;
            text += in[at++];
        }
        expect('"');
        return text;
    }
    Json read() {
        Json value;
        skip();
        if (next('{')) {
            value.kind = Json::Object;
            // The empty object has to be taken here, because the loop below demands a key first;
            // the same holds for the empty array further down. The tool writes an empty array of
            // sections for a file without elements.
            if (next('}')) return value;
            do {
                // The key is read in a statement of its own, so the cursor has passed it and the
                // colon before read() starts on the value.
                std::string key = string();
                expect(':');
                value.members.emplace_back(key, read());
            } while (next(','));
            expect('}');
        } else if (next('[')) {
            value.kind = Json::Array;
            if (next(']')) return value;
            do value.items.push_back(read());
            while (next(','));
            expect(']');
        } else if (at < in.size() && in[at] == '"') {
            value.kind = Json::String;
            value.text = string();
        } else {
            std::size_t used = 0;
            // stod stops at the first character that is no part of a number and reports how many
            // it used, which moves the cursor to the comma or bracket behind it. Anything that is
            // no number, `true` for one, makes it throw, so literals are refused.
            value.number = std::stod(in.substr(at), &used);
            at += used;
        }
        return value;
    }

    // Only a reference: the text must outlive the reader. `JsonReader(run.out).document()` fits
    // this, since the returned Json holds copies of its own.
    const std::string &in;
    std::size_t at = 0;
};

TEST_F(CliTest, TraceShowsEveryFileEachPassWrote) {
    struct Case {
        const char *what;
        std::string data;
        std::string trace;
        // Only the lines before the time, which differs from run to run.
        std::string statistics;
    };
    // In a trace line " |" separates the sorted sections of a file. " 5 1 4 2 3" has the sections
    // 5, 1 4 and 2 3, dealt out in turn: nmsort_1 gets the first and third, nmsort_2 the second.
    // Merging them pairwise gives 1 4 5 and 2 3, and the next cycle makes one section. Equal
    // neighbours do not end a section, so " 3 3 3" is one from the start. A sorted or an empty
    // file still goes through one full cycle.
    const std::vector<Case> cases = {
        {"two cycles", " 5 1 4 2 3",
         "cycle 1 distribute nmsort_1: 5 | 2 3\n"
         "cycle 1 distribute nmsort_2: 1 4\n"
         "cycle 1 merge data: 1 4 5 | 2 3\n"
         "cycle 2 distribute nmsort_1: 1 4 5\n"
         "cycle 2 distribute nmsort_2: 2 3\n"
         "cycle 2 merge data: 1 2 3 4 5\n",
         "cycles: 2\nreads: 6\ncompares: 17\n"},
        {"an empty file", "",
         "cycle 1 distribute nmsort_1:\ncycle 1 distribute nmsort_2:\ncycle 1 merge data:\n",
         "cycles: 1\nreads: 3\ncompares: 0\n"},
        {"equal elements", " 3 3 3",
         "cycle 1 distribute nmsort_1: 3 3 3\ncycle 1 distribute nmsort_2:\ncycle 1 merge data: 3 3 3\n",
         "cycles: 1\nreads: 3\ncompares: 4\n"},
        {"a descending file", " 3 2 1",
         "cycle 1 distribute nmsort_1: 3 | 1\n"
         "cycle 1 distribute nmsort_2: 2\n"
         "cycle 1 merge data: 2 3 | 1\n"
         "cycle 2 distribute nmsort_1: 2 3\n"
         "cycle 2 distribute nmsort_2: 1\n"
         "cycle 2 merge data: 1 2 3\n",
         "cycles: 2\nreads: 6\ncompares: 9\n"},
        {"sections that join", " 1 0 2 1", // the third section continues the first in nmsort_1
         "cycle 1 distribute nmsort_1: 1 1\ncycle 1 distribute nmsort_2: 0 2\ncycle 1 merge data: 0 1 1 2\n",
         "cycles: 1\nreads: 3\ncompares: 7\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("data", c.data);
        CliRun run = cli("sort --trace data");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // The trace lines start with "cycle 1 " and so on, so "cycles: " with its "s" and colon
        // first occurs where the statistics begin.
        const std::size_t statistics = run.out.find("cycles: ");
        ASSERT_NE(statistics, std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(0, statistics), c.trace);
        // Compares as many characters as the expected text has, which leaves out the time and the
        // lines after it.
        EXPECT_EQ(run.out.substr(statistics, c.statistics.size()), c.statistics);

        // The JSON form holds the same passes and statistics.
        writeBytes("data", c.data);
        // The text run has already sorted the file, so it had to be written again to get the same
        // passes. The options stand after the file name here and before it above; both orders are
        // accepted.
        run = cli("sort data --trace --json");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        Json document;
        // Parsing is guarded so that broken JSON shows the tool's output in the failure message
        // and ends the test here, before the members are used.
        ASSERT_NO_THROW(document = JsonReader(run.out).document()) << run.out;
        std::string trace;
        for (const Json &pass : document["passes"].items) {
            // The JSON passes are turned back into the text form, so a single expected string
            // serves both outputs. Reading the numbers as double and casting to int loses nothing
            // for values this small.
            trace += "cycle " + std::to_string(static_cast<int>(pass["cycle"].number)) + " " + pass["phase"].text + " " +
                     pass["file"].text + ":";
            const std::vector<Json> &sections = pass["sections"].items;
            for (std::size_t i = 0; i < sections.size(); ++i) {
                // The separator goes between sections, so a file with one section has none, and a
                // file with no section gives just its name and the colon.
                if (i > 0) trace += " |";
                for (const Json &value : sections[i].items) trace += " " + std::to_string(static_cast<int>(value.number));
            }
            trace += "\n";
        }
        EXPECT_EQ(trace, c.trace);
        const std::string counts = "cycles: " + std::to_string(static_cast<int>(document["cycles"].number)) +
                                   "\nreads: " + std::to_string(static_cast<int>(document["reads"].number)) +
                                   "\ncompares: " + std::to_string(static_cast<int>(document["compares"].number)) + "\n";
        EXPECT_EQ(counts, c.statistics);
        EXPECT_GE(document["time"].number, 0);
    }
}

TEST_F(CliTest, JsonNamesTheFileInUtf8WhateverBytesItsNameHolds) {
    // A byte outside a well-formed UTF-8 character (a lone one, a cut sequence, a surrogate's
    // encoding) becomes U+FFFD; characters, of two to four bytes, stay as they are.
    const std::string name = "a\xff\xc3(\xc3\xa9)\xed\xa0\x80\xf0\x9f\x98\x80\xe2\x82 b";
    // The name goes to the file system byte for byte; only what the tool prints about it is
    // changed.
    writeBytes(name, " 2 1");
    // The single quotes keep the parentheses and the space in the name away from the shell.
    const CliRun run = cli("sort --json --trace '" + name + "'");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\"file\": \"a\\ufffd\\ufffd(\xc3\xa9)\\ufffd\\ufffd\\ufffd\xf0\x9f\x98\x80\\ufffd\\ufffd b\""),
              std::string::npos)
        << run.out;
    EXPECT_EQ(readBytes(name), " 1 2");
}

TEST_F(CliTest, SortTakesTheMethodAndTracesEachPassOfIt) {
    // Polyphase, two ways: a distribution over two files (the third stays empty), then phases
    // that each write one file, the last one the data file.
    writeBytes("data", " 5 1 4 2 3 9 8 7 6 0 -1 11");
    CliRun run = cli("sort data --trace --merge polyphase --ways 2");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The eight runs land as five sections in nmsort_1 and two in nmsort_2, where 7 continues 1 4.
    // Each phase merges two files into the third until one of them is used up. Phase 1 passes 5 on
    // alone, merges 2 3 9 with 1 4 7 and 8 with 6, and leaves 0 and -1 11 for phase 2. That phase
    // leaves 6 8 for phase 3, and the last two sections merge straight into the data file.
    EXPECT_EQ(run.out.substr(0, run.out.find("cycles: ")),
              "distribute nmsort_1: 5 | 2 3 9 | 8 | 0 | -1 11\n"
              "distribute nmsort_2: 1 4 7 | 6\n"
              "phase 1 merge nmsort_3: 5 | 1 2 3 4 7 9 | 6 8\n"
              "phase 2 merge nmsort_2: 0 5 | -1 1 2 3 4 7 9 11\n"
              "phase 3 merge nmsort_1: 0 5 6 8\n"
              "phase 4 merge data: -1 0 1 2 3 4 5 6 7 8 9 11\n");
    // For a polyphase sort the line "cycles" gives the number of merge phases, 4 here.
    EXPECT_NE(run.out.find("cycles: 4\nreads: 6\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nmethod: polyphase, 2 ways, natural runs\n"), std::string::npos) << run.out;
    EXPECT_EQ(readBytes("data"), " -1 0 1 2 3 4 5 6 7 8 9 11");
    EXPECT_FALSE(exists("nmsort_3"));

    // The same counts in JSON, with the method as it was asked for.
    writeBytes("data", " 5 1 4 2 3 9 8 7 6 0 -1 11");
    // Replacement selection with room for 3 elements makes runs of at least 3, except perhaps the
    // last, so 12 elements give at most 4 runs. Those fit into 16 files, and one cycle is enough.
    run = cli("sort data --json --ways 16 --runs replacement --memory 3");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    Json document;
    ASSERT_NO_THROW(document = JsonReader(run.out).document()) << run.out;
    EXPECT_EQ(document["method"].text, "balanced, 16 ways, replacement runs of 3");
    EXPECT_EQ(document["cycles"].number, 1);
    // The 16 auxiliary files and the data file, each read once in the one cycle: 16 + 1. The
    // two-way merge counts 3 per cycle in the same way.
    EXPECT_EQ(document["reads"].number, 17);
    // One cycle reads and writes each of the 12 elements twice.
    EXPECT_EQ(document["elements_read"].number, 24);
    EXPECT_EQ(document["elements_written"].number, 24);
    EXPECT_EQ(readBytes("data"), " -1 0 1 2 3 4 5 6 7 8 9 11");
    for (int i = 1; i <= 16; ++i) EXPECT_FALSE(exists("nmsort_" + std::to_string(i)));
}

TEST_F(CliTest, BenchComparesTheMethodsOnTheSameFiles) {
    CliRun run = cli("bench --compare --tests 2 --csv");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto rows = csvRows(run.out);
    // One header line, then 2 sizes x 2 kinds of file x 12 methods, 49 rows in all. Only the
    // number of rows is taken from csvRows, since the commas inside the quoted method names split
    // those cells.
    ASSERT_EQ(rows.size(), 1u + 2 * 2 * 12);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
              "method,size,file,compares,reads,cycles,elements_read,elements_written,time");
    // The method comes in quotes, commas and all; then size, file, compares, reads, cycles.
    EXPECT_EQ(run.out.find('\n') + 1, run.out.find("\"balanced, 2 ways, natural runs\",10,random,59,9,3,60,60,"));
    // Every method sorted the same descending file of 100: the two-way merge's known counts, and
    // with replacement runs of 1000 a single run that one cycle copies twice.
    EXPECT_NE(run.out.find("\n\"balanced, 2 ways, natural runs\",100,reverse,1573,21,7,1400,1400,"), std::string::npos);
    EXPECT_NE(run.out.find("\n\"balanced, 16 ways, replacement runs of 1000\",100,reverse,"), std::string::npos);
    EXPECT_NE(run.out.find("\n\"polyphase, 7 ways, replacement runs of 1000\",100,reverse,"), std::string::npos);
    // Checks which elements "tmp" holds after the last row, not their order: both sides go through
    // sortedNumbers.
    EXPECT_EQ(sortedNumbers(readBytes("tmp")), sortedNumbers(asText([] {
                  std::vector<long long> values;
                  for (int i = 1; i <= 100; ++i) values.push_back(i);
                  return values;
              }())));

    // The table for a terminal, and a plain benchmark with another method.
    run = cli("bench --compare");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Without --tests there is one size, so the table has a header and 2 kinds x 12 methods, 25
    // lines.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1 + 2 * 12);
    run = cli("bench --tests 2 --csv --merge polyphase --ways 3");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(csvRows(run.out).size(), 5u);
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
    // Row 0 is the header, which is why the expected sizes and files are looked up at i - 1.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 6u);
        EXPECT_EQ(rows[i][0], sizes[i - 1]);
        EXPECT_EQ(rows[i][1], files[i - 1]);
        EXPECT_EQ(std::stoll(rows[i][3]), 3 * std::stoll(rows[i][4])); // reads = 3 x cycles
        EXPECT_GE(std::stod(rows[i][5]), 0.0);
    }
    // The last cell is the time, so it is cut off before the exact comparison. Ten descending
    // elements go through 10, 5, 3, 2 and 1 runs: 4 cycles and 4 x 3 = 12 reads.
    EXPECT_EQ(std::vector<std::string>(rows[2].begin(), rows[2].end() - 1),
              (std::vector<std::string>{"10", "reverse", "84", "12", "4"}));
    EXPECT_EQ(std::vector<std::string>(rows[4].begin(), rows[4].end() - 1),
              (std::vector<std::string>{"100", "reverse", "1573", "21", "7"}));

    run = cli("bench --size 1");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A single element needs no comparison, but it still goes through one whole cycle with its
    // three reads. The pattern allows any number of spaces, so the column widths of the table may
    // change.
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\n +1 +random +0 +3 +1 )"))) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\n +1 +reverse +0 +3 +1 )"))) << run.out;
}

TEST_F(CliTest, BenchShowsProgressOnATerminalOnly) {
    // script(1) gives the tool a terminal for stderr while stdout goes to a file.
    const std::string command = std::string("script -qec \"'") + NMSORT_CLI +
                                "' bench --tests 2 --csv >bench.csv\" /dev/null </dev/null >terminal.txt 2>&1";
    // Without script(1) there is no terminal to offer, and the test is skipped rather than failed.
    // In the command above, >bench.csv stands inside the quotes and is applied by the shell that
    // script starts, so only standard error stays on the terminal; -e passes the tool's exit
    // status on.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string terminal = readBytes("terminal.txt");
    EXPECT_NE(terminal.find("Sorting the random file of 10 elements (row 1 of 2)"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("Sorting the descending file of 100 elements (row 2 of 2)"), std::string::npos);
    const std::string csv = readBytes("bench.csv");
    // The progress text must stay out of the data, since a caller who redirects the CSV while
    // watching the terminal gets both at once.
    EXPECT_EQ(csv.find("Sorting"), std::string::npos);
    EXPECT_EQ(csvRows(csv).size(), 5u);
}

TEST_F(CliTest, HelpAndVersion) {
    for (const char *arguments : {"--help", "generate --help", "sort -h", "bench --help"}) {
        SCOPED_TRACE(arguments);
        const CliRun run = cli(arguments);
        EXPECT_EQ(run.exitCode, 0);
        // rfind with position 0 can match only at the very start, so this asks whether the output
        // begins with the text.
        EXPECT_EQ(run.out.rfind("Usage: nmsort-cli", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    const CliRun run = cli("--version");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(std::regex_match(run.out, std::regex("nmsort-cli [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << run.out;
    // Asking for help or the version, even after a command name, must not start the command's work
    // and leave files behind.
    EXPECT_TRUE(directoryIsEmpty());
}

TEST_F(CliTest, MisuseExitsWithTwoAndWritesNothing) {
    // One of each way to get a command line wrong: no command, a missing, surplus or unreadable
    // argument, a number outside its range, an empty file name, an unknown option, a value where
    // none belongs or none where one is needed, and options that exclude each other, such as
    // --tests with --size. 99999999999 is above the largest size, 2147483647.
    for (const char *arguments :
         {"", "frobnicate", "generate", "generate random", "generate sideways 5", "generate random 0",
          "generate random -3", "generate random abc", "generate random 99999999999", "generate reverse 5 -o ''",
          "sort a b", "sort --frob", "bench --tests 0", "bench --tests 9", "bench --tests x", "bench --size 0",
          "bench --tests 2 --size 50", "bench extra", "bench --tests", "sort --json=yes", "recover a b",
          "recover --discard a", "recover --frob", "--frob sort"}) {
        SCOPED_TRACE(arguments);
        const CliRun run = cli(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("nmsort-cli: ", 0), 0u) << run.err;
        // Holds only if the whole command line is checked before the first file is opened:
        // "generate reverse 5 -o ''" has a valid kind and size, and must still not leave a "tmp".
        EXPECT_TRUE(directoryIsEmpty());
    }
}

TEST_F(CliTest, ArgumentErrorsNameTheRealProblem) {
    // The limits of both merges are tried just outside their range. A polyphase merge needs one
    // auxiliary file more than it has ways, as the two-way trace with its nmsort_3 shows, so its
    // limit of 15 and the balanced 16 both come to 16 auxiliary files.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"generate random -5", "the size must be a whole number from 1 to 2147483647: \"-5\""},
        {"generate random 10 extra", "unexpected argument \"extra\": generate takes a kind and a size"},
        {"generate random", "generate needs a size after the kind"},
        {"--frob generate random 5", "unknown option \"--frob\" before the command"},
        {"sort --frob", "unknown option \"--frob\" for sort"},
        {"bench --tests", "the option \"--tests\" needs a value"},
        {"sort --json=yes", "the option \"--json\" takes no value"},
        {"frobnicate", "unknown command \"frobnicate\""},
        {"sort x y", "unexpected argument \"y\": sort takes one file"},
        {"sort --merge cascade", "unknown merge \"cascade\": use balanced or polyphase"},
        {"sort --ways 17", "the number of ways of a balanced merge must be a whole number from 2 to 16: \"17\""},
        {"sort --ways 1", "the number of ways of a balanced merge must be a whole number from 2 to 16: \"1\""},
        {"sort --merge polyphase --ways 16",
         "the number of ways of a polyphase merge must be a whole number from 2 to 15: \"16\""},
        {"bench --ways 3x", "the number of ways of a balanced merge must be a whole number from 2 to 16: \"3x\""},
        {"sort --runs longer", "unknown kind of runs \"longer\": use natural or replacement"},
        {"sort --runs replacement --memory 1",
         "the memory must be a whole number of elements from 2 to 10000000: \"1\""},
        {"bench --runs replacement --memory 10000001",
         "the memory must be a whole number of elements from 2 to 10000000: \"10000001\""},
        {"sort --memory 500", "--memory applies to replacement runs only (--runs replacement)"},
        {"bench --compare --ways 4", "--compare sorts with every method: it takes no --ways"},
    };
    for (const auto &[arguments, message] : cases) {
        SCOPED_TRACE(arguments);
        const CliRun run = cli(arguments);
        EXPECT_EQ(run.exitCode, 2);
        // The whole text is compared, so a second message or a missing hint fails as well.
        EXPECT_EQ(run.err, "nmsort-cli: " + message + "\nTry 'nmsort-cli --help' for more information.\n");
    }
}

TEST_F(CliTest, FailuresExitWithOneAndKeepTheData) {
    CliRun run = cli("sort");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "nmsort-cli: cannot read \"tmp\": No such file or directory\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(directoryIsEmpty());

    writeBytes("data", " 4 2 oops 1");
    run = cli("sort data");
    EXPECT_EQ(run.exitCode, 1);
    // Bytes are counted from 1 in the message: in " 4 2 oops 1" the five characters " 4 2 " come
    // first, so "oops" starts at byte 6.
    EXPECT_EQ(run.err, "nmsort-cli: cannot read \"data\": the number at byte 6 (\"oops\") is not a whole number\n");
    EXPECT_EQ(readBytes("data"), " 4 2 oops 1");
    EXPECT_FALSE(exists("nmsort_1"));

    // /dev/full is a Linux device that accepts being opened and fails each write with "No space
    // left on device", which gives a full disk without filling one.
    run = cli("generate random 10 -o /dev/full");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "nmsort-cli: cannot write \"/dev/full\": No space left on device\n");
    EXPECT_TRUE(exists("/dev/full")); // a failed generation removes only a partial file of its own

    // A name cannot send escape sequences to the terminal.
    run = cli("sort \"$(printf 'bad\\033[2Jname')\"");
    EXPECT_EQ(run.exitCode, 1);
    // The shell's printf puts a real escape byte into the name, and the message must show it as
    // the four visible characters \x1b.
    EXPECT_EQ(run.err, "nmsort-cli: cannot read \"bad\\x1b[2Jname\": No such file or directory\n");
}

TEST_F(CliTest, TakenAuxiliaryNamesAreRefusedWithoutAHang) {
    writeBytes("data", " 3 1 2");
    writeBytes("nmsort_1", " 5");
    CliRun run = cli("sort data");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "nmsort-cli: cannot sort \"data\": \"nmsort_1\" is left over from a sort or a generation that "
                       "did not finish, and it is not known to be a spare copy of \"data\"; \"nmsort-cli recover "
                       "FILE\" removes them once FILE reads whole, and \"nmsort-cli recover --discard\" removes them "
                       "as they are\n");
    // The leftover must go, or the cases below would be refused because of it and not because of
    // "nmsort_2".
    std::filesystem::remove("nmsort_1");

    // Whatever else stands there: no sort made it, nothing follows it, and nothing hangs on it.
    writeBytes("other", " 8 9");
    // The second link leads to a regular file: if the tool followed it, "other" would be
    // overwritten, which the check after the loop would show.
    const std::vector<std::pair<std::string, std::function<void()>>> kinds = {
        {"a symbolic link", [] { std::filesystem::create_symlink("/dev/null", "nmsort_2"); }},
        {"a symbolic link", [] { std::filesystem::create_symlink("other", "nmsort_2"); }},
        {"a FIFO", [] { ASSERT_EQ(mkfifo("nmsort_2", 0600), 0); }},
        {"a directory", [] { std::filesystem::create_directory("nmsort_2"); }},
    };
    for (const auto &[kind, make] : kinds) {
        make();
        for (const char *arguments : {"sort data", "bench", "generate reverse 5"}) {
            SCOPED_TRACE(kind + ", " + arguments);
            // cli() puts the tool's path first, so a harmless --version run fills that place and
            // the real command follows after the semicolon, under timeout. A run that hangs on the
            // FIFO is ended after 20 seconds with timeout's own status 124, which fails the check
            // for 1.
            run = cli(std::string("--version >/dev/null; timeout 20 '") + NMSORT_CLI + "' " + arguments);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.err.find("\"nmsort_2\" is " + kind + ", which no sort made"), std::string::npos) << run.err;
        }
        std::filesystem::remove("nmsort_2");
    }
    EXPECT_EQ(readBytes("other"), " 8 9");
    EXPECT_EQ(readBytes("data"), " 3 1 2");
    // The file that bench and generate write by default is not there, so both refused before they
    // began to write.
    EXPECT_FALSE(exists("tmp"));
}

// One cause, one wording: what generate, sort, recover and bench say of a data file "tmp" that
// they cannot work on, from the engine and from the tool alike ("done" where the command works).
TEST_F(CliTest, EachCauseHasOneWordingInEveryCommand) {
    // The unprivileged user may not reach the build's folder: it runs a copy in the test's folder.
    std::filesystem::copy_file(NMSORT_CLI, "nmsort-cli");
    // The same work reached in two ways: as a command line for the tool and as a direct call of
    // the engine in this process.
    struct Command {
        std::string arguments;
        std::function<Status()> engine;
    };
    // The order matters: the texts in Case::said are matched to these commands by index.
    const std::vector<Command> commands = {
        {"generate random 5", [] { return generateTestFile(TestFile::Random, "tmp", 5); }},
        {"sort",
         [] {
             File engine;
             engine.setName("tmp");
             return engine.newSort();
         }},
        {"recover", [] { return recoverLeftovers("tmp"); }},
        {"bench --tests 1 --size 5",
         [] {
             File engine;
             return runBenchmark(engine, {5}, BenchmarkObserver());
         }},
    };
    const std::string folder = "it is a directory, not a regular file";
    const std::string link = "it is a symbolic link to a file that does not exist";
    const std::string device = "it is a character device, not a regular file";
    const std::string fifo = "it is a FIFO, not a regular file";
    const std::string missing = "No such file or directory";
    const std::string denied = "Permission denied";
    const auto write = [](const std::string &reason) { return "cannot write \"tmp\": " + reason; };
    const auto read = [](const std::string &reason) { return "cannot read \"tmp\": " + reason; };
    const auto sort = [](const std::string &reason) { return "cannot sort \"tmp\": " + reason; };
    const auto recover = [](const std::string &reason) { return "cannot recover into \"tmp\": " + reason; };
    struct Case {
        std::string cause;
        std::function<void()> make;
        // What generate, sort, recover and bench say; an empty text: not tried.
        std::vector<std::string> said;
        bool unprivileged = false;
    };
    // For a device, generate succeeds because writing there is what was asked, while bench is
    // refused with the wording of a sort. The case that depends on permissions comes last, so a
    // skip for it happens only after the others have been checked.
    const std::vector<Case> cases = {
        {"a folder", [] { std::filesystem::create_directory("tmp"); },
         {write(folder), sort(folder), recover(folder), write(folder)}},
        {"a symbolic link to nothing", [] { std::filesystem::create_symlink("gone", "tmp"); },
         {write(link), sort(link), recover(link), write(link)}},
        // A device is written to, as asked, but never sorted.
        {"a device", [] { std::filesystem::create_symlink("/dev/null", "tmp"); },
         {"done", sort(device), recover(device), sort(device)}},
        // Writing into a FIFO waits for a reader, as a shell's redirection does.
        {"a FIFO", [] { mkfifo("tmp", 0600); }, {"", sort(fifo), recover(fifo), ""}},
        {"missing", [] {}, {"done", read(missing), read(missing), "done"}},
        {"neither readable nor writable",
         [] {
             writeBytes("tmp", " 2 1");
             chmod("tmp", 0);
         },
         {write(denied), read(denied), read(denied), write(denied)},
         true},
    };
    // What each command says, through the engine and through the tool, one line each.
    const auto outcomes = [&](const Case &each) {
        std::string lines;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            if (each.said[i].empty()) continue;
            for (const bool tool : {false, true}) {
                // The path is made anew before each attempt, because a command that succeeds
                // replaces or creates it. remove_all takes away a symbolic link itself, not the
                // file it leads to.
                std::filesystem::remove_all("tmp");
                each.make();
                std::string said;
                if (tool) {
                    const int status = std::system(("./nmsort-cli " + commands[i].arguments + " >.out 2>.err </dev/null").c_str());
                    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                    said = readBytes(".err");
                    std::filesystem::remove(".out");
                    std::filesystem::remove(".err");
                    const std::string prefix = "nmsort-cli: ";
                    // Brings the tool's outcome into the engine's form: status 0 becomes "done",
                    // and status 1 loses the "nmsort-cli: " in front and the newline at the end.
                    // Any other outcome keeps its status and text, so it cannot equal an expected
                    // line and shows up in the failure.
                    if (code == 0) said = "done";
                    else if (code == 1 && said.rfind(prefix, 0) == 0 && said.back() == '\n')
                        said = said.substr(prefix.size(), said.size() - prefix.size() - 1);
                    else said = "exit " + std::to_string(code) + ": " + said;
                } else {
                    const Status status = commands[i].engine();
                    said = status.isOk() ? "done" : status.message();
                }
                lines += said + "\n";
            }
        }
        std::filesystem::remove_all("tmp");
        return lines;
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.cause);
        std::string expected;
        // Each text is expected twice in a row, once from the engine and once from the tool, in
        // the order in which `outcomes` tries them.
        for (const std::string &said : each.said)
            if (!said.empty()) expected += said + "\n" + said + "\n";
        // Root may read and write a file of mode 0, so the permission case means something only
        // when it runs as an unprivileged user.
        const std::string seen = each.unprivileged ? asUnprivileged([&] { return outcomes(each); }) : outcomes(each);
        // 126 is the shell's status for a program that was found but could not be run. That says
        // nothing about the tool, so the test is skipped.
        if (seen.find("exit 126") != std::string::npos) GTEST_SKIP() << "the unprivileged user cannot run the tool: " << seen;
        EXPECT_EQ(seen, expected);
    }
}

TEST_F(CliTest, OnlyRegularDataFilesAreSorted) {
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    // Opening a FIFO for reading waits until someone writes, and nobody does here, so the tool has
    // to look at the kind of file before a plain open could block it.
    CliRun run = cli("sort fifo");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "nmsort-cli: cannot sort \"fifo\": it is a FIFO, not a regular file\n");

    // The shell gives the pipeline the status of its last command, which is the tool. A pipe
    // behind /dev/stdin is reported as a FIFO, so naming a descriptor is no way around the rule.
    const int status = std::system((std::string("printf ' 9 8 7' | '") + NMSORT_CLI +
                                    "' sort /dev/stdin >.out 2>.err").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(readBytes(".err"), "nmsort-cli: cannot sort \"/dev/stdin\": it is a FIFO, not a regular file\n");

    writeBytes("data", " 3 1 2");
    // Others may read but not write, so the sort gets past reading and has to fail for the right
    // reason, before it makes an auxiliary file.
    std::filesystem::permissions("data", std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
    // The unprivileged user may not reach the build's folder (under /root, say): it runs a copy
    // of the tool in the test's own folder, which it is given.
    std::filesystem::copy_file(NMSORT_CLI, "nmsort-cli");
    const std::string err = asUnprivileged([&] {
        std::string text;
        FILE *pipe = popen("./nmsort-cli sort data 2>&1", "r");
        char block[512];
        for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) text.append(block, got);
        // The status is appended to the text because the lambda hands back a single string; it
        // also carries the 126 that is looked for below.
        return text + "exit " + std::to_string(WEXITSTATUS(pclose(pipe)));
    });
    if (err.find("exit 126") != std::string::npos) GTEST_SKIP() << "the unprivileged user cannot run the tool: " << err;
    EXPECT_EQ(err, "nmsort-cli: cannot write \"data\": Permission denied\nexit 1");
    EXPECT_EQ(readBytes("data"), " 3 1 2");
    EXPECT_FALSE(exists("nmsort_1"));
}

TEST_F(CliTest, WhatTheToolPrintsNeverLandsInTheFileItWorksOn) {
    // Standard output or error that is the data file itself: the tool refuses, and says so
    // where it can.
    writeBytes("d", " 3 1 2");
    // Both forms open "d" without emptying it. With a plain > the shell would cut the file to
    // nothing before the tool starts, and there would be no content left to protect.
    for (const char *redirect : {">>d", "1<>d"}) {
        SCOPED_TRACE(redirect);
        const int status = std::system((std::string("'") + NMSORT_CLI + "' sort d --trace " + redirect + " 2>.err").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        EXPECT_EQ(readBytes(".err"), "nmsort-cli: cannot sort \"d\": it is the tool's standard output, where the tool "
                                     "writes\n");
        EXPECT_EQ(readBytes("d"), " 3 1 2");
    }
    // Standard error is the data file here, so there is no place for a message; only the exit
    // status and the untouched file can be checked.
    int status = std::system((std::string("'") + NMSORT_CLI + "' sort d 2>>d >/dev/null").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(readBytes("d"), " 3 1 2");
    // A spare copy gives recover something to do and to report. If it went ahead, its line about
    // the removed copies would end up in "d".
    writeBytes("nmsort_1", " 3");
    status = std::system((std::string("'") + NMSORT_CLI + "' recover d >>d").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(readBytes("d"), " 3 1 2");
    EXPECT_TRUE(exists("nmsort_1"));
    std::filesystem::remove("nmsort_1");

    // A generation into the standard output writes through it as it stands: appended to a log.
    writeBytes("log", "kept\n");
    status = std::system((std::string("'") + NMSORT_CLI + "' generate reverse 3 -o /dev/stdout >>log").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The new numbers stand behind the old line. A replacement of the file, as for an ordinary
    // output name, would have lost "kept".
    EXPECT_EQ(readBytes("log"), "kept\n 3 2 1");
    EXPECT_FALSE(exists("nmsort_next"));

    // Names are shown escaped in a trace, as everywhere.
    writeBytes("a\033[2Jb", " 2 1");
    const CliRun run = cli("sort --trace \"$(printf 'a\\033[2Jb')\"");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind("cycle 1 distribute nmsort_1: 2\ncycle 1 distribute nmsort_2: 1\ncycle 1 merge a\\x1b[2Jb: 1 2\n", 0),
              0u)
        << run.out;
}

TEST_F(CliTest, NoCommandPrintsIntoAFileItWritesReplacesOrRemoves) {
    // Whatever the caller did with descriptors 1 and 2: no output, progress or error text goes
    // into the data file of a sort or of recover, the file a generation writes, the benchmark's
    // "tmp" or a spare copy. With standard error itself such a file, nothing can be said: the
    // tool refuses at once, printing nothing.
    struct Case {
        const char *command; // the tool's arguments and redirections
        int exitCode;
        std::string err;     // what it said in ".err"
        const char *file;    // a file that must stay as it was
    };
    // Shared by the benchmark cases: bench works on "tmp" whatever its options are, so its output
    // can collide with that one name.
    const std::string toOutput = "nmsort-cli: cannot write \"tmp\": it is the tool's standard output, where the tool writes\n";
    const std::vector<Case> cases = {
        {"generate random 5 -o d 2>>d", 1, "", "d"},
        {"generate random x -o d 2>>d", 1, "", "d"},
        {"generate random 5 -o link 2>>d", 1, "", "d"},
        {"generate random 5 -o d >>d 2>.err", 1,
         "nmsort-cli: cannot write \"d\": it is the tool's standard output, where the tool writes\n", "d"},
        {"generate reverse 3 -o /dev/stdout >>log 2>&1", 1, "", "log"},
        {"generate reverse 3 -o /dev/stdout 2>>log 1>&2", 1, "", "log"},
        {"bench 2>>tmp", 1, "", "tmp"},
        {"bench --csv >>tmp 2>.err", 1, toOutput, "tmp"},
        {"bench --tests 9 1<>tmp 2>.err", 1, toOutput, "tmp"},
        {"sort d 2>>d", 1, "", "d"},
        // A command line the tool cannot read: exit status 2, and not a word into the file it names.
        {"sort link --frobnicate 2>>d", 2, "", "d"},
        {"bench --frobnicate 2>>tmp", 2, "", "tmp"},
        {"generate random 5 -od --frobnicate 2>>d", 2, "", "d"},
        {"generate random 5 --output=d --frobnicate 2>>d", 2, "", "d"},
        // Help is output like any other.
        {"sort d --help >>d 2>.err", 1,
         "nmsort-cli: cannot sort \"d\": it is the tool's standard output, where the tool writes\n", "d"},
        {"generate --help -o d 1<>d 2>.err", 1,
         "nmsort-cli: cannot write \"d\": it is the tool's standard output, where the tool writes\n", "d"},
        {"bench --help >>tmp 2>.err", 1, toOutput, "tmp"},
        {"recover --help d >>d 2>>d", 1, "", "d"},
        // A sort or recover opens a file named by a descriptor by that name: it is the file the
        // descriptor leads to.
        {"sort /proc/self/fd/1 1<>d 2>.err", 1,
         "nmsort-cli: cannot sort \"/proc/self/fd/1\": it is the tool's standard output, where the tool writes\n",
         "d"},
        {"sort /dev/stderr --frobnicate 2>>d", 2, "", "d"},
        {"recover /dev/stdout >>d 2>.err", 1,
         "nmsort-cli: cannot recover into \"/dev/stdout\": it is the tool's standard output, where the tool "
         "writes\n",
         "d"},
        {"sort d >nmsort_1 2>.err", 1,
         "nmsort-cli: cannot sort \"d\": the tool's standard output is \"nmsort_1\", which the work replaces or "
         "removes\n",
         "d"},
        {"recover d 2>>d", 1, "", "d"},
        {"recover --discard >>nmsort_2 2>.err", 1,
         "nmsort-cli: cannot discard the spare copies: the tool's standard output is \"nmsort_2\", which the work "
         "replaces or removes\n",
         "nmsort_2"},
        // Read from the data file, the tool writes nothing there.
        {"sort d <d >.out 2>.err", 0, "", nullptr},
    };
    // Each case starts from the same files, because one case does sort "d", and a file damaged by
    // an earlier case would hide or fake a failure in a later one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        writeBytes("d", " 3 1 2");
        writeBytes("tmp", " 9 8");
        writeBytes("log", "kept\n");
        // Only the cases that name nmsort_2 get it. For the others it would be a leftover, and the
        // tool would refuse for that reason instead of the one under test.
        if (std::string(c.command).find("nmsort_2") != std::string::npos) writeBytes("nmsort_2", " 7");
        std::filesystem::create_symlink("d", "link");
        const std::string before = c.file ? readBytes(c.file) : std::string();
        const int status = std::system((std::string("'") + NMSORT_CLI + "' " + c.command).c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << status;
        // ".err" exists only if the command redirected into it. In the other cases standard error
        // is a protected file, and the unchanged content checked below is the proof that nothing
        // was said.
        EXPECT_EQ(exists(".err") ? readBytes(".err") : std::string(), c.err);
        if (c.file) {
            EXPECT_EQ(readBytes(c.file), before);
        } else {
            EXPECT_EQ(readBytes("d"), " 1 2 3");
        }
        // An empty nmsort_1 is allowed, because in one case the shell creates it through its own
        // redirection before the tool runs. Any content would have come from the tool.
        EXPECT_FALSE(exists("nmsort_1") && std::filesystem::file_size("nmsort_1") > 0);
        for (const char *name : {".err", ".out", "link", "nmsort_1", "nmsort_2"}) std::filesystem::remove(name);
    }
}

TEST_F(CliTest, TheToolKeepsAFilesOwnerAndAttributesOrRefuses) {
    std::string why;
    if (!marksAreKept(&why)) GTEST_SKIP() << "this file system keeps no extended attributes: " << why;
    // A user attribute and a group of the file's own are kept through the tool as through the engine.
    writeBytes("d", " 3 1 2");
    // Four bytes without a terminating zero, so the attribute is read back by its length below.
    ASSERT_EQ(setxattr("d", "user.comment", "kept", 4, 0), 0);
    ASSERT_EQ(chmod("d", 0640), 0);
    CliRun run = cli("sort d");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    char value[16];
    EXPECT_EQ(getxattr("d", "user.comment", value, sizeof value), 4);
    EXPECT_EQ(std::string(value, 4), "kept");
    struct stat info;
    ASSERT_EQ(stat("d", &info), 0);
    // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(readBytes("d"), " 1 2 3");

    // Another user's file that the unprivileged user may write through its group: its sorted
    // file would be that user's own, so the tool refuses before the first pass.
    if (geteuid() != 0) GTEST_SKIP() << "a file of another owner needs root to be made";
    writeBytes("d", " 3 1 2");
    ASSERT_EQ(chown("d", 12345, 65534), 0);
    ASSERT_EQ(chmod("d", 0660), 0);
    std::filesystem::copy_file(NMSORT_CLI, "nmsort-cli");
    const std::string err = asUnprivileged([&] {
        std::string text;
        // Both commands run in one shell, each followed by its status, so a single string shows
        // that sort and generate refuse alike and in which order.
        FILE *pipe = popen("./nmsort-cli sort d 2>&1; echo \"exit $?\"; ./nmsort-cli generate random 3 -o d 2>&1; "
                           "echo \"exit $?\"",
                           "r");
        char block[512];
        for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) text.append(block, got);
        pclose(pipe);
        return text;
    });
    if (err.find("exit 126") != std::string::npos) GTEST_SKIP() << "the unprivileged user cannot run the tool: " << err;
    EXPECT_EQ(err, "nmsort-cli: cannot sort \"d\": its new version cannot be given its owner (uid 12345): Operation "
                   "not permitted\nexit 1\n"
                   "nmsort-cli: cannot write \"d\": its new version cannot be given its owner (uid 12345): Operation "
                   "not permitted\nexit 1\n");
    EXPECT_EQ(readBytes("d"), " 3 1 2");
    ASSERT_EQ(stat("d", &info), 0);
    EXPECT_EQ(info.st_uid, 12345u);
    // The refusal comes early enough that neither an auxiliary file nor a half-written new version
    // is left.
    EXPECT_FALSE(exists("nmsort_1") || exists("nmsort_next"));
}

TEST_F(CliTest, UnderAMemoryLimitTheToolTakesWhatTheFileNeedsOrFailsCleanly) {
    // The search below measures how much address space the tool needs to start, which has no
    // useful answer when the sanitizer reserves a huge range up front.
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
    // A run of the tool under `ulimit -v` (KiB): its exit status and what it said.
    const auto limited = [](long kib, const std::string &arguments) {
        // The limit is set in a shell of its own, so it does not touch the test. exec then turns
        // that shell into the tool, and the status that comes back is the tool's. `arguments`
        // stands inside double quotes here and must not contain any.
        const std::string command = "bash -c \"ulimit -v " + std::to_string(kib) + "; exec '" + NMSORT_CLI + "' " +
                                    arguments + "\" >.out 2>.err </dev/null";
        const int status = std::system(command.c_str());
        CliRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readBytes(".out"), readBytes(".err")};
        std::filesystem::remove(".out");
        std::filesystem::remove(".err");
        return run;
    };
    // The least limit, to 64 KiB, under which the tool starts at all.
    long low = 1024, high = 1 << 20;
    // The search relies on the upper bound being enough; without this check a tool that cannot
    // start at all would seem to need exactly 1 GiB.
    ASSERT_EQ(limited(high, "--version").exitCode, 0);
    // `high` is a limit that works throughout, and `low` moves up only to limits that failed. The
    // gap of 1048576 - 1024 = 1047552 KiB is halved in each round and is down to 64 or less after
    // 14 rounds.
    while (high - low > 64) {
        const long middle = (low + high) / 2;
        (limited(middle, "--version").exitCode == 0 ? high : low) = middle;
    }
    // Just above it, a sort does not get the buffers of its passes: it fails, and says why.
    writeBytes("data", " 5 1 4 2 3");
    // 128 KiB above the measured limit lets the tool start and report, but leaves too little for
    // the buffers of the passes.
    CliRun run = limited(high + 128, "sort data");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("not enough memory"), std::string::npos) << run.err;
    EXPECT_EQ(readBytes("data"), " 5 1 4 2 3");

    // With 64 MiB more, replacement selection takes what a short file needs, not its whole
    // memory (80 MB for 10,000,000 elements); a file of two million elements needs more.
    const long roomy = high + (64 << 10);
    run = limited(roomy, "sort data --runs replacement --memory 10000000");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readBytes("data"), " 1 2 3 4 5");
    // Made without a limit, since only the sort is under test.
    ASSERT_EQ(cli("generate reverse 2000000 -o big").exitCode, 0);
    const std::string big = readBytes("big");
    run = limited(roomy, "sort big --runs replacement --memory 10000000");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "nmsort-cli: cannot sort \"big\": not enough memory for replacement runs of 10000000 elements; "
                       "it is as it was\n");
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both texts of many
    // megabytes on a failure.
    EXPECT_TRUE(readBytes("big") == big) << "the data file changed";
    for (const char *name : {"nmsort_1", "nmsort_2", "nmsort_next", "nmsort_previous"}) EXPECT_FALSE(exists(name)) << name;
}

TEST_F(CliTest, RecoverRemovesSpareCopiesOnceTheFileReadsWhole) {
    // The "x" makes the data file unreadable as numbers. Its spare copies may then hold the only
    // good elements, so recover must keep them.
    writeBytes("data", " 1 2 x");
    writeBytes("nmsort_1", " 1 3");
    writeBytes("nmsort_next", " 2 4");
    CliRun run = cli("recover data");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "nmsort-cli: cannot recover into \"data\": it does not read whole (the number at byte 6 (\"x\") "
                       "is not a whole number); \"nmsort_1\" and \"nmsort_next\" are kept (discarding them removes them as "
                       "they are)\n");
    EXPECT_EQ(readBytes("nmsort_1"), " 1 3");

    writeBytes("data", " 1 2");
    run = cli("recover data");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "\"data\" reads whole; removed the spare copies \"nmsort_1\" and \"nmsort_next\"\n");
    EXPECT_EQ(readBytes("data"), " 1 2");
    EXPECT_FALSE(exists("nmsort_1") || exists("nmsort_next"));

    // With --discard no data file is named and nothing is read for comparison, which is why the
    // tool warns. The warning goes to standard error and the list of removed files to standard
    // output.
    writeBytes("nmsort_2", " 7");
    run = cli("recover --discard");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "nmsort-cli: warning: removing the spare copies of the working directory without checking "
                       "the file they are copies of\n");
    EXPECT_EQ(run.out, "removed \"nmsort_2\"\n");
    EXPECT_FALSE(exists("nmsort_2"));
}

TEST_F(CliTest, ClosedStandardStreamsNeverBecomeTheDataFile) {
    writeBytes("data", " 5 1 4 2 3");
    // With standard output closed the data file would get its descriptor: the trace must fail as
    // a write error, and the data file hold exactly its sorted elements.
    int status = std::system((std::string("'") + NMSORT_CLI + "' sort --trace data >&- 2>.err").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(readBytes(".err"), "nmsort-cli: write error: Bad file descriptor\n");
    // The sort itself is complete even though its report could not be printed, so status 1 does
    // not mean that the data is unsorted.
    EXPECT_EQ(readBytes("data"), " 1 2 3 4 5");

    writeBytes("data", " 5 1 4 2 3");
    // The same danger with the other two streams: an open takes the lowest free descriptor, so the
    // data file could become standard input or standard error. The tool must still succeed, as its
    // output has a place to go.
    status = std::system((std::string("'") + NMSORT_CLI + "' sort data <&- 2>&- >.out").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readBytes(".out").rfind("cycles: 2\n", 0), 0u);
    EXPECT_EQ(readBytes("data"), " 1 2 3 4 5");

    // With all three streams closed there is nowhere to report to, and the exit status alone has
    // to tell of the missing file.
    status = std::system((std::string("'") + NMSORT_CLI + "' sort missing <&- >&- 2>&-").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_FALSE(exists("nmsort_1") || exists("nmsort_next"));

    // Nor does a closed stream take what is written to it, whatever its number.
    for (const char *stream : {"/dev/stdin", "/dev/fd/0", "/dev/stdout"}) {
        SCOPED_TRACE(stream);
        status = std::system(
            (std::string("'") + NMSORT_CLI + "' generate random 3 -o " + stream + " <&- >&- 2>.err").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        // The name refers to the stream as the caller left it, which is closed. A descriptor that
        // the tool itself opened under that number must not be written to instead.
        EXPECT_EQ(readBytes(".err"), std::string("nmsort-cli: cannot write \"") + stream + "\": Bad file descriptor\n");
    }
}

TEST_F(CliTest, WriteErrorsOnStandardOutputAreReported) {
    writeBytes("data", " 3 1 2");
    // Each of these prints something on success, so each has to notice that its output was lost;
    // status 0 would tell a script that the output is complete.
    for (const char *arguments : {"--help", "--version", "sort data", "sort data --json", "bench --tests 2 --csv",
                                  "bench", "recover data", "generate --help"}) {
        SCOPED_TRACE(arguments);
        const int status = std::system((std::string("'") + NMSORT_CLI + "' " + arguments + " >/dev/full 2>.err").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        EXPECT_EQ(readBytes(".err"), "nmsort-cli: write error: No space left on device\n");
    }
    EXPECT_FALSE(exists("nmsort_1"));
}

TEST_F(CliTest, AClosedPipeEndsTheBenchmarkQuietly) {
    const std::string command = std::string("bash -c \"'") + NMSORT_CLI +
                                "' bench --tests 8 --csv 2>.err | head -1 >.out; echo \\${PIPESTATUS[0]} >.status\"";
    // The pipeline needs bash for PIPESTATUS, which holds the status of the benchmark where the
    // shell would report that of head. Its dollar sign is escaped so that the outer shell does not
    // expand it first. head leaves after one line, a later write of the benchmark raises SIGPIPE,
    // and bash reports 128 + 13 = 141.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readBytes(".out"), "size,file,compares,reads,cycles,time\n");
    EXPECT_EQ(readBytes(".err"), "");
    EXPECT_EQ(readBytes(".status"), "141\n"); // ended by SIGPIPE, as a shell expects
    // Ending by the signal must not skip the removal of the auxiliary files.
    EXPECT_FALSE(exists("nmsort_1"));
    EXPECT_FALSE(exists("nmsort_2"));
}

// A run of nmsort-cli in the background, so that a test can act while it works.
class Background {
public:
    // Forks and runs the program directly, without a shell, so `pid` is the tool itself and a
    // signal sent to it reaches no one else first. Arguments arrive as they are and need no
    // quoting. The output goes to "<prefix>.out" and "<prefix>.err".
    Background(const std::vector<std::string> &arguments, const std::string &prefix) {
        pid = fork();
        if (pid == 0) {
            const int out = open((prefix + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open((prefix + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            // execv takes pointers to non-const characters for historical reasons but does not
            // change the strings. The list must end with the null pointer added below.
            std::vector<char *> argv{const_cast<char *>(NMSORT_CLI)};
            for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
            argv.push_back(nullptr);
            execv(NMSORT_CLI, argv.data());
            // Reached only if execv fails. _exit leaves without running the exit handlers or
            // flushing the buffers that the child has copied from the test program; 127 is the
            // shell's status for a command it could not run.
            _exit(127);
        }
    }
    // The wait status once it ends.
    int wait() {
        // There is no destructor that does this, so each started run has to be waited for once,
        // here or in waitAtMost, or the child outlives the test.
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    // The same, but after `seconds` it is killed with SIGKILL (and its status says so).
    int waitAtMost(int seconds) {
        int status = 0;
        // 100 looks per second with 10 ms between them. WNOHANG makes waitpid return 0 at once
        // while the child still runs.
        for (int i = 0; i < seconds * 100; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) return status;
            usleep(10000);
        }
        // The second waitpid collects the killed child, whose status then shows SIGKILL. A caller
        // that expects SIGINT therefore fails on a tool that hangs, and the test program does not
        // hang with it.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return status;
    }
    pid_t pid;
};

// Waits until `name` exists (the sort has begun): true, or false after ten seconds.
bool waitFor(const std::string &name) {
    // 10000 looks with a pause of 1 ms.
    for (int i = 0; i < 10000; ++i) {
        if (exists(name)) return true;
        usleep(1000);
    }
    return false;
}

TEST_F(CliTest, SignalsStopTheWorkAndEndTheToolByThatSignal) {
    // Three million elements keep the sort busy well past the moment when the signal comes.
    ASSERT_EQ(cli("generate random 3000000 -o original").exitCode, 0);
    const std::vector<long long> elements = sortedNumbers(readBytes("original"));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        std::filesystem::copy_file("original", "data", std::filesystem::copy_options::overwrite_existing);
        Background sort({"sort", "data"}, "sort");
        ASSERT_TRUE(waitFor("nmsort_1"));
        usleep(20000);
        kill(sort.pid, signal);
        const int status = sort.wait();
        // The tool has to clean up and then end by the signal itself, not by an ordinary exit, so
        // that a calling shell sees it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(readBytes("sort.err"),
                  "nmsort-cli: sorting \"data\" was stopped; it holds all its elements, not yet in order\n");
        EXPECT_EQ(readBytes("sort.out"), "");
        EXPECT_FALSE(exists("nmsort_1") || exists("nmsort_2") || exists("nmsort_next"));
        // The order may be anything at this point, so both sides are compared as sorted lists: no
        // element may be lost or doubled.
        EXPECT_EQ(sortedNumbers(readBytes("data")), elements);
    }

    writeBytes("big", " 1 2");
    Background generate({"generate", "reverse", "200000000", "-o", "big"}, "generate");
    // A new file is written under the name nmsort_next first, so its appearance shows that writing
    // has begun while "big" still has its old content.
    ASSERT_TRUE(waitFor("nmsort_next"));
    usleep(20000);
    kill(generate.pid, SIGINT);
    int status = generate.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(readBytes("generate.err"), "nmsort-cli: writing \"big\" was stopped; the partial file is removed\n");
    EXPECT_EQ(readBytes("big"), " 1 2");
    EXPECT_FALSE(exists("nmsort_next"));

    // Opening a FIFO that nobody reads waits; a signal still stops it, whenever it comes: before
    // the wait begins as well as during it.
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    // Nobody reads the FIFO, so the tool stays in its open. The delays spread the signal from the
    // tool's very start, where SIGINT may still have its default effect, to well inside the wait;
    // the outcome must be the same.
    for (const int delay : {0, 1, 2, 4, 8, 16, 32, 64, 100}) {
        SCOPED_TRACE("signal after " + std::to_string(delay) + " ms");
        Background blocked({"generate", "random", "10", "-o", "fifo"}, "blocked");
        usleep(static_cast<useconds_t>(delay) * 1000);
        kill(blocked.pid, SIGINT);
        status = blocked.waitAtMost(10);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    }

    // Writing into a FIFO whose reader reads nothing waits for room; a signal still stops it.
    {
        // This child opens the FIFO, which lets the tool's open succeed, and then sleeps without
        // reading. The pipe's buffer fills up long before ten million numbers are written, and the
        // tool is stuck in a write.
        const pid_t reader = fork();
        if (reader == 0) {
            const int fd = open("fifo", O_RDONLY);
            pause();
            _exit(fd < 0);
        }
        Background full({"generate", "random", "10000000", "-o", "fifo"}, "full");
        usleep(300000);
        kill(full.pid, SIGINT);
        status = full.waitAtMost(10);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        // The reader sleeps in pause() and would not end by itself.
        kill(reader, SIGKILL);
        waitpid(reader, nullptr, 0);
    }

    // One size of a million elements: once its first distribution has begun, the signal comes
    // while a sort runs, however fast the machine.
    Background bench({"bench", "--tests", "1", "--size", "1000000", "--csv"}, "bench");
    ASSERT_TRUE(waitFor("nmsort_1"));
    usleep(10000);
    kill(bench.pid, SIGTERM);
    status = bench.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(readBytes("bench.err"), "nmsort-cli: the benchmark was stopped\n");
    EXPECT_FALSE(exists("nmsort_1"));
    EXPECT_FALSE(exists("nmsort_2"));
}

TEST_F(CliTest, ASecondSortInTheSameFolderFailsAtOnce) {
    // The first sort must still be running while four commands are tried one after the other,
    // hence the two million elements.
    ASSERT_EQ(cli("generate random 2000000 -o big").exitCode, 0);
    const std::vector<long long> elements = sortedNumbers(readBytes("big"));
    writeBytes("small", " 3 1 2");
    Background first({"sort", "big"}, "first");
    ASSERT_TRUE(waitFor("nmsort_1"));
    for (const char *arguments : {"sort small", "generate random 5 -o new", "bench", "recover small"}) {
        SCOPED_TRACE(arguments);
        const CliRun second = cli(arguments);
        // The commands name other files, but the auxiliary names belong to the folder, so they
        // still have to be turned away. They must fail and not wait for the first sort.
        EXPECT_EQ(second.exitCode, 1);
        EXPECT_NE(second.err.find("another sort, generation or benchmark (or another program) is at work in the folder"), std::string::npos)
            << second.err;
    }
    const int status = first.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readBytes("first.err");
    EXPECT_EQ(readBytes("small"), " 3 1 2");
    EXPECT_FALSE(exists("new"));
    // Read in file order and not through sortedNumbers, so the comparison with the sorted list
    // shows that the first sort finished in the right order, undisturbed by the others.
    std::vector<long long> sorted;
    std::istringstream in(readBytes("big"));
    for (long long value; in >> value;) sorted.push_back(value);
    EXPECT_EQ(sorted, elements);
}

} // namespace
