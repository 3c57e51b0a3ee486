// Readings, reading sets and macro expansion against a reading.
#include "reading.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "reading_set.h"

Reading::Reading(const std::string& asset, std::vector<Datapoint*> datapoints)
    : m_asset(asset)
    , m_datapoints(std::move(datapoints))
{
}

// Room for one datapoint more: a filter that adds one to a reading then
// does not move the list.
Reading::Reading(std::string asset, std::vector<Datapoint>&& datapoints)
    : m_asset(std::move(asset))
    , m_held(std::move(datapoints))
{
    m_datapoints.reserve(m_held.size() + 1);
    for (Datapoint& datapoint : m_held)
        m_datapoints.push_back(&datapoint);
}

// Only addDatapoint() lengthens the list, so the held datapoints are its start.
Reading::~Reading()
{
    for (std::size_t i = m_held.size(); i < m_datapoints.size(); ++i)
        delete m_datapoints[i];
}

const Datapoint* Reading::findDatapoint(const char* name, size_t length) const
{
    for (const Datapoint* datapoint : m_datapoints) {
        const std::string& candidate = datapoint->getName();
        if (candidate.size() == length && std::memcmp(candidate.data(), name, length) == 0)
            return datapoint;
    }
    return nullptr;
}

std::string Reading::substitute(const std::string& text) const
{
    std::string_view rest(text);
    size_t open = rest.find("${");
    if (open == std::string_view::npos)
        return text;

    // No room is reserved: most expansions are short enough to stay within
    // the string object itself.
    std::string result;
    while (open != std::string_view::npos) {
        size_t close = rest.find('}', open + 2);
        if (close == std::string_view::npos)
            break;
        if (open > 0)
            result.append(rest.data(), open);

        std::string_view name = rest.substr(open + 2, close - open - 2);
        std::string_view fallback;
        bool hasFallback = false;
        size_t separator = name.find(":-");
        if (separator != std::string_view::npos) {
            fallback = name.substr(separator + 2);
            name = name.substr(0, separator);
            hasFallback = true;
        }

        // A template that is one macro and nothing more is its expansion,
        // made at its own size.
        bool whole = open == 0 && close + 1 == rest.size() && result.empty();
        if (name == "ASSET") {
            if (whole)
                return m_asset;
            result += m_asset;
        } else if (const Datapoint* datapoint = findDatapoint(name.data(), name.size())) {
            if (whole)
                return datapoint->getData().toText();
            result += datapoint->getData().toText();
        } else if (hasFallback) {
            result += fallback;
        } else {
            result.append(rest.data() + open, close + 1 - open);
        }
        rest.remove_prefix(close + 1);
        open = rest.find("${");
    }
    if (!rest.empty())
        result += rest;
    return result;
}

ReadingSet::~ReadingSet()
{
    for (Reading* reading : m_readings)
        delete reading;
}
