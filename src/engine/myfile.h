#ifndef NMSORT_MYFILE_H
#define NMSORT_MYFILE_H

#include "status.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

// Where a writer can send its bytes instead of a file: recovery compares what a pass would write
// with what is on disk, or appends the part that is missing.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes the next `size` bytes; returns 0, or an errno value that fails the writer.
    virtual int put(const char *data, std::size_t size) = 0;
};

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
// The object holds that one element and a fixed-size block buffer, whatever the file's size.
//
// Each pass opens the file (openRead or openWrite) and ends with closeFile. A sort instead holds
// its files' descriptors for its whole run (create, openExisting): the passes then rewind and
// truncate the same open files, so nothing that appears under their names meanwhile is followed
// or truncated.
//
// A failure (open, read, write, close, bad number) is kept in status(): a reader that failed
// behaves as exhausted, a writer that failed drops what it is given. Neither throws.
class MyFile {
public:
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

    // Creates the file, which must not exist yet under any form (not even as a symbolic link),
    // and holds it open for reading and writing until release(). Fails with EEXIST's message
    // when the name is taken.
    Status create();
    // Holds an existing file open for reading and writing until release(). Refuses anything but
    // a regular file that can be both read and written, without opening it for long.
    Status openExisting();
    // Closes a held descriptor (does nothing otherwise).
    void release();
    bool isHeld() const { return held; }

    // Opens the file for reading (or rewinds the held one) and reads its first element into the
    // lookahead. An empty file (or one holding only white space) starts exhausted. Clears an
    // earlier status.
    void openRead();
    // Creates the file, or truncates it to 0 bytes, for writing (the held one is truncated in
    // place). Clears an earlier status.
    void openWrite();
    // Opens a writer whose bytes go to `sink` instead of a file.
    void openSink(ByteSink &sink);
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
    std::int32_t getLast() const { return flast; }
    void setFlast(std::int32_t value) { flast = value; }
    std::string getName() const { return fname; }
    bool isOpen() const { return fd >= 0 || sink != nullptr; }
    const Status &status() const { return state; }

    // Writes one element to a file opened with openWrite and remembers it as the last written.
    void append(std::int32_t value);
    // Called with the size of every block a writer writes out, once it is written (not owned;
    // may be null). A sort passes its front end's progress callback through here.
    void setWriteHook(const std::function<void(std::size_t)> *hook) { writeHook = hook; }

private:
    static constexpr std::size_t kBufferSize = 64 * 1024;
    // A number is parsed in place when this many bytes (or the rest of the file) are buffered.
    static constexpr std::ptrdiff_t kLookahead = 32;

    static bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

    // Reads the next element into flast. False at the end of the data or on a failure.
    bool readNext();
    // readNext for everything but the common case.
    bool readGeneral();
    // Moves the unread bytes to the front of the buffer and reads more after them.
    // False when nothing could be added (end of file, or a read failure).
    bool fill();
    // append for a value whose written form (digits, no sign) is at hand.
    void appendDigits(const char *digits, int length, std::int32_t value);
    // Writes the buffered bytes out; records a failure.
    void flush();
    // Sets up the buffer and flags of a reader or a writer.
    void startReading();
    void startWriting();
    void fail(const char *verb, int error);
    void failFormat(const char *tokenStart, std::int64_t offset, const char *reason);
    // Closes a descriptor that is not held.
    void closeTransient();

    int fd = -1;
    bool held = false;
    ByteSink *sink = nullptr;
    const std::function<void(std::size_t)> *writeHook = nullptr;
    std::string fname;
    std::int32_t flast = 0;
    bool feosec = true;
    bool eof = true;

    std::unique_ptr<char[]> buffer;
    char *pos = nullptr;          // reader: next unread byte; writer: next free byte
    char *end = nullptr;          // reader: end of the buffered bytes (a NUL sentinel follows)
    bool atEnd = false;           // reader: the file has nothing more to give
    std::int64_t bufferOffset = 0; // reader: offset in the file of buffer[0]
    bool writing = false;
    // reader: the digits of flast in the buffer, when they are its written form (else length 0);
    // they stay in place until the next read, which comes after flast has been copied.
    const char *lastText = nullptr;
    int lastLength = 0;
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

inline void MyFile::append(std::int32_t value) {
    if (end - pos < 12) flush();
    char *p = pos;
    *p++ = ' ';
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *p++ = '-';
        magnitude = 0u - magnitude;
    }
    pos = writeDecimal(p, magnitude);
    flast = value;
}

inline bool MyFile::readNext() {
    // The common case, as this program writes it: one space, then at most nine digits, then
    // white space, all inside the buffer. Everything else takes the general path.
    const char *p = pos;
    if (end - p >= kLookahead) {
        if (*p == ' ') ++p;
        const char *const first = p;
        unsigned digit = static_cast<unsigned char>(*p) - '0';
        if (digit < 10) {
            std::uint32_t value = 0;
            do {
                value = value * 10 + digit;
                digit = static_cast<unsigned char>(*++p) - '0';
            } while (digit < 10 && p - first < 9);
            if (isSpace(static_cast<unsigned char>(*p))) {
                pos = const_cast<char *>(p);
                flast = static_cast<std::int32_t>(value);
                // Digits without a leading zero are already the written form: copy will move
                // them as they stand, without formatting the number again.
                lastText = first;
                lastLength = (*first != '0' || p - first == 1) ? static_cast<int>(p - first) : 0;
                return true;
            }
        }
    }
    lastLength = 0;
    return readGeneral();
}

inline void MyFile::appendDigits(const char *digits, int length, std::int32_t value) {
    if (end - pos < 24) flush();
    *pos = ' ';
    // The digits sit inside a reader's buffer with at least 16 readable bytes from them on.
    std::memcpy(pos + 1, digits, 16);
    pos += 1 + length;
    flast = value;
}

inline int MyFile::copy(MyFile &dest) {
    if (lastLength > 0)
        dest.appendDigits(lastText, lastLength, flast);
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
