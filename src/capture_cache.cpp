#include "capture_cache.h"

const CaptureCache::Captured& CaptureCache::insert(const std::string& name, Captured captured)
{
    size_t bytes = bytesOf(name, captured);
    if (bytes > maxNameBytes) {
        Captured& recent = keepRecent(name);
        recent = std::move(captured);
        return recent;
    }
    while (!m_byName.empty() && (m_byName.size() >= maxEntries || m_bytes + bytes > maxTotalBytes))
        dropOne();
    auto stored = m_byName.emplace(name, Stored { std::move(captured), false }).first;
    m_bytes += bytes;
    m_clock.push_back(&*stored);
    m_last = &*stored;
    return stored->second.captured;
}

// The first entry from the hand not found since the hand last passed it
// gives way, the found ones passed over and unmarked; the last in the
// clock's order takes its place there.
void CaptureCache::dropOne()
{
    for (;;) {
        if (m_hand >= m_clock.size())
            m_hand = 0;
        Node* node = m_clock[m_hand];
        if (node->second.referenced) {
            node->second.referenced = false;
            ++m_hand;
            continue;
        }
        m_bytes -= bytesOf(node->first, node->second.captured);
        if (m_last == node)
            m_last = nullptr;
        m_clock[m_hand] = m_clock.back();
        m_clock.pop_back();
        m_byName.erase(m_byName.find(node->first));
        return;
    }
}

void CaptureCache::clear()
{
    m_byName.clear();
    m_clock.clear();
    m_hand = 0;
    m_bytes = 0;
    m_last = nullptr;
    m_hasRecent = false;
}
