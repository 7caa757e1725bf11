/*
 * Keeps the pseudocode as fixed tables and picks those that fit a method. Each table is built on
 * the first call of its function and handed out by reference, while the two public functions
 * return copies. A Line value ties a text to a step of the sort: the view finds a row by that
 * value, so the two must stay together when lines are edited. The spacing matters too, as the view
 * turns leading spaces into indentation and splits off a bracketed mark that follows two spaces at
 * the end.
 */
#include "pseudocode.h"

namespace {

// An example of the join test: file 1 ends with 9 and the run sent there begins with 12. As 12 >=
// 9 the two form one section, and the run after it goes to file 1 as well instead of to the next
// file.
const PseudocodeListing &balanced() {
    static const PseudocodeListing listing{
        "Balanced merge of K ways",
        {
            {Line::BalancedRepeat, "repeat (a cycle):"},
            {Line::BalancedDistribute, "  distribute: read the data file, write files 1 to K"},
            {Line::BalancedFirstRuns, "    the first K runs go to files 1 to K, one each"},
            {Line::BalancedInTurn, "    each further run goes to the next file in turn"},
            {Line::BalancedJoinTest, "    join test: its first >= the file's last?  [counted]"},
            {Line::BalancedJoined, "    if it joins, the run after it goes there too"},
            {Line::BalancedMerge, "  merge: read files 1 to K, write the next version"},
            {Line::BalancedWhile, "    while a file holds a section:"},
            {Line::BalancedMergeRound, "      merge a section of each file into one run"},
            {Line::BalancedReplace, "  the next version takes the data file's place"},
            {Line::BalancedUntil, "until the merge wrote one run (or none)"},
        }};
    return listing;
}

// With K = 2, run 1 finds d = (1, 1) and goes to file 1; run 2 sees 0 < 1 and goes to file 2; run
// 3 finds no place left, so level 2 sets a = (2, 1), d = (1, 0) and it goes to file 1. The first
// phase then has z = 1: one round empties file 2 and leaves one run in file 1 and one in the
// output, which is level 1 again.
const PseudocodeListing &polyphase() {
    static const PseudocodeListing listing{
        "Polyphase merge of K ways (K + 1 files)",
        {
            {Line::PolyDistribute, "distribute: read the data file, write files 1 to K"},
            {Line::PolyLevelOne, "  level 1: each file is to get a = 1 run, d = 1 dummy"},
            {Line::PolySelect, "  for each run: if d[j] < d[j+1], j = j + 1"},
            {Line::PolyLevelUp, "    else: if d[j] = 0, go up a level (new a, d); j = 1"},
            {Line::PolyGoesTo, "    d[j] = d[j] - 1: the run goes to file j"},
            {Line::PolyJoinTest, "    once file K has a run: join test  [counted]"},
            {Line::PolyJoined, "    if it joins, the run after it goes to file j too"},
            {Line::PolyPhases, "phases, as many as the level reached:"},
            {Line::PolyPhase, "  read the inputs, write the output (or the next version)"},
            {Line::PolyTimes, "  z = the runs of input K; z times:"},
            {Line::PolyDummy, "    each input with d > 0 gives a dummy run (d - 1)"},
            {Line::PolyDummyOut, "    all gave dummies? the output gets a dummy run"},
            {Line::PolyMergeRound, "    else merge a section of each other input into one run"},
            {Line::PolyRotate, "  the output becomes input 1; input K, now empty, the output"},
            {Line::PolyReplace, "the next version takes the data file's place"},
        }};
    return listing;
}

// With 2 slots and the data 5, 8, 3, 9: 5 is written and 3, being smaller, waits for run 2; 8 is
// written and 9 still fits run 1. So run 1 is 5, 8, 9, longer than the slots, and run 2 is 3.
const PseudocodeListing &replacement() {
    static const PseudocodeListing listing{
        "Replacement selection with M slots (the first distribution)",
        {
            {Line::ReplFill, "fill the M slots with the first elements, for run 1"},
            {Line::ReplBuild, "play the matches from node M - 1 down to 1  [counted]"},
            {Line::ReplWhile, "while the winner at node 1 holds an element:"},
            {Line::ReplNextRun, "  not of the run being written? the next run begins"},
            {Line::ReplWrite, "  write the winner out to the run being written"},
            {Line::ReplRead, "  the data file has another? read it into the slot"},
            {Line::ReplTest, "    smaller than the one written? next run  [counted]"},
            {Line::ReplEmpty, "  else: the slot is left empty"},
            {Line::ReplReplay, "  play again the matches on the slot's path  [counted]"},
            {Line::ReplOrder, "(a match: the smaller run first, then the smaller value)"},
        }};
    return listing;
}

// Inputs count from 0 here. With L = 3 the leaves are 3, 4 and 5; node 2 plays leaves 4 and 5,
// node 1 plays node 2 and leaf 3. A new head at leaf 5 is played at node 2 and then node 1, and
// the other matches stand.
const PseudocodeListing &merging() {
    static const PseudocodeListing listing{
        "Merging sections (a tournament of L inputs)",
        {
            {Line::MergeOnlyOne, "only one input has a section? copy it, and done"},
            {Line::MergeLeaves, "leaf L + i holds input i's head; node j plays 2j, 2j + 1"},
            {Line::MergeBuild, "play the matches from node L - 1 down to 1  [counted]"},
            {Line::MergeWinner, "repeat: move the winner at node 1 to the output"},
            {Line::MergeEnds, "  its section ended? its leaf is left empty  [not counted]"},
            {Line::MergeReplay, "  play again the matches on its path up to 1  [counted]"},
            {Line::MergeUntil, "until one section goes on: copy the rest of it"},
            {Line::MergeOrder, "(a match: the smaller head wins; if equal, the lower input number i)"},
        }};
    return listing;
}

// For 3, 7, 7, 5 the section goes on past the equal 7 and ends before 5, after three comparisons.
// The last element of a file costs none.
const PseudocodeListing &copying() {
    static const PseudocodeListing listing{
        "Copying a section",
        {
            {Line::CopyMove, "move the next element to the other file"},
            {Line::CopyTest, "if its file holds another: compare the two  [counted]"},
            {Line::CopyGoesOn, "the next no smaller? the section goes on; else it ends"},
        }};
    return listing;
}

} // namespace

std::vector<PseudocodeListing> pseudocodeFor(const SortMethod &method) {
    std::vector<PseudocodeListing> listings;
    // This listing is added to the merge's, not put in its place. A Line value stands in one
    // listing only, so a search through the result meets it at most once.
    if (method.runs == RunKind::Replacement) listings.push_back(replacement());
    listings.push_back(method.merge == MergeKind::Balanced ? balanced() : polyphase());
    listings.push_back(merging());
    listings.push_back(copying());
    return listings;
}

// Does not depend on a method, so it holds both merges. A new listing has to be added here by hand
// as well.
std::vector<PseudocodeListing> allPseudocode() { return {balanced(), polyphase(), replacement(), merging(), copying()}; }
