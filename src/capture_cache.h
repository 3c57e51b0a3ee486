// The capture cache: for an asset name, what the capturing groups of the key
// that applies to it took of it (or that they could not be found), so that a
// repeated name is captured once per configuration, as the match cache
// remembers its key. Only names whose rule takes a group of the name come
// here.
//
// Contract: find() returns what insert() stored for the same bytes until
// that entry is replaced or the cache cleared, or null; findRecent() what
// keepRecent() stored last if it was for the same bytes. Memory is bounded
// as the match cache's is: at most maxEntries names and maxTotalBytes of
// their bytes and groups; at either bound the names a clock finds not found
// since it last passed give way one at a time to the name stored. A name
// whose bytes and groups take more than maxNameBytes is kept as the recent
// one only. The owner clears it whenever the rules change.
//
// A name seen once may never come again: its owner keeps it as the recent
// one only (no entry is made), and inserts it when the match cache stores it,
// at its second sighting (with the recent groups, if they are its own).
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
    // So that one name does not replace every other at each insert.
    static constexpr size_t maxNameBytes = maxTotalBytes / 4;

    // Readings of one asset often come in runs: the last name is compared
    // first, with no hash.
    const Captured* find(const std::string& name)
    {
        if (m_last && m_last->first == name) {
            m_last->second.referenced = true;
            return &m_last->second.captured;
        }
        auto found = m_byName.find(name);
        if (found == m_byName.end())
            return nullptr;
        found->second.referenced = true;
        m_last = &*found;
        return &m_last->second.captured;
    }
    const Captured* findRecent(const std::string& name) const
    {
        return m_hasRecent && m_recentName == name ? &m_recent : nullptr;
    }
    // `name` is not in the cache (find() said so).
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

    // What the cache holds now, for tests of its bounds.
    size_t size() const { return m_byName.size(); }
    size_t bytesHeld() const { return m_bytes; }

private:
    struct Stored {
        Captured captured;
        bool referenced = false; // found since the clock last passed it
    };
    using Node = std::pair<const std::string, Stored>;

    // Each group's span is counted with the name, so that many groups on
    // short names stay within the bound too.
    static size_t bytesOf(const std::string& name, const Captured& captured)
    {
        return name.size() + captured.groups.size() * sizeof(regex_engine::Span);
    }
    void dropOne();

    std::unordered_map<std::string, Stored> m_byName;
    // Every entry once, in the order the clock passes them; the hand is the
    // one it looks at next.
    std::vector<Node*> m_clock;
    size_t m_hand = 0;
    size_t m_bytes = 0;
    Node* m_last = nullptr;
    std::string m_recentName;
    Captured m_recent;
    bool m_hasRecent = false;
};
