// The --stats report of a run: readings in, out and hinted; for every key
// loaded during the run (those that never hinted included, most hits
// first) the readings it hinted; the readings no key matched and their
// distinct asset names with the most frequent ones; refused hints by field.
//
// Cheap by construction: each reading that leaves the plugin costs one
// lookup of its asset name in a table of counts; no key is tried per
// reading. Whether a reading was hinted is read off the output as the
// run's summary reads it (hinted_readings.h), and the names are resolved to their rules
// with the rule mirror, once per distinct name, whenever the rules are about
// to change and at the end. Memory stays bounded: past maxTrackedNames
// distinct names (or maxTrackedNameBytes of them) new names are no longer
// told apart, their readings count in the totals only and the report says
// that the per-key and unmatched counts are lower bounds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "hint_writer.h"
#include "hinted_readings.h"
#include "key_index.h"
#include "match_cache.h"
#include "pass.h"
#include "reading.h"
#include "rule_mirror.h"

namespace tolvane_run {

// Told what passes as an observer of the pass, after the rule mirror.
class RunStats : public PassObserver {
public:
    // Distinct names told apart, in each of the two name tables: a few MiB
    // for names of usual lengths, and more than real plants have assets.
    static constexpr std::size_t maxTrackedNames = 65536;
    // The bytes of those names, so that very long names stay bounded too.
    static constexpr std::size_t maxTrackedNameBytes = std::size_t(16) << 20;
    // Unmatched asset names listed by name in the report.
    static constexpr std::size_t topUnmatched = 20;

    // `mirror` follows the rules the plugin holds; `hinted` tells the
    // readings leaving the plugin hinted, and is told what left after this.
    RunStats(RuleMirror& mirror, const HintedReadings& hinted);

    void readingsIn(const std::vector<Reading*>& readings) override { m_readingsIn += readings.size(); }
    void readingsOut(const std::vector<Reading*>& readings) override;
    // Before the mirror takes new rules, and after.
    void reconfiguring() override { resolve(); }
    void reconfigured(const std::string&) override { rulesChanged(); }

    // The report as a JSON object and a newline; resolves what is pending.
    std::string report();

private:
    struct Counts {
        uint64_t hinted = 0;
        uint64_t unhinted = 0;
        // The name's first matching key, looked for at its first unhinted
        // reading (the rules hold as long as the entry does).
        int32_t position = unresolved;
    };
    static constexpr int32_t unresolved = -2;
    static_assert(unresolved != KeyIndex::noMatch, "an unresolved name is told from one no key matches");
    // Every reading out looks its name up: the match cache's hash costs a
    // third of the standard library's on asset names.
    struct NameHash {
        std::size_t operator()(const std::string& name) const { return MatchCache::hashOf(name); }
    };
    void readingOut(const Reading& reading);
    void rulesChanged();
    void resolve();

    RuleMirror& m_mirror;
    const HintedReadings& m_hinted;
    uint64_t m_readingsIn = 0;
    uint64_t m_readingsOut = 0;
    uint64_t m_readingsHinted = 0;
    // Names seen since the rules last changed, with their counts.
    std::unordered_map<std::string, Counts, NameHash> m_byName;
    std::size_t m_byNameBytes = 0;
    // Every key loaded during the run, with the readings it hinted.
    std::map<std::string, uint64_t> m_byKey;
    std::unordered_map<std::string, uint64_t> m_unmatched;
    std::size_t m_unmatchedBytes = 0;
    uint64_t m_unmatchedReadings = 0;
    // Readings of names that a key matches but that got no hint: the filter
    // was disabled then, or refused the hint.
    uint64_t m_matchedUnhinted = 0;
    // Refused hints by field, counted in readingOut's unhinted branch.
    std::array<uint64_t, hintFields> m_refused {};
    HintWriter m_hintWriter;
    // Readings of names past the bounds: in the totals only.
    uint64_t m_untracked = 0;
    bool m_unmatchedComplete = true;
};

} // namespace tolvane_run
