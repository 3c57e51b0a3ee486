// The check of keys against one another, for --check: every key that no
// name can match, and every pair of keys that some name matches both, since
// which of two such keys applies to the name depends on the order in which
// the filter tries them. Pairs of keys the DFA runs are decided on their
// automata (regex_engine::commonName) with the shortest name both match as
// the witness, after a cheap filter: two keys none of whose openings begins
// the other's cannot share a name. A plain name is tried against the keys it
// may meet. A key only the standard library runs is tried against the
// witnesses, the plain names and the shortest names of the others, and what
// that finds is said to be not proved.
//
// Each finding is one sentence (a mistake, as configurationMistakes gives
// them); the counts say how each pair was decided.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "compiled_rules.h"

namespace tolvane_run {

struct OverlapCounts {
    size_t keys = 0;
    size_t pairsApart = 0; // set apart by their openings, not walked
    size_t provedDisjoint = 0;
    size_t overlapping = 0;
    size_t notProved = 0; // a walk past its steps, or a key no DFA runs
    std::string unprovedKeys; // the keys no DFA runs that no name showed to overlap, named
};

// Findings past this many overlapping pairs are counted in one more line.
constexpr size_t listedOverlaps = 20;

// Appends the findings to `mistakes`; `rules` as the filter tries them.
OverlapCounts checkOverlaps(CompiledRules& rules, std::vector<std::string>& mistakes);

// The counts as one line for the log.
std::string describe(const OverlapCounts& counts);

} // namespace tolvane_run
