#include "match_cache.h"

#include <algorithm>
#include <cstring>

MatchCache::MatchCache()
    : m_groups(firstGroups, Group {})
    , m_entries(firstGroups * ways, Entry {})
    , m_groupCount(firstGroups)
    , m_notes(std::make_unique<uint64_t[]>(noteSlots / noteWays))
{
}

MatchCache::~MatchCache() { clear(); }

// From the name's own group on, as long as some name passed the group, and
// at most one turn of the table, whatever names made the counts.
bool MatchCache::findFrom(std::string_view name, size_t group, size_t hash, int32_t& position)
{
    for (size_t probed = 0; probed < m_groupCount; ++probed) {
        const Group& at = m_groups[group];
        for (uint64_t candidates = waysTagged(at.tags, hash); candidates != 0; candidates &= candidates - 1) {
            const Entry& entry = m_entries[group * ways + wayOf(candidates)];
            if (entry.length == name.size() && sameBytes(bytesOf(entry), name.data(), name.size())) {
                found(group, candidates & (~candidates + 1), position);
                return true;
            }
        }
        if ((at.marks & overflowCap) == 0)
            return false;
        group = nextGroup(group);
    }
    return false;
}

bool MatchCache::noted(size_t hash)
{
    // Bits the group and its tag do not use; never 0, an empty lane's.
    uint64_t& notes = m_notes[(hash >> 32) & (noteSlots / noteWays - 1)];
    uint64_t note = (hash >> 48) | 1;
    // As waysTagged() does for bytes: the high bit of each lane that holds the note.
    constexpr uint64_t low15 = 0x7FFF7FFF7FFF7FFFull;
    uint64_t x = notes ^ (note * 0x0001000100010001ull);
    uint64_t same = ~(((x & low15) + low15) | x | low15);
    if (same) {
        notes &= ~((same >> 15) * 0xFFFF);
        return true;
    }
    // The lane taken in turn rather than by the name: names that share a
    // set and come in a cycle then do not take each other's lane each time.
    unsigned shift = 16 * (m_noteTurn++ % noteWays);
    notes = (notes & ~(uint64_t { 0xFFFF } << shift)) | note << shift;
    return false;
}

bool MatchCache::insert(std::string_view name, size_t hash, int32_t position, bool always)
{
    if (name.size() > maxLongNameBytes)
        return false;
    // Before the long name's bytes are taken: a name not stored takes none.
    if (m_count >= maxEntries) {
        if (always)
            dropOne(false);
        else if (!giveWay())
            return false;
    }
    char* outside = nullptr;
    if (name.size() > inlineBytes) {
        // Taken before any name gives way, so that a failed allocation leaves
        // the cache as it was.
        outside = new char[name.size()];
        std::memcpy(outside, name.data(), name.size());
        while (m_longBytes + name.size() > maxLongBytes)
            dropOne(true);
        m_longBytes += name.size();
    }
    if (m_groupCount < maxGroups && (m_count + 1) * 4 > m_groupCount * ways * 3)
        grow();
    size_t group = groupWithRoom(hash);
    unsigned way = wayOf(~m_groups[group].tags & wayBits);
    Entry& entry = m_entries[group * ways + way];
    entry.length = static_cast<uint32_t>(name.size());
    entry.position = position;
    if (outside)
        std::memcpy(entry.bytes, &outside, sizeof outside);
    else
        std::memcpy(entry.bytes, name.data(), name.size());
    place(group, way, entryTag(hash));
    m_last = &entry;
    return true;
}

// The first group from the name's own with room, counting a name more past
// each full one; there is room, the table being at most three quarters full.
size_t MatchCache::groupWithRoom(size_t hash)
{
    size_t group = homeOf(hash);
    while ((m_groups[group].tags & wayBits) == wayBits) {
        if ((m_groups[group].marks & overflowCap) != overflowCap)
            ++m_groups[group].marks;
        group = nextGroup(group);
    }
    return group;
}

// The way, free and so unmarked, takes the tag.
void MatchCache::place(size_t group, unsigned way, uint64_t tag)
{
    m_groups[group].tags |= tag << 8 * way;
    ++m_count;
}

// The entry at `at` gives way: its group no longer holds it, and the groups
// it passed count one name less (unless they reached the cap, which stays).
void MatchCache::drop(size_t at)
{
    Entry& entry = m_entries[at];
    size_t group = at / ways;
    const char* bytes = bytesOf(entry);
    for (size_t passed = homeOf(hashOf(std::string_view(bytes, entry.length))); passed != group;
         passed = nextGroup(passed)) {
        if ((m_groups[passed].marks & overflowCap) != overflowCap)
            --m_groups[passed].marks;
    }
    if (entry.length > inlineBytes) {
        delete[] bytes;
        m_longBytes -= entry.length;
    }
    unsigned shift = 8 * (at % ways);
    m_groups[group].tags &= ~(uint64_t { 0xFF } << shift);
    m_groups[group].marks &= ~(uint64_t { 0x80 } << shift);
    --m_count;
}

// Replacing at random places keeps every part of the table as full as the
// rest, where a hand sweeping in turn would leave the groups ahead of it to
// fill up.
size_t MatchCache::randomPlace()
{
    m_turn += 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(((m_turn >> 32) * m_entries.size()) >> 32);
}

size_t MatchCache::nextPlace(size_t at) const { return at + 1 == m_entries.size() ? 0 : at + 1; }

// The first entry held from a random place: one step of a clock. Refusing
// the name when that entry was found since keeps a cache full of names that
// come back whole, where always replacing one would let a stream of names a
// little past the bound replace the names before they come back.
bool MatchCache::giveWay()
{
    for (size_t at = randomPlace();; at = nextPlace(at)) {
        Group& group = m_groups[at / ways];
        uint64_t bit = uint64_t { 0x80 } << 8 * (at % ways);
        if (!(group.tags & bit))
            continue;
        if (group.marks & bit) {
            group.marks &= ~bit;
            return false;
        }
        drop(at);
        return true;
    }
}

// The first entry from a random place that was not found since the clock
// last passed it gives way (the first such long name, for `longName`), the
// found ones passed over and unmarked. Some such entry is held, so this ends
// within two turns of the table.
void MatchCache::dropOne(bool longName)
{
    for (size_t at = randomPlace();; at = nextPlace(at)) {
        Group& group = m_groups[at / ways];
        uint64_t bit = uint64_t { 0x80 } << 8 * (at % ways);
        if (!(group.tags & bit) || (longName && m_entries[at].length <= inlineBytes))
            continue;
        if (group.marks & bit) {
            group.marks &= ~bit;
            continue;
        }
        drop(at);
        return;
    }
}

void MatchCache::clear()
{
    if (m_longBytes > 0) {
        for (size_t at = 0; at < m_entries.size(); ++at) {
            if (m_groups[at / ways].tags >> (8 * (at % ways)) & 0x80 && m_entries[at].length > inlineBytes)
                delete[] bytesOf(m_entries[at]);
        }
    }
    std::fill(m_groups.begin(), m_groups.end(), Group {});
    m_last = nullptr;
    m_count = 0;
    m_longBytes = 0;
}

// Twice the groups: every entry is stored again, in the order of the table,
// unmarked.
void MatchCache::grow()
{
    std::vector<Group> oldGroups(m_groupCount * 2, Group {});
    std::vector<Entry> oldEntries(oldGroups.size() * ways, Entry {});
    oldGroups.swap(m_groups);
    oldEntries.swap(m_entries);
    m_groupCount = m_groups.size();
    m_count = 0;
    for (size_t from = 0; from < oldEntries.size(); ++from) {
        uint64_t bit = uint64_t { 0x80 } << 8 * (from % ways);
        const Group& old = oldGroups[from / ways];
        if (!(old.tags & bit))
            continue;
        const Entry& entry = oldEntries[from];
        size_t hash = hashOf(std::string_view(bytesOf(entry), entry.length));
        size_t group = groupWithRoom(hash);
        unsigned way = wayOf(~m_groups[group].tags & wayBits);
        m_entries[group * ways + way] = entry;
        place(group, way, entryTag(hash));
    }
    m_last = nullptr;
}
