// The chains of empty-match states in a key's compiled form, read from the
// key's text: the library's compile ends by making every state skip the
// empty-match states that follow it, walking each chain anew from every
// state that leads into it, so a chain costs the compile the square of its
// length. key_syntax feeds the key's units in as it reads them; the result's
// `cost` bounds the compile's time.
//
// The library ends every alternative with one empty-match state and puts one
// before the copies of a count ("{m,n}"); an empty group is one; an
// alternation's end is one and chains with the ends of the alternations
// before it. Capturing groups, lookaheads, repetitions and everything that
// reads or tests a byte end a chain.
#pragma once

#include <cstddef>

namespace empty_chains {

// A quantifier as the key writes it: "{m}" is bounded with lowest == highest,
// "{m,}" unbounded, '?' bounded with highest 1, '*' and '+' unbounded.
struct Repetition {
    size_t lowest = 0;
    size_t highest = 0;
    bool bounded = false;
    bool brace = false;
};

// A piece of the compiled expression: either only empty-match states
// (`empty`, `states` of them), or a piece that begins with `lead` of them and
// ends with `trail`, with the cost of the chains inside it already counted.
struct Piece {
    bool empty = true;
    size_t states = 0;
    size_t lead = 0;
    size_t trail = 0;
    size_t cost = 0;

    static Piece of(size_t count) { return { true, count, 0, 0, 0 }; }
    // Anything that compiles to a state of its own and holds no chain.
    static Piece other() { return { false, 0, 0, 0, 0 }; }

    // This piece between two states that end chains: a capturing group, a
    // lookahead, the whole expression.
    Piece bounded() const;
    Piece then(const Piece& next) const;
    Piece repeated(const Repetition& repetition) const;

private:
    size_t endsCost() const;
    Piece times(size_t copies) const;
};

// The alternatives of one group, as they are read.
class Alternatives {
public:
    void atom(const Piece& atom);
    // The last atom, repeated.
    void repeat(const Repetition& repetition);
    void alternation();
    // What the group compiles to: a single alternative as it is; several
    // after a branching state, their ends chained through the alternations'
    // end states.
    Piece result();

private:
    void end();

    Piece m_current; // the alternative being read
    Piece m_beforeAtom; // it, before its last atom
    Piece m_lastAtom;
    size_t m_alternations = 0;
    size_t m_ended = 0; // the cost of the alternatives already ended
    size_t m_longestEnd = 0; // the longest chain that ends one of them
};

} // namespace empty_chains
