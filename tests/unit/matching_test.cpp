// Matching against the filter's own table: for every reading the winner must
// be the first key in the table's real iteration order that fully matches
// the asset name with an ordinary ECMAScript regular expression. The answer
// is computed here with std::regex and compared with what the pass did.
#include <gtest/gtest.h>

#include <regex>

#include "host_support.h"
#include "tolvane.h"

namespace {

using harness::LogCapture;
using harness::LogLine;
using harness::makeReading;
using harness::Rules;
using harness::ruleValue;
namespace expect = harness::expect;

struct Built {
    explicit Built(const std::string& category)
        : config("stage", category)
        , filter("tolvane", config, nullptr, nullptr)
    {
    }
    ConfigCategory config;
    TolvaneFilter filter;
};

// Each rule's group is its tag, so a hint names the rule it came from.
Rules tagged(const std::vector<std::string>& keys)
{
    Rules rules;
    for (size_t i = 0; i < keys.size(); ++i)
        rules.push_back({ keys[i], ruleValue("r" + std::to_string(i), "", "", "") });
    return rules;
}

// The key that must win for the asset, or null: the first of the table's
// own order that matches in full.
const HintTable::value_type* expectedWinner(const TolvaneFilter& filter, const std::string& asset)
{
    for (const auto& entry : filter.getHintTable()) {
        if (std::regex_match(asset, std::regex(entry.first, std::regex::ECMAScript)))
            return &entry;
    }
    return nullptr;
}

// Runs the assets through the reading-level pass and checks each one's
// datapoint and messages against the first matching key.
void checkAgainstTableOrder(TolvaneFilter& filter, const std::vector<std::string>& assets)
{
    std::vector<Reading*> in;
    for (const std::string& asset : assets)
        in.push_back(makeReading(asset));
    std::vector<Reading*> out;
    LogCapture log;
    filter.ingest(&in, out);
    EXPECT_TRUE(in.empty());
    ASSERT_EQ(out.size(), assets.size());

    std::vector<LogLine> expected;
    for (size_t i = 0; i < assets.size(); ++i) {
        SCOPED_TRACE("asset '" + assets[i] + "'");
        EXPECT_EQ(out[i]->getAssetName(), assets[i]);
        const HintTable::value_type* winner = expectedWinner(filter, assets[i]);
        std::vector<std::string> hints = harness::tolvanes(*out[i]);
        if (!winner) {
            EXPECT_TRUE(hints.empty());
            expected.push_back(expect::unmatched(assets[i]));
            continue;
        }
        const HintValues& values = winner->second;
        std::string text = harness::hintText(values.group, values.messageType, values.edgeNode, values.device);
        EXPECT_EQ(hints, std::vector<std::string> { text }) << "winner '" << winner->first << "'";
        expected.push_back(expect::matched(winner->first, assets[i], values.group, values.edgeNode, values.device));
        expected.push_back(expect::tagged(text));
    }
    EXPECT_EQ(log.lines(), expected);
    for (Reading* reading : out)
        delete reading;
}

// Plain names and patterns that overlap on the same assets, so that the
// table's order decides between them.
const std::vector<std::string> overlappingKeys { "pump1", "pump.", "p.*", ".*1", "pump[0-9]", "(pump|tank)1", "pump1|x",
    "tank1", "tank", "tank.", ".*", "valve", "valve2", "va(l)ve\\d", "", "x", "p", "pu" };
const std::vector<std::string> overlappingAssets { "pump1", "pump2", "tank1", "tank", "tankX", "valve", "valve2", "x",
    "", "p", "pu", "pump", "zzz", "pump1" };

TEST(Matching, FirstKeyInTheTablesOwnOrderWins)
{
    // Subsets and rotations give differing tables and orders.
    for (size_t start = 0; start < overlappingKeys.size(); start += 3) {
        for (size_t count : { 2u, 5u, 9u, 18u }) {
            std::vector<std::string> keys;
            for (size_t i = 0; i < count; ++i)
                keys.push_back(overlappingKeys[(start + i) % overlappingKeys.size()]);
            std::string label;
            for (const std::string& key : keys)
                label += "'" + key + "' ";
            SCOPED_TRACE(label);
            Logger::getLogger()->setMinLevel(Logger::Level::Error);
            Built built(harness::categoryText(tagged(keys)));
            checkAgainstTableOrder(built.filter, overlappingAssets);
            // Remembered outcomes give the same answers the second time.
            checkAgainstTableOrder(built.filter, overlappingAssets);
        }
    }
    Logger::getLogger()->setMinLevel(Logger::Level::Info);
}

// A reconfigured table is refilled in place, so its order also depends on
// what it held before; the pass must follow the order it has now.
TEST(Matching, FirstKeyWinsAfterEveryReconfiguration)
{
    Logger::getLogger()->setMinLevel(Logger::Level::Error);
    Built built(harness::categoryText(tagged(overlappingKeys)));
    checkAgainstTableOrder(built.filter, overlappingAssets);
    std::vector<std::vector<std::string>> steps { { "pump1", ".*", "p.*" }, { ".*1", "pump1", "tank1", "valve2" }, {},
        { "x" }, overlappingKeys, { "p.*", "pump." } };
    for (const auto& keys : steps) {
        SCOPED_TRACE("reconfigured with " + std::to_string(keys.size()) + " keys");
        built.filter.reconfigure(harness::categoryText(tagged(keys)));
        checkAgainstTableOrder(built.filter, overlappingAssets);
    }
    Logger::getLogger()->setMinLevel(Logger::Level::Info);
}

// One key per filter: whatever way the filter matches, its answer must be
// that of an ordinary full ECMAScript match.
TEST(Matching, AnswersEqualAnOrdinaryFullMatch)
{
    const struct {
        const char* key;
        std::vector<std::string> assets;
    } cases[] = {
        { "pump", { "pump", "pump1", "Pump", "" } },
        { "a|ab", { "a", "ab", "abc" } },
        { "(a|)*b", { "b", "aab", "aaa" } },
        { "(?:a*)*b", { "b", "aaab", "aaaa" } },
        { "(a*)+", { "", "aaa", "b" } },
        { "a*?b", { "aab", "b", "ba" } },
        { "(?=.*1).*", { "pump1", "pump" } },
        { "(?!tank).*", { "tank1", "pump1", "tan" } },
        { "\\bpump\\b", { "pump", "pumpx" } },
        { ".*\\B.*", { "ab", "a" } },
        { "[^a]+", { "bcd", "bad" } },
        { "\\w+\\s\\d+", { "pump 12", "pump12", "pump  1" } },
        { "[[:upper:]][[:lower:]]+", { "Pump", "pump", "PUMP" } },
        { "a.c",
            { "abc", "a\nc", "a\rc",
                "a\x01"
                "c" } },
        { "caf.", { "caf\xc3\xa9", "cafe" } },
        { "caf\xc3\xa9", { "caf\xc3\xa9", "cafe" } },
        { "^a$", { "a", "aa" } },
        { "a{2,3}", { "a", "aa", "aaa", "aaaa" } },
        { "(a)\\1", { "aa", "ab", "a" } },
        { "(\\w+)-\\1", { "pump-pump", "pump-tank" } },
        { "(a|b)\\1+", { "aaa", "abab", "bb" } },
        { "[a-c]+", { "abc", "abd" } },
        { "\\x41\\u0042", { "AB", "ab" } },
        { "\\.\\*", { ".*", "ab" } },
        { "a/b#c\\+", { "a/b#c+", "a/b#cc" } },
        { "", { "", "a" } },
        { "()", { "", "a" } },
    };
    Logger::getLogger()->setMinLevel(Logger::Level::Error);
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string("key '") + row.key + "'");
        Built built(harness::categoryText(tagged({ row.key })));
        ASSERT_EQ(built.filter.getHintTable().size(), 1u);
        checkAgainstTableOrder(built.filter, row.assets);
    }
    Logger::getLogger()->setMinLevel(Logger::Level::Info);
}

} // namespace
