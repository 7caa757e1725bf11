// The VBMI2 scan: the chunks' elements stored with AVX-512's byte permutes (VBMI) and compresses
// (VBMI2), on the processors that have them.

#include "scan_avx512.h"

#ifdef NMSORT_X86_SCANS

// Its instructions.
#define NMSORT_WIDE __attribute__((target(NMSORT_AVX512BW ",avx512vl,avx512vbmi,avx512vbmi2")))

// GCC 12 takes the don't-care operand of its own masked intrinsics for an uninitialized value.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

alignas(64) constexpr std::uint8_t kIota[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
// Byte b of a 64-bit lane: which lane it is in, and how far back from an element's end its digit is.
alignas(64) constexpr std::uint8_t kLaneOf[64] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,
    4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7};
alignas(64) constexpr std::uint8_t kBack[64] = {
    1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8,
    1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8};

// Stores `taken` elements (at most 32) into the batch from `n` on, given the places of their
// starting spaces and of the spaces that end them, counted in the 128 bytes `first` then
// `second` hold (as values 0..9 for digits), the first of which is at offset `at` in the buffer.
// Each key is gathered with one byte permute: byte b of lane j is the digit b places before the
// end of element j, or 0 beyond its digits.
NMSORT_WIDE inline void storeElements(MyFile::Batch &out, int n, int taken, __m512i starts, __m512i stops,
                                      std::uint32_t at, __m512i first, __m512i second, __m512i laneOf, __m512i back) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out.length + n),
                        _mm512_castsi512_si256(_mm512_sub_epi8(stops, starts)));
    const __m512i atLane = _mm512_set1_epi32(static_cast<int>(at));
    _mm512_storeu_si512(out.offset + n, _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(starts)), atLane));
    if (taken > 16)
        _mm512_storeu_si512(out.offset + n + 16,
                            _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(starts, 1)), atLane));
    for (int group = 0; group < taken; group += 8) {
        const __m512i lane = _mm512_add_epi8(laneOf, _mm512_set1_epi8(static_cast<char>(group)));
        const __m512i laneStop = _mm512_permutexvar_epi8(lane, stops);
        const __m512i laneStart = _mm512_permutexvar_epi8(lane, starts);
        const __m512i from = _mm512_sub_epi8(laneStop, back);
        const __mmask64 isDigit = _mm512_cmpgt_epi8_mask(from, laneStart);
        const __m512i digits = _mm512_maskz_permutex2var_epi8(isDigit, first, from, second);
        // The digit count less one, in the top four bits (it is below 8).
        const __m512i countBits =
            _mm512_slli_epi64(_mm512_sub_epi8(_mm512_sub_epi8(laneStop, laneStart), _mm512_set1_epi8(2)), 60);
        _mm512_storeu_si512(out.key + n + group, _mm512_or_si512(digits, countBits));
    }
}

// The common case of wideWindows, with no window waiting for the one before: consecutive
// 64-byte chunks from `p`, each giving the elements that end in it (their digits may start in the
// chunk before, and are gathered from both with one two-register byte permute). Stops before a
// chunk that holds anything but elements in the written form of up to eight digits without a
// sign (or a leading zero), with p at the first element it did not take; wideWindows then takes
// that stretch.
NMSORT_WIDE inline int wideChunks(const char *&p, const char *last, const char *base, MyFile::Batch &out, int count,
                                  __m512i iota, __m512i laneOf, __m512i back) {
    // The constants of the loop, kept in registers: the compiler would otherwise build each of
    // them again in every chunk.
    __m512i spaces = _mm512_set1_epi8(' '), zeros = _mm512_set1_epi8('0'), tens = _mm512_set1_epi8(10);
    __m512i ones = _mm512_set1_epi8(1), twos = _mm512_set1_epi8(2), nines = _mm512_set1_epi8(9);
    asm("" : "+v"(spaces), "+v"(zeros), "+v"(tens), "+v"(ones), "+v"(twos), "+v"(nines));
    const __m512i before = _mm512_sub_epi8(iota, ones);
    __m512i previous = _mm512_setzero_si512(); // the values of the chunk before
    unsigned firstStart = 64;                  // where the first element ending in a chunk starts (the chunk
                                               // before counts from 0, this one from 64)
    std::uint64_t spaceBefore = 0;             // bit 0: the last byte of the chunk before is a space
    bool tailBad = false;                      // the chunk before ends in a byte that is not a digit
    std::uint64_t notEnds = 1;                 // the space at p starts an element; it ends none
    for (const char *q = p; q <= last && count < MyFile::kBatch; q += 64) {
        const __m512i bytes = _mm512_loadu_si512(q);
        const __m512i values = _mm512_sub_epi8(bytes, zeros);
        const std::uint64_t space = _mm512_cmpeq_epi8_mask(bytes, spaces);
        const std::uint64_t digit = _mm512_cmplt_epu8_mask(values, tens);
        const std::uint64_t ends = space & ~notEnds;
        if (ends == 0) break;
        const unsigned lastEnd = 63 - static_cast<unsigned>(__builtin_clzll(ends));
        const std::uint64_t upToLast = ~std::uint64_t{0} >> (63 - lastEnd);
        if (tailBad || (~(space | digit) & upToLast) != 0 || (space & ((space << 1) | spaceBefore)) != 0 ||
            (notEnds & ~space) != 0)
            break;
        const int taken = __builtin_popcountll(ends);
        const __m512i stops = _mm512_add_epi8(_mm512_maskz_compress_epi8(ends, iota), _mm512_set1_epi8(64));
        const __m512i starts =
            _mm512_mask_permutexvar_epi8(_mm512_set1_epi8(static_cast<char>(firstStart)), ~std::uint64_t{1}, before, stops);
        const __m512i lengths = _mm512_sub_epi8(stops, starts);
        // Nine digits or more, or a leading zero, end the run at this chunk.
        const __m512i firstDigits = _mm512_permutex2var_epi8(previous, _mm512_add_epi8(starts, ones), values);
        const std::uint64_t awkward =
            (_mm512_cmpgt_epu8_mask(lengths, nines) |
             (_mm512_cmpeq_epi8_mask(firstDigits, _mm512_setzero_si512()) & _mm512_cmpgt_epu8_mask(lengths, twos))) &
            ((std::uint64_t{1} << taken) - 1);
        if (awkward != 0) break;
        storeElements(out, count, taken, starts, stops, static_cast<std::uint32_t>(q - base) - 64, previous, values,
                      laneOf, back);
        count += taken;
        p = q + lastEnd;
        previous = values;
        firstStart = lastEnd;
        spaceBefore = space >> 63;
        tailBad = (~digit & ~upToLast) != 0;
        notEnds = 0;
    }
    return count;
}

// chunksAndWindows with VBMI2: wideChunks while it can; then one compare per kind of byte for the
// whole window, and the starts and ends of its elements compressed out of the space mask as byte
// places for storeElements.
NMSORT_WIDE int wideWindows(const char *&p, const char *last, const char *base, MyFile::Batch &out, int count) {
    const __m512i iota = _mm512_load_si512(kIota), laneOf = _mm512_load_si512(kLaneOf);
    const __m512i back = _mm512_load_si512(kBack);
    while (p <= last && count < MyFile::kBatch) {
        count = wideChunks(p, last, base, out, count, iota, laneOf, back);
        if (p > last || count >= MyFile::kBatch) break;
        // A window from p, which takes what it can of what stopped the chunks.
        const __m512i bytes = _mm512_loadu_si512(p);
        const __m512i values = _mm512_sub_epi8(bytes, _mm512_set1_epi8('0'));
        const Masks m = Avx512Common::masks(p, true);
        const std::uint64_t space = m.space, minus = m.minus;
        // Where the next window starts when every element of this one is taken: at its last
        // space. Only this depends on the window before, so the next one need not wait for the
        // rest of this one.
        const unsigned lastSpace = 63 - static_cast<unsigned>(__builtin_clzll(space | 1));
        const std::uint64_t usable = usableSpaces(m);
        if ((usable & 1) == 0) break;
        const std::uint32_t at = static_cast<std::uint32_t>(p - base);
        const std::uint64_t ends = usable & (usable - 1);
        if (minus != 0) {
            const unsigned taken = tokenizeWindow<true>(p, at, ends, minus, out, count);
            if (taken == 0) break;
            p += taken;
            continue;
        }
        const __m512i starts = _mm512_maskz_compress_epi8(usable, iota);
        const __m512i stops = _mm512_maskz_compress_epi8(ends, iota);
        const __m512i lengths = _mm512_sub_epi8(stops, starts);
        // At most 32 elements end in 64 bytes; those of more than eight digits are left.
        int taken = __builtin_popcountll(ends);
        const std::uint64_t tooLong =
            _mm512_cmpgt_epu8_mask(lengths, _mm512_set1_epi8(9)) & ((std::uint64_t{1} << taken) - 1);
        if (tooLong != 0) taken = __builtin_ctzll(tooLong);
        if (taken == 0) break;
        storeElements(out, count, taken, starts, stops, at, values, values, laneOf, back);
        count += taken;
        if (usable == space && tooLong == 0)
            p += lastSpace;
        else
            p += __builtin_ctzll(_pdep_u64(std::uint64_t{1} << (taken - 1), ends));
    }
    return count;
}

struct Vbmi2 : Avx512Common {
    NMSORT_WIDE static int windows(const char *&p, const char *last, const char *base, MyFile::Batch &out, int count) {
        return wideWindows(p, last, base, out, count);
    }
};

} // namespace

#pragma GCC diagnostic pop

NMSORT_SCAN_ENTRY(NMSORT_AVX512BW ",avx512vl,avx512vbmi,avx512vbmi2")
int scanVbmi2(const char *&p, const char *stop, const char *base, MyFile::Batch &out) {
    return scanBatch<Vbmi2>(p, stop, base, out);
}
#endif
