#include "myfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

// "a directory", "a FIFO"...: what a file of this mode is, for a message.
std::string describeKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "a special file";
}

} // namespace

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
            return Status::fileError("sort", fname, "it is " + describeKind(info.st_mode) + ", not a regular file");
        return Status::fileError("write", fname, std::strerror(writeError));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const Status refused =
            Status::fileError("sort", fname, "it is " + describeKind(info.st_mode) + ", not a regular file");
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
    if (!buffer) buffer.reset(new char[kBufferSize + 1]);
    pos = end = buffer.get();
    *end = '\0';
    atEnd = false;
    bufferOffset = 0;
    lastLength = 0;
}

void MyFile::startWriting() {
    state = Status::ok();
    writing = true;
    if (!buffer) buffer.reset(new char[kBufferSize + 1]);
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
    // The buffer goes with the pass: a closed file holds only its name and lookahead.
    buffer.reset();
    pos = end = nullptr;
    lastLength = 0;
    return state;
}

Status MyFile::deleteFile() {
    if (::unlink(fname.c_str()) != 0) return Status::fileError("remove", fname, std::strerror(errno));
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
    if (fd < 0 || atEnd) return false;
    char *base = buffer.get();
    const std::size_t kept = static_cast<std::size_t>(end - pos);
    bufferOffset += pos - base;
    std::memmove(base, pos, kept);
    pos = base;
    end = base + kept;
    std::size_t room = kBufferSize - kept;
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
