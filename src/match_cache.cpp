/*
 * Names are copied into regions of bytes and found through slots that keep only an offset, so the
 * table and the regions are emptied together. insert() settles the table's size first, then takes
 * room for the bytes, which may itself empty the cache, and probes for a slot last. Blocks outlive
 * clear() and serve the refill.
 */
#include "match_cache.h"

#include <algorithm>
#include <cstring>

void MatchCache::insert(std::string_view name, size_t hash, int32_t position)
{
    if (name.size() > maxLongNameBytes)
        return;
    if (m_count >= maxEntries)
        clear();
    // With 1,024 slots the 768th name still fits (3,072 against 3,072) and the 769th doubles the
    // table; a table without slots grows at the first name.
    if ((m_count + 1) * 4 > m_slots.size() * 3)
        grow();
    uint32_t offset;
    std::memcpy(roomFor(name.size(), offset), name.data(), name.size());
    size_t mask = m_slots.size() - 1;
    size_t i = hash & mask;
    while (m_slots[i].position != vacant)
        i = (i + 1) & mask;
    m_slots[i] = { tagOf(hash), offset, static_cast<uint32_t>(name.size()), position };
    m_last = m_slots[i];
    ++m_count;
}

char* MatchCache::roomElsewhere(size_t length, uint32_t& offset)
{
    bool isLong = length > maxNameBytes;
    bool newBlock = !isLong && (m_blocksInUse == 0 || m_usedInBlock + length > blockBytes);
    // A block counts in full once taken, so a short name that fits in it adds nothing.
    size_t taken = isLong ? length : newBlock ? blockBytes : 0;
    // The bytes in use, blocks kept for the refill aside: these must make room.
    if (m_blocksInUse * blockBytes + m_longBytes + taken > maxTotalBytes) {
        clear();
        newBlock = !isLong;
    }
    if (isLong) {
        // Kept blocks give way to a long name rather than pass the bound.
        while (bytesHeld() + length > maxTotalBytes)
            m_blocks.pop_back();
        m_longNames.push_back(std::make_unique<char[]>(length));
        m_longBytes += length;
        // Only a region's start needs an offset, so a long name may run past blockBytes without
        // meeting the next region's.
        offset = static_cast<uint32_t>(m_regions.size() * blockBytes);
        m_regions.push_back(m_longNames.back().get());
        return m_regions.back();
    }
    if (newBlock) {
        if (m_blocksInUse == m_blocks.size())
            m_blocks.push_back(std::make_unique<char[]>(blockBytes));
        m_blockRegion = m_regions.size();
        m_regions.push_back(m_blocks[m_blocksInUse++].get());
        m_usedInBlock = 0;
    }
    offset = static_cast<uint32_t>(m_blockRegion * blockBytes + m_usedInBlock);
    m_usedInBlock += length;
    return m_regions[m_blockRegion] + m_usedInBlock - length;
}

void MatchCache::clear()
{
    std::fill(m_slots.begin(), m_slots.end(), Slot {});
    m_last = Slot {};
    m_longNames.clear();
    m_regions.clear();
    m_longBytes = 0;
    m_blocksInUse = 0;
    m_blockRegion = 0;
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
        // The slot keeps just the hash's high half and the index needs the low bits, so the hash
        // is made again.
        size_t hash = hashOf(std::string_view(bytesAt(slot.offset), slot.length));
        size_t i = hash & mask;
        while (m_slots[i].position != vacant)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}
