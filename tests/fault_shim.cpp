// Loaded with LD_PRELOAD into nmsort-cli by the fault tests: makes close, fsync or fdatasync
// fail with EIO for a file whose name ends in "/" plus the name given in NMSORT_FAIL_CLOSE or
// NMSORT_FAIL_SYNC, as a network file system or a failing disk would. Everything else goes to
// the C library as it is.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

// True when the file open as `fd` is the one the variable `variable` names.
bool isTarget(int fd, const char *variable) {
    const char *name = std::getenv(variable);
    if (!name || !*name) return false;
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = readlink(link, path, sizeof path - 1);
    if (size <= 0) return false;
    path[size] = '\0';
    const std::string suffix = std::string("/") + name;
    const std::size_t length = static_cast<std::size_t>(size);
    return length >= suffix.size() && std::strcmp(path + length - suffix.size(), suffix.c_str()) == 0;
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
