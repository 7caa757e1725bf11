// The sections of a file as the passes read them (maximal stretches in which no element is
// smaller than the one before it), for traces and the window's Passes page.

#ifndef NMSORT_SECTIONS_H
#define NMSORT_SECTIONS_H

#include "status.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A file of integers as the next pass reads it: its elements, split into sections (maximal runs
// in which no element is smaller than the one before it). For showing a sort pass by pass.

// Tells `visit` every element of the file open as `descriptor` (named `name` in messages), from
// its start, and whether it starts a new section (never for the first one). Reads in constant
// memory, neither moving nor closing the descriptor.
Status visitSections(int descriptor, const std::string &name,
                     const std::function<void(std::int32_t value, bool startsSection)> &visit);

// The first `limit` elements of a file, by section, and how many elements and sections it holds
// in all.
struct FileSections {
    std::vector<std::vector<std::int32_t>> sections;
    std::int64_t total = 0;
    std::int64_t sectionCount = 0;
};
Status readSections(int descriptor, const std::string &name, std::size_t limit, FileSections &result);

#endif
