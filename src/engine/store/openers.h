#ifndef NMSORT_OPENERS_H
#define NMSORT_OPENERS_H

#include <string>

// Inside the engine: who else holds a file open. A sort puts a new version in the data file's
// place; a program that holds the version replaced open for writing goes on writing into a file
// that no name leads to any more, and what it writes is lost.

// True when no open file but the one open as `fd` holds its file: a write lease is granted only
// then (and only to the file's owner, or with the right to take leases). Released at once.
bool nobodyElseHolds(int fd);

// True when another process holds the file open as `fd`, which goes by the name `baseName` in
// its folder, open for writing, or has it mapped shared and writable, as far as /proc shows:
// every process to root, a user's own processes to a user. Looks only when nobodyElseHolds says
// that someone else may hold it, and then only at descriptors and mappings whose name ends with
// `baseName` (a program opens the file by that name, whatever the path before it).
bool writtenElsewhere(int fd, const std::string &baseName);

#endif
