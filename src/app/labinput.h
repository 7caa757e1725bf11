#ifndef LABINPUT_H
#define LABINPUT_H

#include "status.h"

#include <cstdint>
#include <string>
#include <vector>

// The inputs the Sort Lab makes for a sort.
enum class Pattern {
    Random,       // rand() % 3333, the program's own generator, as Generate writes
    Seeded,       // random values from a seed the person gives
    Ascending,    // 1, 2, ..., n
    Descending,   // n, n-1, ..., 1
    NearlySorted, // ascending, with a few neighbours swapped
    FewDistinct,  // values from 1 to 5
    OrganPipe,    // rising to the middle, then falling
};

// The elements of a file of `size` elements of `pattern`; `seed` drives the patterns that are
// random from a seed.
std::vector<std::int32_t> makeInput(Pattern pattern, int size, unsigned seed);

// Reads the elements of the file `name` into `elements`, checking every token.
Status readElements(const std::string &name, std::vector<std::int32_t> &elements);

// Writes `elements` as the file `name`, in the program's format.
Status writeElements(const std::string &name, const std::vector<std::int32_t> &elements);

#endif
