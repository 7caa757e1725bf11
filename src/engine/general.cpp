// The merge engine, for every method: balanced merges of 2 to 16 ways, polyphase merges of 2 to
// 15 ways, natural runs or replacement selection. Every element goes through the batch readers
// and writers of passio.h: a tournament (a tree of losers) over the readers merges, replacement
// selection feeds a writer. The steps a front end can follow one by one are a compile-time
// policy of the same code (GeneralSort<true>); without them (GeneralSort<false>) every step
// vanishes at compile time and the counts are added in bulk. Two ways with natural runs take
// the two-way merge's own loops (passes.h) for their passes, which count alike.
//
// How each statistic is counted (the two-way merge's rules, for every method):
// - compares: every comparison of two elements: the one that tells whether a section goes on
//   after each element a section copy moves (not while a merge still chooses between runs), each
//   join test, each match between two runs' heads in a merge, and in replacement selection each
//   test of an element read against the one just written out and each match in its tournament;
// - reads: every time a file is opened (or rewound) for reading;
// - elements read and written: every element a pass takes from a file, and puts into one.
//
// Merges choose with a tournament: a complete binary tree whose leaves are the nodes L to 2L - 1
// for L inputs (input i at node L + i), whose node j has the children 2j and 2j + 1. A match
// between two players that both hold an element is one comparison; the smaller element wins,
// and of equal ones the one of the lower input. After a winner leaves, the matches on its
// path to the root are played again.

#include "file.h"
#include "passes.h"
#include "passio.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace {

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

} // namespace

template <bool kSteps>
class GeneralSort {
public:
    explicit GeneralSort(File &engine)
        : file(engine), method(engine.method), ways(engine.method.ways), block(blockFor(engine.method.auxFiles() + 1)) {}

    Status run() {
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

    // The runs that replacement selection makes of the data file with `memory` elements held in
    // a tournament (a loser tree). Each element read is compared with the one just written out:
    // no smaller, it joins the run under way, else the next one. An entry orders as a match
    // does: its run (only two are ever in memory, so a bit that reads 0 for the run under way),
    // then its value, then its slot; it is one word that says all three, so each node keeps the
    // entry of its match's loser itself and a match needs no other memory.
    //
    // The memory is taken as the file is read: a file shorter than `memory` elements takes what
    // it holds, not the whole tournament. Its tree is then the tournament's tree without the
    // parts that hold no element (a node with one such side passes its other side's winner up
    // without a match), so that it plays the very same matches.
    class ReplacementRuns {
    public:
        ReplacementRuns(GeneralSort &owner, Input &source, int memory) : sort(owner), in(source), size(memory) {
            std::vector<std::uint64_t> slots;
            int filled = 0;
            for (; filled < size && !in.reader->isEof(); ++filled) {
                if (slots.size() == slots.capacity())
                    slots.reserve(std::min<std::size_t>(static_cast<std::size_t>(size),
                                                        std::max<std::size_t>(1024, 2 * slots.capacity())));
                slots.push_back(compose(0, readValue(filled, 1), filled));
            }
            if constexpr (!kSteps) sort.file.elementsRead += filled;
            if constexpr (kSteps) {
                SortStep step;
                step.kind = SortStep::Kind::Tournament;
                step.leaves = size;
                sort.emit(step);
            }
            // A tree without its empty parts takes about three words per element, the whole one
            // two per slot.
            pruned = filled < size / 3;
            if (pruned) {
                buildPruned(slots);
            } else {
                slots.reserve(static_cast<std::size_t>(size));
                for (int slot = filled; slot < size; ++slot) slots.push_back(kEmpty | static_cast<std::uint32_t>(slot));
                buildWhole(slots);
            }
        }
        bool eof() const { return winner >= kFull; }
        bool joins(Output &out) {
            ++sort.file.compCount;
            const std::int32_t first = valueOf(winner);
            const bool joined = first >= out.lastValue;
            if constexpr (kSteps)
                sort.emitCompare(SortStep::Reason::JoinTest, SortStep::kMemory, slotOf(winner), first, out.id,
                                 out.written - 1, out.lastValue, joined, true, 0, runNumber);
            return joined;
        }
        // Where the next run begins, for its step.
        void first(SortStep &step) const {
            step.file = SortStep::kMemory;
            step.place = slotOf(winner);
            step.value = valueOf(winner);
        }
        // Writes out the run under way; the next one then begins.
        void copyRun(Output &out) {
            if (pruned)
                copyRunThrough<true>(out);
            else
                copyRunThrough<false>(out);
        }

    private:
        // An entry: the run bit, the value (offset to be unsigned) and the slot, in that order of
        // weight; a slot without an element holds kEmpty (and its slot), above every entry of
        // either run.
        static constexpr int kRunShift = 56;
        static constexpr std::uint64_t kEmpty = std::uint64_t{1} << 62;
        static constexpr std::uint64_t kFull = std::uint64_t{1} << 61;
        static std::uint64_t compose(std::uint32_t runBit, std::int32_t value, int slot) {
            return (std::uint64_t{runBit} << kRunShift) |
                   (std::uint64_t{static_cast<std::uint32_t>(value) ^ 0x80000000u} << 24) | static_cast<std::uint32_t>(slot);
        }
        static std::int32_t valueOf(std::uint64_t entry) {
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(entry >> 24) ^ 0x80000000u);
        }
        static int slotOf(std::uint64_t entry) { return static_cast<int>(entry & 0xffffff); }
        // Reads the next element of the data file into `slot`; `run` is the run it is bound for
        // as far as the step can say (1 while memory is first filled, else 0: the test after it says).
        std::int32_t readValue(int slot, std::int64_t run) {
            const std::int32_t value = valueOfKey(in.reader->getLast());
            in.reader->skip();
            ++in.place;
            if constexpr (kSteps) {
                ++sort.file.elementsRead;
                sort.emitMove(in.id, in.place - 1, SortStep::kMemory, slot, value, size + slot, false, run);
            } else {
                (void)run;
            }
            return value;
        }
        // The run of an entry in which the run under way reads 0.
        std::int64_t runOf(std::uint64_t entry) const { return ((entry >> kRunShift) & 1) ? runNumber + 1 : runNumber; }
        // A match at `node` (of the whole tree) between two entries (in which the run under way
        // reads 0) that both hold an element.
        void emitMatch(int node, std::uint64_t left, std::uint64_t right, bool leftFirst) {
            sort.emitCompare(SortStep::Reason::Tournament, SortStep::kMemory, slotOf(left), valueOf(left),
                             SortStep::kMemory, slotOf(right), valueOf(right), leftFirst, true, node, runOf(left),
                             runOf(right));
        }
        // One match of the first tournament: counted when both hold an element. Returns true when
        // `right` goes first.
        bool firstMatch(int node, std::uint64_t left, std::uint64_t right) {
            const bool rightFirst = right < left;
            if (left < kFull && right < kFull) {
                ++sort.file.compCount;
                if constexpr (kSteps) emitMatch(node, left, right, !rightFirst);
            }
            return rightFirst;
        }
        // The whole tree: slot s at node size + s, node j's children at 2j and 2j + 1, played from
        // node size - 1 down to node 1. Each node holds its match's winner first, then, from the
        // top down (its children still holding theirs), its loser.
        void buildWhole(std::vector<std::uint64_t> &slots) {
            nodes.assign(static_cast<std::size_t>(size), 0);
            const auto side = [&](int node) { return node < size ? nodes[node] : slots[node - size]; };
            for (int node = size - 1; node >= 1; --node) {
                const std::uint64_t left = side(2 * node), right = side(2 * node + 1);
                nodes[node] = firstMatch(node, left, right) ? right : left;
            }
            winner = nodes[1];
            for (int node = 1; node < size; ++node) {
                const std::uint64_t left = side(2 * node), right = side(2 * node + 1);
                nodes[node] = right < left ? left : right;
            }
        }
        // The tree of the slots that hold an element (0 to filled - 1, the file being exhausted):
        // its nodes are those of the whole tree with an element on both sides, numbered from 1
        // (the root) with the one above each (`up`, 0 above the root) and above each slot
        // (`slotUp`). They are played in the whole tree's order, its highest node first.
        void buildPruned(std::vector<std::uint64_t> &slots) {
            const int filled = static_cast<int>(slots.size());
            slotUp.assign(static_cast<std::size_t>(filled), 0);
            up.assign(1, 0);
            // For each node: the whole tree's node it is, and its two sides (a slot s as -1 - s).
            std::vector<int> wholeNode(1, 0), left(1, 0), right(1, 0);
            wholeNode.reserve(static_cast<std::size_t>(filled));
            left.reserve(static_cast<std::size_t>(filled));
            right.reserve(static_cast<std::size_t>(filled));
            up.reserve(static_cast<std::size_t>(filled));
            const int root = prune(1, filled, wholeNode, left, right);
            const int count = static_cast<int>(wholeNode.size());
            std::vector<int> order;
            order.reserve(static_cast<std::size_t>(count));
            for (int node = 1; node < count; ++node) order.push_back(node);
            std::sort(order.begin(), order.end(), [&](int a, int b) { return wholeNode[a] > wholeNode[b]; });
            // Steps name a match by its node in the whole tree.
            if constexpr (kSteps)
                wholeOf = wholeNode;
            else
                wholeNode = std::vector<int>();
            std::vector<std::uint64_t> best(static_cast<std::size_t>(count), 0);
            nodes.assign(static_cast<std::size_t>(count), 0);
            const auto side = [&](int reference) { return reference < 0 ? slots[-1 - reference] : best[reference]; };
            for (const int node : order) {
                const std::uint64_t a = side(left[node]), b = side(right[node]);
                const bool bFirst = firstMatch(kSteps ? wholeOf[node] : 0, a, b);
                best[node] = bFirst ? b : a;
                nodes[node] = bFirst ? a : b;
            }
            winner = root < 0 ? slots[-1 - root] : root > 0 ? best[root] : kEmpty;
        }
        // The reference of the part of the whole tree under node `node` that holds an element
        // (a node of the pruned tree, or a slot as -1 - slot), or 0 when none does.
        int prune(int node, int filled, std::vector<int> &wholeNode, std::vector<int> &left, std::vector<int> &right) {
            if (node >= size) return node - size < filled ? -1 - (node - size) : 0;
            if (!holdsAny(node, filled)) return 0;
            const int a = prune(2 * node, filled, wholeNode, left, right);
            const int b = prune(2 * node + 1, filled, wholeNode, left, right);
            if (a == 0) return b;
            if (b == 0) return a;
            const int made = static_cast<int>(wholeNode.size());
            wholeNode.push_back(node);
            left.push_back(a);
            right.push_back(b);
            up.push_back(0);
            for (const int side : {a, b}) (side < 0 ? slotUp[-1 - side] : up[side]) = made;
            return made;
        }
        // True when a slot below `node` holds an element: when the lowest-numbered slot below it
        // is below `filled`. That is slot 0 when node `size` lies below it; otherwise the one at
        // the end of its leftmost path.
        bool holdsAny(int node, int filled) const {
            int depth = 0;
            while ((size >> depth) > node) ++depth;
            if ((size >> depth) == node) return filled > 0;
            long long leaf = node;
            while (leaf < size) leaf *= 2;
            return leaf - size < filled;
        }

        template <bool kPruned>
        void copyRunThrough(Output &out) {
            const std::uint64_t flip = std::uint64_t{run} << kRunShift;
            PassWriter &writer = *out.writer;
            PassReader &reader = *in.reader;
            std::int64_t compares = 0, read = 0, written = 0;
            std::int32_t value = out.lastValue;
            std::uint64_t top = winner;
            while (((top ^ flip) >> kRunShift) == 0) {
                value = valueOf(top);
                const int slot = slotOf(top);
                writer.putValue(value);
                ++written;
                if constexpr (kSteps) {
                    ++sort.file.elementsWritten;
                    sort.emitMove(SortStep::kMemory, slot, out.id, out.written + written - 1, value, size + slot,
                                  reader.isEof(), runNumber);
                }
                std::uint64_t next = kEmpty | static_cast<std::uint32_t>(slot);
                if (!reader.isEof()) {
                    const std::int32_t incoming = readValue(slot, 0);
                    ++read;
                    // The element read against the one just written out.
                    ++compares;
                    const bool same = incoming >= value;
                    if constexpr (kSteps) {
                        ++sort.file.compCount;
                        sort.emitCompare(SortStep::Reason::RunTest, SortStep::kMemory, slot, incoming, out.id,
                                         out.written + written - 1, value, same, true, 0,
                                         same ? runNumber : runNumber + 1, runNumber);
                    }
                    next = compose(same ? run : run ^ 1, incoming, slot);
                }
                // The matches on the slot's path, again.
                std::uint64_t mine = next ^ flip;
                for (int node = kPruned ? slotUp[slot] : (size + slot) >> 1; node >= 1;
                     node = kPruned ? up[node] : node >> 1) {
                    const std::uint64_t theirs = nodes[node] ^ flip;
                    const bool both = (mine < kFull) & (theirs < kFull);
                    compares += both;
                    const bool otherFirst = theirs < mine;
                    if constexpr (kSteps)
                        if (both) {
                            ++sort.file.compCount;
                            // The player that came up the path plays from the side it came from.
                            const int whole = kPruned ? wholeOf[node] : node;
                            const bool mineLeft = (childToward(whole, size + slot) & 1) == 0;
                            emitMatch(whole, mineLeft ? mine : theirs, mineLeft ? theirs : mine,
                                      mineLeft ? !otherFirst : otherFirst);
                        }
                    nodes[node] = choose(otherFirst, mine, theirs) ^ flip;
                    mine = choose(otherFirst, theirs, mine);
                }
                top = mine ^ flip;
            }
            winner = top;
            if constexpr (!kSteps) {
                sort.file.compCount += compares;
                sort.file.elementsRead += read;
                sort.file.elementsWritten += written;
            }
            out.written += written;
            out.lastValue = value;
            out.writer->setLast(keyOf(value));
            run ^= 1;
            if constexpr (kSteps) ++runNumber;
        }

        GeneralSort &sort;
        Input &in;
        const int size;
        bool pruned = false;
        // nodes[j]: the entry of the loser of the match at node j.
        std::vector<std::uint64_t> nodes;
        // The pruned tree's links: the node above each node, and above each slot.
        std::vector<int> up;
        std::vector<int> slotUp;
        // For steps, in a pruned tree: the whole tree's node of each node.
        std::vector<int> wholeOf;
        std::uint64_t winner = 0;
        std::uint32_t run = 0;
        // For steps: the number of the run under way, from 1.
        std::int64_t runNumber = 1;
    };

    // --- Distributions -------------------------------------------------------------------------

    // The runs in turn to the first `ways` files; one that would continue the last run of its
    // file goes there together with the run after it, so each turn adds one run as it is read
    // back. The first runs go to empty files without a test.
    template <class Runs>
    void distributeInTurn(Runs &runs, std::vector<Output> &outs) {
        if constexpr (!kSteps && std::is_same_v<Runs, NaturalRuns>)
            if (ways == 2) {
                runs.distributeTwoWay(outs[0], outs[1]);
                return;
            }
        for (int i = 0; i < ways && !runs.eof(); ++i) {
            if constexpr (kSteps) {
                emitRunStart(runs, outs[i]);
                ++sectionsOf[static_cast<std::size_t>(outs[i].id)];
            }
            runs.copyRun(outs[i]);
        }
        for (int target = 0; !runs.eof(); target = (target + 1) % ways) {
            if constexpr (kSteps) emitRunStart(runs, outs[target]);
            const bool joined = runs.joins(outs[target]);
            runs.copyRun(outs[target]);
            // Each turn adds one section to its file, but a last run that joined the one before.
            if constexpr (kSteps)
                if (!joined || !runs.eof()) ++sectionsOf[static_cast<std::size_t>(outs[target].id)];
            if (joined && !runs.eof()) {
                if constexpr (kSteps) emitRunStart(runs, outs[target]);
                runs.copyRun(outs[target]);
            }
        }
    }

    // The perfect distribution of a polyphase sort over the first `ways` files, with the same
    // rule for runs that would join; leaves the target counts, dummies and level in place.
    template <class Runs>
    void distributePerfectly(Runs &runs, std::vector<Output> &outs) {
        target.assign(static_cast<std::size_t>(ways + 1), 1);
        dummies.assign(static_cast<std::size_t>(ways + 1), 1);
        target[ways] = dummies[ways] = 0;
        level = 1;
        if constexpr (kSteps) emitLevel();
        int file = 0;
        // The next file to get a run: the one with the most dummies left, going up a level of
        // the distribution when none is left.
        const auto select = [&] {
            if (dummies[file] < dummies[file + 1]) {
                ++file;
            } else {
                if (dummies[file] == 0) {
                    ++level;
                    const std::int64_t first = target[0];
                    for (int i = 0; i < ways; ++i) {
                        dummies[i] = first + target[i + 1] - target[i];
                        target[i] = first + target[i + 1];
                    }
                    if constexpr (kSteps) emitLevel();
                }
                file = 0;
            }
            --dummies[file];
        };
        while (!runs.eof()) {
            select();
            if constexpr (kSteps) emitRunStart(runs, outs[file]);
            runs.copyRun(outs[file]);
            if (file == ways - 1) break;
        }
        while (!runs.eof()) {
            select();
            if constexpr (kSteps) emitRunStart(runs, outs[file]);
            if (runs.joins(outs[file])) {
                runs.copyRun(outs[file]);
                if (runs.eof()) {
                    ++dummies[file]; // the run it was to get joined the one before
                } else {
                    if constexpr (kSteps) emitRunStart(runs, outs[file]);
                    runs.copyRun(outs[file]);
                }
            } else {
                runs.copyRun(outs[file]);
            }
        }
    }

    // Reads the data file into the first `files` auxiliary files, with natural runs or (on the
    // first distribution, when the method says so) replacement runs, as `distribute` spreads them.
    template <class Spread>
    Status distribute(int files, bool replacement, Spread spread) {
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
        for (int i = 0; i < files; ++i) {
            const Status closed = file.closeWritten(file.aux[static_cast<std::size_t>(i)]);
            if (status.isOk()) status = closed;
        }
        if (status.isOk()) {
            // The first distribution has read every element: each version holds that many.
            if (file.data.elementCount() < 0) file.noteElementCount(file.elementsRead);
            std::vector<MyFile *> written;
            for (int i = 0; i < files; ++i) written.push_back(&file.aux[static_cast<std::size_t>(i)]);
            file.reportPass(Phase::Distribute, written);
        }
        return status;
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

    // The tournament of a merge round, a tree of losers over the inputs' batch readers: each node
    // keeps the loser of its match, so that the winner at a node on a leaf's path is always the
    // one that came up that path and the matches played again after a winner leaves need no
    // other memory. A player is its head's key and its input's number in one 128-bit word, so
    // that a match is one comparison that also settles ties (the lower input goes first); kNone,
    // an input whose section has ended, is above every element.
    //
    // With steps, every element goes the general way through its reader and every match with two
    // players is sent as it is played. Without, the element is taken straight from its input's
    // batch while the next one is in the same batch and the writer's block has room (a lane), and
    // the counts are added at the end; the matches are the same.
    class Tournament {
    public:
        Tournament(GeneralSort &owner, std::vector<Input *> &inputs, Output &output)
            : sort(owner), parts(inputs), out(output), leaves(static_cast<int>(inputs.size())) {}

        // Plays the round with `active` (two or more) sections going on, until one is left; then
        // copies the rest of that one.
        void play(int active) {
            int winner = firstTournament();
            // Without steps, the writer's place and the key written last stay in locals while the
            // round runs (a store through the place could otherwise be any member), with the
            // counts.
            Writing writing;
            if constexpr (!kSteps) writing = Writing{out.writer->place(), out.writer->blockEnd(), out.writer->getLast()};
            std::int64_t compares = 0, moved = 0;
            for (;;) {
                Player key;
                if (!takeFromLane(winner, key, writing)) {
                    Writing general = writing;
                    key = takeFromReader(winner, general);
                    writing = general;
                }
                active -= key >= kNone;
                ++moved;
                // The matches on the winner's path again, leaf first.
                int child = leaves + winner;
                for (int node = child >> 1; node >= 1; child = node, node >>= 1) {
                    const Player other = losers[node];
                    const bool otherFirst = other < key;
                    // The player that came up the path plays from the side it came from.
                    if ((child & 1) == 0)
                        compares += count(node, key, other, !otherFirst);
                    else
                        compares += count(node, other, key, otherFirst);
                    losers[node] = otherFirst ? key : other;
                    key = otherFirst ? other : key;
                }
                winner = inputOf(key);
                if (active == 1) break;
            }
            if constexpr (!kSteps) {
                // The round's work goes back into the writer, the winner's reader and the counts.
                out.writer->place() = writing.pos;
                out.writer->setLast(writing.lastKey);
                parts[winner]->reader->resumeAt(lanes[winner].index, false);
                sort.file.compCount += compares;
                sort.file.elementsRead += moved;
                sort.file.elementsWritten += moved;
                out.written += moved;
            }
            sort.copySection(*parts[winner], out);
        }

    private:
        __extension__ typedef __int128 Player;
        static constexpr int kMax = SortMethod::kMaxBalancedWays;
        static constexpr Player kNone = static_cast<Player>(INT64_MAX) << 4;
        // (Times 16 rather than a shift, which a negative key would make undefined.)
        static Player player(std::int64_t key, int input) { return static_cast<Player>(key) * 16 + input; }
        static int inputOf(Player player) { return static_cast<int>(player & 15); }

        // Without steps: where the next element goes, the end of the block, the key written last.
        struct Writing {
            char *pos = nullptr;
            const char *end = nullptr;
            std::int64_t lastKey = 0;
        };

        // The players at the leaves, and the first tournament, from node leaves - 1 down to node 1;
        // returns the winner.
        int firstTournament() {
            Player players[kMax], best[kMax];
            for (int i = 0; i < leaves; ++i) {
                const PassReader &reader = *parts[i]->reader;
                players[i] = reader.isEof() ? kNone | i : player(reader.getLast(), i);
                if constexpr (!kSteps)
                    if (!reader.isEof()) load(i);
            }
            const auto side = [&](int node) { return node >= leaves ? players[node - leaves] : best[node]; };
            std::int64_t compares = 0;
            for (int node = leaves - 1; node >= 1; --node) {
                const Player a = side(2 * node), b = side(2 * node + 1);
                const bool bFirst = b < a;
                compares += count(node, a, b, !bFirst);
                best[node] = bFirst ? b : a;
                losers[node] = bFirst ? a : b;
            }
            if constexpr (!kSteps) sort.file.compCount += compares;
            return inputOf(best[1]);
        }

        // The match at `node` between `left` and `right`, `leftFirst` when the left one won: with
        // steps, a comparison counted and its step when both hold an element; without, 1 when
        // both do, for the caller to count.
        NMSORT_ALWAYS_INLINE int count(int node, Player left, Player right, bool leftFirst) {
            const bool both = (left < kNone) & (right < kNone);
            if constexpr (kSteps) {
                if (!both) return 0;
                ++sort.file.compCount;
                const Input &a = *parts[inputOf(left)], &b = *parts[inputOf(right)];
                sort.emitCompare(SortStep::Reason::Choice, a.id, a.place, valueOfKey(a.reader->getLast()), b.id,
                                 b.place, valueOfKey(b.reader->getLast()), leftFirst, true, node);
                return 0;
            } else {
                (void)node;
                (void)leftFirst;
                return both;
            }
        }

        // Takes the winner's head through its reader, the general way; returns its new player.
        Player takeFromReader(int winner, Writing &writing) {
            PassReader &reader = *parts[winner]->reader;
            if constexpr (kSteps) {
                (void)writing;
                sort.moveOne(*parts[winner], out, false, leaves + winner);
            } else {
                reader.resumeAt(lanes[winner].index, false);
                PassWriter &writer = *out.writer;
                writer.place() = writing.pos;
                writer.setLast(writing.lastKey);
                reader.copy(writer);
                writing.pos = writer.place();
                writing.lastKey = writer.getLast();
            }
            if (reader.isEosec()) return kNone | winner;
            if constexpr (!kSteps) load(winner);
            return player(reader.getLast(), winner);
        }

        // Without steps: takes the winner's head from its lane when the element after it is in
        // the same batch and the block has room; false otherwise.
        NMSORT_ALWAYS_INLINE bool takeFromLane(int winner, Player &key, Writing &writing) {
            if constexpr (kSteps) {
                (void)winner;
                (void)key;
                (void)writing;
                return false;
            } else {
                Lane &lane = lanes[winner];
                const int i = lane.index;
                if (i > lane.last || writing.pos >= writing.end) return false;
                std::memcpy(writing.pos, lane.base + lane.offsets[i], 16);
                writing.pos += lane.lengths[i];
                writing.lastKey = lane.keys[i];
                const bool ends = (lane.sectionLast[i >> 6] >> (i & 63)) & 1;
                lane.index = i + 1;
                key = player(choose(ends, INT64_MAX, lane.keys[i + 1]), winner);
                // A section that ends: its reader stands at the next one.
                if (ends) parts[winner]->reader->resumeAt(i + 1, true);
                return true;
            }
        }

        // An input's batch at hand, for its lane.
        void load(int i) {
            const PassReader &reader = *parts[i]->reader;
            const MyFile::Batch *batch = reader.currentBatch();
            lanes[i] = Lane{batch->key, batch->offset, batch->length, batch->sectionLast, reader.textBase(),
                            reader.currentIndex(), reader.batchSize() - 2};
        }

        struct Lane {
            const std::int64_t *keys;
            const std::uint32_t *offsets;
            const std::uint8_t *lengths;
            const std::uint64_t *sectionLast;
            const char *base;
            int index;
            int last; // the last index the lane may take
        };

        GeneralSort &sort;
        std::vector<Input *> &parts;
        Output &out;
        const int leaves;
        Player losers[kMax];
        Lane lanes[kMax];
    };

    // Closes the data file's next version and, when every input read well (`read`), puts it in
    // the data file's place.
    Status finishMerge(const Status &read) {
        const Status written = file.closeWritten(file.data.next());
        if (!read.isOk()) return read;
        if (!written.isOk())
            return written.withNote("; " + quotedName(file.name) + " is as it was before that pass");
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
                distributeInTurn(runs, outs);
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
                    file.compCount += mergeSections(*inputs[0].reader, *inputs[1].reader, *out.writer, file.count);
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
                mergeRound(parts, out);
                ++file.count;
                for (Input &input : inputs) input.reader->nextSec();
            }
        }
        inputs.clear();
        for (int i = 0; i < ways; ++i) {
            const Status closed = file.aux[static_cast<std::size_t>(i)].closeFile();
            if (status.isOk()) status = closed;
        }
        status = finishMerge(status);
        if (!status.isOk()) return status;
        file.reportPass(Phase::Merge, {&file.data.current()});
        return Status::ok();
    }

    // --- Polyphase -----------------------------------------------------------------------------

    Status runPolyphase() {
        // The distribution comes before the first phase: cycle 0.
        Status status = distribute(ways, method.runs == RunKind::Replacement,
                                   [this](auto &runs, std::vector<Output> &outs) { distributePerfectly(runs, outs); });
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
            status = finishMerge(status);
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
};

Status File::sortGeneral() {
    if (control.step) return GeneralSort<true>(*this).run();
    return GeneralSort<false>(*this).run();
}
