// A file written whole or not at all (results, charts), keeping the owner, permission bits and
// attributes of the one it replaces.

#ifndef NMSORT_SAVEFILE_H
#define NMSORT_SAVEFILE_H

#include "status.h"

#include <string>

// Writes `bytes` as the whole content of the file `path`, all or nothing: into a new file beside
// it, flushed to the disk, then renamed over it. On any failure (a short write, a full disk, a
// file-size limit) the file that was there stays as it was and the new one is removed. A symbolic
// link is followed (the file it leads to is saved over); a device, FIFO or socket is written into
// as it stands, never replaced.
Status saveFile(const std::string &path, const std::string &bytes);

#endif
