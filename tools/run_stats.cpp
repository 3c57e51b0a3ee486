// The --stats counts. Resolving a name with the mirror is the filter's own
// first-match walk, done once per distinct name and rules, never per reading.
#include "run_stats.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

namespace tolvane_run {

RunStats::RunStats(RuleMirror& mirror, const HintedReadings& hinted)
    : m_mirror(mirror)
    , m_hinted(hinted)
{
    // Lists the keys the mirror holds already, so it should be configured before this object is
    // made.
    rulesChanged();
}

void RunStats::readingsOut(const std::vector<Reading*>& readings)
{
    for (const Reading* reading : readings) {
        if (reading)
            readingOut(*reading);
    }
}

void RunStats::readingOut(const Reading& reading)
{
    // The totals are counted ahead of the limits below, so they include readings whose name is not
    // tracked.
    ++m_readingsOut;
    bool hinted = m_hinted.hinted(reading);
    m_readingsHinted += hinted;

    const std::string& name = reading.getAssetName();
    auto found = m_byName.find(name);
    if (found == m_byName.end()) {
        // The limits apply to new names only: a name already in the table goes on being counted
        // when the table is full. Both the number of names and their total length are bounded, as
        // either alone could let memory grow with the input.
        if (m_byName.size() >= maxTrackedNames || m_byNameBytes + name.size() > maxTrackedNameBytes) {
            ++m_untracked;
            return;
        }
        m_byNameBytes += name.size();
        found = m_byName.emplace(name, Counts()).first;
    }
    if (hinted) {
        ++found->second.hinted;
        return;
    }
    ++found->second.unhinted;
    // A reading a key matched but that got no hint, while the filter was
    // enabled, had its hint refused: written again here to learn the field.
    if (!m_mirror.enabled())
        return;
    // Kept with the name, so the walk over the keys is made at its first unhinted reading and not
    // at later ones. It holds only for the rules it was found with; resolve() drops it along with
    // the name.
    int32_t& position = found->second.position;
    if (position == unresolved)
        position = m_mirror.rules().firstMatch(name);
    if (position == KeyIndex::noMatch)
        return;
    HintOutcome outcome = m_mirror.rules().writeHint(position, &reading, m_hintWriter);
    if (outcome.written())
        return;
    // Only the field that refused the hint is counted, so the sum over the fields is the number of
    // refusals seen here.
    ++m_refused[static_cast<std::size_t>(*outcome.refusedField)];
}

void RunStats::rulesChanged()
{
    // Emplacing leaves a key that is already listed with its count, so hits from before a
    // reconfiguration are kept, and a key that never matches is still reported, with 0.
    for (const auto* rule : m_mirror.inTryOrder())
        m_byKey.emplace(rule->first, 0);
}

// Moves the counts per name into counts per key, by the rules the mirror holds now. It has to run
// while those are still the rules the readings went through; after a reload the hits would go to
// the wrong keys.
void RunStats::resolve()
{
    CompiledRules& rules = m_mirror.rules();
    for (const auto& [name, counts] : m_byName) {
        int32_t position = rules.firstMatch(name);
        if (position == CompiledRules::noMatch) {
            // A hinted name that no key matches cannot come from this
            // build's filter; it counts in the totals only.
            m_unmatchedReadings += counts.unhinted;
            // Without this, a name with hinted readings only would be listed as unmatched with a
            // count of 0.
            if (counts.unhinted == 0)
                continue;
            auto known = m_unmatched.find(name);
            if (known != m_unmatched.end()) {
                known->second += counts.unhinted;
            } else if (m_unmatched.size() < maxTrackedNames && m_unmatchedBytes + name.size() <= maxTrackedNameBytes) {
                m_unmatchedBytes += name.size();
                m_unmatched.emplace(name, counts.unhinted);
            } else {
                // The name is left out of the list, but its readings are already in the unmatched
                // total above.
                m_unmatchedComplete = false;
            }
            continue;
        }
        m_byKey[rules.key(position)] += counts.hinted;
        // Includes readings that passed while the filter was disabled, so this can exceed the sum
        // of the refusals.
        m_matchedUnhinted += counts.unhinted;
    }
    // Emptied so that a later call adds nothing twice, and so that new names have the full limits
    // again.
    m_byName.clear();
    m_byNameBytes = 0;
}

std::string RunStats::report()
{
    // Names counted since the last resolve() are still in m_byName and would be missing from the
    // report. The pointers taken below point into the maps, which must not change until the report
    // is written.
    resolve();

    std::vector<std::pair<const std::string*, uint64_t>> rules;
    rules.reserve(m_byKey.size());
    for (const auto& [key, hits] : m_byKey)
        rules.emplace_back(&key, hits);
    // Most hits first; equal counts in key order, which m_byKey already has.
    std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    std::vector<std::pair<const std::string*, uint64_t>> top;
    top.reserve(m_unmatched.size());
    for (const auto& [name, count] : m_unmatched)
        top.emplace_back(&name, count);
    // Equal counts are ordered by name, so the report does not depend on the order of the map: b
    // with 5, a with 5 and c with 9 come out as c, a, b.
    auto mostFrequent
        = [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : *a.first < *b.first; };
    std::size_t shown = std::min(top.size(), topUnmatched);
    // Only the part that is shown gets sorted; the names behind it stay in no particular order and
    // are cut off.
    std::partial_sort(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(shown), top.end(), mostFrequent);
    top.resize(shown);

    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    // Written with its length, so a name holding a null character is not cut short there.
    auto text = [&writer](const std::string& value) {
        writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    };
    writer.StartObject();
    writer.Key("readingsIn");
    writer.Uint64(m_readingsIn);
    writer.Key("readingsOut");
    writer.Uint64(m_readingsOut);
    writer.Key("readingsHinted");
    writer.Uint64(m_readingsHinted);
    writer.Key("rules");
    writer.StartArray();
    for (const auto& [key, hits] : rules) {
        writer.StartObject();
        writer.Key("key");
        text(*key);
        writer.Key("hinted");
        writer.Uint64(hits);
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("unmatched");
    writer.StartObject();
    writer.Key("readings");
    writer.Uint64(m_unmatchedReadings);
    writer.Key("assets");
    // Counts the names that were kept, so it is a lower bound once the limits have turned one
    // away.
    writer.Uint64(m_unmatched.size());
    writer.Key("top");
    writer.StartArray();
    for (const auto& [name, count] : top) {
        writer.StartObject();
        writer.Key("asset");
        text(*name);
        writer.Key("readings");
        writer.Uint64(count);
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    writer.Key("matchedNotHinted");
    writer.Uint64(m_matchedUnhinted);
    writer.Key("refusedHints");
    writer.StartObject();
    for (std::size_t field = 0; field < hintFields; ++field) {
        writer.Key(fieldName(static_cast<HintField>(field)));
        writer.Uint64(m_refused[field]);
    }
    writer.EndObject();
    writer.Key("exact");
    // False as soon as one reading went untracked or one unmatched name was left out; the totals
    // at the top of the report hold either way.
    writer.Bool(m_untracked == 0 && m_unmatchedComplete);
    writer.Key("untrackedReadings");
    writer.Uint64(m_untracked);
    writer.EndObject();
    std::string report(buffer.GetString(), buffer.GetSize());
    report += '\n';
    return report;
}

} // namespace tolvane_run
