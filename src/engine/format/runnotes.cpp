// Run notes: the window in memory, and the file without a name that full windows go to.

#include "runnotes.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Whether RunNotes::kSpareDescriptors more descriptors could be opened now (copies of `open`
// tell): the notes' file must not take one that the sort needs later, where the process may open
// only a few.
bool descriptorsToSpare(int open) {
    int probes[RunNotes::kSpareDescriptors];
    int made = 0;
    while (made < RunNotes::kSpareDescriptors && (probes[made] = ::fcntl(open, F_DUPFD_CLOEXEC, 0)) >= 0) ++made;
    for (int i = 0; i < made; ++i) ::close(probes[i]);
    return made == RunNotes::kSpareDescriptors;
}

} // namespace

RunNotes::~RunNotes() {
    if (fd >= 0) ::close(fd);
}

void RunNotes::useFolder(int folder, std::int64_t reserve) {
    folderFd = folder;
    reserved = reserve;
    if (fd >= 0) ::close(fd);
    fd = -1;
    fileFailed = false;
}

void RunNotes::start() {
    letGoOfFile();
    held.clear();
    held.reserve(kWindow);
    windows.clear();
    spilled = 0;
    fileEnd = 0;
    sum = 0;
    complete = true;
    counted = 0;
}

void RunNotes::drop() {
    letGoOfFile();
    held.clear();
    windows.clear();
    spilled = 0;
    fileEnd = 0;
    sum = 0;
    complete = false;
}

void RunNotes::letGoOfFile() {
    // What the notes of a pass before took on the disk is free again.
    if (spilled > 0 && ::ftruncate(fd, 0) != 0) fileFailed = true;
}

bool RunNotes::makeRoom(std::int64_t end) {
    // Notes that went to the file and were written over there since say nothing any more.
    if (spilled > 0 && !untouched()) {
        drop();
        return false;
    }
    // Runs of fewer bytes than kLeastRunBytes on average are read about as fast as their notes
    // are written and read back: those are only held in memory.
    const std::int64_t before = spilled > 0 ? 0 : static_cast<std::int64_t>(held.size());
    if (spilled > 0 || end >= kLeastRunBytes * before)
        if (spill()) return true;
    if (held.size() < kMostHeld) return true;
    drop();
    return false;
}

bool RunNotes::spill() {
    if (fileFailed || folderFd < 0) return false;
#ifdef O_TMPFILE
    if (fd < 0) {
        fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0 && !descriptorsToSpare(fd)) {
            ::close(fd);
            fd = -1;
        }
    }
#endif
    if (fd < 0) {
        fileFailed = true;
        return false;
    }
    // The notes take only room that the sort's own files cannot need.
    struct statvfs space;
    const std::int64_t bytesNeeded = static_cast<std::int64_t>(held.size() * sizeof(Packed));
    if (::fstatvfs(fd, &space) != 0 ||
        static_cast<std::int64_t>(space.f_bavail) * static_cast<std::int64_t>(space.f_frsize) < reserved + bytesNeeded) {
        fileFailed = true;
        return false;
    }
    std::vector<Packed> packed(held.size());
    std::int64_t before = fileEnd;
    for (std::size_t i = 0; i < held.size(); ++i) {
        const Note &note = held[i];
        const std::int64_t bytes = note.end - before;
        if (bytes <= 0 || bytes > UINT32_MAX || note.count <= 0 || note.count > UINT32_MAX) {
            fileFailed = true;
            return false;
        }
        packed[i] = {static_cast<std::uint32_t>(bytes), static_cast<std::uint32_t>(note.count), note.first, note.last};
        before = note.end;
    }
    windows.push_back({packed.size(), sumOf(packed.data(), packed.size())});
    const char *bytes = reinterpret_cast<const char *>(packed.data());
    std::size_t left = packed.size() * sizeof(Packed);
    off_t at = static_cast<off_t>(spilled) * static_cast<off_t>(sizeof(Packed));
    while (left > 0) {
        const ssize_t put = ::pwrite(fd, bytes, left, at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A full disk, say: from now on the notes stay in memory, as many as fit.
            windows.pop_back();
            fileFailed = true;
            return false;
        }
        bytes += put;
        left -= static_cast<std::size_t>(put);
        at += put;
    }
    if (::fstat(fd, &written) != 0) {
        windows.pop_back();
        fileFailed = true;
        return false;
    }
    spilled += static_cast<std::int64_t>(held.size());
    fileEnd = before;
    held.clear();
    return true;
}

std::uint64_t RunNotes::sumOf(const Packed *notes, std::size_t count) {
    // Two running sums of the 64-bit words (Fletcher's), so that a word moved counts too.
    std::uint64_t a = 0, b = 0;
    const char *const bytes = reinterpret_cast<const char *>(notes);
    for (std::size_t i = 0; i < count * sizeof(Packed) / 8; ++i) {
        std::uint64_t word;
        std::memcpy(&word, bytes + 8 * i, 8);
        a += word;
        b += a;
    }
    return a ^ (b * 0x9e3779b97f4a7c15ULL);
}

bool RunNotes::untouched() const {
    struct stat now;
    return spilled == 0 || (::fstat(fd, &now) == 0 && untouchedBetween(written, now));
}

bool RunNotes::Reader::next(Note &note) {
    if (index < from.spilled) {
        if (at == block.size() && !fill()) return false;
        note = block[at++];
    } else {
        const std::size_t i = static_cast<std::size_t>(index - from.spilled);
        if (i >= from.held.size()) return false;
        note = from.held[i];
    }
    ++index;
    return true;
}

bool RunNotes::Reader::fill() {
    if (window >= from.windows.size()) {
        failure = -1;
        return false;
    }
    std::vector<Packed> packed(from.windows[window].count);
    char *bytes = reinterpret_cast<char *>(packed.data());
    std::size_t left = packed.size() * sizeof(Packed);
    off_t place = static_cast<off_t>(index) * static_cast<off_t>(sizeof(Packed));
    while (left > 0) {
        const ssize_t got = ::pread(from.fd, bytes, left, place);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            failure = got < 0 ? errno : -1;
            block.clear();
            return false;
        }
        bytes += got;
        left -= static_cast<std::size_t>(got);
        place += got;
    }
    // Each window comes back as it went.
    if (sumOf(packed.data(), packed.size()) != from.windows[window].sum) {
        failure = -1;
        block.clear();
        return false;
    }
    ++window;
    block.resize(packed.size());
    at = 0;
    for (std::size_t i = 0; i < packed.size(); ++i) {
        end += packed[i].bytes;
        block[i] = {end, packed[i].count, packed[i].first, packed[i].last};
    }
    return true;
}
