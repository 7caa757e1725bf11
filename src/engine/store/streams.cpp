// Opening closed standard streams on /dev/null, for neither reading nor writing.

#include "streams.h"

#include "names.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool ensureStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is this one, since those below it are open. A descriptor of
        // O_PATH can be neither read nor written: every use fails with EBADF, as on the closed
        // one (opened on /dev/null for writing, a closed standard input would take whatever
        // "-o /dev/stdin" wrote).
        const int opened = ::open("/dev/null", O_PATH);
        if (opened != fd) {
            if (opened >= 0) ::close(opened);
            return false;
        }
    }
    return true;
}

void silenceStreamsOnto(const std::string &dataName) {
    std::vector<struct stat> files;
    const auto watch = [&files](const std::string &name, bool follow) {
        struct stat info;
        if ((follow ? ::stat(name.c_str(), &info) : ::lstat(name.c_str(), &info)) == 0 && S_ISREG(info.st_mode))
            files.push_back(info);
    };
    watch(dataName, true);
    std::vector<std::string> folders = {folderOf(dataName)};
    if (char *real = ::realpath(dataName.c_str(), nullptr)) {
        folders.push_back(folderOf(real));
        std::free(real);
    }
    for (int i = 0; i < kMaxAuxFiles; ++i) watch(auxName(i), false);
    for (const std::string &folder : folders)
        for (const char *name : {kSpareName, kPreviousName}) watch(joinName(folder, name), false);
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream;
        if (::fstat(fd, &stream) != 0 || !S_ISREG(stream.st_mode)) continue;
        for (const struct stat &file : files) {
            if (file.st_dev != stream.st_dev || file.st_ino != stream.st_ino) continue;
            const int null = ::open("/dev/null", O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (null >= 0) {
                ::dup2(null, fd);
                ::close(null);
            }
            break;
        }
    }
}
