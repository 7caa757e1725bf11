// The run file of the format: MyFile reads a text file of integers strictly front to back in
// blocks, tokenized into batches of keys with a bit for each section's end, and writes one in the
// canonical form; the keys (keyOf) and the element's written form. It never throws: a failure
// stays in its status().

#ifndef NMSORT_MYFILE_H
#define NMSORT_MYFILE_H

#include "status.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

// A key that orders elements as their values do (see below), and back.
inline std::int64_t keyOf(std::int32_t value);
inline std::int32_t valueOfKey(std::int64_t key);

// The ways a reader can tokenize its buffer, from the one every processor runs to the one that
// needs the most of it (see scan.h): portable (SSE2 on x86-64, NEON on 64-bit ARM, plain C++
// elsewhere); avx2, x86-64 with AVX2, BMI1, BMI2, LZCNT and POPCNT (what x86-64-v3 has of them);
// avx512bw, those and AVX-512 F and BW (Skylake and Cascade Lake Xeons); vbmi2, those and AVX-512
// VL, VBMI and VBMI2 (Ice Lake and later, Zen 4 and later).
enum class ScanLevel { portable, avx2, avx512bw, vbmi2 };
constexpr ScanLevel kScanLevels[] = {ScanLevel::portable, ScanLevel::avx2, ScanLevel::avx512bw, ScanLevel::vbmi2};
// The level's name: "portable", "avx2", "avx512bw", "vbmi2" (as NMSORT_SCAN takes them).
const char *scanName(ScanLevel level);
// The level of that name; false when none has it.
bool scanByName(const std::string &name, ScanLevel &level);
// The level that the environment variable NMSORT_SCAN, set to `value` (null when unset), makes
// readers use where `best` is the best level the processor has (the levels are nested: it has
// every one below): the level named, or the best one where it names a higher one or none (which
// `note` then says; else it is emptied). An empty value counts as unset.
ScanLevel scanForSetting(const char *value, ScanLevel best, std::string &note);

// Parses the element whose separating space is at `p` when it is in the written form
// (" 123", " -45": no sign but a minus, no leading zero) and followed by white space, with
// at least MyFile::kLookahead bytes readable from `p`. Returns the length of that text, space
// included, and sets `value`; 0 for anything else, which the reader's general parse then reads.
inline std::uint32_t parseWritten(const char *p, std::int32_t &value);

// What a file of this mode (st_mode) is, for a message: "a directory", "a FIFO"...
std::string describeFileKind(unsigned mode);

// True when nothing has changed a file between two looks at it: neither its size, nor its time
// of last change, nor that of its last status change, which moves with any write or change of
// attributes and cannot be set back.
bool untouchedBetween(const struct stat &then, const struct stat &now);

// A file of integers stored as text, read or written strictly from front to back.
//
// Format: every element is one space followed by its decimal form ("%d"), nothing after the last
// one; the elements 10, 9, 8 are the 7 bytes " 10 9 8". A reader takes the file token by token:
// tokens are separated by white space (including after the last), and each must be an optional
// sign then digits whose value fits in 32 bits. Anything else is a format error, reported with
// its place.
//
// A reader keeps a one-element lookahead (getLast) so its user sees where a section ends while
// copying; a section is a maximal run in which no element is smaller than the one before it.
// The object holds that one element, a fixed-size block buffer and the keys and places of the
// elements of that buffer it has tokenized ahead (see Batch), whatever the file's size.
//
// Each pass opens the file (openRead or openWrite) and ends with closeFile. A sort instead holds
// its files' descriptors for its whole run (createIn, adopt): the passes then rewind and write
// over the same open files, so nothing that appears under their names meanwhile is followed or
// truncated.
//
// A failure (open, read, write, close, bad number) is kept in status(): a reader that failed
// behaves as exhausted, a writer that failed drops what it is given. Neither throws.
class MyFile {
public:
    // The size of the block a reader reads and a writer writes at a time, unless setBlockSize
    // says otherwise; and the smallest one it may say.
    static constexpr std::size_t kBufferSize = 256 * 1024;
    static constexpr std::size_t kSmallestBlock = 16 * 1024;

    // Empty name; no descriptor.
    MyFile();
    // Names the file; opens nothing. The lookahead is 0 and the file counts as exhausted.
    explicit MyFile(std::string name);
    // A run file owns its descriptor and buffer, so it moves but is not copied.
    MyFile(MyFile &&other) noexcept;
    MyFile &operator=(MyFile &&other) noexcept;
    MyFile(const MyFile &) = delete;
    MyFile &operator=(const MyFile &) = delete;
    // Releases the descriptor; never deletes the file.
    ~MyFile();

    // Creates `baseName` in the folder `folder` (a descriptor, or AT_FDCWD for the working
    // folder), which must not exist yet under any form (not even as a symbolic link), with the
    // permission bits `mode`, and holds it open for reading and writing until release(). Fails
    // with EEXIST's message when the name is taken. Messages name the file by its name.
    Status createIn(int folder, const std::string &baseName, unsigned mode = 0600);
    // Holds `descriptor`, open for reading and writing, as this file's until release().
    void adopt(int descriptor);
    // Closes a held descriptor (does nothing otherwise). For a file written since it was held,
    // a failure to close is returned.
    Status release();

    // Opens the file for reading (or rewinds the held one) and reads its first element into the
    // lookahead. An empty file (or one holding only white space) starts exhausted. Clears an
    // earlier status.
    void openRead();
    // Creates the file, or truncates it to 0 bytes, for writing (the held one is truncated in
    // place). Clears an earlier status.
    void openWrite();
    // As openWrite, but a held file is rewound without being truncated: its blocks are written
    // over, and closeFile cuts it to what this pass wrote. Until then it holds the new bytes
    // followed by older ones. Overwriting spares the kernel freeing the file's pages and
    // allocating them again.
    void openOverwrite();
    // Writes a held descriptor from where it stands, without truncating it: for a descriptor the
    // program was given, such as its standard output. Clears an earlier status.
    void openWriteHere();
    // Opens a reader on `descriptor`, from the start of the file, without moving the
    // descriptor's file position and without closing it: a front end reads a sort's files through
    // the descriptors the sort holds, never by their names.
    void openReadFrom(int descriptor);
    // Sets the extended attribute `name` to `value` on the held file, or removes it. False, with
    // errno set, where that fails, as on a file system that keeps no such attributes.
    bool setMark(const char *name, const std::string &value = std::string());
    bool clearMark(const char *name);
    // For a held file whose writer is closed: closes a copy of its descriptor, so that a file
    // system that reports write failures when a file is closed (as network ones do) reports
    // them now, while the descriptor stays held. Returns the failure, if any.
    Status checkClose();
    // For a held file whose writer is closed: false when the file no longer holds what the pass
    // wrote, as far as its size and holes tell. Another program that cut it while it was written
    // leaves a hole where the writes went on; one that cut it afterwards, a shorter file.
    bool holdsWhatItWrote() const;
    // True when the file on disk holds 0 bytes (or cannot be examined).
    bool isEmpty() const;
    // Ends the pass: writes out what a writer still buffers and closes the descriptor unless it
    // is held. Returns the file's status, which now includes any failure to write or close.
    Status closeFile();
    // Removes the file from the disk.
    Status deleteFile();

    // Moves the lookahead element to `dest` and reads the next one. Returns the number of key
    // comparisons made: 1 when an element was read (to test for the end of the section), else 0.
    // Call only while !isEof().
    int copy(MyFile &dest);
    // Copies the rest of the current section to `dest`; returns the comparisons made. Copies
    // nothing at a section boundary or on an exhausted file.
    std::int64_t copySec(MyFile &dest);
    // Steps over a section boundary: the next section starts unless the file is exhausted.
    void nextSec() { feosec = eof; }
    // Reads past the lookahead element without writing it anywhere; the section flags follow as
    // for copy. Call only while !isEof().
    void skip();

    bool isEosec() const { return feosec; }
    bool isEof() const { return eof; }
    // The elements read so far since the file was opened for reading: once it is exhausted, how
    // many it held.
    std::int64_t elementsLoaded() const { return loaded; }
    std::int32_t getLast() const { return flast; }
    void setFlast(std::int32_t value) { flast = value; }
    std::string getName() const { return fname; }
    void setName(std::string name) { fname = std::move(name); }
    bool isOpen() const { return fd >= 0; }
    // The descriptor, while the file is open or held; -1 otherwise.
    int descriptor() const { return fd; }
    // The buffer of a file that no pass reads or writes at the moment, kBufferSize bytes, lent
    // for copying its bytes; allocated if it has none, nullptr when it cannot be. The next pass
    // takes it back as it is.
    char *idleBuffer() { return buffer || allocateBuffer() ? buffer.get() : nullptr; }
    const Status &status() const { return state; }

    // Writes one element to a file opened with openWrite and remembers it as the last written.
    void append(std::int32_t value);
    // The block size of the passes to come (from kSmallestBlock to kBufferSize): a pass with many
    // files open takes smaller blocks, so that all of them stay in the processor's caches.
    void setBlockSize(std::size_t size);
    // Called with the size of every block a writer writes out, once it is written (not owned;
    // may be null). A sort passes its front end's progress callback through here.
    void setWriteHook(const std::function<void(std::size_t)> *hook) { writeHook = hook; }
    // A writer's stop flag (not owned; may be null): a write interrupted once it is set fails
    // with EINTR instead of waiting on.
    void setStopFlag(const std::atomic<bool> *flag) { stopFlag = flag; }

    // A number is parsed in place when this many bytes (or the rest of the file) are buffered.
    static constexpr std::ptrdiff_t kLookahead = 32;
    // Room in the buffer beyond its block: for the bytes a reader keeps from the block before
    // (fewer than kLookahead) and a NUL after the data; for what a writer writes past the end of
    // its block (at most 32 bytes) before it writes the block out.
    static constexpr std::size_t kSlack = 2 * kLookahead + 1;
    // Room before the buffer, zeroed: a scan reads the eight bytes that end where an element
    // does, and the buffer's first element may be shorter.
    static constexpr std::size_t kFrontRoom = 8;

    // How many elements a reader tokenizes ahead at a time.
    static constexpr int kBatch = 512;

    // Elements that a reader has tokenized ahead: their keys (see keyOf) and where their text
    // is in the buffer (length 0: not in the written form; the value is written afresh), and
    // which of them end a section within the batch: bit i of sectionLast is set when the key
    // after element i is smaller. Tokenizing a run of elements in one tight loop keeps the
    // parsing off the path of the passes' comparisons. The text of the elements of a batch lies
    // end to end in the buffer. The arrays have room past kBatch for whole vector stores, and for
    // the elements of a 64-byte piece of text that a scan takes beyond the batch's end.
    struct Batch {
        static constexpr int kRoom = kBatch + 64;
        std::int64_t key[kRoom];
        std::uint32_t offset[kRoom];
        std::uint8_t length[kRoom];
        std::uint64_t sectionLast[kBatch / 64];
    };

    // The scans a reader can tokenize with (see ScanLevel): whether this processor has what
    // `level` needs, the levels it has (from portable up), the best of them, and the one readers
    // use. Every scan gives the same batches; the best one is the default, unless the environment
    // variable NMSORT_SCAN names a lower one. Tests and benchmarks switch between them.
    static bool scanAvailable(ScanLevel level);
    static std::vector<ScanLevel> availableScans();
    static ScanLevel bestScan();
    static ScanLevel scanUsed();
    // Makes readers use `level`, or the best level below it that this processor has; returns the
    // level used.
    static ScanLevel useScan(ScanLevel level);
    // What NMSORT_SCAN asked for when the program started, when that was not simply followed (a
    // level this processor lacks, a value that names no level), as a sentence that says which
    // level was used instead; empty otherwise.
    static const std::string &scanNote();

private:
    static bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

    friend class PassReader;
    friend class PassWriter;

    // Reads the next element into flast. False at the end of the data or on a failure.
    bool readNext();
    // readNext once the batch is used up: tokenizes the next batch, or reads one element the
    // general way. Out of line: the passes call it too.
    bool readNextOutOfLine();
    // Tokenizes elements in the written form from pos into the batch; returns how many.
    int tokenize();
    // Makes batch entry `index` the lookahead.
    void takeFromBatch(int index) {
        flast = valueOfKey(batch->key[index]);
        lastText = buffer.get() + batch->offset[index];
        lastLength = batch->length[index];
    }
    // readNext for everything but the common case.
    bool readGeneral();
    // Moves the unread bytes to the front of the buffer and reads more after them.
    // False when nothing could be added (end of file, or a read failure).
    bool fill();
    // append for a value whose written form (from its space) is at hand in a reader's buffer,
    // with at least 16 readable bytes from `text`.
    void appendText(const char *text, std::uint32_t length, std::int32_t value);
    // Writes the buffered bytes out; records a failure.
    void flush();
    // Once a writer has filled its block: writes the whole block out and keeps what went past it.
    void flushBlock();
    // Sets up the buffer and flags of a reader or a writer. A reader whose buffer cannot be had
    // fails (false) and is exhausted; a writer's throws std::bad_alloc, which the engine's
    // operations turn into a failure.
    bool startReading();
    void startWriting();
    void fail(const char *verb, int error);
    void failFormat(const char *tokenStart, std::int64_t offset, const char *reason);
    // Closes a descriptor that is not held.
    void closeTransient();

    int fd = -1;
    std::size_t blockSize = kBufferSize;
    bool held = false;
    bool borrowed = false;    // opened with openReadFrom: read with pread, never closed
    std::int64_t readAt = 0;  // where a borrowed descriptor is read next
    bool trimAtClose = false; // opened with openOverwrite
    off_t writtenSize = -1;   // held writer: the bytes its last pass wrote, once closed
    std::int64_t flushedBytes = 0; // writer: the bytes this pass has written out so far
    bool written = false;     // held, and written since
    const std::function<void(std::size_t)> *writeHook = nullptr;
    const std::atomic<bool> *stopFlag = nullptr;
    std::string fname;
    std::int32_t flast = 0;
    bool feosec = true;
    bool eof = true;

    // The buffer, with kFrontRoom bytes before it that belong to it.
    struct BufferDeleter {
        void operator()(char *block) const { delete[] (block - kFrontRoom); }
    };
    std::unique_ptr<char[], BufferDeleter> buffer;
    bool allocateBuffer();
    char *pos = nullptr;          // reader: next unread byte; writer: next free byte
    char *end = nullptr;          // reader: end of the buffered bytes (a NUL sentinel follows);
                                  // writer: end of the block
    bool atEnd = false;           // reader: the file has nothing more to give
    std::int64_t bufferOffset = 0; // reader: offset in the file of buffer[0]
    bool writing = false;
    // reader: the text of flast in the buffer, from its space, when it is the written form (else
    // length 0); it stays in place until the next read, which comes after flast has been copied.
    const char *lastText = nullptr;
    std::uint32_t lastLength = 0;
    // reader: the batch, and the entry that is the lookahead (none when index >= count).
    std::unique_ptr<Batch> batch;
    int batchIndex = 0;
    int batchCount = 0;
    std::int64_t loaded = 0; // reader: the elements of every batch so far
    Status state;
};

// Writes the decimal digits of `value` at `out` and returns the end: two digits at a time from
// a table, which is what keeps writing cheap next to the parse.
inline char *writeDecimal(char *out, std::uint32_t value) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    int digits = 1;
    for (std::uint32_t bound = 10; digits < 10 && value >= bound; bound *= 10) ++digits;
    char *p = out + digits;
    char *const last = p;
    while (value >= 100) {
        const std::uint32_t pair = (value % 100) * 2;
        value /= 100;
        *--p = kPairs[pair + 1];
        *--p = kPairs[pair];
    }
    if (value >= 10) {
        *--p = kPairs[value * 2 + 1];
        *--p = kPairs[value * 2];
    } else {
        *--p = static_cast<char>('0' + value);
    }
    return last;
}

// Writes the `size` bytes at `data` to `fd`, again after an interruption or a short write; 0, or
// the errno of the failure (EIO for a write that put nothing). An interruption once `stop` is set
// ends it (EINTR): a write that waits for room in a pipe nobody empties then ends at a stop.
int writeAll(int fd, const char *data, std::size_t size, const std::atomic<bool> *stop = nullptr);

// Writes the decimal digits of `value`, below 100,000,000, at `out` and returns the end, without
// a branch: the eight digits with leading zeros made at once, each half, quarter and digit split
// off by a multiplication in its own lanes of one word, then the leading zeros shifted out. It
// stores eight bytes whatever the length.
inline char *writeEightDigits(char *out, std::uint32_t value) {
    const std::uint64_t high = value / 10000, low = value % 10000;
    std::uint64_t lanes = high | (low << 32);
    // In each 32-bit lane, a number below 10,000 divided by 100 (exact below 43,699).
    const std::uint64_t hundreds = ((lanes * 5243) >> 19) & 0x0000007F0000007FULL;
    lanes = hundreds | ((lanes - hundreds * 100) << 16);
    // In each 16-bit lane, a number below 100 divided by 10 (exact below 179).
    const std::uint64_t tens = ((lanes * 103) >> 10) & 0x000F000F000F000FULL;
    lanes = tens | ((lanes - tens * 10) << 8);
    // The first digit is the lowest byte; the zeros before the first digit that is not, but the
    // last one.
    const unsigned zeros = static_cast<unsigned>(__builtin_ctzll(lanes | (std::uint64_t{1} << 56))) >> 3;
    lanes = (lanes + 0x3030303030303030ULL) >> (8 * zeros);
    std::memcpy(out, &lanes, 8);
    return out + 8 - zeros;
}

// Writes the element `value` in the file's form (a space, then "%d") at `out` and returns the end;
// it may store up to ten bytes beyond.
inline char *writeElementText(char *out, std::int32_t value) {
    *out++ = ' ';
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    if (__builtin_expect(magnitude >= 100000000u, 0)) return writeDecimal(out, magnitude);
    return writeEightDigits(out, magnitude);
}

inline void MyFile::append(std::int32_t value) {
    if (pos >= end) flushBlock();
    pos = writeElementText(pos, value);
    flast = value;
}

// A key that orders elements as their values do, and that a reader gets from the written form
// (" 1234") more cheaply than the value: the digits as bytes 0..9, the first one highest, under
// the number of digits less one in the top four bits; for nine or ten digits 0x7A in the top
// byte over the value; negated for a negative value.
inline std::int64_t keyOf(std::int32_t value) {
    const std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    std::uint64_t key;
    if (magnitude >= 100000000u) {
        key = (0x7AULL << 56) | magnitude;
    } else {
        std::uint64_t digits = 0;
        int count = 0;
        std::uint32_t rest = magnitude;
        do {
            digits |= static_cast<std::uint64_t>(rest % 10) << (8 * count);
            rest /= 10;
            ++count;
        } while (rest != 0);
        key = (static_cast<std::uint64_t>(count - 1) << 60) | digits;
    }
    return value < 0 ? -static_cast<std::int64_t>(key) : static_cast<std::int64_t>(key);
}

// The value of eight decimal digits, given as the digit values 0..9 in the bytes of a
// little-endian word, the first digit in the lowest byte (leading zero digits allowed).
inline std::uint64_t eightDigits(std::uint64_t digits) {
    digits = digits * 10 + (digits >> 8);
    return (((digits & 0x000000ff000000ffULL) * 0x000f424000000064ULL) +
            (((digits >> 16) & 0x000000ff000000ffULL) * 0x0000271000000001ULL)) >>
           32;
}

inline std::int32_t valueOfKey(std::int64_t key) {
    const std::uint64_t bits = key < 0 ? 0 - static_cast<std::uint64_t>(key) : static_cast<std::uint64_t>(key);
    std::uint32_t magnitude;
    if ((bits >> 56) == 0x7A) {
        magnitude = static_cast<std::uint32_t>(bits);
    } else {
        // Up to eight digits, the first in the highest byte they use, the count above them: the
        // digits alone, first digit lowest, with leading zeros.
        magnitude = static_cast<std::uint32_t>(eightDigits(__builtin_bswap64(bits & 0x0fffffffffffffffULL)));
    }
    return static_cast<std::int32_t>(key < 0 ? 0u - magnitude : magnitude);
}

// A flag in the high bit of every byte of `values` (bytes already xor '0') that is not 0..9.
inline std::uint64_t nonDigitBytes(std::uint64_t values) {
    return ((values + 0x7676767676767676ULL) | values) & 0x8080808080808080ULL;
}

__attribute__((always_inline)) inline std::uint32_t parseWritten(const char *p, std::int32_t &value) {
    if (p[0] != ' ') return 0;
    const std::uint32_t negative = p[1] == '-';
    const char *const digits = p + 1 + negative;
    std::uint64_t word;
    std::memcpy(&word, digits, 8);
    const std::uint64_t values = word ^ 0x3030303030303030ULL;
    const std::uint64_t nonDigits = nonDigitBytes(values);
    std::uint32_t count;
    std::uint64_t magnitude;
    if (nonDigits != 0) {
        // One to seven digits: move them to the top of the word, zeros below.
        count = static_cast<std::uint32_t>(__builtin_ctzll(nonDigits)) >> 3;
        if (count == 0) return 0;
        magnitude = eightDigits(values << (64 - 8 * count));
    } else {
        // Eight digits, and at most two more within 32 bits.
        std::memcpy(&word, digits + 8, 8);
        const std::uint64_t moreValues = word ^ 0x3030303030303030ULL;
        const std::uint64_t moreNonDigits = nonDigitBytes(moreValues);
        if (moreNonDigits == 0) return 0;
        const std::uint32_t more = static_cast<std::uint32_t>(__builtin_ctzll(moreNonDigits)) >> 3;
        if (more > 2) return 0;
        count = 8 + more;
        magnitude = eightDigits(values);
        if (more >= 1) magnitude = magnitude * 10 + (moreValues & 0xff);
        if (more == 2) magnitude = magnitude * 10 + ((moreValues >> 8) & 0xff);
        if (magnitude > 2147483647u + negative) return 0;
    }
    const unsigned char after = static_cast<unsigned char>(digits[count]);
    if (after != ' ' && (after < '\t' || after > '\r')) return 0;
    if (digits[0] == '0' && (count > 1 || negative)) return 0;
    const std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    value = static_cast<std::int32_t>(negative ? 0u - bits : bits);
    return 1 + negative + count;
}

inline bool MyFile::readNext() {
    if (++batchIndex < batchCount) {
        takeFromBatch(batchIndex);
        return true;
    }
    return readNextOutOfLine();
}

inline void MyFile::appendText(const char *text, std::uint32_t length, std::int32_t value) {
    if (pos >= end) flushBlock();
    std::memcpy(pos, text, 16);
    pos += length;
    flast = value;
}

inline int MyFile::copy(MyFile &dest) {
    if (lastLength > 0)
        dest.appendText(lastText, lastLength, flast);
    else
        dest.append(flast);
    if (!readNext()) {
        eof = true;
        feosec = true;
        return 0;
    }
    feosec = flast < dest.getLast();
    return 1;
}

inline void MyFile::skip() {
    const std::int32_t previous = flast;
    if (!readNext()) {
        eof = true;
        feosec = true;
        return;
    }
    feosec = flast < previous;
}

inline std::int64_t MyFile::copySec(MyFile &dest) {
    std::int64_t compares = 0;
    while (!feosec) compares += copy(dest);
    return compares;
}

#endif
