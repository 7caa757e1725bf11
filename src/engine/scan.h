#ifndef NMSORT_SCAN_H
#define NMSORT_SCAN_H

// Inside the engine: the scans with which a reader tokenizes its buffer into its batch (see
// MyFile::tokenize). The portable one works on any processor; it is inline, as tokenize calls it
// wherever a window may start, at every element where numbers of more than eight digits stop the
// windows. The wide one, with AVX-512 (scan_wide.cpp), runs where detectWideScan says the
// processor has it. Both give the same batches.

#include "myfile.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <algorithm>
#include <cstdint>
#include <cstring>

// Inline and internal to each file that includes it, as in a file of their own: the compiler
// inlines them into their callers, the portable scan into tokenize, its one caller.
namespace {

// Of the spaces of a 64-byte window (bit i: byte i), given where its spaces, digits, minus signs
// and zero digits are: those before the first byte that cannot belong to an element in the
// written form. Anything but a space, a digit or a minus sign is such a byte, and so are a minus
// sign not right after a space or without a digit after it, the second of two spaces (an empty
// element), a leading zero and the zero of "-0".
inline std::uint64_t usableSpaces(std::uint64_t space, std::uint64_t digit, std::uint64_t minus, std::uint64_t zero) {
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
        const std::uint32_t digitCount = length - 1 - negative;
        if (digitCount > 8) break;
        std::uint64_t word;
        std::memcpy(&word, p + start + 1 + negative, 8);
        // The key (see keyOf) straight from the digits: byte-swapped, so the first is highest.
        const std::uint64_t digits = __builtin_bswap64(word ^ 0x3030303030303030ULL) >> (64 - 8 * digitCount);
        const std::uint64_t key = (static_cast<std::uint64_t>(digitCount - 1) << 60) | digits;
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

#ifdef __SSE2__
// The bits of a byte-wise comparison: bit i set where byte i compared true.
inline std::uint64_t maskOf(__m128i m) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))); }

// Tokenizes 64-byte windows from `p` while p is at most `last` and the batch has room for a
// whole window (32 elements): where the spaces are tells where every element starts and ends at
// once, so no element waits for the one before it to be measured. Returns the new count, with p
// at the first element no window took.
inline int portableWindows(const char *&p, const char *last, const char *base, MyFile::Batch &out, int count) {
    const __m128i spaces = _mm_set1_epi8(' '), minuses = _mm_set1_epi8('-'), zeros = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    while (p <= last && count <= MyFile::kBatch - 32) {
        std::uint64_t space = 0, digit = 0, minus = 0, zero = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
            const __m128i values = _mm_xor_si128(bytes, zeros); // digits become 0..9
            space |= maskOf(_mm_cmpeq_epi8(bytes, spaces)) << (16 * i);
            digit |= maskOf(_mm_cmpeq_epi8(_mm_min_epu8(values, nine), values)) << (16 * i);
            minus |= maskOf(_mm_cmpeq_epi8(bytes, minuses)) << (16 * i);
            zero |= maskOf(_mm_cmpeq_epi8(bytes, zeros)) << (16 * i);
        }
        const std::uint64_t usable = usableSpaces(space, digit, minus, zero);
        if ((usable & 1) == 0) break;
        const std::uint32_t at = static_cast<std::uint32_t>(p - base);
        const std::uint64_t ends = usable & (usable - 1);
        const unsigned taken = minus == 0 ? tokenizeWindow<false>(p, at, ends, 0, out, count)
                                          : tokenizeWindow<true>(p, at, ends, minus, out, count);
        if (taken == 0) break;
        p += taken;
    }
    return count;
}
#else
inline int portableWindows(const char *&, const char *, const char *, MyFile::Batch &, int count) { return count; }
#endif

// Sets sectionLast for the first `count` elements of the batch (at least one): bit i when the key
// after element i is smaller, never for the last one, whose successor is in the next batch.
inline void markSectionEndsPortable(MyFile::Batch &out, int count) {
    for (int word = 0; word * 64 < count; ++word) {
        std::uint64_t bits = 0;
        const int first = word * 64, stop = std::min(count - 1, first + 64);
        for (int i = first; i < stop; ++i) bits |= static_cast<std::uint64_t>(out.key[i + 1] < out.key[i]) << (i - first);
        out.sectionLast[word] = bits;
    }
}

} // namespace

#if defined(__x86_64__) && defined(__GNUC__)
#define NMSORT_HAS_WIDE_SCAN 1
// The instructions of the wide scan: its functions are built for them whatever the target of the
// rest, and are called only where detectWideScan says the processor has them.
#define NMSORT_WIDE __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt,lzcnt,bmi,bmi2")))

// portableWindows and markSectionEndsPortable with AVX-512.
NMSORT_WIDE int wideWindows(const char *&p, const char *last, const char *base, MyFile::Batch &out, int count);
NMSORT_WIDE void markSectionEndsWide(MyFile::Batch &out, int count);
#endif

// Whether this processor runs the wide scan: false where it is not built.
bool detectWideScan();

#endif
