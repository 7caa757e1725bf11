#include "leftovers.h"

#include "datafile.h"
#include "folderlock.h"
#include "names.h"

#include <cerrno>
#include <cstring>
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
    int folder;           // AT_FDCWD, or the data file's folder
    std::string baseName; // its name in that folder
    std::string shown;    // its name for a person
    struct stat info;
};

// The auxiliary names of the working folder, then the next version's name in `folder` (shown as
// `spareShown`), that something stands under.
std::vector<Leftover> findLeftovers(int folder, const std::string &spareShown) {
    std::vector<Leftover> found;
    const auto look = [&](int where, const std::string &baseName, const std::string &shown) {
        Leftover leftover{where, baseName, shown, {}};
        if (::fstatat(where, baseName.c_str(), &leftover.info, AT_SYMLINK_NOFOLLOW) == 0) found.push_back(leftover);
    };
    for (int i = 0; i < kMaxAuxFiles; ++i) look(AT_FDCWD, auxName(i), auxName(i));
    if (folder != -1) look(folder, kSpareName, spareShown);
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

// The value of the extended attribute `mark` on a leftover that is still the file that was
// found; false when it has none (or cannot be read).
bool markOf(const Leftover &leftover, const char *mark, std::string &value) {
    const int fd = ::openat(leftover.folder, leftover.baseName.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    char text[4096];
    ssize_t size = -1;
    if (::fstat(fd, &info) == 0 && info.st_dev == leftover.info.st_dev && info.st_ino == leftover.info.st_ino)
        size = ::fgetxattr(fd, mark, text, sizeof text);
    ::close(fd);
    if (size < 0) return false;
    value.assign(text, static_cast<std::size_t>(size));
    return true;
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

Status settleLeftovers(const std::string &what, DataFile &data) {
    const std::vector<Leftover> found = findLeftovers(data.isSpecial() ? -1 : data.folder(), data.nextName());
    if (found.empty()) return Status::ok();
    Status status = refuseForeign(what, found);
    if (!status.isOk()) return status;
    const std::string leftOver = "cannot " + what + ": " + listOf(found) + areOrIs(found) +
                                 " left over from a sort or a generation that did not finish";
    bool ours = !data.isSpecial();
    for (const Leftover &leftover : found) {
        std::string value;
        ours = ours && markOf(leftover, kSpareMark, value) && value == data.realName();
    }
    if (!ours)
        return Status::of(Status::Code::Leftovers,
                          leftOver + (found.size() > 1 ? ", and they are not known to be spare copies of "
                                                       : ", and it is not known to be a spare copy of ") +
                              quotedName(data.name()),
                          found.front().shown);
    const std::string copies = found.size() > 1 ? ": spare copies of " : ": a spare copy of ";
    if (!data.exists())
        return Status::of(Status::Code::Leftovers, leftOver + copies + quotedName(data.name()) + ", which is gone",
                          found.front().shown);
    // The data file is read through its own descriptor where the sort holds it for reading.
    MyFile probe(data.name());
    const Status whole = readWhole(data.readable() ? data.current() : probe);
    if (!whole.isOk())
        return Status::of(Status::Code::Leftovers,
                          leftOver + copies + quotedName(data.name()) + ", which does not read whole (" +
                              whole.reason() + ")",
                          found.front().shown);
    return removeAll(found);
}

Status settleLeftovers(const std::string &what, const std::string &dataName) {
    FolderLock lock;
    Status status = lock.hold(".");
    if (!status.isOk()) return status;
    DataFile data;
    status = data.openForWrite(dataName, lock);
    if (!status.isOk()) return status;
    return settleLeftovers(what, data);
}

Status recoverLeftovers(const std::string &dataName) {
    FolderLock lock;
    Status status = lock.hold(".");
    if (!status.isOk()) return status;
    DataFile data;
    status = data.openForSort(dataName, lock, "recover into");
    if (!status.isOk()) return status;
    const std::vector<Leftover> found = findLeftovers(data.folder(), data.nextName());
    if (found.empty())
        return Status::of(Status::Code::Ok, "there is nothing to recover: no spare copies are here");
    status = refuseForeign("recover into " + quotedName(dataName), found);
    if (!status.isOk()) return status;
    std::string value;
    if (markOf(found.front(), kInPlaceMergeMark, value))
        return Status::of(Status::Code::Failed,
                          "cannot recover into " + quotedName(dataName) + ": " + listOf(found) + areOrIs(found) +
                              " left by an earlier version of nmsort while it rewrote a data file in place, which "
                              "then lacks some of its elements; \"nmsort_1\" and \"nmsort_2\" together hold every "
                              "one of them: keep them with \"cat nmsort_1 nmsort_2 > FILE\", which the sort reads as "
                              "it is, then remove them",
                          dataName);
    const Status whole = readWhole(data.current());
    if (!whole.isOk())
        return Status::of(Status::Code::Failed,
                          "cannot recover into " + quotedName(dataName) + ": it does not read whole (" +
                              whole.reason() + "); " + listOf(found) + areOrIs(found) + " kept",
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

Status discardLeftovers() {
    FolderLock lock;
    Status status = lock.hold(".");
    if (!status.isOk()) return status;
    const std::vector<Leftover> found = findLeftovers(AT_FDCWD, kSpareName);
    if (found.empty()) return Status::of(Status::Code::Ok, "there is nothing to discard: no spare copies are here");
    status = refuseForeign("discard", found);
    if (!status.isOk()) return status;
    status = removeAll(found);
    if (!status.isOk()) return status;
    return Status::of(Status::Code::Ok, "removed " + listOf(found));
}
