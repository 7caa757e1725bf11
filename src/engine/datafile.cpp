#include "datafile.h"

#include "names.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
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

// True when no open file but the one open as `fd` holds its file: a write lease is granted only
// then (and only to the file's owner, or with the right to take leases). Released at once.
bool nobodyElseHolds(int fd) {
#ifdef F_SETLEASE
    // Should someone open it while the lease is held, the signal that tells it is one that is
    // ignored unless asked for.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0 || ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return false;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return true;
#else
    (void)fd;
    return false;
#endif
}

// The descriptor a name such as "/dev/stdout", "/dev/fd/3" or "/proc/self/fd/3" stands for, or -1.
// Writing to it must go through that descriptor as it is: opened again by the name, a file it
// leads to would be written from its start, or replaced, instead of appended to.
int descriptorNamed(const std::string &name) {
    if (name == "/dev/stdin") return 0;
    if (name == "/dev/stdout") return 1;
    if (name == "/dev/stderr") return 2;
    for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string number = name.substr(prefix.size());
        if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) return -1;
        return std::stoi(number);
    }
    return -1;
}

bool cannotExchange(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

} // namespace

void markSpare(MyFile &file, const std::string &dataName, std::int64_t elements) {
    // A file system that keeps no extended attributes leaves it unmarked: it is then not known
    // for a spare copy after a crash, and a person decides.
    file.setMark(kSpareMark, dataName);
    if (elements >= 0) file.setMark(kElementsMark, std::to_string(elements));
}

void unmarkSpare(MyFile &file) {
    file.clearMark(kSpareMark);
    file.clearMark(kElementsMark);
}

Status createSpare(MyFile &file, int folder, const std::string &baseName, const std::string &dataName,
                   std::int64_t elements) {
#ifdef O_TMPFILE
    const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        file.adopt(fd);
        markSpare(file, dataName, elements);
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, path.c_str(), folder, baseName.c_str(), AT_SYMLINK_FOLLOW) == 0) return Status::ok();
        const int error = errno;
        file.release();
        if (error == EEXIST) return Status::fileError("create", file.getName(), std::strerror(error));
        // Without /proc, it is made by its name.
    }
#endif
    Status status = file.createIn(folder, baseName);
    if (status.isOk()) markSpare(file, dataName, elements);
    return status;
}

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

Status DataFile::settle(const std::string &verb, int fd, const FolderLock &locks, bool alone) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return Status::fileError(verb, givenName, std::strerror(errno));
    if (alone && info.st_nlink > 1)
        return Status::fileError(verb, givenName,
                                 "it has " + std::to_string(info.st_nlink) +
                                     " names (hard links), and the sorted file would take the place of this one "
                                     "only; sort a copy, or remove the other names first");
    mode = info.st_mode & 07777;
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

Status DataFile::openExisting(const std::string &name, int flags, const std::string &verb, const FolderLock &locks) {
    givenName = name;
    special = false;
    forReading = true;
    canExchange = exchangeNames;
    elements = -1;
    if (isReservedName(baseNameOf(name))) return reservedName(verb, name, baseNameOf(name));
    // O_NONBLOCK: opening a FIFO or a device must not wait; only a regular file is kept.
    const int fd = ::open(name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int openError = errno;
        if (openError == ENOENT && isDanglingLink(name)) return Status::fileError(verb, name, kDanglingLinkReason);
        if (openError == ENOENT || flags == O_RDONLY) return Status::fileError("read", name, std::strerror(openError));
        // Tell a file that cannot be read from one that can be read but not written.
        const int probe = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (probe < 0) return Status::fileError("read", name, std::strerror(errno));
        struct stat info {};
        const bool regular = ::fstat(probe, &info) == 0 && S_ISREG(info.st_mode);
        ::close(probe);
        if (!regular || openError == EISDIR)
            return Status::fileError(verb, name, notRegularFileReason(info.st_mode));
        return Status::fileError("write", name, std::strerror(openError));
    }
    current_.setName(name);
    current_.adopt(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        current_.release();
        return Status::fileError(verb, name, notRegularFileReason(info.st_mode));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Status status = locate(verb, true);
    if (status.isOk()) status = settle(verb, fd, locks, flags != O_RDONLY);
    if (!status.isOk()) current_.release();
    return status;
}

Status DataFile::openForSort(const std::string &name, const FolderLock &locks, const std::string &verb) {
    Status status = openExisting(name, O_RDWR, verb, locks);
    // Marks a sort killed at the wrong instant may have left on the data file itself.
    if (status.isOk()) unmarkSpare(current_);
    return status;
}

Status DataFile::openForReading(const std::string &name, const FolderLock &locks, const std::string &verb) {
    return openExisting(name, O_RDONLY, verb, locks);
}

Status DataFile::openForWrite(const std::string &name, const FolderLock &locks) {
    givenName = name;
    special = false;
    forReading = false;
    canExchange = exchangeNames;
    elements = -1;
    inherited = descriptorNamed(name);
    if (inherited >= 0) {
        special = true;
        if (::fcntl(inherited, F_GETFD) < 0) return Status::fileError("write", name, std::strerror(errno));
        return Status::ok();
    }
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
        if (status.isOk()) status = settle("write", fd, locks, true);
        if (!status.isOk()) current_.release();
        return status;
    }
    if (errno != ENOENT) return Status::fileError("write", name, std::strerror(errno));
    if (::lstat(name.c_str(), &info) == 0)
        return Status::fileError("write", name, kDanglingLinkReason);
    Status status = locate("write", false);
    if (!status.isOk()) return status;
    mode = newFileMode();
    if (!locks.holds(folderFd.get())) status = folderLock.holdOpen(folderFd.get(), folderOf(fullName));
    return status;
}

void DataFile::copyOwnership() {
    const int fd = next_.descriptor();
    struct stat info;
    if (current_.isOpen() && ::fstat(current_.descriptor(), &info) == 0) {
        mode = info.st_mode & 07777;
        // The owner and group where the process may give them (as root, or a group it belongs
        // to); then the permission bits, which a change of owner may clear.
        if (::fchown(fd, info.st_uid, info.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0) {
            // The process's own owner and group stay.
        }
    }
    ::fchmod(fd, mode);
}

Status DataFile::prepareNext() {
    if (next_.isOpen()) return Status::ok();
    // A generation's next version is the file the person asked for, and is named so.
    next_.setName(forReading ? spareShown : givenName);
    Status status = createSpare(next_, folderFd.get(), kSpareName, fullName, elements);
    if (status.isOk()) status = lockFile(next_.descriptor(), spareShown);
    if (!status.isOk()) {
        removeNext();
        return status;
    }
    copyOwnership();
    return Status::ok();
}

void DataFile::setElementCount(std::int64_t count) {
    elements = count;
    if (next_.isOpen()) markSpare(next_, fullName, elements);
}

Status DataFile::replace(bool sync, bool keepPrevious) {
    Status status = next_.checkClose();
    if (!status.isOk()) return status;
    const int folder = folderFd.get();
    if (sync && ::fdatasync(next_.descriptor()) != 0)
        return Status::fileError("write", next_.getName(), std::strerror(errno));
    if (!isUnder(kSpareName, next_.descriptor()))
        return Status::fileError("replace", givenName,
                                 quotedName(spareShown) + " was moved or replaced by another file meanwhile");
    const auto syncFolder = [&] {
        if (sync && ::fsync(folder) != 0) return Status::fileError("write", folderOf(fullName), std::strerror(errno));
        return Status::ok();
    };
    if (!current_.isOpen()) {
        // A new file: it must not take the place of one that appeared meanwhile.
        int renamed = ::renameat2(folder, kSpareName, folder, baseName.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && cannotExchange(errno)) {
            struct stat info;
            errno = EEXIST;
            if (::fstatat(folder, baseName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                renamed = ::renameat(folder, kSpareName, folder, baseName.c_str());
        }
        if (renamed != 0) {
            if (errno == EEXIST) return Status::fileError("write", givenName, "a file of that name appeared meanwhile");
            return Status::fileError("write", givenName, std::strerror(errno));
        }
        unmarkSpare(next_);
        current_ = std::move(next_);
        current_.setName(givenName);
        next_ = MyFile(spareShown);
        return syncFolder();
    }
    copyOwnership();
    if (!isUnder(baseName, current_.descriptor()))
        return Status::fileError("replace", givenName, "it was moved or replaced by another file meanwhile");
    // From here on the version replaced is a spare copy: marked so, should the sort be killed.
    markSpare(current_, fullName, elements);
    if (canExchange) {
        if (::renameat2(folder, kSpareName, folder, baseName.c_str(), RENAME_EXCHANGE) == 0) {
            const bool replacedMoved = isUnder(kSpareName, current_.descriptor());
            if (!replacedMoved || !isUnder(baseName, next_.descriptor())) {
                // Another file took the data file's place, or the next version's, since the
                // checks: the two names are exchanged back, and that file is left alone.
                ::renameat2(folder, kSpareName, folder, baseName.c_str(), RENAME_EXCHANGE);
                unmarkSpare(current_);
                return Status::fileError("replace", givenName,
                                         replacedMoved ? quotedName(spareShown) +
                                                             " was moved or replaced by another file meanwhile"
                                                       : "it was replaced by another file meanwhile");
            }
            std::swap(current_, next_);
            current_.setName(givenName);
            next_.setName(spareShown);
            unmarkSpare(current_);
            // The version replaced is written over next time, unless anyone else still reads it.
            if (!keepPrevious || !nobodyElseHolds(next_.descriptor())) status = removeNext();
            const Status synced = syncFolder();
            return status.isOk() ? synced : status;
        }
        if (!cannotExchange(errno)) {
            const int error = errno;
            unmarkSpare(current_);
            return Status::fileError("replace", givenName, std::strerror(error));
        }
        canExchange = false;
    }
    if (::renameat(folder, kSpareName, folder, baseName.c_str()) != 0) {
        const int error = errno;
        unmarkSpare(current_);
        return Status::fileError("replace", givenName, std::strerror(error));
    }
    if (!isUnder(baseName, next_.descriptor())) return keepReplaced();
    current_.release();
    current_ = std::move(next_);
    current_.setName(givenName);
    unmarkSpare(current_);
    next_ = MyFile(spareShown);
    return syncFolder();
}

Status DataFile::keepReplaced() {
    // Another file had taken the next version's name since the check, and the rename put it in
    // the data file's place. The version replaced has no name left, but is still held open: its
    // bytes go to a new spare copy under the next version's name, which the rename freed.
    const std::string what = "another file took the place of " + quotedName(spareShown) +
                             " meanwhile, and now stands under its name";
    MyFile copy(spareShown);
    Status status = createSpare(copy, folderFd.get(), kSpareName, fullName, elements);
    char block[1 << 16];
    for (off_t at = 0; status.isOk();) {
        const ssize_t got = ::pread(current_.descriptor(), block, sizeof block, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) status = Status::fileError("read", givenName, std::strerror(errno));
        if (got <= 0) break;
        if (const int error = writeAll(copy.descriptor(), block, static_cast<std::size_t>(got)))
            status = Status::fileError("write", spareShown, std::strerror(error));
        at += got;
    }
    if (status.isOk() && ::fsync(copy.descriptor()) != 0)
        status = Status::fileError("write", spareShown, std::strerror(errno));
    const Status closed = copy.release();
    if (status.isOk()) status = closed;
    current_.release();
    if (!status.isOk()) return Status::fileError("replace", givenName, what + "; " + status.message());
    return Status::fileError("replace", givenName, what + "; its elements are kept in " + quotedName(spareShown));
}

Status DataFile::removeNext() {
    if (!next_.isOpen()) return Status::ok();
    Status status;
    if (isUnder(kSpareName, next_.descriptor()) && ::unlinkat(folderFd.get(), kSpareName, 0) != 0)
        status = Status::fileError("remove", spareShown, std::strerror(errno));
    next_.release();
    next_ = MyFile(spareShown);
    return status;
}

Status DataFile::release() {
    const Status spare = next_.release();
    const Status data = current_.release();
    folderLock.release();
    folderFd.reset();
    return data.isOk() ? spare : data;
}

Status readWhole(MyFile &file, std::int64_t *elements) {
    std::int64_t count = 0;
    file.openRead();
    for (; !file.isEof(); ++count) file.skip();
    if (elements) *elements = count;
    return file.closeFile();
}
