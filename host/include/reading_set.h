// Host reading sets: a vector of readings owned by the set.
#pragma once

#include <vector>

#include "reading.h"

class ReadingSet {
public:
    // Takes over the readings; the vector itself stays the caller's.
    explicit ReadingSet(const std::vector<Reading*>* readings)
        : m_readings(*readings)
    {
    }
    ReadingSet(const ReadingSet&) = delete;
    ReadingSet& operator=(const ReadingSet&) = delete;
    // Deletes the readings the set still holds.
    virtual ~ReadingSet();

    std::vector<Reading*>* getAllReadingsPtr() { return &m_readings; }
    const std::vector<Reading*>& getAllReadings() const { return m_readings; }
    size_t getCount() const { return m_readings.size(); }

private:
    std::vector<Reading*> m_readings;
};
