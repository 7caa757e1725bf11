// DataFile: opening the data file for a sort, preparing, marking and replacing its next version,
// and reading a file whole to count its elements.

#include "datafile.h"

#include "attributes.h"
#include "names.h"
#include "openers.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

Status reservedName(const std::string &verb, const std::string &name, const std::string &baseName) {
    return Status::fileError(verb, name, "the name " + quotedName(baseName) + " is kept for the sort's own files");
}

bool cannotExchange(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// True for the failures of link() on a file system that makes no hard links.
bool cannotLink(int error) { return error == EPERM || error == EACCES || error == EOPNOTSUPP || error == ENOSYS; }

// "\"a\"", "\"a\" and \"b\"", "\"a\", \"b\" and \"c\"".
std::string listOfNames(const std::vector<std::string> &names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += quotedName(names[i]);
    }
    return text;
}

} // namespace

// Writing to such a descriptor must go through it as it is: opened again by the name, a file it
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

void markSpare(MyFile &file, const std::string &dataName, std::int64_t elements) {
    // A file system that keeps no extended attributes leaves it unmarked: it is then not known
    // for a spare copy after a crash, and a person decides.
    file.setMark(kSpareMark, dataName);
    if (elements >= 0) file.setMark(kElementsMark, std::to_string(elements));
}

int unmarkSpare(MyFile &file) {
    int failure = 0;
    for (const char *mark : {kSpareMark, kElementsMark})
        if (!file.clearMark(mark) && errno != ENODATA && errno != ENOTSUP && failure == 0) failure = errno;
    return failure;
}

void DataFile::unmarkData(MyFile &file) {
    const int failure = unmarkSpare(file);
    marksLeft = failure == 0 ? Status::ok()
                             : Status::fileError("take the marks of a spare copy off", givenName, std::strerror(failure));
}

Status createSpare(MyFile &file, int folder, const std::string &baseName, const std::string &dataName,
                   std::int64_t elements, mode_t mode) {
#ifdef O_TMPFILE
    const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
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
    Status status = file.createIn(folder, baseName, mode);
    if (status.isOk()) markSpare(file, dataName, elements);
    return status;
}

void DataFile::Descriptor::reset(int value) {
    if (fd >= 0) ::close(fd);
    fd = value;
}

void DataFile::useExchange(bool exchange) { exchangeNames = exchange; }

Status DataFile::locate(const std::string &verb, bool mustExist, bool replacing) {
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
    const std::string shownFolder = realPathOf(givenFolder) == folderReal ? givenFolder : folderReal;
    spareShown = joinName(shownFolder, kSpareName);
    previousShown = joinName(shownFolder, kPreviousName);
    const int fd = ::open(folderReal.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Status::fileError("open the folder", folderReal, std::strerror(errno));
    folderFd.reset(fd);
    // Refused before any pass where the file is to be replaced: a sort would find out at its
    // first replace.
    if (replacing)
        if (const std::string locked = folderUnchangeableReason(fd); !locked.empty())
            return Status::fileError(verb, givenName, locked);
    return Status::ok();
}

std::string DataFile::replaceFailure(int error) const {
    if (error == EPERM) {
        std::string reason = current_.isOpen() ? unreplaceableReason(current_.descriptor()) : std::string();
        if (reason.empty()) reason = folderUnchangeableReason(folderFd.get());
        if (!reason.empty()) return reason;
    }
    return std::strerror(error);
}

bool DataFile::isUnder(const std::string &name, int fd) const {
    struct stat there, held;
    return ::fstatat(folderFd.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
           sameFile(there, held);
}

Status DataFile::settle(const std::string &verb, int fd, const FolderLock &locks, bool alone) {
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
                          "another sort, generation or benchmark (or another program) is at work on " + quotedName(givenName) +
                              "; try again when it has finished",
                          givenName);
    struct stat info;
    if (::fstat(fd, &info) != 0) return Status::fileError(verb, givenName, std::strerror(errno));
    if (alone && info.st_nlink > 1) {
        // A sort or a generation killed in the instant a replace gives the file a second name of
        // the engine's own beside it (kPreviousName, or kSpareName for a new file) leaves that
        // name: it holds this very file, and goes.
        for (const char *own : {kPreviousName, kSpareName})
            if (isUnder(own, fd)) ::unlinkat(folderFd.get(), own, 0);
        if (::fstat(fd, &info) != 0) return Status::fileError(verb, givenName, std::strerror(errno));
        // A FUSE file system's kernel side keeps a file's attributes for a while (a second, as a
        // rule): right after the engine's own second name went, it may still count two. It is
        // asked again once what it keeps has expired.
        struct statfs system;
        constexpr long kFuseMagic = 0x65735546;
        if (info.st_nlink > 1 && ::fstatfs(fd, &system) == 0 && static_cast<long>(system.f_type) == kFuseMagic)
            for (int tries = 0; tries < 15 && info.st_nlink > 1; ++tries) {
                ::usleep(100000);
                if (::fstat(fd, &info) != 0) return Status::fileError(verb, givenName, std::strerror(errno));
            }
    }
    if (alone && info.st_nlink > 1)
        return Status::fileError(verb, givenName,
                                 "it has " + std::to_string(info.st_nlink) +
                                     " names (hard links), and the sorted file would take the place of this one "
                                     "only; sort a copy, or remove the other names first");
    return Status::ok();
}

namespace {

// Where a file could not be opened for writing (`error`), what makes it refuse even its owner and
// root: an immutable or append-only file, which no new version can replace either. Empty for
// another cause.
std::string unwritableReason(const std::string &name, int error) {
    if (error != EPERM) return std::string();
    const int probe = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) return std::string();
    const std::string reason = unreplaceableReason(probe);
    ::close(probe);
    return reason;
}

} // namespace

Status DataFile::openExisting(const std::string &name, int flags, const std::string &verb, const FolderLock &locks) {
    givenName = name;
    watching = false;
    marksLeft = Status::ok();
    this->verb = verb;
    leftBehind = Status::ok();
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
        // An immutable or append-only file: what the work cannot do to it.
        if (const std::string reason = unwritableReason(name, openError); !reason.empty())
            return Status::fileError(verb, name, reason);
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
    Status status = locate(verb, true, flags != O_RDONLY);
    if (status.isOk()) status = settle(verb, fd, locks, flags != O_RDONLY);
    if (!status.isOk()) current_.release();
    return status;
}

Status DataFile::openForSort(const std::string &name, const FolderLock &locks, const std::string &verb) {
    Status status = openExisting(name, O_RDWR, verb, locks);
    // Marks a sort killed at the wrong instant may have left on the data file itself.
    if (status.isOk()) unmarkSpare(current_);
    if (status.isOk()) noteSeen();
    return status;
}

const char *const DataFile::kChangedMeanwhile =
    "another program wrote it meanwhile; it is left as that program left it";
const char *const DataFile::kWrittenElsewhere =
    "another program has it open for writing, and what that program wrote once a sorted version had taken its "
    "place would be lost; it is left as it is";

void DataFile::noteSeen() {
    watching = ::fstat(current_.descriptor(), &seen) == 0;
}

// Written, not only given other attributes, which the next version takes over: its size or its
// time of last change differ.
bool DataFile::writtenSinceSeen() const {
    struct stat now;
    if (!watching || ::fstat(current_.descriptor(), &now) != 0) return false;
    return now.st_size != seen.st_size || now.st_mtim.tv_sec != seen.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != seen.st_mtim.tv_nsec;
}

bool DataFile::untouchedSinceSeen() const {
    struct stat now;
    return watching && ::fstat(current_.descriptor(), &now) == 0 && untouchedBetween(seen, now);
}

Status DataFile::openForReading(const std::string &name, const FolderLock &locks, const std::string &verb) {
    return openExisting(name, O_RDONLY, verb, locks);
}

Status DataFile::openForWrite(const std::string &name, const FolderLock &locks) {
    givenName = name;
    watching = false;
    marksLeft = Status::ok();
    verb = "write";
    leftBehind = Status::ok();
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
        if (fd < 0) {
            const int error = errno;
            const std::string reason = unwritableReason(name, error);
            return Status::fileError("write", name, reason.empty() ? std::strerror(error) : reason);
        }
        current_.setName(name);
        current_.adopt(fd);
        Status status = locate("write", true, true);
        if (status.isOk()) status = settle("write", fd, locks, true);
        if (!status.isOk()) current_.release();
        return status;
    }
    if (errno != ENOENT) return Status::fileError("write", name, std::strerror(errno));
    if (::lstat(name.c_str(), &info) == 0)
        return Status::fileError("write", name, kDanglingLinkReason);
    Status status = locate("write", false, true);
    if (!status.isOk()) return status;
    if (!locks.holds(folderFd.get())) status = folderLock.holdOpen(folderFd.get(), folderOf(fullName));
    return status;
}

Status DataFile::passAttributes(bool toBeWritten) {
    // A new file has what its folder gives any new file (prepareNext).
    if (!current_.isOpen()) return Status::ok();
    const std::string failure = keepAttributes(current_.descriptor(), next_.descriptor(), toBeWritten);
    if (!failure.empty()) return Status::fileError(verb, givenName, failure);
    return Status::ok();
}

Status DataFile::prepareNext() {
    if (next_.isOpen()) return Status::ok();
    if (!leftBehind.isOk()) return leftBehind;
    // A generation's next version is the file the person asked for, and is named so.
    next_.setName(forReading ? spareShown : givenName);
    // A new file is made as any program makes one (open with 0666): the umask, or the folder's
    // default access control list, which the umask does not narrow, gives its permissions.
    // Computing the bits from the umask instead would ignore that list.
    Status status =
        createSpare(next_, folderFd.get(), kSpareName, fullName, elements, current_.isOpen() ? 0600 : 0666);
    if (status.isOk()) status = lockFile(next_.descriptor(), spareShown);
    if (status.isOk() && current_.isOpen())
        if (const std::string conflict = folderProjectConflict(folderFd.get(), current_.descriptor()); !conflict.empty())
            status = Status::fileError(verb, givenName, conflict);
    if (status.isOk() && forReading && current_.isOpen() && writtenElsewhere(current_.descriptor(), baseName))
        status = Status::fileError(verb, givenName, kWrittenElsewhere);
    if (status.isOk()) status = passAttributes(true);
    if (!status.isOk()) removeNext();
    return status;
}

std::string DataFile::leftNote(const std::vector<std::string> &left, const std::string &reason) const {
    if (left.empty()) return std::string();
    return listOfNames(left) + " could not be removed (" + reason + "); the next sort or generation of " +
           quotedName(givenName) + " removes " + (left.size() > 1 ? "them" : "it");
}

Status DataFile::doneButLeft(const std::string &done, const std::vector<std::string> &left,
                             const std::string &reason) const {
    if (left.empty() && !marksLeft.isOk())
        return Status::of(Status::Code::Ok,
                          quotedName(givenName) + " " + done + ", but the marks of a spare copy could not be taken off it (" +
                              marksLeft.reason() + "); the next sort or generation of " + quotedName(givenName) +
                              " takes them off",
                          givenName);
    if (left.empty()) return Status::ok();
    return Status::of(Status::Code::Ok, quotedName(givenName) + " " + done + ", but " + leftNote(left, reason),
                      left.front());
}

void DataFile::setElementCount(std::int64_t count) {
    elements = count;
    if (next_.isOpen()) markSpare(next_, fullName, elements);
}

Status DataFile::replace(bool sync, bool keepPrevious) {
    Status status = next_.checkClose();
    if (!status.isOk()) return status;
    if (sync && ::fdatasync(next_.descriptor()) != 0)
        return Status::fileError("write", next_.getName(), std::strerror(errno));
    if (!isUnder(kSpareName, next_.descriptor()))
        return Status::fileError("replace", givenName,
                                 quotedName(spareShown) + " was moved or replaced by another file meanwhile");
    if (!current_.isOpen()) return placeNew(sync);
    if (writtenSinceSeen()) return Status::fileError(verb, givenName, kChangedMeanwhile);
    // Opened for writing since the sort began: what that program writes would be lost.
    if (forReading && writtenElsewhere(current_.descriptor(), baseName)) return Status::fileError(verb, givenName, kWrittenElsewhere);
    status = passAttributes();
    if (!status.isOk()) return status;
    // From here on the version replaced is a spare copy: marked so, should the sort be killed.
    markSpare(current_, fullName, elements);
    if (!isUnder(baseName, current_.descriptor())) {
        unmarkSpare(current_);
        return Status::fileError("replace", givenName, "it was moved or replaced by another file meanwhile");
    }
    if (canExchange) {
        bool settled = false;
        status = exchangeVersions(sync, keepPrevious, settled);
        if (settled) return status;
        canExchange = false;
    }
    return renameOver(sync);
}

Status DataFile::syncFolder(bool sync) const {
    if (sync && ::fsync(folderFd.get()) != 0) return Status::fileError("write", folderOf(fullName), std::strerror(errno));
    return Status::ok();
}

// A new file: it must not take the place of one that appeared meanwhile.
Status DataFile::placeNew(bool sync) {
    const int folder = folderFd.get();
    int renamed = ::renameat2(folder, kSpareName, folder, baseName.c_str(), RENAME_NOREPLACE);
    bool linked = false;
    if (renamed != 0 && cannotExchange(errno)) {
        // Where rename cannot be told so: a second name, which link never puts in the place
        // of another file, then the first one goes.
        renamed = ::linkat(folder, kSpareName, folder, baseName.c_str(), 0);
        linked = renamed == 0;
        if (renamed != 0 && cannotLink(errno)) {
            // No hard links either: the name is looked at first, and a file that appears
            // between the look and the rename is replaced.
            struct stat info;
            errno = EEXIST;
            if (::fstatat(folder, baseName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                renamed = ::renameat(folder, kSpareName, folder, baseName.c_str());
        }
    }
    if (renamed != 0) {
        if (errno == EEXIST) return Status::fileError("write", givenName, "a file of that name appeared meanwhile");
        return Status::fileError("write", givenName, std::strerror(errno));
    }
    if (linked && !isUnder(baseName, next_.descriptor())) {
        // Another file had taken the next version's name since the check: it keeps that
        // name only, and the work fails.
        struct stat spare, made;
        if (::fstatat(folder, kSpareName, &spare, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::fstatat(folder, baseName.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(spare, made))
            ::unlinkat(folder, baseName.c_str(), 0);
        return Status::fileError("write", givenName,
                                 quotedName(spareShown) + " was moved or replaced by another file meanwhile");
    }
    unmarkData(next_);
    if (linked && isUnder(kSpareName, next_.descriptor()) && ::unlinkat(folder, kSpareName, 0) != 0)
        leftBehind = Status::fileError("remove", spareShown, std::strerror(errno));
    current_ = std::move(next_);
    current_.setName(givenName);
    next_ = MyFile(spareShown);
    return syncFolder(sync);
}

// The two names exchanged in one step. `settled` is false when the file system cannot exchange
// names, and the work is left to renameOver.
Status DataFile::exchangeVersions(bool sync, bool keepPrevious, bool &settled) {
    const int folder = folderFd.get();
    settled = true;
    if (::renameat2(folder, kSpareName, folder, baseName.c_str(), RENAME_EXCHANGE) == 0) {
        // Another file took the data file's place, or the next version's, since the checks, or
        // another program wrote the data file in the instant between the look before and the
        // exchange: the two names are exchanged back, and that file is left as it is.
        Status failure;
        if (!isUnder(kSpareName, current_.descriptor()))
            failure = Status::fileError("replace", givenName, "it was replaced by another file meanwhile");
        else if (!isUnder(baseName, next_.descriptor()))
            failure = Status::fileError("replace", givenName,
                                        quotedName(spareShown) + " was moved or replaced by another file meanwhile");
        else if (writtenSinceSeen())
            failure = Status::fileError(verb, givenName, kChangedMeanwhile);
        if (!failure.isOk()) {
            ::renameat2(folder, kSpareName, folder, baseName.c_str(), RENAME_EXCHANGE);
            unmarkSpare(current_);
            return failure;
        }
        std::swap(current_, next_);
        current_.setName(givenName);
        next_.setName(spareShown);
        writeWithoutWaiting(next_.descriptor());
        unmarkData(current_);
        if (watching) noteSeen();
        // The version replaced is written over next time, unless anyone else still reads it.
        // Should it stay for want of a removal, the work is done all the same.
        if (!keepPrevious || !nobodyElseHolds(next_.descriptor())) leftBehind = removeNext();
        return syncFolder(sync);
    }
    if (!cannotExchange(errno)) {
        const int error = errno;
        unmarkSpare(current_);
        return Status::fileError("replace", givenName, replaceFailure(error));
    }
    settled = false;
    return Status::ok();
}

// The next version renamed over the data file, where names cannot be exchanged.
Status DataFile::renameOver(bool sync) {
    const int folder = folderFd.get();
    // A plain rename puts the next version over whatever stands under the data file's name at
    // that instant. The file there takes a second name first, by the file system itself (not from
    // what this process last saw of the folder, which a network file system may have kept for
    // seconds): should it be another file than the one sorted, saved there meanwhile, the replace
    // stops and that file stays. Only a file saved between the link and the rename is lost.
    bool linked = false;
    if (::linkat(folder, baseName.c_str(), folder, kPreviousName, 0) == 0) {
        linked = true;
        if (!isUnder(kPreviousName, current_.descriptor())) {
            ::unlinkat(folder, kPreviousName, 0);
            unmarkSpare(current_);
            return Status::fileError("replace", givenName, "it was replaced by another file meanwhile");
        }
    } else if (!cannotLink(errno)) {
        const int error = errno;
        unmarkSpare(current_);
        if (error == ENOENT)
            return Status::fileError("replace", givenName, "it was moved or replaced by another file meanwhile");
        if (error == EEXIST)
            return Status::fileError("replace", givenName, quotedName(previousShown) + " appeared meanwhile");
        return Status::fileError("replace", givenName, replaceFailure(error));
    }
    if (::renameat(folder, kSpareName, folder, baseName.c_str()) != 0) {
        const int error = errno;
        if (linked && isUnder(kPreviousName, current_.descriptor())) ::unlinkat(folder, kPreviousName, 0);
        unmarkSpare(current_);
        return Status::fileError("replace", givenName, replaceFailure(error));
    }
    if (!isUnder(baseName, next_.descriptor())) return keepReplaced(linked);
    if (linked && isUnder(kPreviousName, current_.descriptor()) && ::unlinkat(folder, kPreviousName, 0) != 0)
        leftBehind = Status::fileError("remove", previousShown, std::strerror(errno));
    current_.release();
    current_ = std::move(next_);
    current_.setName(givenName);
    unmarkData(current_);
    if (watching) noteSeen();
    next_ = MyFile(spareShown);
    return syncFolder(sync);
}

Status DataFile::keepReplaced(bool linked) {
    // Another file had taken the next version's name since the check, and the rename put it in
    // the data file's place. The version replaced is a spare copy under its second name, or, where
    // it has none, is still held open: its bytes go to a new spare copy under the next version's
    // name, which the rename freed.
    const std::string what = "another file took the place of " + quotedName(spareShown) +
                             " meanwhile, and now stands under its name";
    if (linked) {
        current_.release();
        return Status::fileError("replace", givenName, what + "; its elements are kept in " + quotedName(previousShown));
    }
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
    struct stat there, held;
    if (::fstat(next_.descriptor(), &held) == 0) {
        // A name that cannot even be looked at may still hold it.
        if (::fstatat(folderFd.get(), kSpareName, &there, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) status = Status::fileError("remove", spareShown, std::strerror(errno));
        } else if (sameFile(there, held) && ::unlinkat(folderFd.get(), kSpareName, 0) != 0 && errno != ENOENT) {
            status = Status::fileError("remove", spareShown, std::strerror(errno));
        }
    }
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
