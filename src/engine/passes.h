#ifndef NMSORT_PASSES_H
#define NMSORT_PASSES_H

#include "myfile.h"

#include <cstdint>

// The two passes of a cycle, on files already open: the sort runs them on its files, and
// recovery runs them again to see what a pass that was cut short would have written.

// Copies the sections of `in` alternately to `first` and `second`, starting with `first`. A
// section that would continue the target's last one is copied there together with the section
// after it, so each turn adds exactly one section as it will be read back. Returns the key
// comparisons made.
std::int64_t distributeSections(MyFile &in, MyFile &first, MyFile &second);

// Merges pairs of sections, one from each of `first` and `second` (equal keys from `first`),
// into `out`, then copies what is left. Returns the key comparisons made and sets `sections` to
// the number of sections written.
std::int64_t mergeSections(MyFile &first, MyFile &second, MyFile &out, std::int64_t &sections);

#endif
