#include "myfile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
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

MyFile::MyFile() : feosec(false), eof(false) {}

MyFile::MyFile(std::string name) : fname(std::move(name)) {}

MyFile::MyFile(MyFile &&other) noexcept { *this = std::move(other); }

MyFile &MyFile::operator=(MyFile &&other) noexcept {
    if (this != &other) {
        release();
        f = std::exchange(other.f, nullptr);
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
        state = std::move(other.state);
    }
    return *this;
}

MyFile::~MyFile() { release(); }

void MyFile::release() {
    if (f) std::fclose(f);
    f = nullptr;
}

void MyFile::openRead() {
    release();
    state = Status::ok();
    writing = false;
    eof = true;
    feosec = true;
    if (!buffer) buffer.reset(new char[kBufferSize + 1]);
    pos = end = buffer.get();
    *end = '\0';
    atEnd = false;
    bufferOffset = 0;
    lastLength = 0;
    f = std::fopen(fname.c_str(), "rb");
    if (!f) {
        fail("read", errno);
        return;
    }
    // The buffer above is the only one; stdio passes block reads straight to the system.
    std::setvbuf(f, nullptr, _IONBF, 0);
    if (readNext()) {
        eof = false;
        feosec = false;
    }
}

void MyFile::openWrite() {
    release();
    state = Status::ok();
    writing = true;
    if (!buffer) buffer.reset(new char[kBufferSize + 1]);
    pos = buffer.get();
    end = buffer.get() + kBufferSize;
    f = std::fopen(fname.c_str(), "wb");
    if (!f) {
        fail("write", errno);
        return;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
}

bool MyFile::isEmpty() const {
    struct stat info;
    if (f ? fstat(fileno(f), &info) != 0 : stat(fname.c_str(), &info) != 0) return true;
    return info.st_size == 0;
}

Status MyFile::closeFile() {
    if (writing) {
        flush();
        if (f && std::fflush(f) != 0 && state.isOk()) fail("write", errno);
    }
    if (f) {
        const int closed = std::fclose(f);
        const int error = errno;
        f = nullptr;
        if (closed != 0 && state.isOk()) fail(writing ? "write" : "read", error);
    }
    // The buffer goes with the stream: a closed file holds only its name and lookahead.
    buffer.reset();
    pos = end = nullptr;
    lastLength = 0;
    return state;
}

Status MyFile::deleteFile() {
    if (std::remove(fname.c_str()) != 0) return Status::fileError("remove", fname, std::strerror(errno));
    return Status::ok();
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
    if (!f || atEnd) return false;
    char *base = buffer.get();
    const std::size_t kept = static_cast<std::size_t>(end - pos);
    bufferOffset += pos - base;
    std::memmove(base, pos, kept);
    pos = base;
    end = base + kept;
    const std::size_t got = std::fread(end, 1, kBufferSize - kept, f);
    end += got;
    *end = '\0';
    if (got < kBufferSize - kept) {
        atEnd = true;
        if (std::ferror(f)) {
            fail("read", errno);
            return false;
        }
    }
    return got > 0;
}

void MyFile::flush() {
    char *base = buffer.get();
    if (!base) return;
    const std::size_t size = static_cast<std::size_t>(pos - base);
    pos = base;
    if (size == 0 || !state.isOk() || !f) return;
    if (std::fwrite(base, 1, size, f) != size) fail("write", errno);
}

void MyFile::fail(const char *verb, int error) {
    if (!state.isOk()) return;
    state = Status::fileError(verb, fname, std::strerror(error));
    if (!writing) {
        atEnd = true;
        if (buffer) pos = end = buffer.get();
    }
}

void MyFile::failFormat(const char *token, std::int64_t offset, const char *reason) {
    std::string where = "the number at byte " + std::to_string(offset + 1);
    if (token) where += " (\"" + describeToken(token, end) + "\")";
    state = Status::fileError("read", fname, where + " " + reason);
    atEnd = true;
    pos = end = buffer.get();
    *end = '\0';
}
