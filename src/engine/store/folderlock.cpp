// FolderLock: taking and letting go of the locks.

#include "folderlock.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder's full name, for a message.
std::string describeFolder(const std::string &folder) {
    char path[PATH_MAX];
    // A bare "." would tell the reader nothing, so the working folder's full path is shown; if
    // getcwd fails, the name as given is used.
    if (folder == "." && getcwd(path, sizeof path)) return quotedName(path);
    return quotedName(folder);
}

// flock without waiting; 0 or an errno value.
int lockNow(int fd) {
    int locked;
    do {
        // LOCK_NB turns a lock held elsewhere into EWOULDBLOCK, which the callers report as Busy;
        // a signal (EINTR) only means trying again.
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked == 0 ? 0 : errno;
}

} // namespace

Status FolderLock::hold(const std::string &folder) {
    // O_CLOEXEC matters for the lock too: a program started with exec would otherwise inherit the
    // descriptor and keep the folder locked.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Status::fileError("lock the folder", folder, std::strerror(errno));
    return lock(fd, folder);
}

// The duplicate shares the caller's open file description, and flock belongs to that description,
// so the lock lasts until the last descriptor for it is closed.
Status FolderLock::holdOpen(int descriptor, const std::string &folder) {
    // A descriptor of its own: the lock belongs to this object, whatever the caller does with its one.
    const int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return Status::fileError("lock the folder", folder, std::strerror(errno));
    return lock(fd, folder);
}

// Compares device and inode, not names, so a folder reached by another path still matches.
bool FolderLock::holds(int descriptor) const {
    struct stat info;
    if (fstat(descriptor, &info) != 0) return false;
    for (const Held &h : held)
        if (h.device == info.st_dev && h.inode == info.st_ino) return true;
    return false;
}

// Owns `fd` from the call on: every path either closes it or stores it in `held`.
Status FolderLock::lock(int fd, const std::string &folder) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        // Saved first, since close may change errno.
        const int error = errno;
        ::close(fd);
        return Status::fileError("lock the folder", folder, std::strerror(error));
    }
    for (const Held &h : held)
        if (h.device == info.st_dev && h.inode == info.st_ino) {
            // Held already: a second lock on it from this process would fail against the first.
            ::close(fd);
            return Status::ok();
        }
    if (const int error = lockNow(fd); error != 0) {
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Status::of(Status::Code::Busy,
                              "another sort, generation or benchmark (or another program) is at work in the folder " + describeFolder(folder) +
                                  "; try again when it has finished",
                              folder);
        return Status::fileError("lock the folder", folder, std::strerror(error));
    }
    held.push_back(Held{fd, info.st_dev, info.st_ino});
    return Status::ok();
}

void FolderLock::release() {
    for (const Held &h : held) ::close(h.fd);
    // Emptied so that the destructor, after an explicit release, closes no descriptor twice.
    held.clear();
}

// The descriptor stays the caller's, and nothing is recorded here.
Status lockFile(int descriptor, const std::string &file) {
    const int error = lockNow(descriptor);
    if (error == 0) return Status::ok();
    if (error == EWOULDBLOCK)
        return Status::of(Status::Code::Busy,
                          "another sort, generation or benchmark (or another program) is at work on " + quotedName(file) +
                              "; try again when it has finished",
                          file);
    return Status::fileError("lock", file, std::strerror(error));
}
