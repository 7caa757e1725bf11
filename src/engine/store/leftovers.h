// What a sort or a generation that did not finish leaves, and the rules for removing it.

#ifndef NMSORT_LEFTOVERS_H
#define NMSORT_LEFTOVERS_H

#include "status.h"

#include <string>

class DataFile;

// What a sort or a generation that did not finish (killed, crashed, out of power) leaves behind:
// its auxiliary files ("nmsort_1" ...) in the working folder, and the next version of the data
// file ("nmsort_next") in that file's folder, where a file system that cannot exchange two names
// may also leave the version replaced ("nmsort_previous"). The data file is whole at every
// instant, so these are only spare copies: nothing is ever put back from them. Nothing sorts or
// generates where they are in the way until they are gone.

// Before a sort of, or a generation into, `data` (`what` says which, for a message: "sort
// \"data\""), whose working folder is open as `work` (AT_FDCWD for the process's own) and named
// `workShown` in messages. Ok when none is in the way, or when every one is marked (kSpareMark) as a spare copy
// of that very file and the file reads whole: they are then removed. Otherwise "cannot " + what
// + ": " and why: Failed for anything no sort made under one of the names (a directory, a link, a
// FIFO...), Leftovers for spare copies that are not known to be this file's.
Status settleLeftovers(const std::string &what, DataFile &data, int work, const std::string &workShown);
// The same for the file named `dataName`, which need not exist, in the process's working folder,
// holding the folders meanwhile: for a front end that settles them before it asks anything.
Status settleLeftovers(const std::string &what, const std::string &dataName);

// Checks that `dataName` reads whole (every token a whole number within 32 bits), flushes it to
// the disk, then removes the spare copies: the auxiliary files of the working folder and the
// next version beside the file. Never writes into the file; refuses, removing nothing, when it
// does not read whole. Holds the folders and the file meanwhile. The Ok status carries a message
// that says what was done.
Status recoverLeftovers(const std::string &dataName);

// Removes the spare copies of the working folder (regular files only), whatever they hold.
// Holds the folder. The Ok status carries a message that says what was done.
Status discardLeftovers();

#endif
