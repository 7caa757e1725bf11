#ifndef NMSORT_TOURNAMENT_H
#define NMSORT_TOURNAMENT_H

// Inside the engine: the tournament that merges a round of sections, a tree of losers over the
// inputs' batch readers, for every merge of every method but the two-way merge's own loop.

#include "generalsort.h"

#include <cstring>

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
template <bool kSteps>
class GeneralSort<kSteps>::Tournament {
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

#endif
