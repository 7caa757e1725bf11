// What a front end takes part in during a sort: the passes (PassEvent), the steps of the
// step-by-step observation (SortStep, its kinds and fields), and SortControl, the stop flag and
// callbacks.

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
//
// The steps follow the algorithms of docs/methods.md, not any one way of coding them: whatever
// merges or selects, the same sort sends the same steps. Within a pass they come in this order:
// PassStart, a WriteStart for each file the pass writes, then the pass's work.
//
// Tournaments. A merge of L inputs that have two or more sections, and replacement selection
// over M slots, choose with a tournament: a complete binary tree whose leaves are the nodes L to
// 2L - 1 (input or slot i at node L + i) and whose node j has the children 2j (left) and 2j + 1
// (right). A Tournament step starts one; then its matches are played from node L - 1 down to
// node 1. A match between two players that both hold an element is a Compare step (reason Choice
// in a merge, Tournament in replacement selection) at `node`, the left child's player in
// `file`/`place`/`value`, the right one's in `otherFile`/`otherPlace`/`otherValue`, `outcome` true
// when the left one wins. A match where a player holds no element sends no step: the other one
// wins it, and between two without, nobody does. The winner at node 1 then leaves (a Move from its
// leaf, `node` being the leaf) and the matches on the path from that leaf up to node 1 are played
// again, leaf first (after, in replacement selection, the next element is read into the slot).
struct SortStep {
    static constexpr int kDataFile = 0;
    static constexpr int kNextVersion = 17;
    static constexpr int kMemory = 18;

    enum class Kind {
        // A pass begins, its inputs open (and counted in `reads`): a distribution (`phase`
        // Distribute) or a merge (a balanced merge or a polyphase phase, `phase` Merge). For a
        // merge, `fileRuns[f]` is how many runs file f holds for it to read, dummy runs included,
        // and `fileDummies[f]` how many of those are dummy runs; the data file and the output hold
        // none.
        PassStart,
        // A pass begins to write `file` over from its start.
        WriteStart,
        // The polyphase distribution goes to `level` (1 before its first run, then one more each
        // time it goes up): file f is now to hold `fileRuns[f]` runs in all, `fileDummies[f]` of
        // them dummy runs that the next runs sent to it replace.
        Level,
        // A run begins. In a distribution: run `run` (counted from 1 in this pass), whose first
        // element is `value` at (`file`, `place`), the data file or memory, goes to `otherFile`
        // from `otherPlace` on; a join test may come next. In a merge: the inputs that take part
        // (`inputs`, in their order: balanced, the auxiliary files; polyphase, the places that give
        // no dummy run) merge their current sections into run `run` of the pass (counted from 1,
        // dummy runs aside), written to `otherFile` from `otherPlace` on.
        RunStart,
        // A tournament starts (see above) with `leaves` leaves: a merge's inputs, as the RunStart
        // before it lists them, or replacement selection's memory, once its slots are filled.
        Tournament,
        // The element `value` goes from (`file`, `place`) to (`otherFile`, `otherPlace`). `node`
        // is the tournament leaf it leaves or enters (0 in a plain copy). `outcome` is true when
        // its source has no more to give there: in a copy or a merge, the element ends its
        // section (the file holds no more, or the next is smaller), so a merge's leaf is left
        // without an element; out of memory, the data file holds no more, so the slot is left
        // without one. Replacement selection: `run` is the run the element goes to (out of
        // memory), or is bound for (into memory: 1 while memory is first filled, else 0 until
        // the RunTest that follows).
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
        // A match of a merge's tournament at `node`: `outcome` true when `value` goes first.
        Choice,
        // Replacement selection: the element read against the one just written out (`otherValue`):
        // `outcome` true when it is no smaller, and it joins the run under way. `run` is the run it
        // is bound for, `otherRun` the one being written.
        RunTest,
        // Replacement selection: a match of its tournament at `node`; `outcome` true when `value`
        // goes first (the smaller run, then the smaller value, then the lower slot). `run` and
        // `otherRun` are the two elements' runs.
        Tournament,
    };
    // A head of a merge's input: its file, and the place and value of the first element of its
    // current section, if it has one.
    struct Head {
        int file = 0;
        bool present = false;
        std::int64_t place = 0;
        std::int32_t value = 0;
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
    // Tournaments: the node of a match, the leaf of a Move; the number of leaves of a Tournament.
    std::int64_t node = 0;
    std::int64_t leaves = 0;
    // Runs: a RunStart's run; replacement selection's runs of `value` and `otherValue` (0 when not
    // yet known).
    std::int64_t run = 0;
    std::int64_t otherRun = 0;
    // The polyphase distribution's level (Level steps).
    std::int64_t level = 0;
    // By file number (kDataFile, then 1 to 16), for PassStart and Level steps; empty otherwise.
    std::vector<std::int64_t> fileRuns;
    std::vector<std::int64_t> fileDummies;
    // A merge's RunStart: its inputs' heads; empty otherwise.
    std::vector<Head> inputs;
    // The pass (as PassEvent's cycle and phase) and the statistics so far, this step included: a
    // Move's counts include the element it read and wrote, a Compare's its comparison (if counted),
    // a PassStart's the files it opened for reading.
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
