#include "datafile.h"

#include "names.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> exchangeNames{true};

// The full name of an existing file or folder, with every symbolic link followed; empty (errno
// set) when it cannot be found.
std::string realPathOf(const std::string &name) {
    char *resolved = ::realpath(name.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string path(resolved);
    std::free(resolved);
    return path;
}

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

Status reservedName(const std::string &verb, const std::string &name, const std::string &baseName) {
    return Status::fileError(verb, name, "the name " + quotedName(baseName) + " is kept for the sort's own files");
}

} // namespace

void DataFile::Descriptor::reset(int value) {
    if (fd >= 0) ::close(fd);
    fd = value;
}

void DataFile::useExchange(bool exchange) { exchangeNames = exchange; }

Status DataFile::locate(const std::string &verb, bool mustExist) {
    std::string folderReal;
    if (mustExist) {
        fullName = realPathOf(givenName);
        if (fullName.empty()) return Status::fileError(verb, givenName, std::strerror(errno));
        folderReal = folderOf(fullName);
        baseName = baseNameOf(fullName);
    } else {
        folderReal = realPathOf(folderOf(givenName));
        if (folderReal.empty()) return Status::fileError(verb, givenName, std::strerror(errno));
        baseName = baseNameOf(givenName);
        fullName = joinName(folderReal, baseName);
    }
    if (isReservedName(baseName)) return reservedName(verb, givenName, baseName);
    // Messages name the next version as the person would find it: in the folder of the name they
    // gave, unless a link led elsewhere.
    const std::string givenFolder = folderOf(givenName);
    spareShown = realPathOf(givenFolder) == folderReal ? joinName(givenFolder, kSpareName)
                                                       : joinName(folderReal, kSpareName);
    const int fd = ::open(folderReal.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Status::fileError("open the folder", folderReal, std::strerror(errno));
    folderFd.reset(fd);
    return Status::ok();
}

bool DataFile::isUnder(const std::string &name, int fd) const {
    struct stat there, held;
    return ::fstatat(folderFd.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
           sameFile(there, held);
}

Status DataFile::settle(const std::string &verb, int fd, const FolderLock &locks) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return Status::fileError(verb, givenName, std::strerror(errno));
    if (info.st_nlink > 1)
        return Status::fileError(verb, givenName,
                                 "it has " + std::to_string(info.st_nlink) +
                                     " names (hard links), and the sorted file would take the place of this one "
                                     "only; sort a copy, or remove the other names first");
    mode = info.st_mode & 07777;
    owner = info.st_uid;
    group = info.st_gid;
    if (!locks.holds(folderFd.get())) {
        Status status = folderLock.holdOpen(folderFd.get(), folderOf(fullName));
        if (!status.isOk()) return status;
    }
    Status status = lockFile(fd, givenName);
    if (!status.isOk()) return status;
    // Another sort of the same file may have put a new version in its place between the open and
    // the lock: then this descriptor leads to a file that is no longer the data file.
    if (!isUnder(baseName, fd))
        return Status::of(Status::Code::Busy,
                          "another sort, generation or benchmark is at work on " + quotedName(givenName) +
                              "; try again when it has finished",
                          givenName);
    return Status::ok();
}

Status DataFile::openForSort(const std::string &name, const FolderLock &locks, const std::string &verb) {
    givenName = name;
    special = false;
    forReading = true;
    if (isReservedName(baseNameOf(name))) return reservedName(verb, name, baseNameOf(name));
    // O_NONBLOCK: opening a FIFO or a device must not wait; only a regular file is kept.
    const int fd = ::open(name.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int writeError = errno;
        if (writeError == ENOENT) return Status::fileError("read", name, std::strerror(writeError));
        // Tell a file that cannot be read from one that can be read but not written.
        const int probe = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (probe < 0) return Status::fileError("read", name, std::strerror(errno));
        struct stat info {};
        const bool regular = ::fstat(probe, &info) == 0 && S_ISREG(info.st_mode);
        ::close(probe);
        if (!regular || writeError == EISDIR)
            return Status::fileError(verb, name, "it is " + describeFileKind(info.st_mode) + ", not a regular file");
        return Status::fileError("write", name, std::strerror(writeError));
    }
    current_.setName(name);
    current_.adopt(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        current_.release();
        return Status::fileError(verb, name, "it is " + describeFileKind(info.st_mode) + ", not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Status status = locate(verb, true);
    if (status.isOk()) status = settle(verb, fd, locks);
    if (!status.isOk()) current_.release();
    return status;
}

Status DataFile::openForWrite(const std::string &name, const FolderLock &locks) {
    givenName = name;
    special = false;
    forReading = false;
    if (isReservedName(baseNameOf(name))) return reservedName("write", name, baseNameOf(name));
    struct stat info;
    if (::stat(name.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            special = true;
            return Status::ok();
        }
        const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return Status::fileError("write", name, std::strerror(errno));
        current_.setName(name);
        current_.adopt(fd);
        Status status = locate("write", true);
        if (status.isOk()) status = settle("write", fd, locks);
        if (!status.isOk()) current_.release();
        return status;
    }
    if (errno != ENOENT) return Status::fileError("write", name, std::strerror(errno));
    if (::lstat(name.c_str(), &info) == 0)
        return Status::fileError("write", name, "it is a symbolic link to a file that does not exist");
    Status status = locate("write", false);
    if (!status.isOk()) return status;
    mode = newFileMode();
    if (!locks.holds(folderFd.get())) status = folderLock.holdOpen(folderFd.get(), folderOf(fullName));
    return status;
}

Status DataFile::prepareNext() {
    if (next_.isOpen()) return Status::ok();
    // A generation's next version is the file the person asked for, and is named so.
    next_.setName(forReading ? spareShown : givenName);
    Status status = next_.createIn(folderFd.get(), kSpareName);
    if (!status.isOk()) return status;
    const int fd = next_.descriptor();
    status = lockFile(fd, spareShown);
    // The owner and group of the data file where the process may give them (as root, or a group
    // it belongs to), then its permission bits, which a change of owner may have cleared.
    if (status.isOk() && current_.isOpen() && ::fchown(fd, owner, group) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), group) != 0) {
        // The process's own owner and group stay.
    }
    if (status.isOk() && ::fchmod(fd, mode) != 0) status = Status::fileError("create", spareShown, std::strerror(errno));
    if (!status.isOk()) {
        removeNext();
        return status;
    }
    // A file system that keeps no extended attributes leaves it unmarked: it is then not known
    // for a spare copy after a crash, and a person decides.
    next_.setMark(kSpareMark, fullName);
    return Status::ok();
}

Status DataFile::replace(bool sync, bool keepPrevious) {
    Status status = next_.checkClose();
    if (!status.isOk()) return status;
    const int nextFd = next_.descriptor();
    if (sync && ::fdatasync(nextFd) != 0) return Status::fileError("write", spareShown, std::strerror(errno));
    if (!isUnder(kSpareName, nextFd))
        return Status::fileError("replace", givenName,
                                 quotedName(spareShown) + " was moved or replaced by another file meanwhile");
    if (current_.isOpen()) {
        if (!isUnder(baseName, current_.descriptor()))
            return Status::fileError("replace", givenName, "it was moved or replaced by another file meanwhile");
    } else {
        struct stat info;
        if (::fstatat(folderFd.get(), baseName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return Status::fileError("write", givenName, "a file of that name appeared meanwhile");
    }
    // Once it is the data file, the next version carries no mark.
    next_.clearMark(kSpareMark);
    if (keepPrevious && exchangeNames && current_.isOpen()) {
        if (::renameat2(folderFd.get(), kSpareName, folderFd.get(), baseName.c_str(), RENAME_EXCHANGE) == 0) {
            std::swap(current_, next_);
            current_.setName(givenName);
            next_.setName(spareShown);
            next_.setMark(kSpareMark, fullName);
            if (sync && ::fsync(folderFd.get()) != 0)
                return Status::fileError("write", folderOf(fullName), std::strerror(errno));
            return Status::ok();
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            const int error = errno;
            next_.setMark(kSpareMark, fullName);
            return Status::fileError("replace", givenName, std::strerror(error));
        }
        // This file system cannot exchange two names: the data file is replaced, and the next
        // version made anew when it is needed.
    }
    if (::renameat(folderFd.get(), kSpareName, folderFd.get(), baseName.c_str()) != 0) {
        const int error = errno;
        next_.setMark(kSpareMark, fullName);
        return Status::fileError("replace", givenName, std::strerror(error));
    }
    current_.release();
    current_ = std::move(next_);
    current_.setName(givenName);
    next_ = MyFile(spareShown);
    if (sync && ::fsync(folderFd.get()) != 0) return Status::fileError("write", folderOf(fullName), std::strerror(errno));
    return Status::ok();
}

Status DataFile::removeNext() {
    if (!next_.isOpen()) return Status::ok();
    Status status;
    if (isUnder(kSpareName, next_.descriptor()) && ::unlinkat(folderFd.get(), kSpareName, 0) != 0)
        status = Status::fileError("remove", spareShown, std::strerror(errno));
    next_.release();
    return status;
}

Status DataFile::release() {
    const Status spare = next_.release();
    const Status data = current_.release();
    folderLock.release();
    folderFd.reset();
    return data.isOk() ? spare : data;
}

Status readWhole(MyFile &file) {
    file.openRead();
    while (!file.isEof()) file.skip();
    return file.closeFile();
}
