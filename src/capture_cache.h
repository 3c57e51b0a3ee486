// The capture cache: for an asset name, what the capturing groups of the key
// that applies to it took of it (or that they could not be found), so that a
// repeated name is captured once per configuration, as the match cache
// remembers its key. Only names whose rule takes a group of the name come
// here.
//
// Contract: find() returns what insert() stored for the same bytes since the
// last clear(), or what keepRecent() stored last, or null; findRecent() looks
// at the latter alone. Memory is bounded as the match cache's is: past
// maxEntries names or maxTotalBytes of their bytes the cache is emptied and
// refilled. The owner clears it whenever the rules change.
//
// A name seen once may never come again: its owner keeps it as the recent
// one only (no entry is made), and inserts a name the second time it is met.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "engine/regex_engine.h"
#include "match_cache.h"

class CaptureCache {
public:
    struct Captured {
        bool found = false; // false: the engine gave up on the name
        regex_engine::Captures groups;
    };

    static constexpr size_t maxEntries = MatchCache::maxEntries;
    static constexpr size_t maxTotalBytes = MatchCache::maxTotalBytes;

    // Readings of one asset often come in runs: the last name is compared
    // first, with no hash.
    const Captured* find(const std::string& name)
    {
        if (const Captured* recent = findRecent(name))
            return recent;
        if (m_last && *m_lastName == name)
            return m_last;
        auto found = m_byName.find(name);
        if (found == m_byName.end())
            return nullptr;
        m_lastName = &found->first;
        m_last = &found->second;
        return m_last;
    }
    const Captured* findRecent(const std::string& name) const
    {
        return m_hasRecent && m_recentName == name ? &m_recent : nullptr;
    }
    const Captured& insert(const std::string& name, Captured captured);
    // The recent name's entry, to be filled with its groups, in storage
    // reused from the name before; valid until the next keepRecent() or clear().
    Captured& keepRecent(const std::string& name)
    {
        m_recentName.assign(name);
        m_hasRecent = true;
        return m_recent;
    }
    void clear();

private:
    std::unordered_map<std::string, Captured> m_byName;
    size_t m_bytes = 0;
    const std::string* m_lastName = nullptr;
    const Captured* m_last = nullptr;
    std::string m_recentName;
    Captured m_recent;
    bool m_hasRecent = false;
};
