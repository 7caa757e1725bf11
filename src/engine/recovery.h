#ifndef NMSORT_RECOVERY_H
#define NMSORT_RECOVERY_H

#include "status.h"

#include <string>

// Auxiliary files left over. A sort that ends (or fails, or is stopped) before it rewrote its
// data file removes "nmsort_1" and "nmsort_2"; one that was killed, crashed, lost its power or
// failed while rewriting the data file leaves them behind, and they may then hold the only copy
// of elements. Nothing sorts or generates in a folder where they are until they are recovered
// or discarded.

// Ok when neither auxiliary name is taken in the working folder. Otherwise "cannot " + `what` +
// ": " and why: Leftovers for regular files (what they are and that they may hold the only copy
// of elements), Failed for anything else standing there (a directory, a link, a FIFO...), which
// no sort made.
Status checkAuxiliaryNames(const std::string &what);

// Puts the elements of leftover auxiliary files back into `dataName`, deciding from the files
// themselves, and removes them:
// - "nmsort_1" carries the mark of a distribution that writes over them (File::kDistributingMark):
//   the data file, which a distribution only reads, holds every element;
// - "nmsort_1" carries the mark of a merge that writes over the data file (File::kMergingMark),
//   naming `dataName` (fileIdentity): the merge is redone from the start; a mark that names
//   another file is refused like files that belong to another file;
// - `dataName` holds the start of what merging them writes: the merge is redone to its end;
// - `dataName` already holds every element (a distribution cut short, or a merge that finished
//   before the clean-up): nothing to write;
// - otherwise they belong to some other file: refused, nothing is touched, and the message says
//   how to keep their elements by hand.
// Checks everything by streaming, in constant memory, before it writes. Holds the folder.
// The Ok status carries a message that says what was done.
Status recoverLeftovers(const std::string &dataName);

// Removes leftover auxiliary files (regular files only). Holds the folder. The Ok status
// carries a message that says what was done.
Status discardLeftovers();

#endif
