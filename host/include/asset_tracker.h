// Host asset tracker: records (service, asset, event) tuples. The embedding
// program owns the one live tracker; the accessor returns it or null.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

struct AssetTrackingTuple {
    std::string service;
    std::string asset;
    std::string event;

    bool operator==(const AssetTrackingTuple& other) const
    {
        return service == other.service && asset == other.asset && event == other.event;
    }
};

class AssetTracker {
public:
    // Becomes the live tracker; the previous live one, if any, is replaced.
    AssetTracker();
    ~AssetTracker();
    AssetTracker(const AssetTracker&) = delete;
    AssetTracker& operator=(const AssetTracker&) = delete;

    static AssetTracker* getAssetTracker();

    void addAssetTrackingTuple(const std::string& service, const std::string& asset, const std::string& event);

    std::vector<AssetTrackingTuple> getTuples() const;
    // Hands over every tuple kept so far and forgets them, so a long run
    // can drain the tracker instead of growing it.
    std::vector<AssetTrackingTuple> takeTuples();
    // The same into a vector of the caller's, whose storage, its tuples'
    // strings' included, the tracker keeps in exchange: a caller draining it
    // again and again with the same vector makes the two reuse their storage
    // instead of allocating.
    void takeTuples(std::vector<AssetTrackingTuple>& into);

private:
    mutable std::mutex m_mutex;
    // The first m_count are the tuples kept; those after them are spare,
    // their strings' storage written over by the next ones.
    std::vector<AssetTrackingTuple> m_tuples;
    std::size_t m_count = 0;
};
