// The scans, level by level: each one run over a buffer as a reader runs it, against the
// independent parser (reference.h) and against the portable scan, batch for batch. A level this
// processor lacks is skipped with the reason.

#include "myfile.h"
#include "reference.h"
#include "scan.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

// Test names and messages show a level by its name.
void PrintTo(ScanLevel level, std::ostream *out) { *out << scanName(level); }

namespace {

// A token of a text and what the independent parser reads in it: its place (from its first byte),
// and its value, or none when it is not a whole number within 32 bits.
struct Token {
    std::size_t start, end;
    std::optional<long long> value;
};

std::vector<Token> tokensOf(const std::string &text) {
    const std::string space = " \t\n\v\f\r";
    std::vector<Token> tokens;
    for (std::size_t i = 0; (i = text.find_first_not_of(space, i)) != std::string::npos;) {
        std::size_t end = text.find_first_of(space, i);
        if (end == std::string::npos) end = text.size();
        const std::optional<std::vector<long long>> value = referenceParse(text.substr(i, end - i));
        tokens.push_back({i, end, value ? std::optional<long long>(value->front()) : std::nullopt});
        i = end;
    }
    return tokens;
}

// One call of a scan: the batch it gave.
struct BatchCall {
    std::vector<std::int64_t> keys;
    std::vector<std::uint32_t> offsets;
    std::vector<int> lengths;
    std::vector<std::uint64_t> sectionBits;
    std::size_t endsAt; // where it left the reader, from the buffer's start

    bool operator==(const BatchCall &other) const {
        return keys == other.keys && offsets == other.offsets && lengths == other.lengths &&
               sectionBits == other.sectionBits && endsAt == other.endsAt;
    }
};

// What a reader makes of `text` with the scan of `level`, the whole text in its buffer (with the
// room before it and after it that a reader's buffer has): a scan over it while it gives
// elements; where it gives none, the element after the white space the general way (which the
// test reads with the independent parser); until the end, or a token that is no whole number.
struct Reading {
    std::vector<BatchCall> batches;
    std::vector<long long> values;       // every element, in order
    std::vector<std::size_t> tokenStart; // where each one's text starts (its first digit or sign)
    std::vector<bool> scanned;           // whether a scan took it (else the general way)
    bool failed = false;                 // it stopped at a bad token
    std::string wrong;                   // what a scan took that the parser does not read so
};

Reading readWith(ScanLevel level, const std::string &text) {
    constexpr std::size_t kRoomBefore = MyFile::kFrontRoom, kRoomAfter = 2 * MyFile::kSlack;
    std::vector<char> storage(kRoomBefore + text.size() + kRoomAfter, '\0');
    char *const base = storage.data() + kRoomBefore;
    std::copy(text.begin(), text.end(), base);
    const char *const stop = base + text.size();
    const std::vector<Token> tokens = tokensOf(text);
    auto batch = std::make_unique<MyFile::Batch>();

    Reading reading;
    std::size_t next = 0; // the next token
    const char *p = base;
    while (next < tokens.size()) {
        const int count = scanWith(level, p, stop, base, *batch);
        if (count > 0) {
            BatchCall call;
            call.keys.assign(batch->key, batch->key + count);
            call.offsets.assign(batch->offset, batch->offset + count);
            call.lengths.assign(batch->length, batch->length + count);
            call.sectionBits.assign(batch->sectionLast, batch->sectionLast + (count + 63) / 64);
            call.endsAt = static_cast<std::size_t>(p - base);
            for (int i = 0; i < count; ++i) {
                // Each element scanned is the next token, from the white space before it.
                if (next >= tokens.size() || !tokens[next].value || tokens[next].start != batch->offset[i] + 1u) {
                    reading.wrong = "\"" + text.substr(batch->offset[i], batch->length[i]) + "\" at byte " +
                                    std::to_string(batch->offset[i]);
                    return reading;
                }
                reading.values.push_back(valueOfKey(batch->key[i]));
                reading.tokenStart.push_back(batch->offset[i] + 1);
                reading.scanned.push_back(true);
                ++next;
            }
            reading.batches.push_back(call);
            continue;
        }
        const Token &token = tokens[next];
        if (!token.value) {
            reading.failed = true;
            break;
        }
        reading.values.push_back(*token.value);
        reading.tokenStart.push_back(token.start);
        reading.scanned.push_back(false);
        p = base + token.end;
        ++next;
    }
    return reading;
}

// The file format's text of a value: a space, then "%d".
std::string written(long long value) { return " " + std::to_string(value); }

// `text` read with the scan of `level` must give the tokens the independent parser reads, up to
// the first bad one; a scan takes an element only in the written form and from its separating
// space, with a key that orders it, and marks a section end where the next key in its batch is
// smaller; and it gives exactly the batches the portable scan gives.
void expectReadsAsTheReference(ScanLevel level, const std::string &text) {
    const std::vector<Token> tokens = tokensOf(text);
    const Reading reading = readWith(level, text);
    ASSERT_EQ(reading.wrong, "") << "an element taken by a scan that the parser reads otherwise";
    std::size_t good = 0;
    while (good < tokens.size() && tokens[good].value) ++good;
    ASSERT_EQ(reading.values.size(), good) << "elements read before the end or the first bad token";
    EXPECT_EQ(reading.failed, good < tokens.size());
    for (std::size_t i = 0; i < good; ++i) {
        ASSERT_EQ(reading.values[i], *tokens[i].value) << "element " << i;
        ASSERT_EQ(reading.tokenStart[i], tokens[i].start) << "element " << i;
    }
    std::size_t element = 0;
    for (const BatchCall &call : reading.batches) {
        while (!reading.scanned[element]) ++element;
        const std::size_t count = call.keys.size();
        for (std::size_t i = 0; i < count; ++i, ++element) {
            const long long value = reading.values[element];
            ASSERT_EQ(call.keys[i], keyOf(static_cast<std::int32_t>(value))) << "element " << element;
            ASSERT_EQ(text.substr(call.offsets[i], call.lengths[i]), written(value)) << "element " << element;
            const bool sectionEnds = i + 1 < count && reading.values[element + 1] < value;
            ASSERT_EQ((call.sectionBits[i / 64] >> (i % 64)) & 1, sectionEnds ? 1u : 0u) << "element " << element;
        }
        // Nothing past the batch's last element is marked.
        if (count % 64 != 0) {
            EXPECT_EQ(call.sectionBits.back() >> (count % 64), 0u);
        }
    }
    if (level != ScanLevel::portable) {
        const Reading portable = readWith(ScanLevel::portable, text);
        ASSERT_EQ(reading.batches.size(), portable.batches.size());
        for (std::size_t b = 0; b < portable.batches.size(); ++b)
            ASSERT_TRUE(reading.batches[b] == portable.batches[b]) << "batch " << b << " differs from the portable scan's";
    }
}

// A value of `digits` digits (one to ten), of either sign, whose magnitude is at most INT_MAX.
long long randomValue(std::mt19937_64 &rng, int digits) {
    long long low = 1;
    for (int i = 1; i < digits; ++i) low *= 10;
    const long long high = std::min<long long>(low * 10 - 1, INT_MAX);
    const long long magnitude = (digits == 1 ? 0 : low) + static_cast<long long>(rng() % (high - low + 1));
    return rng() % 2 ? -magnitude : magnitude;
}

// A run of elements in the written form of one to eight digits without a sign: what the chunks
// take.
std::string plainRun(std::mt19937_64 &rng, int elements) {
    std::string text;
    for (int i = 0; i < elements; ++i) text += written(std::llabs(randomValue(rng, static_cast<int>(rng() % 8) + 1)));
    return text;
}

// A valid token with the white space before it, mostly not what the chunks take: every length
// from one to ten digits, either sign, the ends of the 32-bit range, leading zeros and "-0", a
// plus sign, other white space and runs of it.
std::string unusualToken(std::mt19937_64 &rng) {
    const long long value = randomValue(rng, static_cast<int>(rng() % 10) + 1);
    const std::string magnitude = std::to_string(std::llabs(value)), sign = value < 0 ? "-" : "";
    switch (rng() % 9) {
    case 0: return std::vector<std::string>{" 0", " -0", " +0", " 000", " -00"}[rng() % 5];
    case 1: return " " + sign + std::string(rng() % 3 + 1, '0') + magnitude;
    case 2: return " +" + magnitude;
    case 3: return std::string(1, "\t\n\v\f\r"[rng() % 5]) + std::to_string(value);
    case 4: return std::string(rng() % 4 + 2, ' ') + std::to_string(value);
    case 5: return written(std::vector<long long>{INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1}[rng() % 4]);
    case 6: return written(randomValue(rng, 9 + static_cast<int>(rng() % 2)));
    default: return written(value);
    }
}

// A token that is no whole number, with a space before it.
std::string badToken(std::mt19937_64 &rng) {
    static const std::vector<std::string> bad = {" 2147483648", " -2147483649", " 12345678901", " 00000000004294967296",
                                                 " 12x",        " -",          " +",           " 3-1",
                                                 " --4",        " 1:2",        " /5",          std::string(" 7\0", 3),
                                                 " \x80",       " 99999999999999999999"};
    return bad[rng() % bad.size()];
}

class ScanTest : public ::testing::TestWithParam<ScanLevel> {
protected:
    void SetUp() override {
        if (!MyFile::scanAvailable(GetParam()))
            GTEST_SKIP() << "this processor (or this build) lacks what the " << scanName(GetParam()) << " scan needs";
    }
};

TEST_P(ScanTest, ReadsLongTextsAsTheIndependentParser) {
    std::mt19937_64 rng(31);
    // Plain elements (the common case) among unusual ones, from dense to rare, over many chunks
    // and batches; some end in white space.
    for (const int rarity : {2, 5, 40, 1000}) {
        SCOPED_TRACE("one token in " + std::to_string(rarity) + " unusual");
        std::string text;
        while (text.size() < 60000) text += rng() % rarity == 0 ? unusualToken(rng) : plainRun(rng, 1 + rng() % 6);
        text += std::vector<std::string>{"", "\n", " \t", "\r\n"}[rng() % 4];
        expectReadsAsTheReference(GetParam(), text);
    }
}

TEST_P(ScanTest, ReadsEveryLengthAndTheEndsOfTheRange) {
    // Every length from one to ten digits, both signs, densely, then the same with leading zeros.
    std::string text, zeros;
    long long magnitude = 1;
    for (int digits = 1; digits <= 10; ++digits, magnitude *= 10) {
        for (const long long value : {magnitude, magnitude * 9 / 10 * 10 + magnitude - 1, -magnitude})
            if (value >= INT_MIN && value <= INT_MAX) text += written(value) + written(value);
    }
    for (int copies = 0; copies < 30; ++copies) text += written(INT_MAX) + written(INT_MIN) + written(0) + text.substr(0, 200);
    expectReadsAsTheReference(GetParam(), text);
    for (const std::string token : {" 00", " 01", " -0", " -01", " +1", " 0000000001", " -000000000000007"})
        expectReadsAsTheReference(GetParam(), text + token + text);
}

TEST_P(ScanTest, TakesAnUnusualOrBadTokenAtEveryPlaceOfAChunk) {
    std::mt19937_64 rng(64);
    // The same start, so the chunks fall at the same places: the token straddles them at every
    // offset within 64 bytes, after a short or a long run of plain elements.
    const std::string lead = plainRun(rng, 40);
    for (std::size_t offset = 0; offset < 64; ++offset) {
        SCOPED_TRACE("at byte " + std::to_string(lead.size() + offset));
        std::string text = lead;
        while (text.size() < lead.size() + offset) text += text.size() + 2 > lead.size() + offset ? " " : " 1";
        for (const std::string &token : {unusualToken(rng), badToken(rng), std::string("  5"), std::string(" 123456789")})
            expectReadsAsTheReference(GetParam(), text + token + plainRun(rng, 60));
    }
}

TEST_P(ScanTest, TakesRunsOfSpacesAfterChunksFullOfOneDigitElements) {
    // A chunk of 64 bytes ends at most 32 elements of a space and a digit; spaces after them end
    // more, empty ones, at every place of a chunk.
    for (std::size_t lead = 0; lead < 64; ++lead)
        for (const int ones : {31, 32, 33, 65})
            for (const std::size_t spaces : {std::size_t{1}, std::size_t{2}, std::size_t{95}, std::size_t{200}}) {
                SCOPED_TRACE(std::to_string(lead) + " spaces, " + std::to_string(ones) + " ones, " +
                             std::to_string(spaces) + " spaces");
                std::string text(lead, ' ');
                for (int i = 0; i < ones; ++i) text += " 1";
                expectReadsAsTheReference(GetParam(), text + std::string(spaces, ' ') + " 5 1");
            }
}

TEST_P(ScanTest, FillsBatchesOfTheSameSizeAcrossTheirEnds) {
    std::mt19937_64 rng(512);
    // Thousands of one-digit elements (32 a chunk), then of eight-digit ones (7 a chunk): batches
    // end in the middle of a chunk; a nine-digit element where each batch would end.
    std::string ones, eights;
    for (int i = 0; i < 3000; ++i) ones += written(static_cast<long long>(rng() % 10));
    for (int i = 0; i < 3000; ++i) eights += written(10000000 + static_cast<long long>(rng() % 90000000));
    expectReadsAsTheReference(GetParam(), ones + eights);
    std::string breaks;
    for (int batch = 0; batch < 5; ++batch) breaks += plainRun(rng, MyFile::kBatch - 1) + written(123456789);
    expectReadsAsTheReference(GetParam(), breaks);
    const Reading reading = readWith(GetParam(), ones);
    ASSERT_GE(reading.batches.size(), 3u);
    for (std::size_t b = 0; b + 1 < reading.batches.size(); ++b)
        EXPECT_EQ(reading.batches[b].keys.size(), static_cast<std::size_t>(MyFile::kBatch)) << "batch " << b;
}

TEST_P(ScanTest, StartsAtTheFrontOfTheBufferAndStopsBeforeItsEnd) {
    // The first element at the buffer's first byte (its eight bytes before the end reach into the
    // room before the buffer), texts of every size up to a few chunks, the last element near the end.
    std::mt19937_64 rng(8);
    for (std::size_t size = 1; size < 300; ++size) {
        std::string text = plainRun(rng, static_cast<int>(size));
        text.resize(size);
        if (text.back() == ' ' || text.back() == '-') text.back() = '7';
        expectReadsAsTheReference(GetParam(), text);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, ScanTest, ::testing::ValuesIn(kScanLevels),
                         [](const ::testing::TestParamInfo<ScanLevel> &info) { return scanName(info.param); });

TEST(ScanLevels, AreNamedAndChosenByWhatTheProcessorHas) {
    for (const ScanLevel level : kScanLevels) {
        ScanLevel named;
        ASSERT_TRUE(scanByName(scanName(level), named));
        EXPECT_EQ(named, level);
    }
    ScanLevel unused;
    EXPECT_FALSE(scanByName("sse2", unused));
    EXPECT_FALSE(scanByName("", unused));

    const std::vector<ScanLevel> available = MyFile::availableScans();
    ASSERT_FALSE(available.empty());
    EXPECT_EQ(available.front(), ScanLevel::portable);
    EXPECT_EQ(available.back(), MyFile::bestScan());
    // The levels are nested: each needs what the one below it needs.
    for (std::size_t i = 0; i < available.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(available[i]), i);

    const ScanLevel before = MyFile::scanUsed();
    for (const ScanLevel level : kScanLevels) {
        const ScanLevel used = MyFile::useScan(level);
        EXPECT_EQ(used, level <= MyFile::bestScan() ? level : MyFile::bestScan());
        EXPECT_EQ(MyFile::scanUsed(), used);
    }
    MyFile::useScan(before);
}

TEST(ScanLevels, FollowWhatNmsortScanAsks) {
    struct Case {
        const char *value;   // NMSORT_SCAN, or null when unset
        ScanLevel best;      // the best level the processor has
        ScanLevel expected;
        const char *note;    // part of the note, or "" for none
    };
    const std::vector<Case> cases = {
        {nullptr, ScanLevel::vbmi2, ScanLevel::vbmi2, ""},
        {"", ScanLevel::avx2, ScanLevel::avx2, ""},
        {"portable", ScanLevel::vbmi2, ScanLevel::portable, ""},
        {"avx512bw", ScanLevel::vbmi2, ScanLevel::avx512bw, ""},
        {"avx2", ScanLevel::avx2, ScanLevel::avx2, ""},
        {"vbmi2", ScanLevel::avx2, ScanLevel::avx2, "NMSORT_SCAN=vbmi2: this processor does not have it; the best one below it is used: avx2"},
        {"avx512bw", ScanLevel::portable, ScanLevel::portable, "the best one below it is used: portable"},
        {"AVX2", ScanLevel::vbmi2, ScanLevel::vbmi2, "NMSORT_SCAN=AVX2 names no scan (portable, avx2, avx512bw or vbmi2); the best one here is used: vbmi2"},
        {"fast", ScanLevel::avx512bw, ScanLevel::avx512bw, "names no scan"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        std::string note;
        EXPECT_EQ(scanForSetting(c.value, c.best, note), c.expected);
        if (*c.note == '\0')
            EXPECT_EQ(note, "");
        else
            EXPECT_NE(note.find(c.note), std::string::npos) << note;
    }
}

} // namespace
