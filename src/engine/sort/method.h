// SortMethod: which merge (balanced or polyphase), how many ways, which runs (natural or
// replacement selection) and how much memory; its checks and its description.

#ifndef NMSORT_METHOD_H
#define NMSORT_METHOD_H

#include <string>

// How a sort merges. Balanced: K auxiliary files; a distribution writes the data file's runs to
// them in turn, a merge merges one run from each into the data file's next version, until a
// merge writes one run. Polyphase: K + 1 auxiliary files; one distribution spreads the runs over
// K of them by the perfect (generalised Fibonacci) distribution, with dummy runs where the count
// falls short; each phase merges from the K files that hold runs into the empty one until one of
// them runs out, and the last phase writes the data file's next version.
enum class MergeKind { Balanced, Polyphase };

// The runs of the first distribution: the sections of the data file as they stand (natural), or
// those that replacement selection makes with a tournament of M elements in memory.
enum class RunKind { Natural, Replacement };

// A sort's method. The default is the two-way natural merge: balanced, 2 ways, natural runs.
struct SortMethod {
    static constexpr int kMinWays = 2;
    static constexpr int kMaxBalancedWays = 16;
    static constexpr int kMaxPolyphaseWays = 15;
    static constexpr int kMinMemory = 2;
    static constexpr int kMaxMemory = 10000000;
    static constexpr int kDefaultMemory = 1000;

    MergeKind merge = MergeKind::Balanced;
    int ways = 2;
    RunKind runs = RunKind::Natural;
    // Elements of memory for replacement runs; unused for natural runs.
    int memory = kDefaultMemory;

    static SortMethod balanced(int ways, RunKind runs = RunKind::Natural, int memory = kDefaultMemory) {
        return SortMethod{MergeKind::Balanced, ways, runs, memory};
    }
    static SortMethod polyphase(int ways, RunKind runs = RunKind::Natural, int memory = kDefaultMemory) {
        return SortMethod{MergeKind::Polyphase, ways, runs, memory};
    }

    // True for the two-way natural merge.
    bool isTwoWay() const { return merge == MergeKind::Balanced && ways == 2 && runs == RunKind::Natural; }
    // How many auxiliary files it uses.
    int auxFiles() const { return merge == MergeKind::Balanced ? ways : ways + 1; }
    // The largest number of ways of its kind of merge.
    int maxWays() const { return merge == MergeKind::Balanced ? kMaxBalancedWays : kMaxPolyphaseWays; }
    // "balanced, 2 ways, natural runs", "polyphase, 4 ways, replacement runs of 1000".
    std::string describe() const;
    // Empty when the method can run; otherwise what is out of range, with the range.
    std::string check() const;

    bool operator==(const SortMethod &other) const {
        return merge == other.merge && ways == other.ways && runs == other.runs &&
               (runs == RunKind::Natural || memory == other.memory);
    }
    bool operator!=(const SortMethod &other) const { return !(*this == other); }
};

#endif
