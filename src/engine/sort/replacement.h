#ifndef NMSORT_REPLACEMENT_H
#define NMSORT_REPLACEMENT_H

// Inside the engine: replacement selection, the runs a tournament of M elements in memory makes
// of the data file for the first distribution, written through a batch writer.

#include "generalsort.h"

#include <algorithm>
#include <new>
#include <vector>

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
template <bool kSteps>
class GeneralSort<kSteps>::ReplacementRuns {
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
        if constexpr (!kSteps)
            if (!pruned) {
                race(out);
                return;
            }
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
    // Without steps, in the whole tree: what a slot one level above the others plays first at
    // node 0, which no match uses; it loses to every entry, kEmpty included, and is no match.
    static constexpr std::uint64_t kVoid = ~std::uint64_t{0};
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
        nodes[0] = kVoid;
        depth = levelOf(2 * size - 1);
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

    // A match between `mine`, the entry that came up the path, and `theirs`: `mine` becomes
    // the winner and `theirs` the loser, moved on the comparison's own flags so that the next
    // match waits on a comparison and a move only.
    static NMSORT_ALWAYS_INLINE void match(std::uint64_t &mine, std::uint64_t &theirs) {
#if defined(__x86_64__) && defined(__GNUC__)
        std::uint64_t held;
        asm("cmp %[m], %[t]\n\t"
            "mov %[m], %[x]\n\t"
            "cmovb %[t], %[m]\n\t"
            "cmovb %[x], %[t]"
            : [m] "+&r"(mine), [t] "+&r"(theirs), [x] "=&r"(held)
            :
            : "cc");
#else
        const bool theirsFirst = theirs < mine;
        const std::uint64_t loser = theirsFirst ? mine : theirs;
        mine = theirsFirst ? theirs : mine;
        theirs = loser;
#endif
    }

    // Without steps, in the whole tree: copyRunThrough at full speed. The entries keep the run
    // under way as 0 (every entry's run bit is flipped when a run ends, which each run's M
    // elements or more pay for), a slot's path has the tree's depth (see kVoid), and while
    // every slot holds an element, each match on it counts.
    void race(Output &out) {
        PassWriter &writer = *out.writer;
        PassReader &reader = *in.reader;
        const std::uint32_t full = std::uint32_t{1} << depth;
        std::uint64_t *const tree = nodes.data();
        std::int32_t value = out.lastValue;
        std::uint64_t top = winner;
        // While the data file has elements: each one read against the one just written out,
        // and a match at each level of its slot's path. The writer's place and the reader's
        // batch stay in locals, and a slot one level up (`high`) plays one match less.
        std::int64_t read = 0, highs = 0, tail = 0, written = 0;
        if (!reader.isEof()) {
            char *pos = writer.place();
            const char *end = writer.blockEnd();
            const std::int64_t *keys = reader.currentBatch()->key;
            int index = reader.currentIndex(), last = reader.batchSize() - 1;
            while ((top >> kRunShift) == 0) {
                value = valueOf(top);
                const std::uint32_t slot = static_cast<std::uint32_t>(slotOf(top));
                if (__builtin_expect(pos >= end, 0)) {
                    writer.place() = pos;
                    writer.putValue(value);
                    pos = writer.place();
                    end = writer.blockEnd();
                } else {
                    pos = writeElementText(pos, value);
                }
                ++written;
                const std::int32_t incoming = valueOfKey(keys[index]);
                ++read;
                const std::uint32_t leaf = static_cast<std::uint32_t>(size) + slot;
                const bool high = leaf < full;
                highs += high;
                std::int64_t unused = 0;
                top = replay<false>(tree, leaf, high, compose(incoming >= value ? 0 : 1, incoming, static_cast<int>(slot)),
                                    unused);
                if (__builtin_expect(index < last, 1)) {
                    ++index;
                    continue;
                }
                // The batch's last element: the next batch, through the reader.
                reader.resumeAt(index, false);
                reader.skip();
                if (reader.isEof()) {
                    writer.place() = pos;
                    break;
                }
                keys = reader.currentBatch()->key;
                index = reader.currentIndex();
                last = reader.batchSize() - 1;
            }
            if (!reader.isEof()) {
                writer.place() = pos;
                reader.resumeAt(index, false);
            }
        }
        // Once the data file is exhausted: each slot is left empty in turn, and a match counts
        // when both hold an element.
        while ((top >> kRunShift) == 0) {
            value = valueOf(top);
            const std::uint32_t slot = static_cast<std::uint32_t>(slotOf(top));
            writer.putValue(value);
            ++written;
            const std::uint32_t leaf = static_cast<std::uint32_t>(size) + slot;
            top = replay<true>(tree, leaf, leaf < full, kEmpty | slot, tail);
        }
        winner = top;
        // The run under way ends: the next one reads 0 from now on.
        for (std::size_t node = 1; node < nodes.size(); ++node) tree[node] ^= std::uint64_t{1} << kRunShift;
        winner ^= std::uint64_t{1} << kRunShift;
        sort.file.compCount += read * (1 + depth) - highs + tail;
        sort.file.elementsRead += read;
        sort.file.elementsWritten += written;
        endRun(out, value, written);
    }

    // The run under way ends, `written` elements long, its last element `value`.
    void endRun(Output &out, std::int32_t value, std::int64_t written) {
        out.written += written;
        out.lastValue = value;
        out.writer->setLast(keyOf(value));
        run ^= 1;
        if constexpr (kSteps) ++runNumber;
    }

    // The matches on the path of the slot at `leaf` (`high`: one level above the deepest
    // slots) again, `mine` its new entry; returns the winner. `kCount`: counts each match in
    // which both hold an element.
    template <bool kCount>
    NMSORT_ALWAYS_INLINE std::uint64_t replay(std::uint64_t *tree, std::uint32_t leaf, bool high, std::uint64_t mine,
                                              std::int64_t &compares) {
        // The first level, then the nodes above, halving down to the root.
        std::uint32_t node = high ? leaf : leaf >> 1;
        const auto play = [&](std::uint32_t at) {
            std::uint64_t theirs = tree[at];
            match(mine, theirs);
            tree[at] = theirs;
            if constexpr (kCount) compares += theirs < kFull;
        };
        play(high ? 0 : node);
        while ((node >>= 1) != 0) play(node);
        return mine;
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
                std::uint64_t theirs = nodes[node] ^ flip;
                if constexpr (kSteps) {
                    const bool both = (mine < kFull) & (theirs < kFull);
                    const bool otherFirst = theirs < mine;
                    if (both) {
                        ++sort.file.compCount;
                        // The player that came up the path plays from the side it came from.
                        const int whole = kPruned ? wholeOf[node] : node;
                        const bool mineLeft = (childToward(whole, size + slot) & 1) == 0;
                        emitMatch(whole, mineLeft ? mine : theirs, mineLeft ? theirs : mine,
                                  mineLeft ? !otherFirst : otherFirst);
                    }
                }
                match(mine, theirs);
                // Both held an element when the loser does (kEmpty is above every entry).
                compares += theirs < kFull;
                nodes[node] = theirs ^ flip;
            }
            top = mine ^ flip;
        }
        winner = top;
        if constexpr (!kSteps) {
            sort.file.compCount += compares;
            sort.file.elementsRead += read;
            sort.file.elementsWritten += written;
        }
        endRun(out, value, written);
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
    // In the whole tree: the levels from the deepest slot to the root.
    int depth = 0;
    // For steps: the number of the run under way, from 1.
    std::int64_t runNumber = 1;
};

#endif
