// The rules as a pass uses them, derived from a hint table: the key index,
// the match cache of each name's first matching key, and each rule's hint
// form, all in the index's order. load() fills the table from a category
// and rebuilds the rest; firstMatch() answers from the cache where it can.
// The filter and the runner's rule mirror both hold one, so that they load,
// rebuild and look up alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config_category.h"
#include "hint_writer.h"
#include "key_index.h"
#include "match_cache.h"
#include "tolvane.h"

class CompiledRules {
public:
    // Loads the "hints" item into `table` and rebuilds from it. False, with
    // the table and all derived from it as they were, when the category has
    // no such item. An exception from loading passes through once the rest
    // is rebuilt from the entries stored before it.
    bool load(const ConfigCategory& config, const std::string& filterName, HintTable& table);

    // The position of the first key in table order that matches the whole
    // name, or KeyIndex::noMatch. Inline, for the pass to fold the cache's
    // hit into its loop.
    int32_t firstMatch(const std::string& name)
    {
        int32_t position;
        // Readings of one asset often come in runs: then no hash is needed.
        if (m_cache.findLast(name, position))
            return position;
        size_t hash = MatchCache::hashOf(name);
        if (m_cache.find(name, hash, position))
            return position;
        position = m_index.firstMatch(name);
        m_cache.insert(name, hash, position);
        return position;
    }

    KeyIndex& index() { return m_index; }
    const KeyIndex& index() const { return m_index; }
    const HintForm& form(int32_t position) const { return m_forms[static_cast<size_t>(position)]; }

private:
    void rebuild(const HintTable& table, CheckedPatterns* checked);

    KeyIndex m_index;
    MatchCache m_cache;
    std::vector<HintForm> m_forms;
};
