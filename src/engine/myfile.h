#ifndef NMSORT_MYFILE_H
#define NMSORT_MYFILE_H

#include "status.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// A file of integers stored as text, read or written strictly from front to back.
//
// Format: every element is one space followed by its decimal form ("%d"), nothing after the last
// one; the elements 10, 9, 8 are the 7 bytes " 10 9 8". A reader accepts what "%d" accepts:
// any white space between numbers (including after the last), an optional sign, then digits,
// and the value must fit in 32 bits. Anything else is a format error, reported with its place.
//
// A reader keeps a one-element lookahead (getLast) so its user sees where a section ends while
// copying; a section is a maximal run in which no element is smaller than the one before it.
// The object holds that one element and a fixed-size block buffer, whatever the file's size.
//
// A failure (open, read, write, close, bad number) is kept in status(): a reader that failed
// behaves as exhausted, a writer that failed drops what it is given. Neither throws.
class MyFile {
public:
    // Empty name; no stream.
    MyFile();
    // Names the file; opens nothing. The lookahead is 0 and the file counts as exhausted.
    explicit MyFile(std::string name);
    // A run file owns its stream and buffer, so it moves but is not copied.
    MyFile(MyFile &&other) noexcept;
    MyFile &operator=(MyFile &&other) noexcept;
    MyFile(const MyFile &) = delete;
    MyFile &operator=(const MyFile &) = delete;
    // Releases the stream if a failed pass left it open; never deletes the file.
    ~MyFile();

    // Opens the file for reading and reads its first element into the lookahead. An empty file
    // (or one holding only white space) starts exhausted. Clears an earlier status.
    void openRead();
    // Creates the file, or truncates it to 0 bytes, for writing. Clears an earlier status.
    void openWrite();
    // True when the file on disk holds 0 bytes (or cannot be examined).
    bool isEmpty() const;
    // Flushes what a writer still buffers and closes the stream. Returns the file's status,
    // which now includes any failure to write or close.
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

    bool isEosec() const { return feosec; }
    bool isEof() const { return eof; }
    std::int32_t getLast() const { return flast; }
    void setFlast(std::int32_t value) { flast = value; }
    std::string getName() const { return fname; }
    std::FILE *getFile() const { return f; }
    const Status &status() const { return state; }

    // Writes one element to a file opened with openWrite and remembers it as the last written.
    void append(std::int32_t value);

private:
    static constexpr std::size_t kBufferSize = 128 * 1024;
    // A number is parsed in place when this many bytes (or the rest of the file) are buffered.
    static constexpr std::ptrdiff_t kLookahead = 32;

    static bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

    // Reads the next element into flast. False at the end of the data or on a failure.
    bool readNext();
    // Moves the unread bytes to the front of the buffer and reads more after them.
    // False when nothing could be added (end of file, or a read failure).
    bool fill();
    // Writes the buffered bytes out; records a failure.
    void flush();
    void fail(const char *verb, int error);
    void failFormat(const char *tokenStart, std::int64_t offset, const char *reason);
    void release();

    std::FILE *f = nullptr;
    std::string fname;
    std::int32_t flast = 0;
    bool feosec = true;
    bool eof = true;

    std::unique_ptr<char[]> buffer;
    char *pos = nullptr;          // reader: next unread byte; writer: next free byte
    char *end = nullptr;          // reader: end of the buffered bytes (a NUL sentinel follows)
    bool atEnd = false;           // reader: the stream has nothing more to give
    std::int64_t bufferOffset = 0; // reader: offset in the file of buffer[0]
    bool writing = false;
    Status state;
};

inline void MyFile::append(std::int32_t value) {
    if (end - pos < 12) flush();
    *pos++ = ' ';
    pos = std::to_chars(pos, end, value).ptr;
    flast = value;
}

inline bool MyFile::readNext() {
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

inline int MyFile::copy(MyFile &dest) {
    dest.append(flast);
    if (!readNext()) {
        eof = true;
        feosec = true;
        return 0;
    }
    feosec = flast < dest.getLast();
    return 1;
}

inline std::int64_t MyFile::copySec(MyFile &dest) {
    std::int64_t compares = 0;
    while (!feosec) compares += copy(dest);
    return compares;
}

#endif
