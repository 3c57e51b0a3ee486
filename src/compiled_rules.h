// The loaded rules, the one face the filter and the runner see of them: the
// hint table, the key index, the match cache of each name's first matching
// key, and each rule's hint form. Positions name the rules in the order the
// filter tries them (the table's iteration order); they hold until the next
// load().
//
// load() fills the table from a category and rebuilds the rest. firstMatch()
// is the filter's answer for a name, from the cache where it can be;
// everyMatch() is every rule whose key matches it, for the runner's
// explanations. A quiet instance (the runner's mirror of a plugin's rules)
// keeps the matchers' warnings to itself, since the plugin gives its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture_cache.h"
#include "config_category.h"
#include "hint_writer.h"
#include "key_index.h"
#include "match_cache.h"
#include "tolvane.h"

class CompiledRules {
public:
    static constexpr int32_t noMatch = KeyIndex::noMatch;

    // Loads the "hints" item into the table and rebuilds from it. False, with
    // the table and all derived from it as they were, when the category has
    // no such item. An exception from loading passes through once the rest
    // is rebuilt from the entries stored before it.
    bool load(const ConfigCategory& config, const std::string& filterName);

    // The position of the first rule in try order whose key matches the
    // whole name, or noMatch. Inline, for the pass to fold the cache's hit
    // into its loop.
    // Each call starts a reading: the key index and the search for its
    // groups (captures()) share the reading's one budget.
    int32_t firstMatch(const std::string& name)
    {
        int32_t position;
        m_work.renew();
        // Readings of one asset often come in runs: then no hash is needed.
        if ((m_seenBefore = m_cache.findLast(name, position)))
            return position;
        return lookUp(name, MatchCache::hashOf(name));
    }
    // The same without the shortcut for runs of one name, for a caller that
    // keeps its own: `hash` is what prefetch() gave for the name.
    int32_t firstMatch(const std::string& name, size_t hash)
    {
        m_work.renew();
        return lookUp(name, hash);
    }
    // The name's hash for firstMatch(), and what the cache and the index
    // read first for it starts loading: a pass that asks this a few names
    // ahead finds it loaded.
    size_t prefetch(const std::string& name) const
    {
        size_t hash = MatchCache::hashOf(name);
        m_cache.prefetch(hash);
        m_index.prefetch(hash);
        return hash;
    }
    // The positions of every rule whose key matches the whole name, ascending,
    // each key tried with a budget of its own.
    std::vector<int32_t> everyMatch(const std::string& name);
    // Whether the key at `position` alone matches the whole name, with a budget of its own.
    bool matches(int32_t position, const std::string& name)
    {
        regex_engine::WorkBudget work;
        return m_index.matches(position, name, work);
    }
    // What the capturing groups of the key at `position` took of the name,
    // remembered for the name: null when the engine gave up on it, within
    // what the reading's budget has left. The key must be the name's first
    // match (the cache holds one answer per name), as the position a hint is
    // written for always is.
    const regex_engine::Captures* captures(int32_t position, const std::string& name);
    // The hint of the rule at `position` for a reading whose name its key
    // matches, with `writer`: its macros expanded and its references to the
    // key's groups filled in.
    HintOutcome writeHint(int32_t position, const Reading* reading, HintWriter& writer)
    {
        const HintForm& hint = form(position);
        const regex_engine::Captures* groups = hint.capturing ? captures(position, reading->getAssetName()) : nullptr;
        return writer.write(hint, reading, groups);
    }

    const HintTable& table() const { return m_table; }
    size_t size() const { return m_index.size(); }
    const HintTable::value_type& rule(int32_t position) const { return m_index.entry(position); }
    const std::string& key(int32_t position) const { return rule(position).first; }
    const HintForm& form(int32_t position) const { return m_forms[static_cast<size_t>(position)]; }
    // The capturing groups of the rule's key (none for a plain name).
    size_t groups(int32_t position) const { return m_index.matcher(position).groups(); }
    bool plainName(int32_t position) const { return m_index.matcher(position).plain(); }
    // The compiled key, or null for a plain name.
    const regex_engine::Pattern* pattern(int32_t position) const { return m_index.matcher(position).pattern(); }
    // The filter's memory for its automata, for tests and the benchmark.
    const regex_engine::Memory& memory() { return m_index.memory(); }
    // The names the match cache and the capture cache hold, for tests of
    // what they store.
    size_t cachedNames() const { return m_cache.size(); }
    size_t capturedNames() const { return m_captured.size(); }

    // Whether trying a key on a name may log the matchers' warnings; on by
    // default, and kept across loads.
    void setQuiet(bool quiet);

private:
    void rebuild(LoadedMatchers&& matchers);
    void warnOfSmallStack(const std::string& filterName) const;
    int32_t lookUp(const std::string& name, size_t hash)
    {
        int32_t position;
        if ((m_seenBefore = m_cache.find(name, hash, position)))
            return position;
        position = m_index.firstMatch(name, hash, m_work);
        // A name whose walk spent the budget is stored at its first sighting,
        // in the place of another if need be: walking it again would spend
        // the budget again.
        if (m_work.spent())
            m_cache.insert(name, hash, position, true);
        else
            m_seenBefore = m_cache.offer(name, hash, position);
        return position;
    }

    HintTable m_table;
    KeyIndex m_index;
    MatchCache m_cache;
    CaptureCache m_captured;
    std::vector<HintForm> m_forms;
    // The budget of the reading looked up last, and whether the match cache
    // knew its name or stored it then (its second sighting).
    regex_engine::WorkBudget m_work;
    bool m_seenBefore = false;
    regex_engine::Captures m_groups; // the capture's own, reused
    bool m_quiet = false;
};
