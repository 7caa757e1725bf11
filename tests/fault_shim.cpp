// Loaded with LD_PRELOAD into nmsort-cli by the fault tests: makes close, fsync or fdatasync
// fail with EIO for the file that the name given in NMSORT_FAIL_CLOSE or NMSORT_FAIL_SYNC
// (relative to the working folder) leads to at that moment, as a network file system or a
// failing disk would. Everything else goes to the C library as it is.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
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
