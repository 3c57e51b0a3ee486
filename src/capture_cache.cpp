#include "capture_cache.h"

const CaptureCache::Captured& CaptureCache::insert(const std::string& name, Captured captured)
{
    // Each group's span is counted with the name, so that many groups on
    // short names stay within the bound too.
    size_t bytes = name.size() + captured.groups.size() * sizeof(regex_engine::Span);
    if (m_byName.size() >= maxEntries || m_bytes + bytes > maxTotalBytes)
        clear();
    auto [stored, fresh] = m_byName.insert_or_assign(name, std::move(captured));
    if (fresh)
        m_bytes += bytes;
    m_lastName = &stored->first;
    m_last = &stored->second;
    return stored->second;
}

void CaptureCache::clear()
{
    m_byName.clear();
    m_bytes = 0;
    m_lastName = nullptr;
    m_last = nullptr;
    m_hasRecent = false;
}
