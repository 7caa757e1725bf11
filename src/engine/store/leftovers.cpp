// Settling leftovers: spare copies known by their marks to be this data file's, removed only
// while the data file reads whole; anything else refused, named.

#include "leftovers.h"

#include "datafile.h"
#include "folderlock.h"
#include "names.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// The mark an earlier version of the program set on "nmsort_1" while it rewrote a data file in
// place: that file then lacked elements, which only the auxiliary files held.
constexpr const char *kInPlaceMergeMark = "user.nmsort.merging";

// A file found under one of the engine's names.
struct Leftover {
    int folder;           // the working folder, or the data file's folder
    std::string baseName; // its name in that folder
    std::string shown;    // its name for a person
    struct stat info;
};

// The auxiliary names of the working folder `work` (named `workShown`), then the next version's
// name in `folder` (shown as `spareShown`) and the name the replaced version takes there for an
// instant, that something stands under.
std::vector<Leftover> findLeftovers(int work, const std::string &workShown, int folder, const std::string &spareShown) {
    std::vector<Leftover> found;
    const auto look = [&](int where, const std::string &baseName, const std::string &shown) {
        Leftover leftover{where, baseName, shown, {}};
        if (::fstatat(where, baseName.c_str(), &leftover.info, AT_SYMLINK_NOFOLLOW) == 0) found.push_back(leftover);
    };
    for (int i = 0; i < kMaxAuxFiles; ++i) look(work, auxName(i), joinName(workShown, auxName(i)));
    if (folder != -1) {
        look(folder, kSpareName, spareShown);
        look(folder, kPreviousName, joinName(folderOf(spareShown), kPreviousName));
    }
    return found;
}

// "\"nmsort_1\"", "\"nmsort_1\" and \"nmsort_2\"", "\"a\", \"b\" and \"c\"".
std::string listOf(const std::vector<Leftover> &leftovers) {
    std::string text;
    for (std::size_t i = 0; i < leftovers.size(); ++i) {
        if (i > 0) text += i + 1 == leftovers.size() ? " and " : ", ";
        text += quotedName(leftovers[i].shown);
    }
    return text;
}

std::string areOrIs(const std::vector<Leftover> &leftovers) { return leftovers.size() > 1 ? " are" : " is"; }

// Something no sort made under one of the names: a Failed status for `what`; Ok when there is none.
Status refuseForeign(const std::string &what, const std::vector<Leftover> &leftovers) {
    for (const Leftover &leftover : leftovers)
        if (!S_ISREG(leftover.info.st_mode))
            return Status::of(Status::Code::Failed,
                              "cannot " + what + ": " + quotedName(leftover.shown) + " is " +
                                  describeFileKind(leftover.info.st_mode) +
                                  ", which no sort made; move it out of the way: a sort creates its files itself",
                              leftover.shown);
    return Status::ok();
}

// The value of the extended attribute `mark` on a leftover; false when it has none (or cannot be
// read). Should another file have taken the name since it was found, removeAll leaves that one.
bool markOf(const Leftover &leftover, const char *mark, std::string &value) {
    const int fd = ::openat(leftover.folder, leftover.baseName.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[4096];
    const ssize_t size = ::fgetxattr(fd, mark, text, sizeof text);
    ::close(fd);
    if (size < 0) return false;
    value.assign(text, static_cast<std::size_t>(size));
    return true;
}

// What the marks of the leftovers say of the data file they are copies of.
struct Copies {
    bool allMarked = true;     // every one is marked as a copy of some file
    std::string otherFile;     // a file other than this one that one of them is marked for
    std::int64_t elements = -1; // the element count one of them gives, if any
    bool agree = true;         // they give no two different counts
};

Copies copiesOf(const std::vector<Leftover> &leftovers, const std::string &dataName) {
    Copies copies;
    for (const Leftover &leftover : leftovers) {
        std::string value;
        if (!markOf(leftover, kSpareMark, value)) {
            copies.allMarked = false;
            continue;
        }
        if (value != dataName) copies.otherFile = value;
        if (markOf(leftover, kElementsMark, value)) {
            const std::int64_t count = std::strtoll(value.c_str(), nullptr, 10);
            if (copies.elements >= 0 && count != copies.elements) copies.agree = false;
            copies.elements = count;
        }
    }
    return copies;
}

// Why the data file, read through `file`, is not as its copies say it should be; empty when it
// reads whole and holds the number of elements they give.
std::string notAsCopiesSay(MyFile &file, const Copies &copies) {
    std::int64_t elements = 0;
    const Status whole = readWhole(file, &elements);
    if (!whole.isOk()) return "does not read whole (" + whole.reason() + ")";
    if (!copies.agree) return "has copies that disagree on its number of elements";
    if (copies.elements >= 0 && elements != copies.elements)
        return "holds " + std::to_string(elements) + " elements where every version of it held " +
               std::to_string(copies.elements);
    return std::string();
}

// True when a leftover holds nothing but what a file of elements is made of (digits, signs, white
// space), as every spare copy does, even one cut short in the middle of a number or written over
// part of an older one.
bool holdsOnlyNumbers(const Leftover &leftover) {
    const int fd = ::openat(leftover.folder, leftover.baseName.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    char block[1 << 16];
    bool numbers = true;
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            numbers = numbers && got == 0;
            break;
        }
        for (ssize_t i = 0; i < got && numbers; ++i) {
            const unsigned char c = static_cast<unsigned char>(block[i]);
            numbers = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == ' ' || (c >= '\t' && c <= '\r');
        }
        if (!numbers) break;
    }
    ::close(fd);
    return numbers;
}

// Removes each leftover that is still the file that was found.
Status removeAll(const std::vector<Leftover> &leftovers) {
    for (const Leftover &leftover : leftovers) {
        struct stat info;
        if (::fstatat(leftover.folder, leftover.baseName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            info.st_dev != leftover.info.st_dev || info.st_ino != leftover.info.st_ino)
            continue;
        if (::unlinkat(leftover.folder, leftover.baseName.c_str(), 0) != 0 && errno != ENOENT)
            return Status::fileError("remove", leftover.shown, std::strerror(errno));
    }
    return Status::ok();
}

} // namespace

Status settleLeftovers(const std::string &what, DataFile &data, int work, const std::string &workShown) {
    const std::vector<Leftover> found =
        findLeftovers(work, workShown, data.isSpecial() ? -1 : data.folder(), data.nextName());
    if (found.empty()) return Status::ok();
    Status status = refuseForeign(what, found);
    if (!status.isOk()) return status;
    const std::string leftOver = "cannot " + what + ": " + listOf(found) + areOrIs(found) +
                                 " left over from a sort or a generation that did not finish";
    const Copies copies = copiesOf(found, data.realName());
    if (data.isSpecial() || !copies.allMarked || !copies.otherFile.empty())
        return Status::of(Status::Code::Leftovers,
                          leftOver + (found.size() > 1 ? ", and they are not known to be spare copies of "
                                                       : ", and it is not known to be a spare copy of ") +
                              quotedName(data.name()),
                          found.front().shown);
    const std::string copyOf = found.size() > 1 ? ": spare copies of " : ": a spare copy of ";
    if (!data.exists()) {
        // Copies of a file that is gone: what a generation or the first pass of a sort left is
        // only partial; a count says a sort had begun to replace it, and a person decides.
        if (copies.elements >= 0)
            return Status::of(Status::Code::Leftovers, leftOver + copyOf + quotedName(data.name()) + ", which is gone",
                              found.front().shown);
        return removeAll(found);
    }
    // The data file is read through its own descriptor where the sort holds it for reading.
    MyFile probe(data.name());
    const std::string wrong = notAsCopiesSay(data.readable() ? data.current() : probe, copies);
    if (!wrong.empty())
        return Status::of(Status::Code::Leftovers, leftOver + copyOf + quotedName(data.name()) + ", which " + wrong,
                          found.front().shown);
    return removeAll(found);
}

namespace {

// The failure of work on the spare copies (`what`: "sort \"tmp\"") that ran out of memory;
// nothing was removed.
Status outOfMemory(const std::string &what) {
    return Status::of(Status::Code::Failed, "cannot " + what + ": not enough memory for looking at the spare copies");
}

Status settleNamed(const std::string &what, const std::string &dataName) {
    FolderLock lock;
    Status status = lock.hold(".");
    if (!status.isOk()) return status;
    DataFile data;
    status = data.openForWrite(dataName, lock);
    if (!status.isOk()) return status;
    return settleLeftovers(what, data, AT_FDCWD, ".");
}

Status recover(const std::string &dataName) {
    FolderLock lock;
    Status status = lock.hold(".");
    if (!status.isOk()) return status;
    DataFile data;
    status = data.openForReading(dataName, lock, "recover into");
    if (!status.isOk()) return status;
    const std::vector<Leftover> found = findLeftovers(AT_FDCWD, ".", data.folder(), data.nextName());
    if (found.empty())
        return Status::of(Status::Code::Ok, "there is nothing to recover: no spare copies are here");
    const std::string what = "recover into " + quotedName(dataName);
    status = refuseForeign(what, found);
    if (!status.isOk()) return status;
    std::string value;
    if (markOf(found.front(), kInPlaceMergeMark, value))
        return Status::of(Status::Code::Failed,
                          "cannot " + what + ": " + listOf(found) + areOrIs(found) +
                              " left by an earlier version of nmsort while it rewrote a data file in place, which "
                              "then lacks some of its elements; \"nmsort_1\" and \"nmsort_2\" together hold every "
                              "one of them: keep them with \"cat nmsort_1 nmsort_2 > FILE\", which the sort reads as "
                              "it is, then remove them",
                          dataName);
    // Only spare copies go: of this file by their marks, or unmarked ones that hold nothing but
    // numbers, as every spare copy does.
    for (const Leftover &leftover : found) {
        if (markOf(leftover, kSpareMark, value)) {
            if (value != data.realName())
                return Status::of(Status::Code::Failed,
                                  "cannot " + what + ": " + quotedName(leftover.shown) + " is a spare copy of " +
                                      quotedName(value) + "; recover that file instead, or discard them",
                                  leftover.shown);
            continue;
        }
        if (!holdsOnlyNumbers(leftover))
            return Status::of(Status::Code::Failed,
                              "cannot " + what + ": " + quotedName(leftover.shown) +
                                  " holds something else than numbers, so it is no spare copy; move it out of the way",
                              leftover.shown);
    }
    const std::string wrong = notAsCopiesSay(data.current(), copiesOf(found, data.realName()));
    if (!wrong.empty())
        return Status::of(Status::Code::Failed,
                          "cannot " + what + ": it " + wrong + "; " + listOf(found) + areOrIs(found) +
                              " kept (discarding them removes them as they are)",
                          dataName);
    // The file reaches the disk before its copies go.
    if (::fsync(data.current().descriptor()) != 0) return Status::fileError("write", dataName, std::strerror(errno));
    status = removeAll(found);
    if (!status.isOk()) return status;
    ::fsync(data.folder());
    const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here >= 0) {
        ::fsync(here);
        ::close(here);
    }
    return Status::of(Status::Code::Ok, quotedName(dataName) + " reads whole; removed the spare copies " + listOf(found));
}

Status discard() {
    FolderLock lock;
    Status status = lock.hold(".");
    if (!status.isOk()) return status;
    const std::vector<Leftover> found = findLeftovers(AT_FDCWD, ".", AT_FDCWD, kSpareName);
    if (found.empty()) return Status::of(Status::Code::Ok, "there is nothing to discard: no spare copies are here");
    status = refuseForeign("discard", found);
    if (!status.isOk()) return status;
    status = removeAll(found);
    if (!status.isOk()) return status;
    return Status::of(Status::Code::Ok, "removed " + listOf(found));
}

} // namespace

Status settleLeftovers(const std::string &what, const std::string &dataName) {
    try {
        return settleNamed(what, dataName);
    } catch (const std::bad_alloc &) {
        return outOfMemory(what);
    }
}

Status recoverLeftovers(const std::string &dataName) {
    try {
        return recover(dataName);
    } catch (const std::bad_alloc &) {
        return outOfMemory("recover into " + quotedName(dataName));
    }
}

Status discardLeftovers() {
    try {
        return discard();
    } catch (const std::bad_alloc &) {
        return outOfMemory("discard");
    }
}
