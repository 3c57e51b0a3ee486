// The key index: for an asset name, the position of the first key, in the
// hint table's iteration order, whose matcher accepts the whole name.
//
// Contract: firstMatch(name) equals the position at which a walk over every
// key in table order, calling KeyMatcher::matches, would stop first
// (noMatch when none does). It gets there by trying fewer keys:
// - plain keys are looked up by their text, and one equal to the name bounds
//   the walk (only keys before it in table order can still come first);
// - pattern keys whose every match begins with a known text are filed under
//   that text (its first maxPrefixBytes), looked up by the name's opening
//   bytes of each length some key is filed under;
// - of the others, the keys the automaton runs are matched together in one
//   pass (a regex_engine::PatternSet), the first of them that matches
//   bounding the walk as a plain key does, unless their matches may open
//   with an unbounded repetition ("[a-z]*x...", ".*_cell7_..."), which keeps
//   each of them alive at every byte of a name: those, and the keys the
//   automaton does not run, are filed under the last four bytes of a known
//   run of at least four that every match holds, with the four before them
//   where the run has them, which a name must hold there too;
// and the name is tried only against the keys filed under what it holds,
// and the unfiled ones, merged back into table order.
//
// Every key a name is tried against draws on the one WorkBudget of its
// reading, and on the index's Memory (the filter's one memory budget for its
// automata). A reading whose budget is spent before the first matching key
// is known gets noMatch: it passes on without a hint.
//
// Positions stay valid until the next build(); the table must not change
// while the index is in use.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "key_matcher.h"
#include "tolvane.h"

class KeyIndex {
public:
    static constexpr int32_t noMatch = -1;
    // A longer known opening files a key under its first this many bytes:
    // keys that share so long an opening are few, and each length filed
    // under costs every name a lookup.
    static constexpr size_t maxPrefixBytes = 16;
    // The run bits (below): 8 KiB, which stays in the processor's nearest
    // cache, and few enough filed runs per bit that most windows find theirs
    // clear.
    static constexpr unsigned runBitBits = 16;
    static constexpr size_t runBitCount = size_t(1) << runBitBits;

    // Files every key of the table, taking over each entry's matcher from
    // `loaded` and making those it lacks (every key of the table must be one
    // that KeyMatcher::create takes).
    void build(const HintTable& table, LoadedMatchers&& loaded = {});

    // With a budget of its own.
    int32_t firstMatch(const std::string& name);
    // `hash` is MatchCache::hashOf(name), which the caller has made already.
    int32_t firstMatch(const std::string& name, size_t hash, regex_engine::WorkBudget& work);
    // Starts loading what firstMatch() reads first for `hash`.
    void prefetch(size_t hash) const
    {
        if (!m_plainSlots.empty())
            __builtin_prefetch(&m_plainSlots[hash & (m_plainSlots.size() - 1)]);
    }

    size_t size() const { return m_entries.size(); }
    // The table entry at a position, in the table's iteration order.
    const HintTable::value_type& entry(int32_t position) const { return *m_entries[position]; }
    KeyMatcher& matcher(int32_t position) { return m_matchers[position]; }
    const KeyMatcher& matcher(int32_t position) const { return m_matchers[position]; }
    // Whether the key at `position` matches the whole name, on its own.
    bool matches(int32_t position, const std::string& name, regex_engine::WorkBudget& work)
    {
        return m_matchers[position].matches(name, m_memory, work);
    }
    bool capture(
        int32_t position, const std::string& name, regex_engine::Captures& groups, regex_engine::WorkBudget& work)
    {
        return m_matchers[position].capture(name, groups, m_memory, work);
    }
    regex_engine::Memory& memory() { return m_memory; }
    // Whether the matchers, and the index itself, may log their warnings.
    void setQuiet(bool quiet)
    {
        m_quiet = quiet;
        for (KeyMatcher& matcher : m_matchers)
            matcher.setQuiet(quiet);
    }

private:
    // First, so that it outlives the matchers whose automata it holds.
    regex_engine::Memory m_memory;
    std::vector<const HintTable::value_type*> m_entries;
    std::vector<KeyMatcher> m_matchers; // one per entry, in the same order
    // Plain-name keys by the match cache's hash of their text, in open
    // addressing at most half full: a name is hashed once for the cache and
    // for them.
    struct PlainSlot {
        uint32_t tag;
        int32_t position; // noMatch: vacant
    };
    std::vector<PlainSlot> m_plainSlots; // a power of two in size
    void fillPlainSlots();
    int32_t plainKey(const std::string& name, size_t hash) const;
    // The keys the automaton runs, matched together; their positions,
    // ascending, for when the set cannot answer.
    regex_engine::PatternSet m_set;
    std::vector<int32_t> m_setKeys;
    // A set's pass that spends a reading's budget is warned of once per build.
    void warnSetSpent(size_t nameBytes);
    bool m_warnedSetSpent = false;
    bool m_quiet = false;
    // Positions of the keys that are real patterns, ascending: by a hash of
    // the opening all their matches share, where that is known (a hash that
    // two openings share only brings a key to its matcher more often), and
    // the others; the lengths of those openings, ascending.
    std::unordered_map<uint64_t, std::vector<int32_t>> m_patternKeysByPrefix;
    std::vector<size_t> m_prefixLengths;
    std::vector<int32_t> m_prefixCandidates; // the walk's own, reused
    std::vector<int32_t> m_patternKeysAnyStart;
    // Of the others, those whose every match holds a known run of at least
    // four bytes: by the last four bytes of that run, and all of them. A run
    // of eight or more also has the four bytes before its last four, which a
    // name's window must follow for the key to be a candidate.
    struct RunKey {
        int32_t position;
        bool hasBefore;
        uint32_t before;
    };
    std::unordered_map<uint32_t, std::vector<RunKey>> m_patternKeysByRun;
    // A bit per hash of the filed runs' last four bytes: most four bytes of a
    // name are turned away by their bit, without a lookup.
    std::bitset<runBitCount> m_runBits;
    std::vector<int32_t> m_patternKeysWithRun;
    std::vector<int32_t> m_runCandidates; // the walk's own, reused
};
