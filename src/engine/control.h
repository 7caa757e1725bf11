#ifndef NMSORT_CONTROL_H
#define NMSORT_CONTROL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The passes of a sort: a distribution splits the data file's runs between the auxiliary files,
// a merge merges runs into the data file's next version (or, in a polyphase sort's phases
// before the last, into the auxiliary file that is empty).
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
    // The cycle (a distribution and a merge) of a balanced sort; the merge phase of a polyphase
    // sort, whose one distribution comes as cycle 0.
    std::int64_t cycle = 0;
    Phase phase = Phase::Distribute;
    // The files the pass wrote, in the order it wrote them: the auxiliary files after a
    // distribution, the data file (named as the sort names it, in its new version) after a merge
    // into it, the auxiliary file it wrote after an earlier polyphase phase.
    std::vector<PassFile> files;
    // The statistics so far.
    std::int64_t compares = 0;
    std::int64_t reads = 0;
    std::int64_t elementsRead = 0;
    std::int64_t elementsWritten = 0;
};

// One step of a sort, element by element, for a front end that shows a sort as it goes (only
// sent when SortControl::step is set). Files are named by number: kDataFile, 1 to 16 for
// "nmsort_1" to "nmsort_16", kNextVersion, and kMemory for the elements replacement selection
// holds; a place is the element's index in its file (in memory: its slot).
struct SortStep {
    static constexpr int kDataFile = 0;
    static constexpr int kNextVersion = 17;
    static constexpr int kMemory = 18;

    enum class Kind {
        // A pass begins to write `file` over from its start.
        WriteStart,
        // The element `value` goes from (`file`, `place`) to (`otherFile`, `otherPlace`).
        Move,
        // `value` at (`file`, `place`) is compared with `otherValue` at (`otherFile`,
        // `otherPlace`); `outcome` as `reason` says.
        Compare,
        // A polyphase merge takes a dummy run from `file` (or writes one to it, `outcome` true).
        Dummy,
        // The next version takes the data file's place.
        Replace,
    };
    enum class Reason {
        // The element read after the one just copied (`otherValue`): `outcome` true when it is
        // no smaller, and the section goes on.
        SectionGoesOn,
        // A run's first element against the last one of the file it goes to: `outcome` true when
        // it is no smaller, and the two would join.
        JoinTest,
        // Two runs' heads in a merge: `outcome` true when `value` goes first.
        Choice,
        // Replacement selection: the element read against the one just written out (`otherValue`):
        // `outcome` true when it is no smaller, and it joins the run under way.
        RunTest,
        // Replacement selection: two elements in memory; `outcome` true when `value` goes first.
        Tournament,
    };

    Kind kind = Kind::Move;
    Reason reason = Reason::SectionGoesOn;
    int file = 0;
    std::int64_t place = 0;
    std::int32_t value = 0;
    int otherFile = 0;
    std::int64_t otherPlace = 0;
    std::int32_t otherValue = 0;
    bool outcome = false;
    // False for a comparison that the statistics leave out: in a merge, the test of the element
    // read after one that was chosen while other runs were still being merged.
    bool counted = true;
    // The pass (as PassEvent's cycle and phase) and the statistics so far, this step included.
    std::int64_t cycle = 0;
    Phase phase = Phase::Distribute;
    std::int64_t compares = 0;
    std::int64_t reads = 0;
    std::int64_t elementsRead = 0;
    std::int64_t elementsWritten = 0;
};

// The one way a front end takes part in the engine's work: a stop flag and callbacks, all
// optional. Left empty, they cost one test per pass (per block for the write callback).
struct SortControl {
    // Set it, from any thread or from a signal handler, to ask the work to stop. A sort stops
    // at the end of the pass under way; a generation at its next block.
    const std::atomic<bool> *stop = nullptr;
    // After each pass of a sort, with its files closed and flushed.
    std::function<void(const PassEvent &)> passDone;
    // After each block that a sort or a generation wrote out, with its size in bytes.
    std::function<void(std::size_t)> blockWritten;
    // Each step of a sort, element by element. Set, it makes the sort take its element-by-element
    // way, which is slower; the statistics and the files are the same.
    std::function<void(const SortStep &)> step;

    bool stopRequested() const { return stop && stop->load(std::memory_order_relaxed); }
};

static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler must be able to set the stop flag");

#endif
