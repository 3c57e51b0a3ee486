// The regular-expression engine behind every pattern key, and the one module
// that includes <regex> and knows the library's ways (with compile_guard, its
// check of the stack a compile takes). compile() makes a Pattern of a key
// that key analysis found safe, or throws Refused with the reason: the
// library's own error, or the stack the loading thread lacks. A Pattern
// full-matches a name with a bounded amount of work and stack, whatever the
// key and the name: the answer is a match, no match, or given up.
//
// A key whose meaning an automaton can run exactly (re2_translation reads
// it) is matched by one, in time linear in the name: its lazy DFA where one
// is made and answers, else RE2; a PatternSet runs many such keys in one
// pass (RE2's). Matching fills in a pattern's DFA, as it fills RE2's own
// cache: a Pattern, like a PatternSet, is matched from one thread at a time.
// The other keys run on the standard library under bounds
// (guarded_regex.h): where the library has a polynomial-time matcher (an
// extension of one standard library), keys without a back-reference run on
// it; elsewhere on the backtracking matcher, under the same bounds. What the
// groups of a key take of a name is always the standard library's
// backtracking answer, the grammar's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "key_syntax.h"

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

// Whatever the key and the name, no match does more than this many reads,
// tests and stores together (the budgets of each kind of key grow with the
// name's length and the key's states; this does not): far above what usual
// keys take on names of a few KiB, it stops a hostile key within a fraction
// of a second (the benchmark's key shapes show the time), and a match past
// it is given up like one past its budget.
constexpr size_t matchWorkLimit = size_t(1) << 25;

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

    // The whole name against the key, to the end of the work ceiling and of
    // the stack this thread may take.
    Outcome fullMatch(const std::string& name) const;
    // The same under a budget small enough to be worth trying first on a
    // short name: an answer for the keys operators write, or given up, in
    // which case fullMatch() decides. A fast path of polynomial keys only.
    Outcome firstTry(const std::string& name) const;

    // The whole name against the key, and on a match what each capturing
    // group took of it, as the grammar's own (backtracking) order of trying
    // alternatives and repetitions has it: the backtracking matcher's bounds,
    // which a name of a few KiB stays well within.
    Outcome capture(const std::string& name, Captures& groups) const;
    // The number of capturing groups.
    size_t groups() const;

    // The key holds a back-reference: it runs on the backtracking matcher
    // alone, which recurses at least once per character of the name.
    bool backReference() const;
    // The key runs on the automaton: a PatternSet can hold it, and no match
    // of it is ever given up.
    bool automaton() const;

private:
    friend class PatternSet;
    struct Compiled;
    explicit Pattern(std::unique_ptr<Compiled> compiled);
    std::unique_ptr<Compiled> m_compiled;
};

// Keys that run on the automaton, matched together: one pass over a name
// tells every key of the set that matches it. Built once (add(), then
// compile()), then only matched.
class PatternSet {
public:
    // The most memory the set's automaton may take, for its program and its
    // cache of states together: past it a match cannot be answered (match()
    // says so) and the keys are tried one by one instead. Ample for a hundred
    // thousand keys of the usual kind (the benchmark loads them).
    static constexpr int64_t maxSetMemory = int64_t(256) << 20;

    PatternSet();
    PatternSet(PatternSet&&) noexcept;
    PatternSet& operator=(PatternSet&&) noexcept;
    ~PatternSet();

    // Adds a pattern that runs on the automaton, under `id`; false (and not
    // added) for one that does not, or once compiled.
    bool add(const Pattern& pattern, int32_t id);
    // False when there is nothing to match or the set is too large to build:
    // then every match() is false.
    bool compile();
    // The ids of every added pattern that matches the whole name, in no
    // particular order; false when the set cannot answer (not built, or out
    // of memory for this name), with `ids` empty.
    bool match(const std::string& name, std::vector<int32_t>& ids) const;
    size_t size() const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> m_compiled;
};

// The stack one epsilon state of a key takes in the library's matchers, as
// measured once per process (with its margin): what the room a match must
// have is counted in. For tests of that room.
size_t stackPerEpsilonState();

} // namespace regex_engine
