// The key index against the reference matcher, over many table orders: plain
// keys equal to names, keys filed under a run of four bytes that names hold
// several of (in either order), keys filed by their opening, unfiled keys
// and back-reference keys. firstMatch must give the reference's position for
// every name, and a back-reference key must be tried (and warn) on every name
// beyond its bound, whatever the name holds. Plain keys are found, and
// names that are none of them are not, at every size of their table.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>

#include "host_support.h"
#include "key_index.h"
#include "random_choice.h"
#include "reference_matcher.h"
#include "watchdog.h"

namespace {

using harness::LogCapture;
using harness::LogLine;
using reference::ReferenceMatcher;
namespace expect = harness::expect;

// Bucket counts that give the same keys different iteration orders; 0 keeps
// the order the insertions left.
const size_t bucketCounts[] = { 0, 3, 7, 16, 61, 256 };

// A table of the keys, inserted in the given order and rehashed.
HintTable tableOf(const std::vector<std::string>& keys, const std::vector<size_t>& insertion, size_t buckets)
{
    HintTable table;
    for (size_t i : insertion)
        table.emplace(keys[i], HintValues { "g" + std::to_string(i), "m", "e", "d" });
    if (buckets)
        table.rehash(buckets);
    return table;
}

std::string tableText(const HintTable& table)
{
    std::string text;
    for (const auto& entry : table)
        text += (text.empty() ? "'" : ", '") + entry.first + "'";
    return text;
}

// Compares the index with the reference on every name; returns the number
// of names they disagree on, reporting the first few.
size_t disagreements(const HintTable& table, const std::vector<std::string>& names)
{
    KeyIndex index;
    index.build(table);
    ReferenceMatcher reference(table);
    size_t count = 0;
    for (const std::string& name : names) {
        int32_t expected = reference.firstMatch(name);
        int32_t got = index.firstMatch(name);
        if (got != expected && ++count <= 5) {
            auto keyAt = [&](int32_t position) {
                return position == KeyIndex::noMatch ? std::string("no key")
                                                     : "'" + reference.entry(position).first + "'";
            };
            ADD_FAILURE() << "name '" << name.substr(0, 60) << "' (" << name.size() << " bytes) in table ["
                          << tableText(table) << "]: expected " << keyAt(expected) << ", got " << keyAt(got);
        }
    }
    return count;
}

// The cases the run and opening filings and the plain-key bound are easiest
// to get wrong on, in every insertion order and several bucket counts, so
// that each key comes first, between and last in some table:
// - a name holding the runs of two keys, the later run belonging to the
//   earlier key;
// - a name equal to a plain key, with a run-filed key that matches it before
//   the plain key and another run-filed key after it;
// - names that open with the openings of several keys, of different lengths,
//   two of them sharing the length they are filed under.
TEST(KeyIndex, RunFiledKeysAndPlainKeysInEveryOrder)
{
    const struct {
        const char* what;
        std::vector<std::string> keys;
        std::vector<std::string> names;
    } cases[] = {
        { "two runs in one name", { ".*wxyz", ".*abcd.*", "[a-z]*bcdw.*" },
            { "abcdwxyz", "wxyzabcd", "abcd", "wxyz", "abcdbcdw", "bcdwabcd", "xabcdwxyz", "abcdwxy" } },
        { "a plain key among run-filed keys", { ".*abcd.*", "abcdwxyz", "[a-z]*pqrs.*" },
            { "abcdwxyz", "abcdpqrs", "pqrsabcd", "abcd", "xwxyz", "abcdwxy", std::string(300, 'x') + "abcdwxyz" } },
        { "openings of several lengths and a plain key among them", { "ab.*", "abcd", "abcdefghijklmnop(q|r).*" },
            { "ab", "abcd", "abcdx", "abcdefghijklmnopq", "abcdefghijklmnopr", "abcdefghijklmnop", "abcdefghijklmno",
                "a", "" } },
        { "two openings past the filed length that share what they are filed under",
            { "abcdefghijklmnop(q|r).*", "abcdefghijklmnopq[0-9]?", "abcdefghijklmnopqr" },
            { "abcdefghijklmnopq", "abcdefghijklmnopq7", "abcdefghijklmnopqr", "abcdefghijklmnopr",
                "abcdefghijklmnop" } },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        std::vector<size_t> insertion(row.keys.size());
        std::iota(insertion.begin(), insertion.end(), 0);
        std::set<std::vector<std::string>> orders;
        do {
            for (size_t buckets : bucketCounts) {
                HintTable table = tableOf(row.keys, insertion, buckets);
                std::vector<std::string> order;
                for (const auto& entry : table)
                    order.push_back(entry.first);
                orders.insert(order);
                EXPECT_EQ(disagreements(table, row.names), 0u);
            }
        } while (std::next_permutation(insertion.begin(), insertion.end()));
        size_t every = 1;
        for (size_t n = 2; n <= row.keys.size(); ++n)
            every *= n;
        EXPECT_EQ(orders.size(), every) << "every order of the keys must have been tried";
    }
}

// Names are joined from four-byte words and a little filler, so that a name
// holds the runs of several keys; keys are built from the same words.
class Generator : public harness::RandomChoice {
public:
    using RandomChoice::RandomChoice;

    const std::string& word()
    {
        static const std::vector<std::string> words { "abcd", "wxyz", "bcdw", "dwxy", "pqrs", "abab", "zzzz" };
        return pick(words);
    }

    std::string name()
    {
        static const std::vector<std::string> fillers { "", "", "a", "z", "-", "qq", "\xc3\xa9" };
        std::string text = pick(fillers);
        for (size_t count = 1 + below(3); count > 0; --count)
            text += word() + pick(fillers);
        // Some beyond the length up to which names are looked up by each run
        // they hold.
        if (chance(0.1))
            text = std::string(250 + below(20), pick(fillers).empty() ? 'z' : 'a') + text;
        return text;
    }

    // A key whose every match holds a run of four bytes or more, with no
    // known first byte: filed under the run's last four bytes.
    std::string runKey()
    {
        std::string run = chance(0.3) ? word() + word().substr(0, below(4)) : word();
        switch (below(6)) {
        case 0:
            return ".*" + run + ".*";
        case 1:
            return ".*" + run;
        case 2:
            return "[a-z-]*" + run + "[a-z]*";
        case 3:
            return "(a|z|qq)?" + run + ".*";
        case 4:
            return ".*" + run + ".*" + word();
        default:
            return ".*" + run + "(a|z)?";
        }
    }

    // Any other pattern: a known first byte, no literal at all, or a
    // back-reference.
    std::string otherKey()
    {
        static const std::vector<std::string> keys { "a.*", "abcd[a-z]*", "w.*z", "z+.*", ".*", "[a-z]+", "(ab|cd)*.*",
            ".*(wxyz|pqrs)", "(a)\\1.*", "z((z)\\2).*", ".*abcd((a)\\2)?.*" };
        return pick(keys);
    }
};

// Keys and names for one table: plain keys taken from the names (some of
// them long), run-filed keys and a few others.
void makeTable(Generator& random, std::vector<std::string>& keys, std::vector<std::string>& names)
{
    names.clear();
    for (int i = 0; i < 120; ++i)
        names.push_back(random.name());
    std::set<std::string> distinct;
    for (int i = 0; i < 8; ++i)
        distinct.insert(random.pick(names));
    for (int i = 0; i < 10; ++i)
        distinct.insert(random.runKey());
    for (int i = 0; i < 4; ++i)
        distinct.insert(random.otherKey());
    keys.assign(distinct.begin(), distinct.end());
    names.push_back("");
}

TEST(KeyIndex, FirstMatchAgreesWithTheReferenceOverManyTableOrders)
{
    for (uint32_t seed : { 1u, 2u, 3u, 20240611u }) {
        Generator random(seed);
        for (int configuration = 0; configuration < 6; ++configuration) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", configuration " + std::to_string(configuration));
            std::vector<std::string> keys;
            std::vector<std::string> names;
            makeTable(random, keys, names);
            std::vector<size_t> insertion(keys.size());
            std::iota(insertion.begin(), insertion.end(), 0);
            for (int shuffle = 0; shuffle < 4; ++shuffle) {
                std::shuffle(insertion.begin(), insertion.end(), random.engine());
                for (size_t buckets : bucketCounts)
                    ASSERT_EQ(disagreements(tableOf(keys, insertion, buckets), names), 0u);
            }
        }
    }
}

// The plain keys' table at each size it grows through, with the counts at
// the edge of each load factor: every plain key is found where it stands in
// table order, and a lookup of a name that is none of them ends and says no
// plain key matched (a pattern key beside them still answers for its names).
// A table left full would make such a lookup run on without end: the
// watchdog stops it.
TEST(KeyIndex, PlainKeysAreFoundAndOthersAreNotAsTheirTableGrows)
{
    const struct {
        const char* what;
        size_t plainKeys;
    } cases[] = {
        { "a single plain key", 1 },
        { "half of the first table", 8 },
        { "one past half of the first table", 9 },
        { "as many as the first table has slots", 16 },
        { "one more than the first table's slots", 17 },
        { "as many as the second table's slots", 32 },
        { "one more than the second table's slots", 33 },
        { "as many as the third table's slots", 64 },
        { "as many as the fourth table's slots", 128 },
        { "a thousand and twenty-four", 1024 },
        { "a thousand and twenty-five", 1025 },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.what) + ": " + std::to_string(row.plainKeys) + " plain keys");
        std::vector<std::string> keys { "z[0-9]+" };
        for (size_t i = 0; i < row.plainKeys; ++i)
            keys.push_back("k" + std::to_string(i));
        std::vector<size_t> insertion(keys.size());
        std::iota(insertion.begin(), insertion.end(), 0);
        HintTable table = tableOf(keys, insertion, 0);
        std::vector<std::string> names(keys.begin() + 1, keys.end());
        // Names that are no key, more of them than the table has slots, so
        // that every slot begins some lookup's probe.
        for (size_t i = 0; i < 4 * row.plainKeys + 64; ++i)
            names.push_back("k" + std::to_string(row.plainKeys + i));
        for (const char* other : { "", "k", "z7", "K0", "k0 " })
            names.push_back(other);
        harness::Watchdog watchdog("a lookup among plain keys", std::chrono::seconds(60));
        EXPECT_EQ(disagreements(table, names), 0u);
    }
}

// A name beyond the bound of back-reference keys does not match them, and
// each warns once; the warning is owed whatever the name begins with or
// holds, so no such key may be left out of the walk by the filing.
TEST(KeyIndex, BackReferenceKeysAreTriedOnEveryLongName)
{
    const struct {
        const char* what;
        std::string key;
        std::string shortMatch;
    } cases[] = {
        { "no known first byte", "(a)\\1.*", "aab" },
        { "a known first byte", "x((a)\\2).*", "xaab" },
        { "a known first byte and run", "xabcd(a)(\\1)", "xabcdaa" },
        { "a run of four bytes", ".*abcd((a)\\2)?.*", "zabcdz" },
    };
    const std::string beyond = std::string(KeyMatcher::backtrackingNameLimit + 1, 'y') + "abcd";
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what + std::string(": key '") + row.key + "'");
        HintTable table { { row.key, HintValues {} } };
        KeyIndex index;
        index.build(table);
        LogCapture log(Logger::Level::Warn);
        EXPECT_EQ(index.firstMatch(row.shortMatch), 0) << "a short name matches";
        EXPECT_EQ(index.firstMatch(beyond), KeyIndex::noMatch);
        EXPECT_EQ(index.firstMatch(beyond), KeyIndex::noMatch);
        EXPECT_EQ(log.lines(), (std::vector<LogLine> { expect::tooLongForBackReference(beyond.size(), row.key) }));
    }
}

} // namespace
