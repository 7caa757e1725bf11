/*
 * Holds exclusive, non-blocking flock locks on at most two folders by keeping a descriptor open
 * for each. Taking the locks first drops what the object held, then locks the working folder into
 * slot 0 and, if it is a different one, the file's folder into slot 1. If the second is refused,
 * the first is given back, so a failure leaves nothing locked. Closing the descriptors ends the
 * locks.
 */
#include "folderlock.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::string folderOf(const std::string &file) {
    const std::size_t slash = file.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // For "/tmp" the part before the slash is empty, so the root is named outright.
    if (slash == 0) return "/";
    return file.substr(0, slash);
}

namespace {

// The folder's full name, for a message.
std::string describeFolder(const std::string &folder) {
    char path[PATH_MAX];
    if (folder == "." && getcwd(path, sizeof path)) return quotedName(path);
    return quotedName(folder);
}

} // namespace

Status FolderLock::lockFolder(const std::string &folder, int slot) {
    // A folder that cannot be opened (missing, or not readable) is not locked: the work there
    // then fails, or goes on, on its own terms.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Status::ok();
    int locked;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Status::of(Status::Code::Busy,
                              "another sort, generation or benchmark is at work in the folder " + describeFolder(folder) +
                                  "; try again when it has finished",
                              folder);
        return Status::fileError("lock the folder", folder, std::strerror(error));
    }
    fds[slot] = fd;
    return Status::ok();
}

Status FolderLock::acquire(const std::string &file) {
    release();
    Status status = lockFolder(".", 0);
    if (!status.isOk()) return status;
    const std::string folder = folderOf(file);
    if (folder == ".") return status;
    struct stat here {}, there {};
    // A path such as "./tmp" also leads to the working folder. Locking it again through a second
    // descriptor would clash with slot 0 and report Busy against ourselves, so device and inode
    // are compared.
    if (stat(".", &here) == 0 && stat(folder.c_str(), &there) == 0 && here.st_dev == there.st_dev &&
        here.st_ino == there.st_ino)
        return status;
    status = lockFolder(folder, 1);
    if (!status.isOk()) release();
    return status;
}

void FolderLock::release() {
    for (int &fd : fds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}
