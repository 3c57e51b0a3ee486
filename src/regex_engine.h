// The regular-expression engine behind every pattern key, and the one module
// that includes <regex> and knows the library's ways (with compile_guard, its
// check of the stack a compile takes). compile() makes a Pattern of a key
// that key analysis found safe, or throws Refused with the reason: the
// library's own error, or the stack the loading thread lacks. A Pattern
// full-matches a name with a bounded amount of work and stack, whatever the
// key and the name: the answer is a match, no match, or given up.
//
// Where the library has a polynomial-time matcher (an extension of one
// standard library), keys without a back-reference run on it; elsewhere all
// keys run on the backtracking matcher, under the same bounds.
#pragma once

#include <cstddef>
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
    static Pattern compile(const std::string& key, const key_syntax::KeySyntax& syntax);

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

private:
    struct Compiled;
    explicit Pattern(std::unique_ptr<Compiled> compiled);
    std::unique_ptr<Compiled> m_compiled;
};

// The stack one epsilon state of a key takes in the library's matchers, as
// measured once per process (with its margin): what the room a match must
// have is counted in. For tests of that room.
size_t stackPerEpsilonState();

} // namespace regex_engine
