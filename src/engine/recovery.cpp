#include "recovery.h"

#include "file.h"
#include "folderlock.h"
#include "myfile.h"
#include "passes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const char *const kAuxNames[2] = {File::kFirstAuxName, File::kSecondAuxName};

// What stands under the two auxiliary names.
struct AuxNames {
    bool exists[2] = {false, false};
    mode_t mode[2] = {0, 0};

    bool any() const { return exists[0] || exists[1]; }
    bool both() const { return exists[0] && exists[1]; }
    // The index of a name taken by something other than a regular file, or -1.
    int foreign() const {
        for (int i = 0; i < 2; ++i)
            if (exists[i] && !S_ISREG(mode[i])) return i;
        return -1;
    }
};

AuxNames lookAtAuxNames() {
    AuxNames names;
    for (int i = 0; i < 2; ++i) {
        struct stat info;
        if (lstat(kAuxNames[i], &info) == 0) {
            names.exists[i] = true;
            names.mode[i] = info.st_mode;
        }
    }
    return names;
}

std::string foreignMessage(const AuxNames &names, int index) {
    return quotedName(kAuxNames[index]) + " is " + describeFileKind(names.mode[index]) +
           ", which no sort made; move it out of the way: a sort creates its auxiliary files itself";
}

// "nmsort_1" and "nmsort_2", or the one of them that is there.
std::string whichAreThere(const AuxNames &names) {
    if (names.both()) return quotedName(kAuxNames[0]) + " and " + quotedName(kAuxNames[1]);
    return quotedName(kAuxNames[names.exists[0] ? 0 : 1]);
}

// Compares the bytes a writer produces with a file's bytes, as they come, in constant memory.
class ComparingSink : public ByteSink {
public:
    explicit ComparingSink(int descriptor) : fd(descriptor), block(new char[kBlock]) {
        struct stat info;
        size = fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    }

    int put(const char *data, std::size_t length) override {
        written += length;
        while (length > 0 && !differs && compared < size) {
            if (at == filled) {
                ssize_t got;
                do {
                    got = ::read(fd, block.get(), kBlock);
                } while (got < 0 && errno == EINTR);
                if (got <= 0) {
                    differs = true; // shorter than it said, or unreadable: no match
                    break;
                }
                at = 0;
                filled = static_cast<std::size_t>(got);
            }
            std::size_t n = std::min(length, filled - at);
            n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - compared));
            if (std::memcmp(data, block.get() + at, n) != 0) differs = true;
            data += n;
            length -= n;
            at += n;
            compared += n;
        }
        return 0;
    }

    // The file's bytes are the start of what was written, or all of it.
    bool fileIsPrefix() const { return !differs && size <= written; }
    bool fileIsWhole() const { return fileIsPrefix() && size == written; }
    std::uint64_t fileSize() const { return size; }

private:
    static constexpr std::size_t kBlock = 64 * 1024;
    int fd;
    std::unique_ptr<char[]> block;
    std::size_t at = 0, filled = 0;
    std::uint64_t size = 0, compared = 0, written = 0;
    bool differs = false;
};

// Appends what a writer produces to a file, leaving out the first `skip` bytes, which the file
// holds already.
class AppendingSink : public ByteSink {
public:
    AppendingSink(int descriptor, std::uint64_t skip) : fd(descriptor), toSkip(skip) {}

    int put(const char *data, std::size_t length) override {
        const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(length, toSkip));
        toSkip -= skipped;
        data += skipped;
        length -= skipped;
        while (length > 0) {
            const ssize_t put = ::write(fd, data, length);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return put < 0 ? errno : EIO;
            data += put;
            length -= static_cast<std::size_t>(put);
        }
        return 0;
    }

private:
    int fd;
    std::uint64_t toSkip;
};

// A descriptor that closes itself.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens a regular file for reading; Failed (with the file's name) otherwise.
Status openRegular(const std::string &name, int flags, int &fd) {
    fd = ::open(name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Status::fileError((flags & O_ACCMODE) == O_RDONLY ? "read" : "write", name, std::strerror(errno));
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        fd = -1;
        return Status::fileError("recover into", name, "it is not a regular file");
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return Status::ok();
}

// Merges the two auxiliary files, as the sort's merge pass does, into `sink`. False when either
// cannot be read to its end as whole numbers: then they are not what a merge starts from.
bool mergeAuxInto(ByteSink &sink, const std::string &dataName, Status *writeFailure) {
    MyFile first(kAuxNames[0]), second(kAuxNames[1]), out(dataName);
    first.openRead();
    second.openRead();
    out.openSink(sink);
    std::int64_t sections = 0;
    mergeSections(first, second, out, sections);
    const bool readable = first.closeFile().isOk() && second.closeFile().isOk();
    const Status written = out.closeFile();
    if (writeFailure) *writeFailure = written;
    return readable;
}

// Writes what merging the two auxiliary files gives to `fd`, but its first `skip` bytes, which
// the file holds already, and flushes the file to the disk.
Status writeMerge(int fd, std::uint64_t skip, const std::string &dataName) {
    AppendingSink rest(fd, skip);
    Status written;
    mergeAuxInto(rest, dataName, &written);
    if (written.isOk() && fdatasync(fd) != 0) written = Status::fileError("write", dataName, std::strerror(errno));
    return written;
}

// Distributes the data file, as the sort's distribution pass does, comparing what it writes with
// the two auxiliary files: true when each of them is the start of (or all of) what it would get.
// A distribution stops where the data file holds a bad token; so does this.
bool auxAreDistributionOf(const std::string &dataName) {
    int fds[2];
    for (int i = 0; i < 2; ++i)
        if (!openRegular(kAuxNames[i], O_RDONLY | O_NOFOLLOW, fds[i]).isOk()) {
            if (i == 1) ::close(fds[0]);
            return false;
        }
    Descriptor firstFd(fds[0]), secondFd(fds[1]);
    ComparingSink firstSink(firstFd.fd), secondSink(secondFd.fd);
    MyFile in(dataName), first(kAuxNames[0]), second(kAuxNames[1]);
    in.openRead();
    first.openSink(firstSink);
    second.openSink(secondSink);
    distributeSections(in, first, second);
    const Status read = in.closeFile();
    first.closeFile();
    second.closeFile();
    // A bad token ends a distribution as it ends this one; a file that cannot be read does not.
    if (!read.isOk() && read.reason().rfind("the number at byte ", 0) != 0) return false;
    return firstSink.fileIsPrefix() && secondSink.fileIsPrefix();
}

// True when the elements of the one auxiliary file appear in the data file in the same order
// (as they do after a merge that finished), so the data file holds every one of them.
bool auxIsSubsequenceOf(const std::string &auxName, const std::string &dataName) {
    MyFile part(auxName), whole(dataName);
    part.openRead();
    whole.openRead();
    while (!part.isEof()) {
        while (!whole.isEof() && whole.getLast() != part.getLast()) whole.skip();
        if (whole.isEof()) break;
        whole.skip();
        part.skip();
    }
    const bool matched = part.isEof();
    const bool readable = part.closeFile().isOk() && whole.closeFile().isOk();
    return matched && readable;
}

bool auxIsEmpty(int index) {
    struct stat info;
    return lstat(kAuxNames[index], &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

// Holds the folder and looks at the auxiliary names for recover or discard (`verb`): Ok with
// `names` filled in to go on, or the outcome to return (nothing there, the folder busy,
// something no sort made under a name).
Status lookBeforeActing(const std::string &verb, const std::string &file, FolderLock &lock, AuxNames &names,
                        bool &done) {
    done = true;
    Status status = lock.acquire(file);
    if (!status.isOk()) return status;
    names = lookAtAuxNames();
    if (!names.any())
        return Status::of(Status::Code::Ok, "there is nothing to " + verb + ": neither " + quotedName(kAuxNames[0]) +
                                                " nor " + quotedName(kAuxNames[1]) + " is here");
    if (const int index = names.foreign(); index >= 0)
        return Status::of(Status::Code::Failed, "cannot " + verb + ": " + foreignMessage(names, index), kAuxNames[index]);
    done = false;
    return Status::ok();
}

// True when "nmsort_1" carries the mark of a distribution under way: the auxiliary files are
// being written over, and the data file holds every element.
bool distributionUnderway() {
    return ::lgetxattr(kAuxNames[0], File::kDistributingMark, nullptr, 0) >= 0;
}

// The value of the mark that "nmsort_1" carries while a merge writes over a data file: that
// file's identity. Nothing when there is no such mark.
std::optional<std::string> mergeUnderway() {
    char value[128];
    const ssize_t size = ::lgetxattr(kAuxNames[0], File::kMergingMark, value, sizeof value);
    if (size >= 0) return std::string(value, static_cast<std::size_t>(size));
    if (errno == ERANGE) return std::string("?"); // longer than any identity: names no file here
    return std::nullopt;
}

// Removes the auxiliary files, "nmsort_1" last: a mark on it speaks for both until it goes.
Status removeAux(const AuxNames &names) {
    for (int i = 1; i >= 0; --i)
        if (names.exists[i] && ::unlink(kAuxNames[i]) != 0 && errno != ENOENT)
            return Status::fileError("remove", kAuxNames[i], std::strerror(errno));
    return Status::ok();
}

} // namespace

Status checkAuxiliaryNames(const std::string &what) {
    const AuxNames names = lookAtAuxNames();
    if (!names.any()) return Status::ok();
    if (const int index = names.foreign(); index >= 0)
        return Status::of(Status::Code::Failed, "cannot " + what + ": " + foreignMessage(names, index), kAuxNames[index]);
    const std::string are = names.both() ? " are" : " is";
    return Status::of(Status::Code::Leftovers,
                      "cannot " + what + ": " + whichAreThere(names) + are +
                          " left over from a sort that did not finish and may hold the only copy of some of its "
                          "elements",
                      kAuxNames[names.exists[0] ? 0 : 1]);
}

Status recoverLeftovers(const std::string &dataName) {
    FolderLock lock;
    AuxNames names;
    bool done = false;
    Status status = lookBeforeActing("recover", dataName, lock, names, done);
    if (done) return status;

    int dataFd = -1;
    status = openRegular(dataName, O_RDONLY, dataFd);
    if (!status.isOk()) return status;
    Descriptor data(dataFd);
    const std::string there = whichAreThere(names);
    const std::string leftOver = quotedName(dataName) + " holds all its elements; the left-over " + there +
                                 (names.both() ? " are removed" : " is removed");

    // Where "nmsort_1" and "nmsort_2" come from a sort of another file.
    const auto notTheirs = [&] {
        return Status::of(Status::Code::Failed,
                          "cannot recover into " + quotedName(dataName) + ": " + there +
                              (names.both() ? " do" : " does") +
                              " not belong to it but to another file that was being sorted here; nothing was "
                              "changed. If that file was being rewritten, " +
                              (names.both() ? "the two together hold" : "it holds") +
                              " every one of its elements: keep them with \"cat " +
                              (names.both() ? std::string(kAuxNames[0]) + " " + kAuxNames[1]
                                            : std::string(kAuxNames[names.exists[0] ? 0 : 1])) +
                              " > FILE\", which the sort reads as it is, then remove them",
                          dataName);
    };
    const std::string completed = "completed " + quotedName(dataName) + " from " + there +
                                  ", which are removed: it holds all its elements again, maybe not yet in order";

    if (names.exists[0] && distributionUnderway()) {
        // A distribution cut short, with the auxiliary files half written over: the data file
        // is as it was before that pass.
        status = removeAux(names);
        if (!status.isOk()) return status;
        return Status::of(Status::Code::Ok, leftOver);
    }
    if (const std::optional<std::string> target = names.exists[0] ? mergeUnderway() : std::nullopt) {
        // A merge cut short while it wrote over a data file, which then holds new bytes followed
        // by stale ones; the auxiliary files hold every element. Only that very file is rewritten.
        if (!names.both()) {
            return Status::of(Status::Code::Failed,
                              "cannot recover into " + quotedName(dataName) + ": " + quotedName(kAuxNames[0]) +
                                  " was being merged with " + quotedName(kAuxNames[1]) +
                                  ", which is gone; nothing was changed",
                              dataName);
        }
        if (*target != fileIdentity(data.fd)) return notTheirs();
        ComparingSink compare(data.fd);
        if (!mergeAuxInto(compare, dataName, nullptr))
            return Status::of(Status::Code::Failed,
                              "cannot recover into " + quotedName(dataName) + ": " + there +
                                  " cannot be read to their end as whole numbers; nothing was changed",
                              dataName);
        if (!compare.fileIsWhole()) {
            int rewriteFd = -1;
            status = openRegular(dataName, O_WRONLY, rewriteFd);
            if (!status.isOk()) return status;
            Descriptor rewrite(rewriteFd);
            if (*target != fileIdentity(rewrite.fd)) return notTheirs();
            const Status written = ::ftruncate(rewrite.fd, 0) == 0
                                       ? writeMerge(rewrite.fd, 0, dataName)
                                       : Status::fileError("write", dataName, std::strerror(errno));
            if (!written.isOk()) return written.withNote("; the elements are still kept in " + there);
        }
        // The mark first: from here on the files speak for themselves.
        if (::lremovexattr(kAuxNames[0], File::kMergingMark) != 0)
            return Status::fileError("write", kAuxNames[0], std::strerror(errno));
        status = removeAux(names);
        if (!status.isOk()) return status;
        return Status::of(Status::Code::Ok, completed);
    }
    if (names.both()) {
        // A merge cut short: the data file holds the start of what merging them writes.
        ComparingSink compare(data.fd);
        if (mergeAuxInto(compare, dataName, nullptr) && compare.fileIsPrefix()) {
            if (!compare.fileIsWhole()) {
                int appendFd = -1;
                status = openRegular(dataName, O_WRONLY | O_APPEND, appendFd);
                if (!status.isOk()) return status;
                Descriptor append(appendFd);
                const Status written = writeMerge(append.fd, compare.fileSize(), dataName);
                if (!written.isOk())
                    return written.withNote("; the elements are still kept in " + there);
                status = removeAux(names);
                if (!status.isOk()) return status;
                return Status::of(Status::Code::Ok, completed);
            }
            status = removeAux(names);
            if (!status.isOk()) return status;
            return Status::of(Status::Code::Ok, leftOver);
        }
        // A distribution cut short: the data file is as it was before that pass. Or one cut
        // before it began, between emptying the first file and the second, which still holds
        // what the merge before took from it: when one file is empty, the other's elements in
        // the data file, in order, are all there is to find.
        if (auxAreDistributionOf(dataName) || (auxIsEmpty(0) && auxIsSubsequenceOf(kAuxNames[1], dataName)) ||
            (auxIsEmpty(1) && auxIsSubsequenceOf(kAuxNames[0], dataName))) {
            status = removeAux(names);
            if (!status.isOk()) return status;
            return Status::of(Status::Code::Ok, leftOver);
        }
    } else if (auxIsSubsequenceOf(kAuxNames[names.exists[0] ? 0 : 1], dataName)) {
        // The clean-up of a finished sort cut short: one file was removed already.
        status = removeAux(names);
        if (!status.isOk()) return status;
        return Status::of(Status::Code::Ok, leftOver);
    }
    return notTheirs();
}

Status discardLeftovers() {
    FolderLock lock;
    AuxNames names;
    bool done = false;
    Status status = lookBeforeActing("discard", File::kDataName, lock, names, done);
    if (done) return status;
    status = removeAux(names);
    if (!status.isOk()) return status;
    return Status::of(Status::Code::Ok, "removed " + whichAreThere(names));
}
