// The AVX2 scan (x86-64-v3): the chunks' spaces, digits and zeros found 32 bytes at a time; their
// elements stored in two steps, the places and raw bytes of each, then the keys and lengths four at
// a time.

#include "scan.h"

#ifdef NMSORT_X86_SCANS
#include <immintrin.h>

#define NMSORT_AVX2 "avx2,bmi,bmi2,lzcnt,popcnt"

namespace {

struct Avx2 {
    // storeChunk does not see the lengths: the chunks' masks check them.
    static constexpr bool kLengthsLater = true;

    __attribute__((target(NMSORT_AVX2))) static std::uint64_t maskOf(__m256i low, __m256i high) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
    }

    __attribute__((target(NMSORT_AVX2))) static Masks masks(const char *p, bool withMinus) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
        const __m256i spaces = _mm256_set1_epi8(' '), zeros = _mm256_set1_epi8('0');
        // Digits moved to the bottom of the signed bytes: -128 to -119.
        const __m256i shift = _mm256_set1_epi8(static_cast<char>('0' + 0x80)), digitLimit = _mm256_set1_epi8(-118);
        Masks m;
        m.space = maskOf(_mm256_cmpeq_epi8(low, spaces), _mm256_cmpeq_epi8(high, spaces));
        m.digit = maskOf(_mm256_cmpgt_epi8(digitLimit, _mm256_sub_epi8(low, shift)),
                         _mm256_cmpgt_epi8(digitLimit, _mm256_sub_epi8(high, shift)));
        m.zero = maskOf(_mm256_cmpeq_epi8(low, zeros), _mm256_cmpeq_epi8(high, zeros));
        m.minus = 0;
        if (withMinus) {
            const __m256i minuses = _mm256_set1_epi8('-');
            m.minus = maskOf(_mm256_cmpeq_epi8(low, minuses), _mm256_cmpeq_epi8(high, minuses));
        }
        return m;
    }

    __attribute__((target(NMSORT_AVX2))) static int bitCount(std::uint64_t bits) { return __builtin_popcountll(bits); }
    __attribute__((target(NMSORT_AVX2))) static bool storeChunk(const char *q, std::uint32_t at, std::uint64_t ends,
                                                                 int taken, MyFile::Batch &out, int n) {
        storeChunkRaw(q, at, ends, taken, out, n);
        return true;
    }

    // The keys and lengths of the entries from `from` to `count` that storeChunkRaw left, four at a
    // time: each key from the eight bytes before its element's end, byte-swapped, the bytes before
    // its digits cleared, the digit count above them. The chunks' masks made sure that each
    // element is two to nine bytes long.
    __attribute__((target(NMSORT_AVX2))) static int finishChunks(const char *&, const char *, MyFile::Batch &out,
                                                                  int from, int count) {
        const __m256i swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3,
                                              2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
        const __m256i zeros = _mm256_set1_epi8('0'), ones = _mm256_set1_epi64x(-1);
        const __m256i seventyTwo = _mm256_set1_epi64x(72), countBase = _mm256_set1_epi64x(-(std::int64_t{2} << 60));
        for (int i = from; i < count; i += 8) {
            __m128i lengths[2];
            for (int half = 0; half < 2; ++half) {
                const int at = i + 4 * half;
                const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i *>(out.offset + at));
                const __m128i stops = _mm_loadu_si128(reinterpret_cast<const __m128i *>(out.offset + at + 1));
                lengths[half] = _mm_sub_epi32(stops, starts);
                const __m256i length = _mm256_cvtepu32_epi64(lengths[half]);
                __m256i *const keys = reinterpret_cast<__m256i *>(out.key + at);
                const __m256i digits = _mm256_xor_si256(_mm256_shuffle_epi8(_mm256_loadu_si256(keys), swap), zeros);
                const __m256i kept = _mm256_srlv_epi64(ones, _mm256_sub_epi64(seventyTwo, _mm256_slli_epi64(length, 3)));
                const __m256i countBits = _mm256_add_epi64(_mm256_slli_epi64(length, 60), countBase);
                _mm256_storeu_si256(keys, _mm256_or_si256(_mm256_and_si256(digits, kept), countBits));
            }
            // Eight lengths as bytes.
            const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(lengths[0], lengths[1]), _mm_setzero_si128());
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out.length + i), bytes);
        }
        return count;
    }

    __attribute__((target(NMSORT_AVX2))) static int windows(const char *&p, const char *last, const char *base,
                                                             MyFile::Batch &out, int count) {
        return chunksAndWindows<Avx2>(p, last, base, out, count);
    }

    // markSectionEndsPortable four keys at a time, sixty-four without a test; the keys past the
    // batch's last give bits that are cleared.
    __attribute__((target(NMSORT_AVX2))) static void markSectionEnds(MyFile::Batch &out, int count) {
        for (int word = 0; word * 64 < count; ++word) {
            std::uint64_t bits = 0;
            const std::int64_t *const first = out.key + word * 64;
            for (int group = 0; group < 16; ++group) {
                const __m256i keys = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(first + group * 4));
                const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(first + group * 4 + 1));
                const unsigned smaller =
                    static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(keys, after))));
                bits |= static_cast<std::uint64_t>(smaller) << (group * 4);
            }
            out.sectionLast[word] = bits;
        }
        // The last element's successor is in the next batch; what lies past it says nothing.
        const int lastBit = count - 1;
        out.sectionLast[lastBit >> 6] &= (std::uint64_t{1} << (lastBit & 63)) - 1;
    }
};

} // namespace

NMSORT_SCAN_ENTRY(NMSORT_AVX2) int scanAvx2(const char *&p, const char *stop, const char *base, MyFile::Batch &out) {
    return scanBatch<Avx2>(p, stop, base, out);
}
#endif
