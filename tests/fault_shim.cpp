// Loaded with LD_PRELOAD into nmsort-cli by the fault tests: makes close, fsync, fdatasync or
// unlinkat fail with EIO for the file that the name given in NMSORT_FAIL_CLOSE, NMSORT_FAIL_SYNC
// or NMSORT_FAIL_UNLINK (relative to the working folder) leads to at that moment, as a network
// file system or a failing disk would; NMSORT_FAIL_UNMARK does the same to fremovexattr. With
// NMSORT_SWAP_AT_MARK, the first time the tool reads an extended attribute of the file under that
// name, another file takes the name first, as another program could do at any time; with
// NMSORT_SWAP_AT_RENAME, the same happens at the first rename, and with NMSORT_SWAP_AT_LINK at
// the first hard link made of that name. With NMSORT_WRITE_AT_EXCHANGE, three elements are
// appended to the file under that name just before the first exchange of two names, as another
// program could write it at that instant; with NMSORT_SIGNAL_AT_EXCHANGE=N, the process gets
// signal N at that instant, as a stop could come during the last pass. With
// NMSORT_SHIFT_AFTER_EXCHANGE, right after the first exchange the space before the first
// number from the middle of the file under that name on moves one byte into it, the size
// unchanged (" 1610 1611" becomes " 16101 611"), and a copy of what the file then holds goes to
// the file NMSORT_SHIFT_COPY names. NMSORT_NO_EXCHANGE makes renameat2 refuse to exchange
// two names or to be told not to replace one, as network file systems do; NMSORT_NO_LINK makes
// link refuse to make a second name, as some FUSE ones do. Everything else goes to the C library
// as it is.

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// True when the file open as `fd` is the one the variable `variable` names.
bool isTarget(int fd, const char *variable) {
    const char *name = std::getenv(variable);
    if (!name || !*name) return false;
    struct stat open, named;
    return fstat(fd, &open) == 0 && stat(name, &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

template <class Function>
Function next(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    const bool fail = isTarget(fd, "NMSORT_FAIL_CLOSE");
    const int result = real(fd);
    if (!fail) return result;
    errno = EIO;
    return -1;
}

extern "C" int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    if (isTarget(fd, "NMSORT_FAIL_SYNC")) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    if (isTarget(fd, "NMSORT_FAIL_SYNC")) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

extern "C" int unlinkat(int folder, const char *name, int flags) {
    static const auto real = next<int (*)(int, const char *, int)>("unlinkat");
    const char *target = std::getenv("NMSORT_FAIL_UNLINK");
    struct stat named, failing;
    if (target && *target && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        lstat(target, &failing) == 0 && named.st_dev == failing.st_dev && named.st_ino == failing.st_ino) {
        errno = EIO;
        return -1;
    }
    return real(folder, name, flags);
}

// Puts another file under the name `variable` gives, the first time it is called for it.
void swapOnce(const char *variable) {
    static bool swapped = false;
    const char *target = std::getenv(variable);
    if (swapped || !target || !*target) return;
    swapped = true;
    const std::string name = target;
    const std::string other = name + ".other";
    if (FILE *file = std::fopen(other.c_str(), "w")) {
        std::fputs("someone else's\n", file);
        std::fclose(file);
        std::rename(other.c_str(), name.c_str());
    }
}

extern "C" int fremovexattr(int fd, const char *attribute) {
    static const auto real = next<int (*)(int, const char *)>("fremovexattr");
    if (isTarget(fd, "NMSORT_FAIL_UNMARK")) {
        errno = EIO;
        return -1;
    }
    return real(fd, attribute);
}

extern "C" ssize_t fgetxattr(int fd, const char *attribute, void *value, size_t size) {
    static const auto real = next<ssize_t (*)(int, const char *, void *, size_t)>("fgetxattr");
    if (isTarget(fd, "NMSORT_SWAP_AT_MARK")) swapOnce("NMSORT_SWAP_AT_MARK");
    return real(fd, attribute, value, size);
}

// Appends three elements to the file `variable` names, the first time it is called for it.
void appendOnce(const char *variable) {
    static bool appended = false;
    const char *target = std::getenv(variable);
    if (appended || !target || !*target) return;
    appended = true;
    if (FILE *file = std::fopen(target, "a")) {
        std::fputs(" 7 8 9", file);
        std::fclose(file);
    }
}

// Moves a space of the file `variable` names into the number after it, the first time.
void shiftOnce(const char *variable) {
    static bool shifted = false;
    const char *target = std::getenv(variable);
    if (shifted || !target || !*target) return;
    shifted = true;
    FILE *file = std::fopen(target, "r+");
    if (!file) return;
    std::string bytes;
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) bytes.append(block, got);
    for (std::size_t at = bytes.size() / 2; at + 1 < bytes.size(); ++at)
        if (bytes[at] == ' ' && bytes[at + 1] >= '0' && bytes[at + 1] <= '9') {
            std::swap(bytes[at], bytes[at + 1]);
            std::fseek(file, static_cast<long>(at), SEEK_SET);
            std::fwrite(bytes.data() + at, 1, 2, file);
            break;
        }
    std::fclose(file);
    const char *copy = std::getenv("NMSORT_SHIFT_COPY");
    if (copy && *copy)
        if (FILE *out = std::fopen(copy, "w")) {
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
}

extern "C" int renameat2(int from, const char *fromName, int to, const char *toName, unsigned flags) {
    static const auto real = next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    const char *noExchange = std::getenv("NMSORT_NO_EXCHANGE");
    if ((flags & (RENAME_EXCHANGE | RENAME_NOREPLACE)) && noExchange && *noExchange) {
        errno = EINVAL;
        return -1;
    }
    if (flags & RENAME_EXCHANGE) {
        appendOnce("NMSORT_WRITE_AT_EXCHANGE");
        static bool signalled = false;
        const char *signal = std::getenv("NMSORT_SIGNAL_AT_EXCHANGE");
        if (!signalled && signal && *signal) {
            signalled = true;
            ::kill(::getpid(), std::atoi(signal));
        }
    }
    swapOnce("NMSORT_SWAP_AT_RENAME");
    const int result = real(from, fromName, to, toName, flags);
    if (result == 0 && (flags & RENAME_EXCHANGE)) shiftOnce("NMSORT_SHIFT_AFTER_EXCHANGE");
    return result;
}

extern "C" int renameat(int from, const char *fromName, int to, const char *toName) {
    static const auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    swapOnce("NMSORT_SWAP_AT_RENAME");
    return real(from, fromName, to, toName);
}

extern "C" int linkat(int from, const char *fromName, int to, const char *toName, int flags) {
    static const auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    // Only a second name of a named file, not the name given to a file made unnamed (O_TMPFILE).
    if ((flags & AT_SYMLINK_FOLLOW) == 0) {
        const char *noLink = std::getenv("NMSORT_NO_LINK");
        if (noLink && *noLink) {
            errno = EPERM;
            return -1;
        }
        const char *target = std::getenv("NMSORT_SWAP_AT_LINK");
        if (target && std::strcmp(target, fromName) == 0) swapOnce("NMSORT_SWAP_AT_LINK");
    }
    return real(from, fromName, to, toName, flags);
}
