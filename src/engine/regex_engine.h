// The regular-expression engine behind every pattern key, and the one face of
// src/engine: nothing outside it includes another of its headers (tests of
// its parts aside). compile() makes a Pattern of a key that key analysis
// found safe, or throws Refused with the reason: the library's own error, or
// the stack the loading thread lacks.
//
// Bounds: every match draws on the reading's WorkBudget (work_budget.h) and
// on the filter's Memory, whatever the key and the name. A match is a match,
// no match, or given up: by the key's own bounds, or because the reading has
// spent its budget (the budget then says so).
//
// A key whose meaning an automaton can run exactly (the translation reads it
// into a tree, and its NFA fits) is matched by a lazy DFA in time linear in
// the name; a PatternSet runs many such keys in one pass. Their states share
// the filter's Memory: when it is full they are dropped and made again. The
// other keys run on the standard library under bounds (guarded_regex.h):
// where the library has a polynomial-time matcher (an extension of one
// standard library), keys without a back-reference run on it; elsewhere on
// the backtracking matcher.
//
// What the groups of a key take of a name is the grammar's own answer: where
// the translation shows that leftmost-first groups are ECMAScript's (no group
// inside a repetition, no repetition of what may match nothing), from the
// key's one-pass machine where its NFA is one-pass, else RE2's search, both
// linear in the name; otherwise from the backtracking matcher; all under
// the budget.
//
// Matching fills in the automata: a Pattern, a PatternSet and a Memory are
// used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "key_syntax.h"
#include "work_budget.h"

namespace lazy_dfa {
class StateCache;
}

namespace regex_engine {

// Why a key cannot be compiled, as the invalid-key error names it.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Outcome { Match, NoMatch, GivenUp };

// Which matchers a pattern may use: any (the automaton where it can run the
// key), or the standard library's alone, to compare the two on one key.
enum class Engines { Any, StandardOnly };

// What a capturing group took of a name: where it starts and how many bytes.
// A group that took no part in the match is unmatched.
struct Span {
    static constexpr size_t unmatched = static_cast<size_t>(-1);
    size_t start = unmatched;
    size_t length = 0;

    bool matched() const { return start != unmatched; }
    bool operator==(const Span& other) const { return start == other.start && length == other.length; }
};
// Group 1 first.
using Captures = std::vector<Span>;

// A name that two keys both match (commonName(), below), or the proof that
// none does.
struct CommonName {
    enum class Proof { Witness, Disjoint, NotProved };
    Proof proof = Proof::NotProved;
    std::string name;
    uint64_t steps = 0;
};

class Pattern;
CommonName commonName(const Pattern& a, const Pattern& b, uint64_t steps);
// Texts one of which every match of a key the DFA runs begins with (at
// most 8 of 16 bytes each: intersection.h); nullopt for another key.
std::optional<std::vector<std::string>> openings(const Pattern& key);

// A step of the standard library's matchers (a read, a test or a store of a
// position) takes several times what a byte of a DFA's scan does: it costs
// this many steps of a budget.
constexpr uint64_t stepsPerLibraryStep = 8;
// The most library steps one match can take: a whole reading's budget.
constexpr uint64_t matchWorkLimit = WorkBudget::readingSteps / stepsPerLibraryStep;

// The memory that matching one filter's keys may take: every DFA state
// (lazy_dfa::StateCache, cleared when full) and what is made to find groups
// (a key's one-pass machine, or its RE2 form with the room RE2 may use for
// itself). Past their share, keys find their groups with the backtracking
// matcher.
class Memory {
public:
    // Tens of MiB, taken only as names reach states: a quarter goes to RE2's
    // forms for groups, the rest holds the states that unseen names reach
    // among 10,000 pattern keys without being cleared.
    static constexpr size_t defaultBytes = size_t(64) << 20;
    // What the search for one key's groups may take: its one-pass machine,
    // or its RE2 form's program and caches together, for a key of a few
    // hundred states and names of any length.
    static constexpr int64_t groupFormBytes = int64_t(64) << 10;

    explicit Memory(size_t bytes = defaultBytes);
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    ~Memory();

    size_t capacity() const { return m_capacity; }
    // For tests and the benchmark: the DFA states' share and what its blocks
    // take, how often it was cleared, and the room taken by forms for groups.
    size_t stateCapacity() const;
    size_t stateBytes() const;
    uint64_t stateClears() const;
    size_t groupFormsBytes() const { return m_groupForms; }
    // Drops every DFA state, for rules loaded anew.
    void dropStates();

    // Room for one more RE2 form for groups, given back by its pattern.
    bool reserveGroupForm();
    void releaseGroupForm() { m_groupForms -= groupFormBytes; }

private:
    friend class Pattern;
    friend class PatternSet;

    size_t m_capacity;
    std::unique_ptr<lazy_dfa::StateCache> m_states;
    size_t m_groupForms = 0;
    size_t m_groupFormsCapacity;
};

class Pattern {
public:
    // `syntax` is analyse(key), found safe and not plain.
    static Pattern compile(const std::string& key, const key_syntax::KeySyntax& syntax, Engines engines = Engines::Any);
    // Null when this thread has the stack that compiling the key takes (a
    // pattern compiled on another thread), else the reason compile() would
    // have given here.
    const char* refusalHere() const;

    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;
    ~Pattern();

    // The whole name against the key, within the key's bounds and the
    // budget, and the stack this thread may take.
    Outcome fullMatch(const std::string& name, Memory& memory, WorkBudget& work) const;
    // The same under a budget small enough to be worth trying first on a
    // short name: an answer for the keys operators write, or given up, in
    // which case fullMatch() decides. A fast path of polynomial keys only.
    Outcome firstTry(const std::string& name, Memory& memory, WorkBudget& work) const;

    // The whole name against the key, and on a match what each capturing
    // group took of it, as the grammar's own order of trying alternatives
    // and repetitions has it.
    Outcome capture(const std::string& name, Captures& groups, Memory& memory, WorkBudget& work) const;
    // The number of capturing groups.
    size_t groups() const;

    // The key holds a back-reference: it runs on the backtracking matcher
    // alone, which recurses at least once per character of the name.
    bool backReference() const;
    // The key runs on a DFA: a PatternSet can hold it.
    bool automaton() const;
    // Its matches may open with an unbounded repetition ("[a-z]*x", ".*y"):
    // a name keeps it alive byte after byte.
    bool opensWithLoop() const;
    // Its groups come from a linear-time search that takes no stack per
    // byte; otherwise from the backtracking matcher.
    bool linearGroups() const;
    // About the longest name whose backtracking search (for a back-reference,
    // or groups that are not linear) this thread's stack holds, from here.
    size_t backtrackingNameBytesHere() const;

private:
    friend class PatternSet;
    friend CommonName commonName(const Pattern& a, const Pattern& b, uint64_t steps);
    friend std::optional<std::vector<std::string>> openings(const Pattern& key);
    struct Compiled;
    explicit Pattern(std::unique_ptr<Compiled> compiled);
    std::unique_ptr<Compiled> m_compiled;
};

// Keys that run on a DFA, matched together: one pass over a name tells the
// lowest id among the keys of the set that match it. Built once (add(), then
// compile()), then only matched.
class PatternSet {
public:
    PatternSet();
    PatternSet(PatternSet&&) noexcept;
    PatternSet& operator=(PatternSet&&) noexcept;
    ~PatternSet();

    // Adds a pattern that runs on a DFA, under `id`; false (and not added)
    // for one that does not, or once compiled.
    bool add(const Pattern& pattern, int32_t id);
    // False when there is nothing to match: then every match() is NoMatch.
    bool compile();
    // Match with `id` the lowest id of the keys that match the whole name,
    // NoMatch, or GivenUp once the budget could not pay for the pass.
    Outcome firstMatch(const std::string& name, Memory& memory, WorkBudget& work, int32_t& id) const;
    size_t size() const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> m_compiled;
};

// Whether some name matches both keys in full, proved on their automata: a
// shortest such name as the witness, or that there is none; not proved for
// a key no DFA runs, or past `steps` (a step per NFA state visited). Both
// keys the same: whether the key matches any name at all.
CommonName commonName(const Pattern& a, const Pattern& b, uint64_t steps);

// The size of this thread's stack, or 0 where it cannot be found.
size_t threadStackBytes();

// The stack one epsilon state of a key takes in the library's matchers, as
// measured once per process (with its margin): what the room a match must
// have is counted in. For tests of that room.
size_t stackPerEpsilonState();

} // namespace regex_engine
