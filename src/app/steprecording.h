#ifndef STEPRECORDING_H
#define STEPRECORDING_H

#include "control.h"
#include "method.h"
#include "sections.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A sort as the Sort Lab plays it: the steps the engine reported (its step observer) for a small
// file, or only its passes (its pass observer) for a larger one, and the state of every file of
// the sort at any position. Nothing here sorts: a state is worked out from the steps recorded,
// so stepping back is showing an earlier position, never undoing work.
class StepRecording {
public:
    // Files up to this many elements are recorded step by step; larger ones pass by pass.
    static constexpr std::size_t kStepLimit = 2000;

    // A file of the sort as a row of the view.
    struct Row {
        int file = 0;                      // its number in steps (SortStep::kDataFile ...)
        std::string name;                  // "tmp", "nmsort_1", "nmsort_next", "memory"
        std::vector<std::int32_t> elements; // what it holds (as far as it is written); memory: its slots
        std::vector<bool> filled;          // memory only: which slots hold an element
        std::int64_t total = 0;            // elements in all (more than shown, pass by pass)
        std::int64_t taken = 0;            // elements the pass under way has read from it
        bool writing = false;              // the pass under way writes it
    };
    // An element a step moved (to its new place) or compared.
    struct Mark {
        int file = 0;
        std::int64_t place = 0;
        bool moved = false; // else compared
    };
    struct State {
        std::vector<Row> rows;
        std::vector<Mark> marks;
        // The step that led here (none at the start, or pass by pass).
        bool hasStep = false;
        SortStep step;
        // The statistics and the pass at this position.
        std::int64_t cycle = 0;
        Phase phase = Phase::Distribute;
        std::int64_t compares = 0;
        std::int64_t reads = 0;
        std::int64_t elementsRead = 0;
        std::int64_t elementsWritten = 0;
        // The pass that ended here, if one did.
        bool passEnded = false;
    };
    // What the engine reported at the end of a pass: the position it ended at and the files it
    // wrote, read through the descriptors the sort held (the first kStepLimit elements of each).
    struct Pass {
        std::size_t position = 0;
        std::int64_t cycle = 0;
        Phase phase = Phase::Distribute;
        std::vector<std::string> names;
        std::vector<FileSections> files;
        std::int64_t compares = 0, reads = 0, elementsRead = 0, elementsWritten = 0;
    };

    // Begins a recording of a sort of `input` (the data file `dataName`) with `method`, step by
    // step when the file is small enough.
    void begin(const std::vector<std::int32_t> &input, const SortMethod &method, const std::string &dataName);
    bool stepByStep() const { return byStep; }
    // What the engine reports while it sorts.
    void addStep(const SortStep &step);
    void addPass(const PassEvent &event);

    // The positions there are: the start, then one after each step (or each pass).
    std::size_t positions() const;
    State at(std::size_t position) const;
    const std::vector<Pass> &passes() const { return passRecords; }
    const SortMethod &method() const { return sortMethod; }
    const std::string &dataName() const { return data; }

private:
    // The rows at the start, in the order they are shown: the data file, its next version, the
    // auxiliary files, the memory of replacement selection.
    std::vector<Row> startRows() const;
    int rowOf(const std::vector<Row> &rows, int file) const;
    // Applies one step to `state`.
    void apply(State &state, const SortStep &step, bool previousWasWriteStart) const;

    static constexpr std::size_t kSnapshotEvery = 2048;

    SortMethod sortMethod;
    std::string data;
    std::vector<std::int32_t> inputElements;
    bool byStep = true;
    std::vector<SortStep> steps;
    std::vector<Pass> passRecords;
    // The state after every kSnapshotEvery steps (rows only), to start from when going anywhere.
    std::vector<std::vector<Row>> snapshots;
};

#endif
