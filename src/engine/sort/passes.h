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
// same counts, their bytes copied as they stand through its buffer; notes in `written` the
// sections each file holds as the merge reads them back. Returns the key comparisons, or -1 when
// the file cannot be read (with `error` its errno), or when it no longer holds what the notes say
// (`error` 0: it ends before them, or a section does not begin with an element's space); or when
// the notes cannot be read back or were written over meanwhile (`notesFailed`, `error` the errno
// or 0).
std::int64_t distributeNoted(MyFile &data, const RunNotes &notes, std::int64_t elements, PassWriter &first,
                             PassWriter &second, RunNotes (&written)[2], int &error, bool &notesFailed);

// Whether no pair of sections that a merge of the two noted files would merge interleaves: in
// each, all of one section goes before the other's first element.
bool notedApart(const RunNotes (&sections)[2]);

// mergeSections for `first` and `second`, held files that no pass reads now, whose sections are
// noted in `sections` and are apart (notedApart): the same output, counts and notes, each section
// copied as it stands; `written` is set to the runs written. Returns the key comparisons, or -1
// when a file cannot be read (`error` as for distributeNoted, `failed` 0 or 1 for the file), or
// the notes (`notesFailed`, as for distributeNoted).
std::int64_t mergeNoted(MyFile &first, MyFile &second, const RunNotes (&sections)[2], PassWriter &out,
                        std::int64_t &written, RunNotes &notes, int &error, int &failed, bool &notesFailed);

#endif
