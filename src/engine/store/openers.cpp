// Who else holds a file open: a lease for whether anyone does, then /proc for whether one of
// them may write it. The look at /proc reads what the kernel says of each descriptor and mapping,
// and never reaches the file systems of the files they lead to (a stat of another process's
// descriptor could hang on a network file system whose server is lost).

#include "openers.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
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

// What /proc/PID/fdinfo/N says of a descriptor: its flags, its mount's ID and its file's inode
// number (-1 where the kernel does not say).
struct DescriptorInfo {
    unsigned long flags = 0;
    long mount = -1;
    long long inode = -1;
};

bool describe(const std::string &path, DescriptorInfo &info) {
    bool flags = false;
    eachLine(path, [&](const char *line) {
        if (std::strncmp(line, "flags:", 6) == 0) {
            info.flags = std::strtoul(line + 6, nullptr, 8);
            flags = true;
        } else if (std::strncmp(line, "mnt_id:", 7) == 0) {
            info.mount = std::strtol(line + 7, nullptr, 10);
        } else if (std::strncmp(line, "ino:", 4) == 0) {
            info.inode = std::strtoll(line + 4, nullptr, 10);
        }
        return true;
    });
    return flags;
}

// The device of each mount this process sees, by mount ID ("ID parent major:minor ..." in
// /proc/self/mountinfo).
std::map<long, dev_t> mountDevices() {
    std::map<long, dev_t> devices;
    eachLine("/proc/self/mountinfo", [&](const char *line) {
        long id = 0, parent = 0;
        unsigned major = 0, minor = 0;
        if (std::sscanf(line, "%ld %ld %u:%u", &id, &parent, &major, &minor) == 4) devices[id] = ::makedev(major, minor);
        return true;
    });
    return devices;
}

// The file this process holds open as `fd`, which the other processes' descriptors are told
// apart from.
struct Target {
    int fd = -1;
    struct stat file = {};
    DescriptorInfo own;
    std::map<long, dev_t> devices;
};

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

bool descriptorsWrite(pid_t pid, const std::string &process, const Target &target) {
    const Folder descriptors(process + "/fd");
    if (!descriptors.get()) return false;
    const int at = ::dirfd(descriptors.get());
    while (const dirent *entry = ::readdir(descriptors.get())) {
        DescriptorInfo info;
        if (!allDigits(entry->d_name) || !describe(process + "/fdinfo/" + entry->d_name, info)) continue;
        if ((info.flags & O_ACCMODE) == O_RDONLY) continue;
        bool same;
        if (info.inode >= 0 && target.own.mount >= 0) {
            const auto device = target.devices.find(info.mount);
            same = static_cast<unsigned long long>(info.inode) == target.file.st_ino &&
                   (info.mount == target.own.mount ||
                    (device != target.devices.end() && device->second == target.file.st_dev));
        } else {
            // A kernel that does not say: the link leads to the open file itself.
            struct stat linked;
            same = ::fstatat(at, entry->d_name, &linked, 0) == 0 && linked.st_dev == target.file.st_dev &&
                   linked.st_ino == target.file.st_ino;
        }
        if (same && !sameOpenFile(pid, target, std::atoi(entry->d_name))) return true;
    }
    return false;
}

// A mapping shared and writable, as /proc/PID/maps lists it: "start-end perms offset major:minor
// inode path", perms as "rw-s".
bool mappingsWrite(const std::string &process, const struct stat &file) {
    bool writes = false;
    eachLine(process + "/maps", [&](const char *line) {
        char perms[8] = {};
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line, "%*x-%*x %7s %*x %x:%x %llu", perms, &major, &minor, &inode) == 4)
            writes = perms[1] == 'w' && perms[3] == 's' && inode == file.st_ino && ::makedev(major, minor) == file.st_dev;
        return !writes;
    });
    return writes;
}

} // namespace

bool writtenElsewhere(int fd) {
    if (nobodyElseHolds(fd)) return false;
    Target target;
    target.fd = fd;
    if (::fstat(fd, &target.file) != 0) return false;
    describe("/proc/self/fdinfo/" + std::to_string(fd), target.own);
    target.devices = mountDevices();
    const Folder processes("/proc");
    if (!processes.get()) return false;
    const pid_t self = ::getpid();
    while (const dirent *entry = ::readdir(processes.get())) {
        if (!allDigits(entry->d_name)) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid == self) continue;
        const std::string process = std::string("/proc/") + entry->d_name;
        if (descriptorsWrite(pid, process, target) || mappingsWrite(process, target.file)) return true;
    }
    return false;
}
