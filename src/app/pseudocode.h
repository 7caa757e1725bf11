#ifndef PSEUDOCODE_H
#define PSEUDOCODE_H

#include "method.h"

#include <vector>

// The sort methods in pseudocode, as the Sort Lab shows them beside a sort, one line per step
// it takes: the one place these lines are written (docs/methods.md holds the same lines, and a
// test checks that it does). A line that makes a comparison the statistics count says
// "[counted]"; one that compares without counting says "[not counted]".

// Every line, by the listing it belongs to.
enum class Line {
    None,
    // Balanced merge
    BalancedRepeat,
    BalancedDistribute,
    BalancedFirstRuns,
    BalancedInTurn,
    BalancedJoinTest,
    BalancedJoined,
    BalancedMerge,
    BalancedWhile,
    BalancedMergeRound,
    BalancedReplace,
    BalancedUntil,
    // Polyphase merge
    PolyDistribute,
    PolyLevelOne,
    PolySelect,
    PolyLevelUp,
    PolyGoesTo,
    PolyJoinTest,
    PolyJoined,
    PolyPhases,
    PolyPhase,
    PolyTimes,
    PolyDummy,
    PolyDummyOut,
    PolyMergeRound,
    PolyRotate,
    PolyReplace,
    // Replacement selection
    ReplFill,
    ReplBuild,
    ReplWhile,
    ReplNextRun,
    ReplWrite,
    ReplRead,
    ReplTest,
    ReplEmpty,
    ReplReplay,
    ReplOrder,
    // Merging sections
    MergeOnlyOne,
    MergeLeaves,
    MergeBuild,
    MergeWinner,
    MergeEnds,
    MergeReplay,
    MergeUntil,
    MergeOrder,
    // Copying a section
    CopyMove,
    CopyTest,
    CopyGoesOn,
};

struct PseudocodeLine {
    Line line;
    const char *text;
};

struct PseudocodeListing {
    const char *title;
    std::vector<PseudocodeLine> lines;
};

// The listings the Lab shows for `method`, in order: replacement selection (for replacement
// runs), the merge (balanced or polyphase), merging sections, copying a section.
std::vector<PseudocodeListing> pseudocodeFor(const SortMethod &method);

// Every listing there is.
std::vector<PseudocodeListing> allPseudocode();

#endif
