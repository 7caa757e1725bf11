#ifndef NMSORT_SCAN_AVX512_H
#define NMSORT_SCAN_AVX512_H

// Inside the engine: what the two AVX-512 scans share (scan_avx512bw.cpp, scan_vbmi2.cpp): the
// masks of 64 bytes from one compare each, and the section bits eight keys at a time. Both need
// AVX-512F and BW only.

#include "scan.h"

#ifdef NMSORT_X86_SCANS
#include <immintrin.h>

// The instructions of the AVX-512BW scan: AVX-512 F and BW, and the scalar ones of the AVX2 scan.
#define NMSORT_AVX512BW "avx2,bmi,bmi2,lzcnt,popcnt,avx512f,avx512bw"

namespace {

struct Avx512Common {
    __attribute__((target(NMSORT_AVX512BW))) static Masks masks(const char *p, bool withMinus) {
        const __m512i bytes = _mm512_loadu_si512(p);
        Masks m;
        m.space = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(' '));
        m.digit = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
        m.zero = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('0'));
        m.minus = withMinus ? _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('-')) : 0;
        return m;
    }

    // markSectionEndsPortable eight keys at a time.
    __attribute__((target(NMSORT_AVX512BW))) static void markSectionEnds(MyFile::Batch &out, int count) {
        for (int word = 0; word * 64 < count; ++word) {
            std::uint64_t bits = 0;
            for (int group = 0; group < 8 && word * 64 + group * 8 < count; ++group) {
                const std::int64_t *const here = out.key + word * 64 + group * 8;
                const __mmask8 smaller =
                    _mm512_cmplt_epi64_mask(_mm512_loadu_si512(here + 1), _mm512_loadu_si512(here));
                bits |= static_cast<std::uint64_t>(smaller) << (group * 8);
            }
            out.sectionLast[word] = bits;
        }
        // The last element's successor is in the next batch; what lies past it says nothing.
        const int lastBit = count - 1;
        out.sectionLast[lastBit >> 6] &= (std::uint64_t{1} << (lastBit & 63)) - 1;
    }
};

} // namespace

#endif
#endif
