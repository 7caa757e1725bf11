#ifndef NMSORT_GENERALSORT_H
#define NMSORT_GENERALSORT_H

// Inside the engine: GeneralSort, the merge engine every method sorts with (general.cpp says
// how it counts). It holds the passes: the distributions (natural runs in turn, or the perfect
// distribution of a polyphase sort), the balanced merges and the polyphase phases, the files each
// pass opens, and the steps it sends when its policy kSteps is true. Its two tournaments have
// files of their own: a merge round's (tournament.h) and replacement selection's (replacement.h).

#include "file.h"
#include "passes.h"
#include "passio.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>
#include <sys/stat.h>

namespace passes {

// `condition ? ifTrue : ifFalse` with a conditional move: the matches of a tournament go either
// way as often on random data, and a branch would be mispredicted half the time.
template <class T>
inline __attribute__((always_inline)) T choose(bool condition, T ifTrue, T ifFalse) {
#if defined(__x86_64__) && defined(__GNUC__)
    asm("test %[c], %[c]\n\tcmovnz %[t], %[f]" : [f] "+r"(ifFalse) : [t] "r"(ifTrue), [c] "r"(static_cast<int>(condition)) : "cc");
    return ifFalse;
#else
    return condition ? ifTrue : ifFalse;
#endif
}

// The level of node `node` (1 or more) of a tournament's tree numbered from 1 at the root,
// the root's being 0; a tree of n leaves is levelOf(2n - 1) levels deep.
inline int levelOf(int node) { return 31 - __builtin_clz(static_cast<unsigned>(node)); }

// An input of a pass: its reader, its number in steps, and the place of its lookahead element.
struct Input {
    std::unique_ptr<PassReader> reader;
    int id = 0;
    std::int64_t place = 0;
};

// An output of a pass: its writer, its number in steps, how many elements it got this pass, and
// the last of them (for replacement selection, whose writers keep no keys).
struct Output {
    std::unique_ptr<PassWriter> writer;
    int id = 0;
    std::int64_t written = 0;
    std::int32_t lastValue = 0;
};

} // namespace passes

using passes::choose;
using passes::Input;
using passes::levelOf;
using passes::Output;

template <bool kSteps>
class GeneralSort {
public:
    explicit GeneralSort(File &engine)
        : file(engine), method(engine.method), ways(engine.method.ways), block(blockFor(engine.method.auxFiles() + 1)) {}

    Status run() {
        // Notes of long runs that do not fit in memory go to the working folder, where they
        // leave room for another copy of the data file.
        struct stat data;
        const std::int64_t reserve =
            ::fstat(file.data.current().descriptor(), &data) == 0 ? static_cast<std::int64_t>(data.st_size) : INT64_MAX / 2;
        notes.useFolder(file.workFd.get(), reserve);
        for (RunNotes &written : auxNotes) written.useFolder(file.workFd.get(), reserve);
        return method.merge == MergeKind::Balanced ? runBalanced() : runPolyphase();
    }

private:
    // --- Steps ---------------------------------------------------------------------------------

    void emit(SortStep step) {
        step.cycle = file.cycleCount;
        step.phase = phase;
        step.compares = file.compCount;
        step.reads = file.readCount;
        step.elementsRead = file.elementsRead;
        step.elementsWritten = file.elementsWritten;
        const std::clock_t start = std::clock();
        file.control.step(step);
        file.callbackTicks += static_cast<long>(std::clock() - start);
    }
    void emitMove(int from, std::int64_t fromPlace, int to, std::int64_t toPlace, std::int32_t value,
                  std::int64_t node = 0, bool lastOfSource = false, std::int64_t run = 0) {
        SortStep step;
        step.kind = SortStep::Kind::Move;
        step.file = from;
        step.place = fromPlace;
        step.value = value;
        step.otherFile = to;
        step.otherPlace = toPlace;
        step.node = node;
        step.outcome = lastOfSource;
        step.run = run;
        emit(step);
    }
    void emitCompare(SortStep::Reason reason, int fileA, std::int64_t placeA, std::int32_t valueA, int fileB,
                     std::int64_t placeB, std::int32_t valueB, bool outcome, bool counted = true, std::int64_t node = 0,
                     std::int64_t run = 0, std::int64_t otherRun = 0) {
        SortStep step;
        step.node = node;
        step.run = run;
        step.otherRun = otherRun;
        step.kind = SortStep::Kind::Compare;
        step.reason = reason;
        step.file = fileA;
        step.place = placeA;
        step.value = valueA;
        step.otherFile = fileB;
        step.otherPlace = placeB;
        step.otherValue = valueB;
        step.outcome = outcome;
        step.counted = counted;
        emit(step);
    }
    void emitSimple(SortStep::Kind kind, int fileId, bool outcome = false) {
        SortStep step;
        step.kind = kind;
        step.file = fileId;
        step.outcome = outcome;
        emit(step);
    }
    // A pass begins: for a merge, the runs (and dummy runs) each file holds for it, by file.
    void emitPassStart(std::vector<std::int64_t> runs = {}, std::vector<std::int64_t> dummyRuns = {}) {
        SortStep step;
        step.kind = SortStep::Kind::PassStart;
        step.fileRuns = std::move(runs);
        step.fileDummies = std::move(dummyRuns);
        runsInPass = 0;
        emit(step);
    }
    // The polyphase distribution's level, and each file's target and dummy runs (file i + 1 at
    // place i while it distributes).
    void emitLevel() {
        SortStep step;
        step.kind = SortStep::Kind::Level;
        step.level = level;
        step.fileRuns.assign(static_cast<std::size_t>(ways + 2), 0);
        step.fileDummies.assign(static_cast<std::size_t>(ways + 2), 0);
        for (int i = 0; i < ways; ++i) {
            step.fileRuns[static_cast<std::size_t>(auxId(i))] = target[static_cast<std::size_t>(i)];
            step.fileDummies[static_cast<std::size_t>(auxId(i))] = dummies[static_cast<std::size_t>(i)];
        }
        emit(step);
    }
    // A distribution's next run begins, bound for `out`.
    template <class Runs>
    void emitRunStart(Runs &runs, const Output &out) {
        SortStep step;
        step.kind = SortStep::Kind::RunStart;
        step.run = ++runsInPass;
        runs.first(step);
        step.otherFile = out.id;
        step.otherPlace = out.written;
        emit(step);
    }

    // --- Files ---------------------------------------------------------------------------------

    // The block size when `files` files are open at once: together they take about as much as
    // the two-way merge's three blocks, which stay in the processor's caches.
    static std::size_t blockFor(int files) {
        std::size_t size = MyFile::kBufferSize;
        while (size > MyFile::kSmallestBlock && size * static_cast<std::size_t>(files) > 3 * MyFile::kBufferSize) size /= 2;
        return size;
    }

    // The number of auxiliary file `index` in steps.
    static int auxId(int index) { return index + 1; }
    // The child of tournament node `node` on the path up from its descendant `leaf`.
    static std::int64_t childToward(std::int64_t node, std::int64_t leaf) {
        const int down = __builtin_clzll(static_cast<unsigned long long>(node)) -
                         __builtin_clzll(static_cast<unsigned long long>(leaf));
        return leaf >> (down - 1);
    }

    Input openInput(MyFile &source, int id) {
        source.setBlockSize(block);
        source.openRead();
        ++file.readCount;
        Input input;
        input.reader = std::make_unique<PassReader>(source);
        input.id = id;
        return input;
    }
    // Takes up an input already open, where it stands.
    Input resumeInput(MyFile &source, int id, std::int64_t place) {
        Input input;
        input.reader = std::make_unique<PassReader>(source);
        input.id = id;
        input.place = place;
        return input;
    }
    Output openOutput(MyFile &target, int id) {
        target.setBlockSize(block);
        target.setWriteHook(&file.control.blockWritten);
        target.openOverwrite();
        Output output;
        output.writer = std::make_unique<PassWriter>(target);
        output.id = id;
        if constexpr (kSteps) emitSimple(SortStep::Kind::WriteStart, id);
        return output;
    }

    // --- Moving elements -----------------------------------------------------------------------

    // Copies the rest of the current section of `in` to `out`; returns nothing, counts all.
    void copySection(Input &in, Output &out) {
        PassReader &reader = *in.reader;
        if (reader.isEosec()) return;
        if constexpr (!kSteps) {
            const std::int64_t compares = reader.copySec(*out.writer);
            // Each element moved is followed by another, but the last of the file.
            const std::int64_t moved = compares + (reader.isEof() ? 1 : 0);
            file.compCount += compares;
            file.elementsRead += moved;
            file.elementsWritten += moved;
            in.place += moved;
            out.written += moved;
        } else {
            while (!reader.isEosec()) moveOne(in, out, true);
        }
    }

    // Moves the lookahead element of `in` to `out`. The test of the element after it is counted
    // when `counted` (in a section copy), not while a merge still chooses between runs.
    // `node` is the tournament leaf it leaves, 0 in a plain copy.
    void moveOne(Input &in, Output &out, bool counted, std::int64_t node = 0) {
        PassReader &reader = *in.reader;
        const std::int64_t key = reader.getLast();
        const int read = reader.copy(*out.writer);
        ++in.place;
        ++out.written;
        ++file.elementsRead;
        ++file.elementsWritten;
        if constexpr (kSteps) {
            // The move with its counts, then the test of the element after it with its own.
            emitMove(in.id, in.place - 1, out.id, out.written - 1, valueOfKey(key), node, reader.isEosec());
            if (read) {
                if (counted) file.compCount += read;
                emitCompare(SortStep::Reason::SectionGoesOn, in.id, in.place, valueOfKey(reader.getLast()), out.id,
                            out.written - 1, valueOfKey(key), !reader.isEosec(), counted);
            }
        } else {
            if (counted) file.compCount += read;
        }
    }

    // --- Runs of a distribution ----------------------------------------------------------------

    // The sections of the data file as they stand.
    class NaturalRuns {
    public:
        NaturalRuns(GeneralSort &owner, Input &source) : sort(owner), in(source) {}
        bool eof() const { return in.reader->isEof(); }
        // One comparison: would the next run continue the last one of `out`?
        bool joins(Output &out) {
            ++sort.file.compCount;
            const std::int64_t first = in.reader->getLast(), last = out.writer->getLast();
            const bool joined = first >= last;
            if constexpr (kSteps)
                sort.emitCompare(SortStep::Reason::JoinTest, in.id, in.place, valueOfKey(first), out.id,
                                 out.written - 1, valueOfKey(last), joined);
            return joined;
        }
        void copyRun(Output &out) {
            sort.copySection(in, out);
            in.reader->nextSec();
        }
        // The whole distribution over two files, with the two-way merge's own loop (passes.h):
        // the same runs to the same files, with the same counts.
        void distributeTwoWay(Output &first, Output &second) {
            std::int64_t elements = 0;
            sort.file.compCount += distributeSections(*in.reader, *first.writer, *second.writer, elements);
            sort.file.elementsRead += elements;
            sort.file.elementsWritten += elements;
        }
        Input &input() { return in; }
        // Where the next run begins, for its step.
        void first(SortStep &step) const {
            step.file = in.id;
            step.place = in.place;
            step.value = valueOfKey(in.reader->getLast());
        }

    private:
        GeneralSort &sort;
        Input &in;
    };

    // The runs of replacement selection (replacement.h).
    class ReplacementRuns;

    // --- Distributions -------------------------------------------------------------------------

    // Where a distribution sends its runs: for each run, next() gives the file (an index of the
    // pass's outputs) and whether its first element is tested against that file's last (a join
    // test, counted by the caller); ran() tells the outcome once the run is written, with
    // whether the data file has runs left.
    //
    // In turn: the first `ways` runs go to files 0 to ways - 1 without a test, then the files in
    // turn; a run that would continue the last run of its file goes there together with the run
    // after it, so each turn adds one run as it is read back.
    class InTurn {
    public:
        explicit InTurn(int files) : ways(files) {}
        int next() {
            first = begun < ways;
            tested = !first && !second;
            return first ? begun++ : target;
        }
        bool tests() const { return tested; }
        // True when the run adds a section to its file as it is read back: not when it joined
        // the one before.
        bool ran(bool joined, bool) {
            if (tested && joined) {
                second = true;
                return false;
            }
            if (!first) target = target + 1 == ways ? 0 : target + 1;
            second = false;
            return true;
        }

    private:
        const int ways;
        int begun = 0;  // runs sent without a test, up to `ways`
        int target = 0; // the file in turn
        bool first = false;  // the run is one of the first `ways`
        bool tested = false;
        bool second = false; // the run is the second of a joined pair
    };

    // The perfect distribution of a polyphase sort over the first `ways` files (its targets,
    // dummies and level in the sort, which select() moves on), with the same rule for runs
    // that would join: until file ways - 1 has its first run, no test.
    class Perfectly {
    public:
        explicit Perfectly(GeneralSort &owner) : sort(owner) {
            sort.target.assign(static_cast<std::size_t>(sort.ways + 1), 1);
            sort.dummies.assign(static_cast<std::size_t>(sort.ways + 1), 1);
            sort.target[sort.ways] = sort.dummies[sort.ways] = 0;
            sort.level = 1;
            if constexpr (kSteps) sort.emitLevel();
        }
        int next() {
            tested = testing && !second;
            if (!second) select();
            return file;
        }
        bool tests() const { return tested; }
        bool ran(bool joined, bool eof) {
            second = false;
            if (tested && joined) {
                // Its run joined the one before: the run after it goes there too, or, when there
                // is none, the file has one dummy more.
                if (eof)
                    ++sort.dummies[file];
                else
                    second = true;
            }
            if (file == sort.ways - 1) testing = true;
            return true;
        }

    private:
        // The next file to get a run: the one with the most dummies left, going up a level of
        // the distribution when none is left.
        void select() {
            std::vector<std::int64_t> &target = sort.target, &dummies = sort.dummies;
            if (dummies[file] < dummies[file + 1]) {
                ++file;
            } else {
                if (dummies[file] == 0) {
                    ++sort.level;
                    const std::int64_t first = target[0];
                    for (int i = 0; i < sort.ways; ++i) {
                        dummies[i] = first + target[i + 1] - target[i];
                        target[i] = first + target[i + 1];
                    }
                    if constexpr (kSteps) sort.emitLevel();
                }
                file = 0;
            }
            --dummies[file];
        }

        GeneralSort &sort;
        int file = 0;
        bool testing = false;
        bool tested = false;
        bool second = false;
    };

    // Sends the runs of `runs` to the files `outs` where `rule` says, one run at a time (with
    // steps, or for replacement runs).
    template <class Runs, class Rule>
    void distributeRuns(Runs &runs, std::vector<Output> &outs, Rule &rule) {
        while (!runs.eof()) {
            Output &out = outs[static_cast<std::size_t>(rule.next())];
            if constexpr (kSteps) emitRunStart(runs, out);
            const bool joined = rule.tests() && runs.joins(out);
            runs.copyRun(out);
            const bool adds = rule.ran(joined, runs.eof());
            if constexpr (kSteps)
                if (adds) ++sectionsOf[static_cast<std::size_t>(out.id)];
            (void)adds;
        }
    }

    // Without steps, natural runs: the sections that end within a batch go to their files from
    // the batch (passio.h), the one that runs past it the general way.
    template <class Rule>
    void spreadSections(Input &in, std::vector<Output> &outs, Rule &rule) {
        PassReader &reader = *in.reader;
        PassWriter *writers[SortMethod::kMaxBalancedWays + 1];
        std::int64_t lasts[SortMethod::kMaxBalancedWays + 1];
        for (std::size_t i = 0; i < outs.size(); ++i) {
            writers[i] = outs[i].writer.get();
            lasts[i] = writers[i]->getLast();
        }
        std::int64_t compares = 0, tests = 0;
        const bool any = !reader.isEof();
        // The file of a run whose first key is `first`, with its join test.
        const auto place = [&](std::int64_t first) {
            const int target = rule.next();
            const bool test = rule.tests();
            tests += test;
            return std::pair<int, bool>(target, test && first >= lasts[target]);
        };
        while (!reader.isEof()) {
            PassReader::spreadWithin(reader, writers, compares, [&](std::int64_t first, std::int64_t last) {
                const std::pair<int, bool> to = place(first);
                lasts[to.first] = last;
                rule.ran(to.second, false);
                return to.first;
            });
            const std::pair<int, bool> to = place(reader.getLast());
            compares += reader.copySec(*writers[to.first]);
            lasts[to.first] = writers[to.first]->getLast();
            reader.nextSec();
            rule.ran(to.second, reader.isEof());
        }
        // Each element but the last is followed by another, which one comparison tells.
        const std::int64_t elements = any ? compares + 1 : 0;
        file.compCount += compares + tests;
        file.elementsRead += elements;
        file.elementsWritten += elements;
        in.place += elements;
    }

    // The runs of `runs` to the files `outs` as `rule` says.
    template <class Runs, class Rule>
    void spread(Runs &runs, std::vector<Output> &outs, Rule &rule) {
        if constexpr (!kSteps && std::is_same_v<Runs, NaturalRuns>) {
            if constexpr (std::is_same_v<Rule, InTurn>)
                if (ways == 2) {
                    runs.distributeTwoWay(outs[0], outs[1]);
                    return;
                }
            spreadSections(runs.input(), outs, rule);
        } else {
            distributeRuns(runs, outs, rule);
        }
    }

    // Reads the data file into the first `files` auxiliary files, with natural runs or (on the
    // first distribution, when the method says so) replacement runs, as `distribute` spreads them.
    template <class Spread>
    Status distribute(int files, bool replacement, Spread spread) {
        if constexpr (!kSteps)
            if (files == 2 && !replacement && method.merge == MergeKind::Balanced && notesDescribeData()) {
                Status noted;
                if (distributeNoted(noted)) return noted;
            }
        notes.drop();
        for (RunNotes &written : auxNotes) written.drop();
        phase = Phase::Distribute;
        MyFile &data = file.data.current();
        Input in = openInput(data, SortStep::kDataFile);
        if constexpr (kSteps) {
            sectionsOf.assign(static_cast<std::size_t>(files + 1), 0);
            emitPassStart();
        }
        std::vector<Output> outs;
        for (int i = 0; i < files; ++i) outs.push_back(openOutput(file.aux[static_cast<std::size_t>(i)], auxId(i)));
        Status memory;
        if (data.status().isOk()) {
            if (replacement) {
                try {
                    ReplacementRuns runs(*this, in, method.memory);
                    spread(runs, outs);
                } catch (const std::bad_alloc &) {
                    memory = Status::fileError("sort", file.name,
                                               "not enough memory for replacement runs of " +
                                                   std::to_string(method.memory) + " elements; it is as it was");
                }
            } else {
                NaturalRuns runs(*this, in);
                spread(runs, outs);
            }
        }
        in.reader.reset();
        outs.clear();
        Status status = data.closeFile();
        if (!memory.isOk()) status = memory;
        return finishDistribution(files, status, data.elementsLoaded());
    }

    // The end of a distribution that read `loaded` elements from the data file: its auxiliary
    // files closed, and the pass reported.
    Status finishDistribution(int files, Status status, std::int64_t loaded) {
        for (int i = 0; i < files; ++i) {
            const Status closed = file.closeWritten(file.aux[static_cast<std::size_t>(i)]);
            // A distribution only reads the data file.
            if (status.isOk() && !closed.isOk())
                status = closed.withNote("; " + quotedName(file.name) + " is as it was before that pass");
        }
        // Every version of the data file holds the elements the first distribution read; one
        // that holds another number was written by another program meanwhile.
        if (status.isOk() && file.data.elementCount() >= 0 && loaded != file.data.elementCount())
            status = Status::fileError("sort", file.name, DataFile::kChangedMeanwhile);
        // What noted sections the files hold is good as long as the files stay as they are now,
        // before anyone hears of the pass.
        for (int i = 0; i < 2 && i < files; ++i)
            if (!status.isOk() || ::fstat(file.aux[static_cast<std::size_t>(i)].descriptor(), &auxLeft[i]) != 0)
                auxNotes[i].drop();
        if (status.isOk()) {
            // The first distribution has read every element: each version holds that many.
            if (file.data.elementCount() < 0) file.noteElementCount(file.elementsRead);
            std::vector<MyFile *> written;
            for (int i = 0; i < files; ++i) written.push_back(&file.aux[static_cast<std::size_t>(i)]);
            file.reportPass(Phase::Distribute, written);
        }
        return status;
    }

    // Whether the runs the last merge noted still describe the data file: the file has the size
    // they say, nothing has touched it since it took the data file's place, and they hold every
    // element.
    bool notesDescribeData() const {
        struct stat info;
        return notes.complete && !notes.empty() && notes.untouched() && file.data.elementCount() >= 0 &&
               file.data.untouchedSinceSeen() && ::fstat(file.data.current().descriptor(), &info) == 0 &&
               info.st_size == notes.back().end && notes.elements() == file.data.elementCount();
    }

    // The two-way distribution of a data file whose runs the merge before noted (passio.h): the
    // same sections to the same files with the same counts, copied without being read as numbers.
    // False when the notes cannot be read back, or were written over meanwhile: the pass then
    // reads the data file's numbers after all.
    bool distributeNoted(Status &result) {
        phase = Phase::Distribute;
        ++file.readCount;
        const std::int64_t elements = file.data.elementCount();
        int error = 0;
        bool notesFailed = false;
        std::int64_t compares;
        {
            std::vector<Output> outs;
            for (int i = 0; i < 2; ++i) outs.push_back(openOutput(file.aux[static_cast<std::size_t>(i)], auxId(i)));
            compares = ::distributeNoted(file.data.current(), notes, elements, *outs[0].writer, *outs[1].writer,
                                         auxNotes, error, notesFailed);
        }
        notes.drop();
        // The notes went wrong, or sent a copy astray while the data file stayed as it was.
        if (compares < 0 && (notesFailed || (error == 0 && file.data.untouchedSinceSeen()))) {
            --file.readCount;
            return false;
        }
        Status status;
        if (compares < 0) {
            status = error != 0 ? Status::fileError("read", file.name, std::strerror(error))
                                : Status::fileError("sort", file.name, DataFile::kChangedMeanwhile);
        } else {
            file.compCount += compares;
            file.elementsRead += elements;
            file.elementsWritten += elements;
        }
        result = finishDistribution(2, status, elements);
        return true;
    }

    // Whether the sections the last distribution noted still describe the auxiliary files: each
    // has the size and the times of last change and of last status change (which moves with any
    // write, and cannot be set back) that distribution left it with, and they hold every element.
    bool auxNotesDescribeFiles() const {
        std::int64_t elements = 0;
        for (int i = 0; i < 2; ++i) {
            const RunNotes &noted = auxNotes[i];
            if (!noted.complete || !noted.untouched() || !auxUntouched(i, noted.empty() ? 0 : noted.back().end))
                return false;
            elements += noted.elements();
        }
        return elements == file.data.elementCount();
    }
    // Whether auxiliary file `i` is as the last distribution left it (and `size` bytes long).
    bool auxUntouched(int i, std::int64_t size = -1) const {
        struct stat now;
        return ::fstat(file.aux[static_cast<std::size_t>(i)].descriptor(), &now) == 0 &&
               (size < 0 || now.st_size == size) && untouchedBetween(auxLeft[i], now);
    }

    // The two-way merge of auxiliary files whose noted sections are apart (passes.h): the same
    // output, counts and notes, the sections copied without being read as numbers.
    // False when the notes cannot be read back, or were written over meanwhile: the merge then
    // reads the auxiliary files' numbers after all.
    bool mergeNotedSections(Status &result) {
        file.readCount += 2;
        const std::int64_t elements = file.data.elementCount();
        int error = 0, failed = 0;
        bool notesFailed = false;
        std::int64_t compares;
        {
            Output out = openOutput(file.data.next(), SortStep::kNextVersion);
            compares = ::mergeNoted(file.aux[0], file.aux[1], auxNotes, *out.writer, file.count, notes, error, failed,
                                    notesFailed);
        }
        for (RunNotes &read : auxNotes) read.drop();
        // The notes went wrong, or sent a copy astray while the auxiliary files stayed as they were.
        if (compares < 0 && (notesFailed || (error == 0 && auxUntouched(failed)))) {
            notes.drop();
            file.readCount -= 2;
            return false;
        }
        Status status;
        if (compares < 0) {
            notes.drop();
            const std::string &name = file.aux[static_cast<std::size_t>(failed)].getName();
            status = error != 0 ? Status::fileError("read", name, std::strerror(error))
                                : Status::fileError("read", name, "another program changed it meanwhile");
        } else {
            file.compCount += compares;
            file.elementsRead += elements;
            file.elementsWritten += elements;
        }
        result = finishMerge(status, elements);
        if (result.isOk()) file.reportPass(Phase::Merge, {&file.data.current()});
        return true;
    }

    // --- Merges --------------------------------------------------------------------------------

    // Merges the current section of each of `parts` (one that is exhausted brings none) into
    // `out`, with a tournament among them while two or more sections go on, and a section copy
    // of the last one.
    void mergeRound(std::vector<Input *> &parts, Output &out) {
        int active = 0;
        for (Input *part : parts) active += part->reader->isEof() ? 0 : 1;
        if constexpr (kSteps) emitMergeStart(parts, out);
        if (active == 0) return;
        if (active == 1) {
            for (Input *part : parts) copySection(*part, out);
            return;
        }
        if constexpr (kSteps) {
            SortStep start;
            start.kind = SortStep::Kind::Tournament;
            start.leaves = static_cast<std::int64_t>(parts.size());
            emit(start);
        }
        Tournament tournament(*this, parts, out);
        tournament.play(active);
    }

    // A merge's run begins: its inputs' heads.
    void emitMergeStart(const std::vector<Input *> &parts, const Output &out) {
        SortStep step;
        step.kind = SortStep::Kind::RunStart;
        step.run = ++runsInPass;
        step.otherFile = out.id;
        step.otherPlace = out.written;
        for (const Input *part : parts) {
            SortStep::Head head;
            head.file = part->id;
            head.present = !part->reader->isEof();
            head.place = part->place;
            if (head.present) head.value = valueOfKey(part->reader->getLast());
            step.inputs.push_back(head);
        }
        emit(step);
    }

    // The tournament of a merge round (tournament.h).
    class Tournament;

    // Closes the data file's next version and, when every input read well (`read`) and it holds
    // every element (`merged` of them), puts it in the data file's place.
    Status finishMerge(const Status &read, std::int64_t merged) {
        const Status written = file.closeWritten(file.data.next());
        if (!read.isOk()) return read;
        if (!written.isOk())
            return written.withNote("; " + quotedName(file.name) + " is as it was before that pass");
        if (merged != file.data.elementCount())
            return Status::fileError("sort", file.name,
                                     "another program changed its auxiliary files meanwhile (they held " +
                                         std::to_string(merged) + " of its " +
                                         std::to_string(file.data.elementCount()) +
                                         " elements); it is as it was before that pass");
        const Status status = file.replaceData();
        if constexpr (kSteps)
            if (status.isOk()) emitSimple(SortStep::Kind::Replace, SortStep::kNextVersion);
        return status;
    }

    // --- Balanced ------------------------------------------------------------------------------

    Status runBalanced() {
        Status status;
        do {
            ++file.cycleCount;
            const bool replacement = file.cycleCount == 1 && method.runs == RunKind::Replacement;
            status = distribute(ways, replacement, [this](auto &runs, std::vector<Output> &outs) {
                InTurn rule(ways);
                spread(runs, outs, rule);
            });
            if (status.isOk()) status = file.stopCheck();
            if (status.isOk()) status = mergeBalanced();
            if (status.isOk() && file.count > 1) status = file.stopCheck();
        } while (status.isOk() && file.count > 1);
        return status;
    }

    // Merges one section of each auxiliary file at a time into the data file's next version,
    // until all are exhausted; counts the sections written.
    Status mergeBalanced() {
        phase = Phase::Merge;
        Status status = file.data.prepareNext();
        if (!status.isOk()) return status;
        // Not the last merge, which writes one section: that one reads its elements, so that the
        // sort ends on what the files hold, whatever another program wrote into them.
        if constexpr (!kSteps)
            if (ways == 2 && std::max(auxNotes[0].size(), auxNotes[1].size()) > 1 &&
                auxNotesDescribeFiles() && notedApart(auxNotes)) {
                Status noted;
                if (mergeNotedSections(noted)) return noted;
            }
        for (RunNotes &read : auxNotes) read.drop();
        std::vector<Input> inputs;
        for (int i = 0; i < ways; ++i) inputs.push_back(openInput(file.aux[static_cast<std::size_t>(i)], auxId(i)));
        if constexpr (kSteps) {
            // The sections the distribution gave each file; no dummy runs.
            sectionsOf.resize(static_cast<std::size_t>(ways + 1), 0);
            emitPassStart(sectionsOf, std::vector<std::int64_t>(static_cast<std::size_t>(ways + 1), 0));
        }
        {
            Output out = openOutput(file.data.next(), SortStep::kNextVersion);
            std::vector<Input *> parts;
            for (Input &input : inputs) parts.push_back(&input);
            file.count = 0;
            if constexpr (!kSteps)
                if (ways == 2) {
                    // The two-way merge's own loop (passes.h): the same matches, the same counts.
                    file.compCount +=
                        mergeSections(*inputs[0].reader, *inputs[1].reader, *out.writer, file.count, notes);
                    file.elementsRead += file.data.elementCount();
                    file.elementsWritten += file.data.elementCount();
                    inputs[0].reader->nextSec();
                    inputs[1].reader->nextSec();
                }
            const auto anyLeft = [&] {
                for (const Input &input : inputs)
                    if (!input.reader->isEof()) return true;
                return false;
            };
            while (anyLeft()) {
                // (After the two-way loop, only when a file was changed behind the sort's back.)
                notes.drop();
                mergeRound(parts, out);
                ++file.count;
                for (Input &input : inputs) input.reader->nextSec();
            }
        }
        inputs.clear();
        // Every input has been read to its end.
        std::int64_t merged = 0;
        for (int i = 0; i < ways; ++i) {
            merged += file.aux[static_cast<std::size_t>(i)].elementsLoaded();
            const Status closed = file.aux[static_cast<std::size_t>(i)].closeFile();
            if (status.isOk()) status = closed;
        }
        status = finishMerge(status, merged);
        if (!status.isOk()) return status;
        file.reportPass(Phase::Merge, {&file.data.current()});
        return Status::ok();
    }

    // --- Polyphase -----------------------------------------------------------------------------

    Status runPolyphase() {
        // The distribution comes before the first phase: cycle 0.
        Status status = distribute(ways, method.runs == RunKind::Replacement,
                                   [this](auto &runs, std::vector<Output> &outs) {
                                       Perfectly rule(*this);
                                       spread(runs, outs, rule);
                                   });
        if (status.isOk()) status = file.stopCheck();
        // Which auxiliary file stands at each place: the inputs at 0 to ways - 1, the output last.
        std::vector<int> at(static_cast<std::size_t>(ways + 1));
        for (int i = 0; i <= ways; ++i) at[i] = i;
        std::vector<std::int64_t> place(static_cast<std::size_t>(ways + 1), 0);
        const int phases = level;
        for (int phaseNumber = 1; status.isOk() && phaseNumber <= phases; ++phaseNumber) {
            file.cycleCount = phaseNumber;
            status = mergePhase(phaseNumber == 1, phaseNumber == phases, at, place);
            if (status.isOk() && phaseNumber < phases) status = file.stopCheck();
        }
        return status;
    }

    // One phase: merges from the files at places 0 to ways - 1 into the one at place `ways` (the
    // data file's next version in the last phase) as many runs as the last input holds, taking
    // dummy runs first; then the output moves to place 0 and the exhausted input to the last.
    Status mergePhase(bool first, bool last, std::vector<int> &at, std::vector<std::int64_t> &place) {
        phase = Phase::Merge;
        Status status;
        if (last) {
            status = file.data.prepareNext();
            if (!status.isOk()) return status;
        }
        MyFile &outFile = last ? file.data.next() : file.aux[static_cast<std::size_t>(at[ways])];
        const std::int64_t merges = target[ways - 1];
        std::vector<Input> inputs;
        for (int i = 0; i < ways; ++i) {
            MyFile &source = file.aux[static_cast<std::size_t>(at[i])];
            if (first || i == 0) {
                inputs.push_back(openInput(source, auxId(at[i])));
                place[at[i]] = 0;
            } else {
                inputs.push_back(resumeInput(source, auxId(at[i]), place[at[i]]));
            }
        }
        if constexpr (kSteps) {
            std::vector<std::int64_t> runs(static_cast<std::size_t>(ways + 2), 0), dummyRuns = runs;
            for (int i = 0; i < ways; ++i) {
                runs[static_cast<std::size_t>(auxId(at[i]))] = target[static_cast<std::size_t>(i)];
                dummyRuns[static_cast<std::size_t>(auxId(at[i]))] = dummies[static_cast<std::size_t>(i)];
            }
            emitPassStart(std::move(runs), std::move(dummyRuns));
        }
        dummies[ways] = 0;
        const std::int64_t writtenBefore = file.elementsWritten;
        {
            Output out = openOutput(outFile, last ? SortStep::kNextVersion : auxId(at[ways]));
            std::vector<Input *> parts;
            for (std::int64_t m = 0; m < merges; ++m) {
                parts.clear();
                for (int i = 0; i < ways; ++i) {
                    if (dummies[i] > 0) {
                        --dummies[i];
                        if constexpr (kSteps) emitSimple(SortStep::Kind::Dummy, inputs[i].id);
                    } else {
                        parts.push_back(&inputs[i]);
                    }
                }
                if (parts.empty()) {
                    ++dummies[ways];
                    if constexpr (kSteps) emitSimple(SortStep::Kind::Dummy, out.id, true);
                    continue;
                }
                mergeRound(parts, out);
                for (Input *part : parts) part->reader->nextSec();
            }
        }
        for (int i = 0; i < ways; ++i) place[at[i]] = inputs[i].place;
        inputs.clear();
        // An input that failed to read (it then reads as exhausted) fails the sort before the
        // file it was read into is used.
        for (int i = 0; i < ways && status.isOk(); ++i) status = file.aux[static_cast<std::size_t>(at[i])].status();
        if (last) {
            for (int i = 0; i < ways; ++i) file.aux[static_cast<std::size_t>(at[i])].closeFile();
            status = finishMerge(status, file.elementsWritten - writtenBefore);
            if (!status.isOk()) return status;
            file.reportPass(Phase::Merge, {&file.data.current()});
        } else {
            const Status written = file.closeWritten(outFile);
            if (status.isOk()) status = written;
            if (!status.isOk()) return status;
            file.reportPass(Phase::Merge, {&outFile});
        }
        // The output moves to the front, the exhausted input to the back.
        const int output = at[ways];
        const std::int64_t outputDummies = dummies[ways];
        for (int i = ways; i >= 1; --i) {
            at[i] = at[i - 1];
            dummies[i] = dummies[i - 1];
            target[i] = target[i - 1] - merges;
        }
        at[0] = output;
        dummies[0] = outputDummies;
        target[0] = merges;
        return Status::ok();
    }

    File &file;
    const SortMethod method;
    const int ways;
    const std::size_t block;
    Phase phase = Phase::Distribute;
    // The polyphase distribution: runs each place is to hold, dummies among them, and phases.
    std::vector<std::int64_t> target;
    std::vector<std::int64_t> dummies;
    int level = 0;
    // For steps only: the sections the distribution under way gave each file (by its number in
    // steps), and the runs begun in the pass under way.
    std::vector<std::int64_t> sectionsOf;
    std::int64_t runsInPass = 0;
    // Without steps: whether the last merge round took its inputs' elements against the
    // runner-up (tournament.h).
    bool stretching = false;
    // Without steps, two ways: the runs the last merge wrote into the data file; the sections
    // the last distribution wrote into each auxiliary file, from the merge's notes, and how it
    // left the files (their size and times).
    RunNotes notes;
    RunNotes auxNotes[2];
    struct stat auxLeft[2] = {};
};

#endif
