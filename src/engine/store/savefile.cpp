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

Status save(const std::string &path, const std::string &bytes) {
    std::string temporary;
    const int fd = createBeside(path, temporary);
    if (fd < 0) return Status::fileError("write", path, errorReason(errno));
    int error = writeAll(fd, bytes.data(), bytes.size());
    // A file saved over keeps its owner, permission bits and extended attributes.
    std::string notKept;
    if (error == 0) {
        const int old = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat info;
        if (old >= 0 && ::fstat(old, &info) == 0 && S_ISREG(info.st_mode)) notKept = keepAttributes(old, fd);
        if (old >= 0) ::close(old);
    }
    if (error == 0 && notKept.empty() && fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && notKept.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error == 0 && notKept.empty()) return Status::ok();
    ::unlink(temporary.c_str());
    return Status::fileError("write", path, error != 0 ? errorReason(error) : notKept);
}

} // namespace

Status saveFile(const std::string &path, const std::string &bytes) {
    try {
        return save(path, bytes);
    } catch (const std::bad_alloc &) {
        return Status::fileError("write", path, "not enough memory for writing it");
    }
}
