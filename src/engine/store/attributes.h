// What a new version of a file must carry of the one it replaces: owner, group, permission bits,
// extended attributes (access control lists among them) and inode flags.

#ifndef NMSORT_ATTRIBUTES_H
#define NMSORT_ATTRIBUTES_H

#include <string>

// What a file keeps when a new version of it takes its place: its owner and group, its permission
// bits, and every extended attribute the file system keeps for it (its access control list,
// "system.posix_acl_access", among them; "security.*" and "trusted.*" ones as far as the process
// may read them), but for the engine's own marks (kSpareMark, kElementsMark); and the inode flags
// that chattr sets and that say how its content is kept (no access times, no dump, synchronous
// updates, compression, no copy on write and the like), with the project (chattr -p) and XFS's
// placement flags.
//
// Gives the file open as `to` all of these as the file open as `from` has them now, and takes
// from it any extended attribute `from` lacks (a default access control list inherited from the
// folder, an attribute removed from `from` since), marks aside, and likewise any of those inode
// flags. Empty when done; otherwise what
// could not be given, and why, for a message ("its new version cannot be given its owner
// "alice" (uid 1001): Operation not permitted").
//
// With `toBeWritten`, `to` is a new version still to be written: it is given all but the flag of
// synchronous updates, which would make each of its writes wait for the disk; a second call once
// it is written gives that too.
std::string keepAttributes(int from, int to, bool toBeWritten = false);

// Takes the flag of synchronous updates off the file open as `fd`, a former version about to be
// written over as the next one (keepAttributes gives it back before it takes the data file's
// place); nothing where it has none or the flag cannot be changed.
void writeWithoutWaiting(int fd);

// Why the file open as `fd` cannot be replaced whatever the permissions say (it is immutable or
// append-only); empty when it can.
std::string unreplaceableReason(int fd);
// The same for the folder open as `folder`: an immutable or append-only folder lets no name in
// it be replaced.
std::string folderUnchangeableReason(int folder);
// For a folder that would hold a sort's auxiliary files: what its flags forbid ("append-only
// (chattr +a): ..."), or empty.
std::string workFolderUnchangeableReason(int folder);
// Why the file open as `fd` cannot be replaced in the folder open as `folder`: the folder makes
// its files belong to its project (of project quotas), and the file belongs to another. Empty
// where it can.
std::string folderProjectConflict(int folder, int fd);

// True for the names of the extended attributes the engine sets itself (kSpareMark, kElementsMark).
bool isEngineMark(const std::string &attribute);

#endif
