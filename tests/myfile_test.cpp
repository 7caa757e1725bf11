#include "myfile.h"
#include "reference.h"
#include "tempdir.h"

#include <climits>
#include <optional>
#include <random>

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
        {" 7 1234567890123456789012345", {7}, "byte 4 (\"123456789012345678901234\") is out of the 32-bit range"},
        {std::string(" 8 1\0 2", 7), {8}, "byte 4 (\"1\\x00\") is not a whole number"},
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
    EXPECT_EQ(folder.closeFile().message(), "cannot write \"folder\": Is a directory");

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
    for (bool wide : readerScans()) {
        const ScanChoice scan(wide);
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
    for (bool wide : readerScans()) {
        const ScanChoice scan(wide);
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
    for (bool wide : readerScans()) {
        const ScanChoice scan(wide);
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

TEST_F(MyFileTest, BothScansReadTheSameElementsAsAnIndependentParser) {
    // Long files of tokens near the edges of every path: one to ten digits, minus signs, zeros,
    // leading zeros, plus signs, other white space and runs of spaces, over many windows and
    // blocks, from dense to rare among plain elements (the common case, which the fastest path
    // takes until something else comes). Each scan must give the reference parser's values, the
    // same copied bytes and the same message for a bad token.
    std::mt19937_64 rng(2026);
    const auto token = [&](int rarity) {
        std::string digits = std::to_string(rng() % 10 + 1);
        const int length = static_cast<int>(rng() % 10) + 1;
        while (static_cast<int>(digits.size()) < length) digits += static_cast<char>('0' + rng() % 10);
        if (rng() % rarity != 0) return " " + digits.substr(0, rng() % 8 + 1);
        switch (rng() % 11) {
        case 0: return std::string(" 0");
        case 1: return std::string(" -0");
        case 2: return " 0" + digits;
        case 3: return " +" + digits;
        case 4: return "\n" + digits;
        case 5: return "  " + digits;
        case 6: return std::string(" 2147483647");
        case 7: return std::string(" -2147483648");
        case 8: return " " + digits.substr(0, 9);
        default: return std::string(" -") + digits.substr(0, std::min<std::size_t>(digits.size(), 9 - rng() % 4));
        }
    };
    for (int file = 0; file < 8; ++file) {
        const int rarity = file < 4 ? 2 : file < 6 ? 40 : 400;
        std::string bytes;
        while (bytes.size() < 150000) bytes += token(rarity);
        if (file % 2 == 1) bytes.insert(rng() % bytes.size(), rng() % 2 ? " 12x" : " 21474836470");
        SCOPED_TRACE("file " + std::to_string(file));
        const std::optional<std::vector<long long>> expected = referenceParse(bytes);
        std::vector<long long> firstValues;
        std::string firstWritten, firstMessage;
        for (bool wide : readerScans()) {
            const ScanChoice scan(wide);
            std::string written;
            Status status;
            const std::vector<long long> values = copyAll(bytes, &written, &status);
            EXPECT_EQ(status.isOk(), expected.has_value()) << status.message();
            if (expected) {
                EXPECT_EQ(values, *expected);
                EXPECT_EQ(written, asText(*expected));
            }
            if (wide) {
                EXPECT_EQ(values, firstValues);
                EXPECT_EQ(written, firstWritten);
                EXPECT_EQ(status.message(), firstMessage);
            }
            firstValues = values;
            firstWritten = written;
            firstMessage = status.message();
        }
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
