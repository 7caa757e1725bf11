/*
 * Replaces a file whole: the bytes go to a temporary file beside it, are synced, and a rename then
 * puts them under the final name, so a failed write leaves the earlier contents in place.
 */
#include "savefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

Status save(const std::string &path, const std::string &bytes) {
    std::vector<char> temporary(path.begin(), path.end());
    const char suffix[] = ".XXXXXX";
    // sizeof counts the terminating null, which mkstemp needs.
    temporary.insert(temporary.end(), suffix, suffix + sizeof suffix);
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return Status::fileError("write", path, std::strerror(errno));
    const mode_t mask = umask(0);
    umask(mask);
    // mkstemp creates the file with mode 0600; a umask of 022 makes it 0644 here.
    int error = fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    for (std::size_t done = 0; error == 0 && done < bytes.size();) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        // A write of zero bytes becomes EIO, or the loop would never end.
        if (put <= 0) error = put < 0 ? errno : EIO;
        else done += static_cast<std::size_t>(put);
    }
    if (error == 0 && fsync(fd) != 0) error = errno;
    // Closes after a failure too, keeping the first error.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temporary.data(), path.c_str()) != 0) error = errno;
    if (error == 0) return Status::ok();
    ::unlink(temporary.data());
    return Status::fileError("write", path, errorReason(error));
}

} // namespace

Status saveFile(const std::string &path, const std::string &bytes) {
    try {
        return save(path, bytes);
    } catch (const std::bad_alloc &) {
        return Status::fileError("write", path, "not enough memory for writing it");
    }
}
