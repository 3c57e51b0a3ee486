// What a rule key's text says, read once by one scanner that follows the
// library's ECMAScript grammar, without the regular-expression library:
// whether the key is a plain name, whether the library may be trusted to
// compile it (its counts, its depth and its chains of empty matches, whose
// compile costs their square: empty_chains.h), which literal texts every
// name it matches must hold (its prefilter: prefilter.h), whether it holds a
// lookahead, and roughly how many states its compiled form has.
#pragma once

#include <cstddef>
#include <string>

#include "prefilter.h"

namespace key_syntax {

using prefilter::RequiredLiterals;

struct KeySyntax {
    // No character with a meaning in the grammar: the key stands for its own
    // text, matches only a name equal to it and is never compiled.
    bool plain = false;
    // Why the library's compiler cannot be trusted with the key (a sentence
    // for the invalid-key error), or null when it can. Always null for plain
    // names.
    const char* unsafe = nullptr;
    RequiredLiterals literals;
    // The key holds a lookahead ("(?=" or "(?!"): the library runs it anew at
    // every position it is reached from, so its cost is not linear.
    bool lookahead = false;
    // The key holds a back-reference (\1 and the like), which only a
    // backtracking matcher can run.
    bool backReference = false;
    // An estimate of the compiled form's states: each atom counts once per
    // copy its repetitions make (a count is copied that many times), groups
    // and repetitions add their own. At least 1, capped at stateCap.
    size_t states = 1;
    // At least the epsilon states among them, those the library's matchers
    // pass through without reading, testing or storing a position: one per
    // alternation and per copy of a lazy repetition. A chain of them is a
    // chain of nested calls with nothing in it to check the stack. Capped
    // at stateCap.
    size_t epsilonStates = 0;
    // Of these, the alternations of the top level. The library enters them
    // only where a match starts, one after another, so no chain through one
    // of them starts below the top of the match.
    size_t topLevelAlternations = 0;
    // How deep the library's recursive compile of the key descends, in terms
    // of a sequence (an open group counts as several).
    size_t compileDepth = 0;
    static constexpr size_t stateCap = 1u << 20;
};

KeySyntax analyse(const std::string& key);
// Whether the key holds no character with a meaning in the grammar (and so
// is a plain name, KeySyntax::plain).
bool isPlainName(const std::string& key);

} // namespace key_syntax
