// The match cache: an answer only for the very bytes stored, even when two
// names share a group and a tag, short or long; lookups that end at every
// load of its table; a name stored at its second sighting; past the entry
// bound, a name found since never gives way and names no longer found do,
// past the byte bound long names one at a time, every other name keeps
// answering, and a replaced name is never answered for; memory within its
// bounds however many long names pass; and, through the pass, no reading
// hinted by another name's remembered outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_support.h"
#include "match_cache.h"
#include "tolvane.h"
#include "watchdog.h"

namespace {

// The promises, written out here so that a change to a constant shows too.
constexpr size_t promisedEntries = 49152;
constexpr size_t promisedBytes = size_t { 5 } << 20;

// What tells two names apart before their bytes: the low 32 bits of the
// hash pick the group at every size of the table, the top seven the tag.
uint64_t groupAndTag(const std::string& name)
{
    size_t hash = MatchCache::hashOf(name);
    return (hash & 0xFFFFFFFFu) | (uint64_t { hash >> 57 } << 32);
}

std::string serialName(uint32_t serial)
{
    char text[16];
    std::snprintf(text, sizeof text, "n%07u", serial);
    return text;
}

// Two names of equal length that share a group and a tag, found by search:
// 39 bits agree for about one pair in every few million names.
std::pair<std::string, std::string> collidingNames()
{
    constexpr uint32_t count = 8000000;
    std::vector<uint64_t> keys(count);
    std::string name = serialName(0);
    for (uint32_t serial = 0; serial < count; ++serial) {
        keys[serial] = groupAndTag(name);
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

void store(MatchCache& cache, const std::string& name, int32_t position)
{
    cache.insert(name, MatchCache::hashOf(name), position);
}

// The outcome the cache answers with, or none.
std::optional<int32_t> answer(MatchCache& cache, const std::string& name)
{
    int32_t position = -99;
    if (!cache.find(name, MatchCache::hashOf(name), position))
        return std::nullopt;
    return position;
}

TEST(MatchCache, NamesSharingGroupAndTagKeepTheirOwnOutcomes)
{
    const auto& [first, second] = collision();
    ASSERT_FALSE(first.empty()) << "no two names share a group and a tag";
    ASSERT_EQ(groupAndTag(first), groupAndTag(second));
    SCOPED_TRACE("names '" + first + "' and '" + second + "'");

    MatchCache cache;
    store(cache, first, 3);
    EXPECT_EQ(answer(cache, second), std::nullopt);
    store(cache, second, -1);
    EXPECT_EQ(answer(cache, first), 3);
    EXPECT_EQ(answer(cache, second), -1);
    int32_t position = 99;
    ASSERT_TRUE(cache.findLast(second, position));
    EXPECT_EQ(position, -1);
    EXPECT_FALSE(cache.findLast(first, position));
}

// Through the pass: the first name is a key, the second matches nothing and
// must not be hinted as the first one was, before the cache stores them (at
// their second sighting) and after.
TEST(MatchCache, NoReadingIsHintedByAnotherNamesOutcome)
{
    const auto& [first, second] = collision();
    ASSERT_FALSE(first.empty()) << "no two names share a group and a tag";
    SCOPED_TRACE("names '" + first + "' and '" + second + "'");
    using harness::Rules;
    ConfigCategory config(
        "stage", harness::categoryText(Rules { { first, harness::ruleValue("g", "m", "e", "${ASSET}") } }));
    TolvaneFilter filter("tolvane", config, nullptr, nullptr);
    std::vector<Reading*> in;
    for (int round = 0; round < 3; ++round) {
        in.push_back(harness::makeReading(first));
        in.push_back(harness::makeReading(second));
    }
    std::vector<Reading*> out;
    {
        harness::LogCapture quiet(Logger::Level::Error);
        filter.ingest(&in, out);
    }
    ReadingSet owner(&out);
    ASSERT_EQ(out.size(), 6u);
    const std::vector<std::string> hinted { harness::hintText("g", "m", "e", first) };
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE("reading " + std::to_string(i));
        EXPECT_EQ(harness::tolvanes(*out[i]), i % 2 == 0 ? hinted : std::vector<std::string> {});
    }
}

// A name that differs from the one stored in any single byte is another
// name, both to the last-name shortcut and to the table, at every length:
// the short forms (1-3, 4-7 bytes), one word and a last one overlapping it
// (8-16), the words between (17 bytes on), and past what an entry holds.
TEST(MatchCache, ANameDifferingInOneByteIsAnotherName)
{
    for (size_t length = 1; length <= MatchCache::inlineBytes + 9; ++length) {
        std::string stored(length, 'a');
        for (size_t i = 0; i < length; ++i)
            stored[i] = static_cast<char>('a' + i % 26);
        for (size_t at = 0; at < length; ++at) {
            SCOPED_TRACE("length " + std::to_string(length) + ", byte " + std::to_string(at) + " differs");
            std::string other = stored;
            other[at] = '#';
            MatchCache cache;
            store(cache, stored, 7);
            int32_t position = 99;
            EXPECT_FALSE(cache.findLast(other, position)) << "got outcome " << position;
            EXPECT_EQ(answer(cache, other), std::nullopt);
            ASSERT_TRUE(cache.findLast(stored, position));
            EXPECT_EQ(position, 7);
        }
    }
}

// offer() stores a name the second time it comes, while its note is kept:
// each letter offers a name (the outcome its place in the row), '|' clears
// the cache.
TEST(MatchCache, ANameIsStoredAtItsSecondSighting)
{
    const struct {
        const char* what;
        const char* offers;
        const char* stored; // what each offer said, 1 for stored
        const char* held; // the names found at the end
    } cases[] = {
        { "a name offered once is only noted", "a", "0", "" },
        { "offered again, it is stored", "aa", "01", "a" },
        { "with other names between its sightings", "abcda", "00001", "a" },
        { "each name at its own second sighting", "abba", "0011", "ab" },
        { "names offered once each are none of them stored", "abcdefgh", "00000000", "" },
        { "the notes outlive a clear()", "a|a", "01", "a" },
        { "a stored name is noted afresh after a clear()", "aa|a", "010", "" },
        { "and stored again at its next sighting", "aa|aa", "0101", "a" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        MatchCache cache;
        std::string said;
        for (size_t i = 0; row.offers[i]; ++i) {
            char letter = row.offers[i];
            if (letter == '|') {
                cache.clear();
                continue;
            }
            std::string name = std::string("pump-") + letter;
            ASSERT_EQ(answer(cache, name), std::nullopt) << "offered only when not found";
            said += cache.offer(name, MatchCache::hashOf(name), static_cast<int32_t>(i)) ? '1' : '0';
        }
        EXPECT_EQ(said, row.stored);
        std::string held;
        for (char letter = 'a'; letter <= 'h'; ++letter) {
            if (answer(cache, std::string("pump-") + letter))
                held += letter;
        }
        EXPECT_EQ(held, row.held);
        EXPECT_EQ(cache.size(), held.size());
    }
}

// The table at each load around the edge of its growth (three quarters of
// its first 1,024 ways, of 2,048 and of 4,096, and as many names as each has
// ways): every name stored is found, and a lookup of a name never stored
// ends and finds nothing. A lookup goes on past every group that names
// passed for want of room: the watchdog stops one that would never end.
TEST(MatchCache, LookupsEndAtEveryLoadOfTheTable)
{
    const struct {
        const char* what;
        size_t names;
    } cases[] = {
        { "one short of three quarters of the first table", 767 },
        { "three quarters of the first table", 768 },
        { "one past three quarters of the first table", 769 },
        { "as many as the first table has ways", 1024 },
        { "three quarters of the second table", 1536 },
        { "one past three quarters of the second table", 1537 },
        { "as many as the second table has ways", 2048 },
        { "three quarters of the third table", 3072 },
        { "one past three quarters of the third table", 3073 },
        { "as many as the third table has ways", 4096 },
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
        // More names never stored than the table has ways, so that every
        // group begins some lookup's probe.
        for (size_t serial = 100000; serial < 100000 + 3 * row.names; ++serial) {
            std::string name = serialName(static_cast<uint32_t>(serial));
            ASSERT_FALSE(cache.find(name, MatchCache::hashOf(name), position)) << name;
        }
    }
}

// Names whose notes share a set of the table, as many as a set holds,
// offered in turn twice over: each is stored at its second sighting, none
// having taken another's note. (A note's set is picked by bits 32 on of the
// hash.)
TEST(MatchCache, NamesSharingANoteSetAreEachStoredAtTheirSecondSighting)
{
    const size_t sets = MatchCache::noteSlots / MatchCache::noteWays;
    std::map<size_t, std::vector<std::string>> bySet;
    std::vector<std::string> names;
    for (uint32_t serial = 0; names.empty(); ++serial) {
        std::vector<std::string>& same = bySet[(MatchCache::hashOf(serialName(serial)) >> 32) % sets];
        same.push_back(serialName(serial));
        if (same.size() == MatchCache::noteWays)
            names = same;
    }
    MatchCache cache;
    std::string said;
    for (int round = 0; round < 2; ++round) {
        for (const std::string& name : names) {
            ASSERT_EQ(answer(cache, name), std::nullopt);
            said += cache.offer(name, MatchCache::hashOf(name), 5) ? '1' : '0';
        }
    }
    EXPECT_EQ(said, std::string(MatchCache::noteWays, '0') + std::string(MatchCache::noteWays, '1'));
    for (const std::string& name : names)
        EXPECT_EQ(answer(cache, name), 5) << name;
}

// The names the test stored and believes held, by name, with their outcomes;
// after each insert past a bound, those that no longer answer are the ones
// that gave way, and none of them ever answers again.
class Ledger {
public:
    explicit Ledger(MatchCache& cache)
        : m_cache(cache)
    {
    }

    void insert(const std::string& name, int32_t position)
    {
        store(m_cache, name, position);
        believe(name, position);
    }
    // The name was stored by the test itself.
    void believe(const std::string& name, int32_t position)
    {
        m_held[name] = position;
        m_longBytes += name.size() > MatchCache::inlineBytes ? name.size() : 0;
    }
    // Every name held answers with its outcome or gave way; every name that
    // gave way earlier stays gone. The names that gave way now.
    std::vector<std::string> check()
    {
        std::vector<std::string> gone;
        for (auto at = m_held.begin(); at != m_held.end();) {
            std::optional<int32_t> found = answer(m_cache, at->first);
            if (found) {
                EXPECT_EQ(*found, at->second) << "a name of " << at->first.size() << " bytes";
                ++at;
                continue;
            }
            gone.push_back(at->first);
            m_longBytes -= at->first.size() > MatchCache::inlineBytes ? at->first.size() : 0;
            m_replaced.push_back(at->first);
            at = m_held.erase(at);
        }
        for (size_t i = m_replaced.size() > 64 ? m_replaced.size() - 64 : 0; i < m_replaced.size(); ++i)
            EXPECT_EQ(answer(m_cache, m_replaced[i]), std::nullopt) << "a name that gave way answers again";
        EXPECT_EQ(m_cache.size(), m_held.size());
        EXPECT_LE(m_cache.bytesHeld(), promisedBytes);
        return gone;
    }
    size_t held() const { return m_held.size(); }
    size_t longBytes() const { return m_longBytes; }
    bool holds(const std::string& name) const { return m_held.count(name) > 0; }

private:
    MatchCache& m_cache;
    std::map<std::string, int32_t> m_held;
    std::vector<std::string> m_replaced;
    size_t m_longBytes = 0;
};

// At most maxEntries names: the cache holds that many, through every time
// its table doubles. Past that, a name stored takes the place of one not
// found since it was last passed over, or is not stored: never does a name
// found since give way, a cache whose every name keeps being found keeps
// them all, and a stream of new names, the old ones no longer found, takes
// the cache over. A long churn leaves every name held reachable.
TEST(MatchCache, PastTheEntryBoundANameFoundSinceNeverGivesWay)
{
    ASSERT_EQ(MatchCache::maxEntries, promisedEntries);
    MatchCache cache;
    Ledger ledger(cache);
    uint32_t serial = 0;
    for (; serial < MatchCache::maxEntries; ++serial)
        ledger.insert(serialName(serial), static_cast<int32_t>(serial % 1000));
    ASSERT_EQ(cache.size(), MatchCache::maxEntries);

    // Every third name is found before each insert, and no other name is
    // looked up: the name that gives way is never one of them, and a name
    // stored is one that gave way for it or none.
    std::vector<std::string> found;
    for (uint32_t earlier = 0; earlier < serial; earlier += 3)
        found.push_back(serialName(earlier));
    std::vector<std::string> added;
    for (int step = 0; step < 40; ++step) {
        SCOPED_TRACE("step " + std::to_string(step) + " past the bound");
        for (const std::string& name : found)
            ASSERT_TRUE(answer(cache, name)) << name << " gave way, found since the clock passed it";
        added.push_back(serialName(serial++));
        ledger.insert(added.back(), static_cast<int32_t>(serial % 1000));
        ASSERT_EQ(cache.size(), MatchCache::maxEntries);
    }
    std::vector<std::string> gone = ledger.check();
    EXPECT_EQ(gone.size(), 40u) << "one name gave way, or the one offered was not stored, for each";
    size_t stored = 0;
    for (const std::string& name : added)
        stored += ledger.holds(name);
    EXPECT_GE(stored, 10u) << "names not found since make room for most names stored";

    // Every name found between inserts: the new name is the one not stored.
    for (int step = 0; step < 40; ++step) {
        SCOPED_TRACE("step " + std::to_string(step) + " with every name found");
        std::string name = serialName(serial++);
        ledger.insert(name, static_cast<int32_t>(serial % 1000));
        ASSERT_EQ(ledger.check(), std::vector<std::string> { name }) << "a name found since gave way";
    }
    // Unless it must be stored (a name whose walk spent the budget): then
    // one name gives way for it, found or not.
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE("step " + std::to_string(step) + " of a name that must be stored");
        std::string name = serialName(serial++);
        ASSERT_TRUE(cache.insert(name, MatchCache::hashOf(name), 7, true));
        ledger.believe(name, 7);
        std::vector<std::string> gone = ledger.check();
        ASSERT_EQ(gone.size(), 1u);
        EXPECT_NE(gone[0], name) << "the name that must be stored was not";
    }

    // New names only, the old ones no longer found: within a few turns of
    // the cache's size, the new names hold most of it.
    uint32_t firstNew = serial;
    for (size_t step = 0; step < 4 * MatchCache::maxEntries; ++step, ++serial)
        ledger.insert(serialName(serial), static_cast<int32_t>(serial % 1000));
    ledger.check();
    size_t fresh = 0;
    for (uint32_t at = firstNew; at < serial; ++at)
        fresh += ledger.holds(serialName(at));
    EXPECT_GE(fresh, MatchCache::maxEntries / 2) << "the names no longer found kept their places";

    // A long churn: groups fill and empty, names pass full groups and give way.
    for (int step = 0; step < 150000; ++step, ++serial)
        ledger.insert(serialName(serial), static_cast<int32_t>(serial % 1000));
    ledger.check();
    EXPECT_EQ(ledger.held(), MatchCache::maxEntries);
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

// Names too long for an entry share what the table leaves of the bytes:
// when one more would pass that, long names give way (one at a time, as many
// as make room) and no short name does; the bytes held never pass the bound.
// Each insert past the bound is checked, and every thousandth before it.
TEST(MatchCache, PastTheByteBoundLongNamesGiveWay)
{
    const struct {
        const char* what;
        std::vector<size_t> lengths; // long names of these lengths, in turn
    } cases[] = {
        { "names of 100 bytes", { 100 } },
        { "names of 64 KiB", { size_t { 64 } << 10 } },
        { "the longest names kept", { MatchCache::maxLongNameBytes } },
        { "mixed lengths", { 3000, 200000, 70000, MatchCache::maxLongNameBytes, 1500, MatchCache::inlineBytes + 1 } },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        MatchCache cache;
        Ledger ledger(cache);
        for (uint32_t serial = 0; serial < 2000; ++serial)
            ledger.insert(serialName(serial), 1);
        size_t pastTheBound = 0;
        for (size_t stored = 0; pastTheBound < 100; ++stored) {
            size_t length = row.lengths[stored % row.lengths.size()];
            std::string name = longName(length, stored);
            bool room = ledger.longBytes() + length <= MatchCache::maxLongBytes;
            ledger.insert(name, static_cast<int32_t>(stored % 1000));
            if (room && stored % 1000 != 0)
                continue;
            pastTheBound += room ? 0 : 1;
            std::vector<std::string> gone = ledger.check();
            ASSERT_EQ(room, gone.empty()) << "after " << stored << " long names: long names give way only for room";
            for (const std::string& lost : gone)
                ASSERT_GT(lost.size(), MatchCache::inlineBytes) << "a short name gave way";
            ASSERT_LE(ledger.longBytes(), MatchCache::maxLongBytes);
            ASSERT_TRUE(answer(cache, name)) << "the long name stored";
        }
    }
}

// At the byte bound, a long name found since the clock last passed it
// keeps its place while long names that were not give way.
TEST(MatchCache, PastTheByteBoundALongNameFoundSinceKeepsItsPlace)
{
    MatchCache cache;
    Ledger ledger(cache);
    const size_t length = size_t { 64 } << 10;
    std::string kept = longName(length, 0);
    ledger.insert(kept, 1);
    uint32_t serial = 1;
    for (; ledger.longBytes() + length <= MatchCache::maxLongBytes; ++serial)
        ledger.insert(longName(length, serial), 2);
    for (int step = 0; step < 200; ++step, ++serial) {
        SCOPED_TRACE("step " + std::to_string(step) + " past the bound");
        ASSERT_TRUE(answer(cache, kept)) << "the long name found before each insert gave way";
        ledger.insert(longName(length, serial), 2);
    }
    EXPECT_EQ(ledger.check().size(), 200u) << "one long name gave way for each";
}

// Long names are remembered as short ones are: each length class of their
// storage (in the entry, an allocation of their own, up to the longest kept)
// answers for exactly its bytes, and a name differing in its first, middle
// or last byte is another name. Longer ones are never stored.
TEST(MatchCache, LongNamesAreRememberedByTheirWholeBytes)
{
    const struct {
        const char* what;
        size_t length;
        bool kept;
    } cases[] = {
        { "the longest name held in its entry", MatchCache::inlineBytes, true },
        { "one byte longer: an allocation of its own", MatchCache::inlineBytes + 1, true },
        { "longer than memcmp takes over at", 1025, true },
        { "64 KiB and a few bytes", (size_t { 64 } << 10) + 3, true },
        { "the longest name kept", MatchCache::maxLongNameBytes, true },
        { "one byte longer: never stored", MatchCache::maxLongNameBytes + 1, false },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.what) + ", " + std::to_string(row.length) + " bytes");
        std::string stored = longName(row.length, 1);
        MatchCache cache;
        store(cache, stored, 7);
        store(cache, "short", 4);
        int32_t position = 99;
        EXPECT_EQ(answer(cache, stored), row.kept ? std::optional<int32_t>(7) : std::nullopt);
        EXPECT_EQ(cache.findLast(stored, position), row.kept) << "the last found, got outcome " << position;
        EXPECT_EQ(cache.size(), row.kept ? 2u : 1u);
        for (size_t at : { size_t { 0 }, row.length / 2, row.length - 1 }) {
            SCOPED_TRACE("byte " + std::to_string(at) + " differs");
            std::string other = stored;
            other[at] = '#';
            EXPECT_FALSE(cache.findLast(other, position)) << "got outcome " << position;
            EXPECT_EQ(answer(cache, other), std::nullopt);
        }
        EXPECT_EQ(answer(cache, "short"), 4) << "the short name is kept beside it";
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

// clear() forgets every name, short and long, the last found too, and lets
// go of the long names' bytes; names stored after it answer as before.
TEST(MatchCache, ClearForgetsEveryName)
{
    MatchCache cache;
    std::vector<std::string> names;
    for (uint32_t serial = 0; serial < 5000; ++serial)
        names.push_back(serial % 5 ? serialName(serial) : longName(100 + serial % 50, serial));
    for (size_t i = 0; i < names.size(); ++i)
        store(cache, names[i], static_cast<int32_t>(i));
    size_t tableBytes = cache.bytesHeld();
    for (size_t i = 0; i < names.size(); i += 5)
        tableBytes -= names[i].size();
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.bytesHeld(), tableBytes) << "the long names' bytes are let go";
    int32_t position = 99;
    EXPECT_FALSE(cache.findLast(names.back(), position));
    for (const std::string& name : names)
        ASSERT_EQ(answer(cache, name), std::nullopt) << "a name of " << name.size() << " bytes";
    for (size_t i = 0; i < names.size(); i += 7)
        store(cache, names[i], static_cast<int32_t>(i + 1));
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(answer(cache, names[i]), i % 7 ? std::nullopt : std::optional<int32_t>(static_cast<int32_t>(i + 1)));
}

} // namespace
