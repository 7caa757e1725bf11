// The AVX-512BW scan, for processors with AVX-512 F and BW but not its byte permutes and
// compresses (VBMI, VBMI2), such as the Skylake and Cascade Lake Xeons: the chunks' masks from
// one compare each; the places of a chunk's element ends compressed out of its space mask sixteen
// at a time as 32-bit lanes (F), and once the chunks stop, the eight bytes before each end
// gathered with 16-bit permutes (BW), eight elements at a time.

#include "scan_avx512.h"

#ifdef NMSORT_X86_SCANS

// GCC 12 takes the don't-care operand of its own masked intrinsics for an uninitialized value.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

struct Avx512bw : Avx512Common {
    // storeChunk does not see the lengths: the chunks' masks check them.
    static constexpr bool kLengthsLater = true;

    __attribute__((target(NMSORT_AVX512BW))) static int bitCount(std::uint64_t bits) { return __builtin_popcountll(bits); }

    // The first of two steps of storing a chunk's elements: the places of their ends, as the next
    // elements' offsets, compressed out of the chunk's space mask sixteen at a time. The next
    // chunk's stores go on from the last element's (each store writes 16 entries, past them
    // entries of no use).
    __attribute__((target(NMSORT_AVX512BW))) static bool storeChunk(const char *, std::uint32_t at, std::uint64_t ends,
                                                                     int, MyFile::Batch &out, int n) {
        std::uint32_t *end = out.offset + n + 1;
        const __m512i places = _mm512_add_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                                _mm512_set1_epi32(static_cast<int>(at)));
        for (int piece = 0; piece < 4; ++piece) {
            const __mmask16 bits = static_cast<__mmask16>(ends >> (16 * piece));
            _mm512_storeu_si512(end, _mm512_maskz_compress_epi32(bits, _mm512_add_epi32(places, _mm512_set1_epi32(16 * piece))));
            end += __builtin_popcount(bits);
        }
        return true;
    }

    // The second step, once the chunks stop: the keys and lengths of the entries from `from` to
    // `count`, eight at a time. The eight bytes before each element's end are gathered with 16-bit
    // permutes from the bytes that start 8 before the first element's space (the buffer has room
    // before it): eight elements take at most 72 bytes (the chunks' masks made sure that each is
    // two to nine bytes long), so they lie within 80 from there.
    __attribute__((target(NMSORT_AVX512BW))) static int finishChunks(const char *&, const char *base,
                                                                      MyFile::Batch &out, int from, int count) {
        // Byte-swaps each 64-bit lane.
        const __m512i swap = _mm512_set_epi64(0x08090a0b0c0d0e0fLL, 0x0001020304050607LL, 0x08090a0b0c0d0e0fLL,
                                              0x0001020304050607LL, 0x08090a0b0c0d0e0fLL, 0x0001020304050607LL,
                                              0x08090a0b0c0d0e0fLL, 0x0001020304050607LL);
        // Copies the low 16 bits of each 64-bit lane to its four 16-bit words, and counts them 0 to 3.
        const __m512i spread = _mm512_set_epi64(0x0908090809080908LL, 0x0100010001000100LL, 0x0908090809080908LL,
                                                0x0100010001000100LL, 0x0908090809080908LL, 0x0100010001000100LL,
                                                0x0908090809080908LL, 0x0100010001000100LL);
        const __m512i words = _mm512_set1_epi64(0x0003000200010000LL), fourWords = _mm512_set1_epi16(4);
        const __m512i zeros = _mm512_set1_epi8('0'), ones = _mm512_set1_epi64(-1), sixtyFour = _mm512_set1_epi64(64);
        const __m512i seventyTwo = _mm512_set1_epi64(72), countBase = _mm512_set1_epi64(-(std::int64_t{2} << 60));
        const __m512i oneBit = _mm512_set1_epi64(1);
        for (int i = from; i < count; i += 8) {
            const std::uint32_t firstStart = out.offset[i];
            const char *const bytesFrom = base + firstStart - 8;
            const __m512i low = _mm512_loadu_si512(bytesFrom);
            const __m512i high = _mm512_maskz_loadu_epi8(0xffff, bytesFrom + 64);
            const __m256i stops = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(out.offset + i + 1));
            const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(out.offset + i));
            const __m512i length = _mm512_cvtepu32_epi64(_mm256_sub_epi32(stops, starts));
            // Where the eight bytes before the end start, counted from the window: the four 16-bit
            // words from there, and the byte after them when that place is odd.
            const __m512i place =
                _mm512_cvtepu32_epi64(_mm256_sub_epi32(stops, _mm256_set1_epi32(static_cast<int>(firstStart))));
            const __m512i first = _mm512_add_epi16(_mm512_shuffle_epi8(_mm512_srli_epi64(place, 1), spread), words);
            const __m512i wordsAt = _mm512_permutex2var_epi16(low, first, high);
            const __m512i wordsAfter = _mm512_permutex2var_epi16(low, _mm512_add_epi16(first, fourWords), high);
            const __m512i odd = _mm512_slli_epi64(_mm512_and_si512(place, oneBit), 3);
            const __m512i bytes = _mm512_or_si512(_mm512_srlv_epi64(wordsAt, odd),
                                                  _mm512_sllv_epi64(wordsAfter, _mm512_sub_epi64(sixtyFour, odd)));
            const __m512i digits = _mm512_xor_si512(_mm512_shuffle_epi8(bytes, swap), zeros);
            const __m512i kept = _mm512_srlv_epi64(ones, _mm512_sub_epi64(seventyTwo, _mm512_slli_epi64(length, 3)));
            const __m512i countBits = _mm512_add_epi64(_mm512_slli_epi64(length, 60), countBase);
            _mm512_storeu_si512(out.key + i, _mm512_or_si512(_mm512_and_si512(digits, kept), countBits));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out.length + i), _mm512_cvtepi64_epi8(length));
        }
        return count;
    }
    __attribute__((target(NMSORT_AVX512BW))) static int windows(const char *&p, const char *last, const char *base,
                                                                 MyFile::Batch &out, int count) {
        return chunksAndWindows<Avx512bw>(p, last, base, out, count);
    }
};

} // namespace

#pragma GCC diagnostic pop

NMSORT_SCAN_ENTRY(NMSORT_AVX512BW)
int scanAvx512bw(const char *&p, const char *stop, const char *base, MyFile::Batch &out) {
    return scanBatch<Avx512bw>(p, stop, base, out);
}
#endif
