// Host readings: an asset name and the datapoints the reading owns, plus the
// macro expansion that plugins apply against a reading. Datapoints are
// handed over one by one (each its own allocation) or all at once by value;
// either way getReadingData() lists every one and addDatapoint() adds more.
#pragma once

#include <string>
#include <vector>

#include "datapoint.h"

class Reading {
public:
    explicit Reading(const std::string& asset)
        : m_asset(asset)
    {
    }
    // Takes over datapoints allocated one by one.
    Reading(const std::string& asset, std::vector<Datapoint*> datapoints);
    // Takes over datapoints held by value: they stay in the one block the
    // vector has, and come first in getReadingData(), in their order.
    Reading(std::string asset, std::vector<Datapoint>&& datapoints);
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    ~Reading();

    const std::string& getAssetName() const { return m_asset; }
    // The reading owns the datapoint from now on.
    void addDatapoint(Datapoint* datapoint) { m_datapoints.push_back(datapoint); }
    const std::vector<Datapoint*>& getReadingData() const { return m_datapoints; }

    // Expands ${ASSET}, ${NAME} and ${NAME:-fallback}. A macro naming no
    // datapoint and having no fallback is kept as written; an unclosed "${"
    // is copied unchanged.
    std::string substitute(const std::string& text) const;

private:
    const Datapoint* findDatapoint(const char* name, size_t length) const;

    std::string m_asset;
    // The datapoints taken over by value; m_datapoints points to each of
    // them first, then to those added one by one, which the reading deletes.
    std::vector<Datapoint> m_held;
    std::vector<Datapoint*> m_datapoints;
};
