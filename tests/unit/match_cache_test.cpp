// The match cache: an answer only for the very bytes stored, even when two
// names share a slot and a tag, short or long; lookups that end at every
// load of its table; memory within its bounds however many long names pass;
// through the pass, no reading hinted by another name's remembered outcome;
// and after it empties itself or gives way for want of bytes, short names
// written next go where it still holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "host_support.h"
#include "match_cache.h"
#include "tolvane.h"
#include "watchdog.h"

namespace {

// What a fresh cache's table tells names apart by: the slot of the 1,024
// it starts with, and the top 32 bits of the hash.
uint64_t slotAndTag(const std::string& name)
{
    size_t hash = MatchCache::hashOf(name);
    return (uint64_t { hash >> 32 } << 10) | (hash & 1023);
}

std::string serialName(uint32_t serial)
{
    char text[16];
    std::snprintf(text, sizeof text, "n%07u", serial);
    return text;
}

// Two names of equal length that a fresh cache files in the same slot under
// the same tag, found by search: 42 bits agree for about one pair in every
// few million names.
std::pair<std::string, std::string> collidingNames()
{
    constexpr uint32_t count = 8000000;
    std::vector<uint64_t> keys(count);
    std::string name = serialName(0);
    for (uint32_t serial = 0; serial < count; ++serial) {
        keys[serial] = slotAndTag(name);
        // The next serial, counted up in place.
        for (size_t digit = name.size() - 1; name[digit]++ == '9'; --digit)
            name[digit] = '0';
    }
    std::vector<uint64_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice == sorted.end())
        return {};
    std::vector<std::string> found;
    for (uint32_t serial = 0; serial < count && found.size() < 2; ++serial) {
        if (keys[serial] == *twice)
            found.push_back(serialName(serial));
    }
    return { found[0], found[1] };
}

// Searched for once, for the tests that need them.
const std::pair<std::string, std::string>& collision()
{
    static const std::pair<std::string, std::string> pair = collidingNames();
    return pair;
}

TEST(MatchCache, NamesSharingSlotAndTagKeepTheirOwnOutcomes)
{
    const auto& [first, second] = collision();
    ASSERT_FALSE(first.empty()) << "no two names share a slot and a tag";
    ASSERT_EQ(slotAndTag(first), slotAndTag(second));
    SCOPED_TRACE("names '" + first + "' and '" + second + "'");

    MatchCache cache;
    int32_t position = 99;
    cache.insert(first, MatchCache::hashOf(first), 3);
    EXPECT_FALSE(cache.find(second, MatchCache::hashOf(second), position)) << "got outcome " << position;
    cache.insert(second, MatchCache::hashOf(second), -1);
    ASSERT_TRUE(cache.find(first, MatchCache::hashOf(first), position));
    EXPECT_EQ(position, 3);
    ASSERT_TRUE(cache.find(second, MatchCache::hashOf(second), position));
    EXPECT_EQ(position, -1);
    ASSERT_TRUE(cache.findLast(second, position));
    EXPECT_EQ(position, -1);
    EXPECT_FALSE(cache.findLast(first, position));
}

// Through the pass: the first name is a key, the second matches nothing and
// must not be hinted as the first one was.
TEST(MatchCache, NoReadingIsHintedByAnotherNamesOutcome)
{
    const auto& [first, second] = collision();
    ASSERT_FALSE(first.empty()) << "no two names share a slot and a tag";
    SCOPED_TRACE("names '" + first + "' and '" + second + "'");
    using harness::Rules;
    ConfigCategory config(
        "stage", harness::categoryText(Rules { { first, harness::ruleValue("g", "m", "e", "${ASSET}") } }));
    TolvaneFilter filter("tolvane", config, nullptr, nullptr);
    std::vector<Reading*> in { harness::makeReading(first), harness::makeReading(second), harness::makeReading(first),
        harness::makeReading(second) };
    std::vector<Reading*> out;
    {
        harness::LogCapture quiet(Logger::Level::Error);
        filter.ingest(&in, out);
    }
    ReadingSet owner(&out);
    ASSERT_EQ(out.size(), 4u);
    const std::vector<std::string> hinted { harness::hintText("g", "m", "e", first) };
    EXPECT_EQ(harness::tolvanes(*out[0]), hinted);
    EXPECT_EQ(harness::tolvanes(*out[1]), std::vector<std::string> {});
    EXPECT_EQ(harness::tolvanes(*out[2]), hinted);
    EXPECT_EQ(harness::tolvanes(*out[3]), std::vector<std::string> {});
}

// A name that differs from the one stored in any single byte is another
// name, both to the last-name shortcut and to the table, at every length:
// the short forms (1-3, 4-7 bytes), one word and a last one overlapping it
// (8-16), and the words between (17 bytes on).
TEST(MatchCache, ANameDifferingInOneByteIsAnotherName)
{
    for (size_t length = 1; length <= 40; ++length) {
        std::string stored(length, 'a');
        for (size_t i = 0; i < length; ++i)
            stored[i] = static_cast<char>('a' + i % 26);
        for (size_t at = 0; at < length; ++at) {
            SCOPED_TRACE("length " + std::to_string(length) + ", byte " + std::to_string(at) + " differs");
            std::string other = stored;
            other[at] = '#';
            MatchCache cache;
            cache.insert(stored, MatchCache::hashOf(stored), 7);
            int32_t position = 99;
            EXPECT_FALSE(cache.findLast(other, position)) << "got outcome " << position;
            EXPECT_FALSE(cache.find(other, MatchCache::hashOf(other), position)) << "got outcome " << position;
            ASSERT_TRUE(cache.findLast(stored, position));
            EXPECT_EQ(position, 7);
        }
    }
}

// At most maxEntries names: the cache holds that many, every one with its
// outcome, and the next one empties it before it is stored.
TEST(MatchCache, TheEntryBoundHoldsExactlyThatManyNames)
{
    MatchCache cache;
    auto store = [&cache](size_t serial) {
        std::string name = serialName(static_cast<uint32_t>(serial));
        cache.insert(name, MatchCache::hashOf(name), static_cast<int32_t>(serial % 1000));
    };
    auto holds = [&cache](size_t serial) {
        std::string name = serialName(static_cast<uint32_t>(serial));
        int32_t position = -5;
        return cache.find(name, MatchCache::hashOf(name), position) && position == static_cast<int32_t>(serial % 1000);
    };
    for (size_t serial = 0; serial < MatchCache::maxEntries; ++serial)
        store(serial);
    EXPECT_EQ(cache.size(), MatchCache::maxEntries);
    EXPECT_TRUE(holds(0)) << "the first name, at the bound";
    EXPECT_TRUE(holds(MatchCache::maxEntries - 1)) << "the last name, at the bound";
    store(MatchCache::maxEntries);
    EXPECT_EQ(cache.size(), 1u) << "one past the bound";
    EXPECT_FALSE(holds(0)) << "emptied past the bound";
    EXPECT_TRUE(holds(MatchCache::maxEntries)) << "the name past the bound is stored after the emptying";
}

// The table at each load around the edge of its load factor (three quarters
// of 1,024, 2,048 and 4,096 slots, and full): every name stored is found, and
// a lookup of a name never stored ends and finds nothing. A table let fill
// up would make such a lookup run on without end: the watchdog stops it.
TEST(MatchCache, LookupsEndAtEveryLoadOfTheTable)
{
    const struct {
        const char* what;
        size_t names;
    } cases[] = {
        { "one short of three quarters of the first table", 767 },
        { "three quarters of the first table", 768 },
        { "one past three quarters of the first table", 769 },
        { "as many as the first table has slots", 1024 },
        { "three quarters of the second table", 1536 },
        { "one past three quarters of the second table", 1537 },
        { "as many as the second table has slots", 2048 },
        { "three quarters of the third table", 3072 },
        { "one past three quarters of the third table", 3073 },
        { "as many as the third table has slots", 4096 },
    };
    MatchCache cache;
    size_t stored = 0;
    harness::Watchdog watchdog("a lookup in the match cache", std::chrono::seconds(60));
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.what) + ": " + std::to_string(row.names) + " names");
        for (; stored < row.names; ++stored) {
            std::string name = serialName(static_cast<uint32_t>(stored));
            cache.insert(name, MatchCache::hashOf(name), static_cast<int32_t>(stored % 1000));
        }
        ASSERT_EQ(cache.size(), row.names);
        int32_t position = -5;
        for (size_t serial = 0; serial < row.names; ++serial) {
            std::string name = serialName(static_cast<uint32_t>(serial));
            ASSERT_TRUE(cache.find(name, MatchCache::hashOf(name), position)) << name;
            ASSERT_EQ(position, static_cast<int32_t>(serial % 1000)) << name;
        }
        // More names never stored than the table has slots, so that every
        // slot begins some lookup's probe.
        for (size_t serial = 100000; serial < 100000 + 3 * row.names; ++serial) {
            std::string name = serialName(static_cast<uint32_t>(serial));
            ASSERT_FALSE(cache.find(name, MatchCache::hashOf(name), position)) << name;
        }
    }
}

// 45,000 distinct names of 1,000 bytes stay under the entry bound but hold
// 45 MB: the byte bound must empty the cache long before, and what it holds
// after each refill is still right.
TEST(MatchCache, NameBytesStayWithinTheirBound)
{
    // The promise is 4 MiB of name bytes, written out here so that a change
    // to the constant shows too.
    constexpr size_t promisedBytes = size_t { 4 } << 20;
    constexpr size_t names = 45000;
    constexpr size_t nameBytes = 1000;
    static_assert(names < MatchCache::maxEntries && nameBytes <= MatchCache::maxNameBytes);

    MatchCache cache;
    std::string name(nameBytes, 'x');
    auto nameOf = [&name](size_t serial) -> const std::string& {
        std::snprintf(&name[0], 16, "%015zu", serial);
        name[15] = '-';
        return name;
    };
    size_t mostHeld = 0;
    for (size_t serial = 0; serial < names; ++serial) {
        const std::string& text = nameOf(serial);
        size_t hash = MatchCache::hashOf(text);
        int32_t position = 0;
        ASSERT_FALSE(cache.find(text, hash, position)) << "name " << serial << " was never stored";
        cache.insert(text, hash, static_cast<int32_t>(serial % 1000));
        mostHeld = std::max(mostHeld, cache.bytesHeld());
        ASSERT_LE(cache.size() * nameBytes, promisedBytes) << "after name " << serial;
    }
    EXPECT_LE(mostHeld, promisedBytes);
    EXPECT_LT(cache.size(), names) << "the cache must have been emptied";
    // The names since the last emptying are all there, with their outcomes.
    size_t held = cache.size();
    for (size_t serial = names - held; serial < names; ++serial) {
        const std::string& text = nameOf(serial);
        int32_t position = -5;
        ASSERT_TRUE(cache.find(text, MatchCache::hashOf(text), position)) << "name " << serial;
        EXPECT_EQ(position, static_cast<int32_t>(serial % 1000));
    }
}

// A name of `length` bytes, told apart from others by `serial` at its start.
std::string longName(size_t length, size_t serial)
{
    std::string name(length, 'x');
    for (size_t i = 0; i < length; ++i)
        name[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    std::string tag = std::to_string(serial) + "-";
    name.replace(0, std::min(tag.size(), length), tag.substr(0, length));
    return name;
}

// Long names are remembered as short ones are: each length class of their
// storage (a block of short names, an allocation of their own, up to the
// longest kept) answers for exactly its bytes, and a name differing in its
// first, middle or last byte is another name. Longer ones are never stored.
TEST(MatchCache, LongNamesAreRememberedByTheirWholeBytes)
{
    const struct {
        const char* what;
        size_t length;
        bool kept;
    } cases[] = {
        { "the longest name kept in a block", MatchCache::maxNameBytes, true },
        { "one byte longer: an allocation of its own", MatchCache::maxNameBytes + 1, true },
        { "longer than a block of short names", (size_t { 64 } << 10) + 3, true },
        { "the longest name kept", MatchCache::maxLongNameBytes, true },
        { "one byte longer: never stored", MatchCache::maxLongNameBytes + 1, false },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.what) + ", " + std::to_string(row.length) + " bytes");
        std::string stored = longName(row.length, 1);
        // The short name comes after, in a block taken after the long name's place.
        MatchCache cache;
        cache.insert(stored, MatchCache::hashOf(stored), 7);
        cache.insert("short", MatchCache::hashOf("short"), 4);
        int32_t position = 99;
        EXPECT_EQ(cache.find(stored, MatchCache::hashOf(stored), position), row.kept) << "got outcome " << position;
        EXPECT_EQ(cache.findLast(stored, position), row.kept) << "the last found, got outcome " << position;
        EXPECT_EQ(cache.size(), row.kept ? 2u : 1u);
        if (row.kept) {
            EXPECT_EQ(position, 7);
        }
        for (size_t at : { size_t { 0 }, row.length / 2, row.length - 1 }) {
            SCOPED_TRACE("byte " + std::to_string(at) + " differs");
            std::string other = stored;
            other[at] = '#';
            EXPECT_FALSE(cache.findLast(other, position)) << "got outcome " << position;
            EXPECT_FALSE(cache.find(other, MatchCache::hashOf(other), position)) << "got outcome " << position;
        }
        ASSERT_TRUE(cache.find("short", MatchCache::hashOf("short"), position)) << "the short name is kept beside it";
        EXPECT_EQ(position, 4);
    }
}

// Memory the cache has let go of is soon someone else's: allocations of the
// size of its blocks, filled, so that a name left in a freed block reads as
// another name (the sanitizer build sees the write itself).
void reuseFreedBlocks()
{
    std::vector<std::unique_ptr<char[]>> others;
    for (int i = 0; i < 4; ++i) {
        others.push_back(std::make_unique<char[]>(size_t { 64 } << 10));
        std::memset(others.back().get(), '#', size_t { 64 } << 10);
    }
}

// After each way the cache empties itself or gives way for want of bytes,
// the short names written next land in blocks it still holds: they are
// found with their outcomes, beside the long name stored since, even once
// freed memory has been handed out again and after they have taken a block
// more. Names of 1,024 bytes fill a 64 KiB block with 64 of them.
TEST(MatchCache, ShortNamesAfterAnEmptyingForBytesLandInBlocksItHolds)
{
    constexpr size_t promisedBytes = size_t { 4 } << 20;
    constexpr size_t perBlock = 64;
    const struct {
        const char* what;
        size_t shortNames; // 1,024 bytes each, stored first
        bool cleared; // then emptied by its owner, which keeps the blocks
        size_t more; // short names stored after that
        size_t longBytes; // then a long name of this length (0: none)
        bool emptiedOnTheWay; // some insert found the bytes at the bound and emptied the cache
        size_t next; // short names written next, without an emptying
    } cases[] = {
        { "short names pass the bound", 64 * perBlock + 1, false, 0, 0, true, perBlock + 8 },
        { "a long name passes the bound beside the blocks in use", 49 * perBlock, false, 0,
            MatchCache::maxLongNameBytes, true, perBlock + 8 },
        // A block more would pass the bound: only the block in use takes them.
        { "a long name takes the bytes exactly to the bound beside a block with room", 47 * perBlock + 1, false, 0,
            MatchCache::maxLongNameBytes, false, 8 },
        { "blocks kept for the refill give way to a long name", 64 * perBlock, true, 10, MatchCache::maxLongNameBytes,
            false, perBlock + 8 },
        { "a long name first after the emptying, in kept blocks' place", 64 * perBlock, true, 0,
            MatchCache::maxLongNameBytes, false, perBlock + 8 },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        MatchCache cache;
        // The names stored since the cache last emptied itself, with their outcomes.
        std::vector<std::pair<std::string, int32_t>> held;
        bool emptied = false;
        size_t serial = 0;
        auto store = [&](size_t length) {
            std::string name = longName(length, serial);
            int32_t outcome = static_cast<int32_t>(serial++ % 1000);
            cache.insert(name, MatchCache::hashOf(name), outcome);
            if (cache.size() == 1 && !held.empty()) {
                held.clear();
                emptied = true;
            }
            held.emplace_back(std::move(name), outcome);
            ASSERT_LE(cache.bytesHeld(), promisedBytes) << "after name " << serial;
        };
        for (size_t i = 0; i < row.shortNames; ++i)
            store(MatchCache::maxNameBytes);
        if (row.cleared) {
            cache.clear();
            held.clear();
        }
        for (size_t i = 0; i < row.more; ++i)
            store(MatchCache::maxNameBytes);
        if (row.longBytes)
            store(row.longBytes);
        EXPECT_EQ(emptied, row.emptiedOnTheWay);
        size_t before = held.size();
        // The names written next: some in the block in use, and then in a block more.
        for (size_t i = 0; i < row.next; ++i) {
            store(i % 2 ? MatchCache::maxNameBytes : 7 + i);
            if (i == 3)
                reuseFreedBlocks();
        }
        reuseFreedBlocks();
        EXPECT_EQ(held.size(), before + row.next) << "the cache was emptied after the step";
        for (const auto& [name, outcome] : held) {
            int32_t position = -5;
            ASSERT_TRUE(cache.find(name, MatchCache::hashOf(name), position))
                << "a name of " << name.size() << " bytes, " << name.substr(0, 8);
            EXPECT_EQ(position, outcome);
        }
    }
}

// A hash equal by force (find and insert take it from the caller): two long
// names of one length under one hash are still two names, by their bytes.
TEST(MatchCache, LongNamesUnderOneHashKeepTheirOwnOutcomes)
{
    const size_t hash = MatchCache::hashOf("any");
    std::string first = longName(5000, 1);
    std::string second = first;
    second[4999] = '#';
    MatchCache cache;
    int32_t position = 99;
    cache.insert(first, hash, 3);
    EXPECT_FALSE(cache.find(second, hash, position)) << "got outcome " << position;
    EXPECT_FALSE(cache.findLast(second, position)) << "got outcome " << position;
    cache.insert(second, hash, -1);
    ASSERT_TRUE(cache.find(first, hash, position));
    EXPECT_EQ(position, 3);
    ASSERT_TRUE(cache.find(second, hash, position));
    EXPECT_EQ(position, -1);
}

// Streams of distinct long names, alone and after short ones have filled the
// blocks: the bytes held, blocks kept for the refill included, never pass
// the bound, the cache is emptied on the way, and what it holds after the
// last emptying is all there with its outcomes.
TEST(MatchCache, LongNamesStayWithinTheByteBound)
{
    constexpr size_t promisedBytes = size_t { 4 } << 20;
    const struct {
        const char* what;
        size_t shortNames; // stored first
        std::vector<size_t> lengths; // then long names of these lengths, in turn
    } cases[] = {
        { "names just over the short bound", 0, { MatchCache::maxNameBytes + 1 } },
        { "names of a quarter of the bound", 0, { MatchCache::maxLongNameBytes } },
        { "mixed lengths", 0, { 3000, 200000, 70000, MatchCache::maxLongNameBytes, 1500 } },
        { "after short names filled every block", 40000, { 300000, 5000 } },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        MatchCache cache;
        for (size_t serial = 0; serial < row.shortNames; ++serial) {
            std::string shortName = std::to_string(serial) + std::string(95, 's');
            cache.insert(shortName, MatchCache::hashOf(shortName), 1);
        }
        // Emptied once more, so the blocks are kept but hold nothing.
        if (row.shortNames > 0)
            cache.clear();
        size_t mostHeld = cache.bytesHeld();
        std::vector<std::string> names;
        bool emptied = false;
        for (size_t serial = 0; serial < 60; ++serial) {
            names.push_back(longName(row.lengths[serial % row.lengths.size()], serial));
            size_t before = cache.size();
            cache.insert(names.back(), MatchCache::hashOf(names.back()), static_cast<int32_t>(serial));
            emptied = emptied || cache.size() <= before;
            mostHeld = std::max(mostHeld, cache.bytesHeld());
            ASSERT_LE(cache.bytesHeld(), promisedBytes) << "after name " << serial;
        }
        EXPECT_LE(mostHeld, promisedBytes);
        if (row.lengths[0] > MatchCache::maxNameBytes * 2 || row.lengths.size() > 1) {
            EXPECT_TRUE(emptied) << "60 names of these lengths pass the bound";
        }
        size_t held = cache.size();
        ASSERT_GT(held, 0u);
        for (size_t serial = names.size() - held; serial < names.size(); ++serial) {
            int32_t position = -5;
            ASSERT_TRUE(cache.find(names[serial], MatchCache::hashOf(names[serial]), position)) << "name " << serial;
            EXPECT_EQ(position, static_cast<int32_t>(serial));
        }
    }
}

} // namespace
