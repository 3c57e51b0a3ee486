// Whether a reading that left the plugin was hinted, decided in this one
// place for the run's summary and for --stats, so that their counts agree.
// The filter adds one "Tolvane" datapoint at the end of each reading it
// hints and changes nothing else: a reading leaving with one at its end was
// hinted, unless it came in with one there already and leaves with no more
// datapoints than it came with. Readings are told apart by their address
// while they are the plugin's; only those that came carrying a hint are
// remembered, so the cost per reading is one look at its last datapoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "reading.h"
#include "tolvane_names.h"

namespace tolvane_run {

class HintedReadings {
public:
    // Each reading as it is handed to the plugin.
    void handedIn(const Reading& reading)
    {
        if (endsWithHint(reading))
            m_carried[&reading] = reading.getReadingData().size();
    }

    // Whether `reading`, leaving the plugin, was hinted by it.
    bool hinted(const Reading& reading) const
    {
        if (!endsWithHint(reading))
            return false;
        if (m_carried.empty())
            return true;
        auto carried = m_carried.find(&reading);
        return carried == m_carried.end() || reading.getReadingData().size() > carried->second;
    }

    // `reading` has left the plugin and is about to be freed: counts it
    // when it was hinted, and returns that.
    bool left(const Reading& reading)
    {
        bool wasHinted = hinted(reading);
        if (!m_carried.empty())
            m_carried.erase(&reading);
        m_count += wasHinted;
        return wasHinted;
    }

    // The readings left() found hinted.
    uint64_t count() const { return m_count; }

private:
    static bool endsWithHint(const Reading& reading)
    {
        const auto& datapoints = reading.getReadingData();
        return !datapoints.empty() && datapoints.back()->getName() == std::string_view(tolvane_names::datapoint);
    }

    // The readings that came with a hint at their end, with their datapoint
    // count then.
    std::unordered_map<const Reading*, std::size_t> m_carried;
    uint64_t m_count = 0;
};

} // namespace tolvane_run
