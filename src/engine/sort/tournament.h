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
// other memory. A player is one 64-bit word that orders as its head's key, then its input's
// number (see player()), so that a match is one comparison that also settles ties (the lower
// input goes first); an input whose section has ended is kNone and its number, above every
// element.
//
// With steps, every element goes the general way through its reader and every match with two
// players is sent as it is played. Without, the element is taken straight from its input's
// batch while the next one is in the same batch and the writer's block has room (a lane), the
// matches up a path are unrolled to the tree's depth, and the counts are added at the end; the
// matches are the same.
template <bool kSteps>
class GeneralSort<kSteps>::Tournament {
public:
    Tournament(GeneralSort &owner, std::vector<Input *> &inputs, Output &output)
        : sort(owner), parts(inputs), out(output), leaves(static_cast<int>(inputs.size())),
          depth(levelOf(2 * leaves - 1)) {}

    // Plays the round with `active` (two or more) sections going on, until one is left; then
    // copies the rest of that one.
    void play(int active) {
        const Player top = firstTournament();
        int winner;
        if constexpr (kSteps) {
            winner = playWithSteps(top, active);
        } else {
            // A tree whose leaves are all at one depth (2, 4, 8 or 16 inputs) finds a leaf's path
            // from its input alone.
            const bool even = (leaves & (leaves - 1)) == 0;
            switch (depth) {
            case 1: winner = race<1, true>(top, active); break;
            case 2: winner = even ? race<2, true>(top, active) : race<2, false>(top, active); break;
            case 3: winner = even ? race<3, true>(top, active) : race<3, false>(top, active); break;
            default: winner = even ? race<4, true>(top, active) : race<4, false>(top, active); break;
            }
        }
        sort.copySection(*parts[winner], out);
    }

private:
    typedef std::int64_t Player;
    static constexpr int kMax = SortMethod::kMaxBalancedWays;
    static_assert(kMax <= 16, "a player keeps its input in four bits");
    // An ended input's player is kNone plus its number; a leaf one level above the others
    // plays a first match on its path against kVoid, which loses to every player (even kNone)
    // and is no match at all.
    static constexpr Player kNone = INT64_MAX - 31;
    static constexpr Player kVoid = INT64_MAX;

    // What a merge round keeps of an input without steps: its batch at hand (a lane) and where
    // its head is (the player after it is in `after`); where its path starts (its leaf, or for a
    // leaf one level above the others twice its number, so that the first level plays kVoid);
    // and whether its reader stands where the lane does (not loaded, or its section ended
    // through the reader): otherwise it is told where the lane stands when the round ends.
    struct alignas(64) Lane {
        const std::int64_t *keys;
        const std::uint32_t *offsets;
        const std::uint8_t *lengths;
        const std::uint64_t *sectionLast;
        const char *base;
        int index;
        int last; // the last index the lane may take
        std::uint32_t start;
        std::uint32_t voids; // 1 where the path starts with kVoid
        bool synced;
    };

    // The player of the element of key `key` (see keyOf) from input `input`, a word that orders
    // as the key, then the input. A key of up to eight digits without a sign holds its last
    // digit in the low four bits of its lowest byte, whose high four are 0: that digit moves up
    // into them, and the input takes its place. Nine or ten digits keep their value above the
    // low four bits; a negative key is the negative of its magnitude's word.
    static NMSORT_ALWAYS_INLINE Player player(std::int64_t key, int input) {
        const std::uint64_t bits = static_cast<std::uint64_t>(key);
        if (__builtin_expect(bits < kLongKeys, 1))
            return static_cast<Player>((bits + 15 * (bits & 15)) | static_cast<std::uint64_t>(input));
        return otherPlayer(key, input);
    }
    static constexpr std::uint64_t kLongKeys = std::uint64_t{0x7A} << 56;
    static Player otherPlayer(std::int64_t key, int input) {
        const std::uint64_t magnitude = key < 0 ? 0 - static_cast<std::uint64_t>(key) : static_cast<std::uint64_t>(key);
        const std::uint64_t word = magnitude >= kLongKeys ? kLongKeys | ((magnitude & 0xffffffffULL) << 4)
                                                          : magnitude + 15 * (magnitude & 15);
        return (key < 0 ? -static_cast<Player>(word) : static_cast<Player>(word)) + input;
    }
    static int inputOf(Player player) { return static_cast<int>(player & 15); }
    static bool isNone(Player player) { return player >= kNone; }

    // A match between `mine`, the player that came up the path, and `theirs`, the loser kept at
    // the node: `mine` becomes the winner and `theirs` the loser, both moved on one
    // comparison's flags, so that the next match waits on a comparison and a move only.
    static NMSORT_ALWAYS_INLINE void match(Player &mine, Player &theirs) {
#if defined(__x86_64__) && defined(__GNUC__)
        Player held;
        asm("cmp %[m], %[t]\n\t"
            "mov %[m], %[x]\n\t"
            "cmovl %[t], %[m]\n\t"
            "cmovl %[x], %[t]"
            : [m] "+&r"(mine), [t] "+&r"(theirs), [x] "=&r"(held)
            :
            : "cc");
#else
        const bool theirsFirst = theirs < mine;
        const Player loser = theirsFirst ? mine : theirs;
        mine = theirsFirst ? theirs : mine;
        theirs = loser;
#endif
    }

    // The players at the leaves, and the first tournament, from node leaves - 1 down to node 1;
    // returns the winner's player. Without steps, also sets up the lanes, and gives each leaf
    // one level above the others its kVoid match (at its own node, which no match uses).
    Player firstTournament() {
        Player players[kMax], best[kMax];
        for (int i = 0; i < leaves; ++i) {
            const PassReader &reader = *parts[i]->reader;
            players[i] = reader.isEof() ? kNone + i : player(reader.getLast(), i);
            if constexpr (!kSteps) {
                const int leaf = leaves + i;
                const bool high = levelOf(leaf) < depth;
                lanes[i].start = high ? 2 * leaf : leaf;
                lanes[i].voids = high;
                if (high) losers[leaf] = kVoid;
                lanes[i].synced = true;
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
            losers[node] = bFirst ? a : b;
        }
        if constexpr (!kSteps) sort.file.compCount += compares;
        return best[1];
    }

    // The match at `node` between `left` and `right`, `leftFirst` when the left one won: with
    // steps, a comparison counted and its step when both hold an element; without, 1 when
    // both do, for the caller to count.
    NMSORT_ALWAYS_INLINE int count(int node, Player left, Player right, bool leftFirst) {
        const bool both = !isNone(left) & !isNone(right);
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

    // With steps: every element through its reader, every match sent as it is played. Returns
    // the input whose section is left.
    int playWithSteps(Player top, int active) {
        for (;;) {
            const int winner = inputOf(top);
            Input &input = *parts[winner];
            sort.moveOne(input, out, false, leaves + winner);
            Player mine = input.reader->isEosec() ? kNone + winner : player(input.reader->getLast(), winner);
            active -= isNone(mine);
            // The matches on the winner's path again, leaf first; the player that came up the
            // path plays from the side it came from.
            for (int child = leaves + winner, node = child >> 1; node >= 1; child = node, node >>= 1) {
                const Player other = losers[node];
                const bool otherFirst = other < mine;
                if ((child & 1) == 0)
                    count(node, mine, other, !otherFirst);
                else
                    count(node, other, mine, otherFirst);
                losers[node] = otherFirst ? mine : other;
                mine = otherFirst ? other : mine;
            }
            top = mine;
            if (active == 1) return inputOf(top);
        }
    }

    // Without steps: the round at full speed, on a tree `kDepth` levels deep. Returns the input
    // whose section is left.
    //
    // While every input's section goes on, no match has an empty side but a kVoid one: each
    // element counts the matches on its path. Once one has ended, each match counts.
    //
    // Where one input wins many times in a row (equal keys, which go to the lowest input first;
    // runs that follow each other, as in a descending file), its next player is held against
    // the runner-up, the best of the losers on its path: while it wins, no match changes, and
    // its elements go out without playing them (counted as played). Each window of elements
    // takes that way when most elements of the one before came from the input of the one
    // before them; the last window's choice carries over to the next round.
    template <int kDepth, bool kEven>
    int race(Player top, int active) {
        Going going{out.writer->place(), out.writer->blockEnd()};
        bool counting = active < leaves;
        bool stretch = sort.stretching;
        for (;;) {
            const std::int64_t moved = going.moved, repeats = going.repeats;
            const std::int64_t until = moved + kWindow;
            if (!counting) {
                top = stretch ? run<kDepth, kEven, false, true>(top, active, going, until)
                              : run<kDepth, kEven, false, false>(top, active, going, until);
                counting = active < leaves;
            } else {
                top = stretch ? run<kDepth, kEven, true, true>(top, active, going, until)
                              : run<kDepth, kEven, true, false>(top, active, going, until);
            }
            if (active == 1) break;
            stretch = 2 * (going.repeats - repeats) > going.moved - moved;
        }
        sort.stretching = stretch;
        // The round's work goes back into the writer, the readers and the counts: every input
        // but the winner has ended its section, and a reader whose section ended in its lane
        // stands at its next one.
        const int winner = inputOf(top);
        out.writer->place() = going.pos;
        for (int i = 0; i < leaves; ++i)
            if (i != winner && !lanes[i].synced) parts[i]->reader->resumeAt(lanes[i].index, true);
        parts[winner]->reader->resumeAt(lanes[winner].index, false);
        sort.file.compCount += going.moved * kDepth - going.empty;
        sort.file.elementsRead += going.moved;
        sort.file.elementsWritten += going.moved;
        out.written += going.moved;
        return winner;
    }

    // The elements of a window at a time.
    static constexpr std::int64_t kWindow = 256;

    // Without steps, while a round runs (locals, which the compiler keeps in registers): the
    // writer's place and its block's end, the elements moved, the matches with an empty side (or
    // kVoid), the elements whose input won the one before too; and after a replay whose
    // winner came up its own path again, the runner-up and the empty or kVoid losers on that
    // path (`known`). The writer's last key matters only to the copies that follow, which set
    // it.
    struct Going {
        char *pos;
        const char *end;
        std::int64_t moved = 0;
        std::int64_t empty = 0;
        std::int64_t repeats = 0;
        Player runnerUp = 0;
        std::int64_t pathEmpty = 0;
        bool known = false;
    };

    // Plays on until the elements moved reach `until`, or (`kCount`) until one section is left,
    // or (not `kCount`) until a section has ended; returns the winner's player. `kStretch`:
    // takes an input's elements against the runner-up while it wins.
    template <int kDepth, bool kEven, bool kCount, bool kStretch>
    NMSORT_ALWAYS_INLINE Player run(Player top, int &active, Going &going, std::int64_t until) {
        do {
            const int winner = inputOf(top);
            Player mine;
            if (kStretch && going.known) {
                mine = takeRun(winner, going);
            } else {
                mine = take(winner, going.pos, going.end);
                ++going.moved;
            }
            std::int64_t pathEmpty = 0;
            Player runnerUp = kVoid;
            const bool ended = isNone(mine);
            if (kCount || ended) {
                top = replay<kDepth, kEven, true, kStretch>(winner, mine, pathEmpty, runnerUp);
            } else {
                top = replay<kDepth, kEven, false, kStretch>(winner, mine, pathEmpty, runnerUp);
                if constexpr (!kEven) pathEmpty = lanes[winner].voids;
            }
            going.empty += pathEmpty;
            const bool again = inputOf(top) == winner;
            going.repeats += again;
            if constexpr (kStretch) {
                going.known = again;
                going.runnerUp = runnerUp;
                going.pathEmpty = pathEmpty;
            }
            if (ended) {
                --active;
                if (!kCount || active == 1) return top;
            }
        } while (going.moved < until);
        return top;
    }

    // Without steps, after a replay whose winner (input `winner`) came up its own path again:
    // moves its elements out while the player each one leaves behind beats the runner-up, with
    // the lane's place and next player in registers; returns the first player that does not,
    // whose matches are to be played. The replays it leaves out count as played.
    NMSORT_ALWAYS_INLINE Player takeRun(int winner, Going &going) {
        Lane &lane = lanes[winner];
        const Player runnerUp = going.runnerUp;
        std::int64_t taken = 0;
        Player mine;
        for (;;) {
            int i = lane.index;
            Player next = after[winner];
            char *pos = going.pos;
            bool beaten = false;
            while (i <= lane.last && pos < going.end) {
                std::memcpy(pos, lane.base + lane.offsets[i], 16);
                pos += lane.lengths[i];
                mine = next;
                next = playerAfter(lane, i + 1, winner);
                ++i;
                ++taken;
                if (mine >= runnerUp) {
                    beaten = true;
                    break;
                }
            }
            lane.index = i;
            after[winner] = next;
            going.pos = pos;
            if (beaten) break;
            // At the end of the batch or the block: one element the general way.
            going.pos = takeFromReader(winner, going.pos, mine);
            ++taken;
            if (mine >= runnerUp) break;
        }
        going.moved += taken;
        going.empty += (taken - 1) * going.pathEmpty;
        going.repeats += taken - 1;
        return mine;
    }

    // Moves the head of input `winner` to the writer's place `pos` (before `end`); returns
    // the input's new player.
    NMSORT_ALWAYS_INLINE Player take(int winner, char *&pos, const char *end) {
        Lane &lane = lanes[winner];
        const int i = lane.index;
        if (__builtin_expect(i <= lane.last && pos < end, 1)) {
            std::memcpy(pos, lane.base + lane.offsets[i], 16);
            pos += lane.lengths[i];
            lane.index = i + 1;
            const Player mine = after[winner];
            after[winner] = playerAfter(lane, i + 1, winner);
            return mine;
        }
        Player mine;
        pos = takeFromReader(winner, pos, mine);
        return mine;
    }

    // The matches on the path of input `winner` again, `mine` its new player; returns the
    // winner's player. `kCount`: counts in `empty` the matches with an empty side; `kRunnerUp`:
    // the best of the losers on the path in `runnerUp`.
    template <int kDepth, bool kEven, bool kCount, bool kRunnerUp>
    NMSORT_ALWAYS_INLINE Player replay(int winner, Player mine, std::int64_t &empty, Player &runnerUp) {
        std::uint32_t node = kEven ? static_cast<std::uint32_t>(leaves + winner) : lanes[winner].start;
        for (int level = 0; level < kDepth; ++level) {
            node >>= 1;
            Player theirs = losers[node];
            match(mine, theirs);
            losers[node] = theirs;
            if constexpr (kCount) empty += isNone(theirs);
            if constexpr (kRunnerUp) runnerUp = choose(theirs < runnerUp, theirs, runnerUp);
        }
        return mine;
    }

    // Without steps: takes the winner's head through its reader, the general way (at the end of
    // its batch, or of the writer's block), from the writer's place `pos`; returns the new place,
    // and the input's new player in `mine`.
    __attribute__((noinline)) char *takeFromReader(int winner, char *pos, Player &mine) {
        PassReader &reader = *parts[winner]->reader;
        PassWriter &writer = *out.writer;
        reader.resumeAt(lanes[winner].index, false);
        writer.place() = pos;
        reader.copy(writer);
        if (reader.isEosec()) {
            lanes[winner].synced = true;
            mine = kNone + winner;
        } else {
            load(winner);
            mine = player(reader.getLast(), winner);
        }
        return writer.place();
    }

    // An input's batch at hand, for its lane.
    void load(int i) {
        const PassReader &reader = *parts[i]->reader;
        const MyFile::Batch *batch = reader.currentBatch();
        Lane &lane = lanes[i];
        lane.keys = batch->key;
        lane.offsets = batch->offset;
        lane.lengths = batch->length;
        lane.sectionLast = batch->sectionLast;
        lane.base = reader.textBase();
        lane.index = reader.currentIndex();
        lane.last = reader.batchSize() - 2;
        if (lane.index <= lane.last) after[i] = playerAfter(lane, lane.index, i);
        lane.synced = false;
    }

    // Without steps: the player of lane `input` once its element at `i` has left: kNone when
    // that one ends its section, else the next element's. Past the lane's last index it is
    // never taken (the lane is loaded again first), so the read stays within the batch.
    static NMSORT_ALWAYS_INLINE Player playerAfter(const Lane &lane, int i, int input) {
        const bool ends = (lane.sectionLast[i >> 6] >> (i & 63)) & 1;
        const Player next = player(lane.keys[std::min(i + 1, lane.last + 1)], input);
        return choose(ends, kNone + input, next);
    }

    GeneralSort &sort;
    std::vector<Input *> &parts;
    Output &out;
    const int leaves;
    // The levels from the deepest leaf to the root.
    const int depth;
    // The losers' players by node; past the inner nodes, kVoid at the leaves one level up.
    Player losers[2 * kMax];
    Lane lanes[kMax];
    // Without steps: each lane's player once its head has left, read ahead of its turn.
    Player after[kMax];
};

#endif
