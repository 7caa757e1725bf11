// Who else holds a file open: a lease for whether anyone does, then /proc for whether one of
// them may write it.

#include "openers.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

// Whether the descriptor of /proc/PID/fdinfo/`name` may write: its "flags:" line, in octal.
bool descriptorWrites(const std::string &process, const char *name) {
    std::FILE *info = std::fopen((process + "/fdinfo/" + name).c_str(), "re");
    if (!info) return false;
    char line[256];
    bool writes = false;
    while (std::fgets(line, sizeof line, info))
        if (std::strncmp(line, "flags:", 6) == 0) {
            writes = (std::strtoul(line + 6, nullptr, 8) & O_ACCMODE) != O_RDONLY;
            break;
        }
    std::fclose(info);
    return writes;
}

// Whether descriptor `theirs` of process `pid` is the very open file of this process's `ours`,
// as a child forked meanwhile holds it until it starts another program.
bool sameOpenFile(pid_t pid, int ours, int theirs) {
#if defined(__linux__) && defined(SYS_kcmp)
    return ::syscall(SYS_kcmp, ::getpid(), pid, KCMP_FILE, ours, theirs) == 0;
#else
    (void)pid;
    (void)ours;
    (void)theirs;
    return false;
#endif
}

bool descriptorsWrite(pid_t pid, const std::string &process, int fd, const struct stat &file) {
    const Folder descriptors(process + "/fd");
    if (!descriptors.get()) return false;
    const int at = ::dirfd(descriptors.get());
    while (const dirent *entry = ::readdir(descriptors.get())) {
        struct stat info;
        // The link leads to the open file itself, whatever its name now.
        if (!allDigits(entry->d_name) || ::fstatat(at, entry->d_name, &info, 0) != 0) continue;
        if (info.st_dev == file.st_dev && info.st_ino == file.st_ino && descriptorWrites(process, entry->d_name) &&
            !sameOpenFile(pid, fd, std::atoi(entry->d_name)))
            return true;
    }
    return false;
}

// A mapping, as /proc/PID/maps lists it: "start-end perms offset major:minor inode path".
bool mappingsWrite(const std::string &process, const struct stat &file) {
    std::FILE *maps = std::fopen((process + "/maps").c_str(), "re");
    if (!maps) return false;
    char line[512];
    bool writes = false;
    bool lineStart = true;
    while (!writes && std::fgets(line, sizeof line, maps)) {
        const bool whole = std::strchr(line, '\n') != nullptr;
        if (lineStart) {
            char perms[8] = {};
            unsigned major = 0, minor = 0;
            unsigned long long inode = 0;
            if (std::sscanf(line, "%*x-%*x %7s %*x %x:%x %llu", perms, &major, &minor, &inode) == 4)
                writes = perms[1] == 'w' && perms[3] == 's' && inode == file.st_ino &&
                         ::makedev(major, minor) == file.st_dev;
        }
        lineStart = whole;
    }
    std::fclose(maps);
    return writes;
}

} // namespace

bool writtenElsewhere(int fd) {
    if (nobodyElseHolds(fd)) return false;
    struct stat file;
    if (::fstat(fd, &file) != 0) return false;
    const Folder processes("/proc");
    if (!processes.get()) return false;
    const pid_t self = ::getpid();
    while (const dirent *entry = ::readdir(processes.get())) {
        if (!allDigits(entry->d_name)) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid == self) continue;
        const std::string process = std::string("/proc/") + entry->d_name;
        if (descriptorsWrite(pid, process, fd, file) || mappingsWrite(process, file)) return true;
    }
    return false;
}
