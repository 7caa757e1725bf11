// MyFile: opening, reading blocks and tokenizing them with the chosen scan, the careful way for
// what a scan leaves, writing blocks out, closing, and the choice of scan (NMSORT_SCAN).

#include "myfile.h"

#include "scan.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <new>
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
    // The byte comes in as unsigned, so values from 0x80 up compare as 128 to 255 and go to the \x
    // branch below instead of turning negative.
    const auto isSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const char *p = token;
    // The length is tested before a byte is added, so the text can end a little past 24: with 23
    // characters collected, one more byte shown as \xNN makes 27.
    for (; p < end && text.size() < 24; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (isSpace(c)) break;
        if (c == '\\' || c == '"') {
            // Escaped as in C, so that the quoted token reads one way only.
            text += '\\';
            text += static_cast<char>(c);
        } else if (c >= 0x21 && c < 0x7f) {
            text += static_cast<char>(c);
        } else {
            text += "\\x";
            text += hex[c >> 4];
            text += hex[c & 15];
        }
    }
    // A longer token is cut, and said to be.
    if (p < end && !isSpace(static_cast<unsigned char>(*p))) text += "...";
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

// The assignment first closes whatever this object has, so the members' default values must
// already describe an object without a descriptor.
MyFile::MyFile(MyFile &&other) noexcept { *this = std::move(other); }

// Dropping `held` first lets closeTransient close a descriptor this object owned, while a borrowed
// one is only forgotten. The source is left without a descriptor, so its destructor cannot close
// the one that moved here.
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
        stopFlag = std::exchange(other.stopFlag, nullptr);
        fname = std::move(other.fname);
        flast = other.flast;
        feosec = other.feosec;
        eof = other.eof;
        buffer = std::move(other.buffer);
        // These point into the heap block that `buffer` has just handed over, so they stay valid
        // here and must be cleared in the source.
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
        loaded = std::exchange(other.loaded, 0);
        state = std::move(other.state);
    }
    return *this;
}

MyFile::~MyFile() { release(); }

// Gives up the descriptor whatever its kind: a borrowed one is left open for its owner, any other
// is closed. A failing close is reported only for a held file that was written, since only there
// can it mean lost data. Calling it again does nothing and returns ok.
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

// Ends a pass's own descriptor but keeps a held one open. The borrowed case comes first and clears
// `fd`, so the close below cannot hit a descriptor that belongs to someone else.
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

// O_EXCL makes an existing name fail with EEXIST instead of opening it, which newSort relies on to
// recognize a name taken after its check. The descriptor is opened for both reading and writing
// because the passes rewind and reuse it. `baseName` is looked up in `folder`, while messages use
// `fname`.
Status MyFile::createIn(int folder, const std::string &baseName, unsigned mode) {
    release();
    state = Status::ok();
    fd = ::openat(folder, baseName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return Status::fileError("create", fname, std::strerror(errno));
    held = true;
    return Status::ok();
}

// Takes ownership: release and the destructor will close `descriptor`. It must not be the one
// already held, because release closes that before the new one is stored.
void MyFile::adopt(int descriptor) {
    release();
    state = Status::ok();
    fd = descriptor;
    held = true;
}

// Some file systems report a delayed write error only at close. Closing a duplicate brings such an
// error out while the held descriptor, and any lock or position it has, stays in use.
Status MyFile::checkClose() {
    if (fd < 0 || !held) return Status::ok();
    const int copy = ::dup(fd);
    if (copy < 0 || ::close(copy) != 0) return Status::fileError("write", fname, std::strerror(errno));
    return Status::ok();
}

bool MyFile::allocateBuffer() {
    // `buffer` points kFrontRoom bytes into the allocation, so whatever frees it has to step back
    // by that amount. The zeroed front makes bytes just before the first block readable with a
    // known value. The slack behind the block takes the terminating NUL, the bytes fill keeps and
    // what a writer puts past the block's end.
    char *const block = new (std::nothrow) char[kFrontRoom + kBufferSize + kSlack];
    if (!block) return false;
    std::memset(block, 0, kFrontRoom);
    buffer.reset(block + kFrontRoom);
    return true;
}

bool MyFile::startReading() {
    state = Status::ok();
    loaded = 0;
    writing = false;
    // Both flags start as "ended" and are cleared by the open methods only once a first element
    // was read. An empty file, a failed open and a bad first token therefore all look like an
    // input with nothing in it; `state` tells them apart.
    eof = true;
    feosec = true;
    // A reader that cannot have its memory is a failure like any other, exhausted.
    if (!buffer) allocateBuffer();
    if (!batch) batch.reset(new (std::nothrow) Batch());
    if (!buffer || !batch) {
        state = Status::fileError("read", fname, "not enough memory for reading it");
        pos = end = nullptr;
        // With `atEnd` set, fill returns before it touches the buffer that may be missing.
        atEnd = true;
        batchIndex = batchCount = 0;
        return false;
    }
    pos = end = buffer.get();
    *end = '\0';
    atEnd = false;
    bufferOffset = 0;
    lastLength = 0;
    batchIndex = batchCount = 0;
    return true;
}

void MyFile::startWriting() {
    state = Status::ok();
    writing = true;
    trimAtClose = false;
    // -1 means the size is not known yet; closeFile sets it for a held file, and holdsWhatItWrote
    // has no verdict until then.
    writtenSize = -1;
    flushedBytes = 0;
    if (!buffer && !allocateBuffer()) throw std::bad_alloc();
    pos = buffer.get();
    // `end` marks a full block, not the end of the memory: a writer may run past it into the slack
    // before flushBlock is called.
    end = buffer.get() + blockSize;
}

void MyFile::openRead() {
    closeTransient();
    if (!startReading()) return;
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
    // One element is read ahead, so the end flags are right before the caller asks for anything.
    if (readNext()) {
        eof = false;
        feosec = false;
    }
}

// Reads through a descriptor that the caller keeps owning. fill uses pread with this reader's own
// `readAt`, so the descriptor's shared position does not move, and it must be one that allows
// positioned reads.
void MyFile::openReadFrom(int descriptor) {
    release();
    const bool ready = startReading();
    fd = descriptor;
    borrowed = true;
    readAt = 0;
    if (ready && readNext()) {
        eof = false;
        feosec = false;
    }
}

void MyFile::openWrite() {
    closeTransient();
    startWriting();
    if (held) {
        written = true;
        // ftruncate does not move the file position. Without the seek, a held file last used up to
        // byte 5000 would be written from there on, with a gap before it.
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) fail("write", errno);
        return;
    }
    fd = ::open(fname.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail("write", errno);
}

// The upper bound keeps a block within the allocation. A writer takes the size over at its next
// open, because startWriting sets `end` from it.
void MyFile::setBlockSize(std::size_t size) { blockSize = std::min(kBufferSize, std::max(kSmallestBlock, size)); }

// Writes from the descriptor's current position, neither rewinding nor emptying the file. It needs
// a held descriptor: closeTransient closes any other, and flush writes nothing without one.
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
    // This has to follow startWriting, which clears it. Until closeFile cuts the file, old bytes
    // remain behind the new ones: writing 60 bytes over 100 leaves bytes 60 to 99 stale until the
    // cut to 60.
    trimAtClose = true;
}

bool MyFile::setMark(const char *name, const std::string &value) {
    if (!held) {
        // The callers turn a failure into a message from errno, so the refusal sets one as a
        // failing system call would.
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

// Returns false only on evidence: the size differs from what closeFile recorded, or a hole lies
// before the end, such as one at 4096 in a file of 8192 bytes. Whatever cannot be determined
// counts as true.
bool MyFile::holdsWhatItWrote() const {
    struct stat info;
    if (fd < 0 || !held || writtenSize < 0 || ::fstat(fd, &info) != 0) return true;
    if (info.st_size != writtenSize) return false;
    if (info.st_size == 0) return true;
    // The first hole: the end of the file when there is none, or where the file system cannot
    // tell (an error).
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    // Looking for the hole moved the file position, so it is put back for the next user of the
    // descriptor.
    if (at >= 0) ::lseek(fd, at, SEEK_SET);
    return hole < 0 || hole >= info.st_size;
}

// A file that cannot be examined counts as empty. While writing, bytes still in the buffer do not
// show in the size.
bool MyFile::isEmpty() const {
    struct stat info;
    if (fd >= 0 ? fstat(fd, &info) != 0 : stat(fname.c_str(), &info) != 0) return true;
    return info.st_size == 0;
}

// The order matters: flush sends the last partial block, then the position gives the size, then
// the stale tail is cut off. After a failure the cut is skipped. A held descriptor stays open for
// the next pass, and the status returned is the first failure since the open.
Status MyFile::closeFile() {
    if (writing) flush();
    // Whole blocks were written from the start, so the file position is the size written.
    if (writing && held && fd >= 0 && state.isOk()) writtenSize = ::lseek(fd, 0, SEEK_CUR);
    // (Only a held file is written over.)
    if (trimAtClose && state.isOk() && (writtenSize < 0 || ::ftruncate(fd, writtenSize) != 0)) fail("write", errno);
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

// Makes a new batch and takes its first element. The scan tries what the buffer holds; when it
// yields nothing, readGeneral reads one element and refills the buffer as needed, so the next scan
// has new bytes. False means the end of the input or a failure, which `state` distinguishes.
bool MyFile::readNextOutOfLine() {
    batchIndex = batchCount = 0;
    if (const int count = tokenize(); count > 0) {
        batchCount = count;
        loaded += count;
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
    ++loaded;
    lastLength = 0;
    return true;
}

const char *scanName(ScanLevel level) {
    switch (level) {
    case ScanLevel::portable: return "portable";
    case ScanLevel::avx2: return "avx2";
    case ScanLevel::avx512bw: return "avx512bw";
    case ScanLevel::vbmi2: return "vbmi2";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a level is added without a name.
    return "portable";
}

bool scanByName(const std::string &name, ScanLevel &level) {
    for (const ScanLevel each : kScanLevels) {
        if (name == scanName(each)) {
            level = each;
            return true;
        }
    }
    return false;
}

namespace {

// The best level at or below `level` that this processor has.
ScanLevel availableUpTo(ScanLevel level) {
    // Steps down one enumerator at a time, so the levels must be consecutive and ascending with
    // `portable` lowest. Asked for avx512bw where only avx2 is built and supported, it returns
    // avx2; `portable` is accepted without a test.
    while (level != ScanLevel::portable && !(scanBuilt(level) && processorHas(level)))
        level = static_cast<ScanLevel>(static_cast<int>(level) - 1);
    return level;
}

// The scan readers use, and what became of NMSORT_SCAN: chosen once, when a reader first
// tokenizes or a caller first asks.
struct ScanSetting {
    std::string note; // first: the level's initializer sets it
    ScanLevel level;
    ScanFunction function;

    // Members are initialized in the order they are declared, so `function` is looked up from a
    // level already settled.
    ScanSetting() : level(scanForSetting(std::getenv("NMSORT_SCAN"), MyFile::bestScan(), note)), function(scanFunction(level)) {}
};

ScanSetting &scanSetting() {
    // Built on the first call, so a later change of NMSORT_SCAN has no effect; only useScan
    // changes the choice afterwards.
    static ScanSetting setting;
    return setting;
}

} // namespace

// An empty `note` means the setting was followed or absent. With `best` at avx2, "portable" gives
// portable without a note, "avx512bw" gives avx2 with a note, and "AVX2" matches no name, as the
// comparison is exact.
ScanLevel scanForSetting(const char *value, ScanLevel best, std::string &note) {
    note.clear();
    if (!value || !*value) return best;
    ScanLevel wanted;
    if (!scanByName(value, wanted)) {
        note = std::string("NMSORT_SCAN=") + value +
               " names no scan (portable, avx2, avx512bw or vbmi2); the best one here is used: " + scanName(best);
        return best;
    }
    if (wanted <= best) return wanted;
    note = std::string("NMSORT_SCAN=") + value + ": this processor does not have it; the best one below it is used: " +
           scanName(best);
    return best;
}

bool MyFile::scanAvailable(ScanLevel level) { return availableUpTo(level) == level; }

std::vector<ScanLevel> MyFile::availableScans() {
    std::vector<ScanLevel> levels;
    for (const ScanLevel level : kScanLevels)
        if (scanAvailable(level)) levels.push_back(level);
    return levels;
}

ScanLevel MyFile::bestScan() { return availableUpTo(ScanLevel::vbmi2); }

ScanLevel MyFile::scanUsed() { return scanSetting().level; }

// Returns the level really in use, which may be lower than the one asked for. It changes the
// setting shared by all readers, so it belongs where no other thread is tokenizing.
ScanLevel MyFile::useScan(ScanLevel level) {
    ScanSetting &choice = scanSetting();
    choice.level = availableUpTo(level);
    choice.function = scanFunction(choice.level);
    return choice.level;
}

const std::string &MyFile::scanNote() { return scanSetting().note; }

int MyFile::tokenize() {
    if (!batch) batch.reset(new Batch());
    const char *p = pos;
    // The scan moves `p` past what it took; anything left from there on is for readGeneral or a
    // later scan. A count of 0 is no error.
    const int count = scanSetting().function(p, end, buffer.get(), *batch);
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
    // Taken before the fills below move the buffer. With `bufferOffset` 65536 and the token 10
    // bytes in, it is 65546, which failFormat reports as byte 65547.
    const std::int64_t tokenOffset = bufferOffset + (pos - buffer.get());
    const char *p = pos;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    bool digits = false;
    // Leading zeros are skipped apart from the digit limit below, so any number of them before a 7
    // still reads as 7. They count as digits, which makes "0" valid.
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
        // The fill has moved the text or dropped its beginning, so an error message can give only
        // the offset.
        token = nullptr;
    }
    const char *first = p;
    // Eleven digits cannot overflow 64 bits, and with leading zeros gone an eleven-digit value is
    // already beyond the 32-bit range.
    std::uint64_t value = 0;
    while (isDigit(static_cast<unsigned char>(*p)) && p - first < 11) value = value * 10 + (*p++ - '0');
    digits = digits || p != first;
    // A lone sign has no digits and "12x" goes on with a letter, so both are refused; a number
    // that ends with the file needs no blank after it.
    if (!digits || (p < end && !isSpace(static_cast<unsigned char>(*p)) && !isDigit(static_cast<unsigned char>(*p)))) {
        failFormat(token, tokenOffset, "is not a whole number");
        return false;
    }
    // The sign is not part of `value`, so the bound differs: -2147483648 is accepted and
    // 2147483648 is not.
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    if (p < end && isDigit(static_cast<unsigned char>(*p))) {
        // More digits than a 32-bit number has: no whole number at all when something else
        // follows them (as far as the buffer shows).
        const char *after = p;
        while (after < end && isDigit(static_cast<unsigned char>(*after))) ++after;
        if (after < end && !isSpace(static_cast<unsigned char>(*after))) {
            failFormat(token, tokenOffset, "is not a whole number");
            return false;
        }
    }
    if ((p < end && isDigit(static_cast<unsigned char>(*p))) || value > limit) {
        failFormat(token, tokenOffset, "is out of the 32-bit range");
        return false;
    }
    pos = const_cast<char *>(p);
    // The negation is done in 64 bits, because 2147483648 has no positive 32-bit form.
    flast = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value));
    return true;
}

// Keeps the unread bytes from `pos` to `end`, moves them to the front and reads up to one block
// behind them. Callers must first set `pos` to the earliest byte they still need, and reload their
// own pointers afterwards. True means new bytes arrived, even if the end was reached too.
bool MyFile::fill() {
    if (fd < 0 || atEnd) return false;
    char *base = buffer.get();
    const std::size_t kept = static_cast<std::size_t>(end - pos);
    // Keeps `bufferOffset` the file position of the buffer's first byte: with 6 of 65536 bytes
    // unread, it grows by 65530.
    bufferOffset += pos - base;
    std::memmove(base, pos, kept);
    pos = base;
    end = base + kept;
    // Whole blocks at block-aligned places in the file: the page cache handles them in large
    // pieces. The bytes kept from before (fewer than kLookahead) sit in front.
    std::size_t room = blockSize;
    while (room > 0) {
        // One read may return less than was asked for, so the loop goes on until the block is
        // full, the input ends or an error comes.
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
    // flush resets `pos` but leaves `end` and the bytes behind it alone. With a block of 4096 and
    // 4100 bytes written, 4096 go out and the last 4 start the next block.
    std::memmove(base, end, over);
    pos = base + over;
}

void MyFile::flush() {
    char *base = buffer.get();
    if (!base) return;
    const std::size_t size = static_cast<std::size_t>(pos - base);
    // Reset even after a failure, so a caller that goes on appending cannot overrun the buffer;
    // those bytes are dropped and closeFile returns the failure.
    pos = base;
    if (size == 0 || !state.isOk()) return;
    if (fd < 0) return;
    if (const int error = writeAll(fd, base, size, stopFlag)) {
        fail("write", error);
        return;
    }
    flushedBytes += static_cast<std::int64_t>(size);
    // The hook is a pointer to the caller's function object, which must outlive the writing; it
    // hears only of blocks written completely.
    if (writeHook && *writeHook) (*writeHook)(size);
}

// Returns 0 or an errno value. The stop flag is looked at only after an interrupted or short
// write, so undisturbed writes finish even when it is set. A write that returns 0 sets no errno
// and is reported as EIO instead of being repeated forever.
int writeAll(int fd, const char *data, std::size_t size, const std::atomic<bool> *stop) {
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    for (const char *from = data, *const last = data + size; from < last;) {
        const ssize_t put = ::write(fd, from, static_cast<std::size_t>(last - from));
        if (put < 0 && errno == EINTR && !stopped()) continue;
        if (put <= 0) return put < 0 ? errno : EIO;
        from += put;
        // A signal that comes once part is written ends the write short rather than with EINTR.
        if (from < last && stopped()) return EINTR;
    }
    return 0;
}

void MyFile::fail(const char *verb, int error) {
    // The first failure is kept, since later ones are often only its consequences.
    if (!state.isOk()) return;
    state = Status::fileError(verb, fname, openErrorReason(fname, error));
    if (!writing) {
        atEnd = true;
        if (buffer) pos = end = buffer.get();
        batchIndex = batchCount = 0;
    }
}

void MyFile::failFormat(const char *token, std::int64_t offset, const char *reason) {
    std::string where = "the number at byte " + std::to_string(offset + 1);
    // The token still lies in the buffer, so it must be copied into the message before `end` is
    // reset below.
    if (token) where += " (\"" + describeToken(token, end) + "\")";
    state = Status::fileError("read", fname, where + " " + reason);
    // Together with the emptied buffer and batch, this makes each further read return false
    // instead of going on behind the bad token.
    atEnd = true;
    pos = end = buffer.get();
    *end = '\0';
    batchIndex = batchCount = 0;
}

bool untouchedBetween(const struct stat &then, const struct stat &now) {
    // The change time is compared as well because setting a file's modification time back updates
    // it, so an edit hidden that way still shows.
    return now.st_size == then.st_size && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == then.st_mtim.tv_nsec && now.st_ctim.tv_sec == then.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}
