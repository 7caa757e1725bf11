#include "myfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <sys/stat.h>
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
        held = std::exchange(other.held, false);
        sink = std::exchange(other.sink, nullptr);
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

void MyFile::release() {
    held = false;
    closeTransient();
}

void MyFile::closeTransient() {
    if (fd >= 0 && !held) {
        ::close(fd);
        fd = -1;
    }
    sink = nullptr;
}

Status MyFile::create() {
    release();
    state = Status::ok();
    fd = ::open(fname.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return Status::fileError("create", fname, std::strerror(errno));
    held = true;
    return Status::ok();
}

Status MyFile::openExisting() {
    release();
    state = Status::ok();
    // O_NONBLOCK: opening a FIFO or a device must not wait; only a regular file is kept.
    fd = ::open(fname.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int writeError = errno;
        if (writeError == ENOENT) return Status::fileError("read", fname, std::strerror(writeError));
        // Tell a file that cannot be read from one that can be read but not written.
        const int probe = ::open(fname.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (probe < 0) {
            const int readError = errno;
            return Status::fileError("read", fname, std::strerror(readError));
        }
        struct stat info {};
        const bool regular = fstat(probe, &info) == 0 && S_ISREG(info.st_mode);
        ::close(probe);
        if (!regular || writeError == EISDIR)
            return Status::fileError("sort", fname, "it is " + describeFileKind(info.st_mode) + ", not a regular file");
        return Status::fileError("write", fname, std::strerror(writeError));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const Status refused =
            Status::fileError("sort", fname, "it is " + describeFileKind(info.st_mode) + ", not a regular file");
        ::close(fd);
        fd = -1;
        return refused;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    held = true;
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
    if (!buffer) buffer.reset(new char[kBufferSize + kSlack]);
    pos = buffer.get();
    end = buffer.get() + kBufferSize;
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

void MyFile::openWrite() {
    closeTransient();
    startWriting();
    if (held) {
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) fail("write", errno);
        return;
    }
    fd = ::open(fname.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail("write", errno);
}

void MyFile::openSink(ByteSink &target) {
    closeTransient();
    startWriting();
    sink = &target;
}

bool MyFile::isEmpty() const {
    struct stat info;
    if (fd >= 0 ? fstat(fd, &info) != 0 : stat(fname.c_str(), &info) != 0) return true;
    return info.st_size == 0;
}

Status MyFile::closeFile() {
    if (writing) flush();
    if (fd >= 0 && !held) {
        const int closed = ::close(fd);
        const int error = errno;
        fd = -1;
        if (closed != 0 && state.isOk()) fail(writing ? "write" : "read", error);
    }
    sink = nullptr;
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
    batchCount = 1;
    lastLength = 0;
    return true;
}

namespace {

#ifdef __SSE2__
// Bit i of each mask tells about byte i of the 64 bytes at `p`: a space, a digit, a minus sign,
// a zero digit.
struct ByteMasks {
    std::uint64_t space, digit, minus, zero;
};

inline ByteMasks classify64(const char *p) {
    const __m128i spaces = _mm_set1_epi8(' ');
    const __m128i minuses = _mm_set1_epi8('-');
    const __m128i zeros = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    ByteMasks masks{0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        const __m128i values = _mm_xor_si128(bytes, zeros); // digits become 0..9
        const auto bits = [](__m128i m) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))); };
        masks.space |= bits(_mm_cmpeq_epi8(bytes, spaces)) << (16 * i);
        masks.digit |= bits(_mm_cmpeq_epi8(_mm_min_epu8(values, nine), values)) << (16 * i);
        masks.minus |= bits(_mm_cmpeq_epi8(bytes, minuses)) << (16 * i);
        masks.zero |= bits(_mm_cmpeq_epi8(bytes, zeros)) << (16 * i);
    }
    return masks;
}

// The elements of a 64-byte window at `p` (offset `at` in the buffer) that end at the given
// spaces, the first starting at p: into the batch from `count` on. Returns where the first
// element it did not take starts. Without minus signs in the window, a simpler loop.
template <bool withMinus>
inline unsigned tokenizeWindow(const char *p, std::uint32_t at, std::uint64_t spaces, std::uint64_t minus,
                               MyFile::Batch &out, int &count) {
    unsigned start = 0;
    int n = count;
    for (; spaces != 0; spaces &= spaces - 1) {
        const unsigned next = static_cast<unsigned>(__builtin_ctzll(spaces));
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
#endif

} // namespace

int MyFile::tokenize() {
    if (!batch) batch.reset(new Batch);
    Batch &out = *batch;
    const char *const base = buffer.get();
    const char *const stop = end;
    const char *p = pos;
    int count = 0;
    while (count < kBatch) {
#ifdef __SSE2__
        // 64 bytes at a time: where the spaces are tells where every element starts and ends
        // at once, so no element waits for the one before it to be measured. Anything but
        // elements in the written form of up to eight digits ends the run before it.
        if (stop - p >= 64 + kLookahead) {
            if (count > kBatch - 32) break; // the next batch goes on from here
            const ByteMasks m = classify64(p);
            std::uint64_t bad = ~(m.space | m.digit | m.minus);
            bad |= m.minus & ~(m.space << 1);                // a minus sign not right after a space
            bad |= m.minus & ~(m.digit >> 1);                // a minus sign without a digit after it
            bad |= (m.space & (m.space >> 1)) << 1;          // two spaces: an empty element
            const std::uint64_t first = (m.space << 1) | ((m.space << 2) & (m.minus << 1));
            bad |= first & m.zero & (m.digit >> 1);          // a leading zero
            bad |= (m.space << 2) & (m.minus << 1) & m.zero; // "-0"
            std::uint64_t spaces = m.space;
            if (bad != 0) spaces &= (bad & (0 - bad)) - 1;   // the spaces before the first bad byte
            unsigned start = 0;
            // At most 32 elements end in 64 bytes, so the batch has room for all of them.
            if ((spaces & 1) != 0) {
                const std::uint32_t at = static_cast<std::uint32_t>(p - base);
                if (m.minus == 0)
                    start = tokenizeWindow<false>(p, at, spaces & (spaces - 1), 0, out, count);
                else
                    start = tokenizeWindow<true>(p, at, spaces & (spaces - 1), m.minus, out, count);
            }
            if (start > 0) {
                p += start;
                continue;
            }
        }
#endif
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
    std::size_t room = kBufferSize;
    while (room > 0) {
        const ssize_t got = ::read(fd, end, room);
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
    if (sink) {
        if (const int error = sink->put(base, size); error != 0) fail("write", error);
    } else {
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
