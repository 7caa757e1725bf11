#ifndef NMSORT_FOLDERLOCK_H
#define NMSORT_FOLDERLOCK_H

#include "status.h"

#include <string>

// An exclusive advisory lock (flock) on the working folder, where the auxiliary files live, and
// on the folder of the file being sorted or written, so that no two sorts, generations or
// benchmarks run in the same place at once. It adds no file. A second taker, in this process or
// another, fails at once with a Busy status; the lock goes with the object.
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    ~FolderLock() { release(); }

    // Locks "." and the folder that holds `file` (the same one when `file` has no slash). A
    // folder that cannot be opened is passed over: the work in it fails on its own terms.
    Status acquire(const std::string &file);
    void release();

private:
    // Locks one folder into fds[slot].
    Status lockFolder(const std::string &folder, int slot);

    int fds[2] = {-1, -1};
};

// The folder part of a file name: "." for "tmp", "sub" for "sub/tmp", "/" for "/tmp".
std::string folderOf(const std::string &file);

#endif
