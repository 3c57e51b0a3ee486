// The standard library's regular expressions under bounds: the regex
// engine's own part (regex_engine.h), which nothing else includes. A match
// runs on iterators that count every read, position test and store against
// a budget and keep the library's recursion from the end of the thread's
// stack, so that it is given up instead of running away or crashing.
//
// Modes: the backtracking matcher (the grammar's own order of trying
// alternatives, and the only one for back-references), its first try on a
// short name under a small budget, and the polynomial-time matcher where the
// library has one (an extension of one standard library; polynomialFlags is
// the ordinary grammar elsewhere).
#pragma once

#include <cstddef>
#include <regex>
#include <string>

#include "byte_traits.h"
#include "regex_engine.h"

namespace guarded_regex {

#if defined(__GLIBCXX__)
constexpr bool havePolynomial = true;
constexpr auto polynomialFlags = std::regex::ECMAScript | std::regex_constants::__polynomial;
#else
constexpr bool havePolynomial = false;
constexpr auto polynomialFlags = std::regex::ECMAScript;
#endif

enum class Mode { FirstTry, Backtracking, Polynomial };

// What of the key's text sets a match's budget (key_syntax::KeySyntax).
struct Shape {
    size_t states = 1;
    size_t epsilonStates = 0;
    size_t topLevelAlternations = 0;
    bool lookahead = false;
};

// A full match of the name; where given, `groups` receives what each
// capturing group took of it. Either regex type: the library's own, or the
// one with byte_traits, which a key with a back-reference must not use (its
// back-references compare through the traits' transform, not byte by byte).
// Each read, test and store costs regex_engine::stepsPerLibraryStep of
// `work`; a match that `work` cannot pay for to its end is given up, with
// the budget spent.
template <typename Regex>
regex_engine::Outcome match(const std::string& name, const Regex& pattern, Mode mode, const Shape& shape,
    regex_engine::WorkBudget& work, regex_engine::Captures* groups = nullptr);

// The stack one epsilon state takes, measured once per process.
size_t stackPerEpsilonState();
// About the longest name the backtracking matcher can run a key of this
// shape over on this thread's stack, from here.
size_t longestNameHere(const Shape& shape);

} // namespace guarded_regex
