// Whether some name matches two keys in full, decided on their NFAs (nfa.h):
// the product of their subset automata is walked breadth first from the
// start, so the first pair of states that both accept at the name's end
// gives a shortest name that matches both (the witness); a walk that runs
// out of pairs proves that no name matches both. The same NFA twice tells
// whether the key matches any name at all.
//
// Contract: commonName(a, b, steps) is Witness with a name that a and b both
// match in full, and no shorter one does; Disjoint when no name matches
// both; NotProved when the walk took more than `steps` (a step per NFA state
// a closure visits). Of the shortest names, the witness takes at each byte
// the most readable one its way allows: lower-case letters, digits, upper
// case, then the rest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nfa.h"

namespace intersection {

struct CommonName {
    enum class Proof { Witness, Disjoint, NotProved };
    Proof proof = Proof::NotProved;
    std::string name; // the witness
    uint64_t steps = 0; // what the walk took
};

CommonName commonName(const nfa::Nfa& a, const nfa::Nfa& b, uint64_t steps);

// Texts one of which every match of the NFA begins with, each at most
// maxBytes long and at most maxCount of them: each runs while the NFA's way
// takes one known byte after another, and stops at a class, at a way out
// (the name may end there), or at the bound. An empty text is a match that
// may begin with anything.
std::vector<std::string> openings(const nfa::Nfa& nfa, size_t maxCount, size_t maxBytes);

} // namespace intersection
