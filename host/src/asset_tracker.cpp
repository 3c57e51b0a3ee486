// The live asset tracker and the tuples it has been given, in order.
#include "asset_tracker.h"

#include <atomic>

namespace {
// Holds the tracker constructed last, or null.
std::atomic<AssetTracker*> liveTracker { nullptr };
}

AssetTracker::AssetTracker() { liveTracker.store(this); }

AssetTracker::~AssetTracker()
{
    // The exchange clears the pointer only while it still names this tracker, so destroying an
    // older tracker leaves a newer one live. It needs a local because a failed exchange overwrites
    // its first argument.
    AssetTracker* self = this;
    liveTracker.compare_exchange_strong(self, nullptr);
}

AssetTracker* AssetTracker::getAssetTracker() { return liveTracker.load(); }

void AssetTracker::addAssetTrackingTuple(const std::string& service, const std::string& asset, const std::string& event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Entries from m_count on are spare: with a count of 2 and five entries, the next tuple
    // overwrites index 2 and reuses its strings' storage.
    if (m_count == m_tuples.size())
        m_tuples.emplace_back();
    AssetTrackingTuple& tuple = m_tuples[m_count++];
    tuple.service.assign(service);
    tuple.asset.assign(asset);
    tuple.event.assign(event);
}

std::vector<AssetTrackingTuple> AssetTracker::getTuples() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return { m_tuples.begin(), m_tuples.begin() + static_cast<std::ptrdiff_t>(m_count) };
}

std::vector<AssetTrackingTuple> AssetTracker::takeTuples()
{
    std::vector<AssetTrackingTuple> taken;
    takeTuples(taken);
    return taken;
}

void AssetTracker::takeTuples(std::vector<AssetTrackingTuple>& into)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Drops the spare entries, which hold stale text, so the caller receives just the counted
    // tuples.
    m_tuples.resize(m_count);
    // What the caller held is the spare storage of the next tuples.
    into.swap(m_tuples);
    m_count = 0;
}
