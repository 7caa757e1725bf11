#ifndef NMSORT_PASSES_H
#define NMSORT_PASSES_H

#include "passio.h"

#include <cstdint>

// The two passes of a cycle of the two-way natural merge at full speed, on readers and writers
// already open: the merge engine (general.cpp) takes them for two ways with natural runs, where
// they beat its tournament of two.

// Copies the sections of `in` alternately to `first` and `second`, starting with `first`. A
// section that would continue the target's last one is copied there together with the section
// after it, so each turn adds exactly one section as it will be read back. Returns the key
// comparisons made, and sets `elements` to the number of elements distributed.
std::int64_t distributeSections(PassReader &in, PassWriter &first, PassWriter &second, std::int64_t &elements);

// Merges pairs of sections, one from each of `first` and `second` (equal keys from `first`),
// into `out`, then copies what is left. Returns the key comparisons made and sets `sections` to
// the number of sections written. Notes each run it writes in `notes`.
std::int64_t mergeSections(PassReader &first, PassReader &second, PassWriter &out, std::int64_t &sections,
                           RunNotes &notes);

// distributeSections for `data`, a held file of `elements` elements that no pass reads now, whose
// runs the merge that wrote it noted in `notes`: the same sections to the same files, with the
// same counts, their bytes copied as they stand through its buffer. Returns the key comparisons,
// or -1 when the file cannot be read (with `error` its errno, or 0 when it ends before the notes
// say).
std::int64_t distributeNoted(MyFile &data, const RunNotes &notes, std::int64_t elements, PassWriter &first,
                             PassWriter &second, int &error);

#endif
