// FolderLock: the flock on a folder (and on the data file) that lets one sort, generation or
// benchmark work there at a time.

#ifndef NMSORT_FOLDERLOCK_H
#define NMSORT_FOLDERLOCK_H

#include "status.h"

#include <string>
#include <sys/types.h>
#include <vector>

// Exclusive advisory locks (flock) on folders: the working folder, where a sort makes its
// auxiliary files, and the data file's folder, where it makes the data file's next version, so
// that no two sorts, generations or benchmarks work in the same place at once. It adds no file.
// A second taker, in this process or another, fails at once with a Busy status; a folder that
// cannot be opened or locked is a Failed status, never passed over. The locks go with the object.
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    ~FolderLock() { release(); }

    // Locks the folder named `folder`, unless this object holds it already.
    Status hold(const std::string &folder);
    // Locks the folder open as `descriptor` (which stays the caller's), named `folder` in
    // messages, unless this object holds it already.
    Status holdOpen(int descriptor, const std::string &folder);
    // True when this object holds the folder open as `descriptor`.
    bool holds(int descriptor) const;
    void release();

private:
    struct Held {
        int fd;
        dev_t device;
        ino_t inode;
    };
    // Locks `descriptor`, which this object then owns.
    Status lock(int descriptor, const std::string &folder);

    std::vector<Held> held;
};

// Takes an exclusive advisory lock on the open file `descriptor` (named `file` in messages)
// without waiting: Busy when another sort, generation or benchmark holds it.
Status lockFile(int descriptor, const std::string &file);

#endif
