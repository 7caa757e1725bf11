// The attributes of a file that a new version of it must carry. They are copied with the system
// calls (fchown, flistxattr, fgetxattr, fsetxattr, fremovexattr, the inode flags' ioctls, fchmod),
// byte for byte: on Linux
// an access control list is the extended attribute "system.posix_acl_access", whose value the
// kernel checks when it is set, so copying it as it stands is what copying the list through libacl
// would come to, without a library to link, and it carries any other file system's lists
// (NFSv4's "system.nfs4_acl") alike.

#include "attributes.h"

#include "names.h"
#include "status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char kAccessList[] = "system.posix_acl_access";

// Calls `get(buffer, size)` (an xattr call that fails with ERANGE when the buffer is too small)
// until the whole value fits; false with errno set on another failure.
template <class Get>
bool readWhole(Get get, std::string &value) {
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) return false;
        value.assign(static_cast<std::size_t>(size), '\0');
        if (size == 0) return true;
        const ssize_t got = get(&value[0], value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

// The names of the extended attributes of the file open as `fd`, marks aside; none where the
// file system keeps none.
bool attributeNames(int fd, std::vector<std::string> &names) {
    names.clear();
    std::string list;
    if (!readWhole([fd](char *buffer, std::size_t size) { return ::flistxattr(fd, buffer, size); }, list))
        return errno == ENOTSUP || errno == ENOSYS;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = list.find('\0', at);
        const std::string name = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!name.empty() && !isEngineMark(name)) names.push_back(name);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return true;
}

bool attributeValue(int fd, const std::string &name, std::string &value) {
    return readWhole([&](char *buffer, std::size_t size) { return ::fgetxattr(fd, name.c_str(), buffer, size); },
                     value);
}

std::string describeAttribute(const std::string &name) {
    if (name == kAccessList) return "its access control list (" + quotedName(name) + ")";
    return "its extended attribute " + quotedName(name);
}

std::string describeOwner(uid_t uid) {
    struct passwd entry, *found = nullptr;
    char buffer[4096];
    std::string text = "its owner ";
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) text += quotedName(found->pw_name) + " ";
    return text + "(uid " + std::to_string(uid) + ")";
}

std::string describeGroup(gid_t gid) {
    struct group entry, *found = nullptr;
    char buffer[4096];
    std::string text = "its group ";
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found) text += quotedName(found->gr_name) + " ";
    return text + "(gid " + std::to_string(gid) + ")";
}

std::string notGiven(const std::string &what, int error) {
    return "its new version cannot be given " + what + ": " + std::strerror(error);
}

// The inode flags (chattr) a new version takes over: those that say how the file's content is
// kept, dumped or looked at, which its owner may set (journalled data, "j", needs a privilege).
// The flags the file system manages itself (extents, inline data, encryption) are its own;
// immutable and append-only files cannot be replaced at all (see unreplaceableReason).
struct InodeFlag {
    unsigned flag;
    char letter; // as lsattr shows it
};
constexpr InodeFlag kCarriedFlags[] = {{FS_SECRM_FL, 's'},   {FS_UNRM_FL, 'u'},   {FS_SYNC_FL, 'S'},
                                       {FS_NODUMP_FL, 'd'},  {FS_NOATIME_FL, 'A'}, {FS_COMPR_FL, 'c'},
                                       {FS_NOCOMP_FL, 'm'},  {FS_JOURNAL_DATA_FL, 'j'}, {FS_NOTAIL_FL, 't'},
                                       {FS_NOCOW_FL, 'C'},   {FS_DAX_FL, 'x'}};

constexpr unsigned carriedMask() {
    unsigned mask = 0;
    for (const InodeFlag &f : kCarriedFlags) mask |= f.flag;
    return mask;
}

// The inode flags of the file open as `fd`: none where the file system keeps none. False, with
// errno set, on another failure.
bool inodeFlags(int fd, unsigned &flags) {
    int value = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &value) != 0) {
        flags = 0;
        return errno == ENOTTY || errno == ENOTSUP || errno == ENOSYS || errno == EINVAL;
    }
    flags = static_cast<unsigned>(value);
    return true;
}

std::string describeFlags(unsigned flags) {
    std::string letters;
    for (const InodeFlag &f : kCarriedFlags)
        if (flags & f.flag) letters += f.letter;
    return "its file attributes \"" + letters + "\" (chattr +" + letters + ")";
}

// Gives `to` the carried flags of `from`, and takes off those `from` lacks (a folder's flags, which
// a new file inherits). Empty when done, else which flags it cannot have, and why.
std::string keepFlags(int from, int to, bool toBeWritten) {
    constexpr unsigned carried = carriedMask();
    unsigned wanted = 0, present = 0;
    if (!inodeFlags(from, wanted)) return std::string("its file attributes cannot be read: ") + std::strerror(errno);
    wanted &= carried;
    // Synchronous updates would make every write of the new version wait for the disk: they
    // come once it is written.
    if (toBeWritten) wanted &= ~static_cast<unsigned>(FS_SYNC_FL);
    if (!inodeFlags(to, present)) {
        const int error = errno;
        return wanted == 0 ? std::string() : notGiven(describeFlags(wanted), error);
    }
    if ((present & carried) == wanted) return std::string();
    int flags = static_cast<int>((present & ~carried) | wanted);
    if (::ioctl(to, FS_IOC_SETFLAGS, &flags) == 0) {
        // Some file systems take flags they do not keep without a word.
        if (!inodeFlags(to, present)) return std::string("its new version's file attributes cannot be read: ") + std::strerror(errno);
        if ((present & carried) == wanted) return std::string();
        return notGiven(describeFlags((present & carried) ^ wanted), ENOTSUP);
    }
    // Which of them it cannot have: each one tried on its own.
    const int error = errno == ENOTTY ? ENOTSUP : errno;
    unsigned refused = 0;
    for (const InodeFlag &f : kCarriedFlags) {
        if (((present ^ wanted) & f.flag) == 0) continue;
        int one = static_cast<int>(present ^ f.flag);
        if (::ioctl(to, FS_IOC_SETFLAGS, &one) != 0)
            refused |= f.flag;
        else
            present ^= f.flag;
    }
    return notGiven(describeFlags(refused != 0 ? refused : (present & carried) ^ wanted), error);
}

// The project (of project quotas) and the placement hints that XFS keeps beside the inode flags
// (FS_IOC_FSGETXATTR): a new file takes its folder's project, or none, and no hints.
constexpr unsigned kCarriedXflags = FS_XFLAG_NODEFRAG | FS_XFLAG_FILESTREAM;

std::string keepProject(int from, int to) {
    struct fsxattr source {}, target {};
    // Where the file system has none of them, neither file has any.
    if (::ioctl(from, FS_IOC_FSGETXATTR, &source) != 0 || ::ioctl(to, FS_IOC_FSGETXATTR, &target) != 0)
        return std::string();
    const auto same = [&] {
        return source.fsx_projid == target.fsx_projid && ((source.fsx_xflags ^ target.fsx_xflags) & kCarriedXflags) == 0;
    };
    if (same()) return std::string();
    struct fsxattr wanted = target;
    wanted.fsx_projid = source.fsx_projid;
    wanted.fsx_xflags = ((target.fsx_xflags & ~kCarriedXflags) | (source.fsx_xflags & kCarriedXflags)) & ~FS_XFLAG_HASATTR;
    const std::string what = source.fsx_projid != target.fsx_projid
                                 ? "its project " + std::to_string(source.fsx_projid) + " (chattr -p)"
                                 : std::string("its placement flags (xfs_io chattr)");
    if (::ioctl(to, FS_IOC_FSSETXATTR, &wanted) != 0) {
        const int error = errno;
        return notGiven(what, error);
    }
    if (::ioctl(to, FS_IOC_FSGETXATTR, &target) != 0 || !same()) return notGiven(what, ENOTSUP);
    return std::string();
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Takes the engine's marks off the file open as `fd`; true if it had any.
bool dropMarks(int fd) {
    bool dropped = false;
    for (const char *mark : {kSpareMark, kElementsMark}) dropped = ::fremovexattr(fd, mark) == 0 || dropped;
    return dropped;
}

// What an immutable or an append-only file or folder open as `fd` forbids, in the words given
// for each; empty when it is neither (or its flags cannot be read).
std::string lockedReason(int fd, const char *immutable, const char *appendOnly) {
    unsigned flags = 0;
    if (!inodeFlags(fd, flags)) return std::string();
    if (flags & FS_IMMUTABLE_FL) return immutable;
    if (flags & FS_APPEND_FL) return appendOnly;
    return std::string();
}

} // namespace

// Only the marks themselves: a person's "user.nmsort.note" is kept like any other attribute.
bool isEngineMark(const std::string &attribute) { return attribute == kSpareMark || attribute == kElementsMark; }

std::string keepAttributes(int from, int to, bool toBeWritten) {
    struct stat source, target;
    if (::fstat(from, &source) != 0 || ::fstat(to, &target) != 0) return std::strerror(errno);
    // The owner and group first: a change of owner clears the set-user-ID and set-group-ID bits
    // and "security.capability", which come after.
    // (Each failure's errno is taken before the words are made: looking up a user's name may
    // change it, and the order in which a call's arguments are worked out is the compiler's.)
    if ((source.st_uid != target.st_uid || source.st_gid != target.st_gid) &&
        ::fchown(to, source.st_uid, source.st_gid) != 0) {
        const int error = errno;
        return notGiven(source.st_uid != target.st_uid ? describeOwner(source.st_uid) : describeGroup(source.st_gid),
                        error);
    }

    std::vector<std::string> wanted, present;
    if (!attributeNames(from, wanted)) return std::string("its extended attributes cannot be listed: ") + std::strerror(errno);
    if (!attributeNames(to, present))
        return std::string("the extended attributes of its new version cannot be listed: ") + std::strerror(errno);
    for (const std::string &name : present) {
        bool kept = false;
        for (const std::string &other : wanted) kept = kept || other == name;
        if (!kept && ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) {
            const int error = errno;
            return "its new version cannot be rid of the extended attribute " + quotedName(name) +
                   ", which it does not have: " + std::strerror(error);
        }
    }
    // The attributes set here, in order; where the room runs out with the engine's marks there,
    // the marks go and the attributes are set again from the first, so that the file system
    // packs them as on a file without marks (ext4 keeps them all in one block).
    std::vector<std::string> setHere;
    std::string value, already;
    for (std::size_t at = 0; at < wanted.size(); ++at) {
        const std::string &name = wanted[at];
        if (!attributeValue(from, name, value)) {
            const int error = errno;
            if (error == ENODATA) continue; // removed since it was listed
            return describeAttribute(name) + " cannot be read: " + std::strerror(error);
        }
        // What the file system gave the new version already (a security label) is not set again.
        if (attributeValue(to, name, already) && already == value) continue;
        if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0) {
            setHere.push_back(name);
            continue;
        }
        const int error = errno;
        if ((error == ENOSPC || error == E2BIG) && dropMarks(to)) {
            // The new version then goes unmarked, as on a file system without extended attributes.
            for (const std::string &earlier : setHere) ::fremovexattr(to, earlier.c_str());
            setHere.clear();
            at = static_cast<std::size_t>(-1);
            continue;
        }
        if (error == ENOSPC || error == E2BIG)
            return "its new version has no room for " + describeAttribute(name) + " among its extended attributes";
        return notGiven(describeAttribute(name), error);
    }

    std::string flags = keepFlags(from, to, toBeWritten);
    if (flags.empty()) flags = keepProject(from, to);
    if (!flags.empty()) return flags;

    // The permission bits last: where an access control list was set, its mask entry is the
    // group's bits, which this leaves as the file has them.
    const mode_t mode = source.st_mode & 07777;
    if (::fchmod(to, mode) != 0) {
        const int error = errno;
        return notGiven("its permission bits " + octal(mode), error);
    }
    if (::fstat(to, &target) != 0) return std::strerror(errno);
    // A set-group-ID bit for a group the process is not in is dropped without a word.
    if ((target.st_mode & 07777) != mode) return notGiven("its permission bits " + octal(mode), EPERM);
    if (target.st_uid != source.st_uid) return notGiven(describeOwner(source.st_uid), EPERM);
    if (target.st_gid != source.st_gid) return notGiven(describeGroup(source.st_gid), EPERM);
    return std::string();
}

std::string unreplaceableReason(int fd) {
    return lockedReason(fd, "it is immutable (chattr +i), so no new version can take its place",
                        "it is append-only (chattr +a), so no new version can take its place");
}

std::string folderUnchangeableReason(int folder) {
    return lockedReason(folder, "its folder is immutable (chattr +i), so no new version can take its place",
                        "its folder is append-only (chattr +a): no name in it can be replaced or removed, so no new "
                        "version can take its place");
}

std::string folderProjectConflict(int folder, int fd) {
    struct fsxattr parent {}, file {};
    if (::ioctl(folder, FS_IOC_FSGETXATTR, &parent) != 0 || ::ioctl(fd, FS_IOC_FSGETXATTR, &file) != 0)
        return std::string();
    if ((parent.fsx_xflags & FS_XFLAG_PROJINHERIT) == 0 || parent.fsx_projid == file.fsx_projid) return std::string();
    return "it belongs to project " + std::to_string(file.fsx_projid) + " and its folder to project " +
           std::to_string(parent.fsx_projid) +
           ", whose files it must belong to (chattr +P): the file system lets no version of it take its place";
}

void writeWithoutWaiting(int fd) {
    unsigned flags = 0;
    if (!inodeFlags(fd, flags) || (flags & FS_SYNC_FL) == 0) return;
    int cleared = static_cast<int>(flags & ~static_cast<unsigned>(FS_SYNC_FL));
    ::ioctl(fd, FS_IOC_SETFLAGS, &cleared);
}

std::string workFolderUnchangeableReason(int folder) {
    return lockedReason(folder, "immutable (chattr +i): no auxiliary file can be made in it",
                        "append-only (chattr +a): no auxiliary file made in it could be removed");
}
