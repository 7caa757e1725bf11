// The portable scan, which every processor runs (SSE2 on x86-64, where it is part of the base
// instruction set; NEON on 64-bit ARM; one byte at a time elsewhere), and what each processor
// has of the others.

#include "scan.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif
#ifdef NMSORT_X86_SCANS
#include <cpuid.h>
#endif

namespace {

struct Portable {
    // storeChunk checks the lengths itself.
    static constexpr bool kLengthsLater = false;

#if defined(__SSE2__)
    // The bits of a byte-wise comparison: bit i set where byte i compared true.
    static std::uint64_t maskOf(__m128i m) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))); }

    static Masks masks(const char *p, bool withMinus) {
        const __m128i spaces = _mm_set1_epi8(' '), zeros = _mm_set1_epi8('0'), minuses = _mm_set1_epi8('-');
        // Digits moved to the bottom of the signed bytes: -128 to -119.
        const __m128i shift = _mm_set1_epi8(static_cast<char>('0' + 0x80)), digitLimit = _mm_set1_epi8(-118);
        Masks m{0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
            m.space |= maskOf(_mm_cmpeq_epi8(bytes, spaces)) << (16 * i);
            m.digit |= maskOf(_mm_cmplt_epi8(_mm_sub_epi8(bytes, shift), digitLimit)) << (16 * i);
            m.zero |= maskOf(_mm_cmpeq_epi8(bytes, zeros)) << (16 * i);
            if (withMinus) m.minus |= maskOf(_mm_cmpeq_epi8(bytes, minuses)) << (16 * i);
        }
        return m;
    }

    // Whether the first `taken` (at most 32) of the lengths are 2 to 9.
    static bool lengthsFit(const std::uint8_t *lengths, int taken) {
        const __m128i twos = _mm_set1_epi8(2), sevens = _mm_set1_epi8(7);
        const __m128i low = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lengths)), twos);
        const __m128i high = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lengths + 16)), twos);
        const std::uint64_t fit = maskOf(_mm_cmpeq_epi8(_mm_min_epu8(low, sevens), low)) |
                                  maskOf(_mm_cmpeq_epi8(_mm_min_epu8(high, sevens), high)) << 16;
        return (~fit & ((std::uint64_t{1} << taken) - 1)) == 0;
    }

#elif defined(__aarch64__) && defined(__ARM_NEON)
    // The bits of four byte-wise comparisons: bit i set where byte i compared true. Each byte
    // keeps the bit of its place within eight, and three rounds of pairwise sums gather them.
    static std::uint64_t maskOf(uint8x16_t m0, uint8x16_t m1, uint8x16_t m2, uint8x16_t m3) {
        const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t sum01 = vpaddq_u8(vandq_u8(m0, weights), vandq_u8(m1, weights));
        const uint8x16_t sum23 = vpaddq_u8(vandq_u8(m2, weights), vandq_u8(m3, weights));
        const uint8x16_t sum = vpaddq_u8(sum01, sum23);
        return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sum, sum)), 0);
    }

    static Masks masks(const char *p, bool withMinus) {
        const std::uint8_t *const bytes = reinterpret_cast<const std::uint8_t *>(p);
        const uint8x16_t b0 = vld1q_u8(bytes), b1 = vld1q_u8(bytes + 16), b2 = vld1q_u8(bytes + 32),
                         b3 = vld1q_u8(bytes + 48);
        const uint8x16_t space = vdupq_n_u8(' '), zero = vdupq_n_u8('0'), nine = vdupq_n_u8(9), minus = vdupq_n_u8('-');
        Masks m;
        m.space = maskOf(vceqq_u8(b0, space), vceqq_u8(b1, space), vceqq_u8(b2, space), vceqq_u8(b3, space));
        m.digit = maskOf(vcleq_u8(vsubq_u8(b0, zero), nine), vcleq_u8(vsubq_u8(b1, zero), nine),
                         vcleq_u8(vsubq_u8(b2, zero), nine), vcleq_u8(vsubq_u8(b3, zero), nine));
        m.zero = maskOf(vceqq_u8(b0, zero), vceqq_u8(b1, zero), vceqq_u8(b2, zero), vceqq_u8(b3, zero));
        m.minus = withMinus ? maskOf(vceqq_u8(b0, minus), vceqq_u8(b1, minus), vceqq_u8(b2, minus), vceqq_u8(b3, minus))
                            : 0;
        return m;
    }

    // Whether the first `taken` (at most 32) of the lengths are 2 to 9: the largest of them less 2,
    // those past `taken` counted as 0, is at most 7.
    static bool lengthsFit(const std::uint8_t *lengths, int taken) {
        const uint8x16_t iota = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        const uint8x16_t count = vdupq_n_u8(static_cast<std::uint8_t>(taken)), twos = vdupq_n_u8(2);
        const uint8x16_t low = vandq_u8(vsubq_u8(vld1q_u8(lengths), twos), vcltq_u8(iota, count));
        const uint8x16_t high =
            vandq_u8(vsubq_u8(vld1q_u8(lengths + 16), twos), vcltq_u8(vaddq_u8(iota, vdupq_n_u8(16)), count));
        return vmaxvq_u8(vmaxq_u8(low, high)) <= 7;
    }

#else
    static Masks masks(const char *p, bool withMinus) { return masksPlain(p, withMinus); }
    static bool lengthsFit(const std::uint8_t *lengths, int taken) {
        for (int i = 0; i < taken; ++i)
            if (lengths[i] < 2 || lengths[i] > 9) return false;
        return true;
    }
#endif

    // The number of set bits: without the popcnt instruction, by adding them up in parallel.
    static int bitCount(std::uint64_t bits) {
#if defined(__x86_64__) && !defined(__POPCNT__)
        bits -= (bits >> 1) & 0x5555555555555555ULL;
        bits = (bits & 0x3333333333333333ULL) + ((bits >> 2) & 0x3333333333333333ULL);
        bits = (bits + (bits >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
        return static_cast<int>((bits * 0x0101010101010101ULL) >> 56);
#else
        return __builtin_popcountll(bits);
#endif
    }
    static bool storeChunk(const char *q, std::uint32_t at, std::uint64_t ends, int taken, MyFile::Batch &out, int n) {
        return storeChunkKeys<Portable>(q, at, ends, taken, out, n);
    }
    static int finishChunks(const char *&, const char *, MyFile::Batch &, int, int count) { return count; }
    static int windows(const char *&p, const char *last, const char *base, MyFile::Batch &out, int count) {
        return chunksAndWindows<Portable>(p, last, base, out, count);
    }
    static void markSectionEnds(MyFile::Batch &out, int count) { markSectionEndsPortable(out, count); }
};

#ifdef NMSORT_X86_SCANS
// What the processor has, from cpuid, and whether the system saves the vector registers a level
// uses (xgetbv): the 256-bit ones for AVX2, the 512-bit ones and the mask registers for AVX-512.
struct Features {
    bool avx2 = false, bmi1 = false, bmi2 = false, lzcnt = false, popcnt = false;
    bool avx512f = false, avx512bw = false, avx512vl = false, avx512vbmi = false, avx512vbmi2 = false;
    bool ymmState = false, zmmState = false;

    Features() {
        unsigned a, b, c, d;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return;
        popcnt = (c >> 23) & 1;
        const bool osxsave = (c >> 27) & 1, avx = (c >> 28) & 1;
        if (osxsave && avx) {
            unsigned low, high;
            __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
            ymmState = (low & 0x6) == 0x6;
            zmmState = (low & 0xe6) == 0xe6;
        }
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
            bmi1 = (b >> 3) & 1;
            avx2 = (b >> 5) & 1;
            bmi2 = (b >> 8) & 1;
            avx512f = (b >> 16) & 1;
            avx512bw = (b >> 30) & 1;
            avx512vl = (b >> 31) & 1;
            avx512vbmi = (c >> 1) & 1;
            avx512vbmi2 = (c >> 6) & 1;
        }
        if (__get_cpuid(0x80000001, &a, &b, &c, &d)) lzcnt = (c >> 5) & 1;
    }
};

const Features &features() {
    static const Features found;
    return found;
}
#endif

} // namespace

__attribute__((flatten)) int scanPortable(const char *&p, const char *stop, const char *base, MyFile::Batch &out) {
    return scanBatch<Portable>(p, stop, base, out);
}

bool scanBuilt(ScanLevel level) {
#ifdef NMSORT_X86_SCANS
    (void)level;
    return true;
#else
    return level == ScanLevel::portable;
#endif
}

bool processorHas(ScanLevel level) {
#ifdef NMSORT_X86_SCANS
    const Features &f = features();
    // What every scan but the portable one uses besides its vector instructions (the instruction
    // sets they are built for; see NMSORT_AVX2 and NMSORT_AVX512BW): bit scans and counts (tzcnt,
    // blsr, lzcnt, popcnt) and BMI2's bit clears, as x86-64-v3 has them.
    const bool v3 = f.ymmState && f.avx2 && f.bmi1 && f.bmi2 && f.lzcnt && f.popcnt;
    switch (level) {
    case ScanLevel::portable: return true;
    case ScanLevel::avx2: return v3;
    case ScanLevel::avx512bw: return v3 && f.zmmState && f.avx512f && f.avx512bw;
    case ScanLevel::vbmi2:
        return v3 && f.zmmState && f.avx512f && f.avx512bw && f.avx512vl && f.avx512vbmi && f.avx512vbmi2;
    }
    return false;
#else
    return level == ScanLevel::portable;
#endif
}

ScanFunction scanFunction(ScanLevel level) {
#ifdef NMSORT_X86_SCANS
    switch (level) {
    case ScanLevel::portable: return scanPortable;
    case ScanLevel::avx2: return scanAvx2;
    case ScanLevel::avx512bw: return scanAvx512bw;
    case ScanLevel::vbmi2: return scanVbmi2;
    }
#else
    (void)level;
#endif
    return scanPortable;
}
