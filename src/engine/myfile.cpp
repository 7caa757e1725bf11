#include "myfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <algorithm>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace {

// The first characters of a bad token, with unprintable bytes shown as \xNN.
std::string describeToken(const char *token, const char *end) {
    std::string text;
    static const char hex[] = "0123456789abcdef";
    for (const char *p = token; p < end && text.size() < 24; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == ' ' || (c >= '\t' && c <= '\r')) break;
        if (c >= 0x21 && c < 0x7f) {
            text += static_cast<char>(c);
        } else {
            text += "\\x";
            text += hex[c >> 4];
            text += hex[c & 15];
        }
    }
    return text;
}

} // namespace

std::string describeFileKind(unsigned mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISREG(mode)) return "a regular file";
    return "a special file";
}

MyFile::MyFile() : feosec(false), eof(false) {}

MyFile::MyFile(std::string name) : fname(std::move(name)) {}

MyFile::MyFile(MyFile &&other) noexcept { *this = std::move(other); }

MyFile &MyFile::operator=(MyFile &&other) noexcept {
    if (this != &other) {
        held = false;
        closeTransient();
        fd = std::exchange(other.fd, -1);
        blockSize = other.blockSize;
        held = std::exchange(other.held, false);
        borrowed = std::exchange(other.borrowed, false);
        readAt = other.readAt;
        trimAtClose = std::exchange(other.trimAtClose, false);
        written = std::exchange(other.written, false);
        writeHook = std::exchange(other.writeHook, nullptr);
        fname = std::move(other.fname);
        flast = other.flast;
        feosec = other.feosec;
        eof = other.eof;
        buffer = std::move(other.buffer);
        pos = std::exchange(other.pos, nullptr);
        end = std::exchange(other.end, nullptr);
        atEnd = other.atEnd;
        bufferOffset = other.bufferOffset;
        writing = other.writing;
        lastText = std::exchange(other.lastText, nullptr);
        lastLength = std::exchange(other.lastLength, 0);
        batch = std::move(other.batch);
        batchIndex = std::exchange(other.batchIndex, 0);
        batchCount = std::exchange(other.batchCount, 0);
        state = std::move(other.state);
    }
    return *this;
}

MyFile::~MyFile() { release(); }

Status MyFile::release() {
    const bool wasWritten = held && written;
    held = false;
    written = false;
    if (fd < 0 || borrowed) {
        closeTransient();
        return Status::ok();
    }
    const int closed = ::close(fd);
    const int error = errno;
    fd = -1;
    if (closed != 0 && wasWritten) return Status::fileError("write", fname, std::strerror(error));
    return Status::ok();
}

void MyFile::closeTransient() {
    if (fd >= 0 && borrowed) {
        fd = -1;
        borrowed = false;
    }
    if (fd >= 0 && !held) {
        ::close(fd);
        fd = -1;
    }
}

Status MyFile::createIn(int folder, const std::string &baseName, unsigned mode) {
    release();
    state = Status::ok();
    fd = ::openat(folder, baseName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return Status::fileError("create", fname, std::strerror(errno));
    held = true;
    return Status::ok();
}

void MyFile::adopt(int descriptor) {
    release();
    state = Status::ok();
    fd = descriptor;
    held = true;
}

Status MyFile::checkClose() {
    if (fd < 0 || !held) return Status::ok();
    const int copy = ::dup(fd);
    if (copy < 0 || ::close(copy) != 0) return Status::fileError("write", fname, std::strerror(errno));
    return Status::ok();
}

void MyFile::startReading() {
    state = Status::ok();
    writing = false;
    eof = true;
    feosec = true;
    if (!buffer) buffer.reset(new char[kBufferSize + kSlack]);
    pos = end = buffer.get();
    *end = '\0';
    atEnd = false;
    bufferOffset = 0;
    lastLength = 0;
    batchIndex = batchCount = 0;
}

void MyFile::startWriting() {
    state = Status::ok();
    writing = true;
    trimAtClose = false;
    if (!buffer) buffer.reset(new char[kBufferSize + kSlack]);
    pos = buffer.get();
    end = buffer.get() + blockSize;
}

void MyFile::openRead() {
    closeTransient();
    startReading();
    if (held) {
        if (::lseek(fd, 0, SEEK_SET) != 0) {
            fail("read", errno);
            return;
        }
    } else {
        fd = ::open(fname.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fail("read", errno);
            return;
        }
    }
    if (readNext()) {
        eof = false;
        feosec = false;
    }
}

void MyFile::openReadFrom(int descriptor) {
    release();
    startReading();
    fd = descriptor;
    borrowed = true;
    readAt = 0;
    if (readNext()) {
        eof = false;
        feosec = false;
    }
}

void MyFile::openWrite() {
    closeTransient();
    startWriting();
    if (held) {
        written = true;
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) fail("write", errno);
        return;
    }
    fd = ::open(fname.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail("write", errno);
}

void MyFile::setBlockSize(std::size_t size) { blockSize = std::min(kBufferSize, std::max(kSmallestBlock, size)); }

void MyFile::openWriteHere() {
    closeTransient();
    startWriting();
    written = true;
}

void MyFile::openOverwrite() {
    if (!held) {
        openWrite();
        return;
    }
    closeTransient();
    startWriting();
    written = true;
    if (::lseek(fd, 0, SEEK_SET) != 0) fail("write", errno);
    trimAtClose = true;
}

bool MyFile::setMark(const char *name, const std::string &value) {
    if (!held) {
        errno = EBADF;
        return false;
    }
    return ::fsetxattr(fd, name, value.data(), value.size(), 0) == 0;
}

bool MyFile::clearMark(const char *name) {
    if (!held) {
        errno = EBADF;
        return false;
    }
    return ::fremovexattr(fd, name) == 0;
}

bool MyFile::isEmpty() const {
    struct stat info;
    if (fd >= 0 ? fstat(fd, &info) != 0 : stat(fname.c_str(), &info) != 0) return true;
    return info.st_size == 0;
}

Status MyFile::closeFile() {
    if (writing) flush();
    if (trimAtClose && state.isOk()) {
        // Whole blocks were written from the start, so the file position is the size written.
        const off_t size = ::lseek(fd, 0, SEEK_CUR);
        if (size < 0 || ::ftruncate(fd, size) != 0) fail("write", errno);
    }
    trimAtClose = false;
    if (borrowed) {
        fd = -1;
        borrowed = false;
    } else if (fd >= 0 && !held) {
        const int closed = ::close(fd);
        const int error = errno;
        fd = -1;
        if (closed != 0 && state.isOk()) fail(writing ? "write" : "read", error);
    }
    // The buffer stays for the next pass; what it holds is done with.
    pos = end = nullptr;
    lastLength = 0;
    batchIndex = batchCount = 0;
    return state;
}

Status MyFile::deleteFile() {
    if (::unlink(fname.c_str()) != 0) return Status::fileError("remove", fname, std::strerror(errno));
    return Status::ok();
}

bool MyFile::readNextOutOfLine() {
    batchIndex = batchCount = 0;
    if (const int count = tokenize(); count > 0) {
        batchCount = count;
        takeFromBatch(0);
        return true;
    }
    if (!readGeneral()) return false;
    // The element read the general way is a batch of its own, without text to copy as it stands.
    batch->key[0] = keyOf(flast);
    batch->offset[0] = 0;
    batch->length[0] = 0;
    batch->sectionLast[0] = 0;
    batchCount = 1;
    lastLength = 0;
    return true;
}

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

// Tokenizes 64-byte windows from `p` while p is at most `last` and the batch has room for a
// whole window (32 elements): where the spaces are tells where every element starts and ends at
// once, so no element waits for the one before it to be measured. Returns the new count, with p
// at the first element no window took.
#ifdef __SSE2__
inline std::uint64_t maskOf(__m128i m) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))); }

int portableWindows(const char *&p, const char *last, const char *base, MyFile::Batch &out, int count) {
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
int portableWindows(const char *&, const char *, const char *, MyFile::Batch &, int count) { return count; }
#endif

void markSectionEndsPortable(MyFile::Batch &out, int count) {
    for (int word = 0; word * 64 < count; ++word) {
        std::uint64_t bits = 0;
        const int first = word * 64, stop = std::min(count - 1, first + 64);
        for (int i = first; i < stop; ++i) bits |= static_cast<std::uint64_t>(out.key[i + 1] < out.key[i]) << (i - first);
        out.sectionLast[word] = bits;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define NMSORT_HAS_WIDE_SCAN 1
// GCC 12 takes the don't-care operand of its own masked intrinsics for an uninitialized value.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define NMSORT_WIDE __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt,lzcnt,bmi,bmi2")))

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
    for (const char *q = p; q <= last && count <= MyFile::kBatch - 32; q += 64) {
        const __m512i bytes = _mm512_loadu_si512(q);
        const __m512i values = _mm512_sub_epi8(bytes, zeros);
        const std::uint64_t space = _mm512_cmpeq_epi8_mask(bytes, spaces);
        const std::uint64_t digit = _mm512_cmplt_epu8_mask(values, tens);
        const std::uint64_t ends = space & ~notEnds;
        if (ends == 0) break;
        const unsigned lastEnd = 63 - static_cast<unsigned>(__builtin_clzll(ends));
        const std::uint64_t upToLast = ~std::uint64_t{0} >> (63 - lastEnd);
        if (tailBad || (~(space | digit) & upToLast) != 0 || (space & ((space << 1) | spaceBefore)) != 0) break;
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

// portableWindows with AVX-512: wideChunks while it can; then one compare per kind of byte for the
// whole window, and the starts and ends of its elements compressed out of the space mask as byte
// places for storeElements.
NMSORT_WIDE int wideWindows(const char *&p, const char *last, const char *base, MyFile::Batch &out, int count) {
    const __m512i iota = _mm512_load_si512(kIota), laneOf = _mm512_load_si512(kLaneOf);
    const __m512i back = _mm512_load_si512(kBack);
    while (p <= last && count <= MyFile::kBatch - 32) {
        count = wideChunks(p, last, base, out, count, iota, laneOf, back);
        if (p > last || count > MyFile::kBatch - 32) break;
        // A window from p, which takes what it can of what stopped the chunks.
        const __m512i bytes = _mm512_loadu_si512(p);
        const __m512i values = _mm512_sub_epi8(bytes, _mm512_set1_epi8('0'));
        const std::uint64_t space = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(' '));
        const std::uint64_t digit = _mm512_cmplt_epu8_mask(values, _mm512_set1_epi8(10));
        const std::uint64_t minus = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('-'));
        const std::uint64_t zero = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('0'));
        // Where the next window starts when every element of this one is taken: at its last
        // space. Only this depends on the window before, so the next one need not wait for the
        // rest of this one.
        const unsigned lastSpace = 63 - static_cast<unsigned>(__builtin_clzll(space | 1));
        const std::uint64_t usable = usableSpaces(space, digit, minus, zero);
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

NMSORT_WIDE void markSectionEndsWide(MyFile::Batch &out, int count) {
    for (int word = 0; word * 64 < count; ++word) {
        std::uint64_t bits = 0;
        for (int group = 0; group < 8 && word * 64 + group * 8 < count; ++group) {
            const std::int64_t *const here = out.key + word * 64 + group * 8;
            const __mmask8 smaller = _mm512_cmplt_epi64_mask(_mm512_loadu_si512(here + 1), _mm512_loadu_si512(here));
            bits |= static_cast<std::uint64_t>(smaller) << (group * 8);
        }
        out.sectionLast[word] = bits;
    }
    // The last element's successor is in the next batch; what lies past it says nothing.
    const int lastBit = count - 1;
    out.sectionLast[lastBit >> 6] &= (std::uint64_t{1} << (lastBit & 63)) - 1;
}

#pragma GCC diagnostic pop

bool detectWideScan() {
    __builtin_cpu_init();
    // Every processor with these has lzcnt too (not every compiler can ask for it here).
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
}
#else
bool detectWideScan() { return false; }
#endif

const bool wideScanAvailableHere = detectWideScan();
bool wideScan = wideScanAvailableHere;

} // namespace

bool MyFile::wideScanAvailable() { return wideScanAvailableHere; }

bool MyFile::wideScanUsed() { return wideScan; }

void MyFile::useWideScan(bool wide) { wideScan = wide && wideScanAvailableHere; }

int MyFile::tokenize() {
    if (!batch) batch.reset(new Batch());
    Batch &out = *batch;
    const char *const base = buffer.get();
    const char *const stop = end;
    const char *p = pos;
    int count = 0;
    const bool wide = wideScan;
    while (count < kBatch) {
        // Windows of 64 bytes, while 64 + kLookahead bytes are buffered and the batch has room
        // for a whole window; anything but elements in the written form of up to eight digits
        // ends the run before it.
        if (stop - p >= 64 + kLookahead) {
            if (count > kBatch - 32) break; // the next batch goes on from here
            const char *const last = stop - (64 + kLookahead);
            const int before = count;
#ifdef NMSORT_HAS_WIDE_SCAN
            count = wide ? wideWindows(p, last, base, out, count) : portableWindows(p, last, base, out, count);
#else
            count = portableWindows(p, last, base, out, count);
#endif
            if (count != before) continue;
        }
        // One element the careful way: near the end of the buffer, of nine or ten digits, or
        // followed by other white space.
        if (stop - p < kLookahead) break;
        std::int32_t value;
        const std::uint32_t length = parseWritten(p, value);
        if (length == 0) break;
        out.key[count] = keyOf(value);
        out.offset[count] = static_cast<std::uint32_t>(p - base);
        out.length[count] = static_cast<std::uint8_t>(length);
        p += length;
        ++count;
    }
    pos = const_cast<char *>(p);
    if (count > 0) {
#ifdef NMSORT_HAS_WIDE_SCAN
        if (wide)
            markSectionEndsWide(out, count);
        else
#endif
            markSectionEndsPortable(out, count);
    }
    return count;
}

bool MyFile::readGeneral() {
    for (;;) {
        while (pos < end && isSpace(static_cast<unsigned char>(*pos))) ++pos;
        if (pos < end) break;
        if (!fill()) return false;
    }
    if (end - pos < kLookahead && !atEnd) fill();

    // The buffer is NUL-terminated, so the scans below stop at its end without a bound check.
    const char *token = pos;
    const std::int64_t tokenOffset = bufferOffset + (pos - buffer.get());
    const char *p = pos;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    bool digits = false;
    while (*p == '0') {
        ++p;
        digits = true;
        if (p == end && !atEnd) {
            // An unusually long run of leading zeros: keep reading it block by block.
            pos = const_cast<char *>(p);
            fill();
            p = pos;
            token = nullptr;
        }
    }
    if (end - p < kLookahead && !atEnd) {
        pos = const_cast<char *>(p);
        fill();
        p = pos;
        token = nullptr;
    }
    const char *first = p;
    std::uint64_t value = 0;
    while (isDigit(static_cast<unsigned char>(*p)) && p - first < 11) value = value * 10 + (*p++ - '0');
    digits = digits || p != first;
    if (!digits || (p < end && !isSpace(static_cast<unsigned char>(*p)) && !isDigit(static_cast<unsigned char>(*p)))) {
        failFormat(token, tokenOffset, "is not a whole number");
        return false;
    }
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    if ((p < end && isDigit(static_cast<unsigned char>(*p))) || value > limit) {
        failFormat(token, tokenOffset, "is out of the 32-bit range");
        return false;
    }
    pos = const_cast<char *>(p);
    flast = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value));
    return true;
}

bool MyFile::fill() {
    if (fd < 0 || atEnd) return false;
    char *base = buffer.get();
    const std::size_t kept = static_cast<std::size_t>(end - pos);
    bufferOffset += pos - base;
    std::memmove(base, pos, kept);
    pos = base;
    end = base + kept;
    // Whole blocks at block-aligned places in the file: the page cache handles them in large
    // pieces. The bytes kept from before (fewer than kLookahead) sit in front.
    std::size_t room = blockSize;
    while (room > 0) {
        const ssize_t got = borrowed ? ::pread(fd, end, room, readAt) : ::read(fd, end, room);
        if (got > 0 && borrowed) readAt += got;
        if (got > 0) {
            end += got;
            room -= static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        atEnd = true;
        *end = '\0';
        if (got < 0) {
            fail("read", errno);
            return false;
        }
        break;
    }
    *end = '\0';
    return static_cast<std::size_t>(end - base) > kept;
}

void MyFile::flushBlock() {
    char *const base = buffer.get();
    if (pos < end) return;
    // One whole block out; what was written past it moves to the front.
    const std::size_t over = static_cast<std::size_t>(pos - end);
    pos = end;
    flush();
    std::memmove(base, end, over);
    pos = base + over;
}

void MyFile::flush() {
    char *base = buffer.get();
    if (!base) return;
    const std::size_t size = static_cast<std::size_t>(pos - base);
    pos = base;
    if (size == 0 || !state.isOk()) return;
    if (fd < 0) return;
    for (const char *from = base, *const last = base + size; from < last;) {
        const ssize_t put = ::write(fd, from, static_cast<std::size_t>(last - from));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            fail("write", put < 0 ? errno : EIO);
            return;
        }
        from += put;
    }
    if (writeHook && *writeHook) (*writeHook)(size);
}

void MyFile::fail(const char *verb, int error) {
    if (!state.isOk()) return;
    state = Status::fileError(verb, fname, std::strerror(error));
    if (!writing) {
        atEnd = true;
        if (buffer) pos = end = buffer.get();
        batchIndex = batchCount = 0;
    }
}

void MyFile::failFormat(const char *token, std::int64_t offset, const char *reason) {
    std::string where = "the number at byte " + std::to_string(offset + 1);
    if (token) where += " (\"" + describeToken(token, end) + "\")";
    state = Status::fileError("read", fname, where + " " + reason);
    atEnd = true;
    pos = end = buffer.get();
    *end = '\0';
    batchIndex = batchCount = 0;
}
