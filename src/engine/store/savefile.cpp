// saveWhole: a new file beside the old, flushed, given the old one's attributes, renamed over it.

#include "savefile.h"

#include "attributes.h"
#include "myfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Creates a new file beside `path` with a name of its own and mode 0666, so that the umask or
// the folder's default access control list shapes its permissions as for any new file.
int createBeside(const std::string &path, std::string &name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = path + ".";
        // Not rand(): the test data's sequence must not move when a file is saved.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::uint32_t bits = static_cast<std::uint32_t>(now.tv_nsec) ^ static_cast<std::uint32_t>(::getpid()) * 2654435761u ^
                             static_cast<std::uint32_t>(attempt) * 40503u;
        for (int i = 0; i < 6; ++i, bits /= 36) name += "0123456789abcdefghijklmnopqrstuvwxyz"[bits % 36];
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes into a device, FIFO or socket as a shell's ">" does; a new file put in its place would
// take the special file's name away (saving to /dev/null must leave the device there). A FIFO
// nobody reads fails at once instead of holding the caller.
Status saveInto(const std::string &path, const std::string &bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Status::fileError("write", path, errorReason(errno));
    int error = 0;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
    if (error == 0) error = writeAll(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0 && error == 0) error = errno;
    return error == 0 ? Status::ok() : Status::fileError("write", path, errorReason(error));
}

Status save(const std::string &given, const std::string &bytes) {
    // A symbolic link keeps leading where it led: the file it names is the one saved over.
    std::string path = given;
    struct stat info;
    if (::lstat(given.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (isDanglingLink(given)) return Status::fileError("write", given, kDanglingLinkReason);
        char *real = ::realpath(given.c_str(), nullptr);
        if (real == nullptr) return Status::fileError("write", given, errorReason(errno));
        path = real;
        std::free(real);
    }
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return Status::fileError("write", given, notRegularFileReason(S_IFDIR));
        if (!S_ISREG(info.st_mode)) return saveInto(path, bytes);
    }
    std::string temporary;
    const int fd = createBeside(path, temporary);
    if (fd < 0) return Status::fileError("write", given, errorReason(errno));
    // A file saved over keeps its owner, permission bits, extended attributes and inode flags,
    // given while the new file is empty: some flags (no copy on write) take only then.
    std::string notKept;
    const int old = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (old >= 0) {
        struct stat info;
        if (::fstat(old, &info) == 0 && S_ISREG(info.st_mode)) notKept = keepAttributes(old, fd);
    }
    int error = notKept.empty() ? writeAll(fd, bytes.data(), bytes.size()) : 0;
    if (error == 0 && notKept.empty() && fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && notKept.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error == EPERM && old >= 0) notKept = unreplaceableReason(old);
    if (old >= 0) ::close(old);
    if (error == 0 && notKept.empty()) return Status::ok();
    ::unlink(temporary.c_str());
    return Status::fileError("write", given, notKept.empty() ? errorReason(error) : notKept);
}

} // namespace

Status saveFile(const std::string &path, const std::string &bytes) {
    try {
        return save(path, bytes);
    } catch (const std::bad_alloc &) {
        return Status::fileError("write", path, "not enough memory for writing it");
    }
}
