// A rule key's ECMAScript text as an RE2 pattern with the same full matches:
// translate() gives a pattern that RE2, compiled with options() and matched
// anchored at both ends (RE2::FullMatch, or an RE2::Set with ANCHOR_BOTH),
// accepts on exactly the byte strings that std::regex_match with the
// library's ECMAScript grammar accepts, or nullopt when the key holds a
// back-reference, a lookahead anywhere but at the name's end (where it
// holds or never does), a collating element, a "\u" above 0xFF, a
// count above RE2's limit, more than maxKeyLength bytes, deeper nesting than
// maxGroupDepth, more than maxStackedQuantifiers on one atom, or anything RE2
// refuses to compile. Character classes follow the global locale, as the
// library's do when a key is compiled. The pattern holds no capturing group.
// read() gives the tree the pattern is written from (byte_regex.h), the
// automata's source, without compiling it; compile() gives both.
//
// Groups: groupsAgree(tree) tells whether RE2, matching groupsPattern(tree)
// anchored at both ends, gives each capturing group what std::regex_match
// gives it. ECMAScript resets the groups inside a repetition at each pass and
// refuses a pass that matches nothing, where RE2 keeps what an earlier pass
// took and takes an empty one, so a key with a group inside a repetition, or
// with a repetition of what may match nothing, is not such a key.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <re2/re2.h>
#include <string>

#include "byte_regex.h"

namespace re2_translation {

// Latin-1 (a byte is a character), case-sensitive, leftmost-first, RE2's own
// syntax (not POSIX), never_nl off (a name may hold '\n'), errors not
// logged; all else RE2's defaults (max_mem among them). The pattern writes no
// '.' and no class escape, so dot_nl and perl_classes play no part.
RE2::Options options();

std::optional<std::string> translate(const std::string& ecmascriptKey);
// The tree alone, nullopt for the same keys as translate() but those beyond
// RE2's own limits (its program's size, its nested counts).
std::optional<byte_regex::Node> read(const std::string& ecmascriptKey);

bool groupsAgree(const byte_regex::Node& tree);
// The tree's pattern with its capturing groups and lazy repetitions, for
// what each group takes.
std::string groupsPattern(const byte_regex::Node& tree);

// The key as the translation reads it, and its pattern compiled with
// options().
struct Translation {
    byte_regex::Node tree;
    std::unique_ptr<RE2> automaton;
};
// nullopt where translate() gives nullopt.
std::optional<Translation> compile(const std::string& ecmascriptKey);

// Groups nested deeper than this are refused: the translation recurses once
// per open group, and no real key nests this far.
constexpr size_t maxGroupDepth = 100;
// Each quantifier after an atom's first nests the pattern a level deeper;
// no real key stacks more than two.
constexpr size_t maxStackedQuantifiers = 3;
// Longer keys are refused before they are read: far beyond any real key,
// and short enough that RE2's parser stays within its own work limits.
constexpr size_t maxKeyLength = 1 << 16;

} // namespace re2_translation
