#include "match_cache.h"

#include <algorithm>
#include <cstring>

void MatchCache::insert(std::string_view name, size_t hash, int32_t position)
{
    bool blockFull = m_usedInBlock + name.size() > blockBytes;
    if (m_count >= maxEntries || (blockFull && m_blocksInUse == maxBlocks))
        clear();
    if ((m_count + 1) * 4 > m_slots.size() * 3)
        grow();
    if (m_blocksInUse == 0 || m_usedInBlock + name.size() > blockBytes) {
        if (m_blocksInUse == m_blocks.size())
            m_blocks.push_back(std::make_unique<char[]>(blockBytes));
        ++m_blocksInUse;
        m_usedInBlock = 0;
    }
    uint32_t offset = static_cast<uint32_t>((m_blocksInUse - 1) * blockBytes + m_usedInBlock);
    std::memcpy(m_blocks[m_blocksInUse - 1].get() + m_usedInBlock, name.data(), name.size());
    m_usedInBlock += name.size();
    size_t mask = m_slots.size() - 1;
    size_t i = hash & mask;
    while (m_slots[i].position != vacant)
        i = (i + 1) & mask;
    m_slots[i] = { tagOf(hash), offset, static_cast<uint32_t>(name.size()), position };
    m_last = m_slots[i];
    ++m_count;
}

void MatchCache::clear()
{
    std::fill(m_slots.begin(), m_slots.end(), Slot {});
    m_last = Slot {};
    m_blocksInUse = 0;
    m_usedInBlock = 0;
    m_count = 0;
}

void MatchCache::grow()
{
    std::vector<Slot> old(std::max<size_t>(m_slots.size() * 2, 1024));
    old.swap(m_slots);
    size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.position == vacant)
            continue;
        size_t hash = hashOf(std::string_view(bytesAt(slot.offset), slot.length));
        size_t i = hash & mask;
        while (m_slots[i].position != vacant)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}
