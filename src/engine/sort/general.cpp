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

#include "replacement.h"
#include "tournament.h"

Status File::sortGeneral() {
    if (control.step) return GeneralSort<true>(*this).run();
    return GeneralSort<false>(*this).run();
}
