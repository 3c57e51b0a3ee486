// The --stats report of a run: readings in, out and hinted; for every key
// loaded during the run (those that never hinted included, most hits
// first) the readings it hinted; the readings no key matched and their
// distinct asset names with the most frequent ones; refused hints by field.
//
// Cheap by construction: each reading that leaves the plugin costs one
// lookup of its asset name in a table of counts; no key is tried per
// reading. Whether a reading was hinted is read off the output (a new
// "Tolvane" datapoint at its end), and the names are resolved to their rules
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

#include "reading.h"
#include "rule_mirror.h"

namespace tolvane_run {

class RunStats {
public:
    // Distinct names told apart, in each of the two name tables: a few MiB
    // for names of usual lengths, and more than real plants have assets.
    static constexpr std::size_t maxTrackedNames = 65536;
    // The bytes of those names, so that very long names stay bounded too.
    static constexpr std::size_t maxTrackedNameBytes = std::size_t(16) << 20;
    // Unmatched asset names listed by name in the report.
    static constexpr std::size_t topUnmatched = 20;

    // `mirror` follows the rules the plugin holds.
    explicit RunStats(RuleMirror& mirror);

    // Each reading as it is handed to the plugin.
    void readingIn(const Reading& reading)
    {
        ++m_readingsIn;
        const auto& datapoints = reading.getReadingData();
        if (!datapoints.empty() && datapoints.back()->getName() == tolvaneName)
            noteCarried(reading);
    }
    // Each reading that leaves the plugin, before it is freed.
    void readingOut(const Reading& reading);

    // Before the mirror takes new rules, and after.
    void rulesChanging() { resolve(); }
    void rulesChanged();

    // The report as a JSON object and a newline; resolves what is pending.
    std::string report();

private:
    struct Counts {
        uint64_t hinted = 0;
        uint64_t unhinted = 0;
    };
    enum RefusedField { Group, EdgeNode, Device, refusedFields };

    static const std::string tolvaneName;

    void noteCarried(const Reading& reading);
    void resolve();

    RuleMirror& m_mirror;
    uint64_t m_readingsIn = 0;
    uint64_t m_readingsOut = 0;
    uint64_t m_readingsHinted = 0;
    // Names seen since the rules last changed, with their counts.
    std::unordered_map<std::string, Counts> m_byName;
    std::size_t m_byNameBytes = 0;
    // Readings that arrived with a "Tolvane" datapoint at their end, with
    // their datapoint count then: only a longer reading was hinted.
    std::unordered_map<const Reading*, std::size_t> m_carried;
    // Every key loaded during the run, with the readings it hinted.
    std::map<std::string, uint64_t> m_byKey;
    std::unordered_map<std::string, uint64_t> m_unmatched;
    std::size_t m_unmatchedBytes = 0;
    uint64_t m_unmatchedReadings = 0;
    // Readings of names that a key matches but that got no hint: the filter
    // was disabled then, or refused the hint.
    uint64_t m_matchedUnhinted = 0;
    // Refused hints by field, counted in readingOut's unhinted branch.
    std::array<uint64_t, refusedFields> m_refused {};
    HintWriter m_hintWriter;
    // Readings of names past the bounds: in the totals only.
    uint64_t m_untracked = 0;
    bool m_unmatchedComplete = true;
};

} // namespace tolvane_run
