// Host readings: an asset name and the datapoints the reading owns, plus the
// macro expansion that plugins apply against a reading.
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
    Reading(const std::string& asset, std::vector<Datapoint*> datapoints);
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
    std::vector<Datapoint*> m_datapoints;
};
