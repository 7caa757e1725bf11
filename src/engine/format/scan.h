#ifndef NMSORT_SCAN_H
#define NMSORT_SCAN_H

// Inside the engine: the scans with which a reader tokenizes its buffer into its batch (see
// MyFile::tokenize), one for each ScanLevel. Each is a function of the same form, chosen once
// (MyFile::useScan) and called once a batch; all of them give the same batches, element for
// element, and stop at the same element, so whatever they leave goes the same careful way.
//
// A scan takes the buffer in 64-byte pieces. Its fastest path, the chunks, takes consecutive
// 64-byte chunks, each giving the elements that end in it, so no chunk waits for the one before
// it: where the spaces are tells where every element starts and ends. A chunk that holds anything
// but elements in the written form of one to eight digits without a sign or a leading zero stops
// them; a window that starts at an element then takes what it can of that stretch (minus signs,
// other white space or a long number end it), and one element at a time the careful way what
// the window cannot. The levels differ in how they find the spaces and digits of a chunk
// (16, 32 or 64 bytes at a time) and how they store its elements.
//
// What every scan shares is here, inline and internal to each file that includes it: each scan's
// file compiles it for its own instructions (see NMSORT_SCAN_ENTRY).

#include "myfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

// Tokenizes elements in the written form from `p` (at an element's separating white space) into
// `out`, reading no further than `stop`, behind which the buffer holds a NUL and kSlack bytes of
// room; `base` is where the offsets count from. Returns how many (at most MyFile::kBatch), with
// `p` at the first element not taken, and sets the batch's section bits.
using ScanFunction = int (*)(const char *&p, const char *stop, const char *base, MyFile::Batch &out);

// The scans. scanWith picks one by level; a level that is not built here (see scanBuilt) gives the
// portable one. Callers make sure the processor has the level (MyFile::scanAvailable).
int scanPortable(const char *&p, const char *stop, const char *base, MyFile::Batch &out);
#if defined(__x86_64__) && defined(__GNUC__)
#define NMSORT_X86_SCANS 1
int scanAvx2(const char *&p, const char *stop, const char *base, MyFile::Batch &out);
int scanAvx512bw(const char *&p, const char *stop, const char *base, MyFile::Batch &out);
int scanVbmi2(const char *&p, const char *stop, const char *base, MyFile::Batch &out);
#endif
ScanFunction scanFunction(ScanLevel level);
inline int scanWith(ScanLevel level, const char *&p, const char *stop, const char *base, MyFile::Batch &out) {
    return scanFunction(level)(p, stop, base, out);
}
// Whether this build holds the scan of `level`, and whether the processor has what it needs.
bool scanBuilt(ScanLevel level);
bool processorHas(ScanLevel level);

// A scan's entry point: compiled for the level's instructions, with everything it calls inlined
// into it, the shared code below included (which is compiled for the instructions of the function
// it is inlined into).
#define NMSORT_SCAN_ENTRY(targets) __attribute__((target(targets), flatten))

namespace {

// How much a window or a chunk needs buffered from where it starts: its 64 bytes, and as far as an
// element that ends in it may reach (the careful parse's lookahead).
constexpr std::ptrdiff_t kWindowBytes = 64 + MyFile::kLookahead;

// Where the spaces, digits and zeros of 64 bytes are (bit i: byte i); and the minus signs, where
// they are asked for.
struct Masks {
    std::uint64_t space, digit, zero, minus;
};

// The masks one byte at a time: for processors with no vector compares the scans know, and the
// reference for those that have them.
inline Masks masksPlain(const char *p, bool withMinus) {
    Masks m{0, 0, 0, 0};
    for (int i = 0; i < 64; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        m.space |= static_cast<std::uint64_t>(c == ' ') << i;
        m.digit |= static_cast<std::uint64_t>(c >= '0' && c <= '9') << i;
        m.zero |= static_cast<std::uint64_t>(c == '0') << i;
        if (withMinus) m.minus |= static_cast<std::uint64_t>(c == '-') << i;
    }
    return m;
}

// The lowest set bit's place, 64 for none.
inline unsigned lowestBit(std::uint64_t bits) { return bits ? static_cast<unsigned>(__builtin_ctzll(bits)) : 64; }

// Of the spaces of a 64-byte window, given its masks: those before the first byte that cannot
// belong to an element in the written form. Anything but a space, a digit or a minus sign is
// such a byte, and so are a minus sign not right after a space or without a digit after it, the
// second of two spaces (an empty element), a leading zero and the zero of "-0".
inline std::uint64_t usableSpaces(const Masks &m) {
    std::uint64_t space = m.space;
    const std::uint64_t digit = m.digit, minus = m.minus, zero = m.zero;
    std::uint64_t bad = ~(space | digit | minus);
    bad |= minus & ~(space << 1);
    bad |= minus & ~(digit >> 1);
    bad |= (space & (space >> 1)) << 1;
    const std::uint64_t first = (space << 1) | ((space << 2) & (minus << 1));
    bad |= first & zero & (digit >> 1);
    bad |= (space << 2) & (minus << 1) & zero;
    if (bad != 0) space &= (bad & (0 - bad)) - 1;
    return space;
}

// The key (see keyOf) of an element in the written form without a sign, of `length` bytes (its
// space and one to eight digits), from the eight bytes that start at its first digit.
inline std::uint64_t keyOfDigits(const char *firstDigit, std::uint64_t length) {
    std::uint64_t word;
    std::memcpy(&word, firstDigit, 8);
    // Byte-swapped, so the first digit is highest, then the bytes after the digits shifted out.
    // The shift is taken modulo 64, so a length out of range gives a useless key, not undefined
    // behaviour: the unconditional stores below compute such keys for slots that stay unused.
    const std::uint64_t digits = __builtin_bswap64(word ^ 0x3030303030303030ULL) >> ((72 - 8 * length) & 63);
    return digits | ((length - 2) << 60);
}

// The elements of a 64-byte window at `p` (offset `at` in the buffer) that end at the given
// spaces, the first starting at p: into the batch from `count` on. Returns where the first
// element it did not take starts: the first of more than eight digits, or the end of the last.
// Without minus signs in the window, a simpler loop.
template <bool withMinus>
inline unsigned tokenizeWindow(const char *p, std::uint32_t at, std::uint64_t ends, std::uint64_t minus,
                               MyFile::Batch &out, int &count) {
    unsigned start = 0;
    int n = count;
    for (; ends != 0; ends &= ends - 1) {
        const unsigned next = static_cast<unsigned>(__builtin_ctzll(ends));
        const std::uint32_t length = next - start;
        const std::uint32_t negative = withMinus ? static_cast<std::uint32_t>((minus >> (start + 1)) & 1) : 0;
        if (length - negative > 9) break;
        const std::uint64_t key = keyOfDigits(p + start + 1 + negative, length - negative);
        out.key[n] = withMinus ? static_cast<std::int64_t>((key ^ (0 - static_cast<std::uint64_t>(negative))) + negative)
                               : static_cast<std::int64_t>(key);
        out.offset[n] = at + start;
        out.length[n] = static_cast<std::uint8_t>(length);
        ++n;
        start = next;
    }
    count = n;
    return start;
}

// The first of two steps of storing a chunk's elements: for each element that ends at the spaces
// `ends` of the chunk at `q` (offset `at` in the buffer), the place of its end (the next one's
// start: entry i of the offsets is element i's start, entry i + 1 its end) and the eight bytes
// that end there, as they stand, in its key; into the batch from `n` on. The buffer has room
// before it, so those eight bytes are there even for its first element. Four slots at a time
// without a test for each element: the slots past the last get entries of no use, which later
// elements or the next batch write over (only the AVX2 scan stores chunks so, and its processors
// count trailing zeros with tzcnt, which gives 64 for no bit left: such a slot reads the chunk's
// last eight bytes). The second step (Level::finishChunks) makes keys and lengths of them once
// the chunks stop.
template <int size>
inline void storeSlotsRaw(const char *q, std::uint32_t at, std::uint64_t &ends, std::int64_t *&key,
                          std::uint32_t *&end) {
    for (int i = 0; i < size; ++i) {
#if defined(__x86_64__) && defined(__GNUC__)
        // The zeroing breaks the false dependency on its destination that tzcnt has on some of them.
        std::uint64_t place;
        asm("xor %k0, %k0\n\ttzcnt %1, %0" : "=&r"(place) : "r"(ends) : "cc");
#else
        const std::uint64_t place = static_cast<std::uint64_t>(__builtin_ctzll(ends | (std::uint64_t{1} << 63)));
#endif
        ends &= ends - 1;
        std::memcpy(key + i, q + place - 8, 8);
        end[i] = static_cast<std::uint32_t>(at + place);
    }
    key += size;
    end += size;
}

inline void storeChunkRaw(const char *q, std::uint32_t at, std::uint64_t ends, int taken, MyFile::Batch &out, int n) {
    std::int64_t *key = out.key + n;
    std::uint32_t *end = out.offset + n + 1;
    storeSlotsRaw<4>(q, at, ends, key, end);
    if (taken > 4) storeSlotsRaw<4>(q, at, ends, key, end);
    if (taken > 8) storeSlotsRaw<4>(q, at, ends, key, end);
    if (taken > 12) storeSlotsRaw<4>(q, at, ends, key, end);
    if (taken > 16) storeSlotsRaw<16>(q, at, ends, key, end);
}

// For a key from the eight bytes that end at an element's end, byte-swapped, by the element's
// length (its space and digits, 2 to 9; other entries are of no use): which bits hold its digits,
// and its digit count less one in the top four bits (see keyOf).
alignas(64) constexpr std::uint64_t kDigitBits[16] = {0, 0, 0xff, 0xffff, 0xffffff, 0xffffffff, 0xffffffffffULL,
                                                      0xffffffffffffULL, 0xffffffffffffffULL, ~std::uint64_t{0}};
alignas(64) constexpr std::uint64_t kCountBits[16] = {0, 0, 0, 1ULL << 60, 2ULL << 60, 3ULL << 60,
                                                      4ULL << 60, 5ULL << 60, 6ULL << 60, 7ULL << 60};

// storeChunkRaw and its second step in one, for processors without vector shifts by lane: each
// key straight from the eight bytes before its element's end, byte-swapped, with the digit bits
// and count of its length from the tables above. Then whether each element is two to nine bytes
// long (a space and one to eight digits; which also rules out two spaces in a row), which
// Level::lengthsFit tells from the stored lengths.
template <int size>
inline void storeSlots(const char *q, std::uint32_t at, std::uint64_t &ends, std::uint32_t &start,
                       std::int64_t *&key, std::uint32_t *&end, std::uint8_t *&length) {
    for (int i = 0; i < size; ++i) {
        const std::uint32_t place = static_cast<std::uint32_t>(__builtin_ctzll(ends | (std::uint64_t{1} << 63)));
        ends &= ends - 1;
        // At most 127 (from the chunk before's last space): the length byte tells a bad one.
        const std::uint32_t bytes = place - start;
        std::uint64_t word;
        std::memcpy(&word, q + place - 8, 8);
        key[i] = static_cast<std::int64_t>(((__builtin_bswap64(word) ^ 0x3030303030303030ULL) & kDigitBits[bytes & 15]) |
                                           kCountBits[bytes & 15]);
        end[i] = at + place;
        length[i] = static_cast<std::uint8_t>(bytes);
        start = place;
    }
    key += size;
    end += size;
    length += size;
}

template <class Level>
inline bool storeChunkKeys(const char *q, std::uint32_t at, std::uint64_t ends, int taken, MyFile::Batch &out, int n) {
    // 33 ends or more in 64 bytes: some element there is shorter than two bytes (an empty one,
    // between two spaces), past the 32 slots that are stored and checked.
    if (taken > 32) return false;
    std::uint32_t start = out.offset[n] - at; // may wrap: differences still come out right
    std::int64_t *key = out.key + n;
    std::uint32_t *end = out.offset + n + 1;
    std::uint8_t *length = out.length + n;
    storeSlots<4>(q, at, ends, start, key, end, length);
    if (taken > 4) storeSlots<4>(q, at, ends, start, key, end, length);
    if (taken > 8) storeSlots<4>(q, at, ends, start, key, end, length);
    if (taken > 12) storeSlots<4>(q, at, ends, start, key, end, length);
    if (taken > 16) storeSlots<16>(q, at, ends, start, key, end, length);
    return Level::lengthsFit(out.length + n, taken);
}

// What a chunk needs to know of the chunks before it: where the element that ends first in it
// starts, and what of the last bytes before it bear on its elements.
struct ChunkCarry {
    std::uint64_t spaceBefore = 0; // bit 0: the byte before the chunk is a space
    std::uint64_t zeroBefore = 0;  // bit 0: the byte before the chunk is an element's first digit, 0
    bool tailBad = false;          // what the chunk before holds after its last element is bad
    std::uint64_t notEnds = 1;     // the first chunk's first byte starts an element; it ends none
    std::uint64_t digits = 0;      // the chunk before's digits, and where two and four of them end
    std::uint64_t pairs = 0;       // in a row: to find nine digits in a row across chunks
    std::uint64_t quads = 0;
};

// The chunks from `p` while a chunk starts at most at `last` and the batch is not full (it may
// then hold up to 31 elements more than MyFile::kBatch, which scanBatch takes back). A chunk is
// taken when every byte up to its last element's end belongs to an element in the written form
// of one to eight digits without a sign or a leading zero. The masks (Level::masks) tell all but
// the lengths. `Level::storeChunk` stores the chunk's elements, each element's end as the next
// one's offset (so the offset after the last is where the chunks stop); it checks their lengths
// and may refuse the chunk, or leaves that to the masks (Level::kLengthsLater). It may leave the
// keys and lengths to `Level::finishChunks`, which completes the entries from `from` to `count`
// once the chunks stop (see storeChunkRaw), and returns how many are good.
template <class Level>
inline int chunks(const char *&p, const char *last, const char *base, MyFile::Batch &out, int count) {
    ChunkCarry carry;
    const int from = count;
    out.offset[count] = static_cast<std::uint32_t>(p - base);
    for (const char *q = p; q <= last && count < MyFile::kBatch; q += 64) {
        const Masks m = Level::masks(q, false);
        const std::uint64_t ends = m.space & ~carry.notEnds;
        if (ends == 0) break;
        const std::uint64_t upToLast = ~std::uint64_t{0} >> __builtin_clzll(ends);
        const std::uint64_t afterSpace = (m.space << 1) | carry.spaceBefore;
        // A first digit 0 with a digit after it, here or across the chunks.
        const std::uint64_t leadingZero = m.zero & afterSpace;
        // (The first chunk starts at a space; a reader is never elsewhere between elements.)
        std::uint64_t bad = ~(m.space | m.digit) | (leadingZero & (m.digit >> 1)) | (carry.zeroBefore & m.digit) |
                            (carry.notEnds & ~m.space);
        if (Level::kLengthsLater) {
            // The lengths, which storeChunk does not see, from the masks: nine digits in a row
            // (counting the chunk before's) and two spaces in a row.
            const std::uint64_t pairs = m.digit & ((m.digit << 1) | (carry.digits >> 63));
            const std::uint64_t quads = pairs & ((pairs << 2) | (carry.pairs >> 62));
            const std::uint64_t eights = quads & ((quads << 4) | (carry.quads >> 60));
            bad |= (eights & ((m.digit << 8) | (carry.digits >> 56))) | (m.space & afterSpace);
            carry.digits = m.digit;
            carry.pairs = pairs;
            carry.quads = quads;
        }
        if (carry.tailBad || (bad & upToLast) != 0) break;
        const int taken = Level::bitCount(ends);
        if (!Level::storeChunk(q, static_cast<std::uint32_t>(q - base), ends, taken, out, count)) break;
        count += taken;
        carry.spaceBefore = m.space >> 63;
        carry.zeroBefore = leadingZero >> 63;
        carry.tailBad = (bad & ~upToLast) != 0;
        carry.notEnds = 0;
    }
    if (count == from) return count;
    p = base + out.offset[count];
    return Level::finishChunks(p, base, out, from, count);
}

// One window from `p`, which takes what it can of what stopped the chunks: elements with a minus
// sign among them. Returns the new count; p at the first element not taken.
template <class Level>
inline int window(const char *&p, const char *base, MyFile::Batch &out, int count) {
    const Masks m = Level::masks(p, true);
    const std::uint64_t usable = usableSpaces(m);
    if ((usable & 1) == 0) return count;
    const std::uint32_t at = static_cast<std::uint32_t>(p - base);
    const std::uint64_t ends = usable & (usable - 1);
    const unsigned taken = m.minus == 0 ? tokenizeWindow<false>(p, at, ends, 0, out, count)
                                        : tokenizeWindow<true>(p, at, ends, m.minus, out, count);
    p += taken;
    return count;
}

// Chunks, then a window where they stop, while they take elements.
template <class Level>
inline int chunksAndWindows(const char *&p, const char *last, const char *base, MyFile::Batch &out, int count) {
    while (p <= last && count < MyFile::kBatch) {
        count = chunks<Level>(p, last, base, out, count);
        if (p > last || count >= MyFile::kBatch) break;
        const int before = count;
        count = window<Level>(p, base, out, count);
        if (count == before) break;
    }
    return count;
}

// Sets sectionLast for the first `count` elements of the batch (at least one): bit i when the key
// after element i is smaller, never for the last one, whose successor is in the next batch.
// Sixty-four keys without a test; those past the batch's last give bits that are cleared.
inline void markSectionEndsPortable(MyFile::Batch &out, int count) {
    for (int word = 0; word * 64 < count; ++word) {
        const std::int64_t *const key = out.key + word * 64;
        std::uint64_t bits = 0;
#if defined(__x86_64__) && defined(__GNUC__)
        // From the last key down: bits doubled, plus the carry of comparing the keys with their
        // sign bits flipped (which orders them as unsigned numbers), in two instructions.
        std::uint64_t after = static_cast<std::uint64_t>(key[64]) ^ (std::uint64_t{1} << 63);
        for (int i = 63; i >= 0; --i) {
            const std::uint64_t here = static_cast<std::uint64_t>(key[i]) ^ (std::uint64_t{1} << 63);
            __asm__("cmp %[here], %[after]\n\tadc %[bits], %[bits]"
                    : [bits] "+r"(bits)
                    : [here] "r"(here), [after] "r"(after)
                    : "cc");
            after = here;
        }
#else
        for (int i = 0; i < 64; ++i) bits |= static_cast<std::uint64_t>(key[i + 1] < key[i]) << i;
#endif
        out.sectionLast[word] = bits;
    }
    const int lastBit = count - 1;
    out.sectionLast[lastBit >> 6] &= (std::uint64_t{1} << (lastBit & 63)) - 1;
}

// A whole batch with the scan of `Level`: its windows (Level::windows) while 64 bytes and the
// lookahead are buffered, else, or where they stop, one element the careful way; then the
// section bits (Level::markSectionEnds). A batch holds MyFile::kBatch elements unless the buffer
// runs out or an element needs the general parse, whatever the level: the windows may go past
// the batch, and what they took beyond it is left to the next one.
template <class Level>
inline int scanBatch(const char *&p, const char *stop, const char *base, MyFile::Batch &out) {
    int count = 0;
    while (count < MyFile::kBatch) {
        if (stop - p >= kWindowBytes) {
            const int before = count;
            count = Level::windows(p, stop - kWindowBytes, base, out, count);
            if (count > MyFile::kBatch) {
                p = base + out.offset[MyFile::kBatch];
                count = MyFile::kBatch;
            }
            if (count != before) continue;
        }
        // One element the careful way: near the end of the buffer, of nine or ten digits, or
        // followed by other white space.
        if (stop - p < MyFile::kLookahead) break;
        std::int32_t value;
        const std::uint32_t length = parseWritten(p, value);
        if (length == 0) break;
        out.key[count] = keyOf(value);
        out.offset[count] = static_cast<std::uint32_t>(p - base);
        out.length[count] = static_cast<std::uint8_t>(length);
        p += length;
        ++count;
    }
    if (count > 0) Level::markSectionEnds(out, count);
    return count;
}

} // namespace

#endif
