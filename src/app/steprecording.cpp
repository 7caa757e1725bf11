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

} // namespace

void StepRecording::begin(const std::vector<std::int32_t> &input, const SortMethod &method, const std::string &dataName) {
    sortMethod = method;
    data = dataName;
    inputElements = input;
    byStep = input.size() <= kStepLimit;
    steps.clear();
    passRecords.clear();
    snapshots.clear();
    snapshots.push_back(startRows());
}

std::vector<StepRecording::Row> StepRecording::startRows() const {
    std::vector<Row> rows;
    Row dataRow;
    dataRow.file = SortStep::kDataFile;
    dataRow.name = data;
    dataRow.elements.assign(inputElements.begin(),
                            inputElements.begin() + static_cast<long>(std::min(inputElements.size(), kStepLimit)));
    dataRow.total = static_cast<std::int64_t>(inputElements.size());
    rows.push_back(dataRow);
    Row next;
    next.file = SortStep::kNextVersion;
    next.name = kSpareName;
    rows.push_back(next);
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
        const std::size_t slots = std::min<std::size_t>(static_cast<std::size_t>(sortMethod.memory), inputElements.size());
        memory.elements.assign(slots, 0);
        memory.filled.assign(slots, false);
        rows.push_back(memory);
    }
    return rows;
}

int StepRecording::rowOf(const std::vector<Row> &rows, int file) const {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].file == file) return static_cast<int>(i);
    return -1;
}

void StepRecording::addStep(const SortStep &step) {
    if (!byStep) return;
    // The rows after the last snapshot, brought up to this step, become the next snapshot when
    // its turn comes.
    steps.push_back(step);
    if (steps.size() % kSnapshotEvery == 0) {
        State state;
        state.rows = snapshots.back();
        for (std::size_t i = steps.size() - kSnapshotEvery; i < steps.size(); ++i)
            apply(state, steps[i], i > 0 && steps[i - 1].kind == SortStep::Kind::WriteStart);
        snapshots.push_back(std::move(state.rows));
    }
}

void StepRecording::addPass(const PassEvent &event) {
    Pass pass;
    pass.position = byStep ? steps.size() : passRecords.size() + 1;
    takeProgress(pass, event);
    for (const PassFile &file : event.files) {
        FileSections sections;
        readSections(file.descriptor, file.name, kStepLimit, sections);
        pass.names.push_back(file.name);
        pass.files.push_back(std::move(sections));
    }
    passRecords.push_back(std::move(pass));
}

std::size_t StepRecording::positions() const { return (byStep ? steps.size() : passRecords.size()) + 1; }

void StepRecording::apply(State &state, const SortStep &step, bool previousWasWriteStart) const {
    std::vector<Row> &rows = state.rows;
    switch (step.kind) {
    case SortStep::Kind::WriteStart: {
        // A pass begins with the files it writes; every other file is read, or left alone.
        if (!previousWasWriteStart)
            for (Row &row : rows) row.writing = false;
        const int at = rowOf(rows, step.file);
        if (at < 0) break;
        rows[at].elements.clear();
        rows[at].total = 0;
        rows[at].taken = 0;
        rows[at].writing = true;
        break;
    }
    case SortStep::Kind::Move: {
        if (const int from = rowOf(rows, step.file); from >= 0) {
            Row &row = rows[from];
            if (row.file == SortStep::kMemory) {
                if (step.place < static_cast<std::int64_t>(row.filled.size())) row.filled[step.place] = false;
            } else {
                row.taken = std::max(row.taken, step.place + 1);
            }
        }
        if (const int to = rowOf(rows, step.otherFile); to >= 0) {
            Row &row = rows[to];
            const std::size_t place = static_cast<std::size_t>(step.otherPlace);
            if (row.file == SortStep::kMemory) {
                if (place < row.filled.size()) {
                    row.elements[place] = step.value;
                    row.filled[place] = true;
                }
            } else {
                if (row.elements.size() <= place) row.elements.resize(place + 1);
                row.elements[place] = step.value;
                row.total = std::max<std::int64_t>(row.total, step.otherPlace + 1);
            }
        }
        break;
    }
    case SortStep::Kind::Replace: {
        const int dataRow = rowOf(rows, SortStep::kDataFile), next = rowOf(rows, SortStep::kNextVersion);
        rows[dataRow].elements = std::move(rows[next].elements);
        rows[dataRow].total = rows[next].total;
        rows[dataRow].taken = 0;
        rows[dataRow].writing = false;
        rows[next].elements.clear();
        rows[next].total = 0;
        rows[next].writing = false;
        break;
    }
    case SortStep::Kind::Compare:
    case SortStep::Kind::Dummy:
        break;
    }
}

StepRecording::State StepRecording::at(std::size_t position) const {
    State state;
    position = std::min(position, positions() - 1);
    for (const Pass &pass : passRecords)
        if (pass.position == position) state.passEnded = true;
    if (!byStep) {
        // Pass by pass: each file as the last pass that wrote it left it.
        state.rows = snapshots.front();
        for (std::size_t i = 0; i < position; ++i) {
            const Pass &pass = passRecords[i];
            for (Row &row : state.rows) row.writing = false;
            for (std::size_t f = 0; f < pass.names.size(); ++f) {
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
                row.total = pass.files[f].total;
                row.writing = true;
            }
            takeProgress(state, pass);
        }
        return state;
    }
    const std::size_t base = position / kSnapshotEvery;
    state.rows = snapshots[base];
    for (std::size_t i = base * kSnapshotEvery; i < position; ++i)
        apply(state, steps[i], i > 0 && steps[i - 1].kind == SortStep::Kind::WriteStart);
    if (position > 0) {
        const SortStep &step = steps[position - 1];
        state.hasStep = true;
        state.step = step;
        takeProgress(state, step);
        if (step.kind == SortStep::Kind::Move) {
            state.marks.push_back({step.otherFile, step.otherPlace, true});
        } else if (step.kind == SortStep::Kind::Compare) {
            state.marks.push_back({step.file, step.place, false});
            state.marks.push_back({step.otherFile, step.otherPlace, false});
        }
    }
    return state;
}
