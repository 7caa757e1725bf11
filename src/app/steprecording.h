#ifndef STEPRECORDING_H
#define STEPRECORDING_H

#include "control.h"
#include "method.h"
#include "pseudocode.h"
#include "sections.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A sort as the Sort Lab plays it: the steps the engine reported (its step observer) for a small
// file, or only its passes (its pass observer) for a larger one, and the state of every file of
// the sort at any position. Nothing here sorts or compares: a state is worked out from the steps
// recorded, so stepping back is showing an earlier position, never undoing work.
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
        std::vector<std::int64_t> runs;    // memory only: the run each slot's element is bound for (0: not yet known)
        std::int64_t total = 0;            // elements in all (more than shown, pass by pass)
        std::int64_t taken = 0;            // elements the pass under way has read from it
        std::int64_t dummies = 0;          // polyphase: the dummy runs it holds (or is to get)
        bool writing = false;              // the pass under way writes it
    };
    // An element a step moved (to its new place) or compared.
    struct Mark {
        int file = 0;
        std::int64_t place = 0;
        bool moved = false; // else compared
    };
    // A tournament as far as the steps have played it: a merge's over its inputs, or replacement
    // selection's over memory. Player i is input i (or slot i), at leaf node `leaves` + i.
    struct Tournament {
        bool memory = false;
        std::int64_t leaves = 0; // 0: none under way
        // A merge's inputs, as its RunStart gave them, with their heads as they change (`known`
        // false between a winner's move and the test that reads the element after it).
        struct Input {
            int file = 0;
            bool present = false;
            bool known = true;
            std::int64_t place = 0;
            std::int32_t value = 0;
        };
        std::vector<Input> inputs;
        // The inner nodes that can hold a winner, ascending (shared between copies: it does not
        // change while the tournament lasts), and the player that won at each, -1 for none.
        std::shared_ptr<const std::vector<std::int64_t>> nodes;
        std::vector<int> winners;
        // The nodes still to be played, the next one last.
        std::vector<std::int64_t> pending;
        // The leaf of the last winner to leave (its path is played again), 0 before any.
        std::int64_t lastLeaf = 0;
        // A merge's: only one section goes on, and the rest of it is copied.
        bool over = false;

        // The winner at node `node` (a leaf: its player, if it holds an element), -1 for none.
        int winnerAt(std::int64_t node, const Row *memory) const;
        bool started() const { return leaves > 0; }
    };
    struct State {
        std::vector<Row> rows;
        std::vector<Mark> marks;
        Tournament tournament;
        // Replacement selection: the run being written (slots bound for a later one are frozen).
        std::int64_t writingRun = 1;
        // The line of the pseudocode the step executes.
        Line line = Line::None;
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
        // The step joined a run to the one before it (the next run to start goes with it).
        bool afterJoin = false;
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

    // A run of the sort as a node of the run tree: a run of the first distribution (a leaf), or
    // the run a merge made of the runs it merged (its children). Positions say when it began and
    // when its last element was written; a child joined its parent when its first element moved.
    struct RunNode {
        int level = 0;            // 0: the first distribution's; c: made by the merge of cycle or phase c
        int file = 0;             // the file it was written to
        std::int64_t number = 0;  // its number in its pass
        bool dummy = false;
        std::size_t begin = 0, end = 0;
        std::vector<std::int32_t> elements;
        std::vector<std::size_t> writtenAt; // the position each element was written at
        std::vector<int> children;
        std::vector<std::size_t> joinedAt;
        int parent = -1;
        std::size_t parentAt = 0;
    };
    // A row of the table of passes: a balanced cycle, the polyphase distribution's targets, its
    // distribution, a phase. Each cell (by column: the data file, the auxiliary files, then the
    // merges) changes at the positions it says; a cell is blank before its first change.
    struct TableCell {
        std::size_t at = 0;
        std::int64_t runs = 0;
        std::int64_t dummies = 0;
        bool output = false; // the file the pass writes
    };
    enum class TableRowKind { Cycle, Targets, Distribution, Phase };
    struct TableRow {
        TableRowKind kind = TableRowKind::Cycle;
        std::int64_t number = 0; // the cycle or phase
        std::size_t begin = 0;
        std::vector<std::vector<TableCell>> cells;
    };

    // Begins a recording of a sort of `input` (the data file `dataName`) with `method`, step by
    // step when the file is small enough.
    void begin(const std::vector<std::int32_t> &input, const SortMethod &method, const std::string &dataName);
    bool stepByStep() const { return byStep; }
    // What the engine reports while it sorts.
    void addStep(const SortStep &step);
    void addPass(const PassEvent &event);
    // Once the sort is over: works out the run tree, the table and the places to jump to.
    void finish();

    // The positions there are: the start, then one after each step (or each pass).
    std::size_t positions() const;
    State at(std::size_t position) const;
    const std::vector<Pass> &passes() const { return passRecords; }
    const SortMethod &method() const { return sortMethod; }
    const std::string &dataName() const { return data; }
    // The step that leads to `position` (1 to positions() - 1, step by step only).
    const SortStep &stepBefore(std::size_t position) const { return steps[position - 1]; }

    // Where each pass begins, and each run (ascending positions).
    const std::vector<std::size_t> &passStarts() const { return passBegins; }
    const std::vector<std::size_t> &runStarts() const { return runBegins; }
    // The run tree, and the node each step writes or copies (-1 for none), by position.
    const std::vector<RunNode> &runTree() const { return runNodes; }
    int runNodeAt(std::size_t position) const;
    // The table of passes: its columns' files (the data file, the auxiliary files) and its rows.
    const std::vector<int> &tableFiles() const { return columns; }
    const std::vector<TableRow> &tableRows() const { return table; }
    // The row of the table the pass at `position` belongs to, -1 for none.
    int tableRowAt(std::size_t position) const;

private:
    // The rows at the start, in the order they are shown: the data file, its next version, the
    // auxiliary files, the memory of replacement selection.
    std::vector<Row> startRows() const;
    static int rowOf(const std::vector<Row> &rows, int file);
    // Applies one step to `state`.
    void apply(State &state, const SortStep &step) const;
    // The parts of apply for a move and for a comparison.
    static void applyMove(State &state, const SortStep &step);
    void applyCompare(State &state, const SortStep &step) const;
    // The row of `file` in `rows`, or null.
    static Row *rowFor(std::vector<Row> &rows, int file);
    // Plays the matches of the tournament that need no comparison, up to the next one that does.
    static void settle(State &state);
    // The line of the pseudocode `step` executes, in `state` as it was before it.
    Line lineOf(const State &state, const SortStep &step) const;
    void buildRunTree();
    void buildTable();

    static constexpr std::size_t kSnapshotEvery = 2048;

    SortMethod sortMethod;
    std::string data;
    std::vector<std::int32_t> inputElements;
    bool byStep = true;
    std::vector<SortStep> steps;
    std::vector<Pass> passRecords;
    // The state after every kSnapshotEvery steps (without marks), to start from when going anywhere.
    std::vector<State> snapshots;
    std::vector<std::size_t> passBegins, runBegins;
    std::vector<RunNode> runNodes;
    std::vector<int> stepNodes;
    std::vector<int> columns;
    std::vector<TableRow> table;
};

#endif
