// Who else holds a file open: a lease for whether anyone does, then /proc for whether one of
// them may write it. The look at /proc reads the names the kernel shows for each descriptor and
// mapping, which costs little and never reaches the file systems of the files they lead to; only
// a writer's descriptor of the file's name is looked at through its file system (which could hang
// on a network file system whose server is lost), to tell whether it is that very file.

#include "openers.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <climits>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/kcmp.h>
#endif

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

namespace {

// A folder of /proc, closed when done.
class Folder {
public:
    explicit Folder(const std::string &path) : dir(::opendir(path.c_str())) {}
    ~Folder() {
        if (dir) ::closedir(dir);
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    DIR *get() const { return dir; }

private:
    DIR *dir;
};

bool allDigits(const char *name) {
    if (*name == '\0') return false;
    for (; *name; ++name)
        if (!std::isdigit(static_cast<unsigned char>(*name))) return false;
    return true;
}

// Calls `line` with the start of each line of the file at `path` (longer lines are cut); false
// when it cannot be read.
template <class Line>
bool eachLine(const std::string &path, Line line) {
    std::FILE *file = std::fopen(path.c_str(), "re");
    if (!file) return false;
    char text[1024];
    bool lineStart = true;
    while (std::fgets(text, sizeof text, file)) {
        if (lineStart && !line(text)) break;
        lineStart = std::strchr(text, '\n') != nullptr;
    }
    std::fclose(file);
    return true;
}

// Whether the descriptor described at /proc/PID/fdinfo/N may write: its "flags:" line, in octal.
bool descriptorWrites(const std::string &path) {
    bool writes = false;
    eachLine(path, [&](const char *line) {
        if (std::strncmp(line, "flags:", 6) != 0) return true;
        writes = (std::strtoul(line + 6, nullptr, 8) & O_ACCMODE) != O_RDONLY;
        return false;
    });
    return writes;
}

// The file this process holds open as `fd`, which the other processes' descriptors and mappings
// are told apart from: the file itself, and the last part of the name it was opened by, which a
// link in /proc shows without reaching the file's file system.
struct Target {
    int fd = -1;
    struct stat file = {};
    std::string lastPart; // "/data"
};

// Whether the name a link in /proc shows (or a mapping's path) ends with the target's last part.
bool namedAs(const std::string &name, const Target &target) {
    return name.size() >= target.lastPart.size() &&
           name.compare(name.size() - target.lastPart.size(), target.lastPart.size(), target.lastPart) == 0;
}

std::string linkAt(int folder, const char *name) {
    char text[PATH_MAX];
    const ssize_t got = ::readlinkat(folder, name, text, sizeof text);
    return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

// Whether descriptor `theirs` of process `pid` is the very open file of the target's, as a child
// forked meanwhile holds it until it starts another program.
bool sameOpenFile(pid_t pid, const Target &target, int theirs) {
#if defined(__linux__) && defined(SYS_kcmp)
    return ::syscall(SYS_kcmp, ::getpid(), pid, KCMP_FILE, target.fd, theirs) == 0;
#else
    (void)pid;
    (void)target;
    (void)theirs;
    return false;
#endif
}

// Whether a link in /proc may lead to the target: it shows the target's name, or the name of a
// file that has none any more (" (deleted)"), as a descriptor opened by a second name since
// removed, or of a file made unnamed and named afterwards (O_TMPFILE, then linkat), shows.
bool mayBe(const std::string &link, const Target &target) {
    static const std::string kDeleted = " (deleted)";
    return namedAs(link, target) ||
           (link.size() >= kDeleted.size() && link.compare(link.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0);
}

// Only a descriptor whose link may lead to the target is looked at further: whether it writes,
// then (the one look that reaches its file system) whether it is the target's file.
bool descriptorsWrite(pid_t pid, const std::string &process, const Target &target) {
    const Folder descriptors(process + "/fd");
    if (!descriptors.get()) return false;
    const int at = ::dirfd(descriptors.get());
    while (const dirent *entry = ::readdir(descriptors.get())) {
        if (!allDigits(entry->d_name) || !mayBe(linkAt(at, entry->d_name), target)) continue;
        if (!descriptorWrites(process + "/fdinfo/" + entry->d_name)) continue;
        struct stat linked;
        if (::fstatat(at, entry->d_name, &linked, 0) == 0 && linked.st_dev == target.file.st_dev &&
            linked.st_ino == target.file.st_ino && !sameOpenFile(pid, target, std::atoi(entry->d_name)))
            return true;
    }
    return false;
}

// A mapping shared and writable, as /proc/PID/maps lists it: "start-end perms offset major:minor
// inode path", perms as "rw-s". Some file systems (btrfs subvolumes) show another device there
// than a stat of the file gives: the mapping itself, in map_files, tells where it may be looked at
// (as root); otherwise the inode number and the name decide.
bool mappingsWrite(const std::string &process, const Target &target) {
    bool writes = false;
    eachLine(process + "/maps", [&](const char *line) {
        char range[64] = {}, perms[8] = {};
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        int pathAt = 0;
        if (std::sscanf(line, "%63s %7s %*x %x:%x %llu %n", range, perms, &major, &minor, &inode, &pathAt) < 5)
            return true;
        if (perms[1] != 'w' || perms[3] != 's' || inode != target.file.st_ino) return true;
        std::string path = line + pathAt;
        if (!path.empty() && path.back() == '\n') path.pop_back();
        if (::makedev(major, minor) == target.file.st_dev) {
            writes = true;
        } else {
            struct stat mapped;
            if (::stat((process + "/map_files/" + range).c_str(), &mapped) == 0)
                writes = mapped.st_dev == target.file.st_dev && mapped.st_ino == target.file.st_ino;
            else
                writes = namedAs(path, target);
        }
        return !writes;
    });
    return writes;
}

} // namespace

bool writtenElsewhere(int fd, const std::string &baseName) {
    if (nobodyElseHolds(fd)) return false;
    Target target;
    target.fd = fd;
    if (::fstat(fd, &target.file) != 0) return false;
    target.lastPart = "/" + baseName;
    const Folder processes("/proc");
    if (!processes.get()) return false;
    const pid_t self = ::getpid();
    while (const dirent *entry = ::readdir(processes.get())) {
        if (!allDigits(entry->d_name)) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid == self) continue;
        const std::string process = std::string("/proc/") + entry->d_name;
        if (descriptorsWrite(pid, process, target) || mappingsWrite(process, target)) return true;
    }
    return false;
}
