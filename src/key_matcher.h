// One compiled rule key: create() picks the cheapest matcher that gives the
// library's own full-match answer, and matches() tries a whole asset name.
//
// - Plain: a key with no character that has a meaning in the grammar;
//   compared by equality.
// - Polynomial: the library's polynomial-time mode, which neither recurses
//   per character nor backtracks exponentially. Short names are tried on the
//   backtracking form first, under a small budget of reads and position
//   tests, and fall back to it. It is kept from the end of the stack, and a
//   key with a lookahead runs it under a budget proportional to the name's
//   length times the key's states.
// - Backtracking: keys with a back-reference, which the polynomial mode
//   refuses. Tried only on names up to backtrackingNameLimit, under a budget
//   of reads, position tests and stack.
// Every match thus does a bounded amount of work. A name beyond the limit,
// or a match given up, counts as no match, with one warning per key (per
// configuration) for each case.
//
// Before any matcher runs, the name must pass the key's RequiredLiterals
// (the prefilter). create() expects a key that key_syntax::analyse found
// safe and that compiles; it throws std::regex_error otherwise.
#pragma once

#include <cstddef>
#include <regex>
#include <string>

#include "key_syntax.h"

class KeyMatcher {
public:
    enum class Kind { Plain, Polynomial, Backtracking };

    // Keys that need the backtracking matcher are tried only on names up to
    // this length: it recurses at least once per character.
    static constexpr size_t backtrackingNameLimit = 4096;
    // Whatever the key and the name, no match does more than this many reads,
    // tests and stores together (the budgets of each kind of key grow with
    // the name's length and the key's states; this does not): far above what
    // usual keys take on names of a few KiB, it stops a hostile key within a
    // fraction of a second (the benchmark's key shapes show the time), and a
    // match past it is given up like one past its budget.
    static constexpr size_t matchWorkLimit = size_t(1) << 25;

    // `key` must outlive the matcher (it names the key in warnings).
    // `checked`, when given, is the key already compiled as a plain
    // ECMAScript expression; it is taken over instead of compiled again.
    static KeyMatcher create(const std::string& key, std::regex* checked = nullptr);

    bool matches(const std::string& name);

    // The stack one epsilon state of a key takes in the library's matchers,
    // as measured once per process (with its margin): what the room a match
    // must have is counted in. For tests of that room.
    static size_t measuredStackPerEpsilonState();

    // A quiet matcher logs none of its warnings.
    void setQuiet(bool quiet) { m_quiet = quiet; }

    Kind kind() const { return m_kind; }
    const std::string& key() const { return *m_key; }
    const key_syntax::RequiredLiterals& literals() const { return m_syntax.literals; }

private:
    KeyMatcher(const std::string& key, Kind kind)
        : m_key(&key)
        , m_kind(kind)
    {
    }

    const std::string* m_key;
    Kind m_kind;
    std::regex m_pattern;
    std::regex m_firstTry; // Polynomial keys: the backtracking form, tried first on short names
    // Patterns: what the key's text says. Its literals are the prefilter; a
    // lookahead bounds the polynomial matcher's steps by its states, which
    // also bound the positions a match makes; its epsilon states set the
    // stack a match must have.
    key_syntax::KeySyntax m_syntax;
    bool m_warnedTooLong = false;
    bool m_warnedGivenUp = false;
    bool m_quiet = false;
};
