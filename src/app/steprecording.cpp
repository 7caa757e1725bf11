/*
 * Keeps a sort as a list of steps, or as a list of whole passes when the input is longer than
 * kStepLimit, and rebuilds from it the files, the tournament and the pseudocode line at a chosen
 * position. begin must come first, since it stores the starting state the rest builds on; addStep
 * and addPass then append as the sort runs, and finish works out the run tree and the table from
 * the complete list. Position 0 is the state before the sort and position p the state after step
 * (or pass) p, so the step behind a position has the index p - 1. A state is found by copying the
 * nearest earlier snapshot and replaying the steps after it through apply, so apply must depend on
 * nothing but the state, the step and the method.
 */
#include "steprecording.h"

#include "names.h"

#include <algorithm>

namespace {

// The pass and the statistics so far, from a pass event, a step or a recorded pass.
template <typename Target, typename Source> void takeProgress(Target &target, const Source &source) {
    target.cycle = source.cycle;
    target.phase = source.phase;
    target.compares = source.compares;
    target.reads = source.reads;
    target.elementsRead = source.elementsRead;
    target.elementsWritten = source.elementsWritten;
}

// The inner nodes of a tournament of `leaves` leaves whose first `used` leaves can hold a
// player: the ancestors of those leaves, ascending.
std::vector<std::int64_t> innerNodes(std::int64_t leaves, std::int64_t used) {
    // Nodes are numbered as in a heap: node n has the children 2n and 2n + 1, and the leaves start
    // at number `leaves`. With 8 leaves of which 3 are used, leaves 8, 9 and 10 lead up through 4,
    // 2, 1 and 5, 2, 1, so the result is 1, 2, 4, 5.
    std::vector<std::int64_t> nodes;
    if (used >= leaves) {
        // With every leaf used, every inner node is an ancestor of one, so the list needs no
        // search.
        for (std::int64_t node = 1; node < leaves; ++node) nodes.push_back(node);
        return nodes;
    }
    std::vector<std::int64_t> found;
    for (std::int64_t leaf = leaves; leaf < leaves + used; ++leaf)
        for (std::int64_t node = leaf >> 1; node >= 1; node >>= 1) found.push_back(node);
    // Leaves share ancestors, so duplicates must go. The ascending order is what the binary
    // searches over the nodes need, and it puts the highest node last, where the play begins.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

} // namespace

// Gives the number of the player standing at a node, counted from 0, or -1 when nobody does. A
// leaf is looked up where its player lives (a memory slot or a merge input), an inner node in the
// recorded winners.
int StepRecording::Tournament::winnerAt(std::int64_t node, const Row *memoryRow) const {
    if (node >= leaves) {
        const std::int64_t player = node - leaves;
        // In memory the filled flags tell who is present. A leaf beyond the last slot counts as
        // empty, as does every leaf when there is no memory row.
        if (memory) {
            if (!memoryRow || player >= static_cast<std::int64_t>(memoryRow->filled.size())) return -1;
            return memoryRow->filled[static_cast<std::size_t>(player)] ? static_cast<int>(player) : -1;
        }
        if (player >= static_cast<std::int64_t>(inputs.size())) return -1;
        return inputs[static_cast<std::size_t>(player)].present ? static_cast<int>(player) : -1;
    }
    if (!nodes) return -1;
    const auto at = std::lower_bound(nodes->begin(), nodes->end(), node);
    // A node missing from the list has no usable leaf below it. It answers as an empty side, so
    // its sibling's player goes up without a match.
    if (at == nodes->end() || *at != node) return -1;
    return winners[static_cast<std::size_t>(at - nodes->begin())];
}

// Resets everything left from an earlier recording. The method, the name, the input and byStep are
// set before startRows, which reads all four.
void StepRecording::begin(const std::vector<std::int32_t> &input, const SortMethod &method, const std::string &dataName) {
    sortMethod = method;
    data = dataName;
    inputElements = input;
    byStep = input.size() <= kStepLimit;
    steps.clear();
    passRecords.clear();
    snapshots.clear();
    // Snapshot 0 is the state before the first step. addStep continues from the last snapshot and
    // at starts from one, so there must be one from the outset.
    State start;
    start.rows = startRows();
    snapshots.push_back(std::move(start));
    passBegins.clear();
    runBegins.clear();
    runNodes.clear();
    stepNodes.clear();
    columns.clear();
    table.clear();
}

// Builds the rows in their fixed order: the data file, its next version, the auxiliary files, and
// the memory where the method uses one. Rows are later found by file number, not by their place
// here.
std::vector<StepRecording::Row> StepRecording::startRows() const {
    std::vector<Row> rows;
    Row dataRow;
    dataRow.file = SortStep::kDataFile;
    dataRow.name = data;
    // A long input is cut to kStepLimit elements for showing, while the total keeps its real
    // length.
    dataRow.elements.assign(inputElements.begin(),
                            inputElements.begin() + static_cast<long>(std::min(inputElements.size(), kStepLimit)));
    dataRow.total = static_cast<std::int64_t>(inputElements.size());
    rows.push_back(dataRow);
    Row next;
    next.file = SortStep::kNextVersion;
    next.name = kSpareName;
    rows.push_back(next);
    // Auxiliary files are numbered from 1, but auxName counts from 0.
    for (int i = 0; i < sortMethod.auxFiles(); ++i) {
        Row aux;
        aux.file = i + 1;
        aux.name = auxName(i);
        rows.push_back(aux);
    }
    if (sortMethod.runs == RunKind::Replacement && byStep) {
        Row memory;
        memory.file = SortStep::kMemory;
        memory.name = "memory";
        // No more slots than elements: a memory of 8 with an input of 5 gets 5 slots, so no slot
        // stays unused from start to end.
        const std::size_t slots = std::min<std::size_t>(static_cast<std::size_t>(sortMethod.memory), inputElements.size());
        memory.elements.assign(slots, 0);
        memory.filled.assign(slots, false);
        memory.runs.assign(slots, 0);
        rows.push_back(memory);
    }
    return rows;
}

// The index of a file's row, or -1 when this recording has no such row, as with the memory of a
// method that needs none.
int StepRecording::rowOf(const std::vector<Row> &rows, int file) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].file == file) return static_cast<int>(i);
    return -1;
}

void StepRecording::addStep(const SortStep &step) {
    if (!byStep) return;
    // The state after the last snapshot, brought up to this step, becomes the next snapshot when
    // its turn comes.
    steps.push_back(step);
    // Snapshot k holds the state after k * kSnapshotEvery steps, and at computes its index from
    // that rule, so none may be skipped or added out of turn.
    if (steps.size() % kSnapshotEvery == 0) {
        State state = snapshots.back();
        for (std::size_t i = steps.size() - kSnapshotEvery; i < steps.size(); ++i)
            apply(state, steps[i]);
        // Marks and the current step belong to a single position, and at fills them in. The
        // pseudocode line stays: for a position that falls exactly on a snapshot no step is
        // replayed to set it.
        state.marks.clear();
        state.hasStep = false;
        snapshots.push_back(std::move(state));
    }
}

void StepRecording::addPass(const PassEvent &event) {
    Pass pass;
    // Step by step, a pass gets the position of the last step recorded before it, so at can tell
    // that a pass ended there. Pass by pass, the first pass has position 1.
    pass.position = byStep ? steps.size() : passRecords.size() + 1;
    takeProgress(pass, event);
    for (const PassFile &file : event.files) {
        FileSections sections;
        // The contents are read now because a later pass may write the same file again, and at
        // needs each pass's own version.
        readSections(file.descriptor, file.name, kStepLimit, sections);
        pass.names.push_back(file.name);
        pass.files.push_back(std::move(sections));
    }
    passRecords.push_back(std::move(pass));
}

// One more than the steps or passes, for position 0 before the sort.
std::size_t StepRecording::positions() const { return (byStep ? steps.size() : passRecords.size()) + 1; }

// Plays the pending matches that need no comparison, those with at least one empty side, and stops
// at the first with two players. With 4 leaves and 3 inputs, node 3 has player 2 against an empty
// leaf, so player 2 wins it at once; node 2 has players 0 and 1 and waits for a Compare step.
void StepRecording::settle(State &state) {
    Tournament &tree = state.tournament;
    if (!tree.started()) return;
    const int memoryAt = rowOf(state.rows, SortStep::kMemory);
    const Row *memory = memoryAt >= 0 ? &state.rows[static_cast<std::size_t>(memoryAt)] : nullptr;
    while (!tree.pending.empty()) {
        const std::int64_t node = tree.pending.back();
        const int left = tree.winnerAt(2 * node, memory), right = tree.winnerAt(2 * node + 1, memory);
        if (left >= 0 && right >= 0) break; // a match: its step says who wins
        const auto at = std::lower_bound(tree.nodes->begin(), tree.nodes->end(), node);
        // With both sides empty this stores -1, and the emptiness moves up like a player would.
        tree.winners[static_cast<std::size_t>(at - tree.nodes->begin())] = left >= 0 ? left : right;
        tree.pending.pop_back();
    }
}

// Chooses the pseudocode line for a step from the step and the state before it. It relies on
// afterJoin, lastLeaf and whether a tournament has started, all of which the step itself may
// change.
Line StepRecording::lineOf(const State &state, const SortStep &step) const {
    const bool polyphase = sortMethod.merge == MergeKind::Polyphase;
    const bool distribution = step.phase == Phase::Distribute;
    switch (step.kind) {
    case SortStep::Kind::PassStart:
    case SortStep::Kind::WriteStart:
        if (distribution) return polyphase ? Line::PolyDistribute : Line::BalancedDistribute;
        return polyphase ? Line::PolyPhase : Line::BalancedMerge;
    case SortStep::Kind::Level:
        return step.level <= 1 ? Line::PolyLevelOne : Line::PolyLevelUp;
    case SortStep::Kind::RunStart:
        if (!distribution) {
            // With a single input left there is nothing to compare, so the round is shown as a
            // plain copy rather than as a merge.
            const auto present = std::count_if(step.inputs.begin(), step.inputs.end(),
                                               [](const SortStep::Head &head) { return head.present; });
            if (present <= 1) return Line::MergeOnlyOne;
            return polyphase ? Line::PolyMergeRound : Line::BalancedMergeRound;
        }
        // A join test answered yes is remembered in afterJoin until the next run starts. It is
        // asked first, so a joined run is not shown as one sent to a file of its own.
        if (state.afterJoin) return polyphase ? Line::PolyJoined : Line::BalancedJoined;
        if (step.file == SortStep::kMemory) return Line::ReplNextRun;
        if (polyphase) return Line::PolyGoesTo;
        // With 3 ways, runs 1 to 3 open the files and run 4 is the first that goes in turn.
        return step.run <= sortMethod.ways ? Line::BalancedFirstRuns : Line::BalancedInTurn;
    case SortStep::Kind::Tournament:
        return step.phase == Phase::Distribute ? Line::ReplBuild : Line::MergeLeaves;
    case SortStep::Kind::Move:
        // Before the tournament starts, a move into memory is part of the first fill; afterwards
        // it replaces an element that left.
        if (step.otherFile == SortStep::kMemory) return state.tournament.started() ? Line::ReplRead : Line::ReplFill;
        if (step.file == SortStep::kMemory) return Line::ReplWrite;
        // A move out of a tournament names the winner's leaf; node 0 means the element was copied
        // without one.
        return step.node != 0 ? Line::MergeWinner : Line::CopyMove;
    case SortStep::Kind::Compare:
        switch (step.reason) {
        case SortStep::Reason::SectionGoesOn:
            return step.counted ? Line::CopyTest : Line::MergeEnds;
        case SortStep::Reason::JoinTest:
            return polyphase ? Line::PolyJoinTest : Line::BalancedJoinTest;
        case SortStep::Reason::Choice:
            // lastLeaf is 0 until the first winner leaves, and no leaf has that number. So
            // comparisons before that belong to building the tree, and later ones to replaying a
            // path.
            return state.tournament.lastLeaf == 0 ? Line::MergeBuild : Line::MergeReplay;
        case SortStep::Reason::Tournament:
            return state.tournament.lastLeaf == 0 ? Line::ReplBuild : Line::ReplReplay;
        case SortStep::Reason::RunTest:
            return Line::ReplTest;
        }
        break;
    case SortStep::Kind::Dummy:
        return step.outcome ? Line::PolyDummyOut : Line::PolyDummy;
    case SortStep::Kind::Replace:
        return polyphase ? Line::PolyReplace : Line::BalancedReplace;
    }
    return Line::None;
}

// Null when there is no such row, which callers use to pass over files without one. The pointer
// holds only as long as the rows are neither added to nor copied elsewhere.
StepRecording::Row *StepRecording::rowFor(std::vector<Row> &rows, int file) {
    const int at = rowOf(rows, file);
    return at >= 0 ? &rows[static_cast<std::size_t>(at)] : nullptr;
}

// Carries one element from its source to its target, then updates the tournament if one is
// running. The rows change first, because settle reads the memory's filled flags.
void StepRecording::applyMove(State &state, const SortStep &step) {
    Tournament &tree = state.tournament;
    const auto row = [&](int file) { return rowFor(state.rows, file); };
    if (Row *from = row(step.file)) {
        if (from->file == SortStep::kMemory) {
            if (step.place < static_cast<std::int64_t>(from->filled.size())) from->filled[step.place] = false;
        } else {
            // A file keeps the elements read from it; taken only says how many from its start are
            // used up. Reading place 4 makes it 5, and a lower place never takes it back.
            from->taken = std::max(from->taken, step.place + 1);
        }
    }
    if (Row *to = row(step.otherFile)) {
        const std::size_t place = static_cast<std::size_t>(step.otherPlace);
        if (to->file == SortStep::kMemory) {
            if (place < to->filled.size()) {
                to->elements[place] = step.value;
                to->filled[place] = true;
                to->runs[place] = step.run;
            }
        } else {
            // A file grows as it is written, whereas the memory above keeps its number of slots
            // and ignores a place outside them.
            if (to->elements.size() <= place) to->elements.resize(place + 1);
            to->elements[place] = step.value;
            to->total = std::max<std::int64_t>(to->total, step.otherPlace + 1);
        }
    }
    if (!tree.started()) return;
    if (step.node != 0 && step.otherFile != SortStep::kMemory) {
        // The winner leaves its leaf; the matches on its path are to be played again.
        const std::int64_t player = step.node - tree.leaves;
        // In a merge, the outcome of the winner's move says whether its input is now empty. The
        // next head is unknown until a SectionGoesOn step brings its place and value.
        if (!tree.memory && player >= 0 && player < static_cast<std::int64_t>(tree.inputs.size())) {
            Tournament::Input &input = tree.inputs[static_cast<std::size_t>(player)];
            input.present = !step.outcome;
            input.known = false;
        }
        // The path from the leaf's parent up to node 1, kept with the parent last.
        tree.pending.clear();
        // With 8 leaves, a winner from node 13 gives 6, 3, 1, reversed to 1, 3, 6. The back of the
        // list, node 6, is then the first match to be played.
        for (std::int64_t up = step.node >> 1; up >= 1; up >>= 1) tree.pending.push_back(up);
        std::reverse(tree.pending.begin(), tree.pending.end());
        tree.lastLeaf = step.node;
        // In memory the path must wait for the element that is read into the freed slot, or that
        // slot would count as empty. When the outcome says none follows, the slot stays empty and
        // the path can be settled at once.
        if (!tree.memory || step.outcome) settle(state);
    } else if (step.node != 0) {
        settle(state); // the element read in the place of the one that left
    } else if (!tree.memory) {
        tree.over = true; // the rest of the one section that goes on is copied
    }
}

// Applies the answer of a comparison. What the answer changes depends on the reason the comparison
// was made: an input's head, a joined run, the run of a memory slot, or a match.
void StepRecording::applyCompare(State &state, const SortStep &step) const {
    Tournament &tree = state.tournament;
    const auto row = [&](int file) { return rowFor(state.rows, file); };
    switch (step.reason) {
    case SortStep::Reason::SectionGoesOn:
        for (Tournament::Input &input : tree.inputs)
            if (input.file == step.file) input = {input.file, step.outcome, true, step.place, step.value};
        break;
    case SortStep::Reason::JoinTest:
        // In the polyphase distribution the start of a run uses up a dummy, but a joined run adds
        // none to the file. The dummy is given back ahead of time: 3 dummies become 4 here and 3
        // again at the RunStart that follows.
        if (step.outcome) {
            state.afterJoin = true;
            if (sortMethod.merge == MergeKind::Polyphase && step.phase == Phase::Distribute)
                if (Row *target = row(step.otherFile)) ++target->dummies;
        }
        break;
    case SortStep::Reason::RunTest:
        // The test decides which run the element in this slot belongs to, so the slot's run number
        // is replaced.
        if (Row *memory = row(SortStep::kMemory))
            if (step.place < static_cast<std::int64_t>(memory->runs.size())) memory->runs[step.place] = step.run;
        break;
    case SortStep::Reason::Choice:
    case SortStep::Reason::Tournament: {
        if (!tree.started()) break;
        const Row *memory = row(SortStep::kMemory);
        const int left = tree.winnerAt(2 * step.node, memory), right = tree.winnerAt(2 * step.node + 1, memory);
        while (!tree.pending.empty() && tree.pending.back() != step.node) tree.pending.pop_back();
        // The match itself is now played, and any nodes queued after it were dropped just above.
        // What is left are the matches nearer the root.
        if (!tree.pending.empty()) tree.pending.pop_back();
        const auto at = std::lower_bound(tree.nodes->begin(), tree.nodes->end(), step.node);
        // A true outcome means the left child's player wins, a false one the right child's.
        if (at != tree.nodes->end() && *at == step.node)
            tree.winners[static_cast<std::size_t>(at - tree.nodes->begin())] = step.outcome ? left : right;
        // The winner may meet empty sides further up; those matches are passed here, up to the
        // next real one.
        settle(state);
        break;
    }
    }
}

// Brings the state from just before a step to just after it. Both the building of snapshots and
// the replay in at go through here, so the two cannot drift apart.
void StepRecording::apply(State &state, const SortStep &step) const {
    std::vector<Row> &rows = state.rows;
    Tournament &tree = state.tournament;
    // This must come before the changes below: a RunStart, for example, clears the afterJoin that
    // decides its line.
    state.line = lineOf(state, step);
    const auto row = [&](int file) { return rowFor(rows, file); };
    switch (step.kind) {
    case SortStep::Kind::PassStart:
        for (Row &each : rows) {
            each.writing = false;
            each.dummies = 0;
        }
        // The list is indexed by file number. Numbers without a row are passed over.
        for (std::size_t f = 0; f < step.fileDummies.size(); ++f)
            if (Row *target = row(static_cast<int>(f))) target->dummies = step.fileDummies[f];
        tree = Tournament();
        state.writingRun = 1;
        state.afterJoin = false;
        break;
    case SortStep::Kind::WriteStart:
        // Writing starts the file afresh, so its old elements, its read mark and its dummies all
        // go.
        if (Row *target = row(step.file)) {
            target->elements.clear();
            target->total = 0;
            target->taken = 0;
            target->dummies = 0;
            target->writing = true;
        }
        break;
    case SortStep::Kind::Level:
        for (std::size_t f = 0; f < step.fileDummies.size(); ++f)
            if (Row *target = row(static_cast<int>(f))) target->dummies = step.fileDummies[f];
        break;
    case SortStep::Kind::RunStart:
        if (step.phase == Phase::Distribute) {
            if (step.file == SortStep::kMemory) state.writingRun = step.run;
            // The polyphase distribution: a run takes the place of one of the file's dummy runs.
            if (sortMethod.merge == MergeKind::Polyphase)
                if (Row *target = row(step.otherFile)) --target->dummies;
            state.afterJoin = false;
        } else {
            // A merge round starts with a new tree and its inputs' heads. They must be in place
            // before the Tournament step, which takes its number of players from them.
            tree = Tournament();
            for (const SortStep::Head &head : step.inputs)
                tree.inputs.push_back({head.file, head.present, true, head.place, head.value});
        }
        break;
    case SortStep::Kind::Tournament: {
        tree.memory = step.phase == Phase::Distribute;
        tree.leaves = step.leaves;
        const Row *memory = row(SortStep::kMemory);
        // Only these leaves can hold a player: the memory's slots in a distribution, the inputs in
        // a merge. The rest need no nodes.
        const std::int64_t used = tree.memory ? (memory ? static_cast<std::int64_t>(memory->filled.size()) : 0)
                                              : static_cast<std::int64_t>(tree.inputs.size());
        // The node list does not change once built, so copies of the state share it instead of
        // each copying it into snapshots.
        tree.nodes = std::make_shared<const std::vector<std::int64_t>>(innerNodes(step.leaves, used));
        tree.winners.assign(tree.nodes->size(), -1);
        tree.pending = *tree.nodes; // the last (the highest node) is played first
        tree.lastLeaf = 0;
        tree.over = false;
        settle(state);
        break;
    }
    case SortStep::Kind::Move:
        applyMove(state, step);
        break;
    case SortStep::Kind::Compare:
        applyCompare(state, step);
        break;
    case SortStep::Kind::Dummy:
        // A true outcome means the file gains a dummy run, a false one that it gives one up to the
        // merge.
        if (Row *target = row(step.file)) target->dummies += step.outcome ? 1 : -1;
        break;
    case SortStep::Kind::Replace: {
        // Both rows are used without a null check, which holds because startRows creates them for
        // every method.
        Row *dataRow = row(SortStep::kDataFile), *next = row(SortStep::kNextVersion);
        dataRow->elements = std::move(next->elements);
        dataRow->total = next->total;
        dataRow->taken = 0;
        dataRow->writing = false;
        next->elements.clear();
        next->total = 0;
        next->writing = false;
        break;
    }
    }
}

// Rebuilds the state at a position; one past the end gives the last state. The result is a copy
// the caller may change freely.
StepRecording::State StepRecording::at(std::size_t position) const {
    position = std::min(position, positions() - 1);
    if (!byStep) {
        // Pass by pass: each file as the last pass that wrote it left it.
        State state = snapshots.front();
        for (const Pass &pass : passRecords)
            if (pass.position == position) state.passEnded = true;
        // Each pass overwrites only the rows of the files it wrote, so a file left alone by later
        // passes keeps its earlier content.
        for (std::size_t i = 0; i < position; ++i) {
            const Pass &pass = passRecords[i];
            for (Row &row : state.rows) row.writing = false;
            for (std::size_t f = 0; f < pass.names.size(); ++f) {
                // A merge pass that wrote the data file names it exactly as begin was told; other
                // files are matched to their rows by base name.
                const bool isData = pass.phase == Phase::Merge && pass.names[f] == data;
                int at = -1;
                for (std::size_t r = 0; r < state.rows.size(); ++r)
                    if ((isData && state.rows[r].file == SortStep::kDataFile) ||
                        (!isData && state.rows[r].name == baseNameOf(pass.names[f])))
                        at = static_cast<int>(r);
                if (at < 0) continue;
                Row &row = state.rows[at];
                row.elements.clear();
                for (const std::vector<std::int32_t> &section : pass.files[f].sections)
                    row.elements.insert(row.elements.end(), section.begin(), section.end());
                // The total is kept apart from the elements shown, because the file was read with
                // a limit.
                row.total = pass.files[f].total;
                row.writing = true;
            }
            takeProgress(state, pass);
        }
        return state;
    }
    // If a snapshot were taken every 100 steps, position 250 would start from snapshot 2 and
    // replay the steps with indexes 200 to 249. The replay is thus always shorter than one
    // interval.
    const std::size_t base = position / kSnapshotEvery;
    State state = snapshots[base];
    for (const Pass &pass : passRecords)
        if (pass.position == position) state.passEnded = true;
    for (std::size_t i = base * kSnapshotEvery; i < position; ++i) apply(state, steps[i]);
    if (position > 0) {
        const SortStep &step = steps[position - 1];
        state.hasStep = true;
        state.step = step;
        takeProgress(state, step);
        if (step.kind == SortStep::Kind::Move) {
            // A move marks the place it wrote; a comparison marks both places it looked at, with
            // the flag off.
            state.marks.push_back({step.otherFile, step.otherPlace, true});
        } else if (step.kind == SortStep::Kind::Compare) {
            state.marks.push_back({step.file, step.place, false});
            state.marks.push_back({step.otherFile, step.otherPlace, false});
        }
    } else {
        state.line = Line::None;
    }
    return state;
}

// --- What is worked out once the sort is over ---------------------------------------------------

void StepRecording::finish() {
    // Fills the lists of positions where passes and runs begin, then the tree and the table. The
    // lists are cleared first, so a second call does not double them.
    passBegins.clear();
    runBegins.clear();
    if (byStep) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // Step i leads to position i + 1, so that position is the one to show for it.
            if (steps[i].kind == SortStep::Kind::PassStart) passBegins.push_back(i + 1);
            if (steps[i].kind == SortStep::Kind::RunStart) runBegins.push_back(i + 1);
        }
    } else {
        for (std::size_t p = 1; p <= passRecords.size(); ++p) passBegins.push_back(p);
    }
    buildRunTree();
    buildTable();
}

// -1 for position 0, for a position past the steps, and for a step that belongs to no run. Pass by
// pass there are no step nodes, so it gives -1 throughout.
int StepRecording::runNodeAt(std::size_t position) const {
    if (position == 0 || position > stepNodes.size()) return -1;
    return stepNodes[position - 1];
}

// Follows each element from file to file by remembering which run wrote it. When a merge writes an
// element, the run it came from becomes a child of the run being written. Initial runs have level
// 0 and merged runs the number of their cycle.
void StepRecording::buildRunTree() {
    runNodes.clear();
    stepNodes.assign(steps.size(), -1);
    if (!byStep) return;
    // The node each element of each file belongs to, by file number and place.
    std::vector<std::vector<int>> origin(SortStep::kMemory + 1);
    // Dummy runs a file holds (written by a phase in which every input gave one), first first.
    std::vector<std::vector<int>> dummyRuns(SortStep::kMemory + 1);
    std::vector<int> givenDummies; // the dummies the inputs gave for the merge about to start
    int current = -1;
    bool first = false;
    // Gives back an index rather than a reference, because adding nodes may move the whole list in
    // memory.
    const auto make = [&](int level, int file, std::int64_t number, bool dummy, std::size_t at) {
        RunNode node;
        node.level = level;
        node.file = file;
        node.number = number;
        node.dummy = dummy;
        node.begin = node.end = at;
        runNodes.push_back(std::move(node));
        return static_cast<int>(runNodes.size()) - 1;
    };
    const auto adopt = [&](int parent, int child, std::size_t at) {
        RunNode &node = runNodes[static_cast<std::size_t>(parent)];
        // A merge takes many elements from the same run; only the first of them links it, so
        // joinedAt holds the position of that first one.
        if (std::find(node.children.begin(), node.children.end(), child) != node.children.end()) return;
        node.children.push_back(child);
        node.joinedAt.push_back(at);
        runNodes[static_cast<std::size_t>(child)].parent = parent;
        runNodes[static_cast<std::size_t>(child)].parentAt = at;
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const SortStep &step = steps[i];
        const std::size_t position = i + 1;
        const int level = static_cast<int>(step.cycle);
        switch (step.kind) {
        case SortStep::Kind::PassStart:
            current = -1;
            givenDummies.clear();
            // Only the first distribution makes new runs. It has cycle 1 in the balanced merge and
            // cycle 0 in the polyphase one.
            first = step.phase == Phase::Distribute &&
                    step.cycle == (sortMethod.merge == MergeKind::Balanced ? 1 : 0);
            break;
        case SortStep::Kind::WriteStart:
            origin[static_cast<std::size_t>(step.file)].clear();
            dummyRuns[static_cast<std::size_t>(step.file)].clear();
            break;
        case SortStep::Kind::Replace:
            // The origins move along with the content, just as apply moves the elements. Otherwise
            // the next distribution would find no runs for what it reads.
            origin[SortStep::kDataFile] = std::move(origin[SortStep::kNextVersion]);
            origin[SortStep::kNextVersion].clear();
            break;
        case SortStep::Kind::RunStart:
            if (step.phase == Phase::Distribute) {
                current = first ? make(0, step.otherFile, step.run, false, position) : -1;
            } else {
                current = make(level, step.otherFile, step.run, false, position);
                // Inputs give their dummies before the merged run starts, so they are kept aside
                // and linked here, once that run has a node.
                for (int dummy : givenDummies) adopt(current, dummy, position);
                givenDummies.clear();
            }
            break;
        case SortStep::Kind::Dummy:
            if (!step.outcome) {
                std::vector<int> &held = dummyRuns[static_cast<std::size_t>(step.file)];
                int dummy;
                // Dummies written by an earlier phase have nodes of their own and are used in the
                // order written. When none is held, the dummy comes from the distribution and gets
                // its node only now.
                if (!held.empty()) {
                    dummy = held.front();
                    held.erase(held.begin());
                } else {
                    dummy = make(0, step.file, 0, true, position); // one the distribution left
                }
                givenDummies.push_back(dummy);
            } else {
                // Every input gave a dummy, so the output is a dummy too, with the given ones as
                // its children.
                const int dummy = make(level, step.file, 0, true, position);
                for (int given : givenDummies) adopt(dummy, given, position);
                givenDummies.clear();
                dummyRuns[static_cast<std::size_t>(step.file)].push_back(dummy);
            }
            break;
        case SortStep::Kind::Move: {
            int source = -1;
            if (step.file != SortStep::kMemory) {
                const std::vector<int> &from = origin[static_cast<std::size_t>(step.file)];
                // The source is looked up by place. It stays -1 for an unknown place and for
                // elements coming out of memory.
                if (step.place < static_cast<std::int64_t>(from.size())) source = from[static_cast<std::size_t>(step.place)];
            }
            if (step.otherFile == SortStep::kMemory) break;
            int node = source; // a later distribution copies runs as they are
            // A merge or the first distribution writes into the run being made; any other move
            // keeps the element's own run.
            if (step.phase == Phase::Merge || first) node = current;
            if (node >= 0) {
                RunNode &written = runNodes[static_cast<std::size_t>(node)];
                // Elements are noted only while their run is being made. A later copy would list
                // them a second time.
                if (step.phase == Phase::Merge || first) {
                    written.elements.push_back(step.value);
                    written.writtenAt.push_back(position);
                    written.end = position;
                }
                if (step.phase == Phase::Merge && source >= 0) adopt(node, source, position);
            }
            std::vector<int> &to = origin[static_cast<std::size_t>(step.otherFile)];
            // Places not yet written hold -1, which means no run.
            if (to.size() <= static_cast<std::size_t>(step.otherPlace)) to.resize(static_cast<std::size_t>(step.otherPlace) + 1, -1);
            to[static_cast<std::size_t>(step.otherPlace)] = node;
            stepNodes[i] = node;
            // Goes on to the next step, past the assignment after the switch, which would replace
            // this node with the current run.
            continue;
        }
        default:
            break;
        }
        stepNodes[i] = current;
    }
}

// Rows are in order of their beginnings, so the last one that has begun is the answer. Where a
// targets row and a distribution row begin together, the distribution row wins; before the first
// row it is -1.
int StepRecording::tableRowAt(std::size_t position) const {
    int found = -1;
    for (std::size_t r = 0; r < table.size(); ++r)
        if (table[r].begin <= position) found = static_cast<int>(r);
    return found;
}

// Builds the table's rows from the steps or, for a long input, from the passes. A cell keeps a
// list of values with their positions, not just the final one, so the count at an earlier position
// can still be told.
void StepRecording::buildTable() {
    table.clear();
    columns.clear();
    for (int f = 0; f <= sortMethod.auxFiles(); ++f) columns.push_back(f);
    // The cell after the last file column counts the merged runs, which is why a row has one cell
    // more than there are columns.
    const std::size_t merges = columns.size();
    const bool polyphase = sortMethod.merge == MergeKind::Polyphase;
    // Gives -1 for a file without a column, such as the memory, and set then does nothing.
    const auto column = [&](int file) { return file >= 0 && file <= sortMethod.auxFiles() ? file : -1; };
    const auto addRow = [&](TableRowKind kind, std::int64_t number, std::size_t begin) {
        TableRow row;
        row.kind = kind;
        row.number = number;
        row.begin = begin;
        row.cells.resize(columns.size() + 1);
        table.push_back(std::move(row));
        return table.size() - 1;
    };
    const auto set = [&](std::size_t row, int at, std::size_t position, std::int64_t runs, std::int64_t dummies = 0,
                         bool output = false) {
        if (at < 0) return;
        table[row].cells[static_cast<std::size_t>(at)].push_back({position, runs, dummies, output});
    };
    // A new section begins wherever a value is smaller than the one before; equal values go on. 3
    // 5 2 4 4 1 has 3 sections, and an empty list has 0.
    const auto countSections = [](const std::vector<std::int32_t> &values) {
        std::int64_t count = values.empty() ? 0 : 1;
        for (std::size_t i = 1; i < values.size(); ++i) count += values[i] < values[i - 1];
        return count;
    };
    if (!byStep) {
        std::int64_t dataSections = countSections(inputElements);
        std::size_t current = 0;
        for (std::size_t p = 0; p < passRecords.size(); ++p) {
            const Pass &pass = passRecords[p];
            const std::size_t position = p + 1;
            if (pass.phase == Phase::Distribute) {
                current = addRow(polyphase ? TableRowKind::Distribution : TableRowKind::Cycle, pass.cycle, position);
                // Replacement selection's runs are not the data file's sections; the table leaves them out.
                if (p > 0 || sortMethod.runs == RunKind::Natural) set(current, 0, position, dataSections);
                // The files of a distribution are taken in their order, the first one belonging to
                // column 1.
                for (std::size_t f = 0; f < pass.names.size(); ++f)
                    set(current, column(static_cast<int>(f) + 1), position, pass.files[f].sectionCount);
            } else {
                // Each polyphase phase gets a row of its own, with its output placed in the column
                // whose name matches. A balanced merge adds no row.
                if (polyphase) {
                    current = addRow(TableRowKind::Phase, pass.cycle, position);
                    for (std::size_t f = 0; f < pass.names.size(); ++f)
                        for (int c = 1; c <= sortMethod.auxFiles(); ++c)
                            if (baseNameOf(pass.names[f]) == auxName(c - 1)) set(current, c, position, pass.files[f].sectionCount, 0, true);
                }
                // The sections a merge leaves in the data file are the runs that the next
                // distribution reads.
                if (!pass.files.empty() && pass.names.front() == data) dataSections = pass.files.front().sectionCount;
            }
        }
        return;
    }
    std::vector<std::int64_t> sections(columns.size(), 0);
    std::int64_t runsRead = 0, merged = 0;
    std::size_t current = 0, targets = 0;
    bool any = false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const SortStep &step = steps[i];
        const std::size_t position = i + 1;
        switch (step.kind) {
        case SortStep::Kind::PassStart:
            if (step.phase == Phase::Distribute) {
                // The two rows share a beginning: the first takes the targets as the levels rise,
                // the second the runs really written.
                if (polyphase) {
                    targets = addRow(TableRowKind::Targets, 0, position);
                    current = addRow(TableRowKind::Distribution, 0, position);
                } else {
                    current = addRow(TableRowKind::Cycle, step.cycle, position);
                }
                std::fill(sections.begin(), sections.end(), 0);
                runsRead = 0;
                // Counts start from a visible 0. The polyphase distribution leaves out the file
                // beyond `ways`, which it does not write.
                for (std::size_t c = 0; c < columns.size(); ++c)
                    if (!polyphase || c <= static_cast<std::size_t>(sortMethod.ways)) set(current, static_cast<int>(c), position, 0);
            } else {
                if (polyphase) current = addRow(TableRowKind::Phase, step.cycle, position);
                // A merge starts from the runs and dummies its files hold at that moment; a file
                // missing from the list of dummies counts as having none.
                for (std::size_t f = 1; f < step.fileRuns.size(); ++f)
                    set(current, column(static_cast<int>(f)), position, step.fileRuns[f],
                        f < step.fileDummies.size() ? step.fileDummies[f] : 0);
                merged = 0;
                set(current, static_cast<int>(merges), position, 0);
            }
            any = true;
            break;
        case SortStep::Kind::WriteStart:
            // The output starts at 0 and is flagged as such. Only polyphase phases do this, since
            // a balanced merge shares its row with the distribution.
            if (any && polyphase && step.phase == Phase::Merge) set(current, column(step.file), position, 0, 0, true);
            break;
        case SortStep::Kind::Level:
            // The targets of the files the distribution writes (the last file waits for the phases).
            set(targets, 0, position, step.level);
            for (std::size_t f = 1; f < step.fileRuns.size() && f <= static_cast<std::size_t>(sortMethod.ways); ++f)
                set(targets, column(static_cast<int>(f)), position, step.fileRuns[f], step.fileDummies[f]);
            break;
        case SortStep::Kind::RunStart:
            // A distribution counts the run both as read and in the file it goes to; a merge
            // counts it as one more merged run.
            if (step.phase == Phase::Distribute) {
                set(current, 0, position, ++runsRead);
                if (const int at = column(step.otherFile); at >= 0) set(current, at, position, ++sections[static_cast<std::size_t>(at)]);
            } else {
                set(current, static_cast<int>(merges), position, ++merged);
            }
            break;
        // The join test comes before the RunStart of the same run: a file with 4 runs drops to 3
        // here and returns to 4 there, so the total stays right.
        case SortStep::Kind::Compare:
            // A run that joins the one before adds no run of its own to the file.
            if (step.reason == SortStep::Reason::JoinTest && step.outcome)
                if (const int at = column(step.otherFile); at >= 0) set(current, at, position, --sections[static_cast<std::size_t>(at)]);
            break;
        case SortStep::Kind::Dummy:
            // A merge of nothing but dummies still yields a run, though an empty one, and counts
            // as merged.
            if (step.outcome) set(current, static_cast<int>(merges), position, ++merged);
            break;
        default:
            break;
        }
    }
}
