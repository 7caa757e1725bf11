#ifndef NMSORT_CONTROL_H
#define NMSORT_CONTROL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The passes of a cycle: a distribution splits the data file's sections between the two
// auxiliary files, a merge merges them back into the data file.
enum class Phase { Distribute, Merge };

// A file a pass wrote: its name, and a descriptor of it that the sort holds, valid during the
// callback only. A front end reads it through the descriptor (MyFile::openReadFrom), never by
// its name, so that nothing put under that name meanwhile is opened.
struct PassFile {
    std::string name;
    int descriptor = -1;
};

// What a front end learns after each pass of a sort, with the pass's files closed.
struct PassEvent {
    std::int64_t cycle = 0;
    Phase phase = Phase::Distribute;
    // The files the pass wrote, in the order it wrote them: the auxiliary files after a
    // distribution, the data file (named as the sort names it, in its new version) after a merge.
    std::vector<PassFile> files;
    // The statistics so far.
    std::int64_t compares = 0;
    std::int64_t reads = 0;
};

// The one way a front end takes part in the engine's work: a stop flag and two callbacks, all
// optional. Left empty, they cost one test per pass (per block for the write callback).
struct SortControl {
    // Set it, from any thread or from a signal handler, to ask the work to stop. A sort stops
    // at the end of the pass under way; a generation at its next block.
    const std::atomic<bool> *stop = nullptr;
    // After each pass of a sort, with its files closed and flushed.
    std::function<void(const PassEvent &)> passDone;
    // After each block that a sort or a generation wrote out, with its size in bytes.
    std::function<void(std::size_t)> blockWritten;

    bool stopRequested() const { return stop && stop->load(std::memory_order_relaxed); }
};

static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler must be able to set the stop flag");

#endif
