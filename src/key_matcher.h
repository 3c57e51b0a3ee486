// One rule key and the policy of matching it: create() reads the key once
// and compiles it once (the regex engine, unless it is a plain name), and
// matches() tries a whole asset name.
//
// - A plain name (no character with a meaning in the grammar) is compared
//   by equality and never compiled.
// - A name must first pass the key's RequiredLiterals (the prefilter),
//   unless the automaton runs the key and every match opens with a known text.
// - Names up to firstTryNameLimit are tried on the engine's first try, and
//   only when it gives up on the full match.
// - A key with a back-reference, whose matcher recurses per character, is
//   tried only on names up to backtrackingNameLimit.
// Every match draws on the reading's budget and the filter's memory. A name
// beyond the limit, or a match the engine gave up by the key's own bounds,
// counts as no match; a match given up because the reading spent its budget
// leaves the budget spent, for the caller to give up the reading. Each case
// has one warning per key (per configuration).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/regex_engine.h"
#include "tolvane.h"

class KeyMatcher {
public:
    using Refused = regex_engine::Refused;

    static constexpr size_t backtrackingNameLimit = 4096;
    // The first try pays on short names, where most keys answer within its
    // small budget at a fraction of the full match's cost; on longer ones its
    // budget, growing with the name, would cost more than it saves.
    static constexpr size_t firstTryNameLimit = 256;

    // Throws Refused, with the reason for the invalid-key error, for a key
    // that the engine cannot be trusted with or that does not compile. `key`
    // must outlive the matcher (it names the key in warnings); rebind() moves
    // that to another copy of the same text.
    static KeyMatcher create(const std::string& key, regex_engine::Engines engines = regex_engine::Engines::Any);
    void rebind(const std::string& sameKey) { m_key = &sameKey; }
    // Throws what create() would have thrown on this thread, for a matcher
    // created on another: the stack a compile takes is the calling thread's.
    void checkCompilesHere() const
    {
        if (const char* refusal = m_pattern ? m_pattern->refusalHere() : nullptr)
            throw Refused(refusal);
    }

    bool matches(const std::string& name, regex_engine::Memory& memory, regex_engine::WorkBudget& work);
    // What each capturing group took of a name the key matches; false, with
    // the once-per-key warning of a search given up, when that could not be
    // found within the engine's bounds and the budget.
    bool capture(const std::string& name, regex_engine::Captures& groups, regex_engine::Memory& memory,
        regex_engine::WorkBudget& work);
    size_t groups() const { return m_pattern ? m_pattern->groups() : 0; }

    // A quiet matcher logs none of its warnings.
    void setQuiet(bool quiet) { m_quiet = quiet; }

    bool plain() const { return !m_pattern; }
    // Whether an index may leave the key out of the walk for a name its
    // literals rule out: every key but a plain name (looked up by its text)
    // and one with a back-reference, whose too-long names are warned of
    // whatever they hold.
    bool fileable() const { return m_pattern && !m_backReference; }
    // The compiled key, or null for a plain name.
    const regex_engine::Pattern* pattern() const { return m_pattern ? &*m_pattern : nullptr; }
    const std::string& key() const { return *m_key; }
    const key_syntax::RequiredLiterals& literals() const { return m_literals; }

private:
    explicit KeyMatcher(const std::string& key)
        : m_key(&key)
    {
    }

    void warnGivenUp(size_t nameBytes, const regex_engine::WorkBudget& work, bool groups);

    const std::string* m_key;
    std::optional<regex_engine::Pattern> m_pattern; // none for a plain name
    key_syntax::RequiredLiterals m_literals;
    // Kept here as well: the compiled pattern lies elsewhere in memory, and
    // most names are turned away before it is needed.
    bool m_backReference = false;
    bool m_prefiltered = true;
    bool m_warnedTooLong = false;
    bool m_warnedGivenUp = false;
    bool m_warnedSpent = false;
    bool m_warnedGroups = false;
    bool m_quiet = false;
};

// Each stored rule's matcher, by the table entry it belongs to: what rule
// loading hands to the key index.
using LoadedMatchers = std::unordered_map<const HintTable::value_type*, KeyMatcher>;
