#ifndef NMSORT_TOURNAMENT_H
#define NMSORT_TOURNAMENT_H

// Inside the engine: the tournament that merges a round of sections, a tree of losers over the
// inputs' batch readers, for every merge of every method but the two-way merge's own loop.

#include "generalsort.h"

#include <algorithm>
#include <cstring>

// The tournament of a merge round, a tree of losers over the inputs' batch readers: each node
// keeps the loser of its match, so that the winner at a node on a leaf's path is always the
// one that came up that path and the matches played again after a winner leaves need no
// other memory. A player is its head's key and its input's number in one 128-bit word, so
// that a match is one comparison that also settles ties (the lower input goes first); kNone,
// an input whose section has ended, is above every element: its high word is 8, that of an
// element its key's top four bits with the sign (-8 to 7).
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
        Pair top = split(firstTournament());
        int winner = inputOf(top);
        // Without steps, the writer's place and the key written last stay in locals while the
        // round runs (a store through the place could otherwise be any member), with the
        // counts.
        Writing writing;
        if constexpr (!kSteps) writing = Writing{out.writer->place(), out.writer->blockEnd(), out.writer->getLast()};
        // Without steps, the matches played and those of them with an empty side (not counted).
        std::int64_t matches = 0, empty = 0, moved = 0;
        for (;;) {
            Pair key;
            if (!takeFromLane(winner, top, key, writing)) {
                Writing general = writing;
                key = split(takeFromReader(winner, general));
                writing = general;
            }
            active -= isNone(key.high);
            ++moved;
            // The matches on the winner's path again, leaf first.
            int child = leaves + winner;
            if constexpr (kSteps) {
                Player player = join(key);
                for (int node = child >> 1; node >= 1; child = node, node >>= 1) {
                    const Player other = loser(node);
                    const bool otherFirst = other < player;
                    // The player that came up the path plays from the side it came from.
                    if ((child & 1) == 0)
                        count(node, player, other, !otherFirst);
                    else
                        count(node, other, player, otherFirst);
                    setLoser(node, otherFirst ? player : other);
                    player = otherFirst ? other : player;
                }
                key = split(player);
            } else {
                // Both players hold an element when the loser does (kNone is above every
                // element); the count is off the path from one match to the next.
                for (int node = child >> 1; node >= 1; node >>= 1) {
                    Pair other{loserLow[node], loserHigh[node]};
                    match(key, other);
                    loserLow[node] = other.low;
                    loserHigh[node] = other.high;
                    ++matches;
                    empty += isNone(other.high);
                }
            }
            top = key;
            winner = inputOf(top);
            if (active == 1) break;
        }
        if constexpr (!kSteps) {
            // The round's work goes back into the writer, the readers and the counts: every
            // input but the winner has ended its section, and a reader whose section ended in
            // its lane stands at its next one.
            out.writer->place() = writing.pos;
            out.writer->setLast(writing.lastKey);
            for (int i = 0; i < leaves; ++i)
                if (i != winner && !synced[i]) parts[i]->reader->resumeAt(lanes[i].index, true);
            parts[winner]->reader->resumeAt(lanes[winner].index, false);
            sort.file.compCount += matches - empty;
            sort.file.elementsRead += moved;
            sort.file.elementsWritten += moved;
            out.written += moved;
        }
        sort.copySection(*parts[winner], out);
    }

private:
    __extension__ typedef __int128 Player;
    __extension__ typedef unsigned __int128 Halves;
    static constexpr int kMax = SortMethod::kMaxBalancedWays;
    static constexpr Player kNone = static_cast<Player>(8) << 64;
    // (Times 16 rather than a shift, which a negative key would make undefined.)
    static Player player(std::int64_t key, int input) { return static_cast<Player>(key) * 16 + input; }
    static int inputOf(Player player) { return static_cast<int>(player & 15); }
    // Without steps, a player is kept as its two halves, which the compiler keeps in two
    // registers (a 128-bit value it may move through memory).
    struct Pair {
        std::uint64_t low, high;
    };
    static Pair split(Player player) {
        return Pair{static_cast<std::uint64_t>(player), static_cast<std::uint64_t>(player >> 64)};
    }
    static Player join(Pair pair) { return static_cast<Player>((static_cast<Halves>(pair.high) << 64) | pair.low); }
    static int inputOf(Pair pair) { return static_cast<int>(pair.low & 15); }
    static std::int64_t keyOfPair(Pair pair) { return static_cast<std::int64_t>((pair.low >> 4) | (pair.high << 60)); }
    // 1 for kNone's high word (8), 0 for an element's (-8 to 7), without a 128-bit comparison.
    static int isNone(std::uint64_t high) { return static_cast<int>((high + 8) >> 4); }
    Player loser(int node) const { return join(Pair{loserLow[node], loserHigh[node]}); }
    void setLoser(int node, Player player) {
        const Pair pair = split(player);
        loserLow[node] = pair.low;
        loserHigh[node] = pair.high;
    }

    // A match between `key`, the player that came up the path, and `other`: `key` becomes the
    // winner and `other` the loser. One 128-bit comparison whose flags move both halves of
    // both players, so that the next match waits on a comparison and a move only.
    static NMSORT_ALWAYS_INLINE void match(Pair &key, Pair &other) {
#if defined(__x86_64__) && defined(__GNUC__)
        std::uint64_t low, high;
        asm("cmp %[kl], %[ol]\n\t"
            "mov %[oh], %[h]\n\t"
            "sbb %[kh], %[h]\n\t"
            "mov %[kl], %[l]\n\t"
            "mov %[kh], %[h]\n\t"
            "cmovl %[ol], %[kl]\n\t"
            "cmovl %[oh], %[kh]\n\t"
            "cmovl %[l], %[ol]\n\t"
            "cmovl %[h], %[oh]"
            : [kl] "+&r"(key.low), [kh] "+&r"(key.high), [ol] "+&r"(other.low), [oh] "+&r"(other.high),
              [l] "=&r"(low), [h] "=&r"(high)
            :
            : "cc");
#else
        const Player a = join(key), b = join(other);
        const bool otherFirst = b < a;
        key = split(otherFirst ? b : a);
        other = split(otherFirst ? a : b);
#endif
    }

    // Without steps: where the next element goes, the end of the block, the key written last.
    struct Writing {
        char *pos = nullptr;
        const char *end = nullptr;
        std::int64_t lastKey = 0;
    };

    // The players at the leaves, and the first tournament, from node leaves - 1 down to node 1;
    // returns the winner's player.
    Player firstTournament() {
        Player players[kMax], best[kMax];
        for (int i = 0; i < leaves; ++i) {
            const PassReader &reader = *parts[i]->reader;
            players[i] = reader.isEof() ? kNone | i : player(reader.getLast(), i);
            if constexpr (!kSteps) {
                synced[i] = true;
                if (!reader.isEof()) load(i);
            }
        }
        const auto side = [&](int node) { return node >= leaves ? players[node - leaves] : best[node]; };
        std::int64_t compares = 0;
        for (int node = leaves - 1; node >= 1; --node) {
            const Player a = side(2 * node), b = side(2 * node + 1);
            const bool bFirst = b < a;
            compares += count(node, a, b, !bFirst);
            best[node] = bFirst ? b : a;
            setLoser(node, bFirst ? a : b);
        }
        if constexpr (!kSteps) sort.file.compCount += compares;
        return best[1];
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
        if (reader.isEosec()) {
            if constexpr (!kSteps) synced[winner] = true;
            return kNone | winner;
        }
        if constexpr (!kSteps) load(winner);
        return player(reader.getLast(), winner);
    }

    // Without steps: takes the winner's head (its player `top`) from its lane when the element
    // after it is in the same batch and the block has room; false otherwise.
    NMSORT_ALWAYS_INLINE bool takeFromLane(int winner, Pair top, Pair &key, Writing &writing) {
        if constexpr (kSteps) {
            (void)winner;
            (void)top;
            (void)key;
            (void)writing;
            return false;
        } else {
            Lane &lane = lanes[winner];
            const int i = lane.index;
            if (i > lane.last || writing.pos >= writing.end) return false;
            key = Pair{afterLow[winner], afterHigh[winner]};
            std::memcpy(writing.pos, lane.base + lane.offsets[i], 16);
            writing.pos += lane.lengths[i];
            writing.lastKey = keyOfPair(top);
            lane.index = i + 1;
            setAfter(winner, playerAfter(lane, i + 1, winner));
            return true;
        }
    }

    // An input's batch at hand, for its lane.
    void load(int i) {
        const PassReader &reader = *parts[i]->reader;
        const MyFile::Batch *batch = reader.currentBatch();
        lanes[i] = Lane{batch->key, batch->offset, batch->length, batch->sectionLast, reader.textBase(),
                        reader.currentIndex(), reader.batchSize() - 2};
        if (lanes[i].index <= lanes[i].last) setAfter(i, playerAfter(lanes[i], lanes[i].index, i));
        synced[i] = false;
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

    // Without steps: the player of lane `input` once its element at `i` has left: kNone when
    // that one ends its section, else the next element's. Past the lane's last index it is
    // never taken (the lane is loaded again first), so the read stays within the batch.
    static Pair playerAfter(const Lane &lane, int i, int input) {
        const bool ends = (lane.sectionLast[i >> 6] >> (i & 63)) & 1;
        const std::int64_t key = lane.keys[std::min(i + 1, lane.last + 1)];
        const std::uint64_t low = (static_cast<std::uint64_t>(key) << 4) | static_cast<std::uint64_t>(input);
        const std::uint64_t high = static_cast<std::uint64_t>(key >> 60);
        return Pair{choose(ends, static_cast<std::uint64_t>(input), low), choose(ends, split(kNone).high, high)};
    }
    void setAfter(int input, Pair pair) {
        afterLow[input] = pair.low;
        afterHigh[input] = pair.high;
    }

    GeneralSort &sort;
    std::vector<Input *> &parts;
    Output &out;
    const int leaves;
    // The losers' players by halves.
    std::uint64_t loserLow[kMax], loserHigh[kMax];
    Lane lanes[kMax];
    // Without steps: each lane's player once its head has left, read ahead of its turn; and
    // whether its reader stands where the lane does (not loaded, or its section ended through
    // the reader): otherwise it is told where the lane stands when the round ends.
    std::uint64_t afterLow[kMax], afterHigh[kMax];
    bool synced[kMax] = {};
};

#endif
