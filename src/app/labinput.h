#ifndef LABINPUT_H
#define LABINPUT_H

#include "status.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The inputs the Sort Lab makes for a sort.
enum class Pattern {
    Random,       // rand() % 3333, the program's own generator, as Generate writes
    Seeded,       // random values from a seed the person gives
    Ascending,    // 1, 2, ..., n
    Reverse,      // n, n-1, ..., 1
    NearlySorted, // ascending, with a few neighbours swapped
    FewDistinct,  // values from 1 to 5
    OrganPipe,    // rising to the middle, then falling
};

// The largest input the Lab takes, made or copied.
constexpr std::size_t kLabMaxElements = 1000000;

// The elements of a file of `size` elements of `pattern`; `seed` drives the patterns that are
// random from a seed.
std::vector<std::int32_t> makeInput(Pattern pattern, int size, unsigned seed);

// Reads the elements of the file `name` into `elements`, checking every token. Only a regular
// file of at most `limit` elements is read: anything else (a FIFO, which would wait for a writer;
// a device; a directory) is refused at once, and so is a longer file, once its limit is passed.
Status readElements(const std::string &name, std::vector<std::int32_t> &elements, std::size_t limit);

// Reads the numbers a person typed or pasted, separated by commas or white space of any kind
// (also the no-break, em, thin and ideographic spaces and the full-width and ideographic
// commas), into
// `elements` with the reader of data files: a token that is not a whole number within 32 bits
// fails with its place (the byte it starts at, counted from 1, as typed) and the token. At most
// `limit` elements are taken. The text goes through memory only, never a file on disk.
Status parseNumbers(const std::string &text, std::vector<std::int32_t> &elements, std::size_t limit);

// Writes `elements` as the file `name`, in the program's format.
Status writeElements(const std::string &name, const std::vector<std::int32_t> &elements);

#endif
