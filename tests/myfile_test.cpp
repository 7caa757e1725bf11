#include "myfile.h"
#include "reference.h"
#include "tempdir.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <functional>
#include <random>
#include <fcntl.h>
#include <unistd.h>

namespace {

class MyFileTest : public TempDirTest {};

// Reads every element of `name` by copying it, element by element, into "out"; returns their
// values, and what was written when asked.
std::vector<long long> readAll(const std::string &name, Status *status = nullptr, std::string *written = nullptr) {
    MyFile in(name);
    MyFile out("out");
    in.openRead();
    out.openWrite();
    std::vector<long long> values;
    while (!in.isEof()) {
        values.push_back(in.getLast());
        in.copy(out);
    }
    if (status) *status = in.status();
    in.closeFile();
    out.closeFile();
    if (written) *written = readBytes("out");
    return values;
}

TEST_F(MyFileTest, ConstructedFromANameIsClosedAndExhausted) {
    MyFile file("data");
    EXPECT_EQ(file.getName(), "data");
    EXPECT_EQ(file.getLast(), 0);
    EXPECT_TRUE(file.isEof());
    EXPECT_TRUE(file.isEosec());
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(exists("data"));
}

TEST_F(MyFileTest, EmptyFileStartsExhaustedAndCopiesNothing) {
    writeBytes("data", "");
    MyFile in("data");
    MyFile out("out");
    in.openRead();
    out.openWrite();
    EXPECT_TRUE(in.isEmpty());
    EXPECT_TRUE(in.isEof());
    EXPECT_TRUE(in.isEosec());
    EXPECT_EQ(in.copySec(out), 0);
    EXPECT_TRUE(in.closeFile().isOk());
    EXPECT_TRUE(out.closeFile().isOk());
    EXPECT_EQ(readBytes("out"), "");
}

TEST_F(MyFileTest, SingleElementIsCopiedWithoutComparison) {
    writeBytes("data", " 7");
    MyFile in("data");
    MyFile out("out");
    in.openRead();
    out.openWrite();
    EXPECT_FALSE(in.isEof());
    EXPECT_FALSE(in.isEosec());
    EXPECT_EQ(in.getLast(), 7);
    EXPECT_EQ(in.copy(out), 0);
    EXPECT_TRUE(in.isEof());
    EXPECT_TRUE(in.isEosec());
    EXPECT_EQ(out.getLast(), 7);
    in.closeFile();
    out.closeFile();
    EXPECT_EQ(readBytes("out"), " 7");
}

TEST_F(MyFileTest, CopySecStopsAtTheEndOfASection) {
    writeBytes("data", " 1 2 2 3 1 0");
    MyFile in("data");
    MyFile out("out");
    in.openRead();
    out.openWrite();
    EXPECT_EQ(in.copySec(out), 4); // 1 2 2 3, then 1 ends the section; equal keys continue it
    EXPECT_TRUE(in.isEosec());
    EXPECT_FALSE(in.isEof());
    EXPECT_EQ(in.getLast(), 1);
    EXPECT_EQ(in.copySec(out), 0); // at the boundary it copies nothing
    in.nextSec();
    EXPECT_FALSE(in.isEosec());
    EXPECT_EQ(in.copySec(out), 1); // 1, then 0 starts the last section
    in.nextSec();
    EXPECT_EQ(in.copySec(out), 0); // 0, the last element: no comparison
    EXPECT_TRUE(in.isEof());
    in.nextSec();
    EXPECT_TRUE(in.isEosec());
    in.closeFile();
    out.closeFile();
    EXPECT_EQ(readBytes("out"), " 1 2 2 3 1 0");
}

TEST_F(MyFileTest, WritesTheExactBytesOfTheFormat) {
    writeBytes("data", " 5 -2");
    MyFile in("data");
    MyFile out("out");
    in.openRead();
    out.openWrite();
    in.copy(out);
    in.copy(out);
    EXPECT_TRUE(in.isEof());
    EXPECT_TRUE(out.closeFile().isOk());
    EXPECT_EQ(readBytes("out"), std::string("\x20\x35\x20\x2d\x32"));

    MyFile limits("limits");
    limits.openWrite();
    for (int value : {10, 9, 8, INT_MAX, INT_MIN, 0}) limits.append(value);
    EXPECT_TRUE(limits.closeFile().isOk());
    EXPECT_EQ(readBytes("limits"), " 10 9 8 2147483647 -2147483648 0");
}

TEST_F(MyFileTest, AHeldFileTellsWhenItNoLongerHoldsWhatItWrote) {
    // Another program cuts the file while it is written (the blocks written after leave a hole
    // before them) or once it is closed; untouched, it holds what was written.
    enum class Cut { Never, WhileWritten, Afterwards };
    for (const Cut cut : {Cut::Never, Cut::WhileWritten, Cut::Afterwards}) {
        SCOPED_TRACE(static_cast<int>(cut));
        const int fd = open("held", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        MyFile file("held");
        file.adopt(fd);
        file.setBlockSize(MyFile::kSmallestBlock);
        int blocks = 0;
        const std::function<void(std::size_t)> hook = [&](std::size_t) {
            if (++blocks == 2 && cut == Cut::WhileWritten) {
                ASSERT_EQ(truncate("held", 0), 0);
            }
        };
        file.setWriteHook(&hook);
        file.openWrite();
        for (int value = 0; value < 20000; ++value) file.append(value);
        ASSERT_TRUE(file.closeFile().isOk());
        ASSERT_GT(blocks, 2);
        if (cut == Cut::Afterwards) {
            ASSERT_EQ(truncate("held", 1000), 0);
        }
        EXPECT_EQ(file.holdsWhatItWrote(), cut == Cut::Never);
    }
}

TEST_F(MyFileTest, ReadsWhatPercentDReads) {
    const std::string zeros(300000, '0'); // longer than the read buffer
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<long long> elements;
    };
    const std::vector<Case> cases = {
        {"trailing newline", " 3 1 2\n", {3, 1, 2}},
        {"only white space", " \n\t ", {}},
        {"tabs, CR LF and no leading space", "3\t1\r\n2\r\n", {3, 1, 2}},
        {"signs and leading zeros", " +4 -007 -0 0012", {4, -7, 0, 12}},
        {"the ends of the 32-bit range", " 2147483647 -2147483648", {INT_MAX, INT_MIN}},
        {"a very long run of leading zeros", " -" + zeros + "5 " + zeros + " 6", {-5, 0, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("data", c.bytes);
        Status status;
        EXPECT_EQ(readAll("data", &status), c.elements);
        EXPECT_TRUE(status.isOk()) << status.message();
    }
}

TEST_F(MyFileTest, ReportsABadTokenWithItsPlace) {
    struct Case {
        std::string bytes;
        std::vector<long long> before; // elements read before the bad token
        std::string where;             // expected part of the message
    };
    const std::vector<Case> cases = {
        {" 1 abc 2", {1}, "byte 4 (\"abc\") is not a whole number"},
        {" 1 -", {1}, "byte 4 (\"-\") is not a whole number"},
        {" +", {}, "byte 2 (\"+\") is not a whole number"},
        {" 5 12x", {5}, "byte 4 (\"12x\") is not a whole number"},
        {" 99999999999 1", {}, "byte 2 (\"99999999999\") is out of the 32-bit range"},
        {" 2147483648", {}, "is out of the 32-bit range"},
        {" -2147483649", {}, "is out of the 32-bit range"},
        {" 7 1234567890123456789012345", {7}, "byte 4 (\"123456789012345678901234...\") is out of the 32-bit range"},
        {std::string(" 8 1\0 2", 7), {8}, "byte 4 (\"1\\x00\") is not a whole number"},
        // Too many digits for 32 bits, then something else: no number at all.
        {" 6 999999999999a", {6}, "byte 4 (\"999999999999a\") is not a whole number"},
        {" 6 1234567890123.5", {6}, "byte 4 (\"1234567890123.5\") is not a whole number"},
        // A backslash or a quote in the token is escaped, as a byte outside printable ASCII is.
        {" 2 a\\x41", {2}, "byte 4 (\"a\\\\x41\") is not a whole number"},
        {" 2 \"7\"", {2}, "byte 4 (\"\\\"7\\\"\") is not a whole number"},
        {" 1 - 2", {1}, "byte 4 (\"-\") is not a whole number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        writeBytes("data", c.bytes);
        Status status;
        EXPECT_EQ(readAll("data", &status), c.before);
        ASSERT_FALSE(status.isOk());
        EXPECT_EQ(status.message().rfind("cannot read \"data\": the number at ", 0), 0u) << status.message();
        EXPECT_NE(status.message().find(c.where), std::string::npos) << status.message();
    }
}

TEST_F(MyFileTest, NumbersAcrossTheEndOfABufferedBlock) {
    // A block less 16 bytes of " 5", then the token moved byte by byte across the block boundary.
    const std::size_t pairs = (MyFile::kBufferSize - 16) / 2;
    std::string prefix;
    for (std::size_t i = 0; i < pairs; ++i) prefix += " 5";
    for (int shift = 0; shift <= 24; ++shift) {
        SCOPED_TRACE(shift);
        const std::string lead = prefix + std::string(shift, ' ');
        writeBytes("data", lead + " -000123 +2147483647 7\n");
        Status status;
        std::vector<long long> values = readAll("data", &status);
        EXPECT_TRUE(status.isOk()) << status.message();
        ASSERT_EQ(values.size(), pairs + 3);
        EXPECT_EQ(std::vector<long long>(values.end() - 3, values.end()), (std::vector<long long>{-123, INT_MAX, 7}));

        writeBytes("data", lead + " 4294967296");
        readAll("data", &status);
        EXPECT_NE(status.message().find("byte " + std::to_string(lead.size() + 2) + " (\"4294967296\") is out of"),
                  std::string::npos)
            << status.message();
        writeBytes("data", lead + " 12x 1");
        readAll("data", &status);
        EXPECT_NE(status.message().find("byte " + std::to_string(lead.size() + 2) + " (\"12x\") is not a whole"),
                  std::string::npos)
            << status.message();
    }
}

TEST_F(MyFileTest, ReportsFilesThatCannotBeOpened) {
    MyFile missing("missing");
    missing.openRead();
    EXPECT_TRUE(missing.isEof());
    EXPECT_EQ(missing.status().message(), "cannot read \"missing\": No such file or directory");
    EXPECT_FALSE(missing.closeFile().isOk());

    std::filesystem::create_directory("folder");
    MyFile folder("folder");
    folder.openWrite();
    folder.append(1);
    EXPECT_EQ(folder.closeFile().message(), "cannot write \"folder\": it is a directory, not a regular file");

    MyFile full("/dev/full");
    full.openWrite();
    full.append(1);
    EXPECT_EQ(full.closeFile().message(), "cannot write \"/dev/full\": No space left on device");
}

} // namespace

// --- The reader's paths, each with input long enough to take it ----------------------------
// A reader tokenizes 64 bytes at a time while at least 96 bytes are buffered (elements in the
// written form of up to eight digits), takes the rest of a block, elements of nine or ten digits
// and elements followed by other white space one at a time, and anything else the general way.
// Elements in the written form are copied as the bytes they are; all others are written afresh.

namespace {

// Writes `bytes` as "in" and copies its elements to "out": as readAll.
std::vector<long long> copyAll(const std::string &bytes, std::string *written, Status *status = nullptr) {
    writeBytes("in", bytes);
    return readAll("in", status, written);
}

// A long run of " 5 6" in front, so that what follows is read in the middle of a block.
std::string padding() {
    std::string text;
    for (int i = 0; i < 200; ++i) text += " 5 6";
    return text;
}

} // namespace

TEST_F(MyFileTest, ReadsElementsOfEveryLengthSixtyFourBytesAtATime) {
    for (const ScanLevel level : readerScans()) {
        const ScanChoice scan(level);
        // Every length from one to ten digits, both signs, packed densely and far from the end.
        std::vector<long long> values;
        long long magnitude = 7;
        for (int digits = 1; digits <= 10; ++digits, magnitude = magnitude * 10 + (digits % 10)) {
            for (long long value : {magnitude, -magnitude, magnitude - 1, 1 - magnitude})
                if (value >= INT_MIN && value <= INT_MAX) values.push_back(value);
        }
        values.insert(values.end(), {0, 2147483647, -2147483648LL, 100000000, 99999999, -100000000, 1000000000});
        std::vector<long long> all;
        for (int copies = 0; copies < 40; ++copies) all.insert(all.end(), values.begin(), values.end());
        std::string written;
        Status status;
        EXPECT_EQ(copyAll(asText(all), &written, &status), all);
        EXPECT_TRUE(status.isOk()) << status.message();
        EXPECT_EQ(written, asText(all));
    }
}

TEST_F(MyFileTest, ElementsNotInTheWrittenFormAreWrittenAfresh) {
    for (const ScanLevel level : readerScans()) {
        const ScanChoice scan(level);
        // In the middle of a block, where the fast paths run: leading zeros, a plus sign, "-0", other
        // white space, a run of spaces. None of them may be copied as it stands.
        const std::string middle = " 007 -0 +12 00 -0042 3\n4\t5   6 0000000001 -00000000000000000009";
        std::string written;
        Status status;
        const std::vector<long long> values = copyAll(padding() + middle + padding(), &written, &status);
        EXPECT_TRUE(status.isOk()) << status.message();
        const std::vector<long long> expectedMiddle = {7, 0, 12, 0, -42, 3, 4, 5, 6, 1, -9};
        ASSERT_EQ(values.size(), 800u + expectedMiddle.size());
        EXPECT_EQ(std::vector<long long>(values.begin() + 400, values.begin() + 400 + expectedMiddle.size()),
                  expectedMiddle);
        EXPECT_EQ(written, padding() + asText(expectedMiddle) + padding());
    }
}

TEST_F(MyFileTest, BadTokensInTheMiddleOfABlockAreReportedWithTheirPlace) {
    for (const ScanLevel level : readerScans()) {
        const ScanChoice scan(level);
        // Ten digits past the 32-bit range, eleven digits, letters after digits, a lone minus: all
        // where the fast paths read.
        const std::vector<std::pair<std::string, std::string>> cases = {
            {" 2147483648", "(\"2147483648\") is out of the 32-bit range"},
            {" -2147483649", "(\"-2147483649\") is out of the 32-bit range"},
            {" 12345678901", "(\"12345678901\") is out of the 32-bit range"},
            {" 123456789x", "(\"123456789x\") is not a whole number"},
            {" 12x", "(\"12x\") is not a whole number"},
            {" - 5", "(\"-\") is not a whole number"},
            {" 3-1", "(\"3-1\") is not a whole number"},
        };
        for (const auto &[token, reason] : cases) {
            SCOPED_TRACE(token);
            const std::string bytes = padding() + token + padding();
            std::string written;
            Status status;
            const std::vector<long long> values = copyAll(bytes, &written, &status);
            EXPECT_EQ(values.size(), 400u);
            ASSERT_FALSE(status.isOk());
            EXPECT_EQ(status.message(), "cannot read \"in\": the number at byte " + std::to_string(padding().size() + 2) +
                                            " " + reason);
        }
    }
}

namespace {

// `size` bytes (any size but 1) of positive elements in the written form of one to eight digits:
// what the fastest path, 64-byte chunks, takes.
std::string plainRun(std::mt19937_64 &rng, std::size_t size) {
    std::string text;
    while (text.size() < size) {
        const std::size_t left = size - text.size();
        std::size_t length = left <= 9 ? left : 2 + rng() % 8;
        if (left - length == 1) length = 2;
        std::string element(1, ' ');
        element += static_cast<char>('1' + rng() % 9);
        while (element.size() < length) element += static_cast<char>('0' + rng() % 10);
        text += element;
    }
    return text;
}

// A value of `digits` digits (one to ten), of either sign, whose magnitude is at most INT_MAX.
long long randomValue(std::mt19937_64 &rng, int digits) {
    long long low = 1;
    for (int i = 1; i < digits; ++i) low *= 10;
    const long long high = std::min<long long>(low * 10 - 1, INT_MAX);
    const long long magnitude = (digits == 1 ? 0 : low) + static_cast<long long>(rng() % (high - low + 1));
    return rng() % 2 ? -magnitude : magnitude;
}

// A valid token with the white space before it, mostly not in the written form: zeros or a sign
// in front, other white space or a run of spaces before it; or nine or ten digits, an end of the
// 32-bit range, or any value in the written form (negative ones leave the chunks for the windows).
std::string unusualToken(std::mt19937_64 &rng) {
    const long long value = randomValue(rng, static_cast<int>(rng() % 10) + 1);
    const std::string magnitude = std::to_string(std::llabs(value)), sign = value < 0 ? "-" : "";
    const std::string zeros(rng() % 3 + 1, '0');
    switch (rng() % 11) {
    case 0: return std::vector<std::string>{" 0", " -0", " +0", " 000", " -00"}[rng() % 5];
    case 1: return " " + sign + zeros + magnitude;
    case 2: return " +" + zeros.substr(rng() % 2) + magnitude;
    case 3: return std::string(1, "\t\n\v\f\r"[rng() % 5]) + std::to_string(value);
    case 4: return std::string(rng() % 6 + 2, ' ') + std::to_string(value);
    case 5:
        return std::vector<std::string>{" \n", "\r\n", "\t\t ", " \f \v", "\n\n  "}[rng() % 5] + std::to_string(value);
    case 6: return " " + std::to_string(std::vector<long long>{INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1}[rng() % 4]);
    case 7: return " " + std::to_string(randomValue(rng, 9));
    case 8: return " " + std::to_string(randomValue(rng, 10));
    default: return " " + std::to_string(value);
    }
}

// Where two texts first differ, for a message that does not print whole files.
std::string firstDifference(const std::string &got, const std::string &wanted) {
    const std::size_t at = std::mismatch(got.begin(), got.begin() + std::min(got.size(), wanted.size()), wanted.begin())
                               .first - got.begin();
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(wanted.size()) +
           ", first difference at byte " + std::to_string(at) + ": \"" + got.substr(at, 24) + "\" instead of \"" +
           wanted.substr(at, 24) + "\"";
}

// Copies `bytes` with each scan this processor has. Every element before `badToken` (the place
// of the first bad token, or none) must come out as the reference parser reads it, written afresh
// in the format; then the file must end cleanly, or fail at that token for `reason`.
void expectEveryScanReads(const std::string &bytes, std::size_t badToken = std::string::npos,
                          const std::string &reason = std::string()) {
    const std::optional<std::vector<long long>> expected = referenceParse(bytes.substr(0, badToken));
    ASSERT_TRUE(expected.has_value()) << "the file is meant to be valid before its bad token";
    std::string failure;
    if (badToken != std::string::npos) {
        ASSERT_FALSE(referenceParse(bytes).has_value()) << "the file is meant to hold a bad token";
        const std::string token = bytes.substr(badToken, bytes.find_first_of(" \t\n\v\f\r", badToken) - badToken);
        failure = "cannot read \"in\": the number at byte " + std::to_string(badToken + 1) + " (\"" +
                  token.substr(0, 24) + "\") " + reason;
    }
    for (const ScanLevel level : readerScans()) {
        const ScanChoice scan(level);
        std::string written;
        Status status;
        const std::vector<long long> values = copyAll(bytes, &written, &status);
        EXPECT_EQ(values.size(), expected->size());
        const std::size_t differ =
            std::mismatch(values.begin(), values.begin() + std::min(values.size(), expected->size()), expected->begin())
                .first - values.begin();
        EXPECT_EQ(differ, std::min(values.size(), expected->size())) << "the first element that differs";
        const std::string wanted = asText(*expected);
        EXPECT_TRUE(written == wanted) << firstDifference(written, wanted);
        EXPECT_EQ(status.isOk(), badToken == std::string::npos);
        EXPECT_EQ(status.message(), failure);
    }
}

} // namespace

TEST_F(MyFileTest, EveryScanReadsTheSameElementsAsAnIndependentParser) {
    std::mt19937_64 rng(2026);
    // Long files over many windows and blocks: unusual tokens among plain elements (the common
    // case, which the fastest path takes until something else comes), from dense to rare; some
    // end in white space. Two hold one bad token, put before a white space byte.
    struct Kind {
        int rarity; // one token in `rarity` is unusual
        std::size_t size;
        const char *ending;
        const char *bad;
        const char *reason;
    };
    const std::vector<Kind> kinds = {
        {2, 600000, "", nullptr, nullptr},
        {3, 300000, "\n", nullptr, nullptr},
        {12, 700000, " \t\n", nullptr, nullptr},
        {40, 400000, "", nullptr, nullptr},
        {400, 800000, "\r\n", nullptr, nullptr},
        {5000, 600000, "", nullptr, nullptr},
        {2, 150000, "", "12x", "is not a whole number"},
        {400, 600000, "\n", "21474836470", "is out of the 32-bit range"},
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE("one token in " + std::to_string(kind.rarity) + " unusual, " + std::to_string(kind.size) +
                     " bytes" + (kind.bad ? std::string(", with ") + kind.bad : std::string()));
        std::string bytes;
        while (bytes.size() < kind.size)
            bytes += rng() % kind.rarity == 0 ? unusualToken(rng) : plainRun(rng, rng() % 8 + 2);
        bytes += kind.ending;
        std::size_t badToken = std::string::npos;
        if (kind.bad) {
            const std::size_t before = bytes.find_first_of(" \t\n\v\f\r", rng() % (bytes.size() / 2));
            bytes.insert(before, std::string(" ") + kind.bad);
            badToken = before + 1;
        }
        expectEveryScanReads(bytes, badToken, kind.reason ? kind.reason : "");
    }

    // Plain elements, and at each of 64 consecutive places a double space (an empty element
    // between two, which the fast paths must leave to the general way), or ':' or '/' (the bytes
    // just above and below the digits) in a short token, signed or not, which is then bad. Each
    // file starts with the same element, so the reader's 64-byte chunks start at the same place
    // in each: the double space and the stray byte fall at every place within a chunk, and across
    // two.
    for (std::size_t offset = 0; offset < 64; ++offset) {
        const std::size_t at = 64 * (2 + offset % 5) + offset;
        SCOPED_TRACE("at byte " + std::to_string(at));
        expectEveryScanReads(" 1" + plainRun(rng, at - 2) + " " + plainRun(rng, 1500));
        for (char stray : {':', '/'}) {
            for (const std::string sign : {"", "-"}) { // a minus sign leaves the chunks for the windows
                SCOPED_TRACE(sign + stray);
                const std::string front = sign + std::string("123").substr(rng() % 4);
                const std::string back = std::string("6543").substr(rng() % 5);
                const std::string bytes =
                    " 1" + plainRun(rng, at - 3 - front.size()) + " " + front + stray + back + plainRun(rng, 1500);
                expectEveryScanReads(bytes, bytes.find_last_of(' ', at) + 1, "is not a whole number");
            }
        }
    }
}

// Every element is written as "%d" writes it: the values at each change of digit count, signs,
// the 32-bit limits, and a sweep of random values.
TEST_F(MyFileTest, WritesEveryValueAsPercentDDoes) {
    std::vector<std::int32_t> values = {0, INT_MIN, INT_MAX, INT_MIN + 1, INT_MAX - 1};
    for (long long power = 1; power <= 1000000000LL; power *= 10)
        for (const long long value : {power - 1, power, power + 1, -(power - 1), -power, -(power + 1)})
            values.push_back(static_cast<std::int32_t>(value));
    std::mt19937_64 rng(20270103);
    for (int i = 0; i < 200000; ++i) values.push_back(static_cast<std::int32_t>(rng()));
    for (int i = 0; i < 200000; ++i) values.push_back(static_cast<std::int32_t>(rng() % 100000000));
    char text[32];
    for (const std::int32_t value : values) {
        std::memset(text, 'x', sizeof text);
        const char *const end = writeElementText(text, value);
        char expected[16];
        const int length = std::snprintf(expected, sizeof expected, " %d", value);
        ASSERT_EQ(std::string(text, static_cast<std::size_t>(end - text)), std::string(expected, static_cast<std::size_t>(length)))
            << value;
    }
}

TEST_F(MyFileTest, KeysOrderElementsAsTheirValues) {
    std::vector<std::int32_t> values = {INT_MIN, -2147483647, -1000000000, -999999999, -100000000, -99999999,
                                        -10000000, -1234567, -10, -9, -1, 0, 1, 9, 10, 99, 100, 12345678,
                                        99999999, 100000000, 999999999, 1000000000, 2147483646, INT_MAX};
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(valueOfKey(keyOf(values[i])), values[i]);
        if (i > 0) {
            EXPECT_LT(keyOf(values[i - 1]), keyOf(values[i])) << values[i - 1] << " " << values[i];
        }
    }
}
