// The match cache: asset name to the outcome of its key walk (the position
// of the first matching key in table order, or KeyIndex::noMatch), so that a
// name seen before costs one lookup instead of a walk over the keys.
//
// Contract: find() returns exactly what insert() stored for the same bytes
// since the last clear(); it never answers for a name that was not stored.
// Memory is bounded: at most maxEntries names, and the name bytes held
// (blocks kept for a refill included) never pass maxTotalBytes; past either
// bound the cache is emptied and refilled. Names longer than maxNameBytes
// each take an allocation of their own, within the same byte bound; names
// longer than maxLongNameBytes are never stored (callers walk the keys for
// them each time). The owner clears the cache whenever the rules change.
//
// One open-addressing table over regions of name bytes: a lookup reads one
// slot and one run of bytes, and a name costs its bytes and under two slots
// of 16 bytes. The hot calls are inline here, for the pass to fold into its
// loop; a hit is the common case on any real stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "unaligned_words.h"

class MatchCache {
public:
    // Three quarters of a table of 65,536 slots (1 MiB): beyond this many
    // names the cache is emptied and refilled.
    static constexpr size_t maxEntries = 49152;
    // Longer names are held in an allocation of their own, so that a block
    // of short names wastes at most this much at its end.
    static constexpr size_t maxNameBytes = 1024;
    // Names are dropped once they take this many bytes together.
    static constexpr size_t maxTotalBytes = 4u << 20;
    // Longer names are matched afresh each time rather than remembered: one
    // name never takes more than a quarter of the bytes, so a few of them do
    // not empty the cache at every insert.
    static constexpr size_t maxLongNameBytes = maxTotalBytes / 4;

    // Eight bytes at a time, the last word overlapping the one before when
    // the length is not a multiple of eight; the length itself is mixed in
    // first, so the overlap cannot make two names of different lengths alike.
    // Asset names are short: a lookup costs hardly more than this.
    static size_t hashOf(std::string_view name)
    {
        using unaligned_words::load32;
        using unaligned_words::load64;
        const char* bytes = name.data();
        size_t length = name.size();
        uint64_t hash = 0x243F6A8885A308D3ull ^ (length * 0x9E3779B97F4A7C15ull);
        if (length >= 8) {
            const char* last = bytes + length - 8;
            for (; bytes < last; bytes += 8)
                hash = mixIn(hash, load64(bytes));
            hash = mixIn(hash, load64(last));
        } else if (length >= 4) {
            hash = mixIn(hash, uint64_t { load32(bytes) } << 32 | load32(bytes + length - 4));
        } else if (length > 0) {
            hash = mixIn(hash,
                uint64_t { static_cast<unsigned char>(bytes[0]) } << 16
                    | uint64_t { static_cast<unsigned char>(bytes[length / 2]) } << 8
                    | static_cast<unsigned char>(bytes[length - 1]));
        }
        // The 64-bit finaliser of splitmix64: every input bit reaches both
        // the slot index (low bits) and the tag (high bits).
        hash = (hash ^ (hash >> 30)) * 0xBF58476D1CE4E5B9ull;
        hash = (hash ^ (hash >> 27)) * 0x94D049BB133111EBull;
        return static_cast<size_t>(hash ^ (hash >> 31));
    }

    // What a table under hashOf() keeps beside a slot to tell most names
    // apart without reading them: the high bits, where the low ones pick the
    // slot.
    static uint32_t tagOf(size_t hash) { return static_cast<uint32_t>(hash >> 32); }

    // Whether the name is the one found or stored last: readings of one asset
    // often come in runs, and then no hash is needed.
    bool findLast(std::string_view name, int32_t& position) const
    {
        if (m_last.position == vacant || m_last.length != name.size()
            || !sameBytes(bytesAt(m_last.offset), name.data(), name.size()))
            return false;
        position = m_last.position;
        return true;
    }

    // `hash` is hashOf(name).
    bool find(std::string_view name, size_t hash, int32_t& position)
    {
        if (m_slots.empty())
            return false;
        size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.position == vacant)
                return false;
            if (slot.tag == tagOf(hash) && slot.length == name.size()
                && sameBytes(bytesAt(slot.offset), name.data(), name.size())) {
                position = slot.position;
                m_last = slot;
                return true;
            }
        }
    }

    // Starts loading the slot that find() reads first for `hash`, so that a
    // caller who knows its next names can hide the table's latency.
    void prefetch(size_t hash) const
    {
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[hash & (m_slots.size() - 1)]);
    }

    // `name` is not in the cache; one longer than maxLongNameBytes is not
    // stored.
    void insert(std::string_view name, size_t hash, int32_t position);
    void clear();

    // What the cache holds now, for tests of its bounds.
    size_t size() const { return m_count; }
    size_t bytesHeld() const { return m_blocks.size() * blockBytes + m_longBytes; }

private:
    static constexpr int32_t vacant = -2;
    static constexpr size_t blockBytes = 64u << 10;
    static_assert(maxNameBytes <= blockBytes, "a short name fits in one block");
    static_assert(maxLongNameBytes <= maxTotalBytes, "a long name fits in the byte bound");
    // Offsets are 32-bit: every region, long names' too, starts on a
    // multiple of blockBytes.
    static_assert(maxTotalBytes / blockBytes + maxTotalBytes / (maxNameBytes + 1) < (uint64_t { 1 } << 32) / blockBytes,
        "every region has an offset");

    struct Slot {
        uint32_t tag = 0;
        uint32_t offset = 0;
        uint32_t length = 0;
        int32_t position = vacant;
    };

    // memcmp(...) == 0 for the short lengths of asset names, without a call:
    // words compared in the same way as they are hashed.
    static bool sameBytes(const char* a, const char* b, size_t length)
    {
        using unaligned_words::load32;
        using unaligned_words::load64;
        if (length > maxNameBytes)
            return std::memcmp(a, b, length) == 0;
        if (length >= 8) {
            size_t last = length - 8;
            for (size_t i = 0; i < last; i += 8) {
                if (load64(a + i) != load64(b + i))
                    return false;
            }
            return load64(a + last) == load64(b + last);
        }
        if (length >= 4)
            return load32(a) == load32(b) && load32(a + length - 4) == load32(b + length - 4);
        return length == 0 || (a[0] == b[0] && a[length / 2] == b[length / 2] && a[length - 1] == b[length - 1]);
    }
    static uint64_t mixIn(uint64_t hash, uint64_t word)
    {
        hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
        return hash ^ (hash >> 29);
    }

    const char* bytesAt(uint32_t offset) const { return m_regions[offset / blockBytes] + offset % blockBytes; }

    // Where the next name's bytes go, emptying the cache first when they
    // would pass the byte bound. Inline for the common case, a short name
    // that fits in the block in use; roomElsewhere() takes every case.
    char* roomFor(size_t length, uint32_t& offset)
    {
        if (length > maxNameBytes || m_blocksInUse == 0 || m_usedInBlock + length > blockBytes)
            return roomElsewhere(length, offset);
        offset = static_cast<uint32_t>(m_blockRegion * blockBytes + m_usedInBlock);
        m_usedInBlock += length;
        return m_regions[m_blockRegion] + m_usedInBlock - length;
    }
    char* roomElsewhere(size_t length, uint32_t& offset);
    void grow();

    std::vector<Slot> m_slots; // a power of two in size, never more than three quarters in use
    Slot m_last; // vacant when there is none
    // Short names live in fixed blocks rather than one growing buffer, so no
    // growth ever holds two copies of them; emptied blocks are kept for the
    // refill. Long names are freed when the cache is emptied.
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<std::unique_ptr<char[]>> m_longNames;
    // Each region's start, blocks in use and long names in the order they
    // were taken: an offset is its region's index times blockBytes plus the
    // place in it.
    std::vector<char*> m_regions;
    size_t m_longBytes = 0;
    size_t m_blocksInUse = 0;
    size_t m_blockRegion = 0; // the region of the block short names go to
    size_t m_usedInBlock = 0;
    size_t m_count = 0;
};
