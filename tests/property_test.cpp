// Random files, and malformed ones made by mutating valid files: the sort either gives the sorted
// permutation with consistent statistics, or fails with a clear message and leaves the file as it
// was. The seed is printed with every failure; set NMSORT_SEED to replay one.

#include "file.h"
#include "reference.h"
#include "tempdir.h"

#include <algorithm>
#include <climits>
#include <random>

namespace {

// The text is read as a decimal number, so a value with no leading digits gives seed 0 and not the
// fallback.
std::uint64_t seedFromEnvironment(std::uint64_t fallback) {
    const char *text = std::getenv("NMSORT_SEED");
    return text ? std::strtoull(text, nullptr, 10) : fallback;
}

// Counts the maximal non-descending runs. Equal neighbours stay in one section, so 1 2 2 3 1 0 has
// three: 1 2 2 3, then 1, then 0.
int sections(const std::vector<long long> &values) {
    if (values.empty()) return 0;
    int count = 1;
    for (std::size_t i = 1; i < values.size(); ++i) count += values[i] < values[i - 1];
    return count;
}

// The smallest number of doublings from 1 that reaches n: 5 gives 3, while 0 and 1 both give 0.
// The shift is done in long long because the power can pass INT_MAX when n is above 2^30.
int ceilLog2(int n) {
    int bits = 0;
    while ((1LL << bits) < n) ++bits;
    return bits;
}

// A data file of one of several shapes, with values over the whole 32-bit range.
std::vector<long long> randomElements(std::mt19937_64 &rng) {
    const int length = std::uniform_int_distribution<int>(0, 5000)(rng);
    std::vector<long long> values(length);
    // Half of the draws are spread over the full range. The other half are an end of the range or
    // a value from -3 to 3, so extremes and duplicates turn up even in short files.
    auto any = [&] {
        switch (rng() % 6) {
        case 0: return static_cast<long long>(INT_MIN);
        case 1: return static_cast<long long>(INT_MAX);
        case 2: return static_cast<long long>(std::uniform_int_distribution<int>(-3, 3)(rng));
        default: return static_cast<long long>(std::uniform_int_distribution<int>(INT_MIN, INT_MAX)(rng));
        }
    };
    // Shape 3 has no branch of its own: it keeps the independent draws in random order.
    const int shape = static_cast<int>(rng() % 6);
    if (shape == 0) { // long runs of equal values
        for (int i = 0; i < length;) {
            const long long value = any();
            for (int run = static_cast<int>(rng() % 400) + 1; run > 0 && i < length; --run) values[i++] = value;
        }
    } else if (shape == 4) { // ascending runs of random lengths
        for (int i = 0; i < length;) {
            // Halving leaves room to climb. A run starts at 1073741823 at most and rises by less
            // than 50 * 1000, so it stays ascending without flattening at INT_MAX.
            long long value = any() / 2;
            for (int run = static_cast<int>(rng() % 50) + 1; run > 0 && i < length; --run)
                values[i++] = value = std::min<long long>(INT_MAX, value + static_cast<long long>(rng() % 1000));
        }
    } else {
        for (long long &value : values) value = shape == 5 ? static_cast<long long>(rng() % 10) : any();
        if (shape == 1) std::sort(values.begin(), values.end());
        // Sorting through reverse iterators gives descending order, where each strict drop starts
        // a new section. This is the shape with the most sections for its length.
        if (shape == 2) std::sort(values.rbegin(), values.rend());
    }
    return values;
}

class PropertyTest : public TempDirTest {};

TEST_F(PropertyTest, SortsRandomFilesIntoTheirSortedPermutationWithTheExactStatistics) {
    const std::uint64_t seed = seedFromEnvironment(20261216);
    std::mt19937_64 rng(seed);
    // One engine sorts every file, so statistics carried over from an earlier sort would show up
    // as a mismatch.
    File engine;
    engine.setName("data");
    for (int file = 0; file < 1000; ++file) {
        const std::vector<long long> values = randomElements(rng);
        const ReferenceSort expected = referenceSort(values);
        for (const ScanLevel level : outerScans()) {
            const ScanChoice scan(level);
            SCOPED_TRACE("seed " + std::to_string(seed) + ", file " + std::to_string(file) + " of " +
                         std::to_string(values.size()) + " elements");
            // The sort replaces the contents of the file, so each scan level needs the unsorted
            // input written again.
            writeBytes("data", asText(values));
            const Status status = engine.newSort();
            ASSERT_TRUE(status.isOk()) << status.message();
            ASSERT_EQ(readBytes("data"), asText(expected.sorted));
            ASSERT_EQ(engine.getCycleCount(), expected.cycles);
            ASSERT_EQ(engine.getReads(), 3 * expected.cycles);
            ASSERT_EQ(engine.getCompares(), expected.compares);
            // Halving the sections in each cycle, rounding up, gives this bound: 5 become 3, 2,
            // then 1 in three cycles. Sorted or empty input has a logarithm of 0, and the max
            // still allows it one cycle.
            ASSERT_LE(engine.getCycleCount(), std::max(1, ceilLog2(sections(values))));
            ASSERT_FALSE(exists("nmsort_1"));
            ASSERT_FALSE(exists("nmsort_2"));
        }
    }
}

// One mutation of a valid file's text, at a random place between or inside its tokens.
std::string mutate(std::string text, std::mt19937_64 &rng) {
    // The position may equal the size, so an insertion can also land after the last token.
    auto at = [&] { return text.empty() ? 0 : static_cast<std::size_t>(rng() % (text.size() + 1)); };
    switch (rng() % 14) {
    case 0: return text.insert(at(), " abc");
    case 1: return text.insert(at(), "x");
    case 2: return text.insert(at(), " -");
    // The result can still be valid: put before the digits of " 12", the sign joins them as "
    // -12". This is why the caller asks the reference parser about the outcome instead of assuming
    // a failure.
    case 3: return text.insert(at(), " +");
    case 4: return text.insert(at(), rng() % 2 ? " 2147483648" : " -2147483649");
    case 5: return text.insert(at(), " 99999999999");
    // Built by count, because a literal holding only a zero byte would convert to an empty string.
    case 6: return text.insert(at(), std::string(1, '\0'));
    case 7: { // CR LF line ends instead of spaces
        std::string crlf;
        for (char c : text) crlf += c == ' ' ? std::string("\r\n") : std::string(1, c);
        return crlf;
    }
    case 8: std::replace(text.begin(), text.end(), ' ', '\t'); return text;
    case 9: { // leading zeros on one number
        const std::size_t space = text.find(' ', at());
        // The zeros go in front of any sign, so " 5" becomes " 0005" and stays valid, but " -5"
        // becomes " 000-5", a bad token.
        return space == std::string::npos ? text : text.insert(space + 1, "000");
    }
    case 10: return "";
    case 11: return " \n\t \r\n";
    case 12: return text + "\n";
    default: { // a byte replaced by a random one
        if (!text.empty()) text[rng() % text.size()] = static_cast<char>(rng() % 256);
        return text;
    }
    }
}

TEST_F(PropertyTest, MalformedFilesSortOrFailCleanly) {
    const std::uint64_t seed = seedFromEnvironment(7);
    std::mt19937_64 rng(seed);
    // Reusing the engine also checks that a failed sort leaves nothing behind that spoils the next
    // one.
    File engine;
    engine.setName("data");
    // Both counters go up once per scan level, not once per file.
    int sortedCount = 0, failedCount = 0;
    for (int file = 0; file < 1000; ++file) {
        std::vector<long long> values(rng() % 60);
        for (long long &value : values)
            value = rng() % 4 ? static_cast<long long>(rng() % 100) - 20
                              : static_cast<long long>(std::uniform_int_distribution<int>(INT_MIN, INT_MAX)(rng));
        const std::string bytes = mutate(asText(values), rng);
        const std::optional<std::vector<long long>> expected = referenceParse(bytes);
        std::string firstMessage;
        for (const ScanLevel level : outerScans()) {
            const ScanChoice scan(level);
            SCOPED_TRACE("seed " + std::to_string(seed) + ", file " + std::to_string(file) + ", \"" + bytes + "\"");
            writeBytes("data", bytes);
            const Status status = engine.newSort();
            if (expected) {
                ASSERT_TRUE(status.isOk()) << status.message();
                std::vector<long long> sorted = *expected;
                std::sort(sorted.begin(), sorted.end());
                ASSERT_EQ(readBytes("data"), asText(sorted));
                ++sortedCount;
            } else {
                ASSERT_FALSE(status.isOk());
                // Searching backwards from position 0 can match only at the start, so this checks
                // the prefix. The rest of the message depends on the mutation.
                ASSERT_EQ(status.message().rfind("cannot read \"data\": the number at byte ", 0), 0u) << status.message();
                ASSERT_EQ(readBytes("data"), bytes);
                // Every scan level must report the same place and reason. The portable level has
                // to come first in outerScans(), since the others are compared with the message
                // kept from the preceding run.
                if (level != ScanLevel::portable) {
                    ASSERT_EQ(status.message(), firstMessage);
                }
                firstMessage = status.message();
                ++failedCount;
            }
            ASSERT_FALSE(exists("nmsort_1"));
            ASSERT_FALSE(exists("nmsort_2"));
        }
    }
    // Both outcomes were exercised many times.
    EXPECT_GT(sortedCount, 100);
    EXPECT_GT(failedCount, 100);
}

} // namespace
