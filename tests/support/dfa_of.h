// The lazy DFA the engine makes of a key: its translation's tree, built into
// an NFA and a DFA over a state cache of its own; nullopt where the key does
// not translate or no NFA is made (a word boundary, too large an NFA).
// fullMatch() answers a name with a fresh budget each time: nullopt when it
// was given up.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/lazy_dfa.h"
#include "engine/nfa.h"
#include "engine/re2_translation.h"

namespace harness {

class LoneDfa {
public:
    LoneDfa(nfa::Nfa nfa, size_t cacheBytes)
        : m_cache(std::make_unique<lazy_dfa::StateCache>(cacheBytes))
        , m_dfa(std::move(nfa))
    {
    }

    std::optional<bool> fullMatch(std::string_view name)
    {
        regex_engine::WorkBudget work;
        lazy_dfa::Dfa::Answer answer = m_dfa.match(name, *m_cache, work);
        if (answer.outcome == lazy_dfa::Dfa::Outcome::GivenUp)
            return std::nullopt;
        return answer.outcome == lazy_dfa::Dfa::Outcome::Match;
    }
    size_t states() const { return m_dfa.states(*m_cache); }
    const lazy_dfa::StateCache& cache() const { return *m_cache; }

private:
    std::unique_ptr<lazy_dfa::StateCache> m_cache;
    lazy_dfa::Dfa m_dfa;
};

inline std::optional<LoneDfa> dfaOf(const std::string& key, size_t cacheBytes = lazy_dfa::StateCache::defaultBytes)
{
    std::optional<byte_regex::Node> tree = re2_translation::read(key);
    if (!tree)
        return std::nullopt;
    std::optional<nfa::Nfa> nfa = nfa::Nfa::build(*tree);
    if (!nfa)
        return std::nullopt;
    return LoneDfa(std::move(*nfa), cacheBytes);
}

} // namespace harness
