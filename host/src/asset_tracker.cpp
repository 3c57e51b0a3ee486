// The live asset tracker and the tuples it has been given, in order.
#include "asset_tracker.h"

#include <atomic>

namespace {
std::atomic<AssetTracker*> liveTracker { nullptr };
}

AssetTracker::AssetTracker() { liveTracker.store(this); }

AssetTracker::~AssetTracker()
{
    AssetTracker* self = this;
    liveTracker.compare_exchange_strong(self, nullptr);
}

AssetTracker* AssetTracker::getAssetTracker() { return liveTracker.load(); }

void AssetTracker::addAssetTrackingTuple(std::string service, std::string asset, std::string event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AssetTrackingTuple& tuple = m_tuples.emplace_back();
    tuple.service = std::move(service);
    tuple.asset = std::move(asset);
    tuple.event = std::move(event);
}

std::vector<AssetTrackingTuple> AssetTracker::getTuples() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tuples;
}

std::vector<AssetTrackingTuple> AssetTracker::takeTuples()
{
    std::vector<AssetTrackingTuple> taken;
    takeTuples(taken);
    return taken;
}

void AssetTracker::takeTuples(std::vector<AssetTrackingTuple>& into)
{
    into.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    into.swap(m_tuples);
}
