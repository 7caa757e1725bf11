/*
 * Runs work in a forked child that sends its text back through a pipe, and reads or changes inode
 * flags by ioctl on a briefly opened descriptor. Exit status 3 is kept for a failed drop of
 * rights, apart from the text. A flag change counts only once a second read confirms it.
 */
#include "tempdir.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

std::string asUnprivileged(const std::function<std::string()> &work) {
    int channel[2];
    if (pipe(channel) != 0) return "(no pipe)";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const uid_t nobody = 65534;
        // The user id goes last: the steps before it need root's rights.
        if (geteuid() == 0 && (chown(".", nobody, nobody) != 0 || setgroups(0, nullptr) != 0 ||
                               setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(3);
        const std::string text = work();
        if (write(channel[1], text.data(), text.size()) < 0) _exit(4);
        _exit(0);
    }
    // While the parent held this end open, its read would never see end of file.
    close(channel[1]);
    std::string text;
    char block[4096];
    for (ssize_t got; (got = read(channel[0], block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    // Waiting before draining the pipe could hang: a child with more text than the pipe holds
    // blocks in write.
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return "(could not drop root's rights)";
    return text;
}

long inodeFlagsOf(const std::string &name) {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    const bool read = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (fd >= 0) close(fd);
    return read ? flags : -1;
}

bool changeInodeFlags(const std::string &name, int add, int remove) {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // With flags 0x50, add 0x20 and remove 0x10 this gives 0x60; unnamed bits stay.
    flags = (flags | add) & ~remove;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) close(fd);
    return done && (inodeFlagsOf(name) & (add | remove)) == add;
}
