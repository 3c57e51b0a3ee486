// Compiled rules on their own: load() fills the table and rebuilds the index,
// the cache and the hint forms from it; firstMatch() is the first key in
// table order that matches the whole name, asked once or many times, in runs
// or interleaved, until the rules change; a category without "hints" changes
// nothing, and an exception from loading leaves the rest describing what was
// stored before it.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "compiled_rules.h"
#include "config_category.h"
#include "host_support.h"
#include "reference_matcher.h"

namespace {

using harness::LogCapture;
using harness::Rules;
using harness::ruleValue;

struct Loaded {
    explicit Loaded(const std::string& category)
        : config("stage", category)
    {
        LogCapture quiet(Logger::Level::Error);
        loaded = rules.load(config, "tolvane");
    }
    ConfigCategory config;
    CompiledRules rules;
    bool loaded = false;
};

// Each rule's group is its key, so a form names the rule it came from.
Rules rulesFor(const std::vector<std::string>& keys)
{
    Rules rules;
    for (const std::string& key : keys)
        rules.push_back({ key, ruleValue(key, "DDATA", "e", "${ASSET}") });
    return rules;
}

// The key firstMatch() chose, or "" for none.
std::string chosen(CompiledRules& rules, const std::string& name)
{
    int32_t position = rules.firstMatch(name);
    if (position == CompiledRules::noMatch)
        return "";
    return rules.key(position);
}

// The key a plain walk over the table chooses, or "".
std::string walked(const HintTable& table, const std::string& name)
{
    reference::ReferenceMatcher reference(table);
    const HintTable::value_type* winner = reference.winner(name);
    return winner ? winner->first : "";
}

TEST(CompiledRules, FirstMatchIsTheFirstKeyInTableOrderAskedOnceOrAgain)
{
    Loaded loaded(harness::categoryText(
        rulesFor({ "pump1", "pump[0-9]+", "pump.*", "(a|b)\\1x", "tank_[a-z]+_level", ".*-temperature" })));
    ASSERT_TRUE(loaded.loaded);
    ASSERT_EQ(loaded.rules.size(), 6u);
    const std::string longName = std::string(MatchCache::inlineBytes - 11, 'k') + "-temperature";
    const std::string longestKept = std::string(MatchCache::inlineBytes - 12, 'k') + "-temperature";
    const std::vector<std::string> names { "pump1", "pump12", "pumpA", "pump", "aax", "abx", "tank_oil_level",
        "tank__level", "A1-temperature", "", longName, longestKept, "x" };
    // Each name alone, each one twice in a run, and all of them again in
    // another order: the cache's answers are the walk's.
    std::vector<std::string> asked;
    for (const std::string& name : names) {
        asked.push_back(name);
        asked.push_back(name);
    }
    asked.insert(asked.end(), names.rbegin(), names.rend());
    asked.insert(asked.end(), names.begin(), names.end());
    for (const std::string& name : asked) {
        SCOPED_TRACE("name '" + name.substr(0, 20) + "' of " + std::to_string(name.size()) + " bytes");
        EXPECT_EQ(chosen(loaded.rules, name), walked(loaded.rules.table(), name));
    }
}

// The match cache stores a name at its second sighting, and the capture
// cache its groups then too, for a key that has groups: each letter asks for
// a name; the groups are the name's own at every sighting.
TEST(CompiledRules, ANameIsRememberedFromItsSecondSighting)
{
    const std::string category
        = harness::categoryText({ { "([a-z]+)-([0-9]+)", ruleValue("$1", "DDATA", "$2", "${ASSET}") },
            { "plain", ruleValue("p", "DDATA", "e", "d") } });
    // Names that the key with groups takes, one the plain key takes, and one no key takes.
    const std::map<char, std::string> names { { 'a', "pump-1" }, { 'b', "tank-22" }, { 'c', "valve-333" },
        { 'p', "plain" }, { 'z', "Z" } };
    const struct {
        const char* what;
        const char* asked;
        size_t cached;
        size_t captured;
    } cases[] = {
        { "a name seen once is not stored", "a", 0, 0 },
        { "its second sighting stores it, with its groups", "aa", 1, 1 },
        { "with other names between", "abca", 1, 1 },
        { "each name at its own second sighting", "abcabc", 3, 3 },
        { "a third sighting stores nothing more", "aaaba", 1, 1 },
        { "names whose key has no groups, or that no key takes, have no groups stored", "pzpzaa", 3, 1 },
        { "names seen once each", "abcpz", 0, 0 },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        Loaded loaded(category);
        ASSERT_TRUE(loaded.loaded);
        for (size_t i = 0; row.asked[i]; ++i) {
            const std::string& name = names.at(row.asked[i]);
            SCOPED_TRACE("name '" + name + "', ask " + std::to_string(i));
            int32_t position = loaded.rules.firstMatch(name);
            ASSERT_EQ(position == CompiledRules::noMatch ? "" : loaded.rules.key(position),
                walked(loaded.rules.table(), name));
            if (position == CompiledRules::noMatch || loaded.rules.groups(position) == 0)
                continue;
            const regex_engine::Captures* groups = loaded.rules.captures(position, name);
            ASSERT_NE(groups, nullptr);
            size_t dash = name.find('-');
            EXPECT_EQ(name.substr((*groups)[0].start, (*groups)[0].length), name.substr(0, dash));
            EXPECT_EQ(name.substr((*groups)[1].start, (*groups)[1].length), name.substr(dash + 1));
        }
        EXPECT_EQ(loaded.rules.cachedNames(), row.cached);
        EXPECT_EQ(loaded.rules.capturedNames(), row.captured);
    }
}

// Every key that matches a name, in try order: the one that applies comes
// first, and the walk over all the keys agrees with each key alone.
TEST(CompiledRules, EveryMatchIsEachMatchingKeyInTryOrder)
{
    Loaded loaded(harness::categoryText(rulesFor({ "pump1", "pump[0-9]+", "pump.*", "tank.*", "(p)u\\1?mp1" })));
    ASSERT_TRUE(loaded.loaded);
    for (const std::string name : { "pump1", "pump12", "pump", "tank", "valve", "" }) {
        SCOPED_TRACE("name '" + name + "'");
        std::vector<std::string> expected;
        for (const auto& [key, values] : loaded.rules.table()) {
            const HintTable one { { key, values } };
            if (reference::ReferenceMatcher(one).winner(name))
                expected.push_back(key);
        }
        std::vector<std::string> every;
        for (int32_t position : loaded.rules.everyMatch(name))
            every.push_back(loaded.rules.key(position));
        EXPECT_EQ(every, expected);
        EXPECT_EQ(chosen(loaded.rules, name), expected.empty() ? "" : expected.front());
    }
}

// A quiet instance tries keys as a loud one does but keeps the matchers'
// once-per-key warnings to itself, through a reload as well.
TEST(CompiledRules, AQuietInstanceLogsNoWarningOfItsMatchers)
{
    const std::string category = harness::categoryText(rulesFor({ "(a)\\1.*" }));
    const std::string tooLong = "aa" + std::string(KeyMatcher::backtrackingNameLimit, 'b');
    for (bool quiet : { false, true }) {
        SCOPED_TRACE(quiet ? "quiet" : "loud");
        ConfigCategory config("stage", category);
        CompiledRules rules;
        rules.setQuiet(quiet);
        {
            LogCapture loading(Logger::Level::Error);
            ASSERT_TRUE(rules.load(config, "tolvane"));
            ASSERT_TRUE(rules.load(config, "tolvane"));
        }
        LogCapture log(Logger::Level::Warn);
        EXPECT_EQ(rules.firstMatch(tooLong), CompiledRules::noMatch);
        EXPECT_EQ(rules.firstMatch("aab"), 0);
        EXPECT_EQ(log.lines().size(), quiet ? 0u : 1u);
    }
}

// Names that differ in one byte, asked one after the other (the last-name
// shortcut) and again (the table): each gets its own answer, at every length
// class of the cache's compare.
TEST(CompiledRules, NamesAlikeButForOneByteGetTheirOwnKeys)
{
    const struct {
        const char* what;
        std::string hinted; // a key of its own
        std::string other; // matches no key
    } cases[] = {
        { "1-8 bytes, the middle byte", "pAb", "pBb" },
        { "1-8 bytes, a word's first half", "ab-c1", "xb-c1" },
        { "9-16 bytes, the word before the last", "A1-temperature", "B1-temperature" },
        { "9-16 bytes, the last byte", "A1-temperature", "A1-temperaturf" },
        { "17-24 bytes, the second word", "boiler-01-north-temp", "boiler-0X-north-temp" },
        { "past 24 bytes, the third word", "site-a/line-4/pump-7/pressure", "site-a/line-4/pumq-7/pressure" },
        { "past 24 bytes, the first word", "site-a/line-4/pump-7/pressure", "Site-a/line-4/pump-7/pressure" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        Loaded loaded(harness::categoryText(rulesFor({ row.hinted })));
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(chosen(loaded.rules, row.hinted), row.hinted);
            EXPECT_EQ(chosen(loaded.rules, row.other), "");
        }
        EXPECT_EQ(chosen(loaded.rules, row.other), "") << "asked twice in a run";
    }
}

TEST(CompiledRules, FormsFollowTheIndexOrder)
{
    Loaded loaded(harness::categoryText(rulesFor({ "b.*", "a", "c[0-9]" })));
    ASSERT_EQ(loaded.rules.size(), 3u);
    for (int32_t position = 0; position < 3; ++position) {
        const std::string& key = loaded.rules.key(position);
        SCOPED_TRACE(key);
        const HintForm& form = loaded.rules.form(position);
        EXPECT_EQ(std::string(form.key), key);
        EXPECT_EQ(std::string(form.group), key);
        EXPECT_EQ(std::string(form.device), "${ASSET}");
    }
}

// Loading again replaces every answer remembered, and a category without
// "hints" keeps the rules and the answers as they were.
TEST(CompiledRules, AnswersFollowTheRulesLoadedLast)
{
    CompiledRules rules;
    const std::vector<std::string> names { "pump1", "tank2", "pump1", "valve" };
    const struct {
        const char* what;
        std::string category;
        bool loads;
        std::vector<std::string> keys; // for each name, the key that applies
    } steps[] = {
        { "first rules", harness::categoryText(rulesFor({ "pump.*" })), true, { "pump.*", "", "pump.*", "" } },
        { "replaced", harness::categoryText(rulesFor({ "tank.*", "valve" })), true, { "", "tank.*", "", "valve" } },
        { "no hints item: kept", harness::categoryWithoutHints(), false, { "", "tank.*", "", "valve" } },
        { "emptied", harness::categoryText({}), true, { "", "", "", "" } },
        { "the first ones again", harness::categoryText(rulesFor({ "pump.*" })), true, { "pump.*", "", "pump.*", "" } },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ConfigCategory config("stage", step.category);
        {
            LogCapture quiet(Logger::Level::Error);
            EXPECT_EQ(rules.load(config, "tolvane"), step.loads);
        }
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(chosen(rules, names[i]), step.keys[i]) << names[i];
    }
}

// A "hints" item that is no kvlist throws once the table is cleared: the
// exception passes on, and no answer remembered from before outlives it.
TEST(CompiledRules, AnExceptionFromLoadingLeavesNoStaleAnswer)
{
    Loaded loaded(harness::categoryText(rulesFor({ "pump.*" })));
    ASSERT_EQ(chosen(loaded.rules, "pump1"), "pump.*");
    ConfigCategory broken("stage", R"({"hints":{"value":"[1,2]"},"enable":{"value":"true"}})");
    {
        LogCapture quiet(Logger::Level::Error);
        EXPECT_THROW(loaded.rules.load(broken, "tolvane"), ConfigCategoryError);
    }
    EXPECT_TRUE(loaded.rules.table().empty());
    EXPECT_EQ(loaded.rules.size(), 0u);
    EXPECT_EQ(loaded.rules.firstMatch("pump1"), CompiledRules::noMatch);
}

// A reading costs at most one work budget, however many keys its name meets:
// ten keys of a hundred lookaheads each on a name of 64 KiB spend it on the
// first key tried, whose warning says so; the others are not tried, and the
// reading gets no key, though a later key matches it. The same keys answer
// a short name, and each key on its own (everyMatch) has a budget of its own.
TEST(CompiledRules, AReadingSpendsOneBudgetWhateverItsKeys)
{
    std::string lookaheads;
    for (int i = 0; i < 100; ++i)
        lookaheads += "(?=.*a)";
    std::vector<std::string> keys;
    for (int i = 0; i < 10; ++i)
        keys.push_back(lookaheads + ".*" + std::string(static_cast<size_t>(i), 'a') + "a*");
    keys.push_back("a+b?");
    Loaded loaded(harness::categoryText(rulesFor(keys)));
    ASSERT_TRUE(loaded.loaded);
    const std::string name(65536, 'a');
    // In table order, the first of the lookahead keys spends the budget if it
    // comes before "a+b?"; the test needs that order.
    int32_t dfaKey = -1;
    for (int32_t position = 0; position < static_cast<int32_t>(loaded.rules.size()); ++position) {
        if (loaded.rules.key(position) == "a+b?")
            dfaKey = position;
    }
    ASSERT_GT(dfaKey, 0) << "the DFA key should not come first in this table";
    LogCapture log(Logger::Level::Warn);
    EXPECT_EQ(loaded.rules.firstMatch(name), CompiledRules::noMatch);
    EXPECT_EQ(loaded.rules.cachedNames(), 1u) << "a name that spent the budget is stored at its first sighting";
    ASSERT_EQ(log.lines().size(), 1u) << "one key spends the budget; no other is tried";
    EXPECT_NE(log.lines()[0].message.find("the reading had spent the 268435456 steps of work that one reading may "
                                          "take, so no key after it is tried either"),
        std::string::npos)
        << log.lines()[0].message;
    EXPECT_NE(log.lines()[0].message.find("'" + loaded.rules.key(0) + "'"), std::string::npos)
        << "the first key in table order is the one warned of";
    log.clear();
    EXPECT_EQ(loaded.rules.firstMatch(name), CompiledRules::noMatch) << "remembered for the name";
    EXPECT_EQ(log.lines().size(), 0u) << "once per key";
    std::vector<int32_t> expected;
    for (int32_t position = 0; position < static_cast<int32_t>(loaded.rules.size()); ++position) {
        if (std::regex_match("aaab", std::regex(loaded.rules.key(position))))
            expected.push_back(position);
    }
    ASSERT_GE(expected.size(), 2u);
    EXPECT_EQ(loaded.rules.everyMatch("aaab"), expected) << "each key with its own budget";
    EXPECT_EQ(chosen(loaded.rules, "aaaa"), walked(loaded.rules.table(), "aaaa")) << "a short name is answered";
}

// The keys matched together in one pass share the reading's budget too: a
// pass that spends it is warned of once, and no key after it is tried.
TEST(CompiledRules, TheKeysMatchedInOnePassSpendTheOneBudget)
{
    Loaded loaded(harness::categoryText(rulesFor({ "[ab]*a[ab]{999}", "a[ab]*c" })));
    ASSERT_TRUE(loaded.loaded);
    std::string name = "a";
    uint32_t bits = 2027;
    while (name.size() < 131072) {
        bits = bits * 1103515245u + 12345u;
        name += (bits >> 16) & 1 ? 'a' : 'b';
    }
    LogCapture log(Logger::Level::Warn);
    EXPECT_EQ(loaded.rules.firstMatch(name), CompiledRules::noMatch);
    name[1] = name[1] == 'a' ? 'b' : 'a';
    EXPECT_EQ(loaded.rules.firstMatch(name), CompiledRules::noMatch) << "another name that spends it";
    ASSERT_EQ(log.lines().size(), 1u) << "the pass's warning alone, once";
    EXPECT_NE(log.lines()[0].message.find("against the 1 keys matched in one pass, the first of them "
                                          "'[ab]*a[ab]{999}', was given up: the reading had spent"),
        std::string::npos)
        << log.lines()[0].message;
    log.clear();
    std::string other = name;
    other.back() = other.back() == 'a' ? 'b' : 'a';
    EXPECT_EQ(loaded.rules.firstMatch(other), CompiledRules::noMatch);
    EXPECT_EQ(log.lines().size(), 0u) << "another name that spends the budget in the pass: said once already";
}

} // namespace
