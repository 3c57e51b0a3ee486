// The match cache: asset name to the outcome of its key walk (the position
// of the first matching key in table order, or KeyIndex::noMatch), so that a
// name seen before costs one lookup instead of a walk over the keys.
//
// Contract: find() never answers for a name that was not stored, and returns
// what insert() stored for the same bytes until that entry is replaced or
// the cache cleared. offer() is how the owner stores: a name offered for the
// first time is only noted (a short tag in a table of recent names), and
// stored when it is offered again while still noted, so that a name never
// seen again costs that note and no entry. Memory is bounded: at most
// maxEntries names, and at most maxTotalBytes for the table and the bytes of
// the names too long for an entry together (bytesHeld()), the notes' 128 KiB
// aside. At the entry bound, the entry at a random place gives way to the
// name stored if it was not found since it was last passed over there or the
// table last doubled; if it was, it is passed over (unmarked) and the name is
// not stored, so that names that keep being found keep their places past the
// bound and names no longer found lose theirs. At the byte bound long names
// give way one at a time: the first that a clock from a random place finds
// not found since it last passed.
// Names longer than maxLongNameBytes are never stored (callers walk the keys
// for them each time). The owner clears the cache whenever the rules change.
//
// Open addressing over groups of `ways` entries: a group's word of tags, a
// byte per entry, is read first, then the entry whose tag agrees, which holds
// the name when it fits (inlineBytes) or points to its bytes. A name goes to
// the first group from its own with room; each group counts the names that
// passed it for want of room, so that a lookup stops at the first group that
// none passed. The hot calls are inline here, for the pass to fold into its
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
    // Entries per group: a group's tags fill one word.
    static constexpr size_t ways = 8;
    // Names up to this long are held in their entry; longer ones each in an
    // allocation of their own. Asset names are rarely longer.
    static constexpr size_t inlineBytes = 40;

private:
    struct Group {
        // A byte per way, way 0 lowest: 0 where the way holds no entry, else
        // the tag of its name, whose high bit is always set.
        uint64_t tags;
        // The high bit of a way's byte: its entry was found since the clock
        // last passed it. Bits 0-6: the names stored past this group that
        // probed it (at most overflowCap, which stays once reached).
        uint64_t marks;
    };
    struct Entry {
        uint32_t length;
        int32_t position;
        char bytes[inlineBytes]; // the name, or where it is when it is longer
    };

public:
    // At most this many names: three quarters of the ways of the table at
    // its largest, so that most names sit in their own group.
    static constexpr size_t maxEntries = 49152;
    static constexpr size_t maxGroups = maxEntries * 4 / 3 / ways;
    // The table starts at this size and doubles up to its largest.
    static constexpr size_t firstGroups = maxGroups / 64;
    // The table and the long names' bytes together; the table at its
    // largest takes about two thirds.
    static constexpr size_t maxTotalBytes = 5u << 20;
    static constexpr size_t maxTableBytes = maxGroups * (sizeof(Group) + ways * sizeof(Entry));
    // What the table at its largest leaves of the bytes to names longer than
    // inlineBytes.
    static constexpr size_t maxLongBytes = maxTotalBytes - maxTableBytes;
    // Longer names are matched afresh each time rather than remembered: one
    // name never takes more than a quarter of the long names' bytes, so that
    // a few of them do not replace every other long name at each insert.
    static constexpr size_t maxLongNameBytes = maxLongBytes / 4;
    // Names noted by offer(): about as many of the last names met as the
    // table holds, a 16-bit tag each (128 KiB), in sets of four that a word
    // holds.
    static constexpr size_t noteSlots = 65536;
    static constexpr size_t noteWays = 4;

    MatchCache();
    ~MatchCache();
    MatchCache(const MatchCache&) = delete;
    MatchCache& operator=(const MatchCache&) = delete;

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
        if (!m_last || m_last->length != name.size() || !sameBytes(bytesOf(*m_last), name.data(), name.size()))
            return false;
        position = m_last->position;
        return true;
    }

    // `hash` is hashOf(name).
    bool find(std::string_view name, size_t hash, int32_t& position)
    {
        size_t group = homeOf(hash);
        const Group& home = m_groups[group];
        uint64_t candidates = waysTagged(home.tags, hash);
        // The common cases inline: no way of the name's own group has its
        // tag, and no name passed it; or one has, and holds the name.
        if (candidates == 0 && (home.marks & overflowCap) == 0)
            return false;
        if (candidates != 0 && (candidates & (candidates - 1)) == 0) {
            const Entry& entry = m_entries[group * ways + wayOf(candidates)];
            if (entry.length == name.size() && sameBytes(bytesOf(entry), name.data(), name.size())) {
                found(group, candidates, position);
                return true;
            }
        }
        return findFrom(name, group, hash, position);
    }

    // Starts loading the group that find() reads first for `hash`, so that a
    // caller who knows its next names can hide the table's latency.
    void prefetch(size_t hash) const { __builtin_prefetch(&m_groups[homeOf(hash)]); }

    // `name` is not in the cache: stores its outcome if the name is noted
    // (offered before, recently), else notes it. Whether it was stored.
    bool offer(std::string_view name, size_t hash, int32_t position)
    {
        return noted(hash) && insert(name, hash, position);
    }
    // `name` is not in the cache: stores its outcome, unless the name is
    // longer than maxLongNameBytes or, at the entry bound, the entry at the
    // random place was found since; with `always`, the first entry not found
    // since gives way instead, however many were. Whether it was stored.
    bool insert(std::string_view name, size_t hash, int32_t position, bool always = false);
    // Forgets every entry; the notes of recent names stay.
    void clear();

    // What the cache holds now, for tests of its bounds.
    size_t size() const { return m_count; }
    size_t bytesHeld() const { return m_groupCount * (sizeof(Group) + ways * sizeof(Entry)) + m_longBytes; }

private:
    // The high bit of every way's byte.
    static constexpr uint64_t wayBits = 0x8080808080808080ull;
    static constexpr uint64_t overflowCap = 0x7F;
    // Longer names are compared with memcmp, which is quicker over many words.
    static constexpr size_t maxWordCompareBytes = 1024;
    static_assert(sizeof(Group) == 16 && sizeof(Entry) == 8 + inlineBytes, "no padding");
    static_assert(inlineBytes >= sizeof(char*), "an entry can point to its name");
    static_assert(maxGroups % firstGroups == 0 && ((maxGroups / firstGroups) & (maxGroups / firstGroups - 1)) == 0,
        "the table doubles to its largest size");
    static_assert(maxTableBytes < maxTotalBytes && maxLongNameBytes > inlineBytes, "long names have bytes");

    // memcmp(...) == 0 for the short lengths of asset names, without a call:
    // words compared in the same way as they are hashed.
    static bool sameBytes(const char* a, const char* b, size_t length)
    {
        using unaligned_words::load32;
        using unaligned_words::load64;
        if (length > maxWordCompareBytes)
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

    // The name's own group: the low 32 bits scaled to the table's size.
    size_t homeOf(size_t hash) const
    {
        return static_cast<size_t>((uint64_t { static_cast<uint32_t>(hash) } * m_groupCount) >> 32);
    }
    size_t nextGroup(size_t group) const { return group + 1 == m_groupCount ? 0 : group + 1; }
    // A way's tag: the top seven bits, under the bit that marks it in use.
    static uint64_t entryTag(size_t hash) { return static_cast<uint64_t>(hash) >> 57 | 0x80; }
    // The ways whose tag is the name's, as the high bits of their bytes: a
    // byte of the xor is zero exactly where the tags agree (never at a way
    // not in use, whose byte is 0), and only there is its high bit left set.
    static uint64_t waysTagged(uint64_t tags, size_t hash)
    {
        constexpr uint64_t low7 = ~wayBits;
        uint64_t x = tags ^ (entryTag(hash) * 0x0101010101010101ull);
        return ~(((x & low7) + low7) | x | low7);
    }
    // The way of the lowest of such bits.
    static unsigned wayOf(uint64_t bits) { return static_cast<unsigned>(__builtin_ctzll(bits)) / 8; }
    static const char* bytesOf(const Entry& entry)
    {
        if (entry.length <= inlineBytes)
            return entry.bytes;
        const char* outside;
        std::memcpy(&outside, entry.bytes, sizeof outside);
        return outside;
    }

    // `way` is the high bit of the found way's byte.
    void found(size_t group, uint64_t way, int32_t& position)
    {
        m_groups[group].marks |= way;
        m_last = &m_entries[group * ways + wayOf(way)];
        position = m_last->position;
    }
    bool findFrom(std::string_view name, size_t group, size_t hash, int32_t& position);
    // Whether a name of this hash is noted, taking the note; else notes it.
    bool noted(size_t hash);
    size_t groupWithRoom(size_t hash);
    void place(size_t group, unsigned way, uint64_t tag);
    void drop(size_t at);
    size_t randomPlace();
    size_t nextPlace(size_t at) const;
    bool giveWay();
    void dropOne(bool longName);
    void grow();

    std::vector<Group> m_groups;
    std::vector<Entry> m_entries; // group g's ways at g * ways on
    size_t m_groupCount;
    const Entry* m_last = nullptr; // the entry found or stored last, or none
    std::unique_ptr<uint64_t[]> m_notes; // offer()'s
    unsigned m_noteTurn = 0;
    size_t m_count = 0;
    size_t m_longBytes = 0;
    uint64_t m_turn = 0; // where the clock starts next, at random
};
