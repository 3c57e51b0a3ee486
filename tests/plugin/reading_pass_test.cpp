// The reading pass through plugin_ingest: full-name matching, the first key
// in table order winning, the messages with their arguments, the hand-over
// of sets and readings, the enabled switch and reconfiguration.
#include <gtest/gtest.h>

#include <algorithm>
#include <typeinfo>
#include <unordered_map>

#include "plugin_harness.h"

namespace {

using harness::categoryText;
using harness::FilterInstance;
using harness::hintText;
using harness::LogCapture;
using harness::LogLine;
using harness::makeReading;
using harness::Rules;
using harness::ruleValue;
using harness::tolvanes;
namespace expect = harness::expect;
using Lines = std::vector<LogLine>;

// A set whose destruction can be seen from the test.
struct WatchedSet : ReadingSet {
    // In the initialiser the name outside the parentheses is the member and the one inside is the
    // parameter, so the pointer is stored as passed. The flag is not set to false here; the caller
    // has to do that before handing the set over.
    WatchedSet(const std::vector<Reading*>* readings, bool* destroyed)
        : ReadingSet(readings)
        , destroyed(destroyed)
    {
    }
    // Runs also when the set is deleted through a ReadingSet pointer, since it overrides a virtual
    // destructor; that is how a delete inside the plugin reaches the flag. It writes through the
    // pointer, so the flag must outlive the set.
    ~WatchedSet() override { *destroyed = true; }
    // Borrowed from the test, which keeps the bool as a local variable.
    bool* destroyed;
};

// Each row gets a filter of its own with a single rule, so no other key and no remembered name can
// influence the answer. A match must show both in the reading and in the log, and a non-match must
// leave the reading without datapoints.
TEST(ReadingPass, KeysMatchTheWholeNameWithCaseAndTheirRegexMeaning)
{
    // Rows come mostly in pairs that differ in one respect. "temp(1)" matches "temp1" because the
    // parentheses form a group, and so does not match the literal text "temp(1)". The dot takes
    // one byte: the accented letter is two bytes, so "caf." stops one byte short of the name and
    // "caf.." covers it. "pump.1" against "pump11x" uses the dot for the first 1 and still has an
    // x left over.
    const struct {
        const char* key;
        const char* asset;
        bool matches;
    } cases[] = {
        { "pump", "pump", true },
        { "pump", "pump1", false },
        { "pump", "Pump", false },
        { "pump", "apump", false },
        { "ump", "pump", false },
        { "pump[0-9]+", "pump1", true },
        { "pump[0-9]+", "pump123", true },
        { "pump[0-9]+", "pump", false },
        { "pump[0-9]+", "pump1x", false },
        { "temp(1)", "temp1", true },
        { "temp(1)", "temp(1)", false },
        { "pump.1", "pump_1", true },
        { "pump.1", "pump.1", true },
        { "pump.1", "pump11x", false },
        { "pump\\.1", "pump_1", false },
        { "a|b", "a", true },
        { "a|b", "ab", false },
        { "^pump$", "pump", true },
        { ".*", "", true },
        { "", "", true },
        { "", "x", false },
        { "caf\xc3\xa9", "caf\xc3\xa9", true },
        { "caf.", "caf\xc3\xa9", false },
        { "caf..", "caf\xc3\xa9", true },
        { "a/b#c+", "a/b#cc", true },
        { "\\d+", "2024", true },
        { "[[:alpha:]]+", "Pump", true },
        { "(?=p)pump", "pump", true },
        { "(?!p).*", "pump", false },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string("key '") + row.key + "' asset '" + row.asset + "'");
        FilterInstance filter(categoryText({ { row.key, ruleValue("g", "DDATA", "e", "d") } }));
        // Created after the filter, so nothing logged while the rules were loading can get into
        // the exact list compared below.
        LogCapture log;
        std::vector<Reading*> readings { makeReading(row.asset) };
        ReadingSet* sent = filter.ingest(readings);
        ASSERT_NE(sent, nullptr);
        ASSERT_EQ(sent->getCount(), 1u);
        std::string text = hintText("g", "DDATA", "e", "d");
        // A match logs two messages in a fixed order, first the key with its raw arguments, then
        // the finished hint. A non-match logs one.
        if (row.matches) {
            EXPECT_EQ(tolvanes(*sent->getAllReadings()[0]), std::vector<std::string> { text });
            EXPECT_EQ(
                log.lines(), (Lines { expect::matched(row.key, row.asset, "g", "e", "d"), expect::tagged(text) }));
        } else {
            EXPECT_TRUE(sent->getAllReadings()[0]->getReadingData().empty());
            EXPECT_EQ(log.lines(), Lines { expect::unmatched(row.asset) });
        }
    }
}

// The winner is the first matching key in the iteration order of a hash map
// of the plugin's own type, filled as rule loading fills it: in ascending key
// order into a fresh map.
TEST(ReadingPass, OfTwoMatchingKeysTheFirstInTableOrderWinsAndTheOtherIsNeverMentioned)
{
    // Every key in a set matches the whole of "pump1", so only the table order can decide which
    // rule applies.
    const std::vector<std::vector<std::string>> keySets = {
        { "pump1", "pump.*" },
        { "pump[0-9]", ".*1", "pump1" },
        { "p.*", "pu.*", "pum.*", "pump.*", "pump1" },
        { "(pump|tank)1", "pump1", "[a-z]+1", "pump\\d" },
    };
    for (const auto& keys : keySets) {
        std::string label;
        Rules rules;
        // Left at its default size, without a reserve: the iteration order may depend on the
        // bucket count and on the order of insertion, so both must come about as they do in the
        // plugin.
        std::unordered_map<std::string, std::string> mirror; // key to its rule's tag
        std::vector<std::string> sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        for (const std::string& key : sorted) {
            // The size is read before the push, so tags number the keys in sorted order. For
            // "pump1" and "pump.*", the dot sorts before the digit, which makes "pump.*" r0 and
            // "pump1" r1. The tag goes into group, edge and data alike, so a hint mixed from two
            // rules would be noticed.
            std::string tag = "r" + std::to_string(rules.size());
            rules.push_back({ key, ruleValue("g-" + tag, "", "e-" + tag, "d-" + tag) });
            mirror[key] = tag;
            label += key + " ";
        }
        SCOPED_TRACE(label);
        // The expected winner is read from the map instead of being written down, because the
        // standard leaves the iteration order to the library. Both names refer into the map's
        // first element, so the map must not change while they are in use.
        const auto& [winner, tag] = *mirror.begin();

        FilterInstance filter(categoryText(rules));
        LogCapture log;
        std::vector<Reading*> readings { makeReading("pump1") };
        ReadingSet* sent = filter.ingest(readings);
        std::string text = hintText("g-" + tag, "", "e-" + tag, "d-" + tag);
        EXPECT_EQ(tolvanes(*sent->getAllReadings()[0]), std::vector<std::string> { text });
        // The whole log is compared, so a message about a losing key would fail here.
        EXPECT_EQ(log.lines(),
            (Lines { expect::matched(winner, "pump1", "g-" + tag, "e-" + tag, "d-" + tag), expect::tagged(text) }));
    }
}

TEST(ReadingPass, ReadingsLeaveInTheirOrderWithEachMessageInTurn)
{
    // Declared before the filter, so it exists when the filter is created and is destroyed after
    // it.
    AssetTracker tracker;
    // One key is a pattern and one a plain name. "pump22" is there to miss: the pattern takes a
    // single digit and has to cover the whole name.
    FilterInstance filter(categoryText({ { "pump[0-9]", ruleValue("plant", "DDATA", "${ASSET}", "d") },
        { "tank", ruleValue("", "NDATA", "edge", "") } }));
    LogCapture log;
    std::vector<Reading*> readings { makeReading("pump1"), makeReading("valve"), makeReading("tank"),
        makeReading("pump22"), makeReading("pump2") };
    ReadingSet* sent = filter.ingest(readings);
    ASSERT_NE(sent, nullptr);
    // Compares pointers, so readings copied into the new set would fail even with equal contents.
    EXPECT_EQ(sent->getAllReadings(), readings) << "the same readings, in the same order";

    std::string pump1 = hintText("plant", "DDATA", "pump1", "d");
    std::string tank = hintText("", "NDATA", "edge", "");
    std::string pump2 = hintText("plant", "DDATA", "pump2", "d");
    using Tags = std::vector<std::vector<std::string>>;
    Tags actual;
    for (Reading* reading : sent->getAllReadings())
        actual.push_back(tolvanes(*reading));
    EXPECT_EQ(actual, (Tags { { pump1 }, {}, { tank }, {}, { pump2 } }));

    // The matched message shows the argument as configured, "${ASSET}", while the tagged message
    // shows it replaced by the asset name. The pairs also have to interleave with the unmatched
    // messages in reading order, which fails if messages are gathered by kind or by asset.
    EXPECT_EQ(log.lines(),
        (Lines {
            expect::matched("pump[0-9]", "pump1", "plant", "${ASSET}", "d"),
            expect::tagged(pump1),
            expect::unmatched("valve"),
            expect::matched("tank", "tank", "", "edge", ""),
            expect::tagged(tank),
            expect::unmatched("pump22"),
            expect::matched("pump[0-9]", "pump2", "plant", "${ASSET}", "d"),
            expect::tagged(pump2),
        }));
    // Tracking covers tagged readings only: "valve" and "pump22" leave no tuple.
    std::vector<AssetTrackingTuple> tuples { { "tolvane", "pump1", "Filter" }, { "tolvane", "tank", "Filter" },
        { "tolvane", "pump2", "Filter" } };
    EXPECT_EQ(tracker.getTuples(), tuples);
}

TEST(ReadingPass, ReadingsOfOneAssetAreTaggedOneByOne)
{
    AssetTracker tracker;
    // The data argument draws on the reading's own datapoint n, so the three hints differ although
    // the asset name is the same. Reusing the finished text of the first reading would give
    // "unit-1" three times; only the choice of rule may be shared between them.
    FilterInstance filter(categoryText({ { "pump", ruleValue("g", "DDATA", "e", "unit-${n}") } }));
    LogCapture log;
    std::vector<Reading*> readings { makeReading("pump", { { "n", int64_t { 1 } } }),
        makeReading("pump", { { "n", int64_t { 2 } } }), makeReading("pump", { { "n", int64_t { 3 } } }) };
    ReadingSet* sent = filter.ingest(readings);
    Lines expected;
    for (int n = 1; n <= 3; ++n) {
        std::string text = hintText("g", "DDATA", "e", "unit-" + std::to_string(n));
        EXPECT_EQ(tolvanes(*sent->getAllReadings()[n - 1]), std::vector<std::string> { text });
        expected.push_back(expect::matched("pump", "pump", "g", "e", "unit-${n}"));
        expected.push_back(expect::tagged(text));
    }
    EXPECT_EQ(log.lines(), expected);
    // Three equal tuples are expected: a tuple is recorded per tagged reading, not once per asset.
    EXPECT_EQ(tracker.getTuples(), std::vector<AssetTrackingTuple>(3, { "tolvane", "pump", "Filter" }));
}

// The pass fetches each name's cache slots a few readings ahead of its
// lookup, and a run of one name takes one answer: sets of every size to well
// past that distance, their names in runs, alternating and new, get for each
// name what it gets sent alone.
TEST(ReadingPass, SetsOfAnySizeGiveEachNameItsOwnHint)
{
    // The pump rule writes the asset name into its hint, so an answer meant for "pump1" but given
    // to "pump2" shows up. With a constant text the two would look alike.
    const std::string category = categoryText(
        { { "pump[0-9]", ruleValue("pumps", "", "", "${ASSET}") }, { "tank", ruleValue("tanks", "", "", "") } });
    const std::vector<std::string> pool { "pump1", "pump1", "tank", "pump1", "valve", "pump2", "pump2", "tank", "pump3",
        "valve", "valve", "pump1", "tank", "pump4" };
    // The reference answers: each name goes through a filter that has seen nothing else. Names
    // repeated in the pool are simply computed again.
    std::unordered_map<std::string, std::vector<std::string>> alone;
    for (const std::string& name : pool) {
        FilterInstance single(category);
        alone[name] = tolvanes(*single.ingest({ makeReading(name) })->getAllReadings()[0]);
    }
    // Pins one reference answer independently: "valve" fits neither key, so its list of hints must
    // be empty.
    ASSERT_EQ(alone["valve"], std::vector<std::string> {});
    // Sizes run from 0 to the whole pool of 14 names, with a new filter for each size. The inner
    // loop slides a window in steps of 3 while it still fits: size 5 starts at 0, 3, 6 and 9, size
    // 14 only at 0, and size 0 sends five empty sets.
    for (size_t size = 0; size <= pool.size(); ++size) {
        FilterInstance filter(category);
        // Later sets meet names that earlier ones left in the match cache.
        for (size_t start = 0; start + size <= pool.size(); start += 3) {
            std::vector<Reading*> readings;
            for (size_t i = start; i < start + size; ++i)
                readings.push_back(makeReading(pool[i]));
            ReadingSet* sent = filter.ingest(readings);
            ASSERT_NE(sent, nullptr);
            ASSERT_EQ(sent->getAllReadings().size(), size);
            // Reading i of the window came from pool entry start + i, so that name's answer is the
            // one to compare with.
            for (size_t i = 0; i < size; ++i)
                EXPECT_EQ(tolvanes(*sent->getAllReadings()[i]), alone[pool[start + i]])
                    << "a set of " << size << " from name " << start << ", its reading " << i;
        }
    }
}

TEST(ReadingPass, ReadingWithATolvaneAlreadyGetsASecondOne)
{
    FilterInstance filter(categoryText({ { "pump", ruleValue("g", "", "", "") } }));
    // The datapoint already there has the same name as the one the filter adds, and another
    // follows it. This tells appending apart from replacing in place and from inserting next to
    // the old one.
    std::vector<Reading*> readings { makeReading(
        "pump", { { "Tolvane", std::string("from upstream") }, { "x", 1.5 } }) };
    ReadingSet* sent = filter.ingest(readings);
    const auto& data = sent->getAllReadings()[0]->getReadingData();
    // An assertion that stops the test, because the indices 0 to 2 are used right after it. The
    // expected order is the old hint, x, then the new hint at the end.
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0]->getData().getString(), "from upstream");
    EXPECT_EQ(data[1]->getName(), "x");
    EXPECT_EQ(data[2]->getName(), "Tolvane");
    EXPECT_EQ(data[2]->getData().getType(), DatapointValue::T_STRING);
    EXPECT_EQ(data[2]->getData().getString(), hintText("g", "", "", ""));
}

TEST(ReadingPass, DisabledFilterForwardsTheVerySameSetUntouchedWithOneMessage)
{
    // The key would match any of these names, so only the switch, passed as false, keeps the
    // readings untagged.
    FilterInstance filter(categoryText({ { ".*", ruleValue("g", "", "", "") } }, false));
    LogCapture log;
    bool destroyed = false;
    std::vector<Reading*> readings { makeReading("pump1"), makeReading("tank", { { "level", int64_t { 4 } } }),
        makeReading("pump2") };
    // Built by hand and passed straight to the plugin, since the test has to know the set's
    // address and see its destruction.
    auto* set = new WatchedSet(&readings, &destroyed);
    harness::plugin().ingest(filter.handle(), set);

    ASSERT_EQ(filter.output.received, std::vector<ReadingSet*> { set });
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(set->getAllReadings(), readings);
    EXPECT_TRUE(readings[0]->getReadingData().empty());
    EXPECT_EQ(readings[1]->getReadingData().size(), 1u);
    EXPECT_TRUE(readings[2]->getReadingData().empty());
    // One message for the whole set, not one for each of its three readings.
    EXPECT_EQ(log.lines(), Lines { expect::disabled() });
    // The output owns the sets it received, so clearing them destroys this one and sets the flag.
    // It has to happen here: the flag is declared after the filter and goes out of scope first, so
    // a set still held by then would write to a dead variable. The plain pointer in the received
    // list must not be followed afterwards.
    filter.output.sets.clear();
    EXPECT_TRUE(destroyed);
}

TEST(ReadingPass, EnabledFilterWithAnEmptySetSendsANewEmptySetAndLogsNothing)
{
    FilterInstance filter(categoryText({ { ".*", ruleValue("g", "", "", "") } }));
    LogCapture log;
    bool destroyed = false;
    std::vector<Reading*> none;
    // The test keeps no pointer to this set: an enabled filter takes it over and has to delete it,
    // which the flag then reports.
    harness::plugin().ingest(filter.handle(), new WatchedSet(&none, &destroyed));
    EXPECT_TRUE(destroyed) << "the set handed in is released";
    ASSERT_EQ(filter.output.received.size(), 1u);
    ReadingSet* sent = filter.output.received[0];
    // The old set is gone, so whatever arrives is a new set, whatever its address.
    EXPECT_EQ(typeid(*sent), typeid(ReadingSet));
    EXPECT_EQ(sent->getCount(), 0u);
    EXPECT_EQ(log.lines(), Lines {});
}

TEST(ReadingPass, EnabledFilterReleasesTheOldSetButNotItsReadings)
{
    FilterInstance filter(categoryText({ { "pump", ruleValue("g", "", "", "") } }));
    bool destroyed = false;
    std::vector<Reading*> readings { makeReading("pump"), makeReading("other") };
    // The readings are known only by pointer from here on. The filter has to move them to a new
    // set before the old one goes, without freeing them along with it.
    harness::plugin().ingest(filter.handle(), new WatchedSet(&readings, &destroyed));
    EXPECT_TRUE(destroyed);
    ASSERT_EQ(filter.output.received.size(), 1u);
    ReadingSet* sent = filter.output.received[0];
    // ReadingSet is polymorphic, so typeid gives the type of the actual object, and a WatchedSet
    // passed on would fail. Comparing addresses would prove less, as a new set may be placed in
    // the memory just freed.
    EXPECT_EQ(typeid(*sent), typeid(ReadingSet));
    ASSERT_EQ(sent->getAllReadings(), readings);
    // Still alive: reading them is safe under the sanitizers.
    EXPECT_EQ(sent->getAllReadings()[0]->getAssetName(), "pump");
    EXPECT_EQ(sent->getAllReadings()[1]->getAssetName(), "other");
}

TEST(ReadingPass, EmptyTableLeavesEveryReadingAsItCame)
{
    // The filter is enabled but has no rules. Unlike a disabled one, it still goes through the
    // readings and logs each as unmatched.
    FilterInstance filter(categoryText({}));
    LogCapture log;
    std::vector<Reading*> readings { makeReading("a"), makeReading("b") };
    ReadingSet* sent = filter.ingest(readings);
    EXPECT_EQ(sent->getAllReadings(), readings);
    EXPECT_TRUE(readings[0]->getReadingData().empty());
    EXPECT_EQ(log.lines(), (Lines { expect::unmatched("a"), expect::unmatched("b") }));
}

// Outcomes the pass may remember for an asset name must not outlive the
// rules they came from.
TEST(ReadingPass, ResultsFollowTheRulesAcrossReconfiguration)
{
    FilterInstance filter(
        categoryText({ { "pump1", ruleValue("first", "", "", "") }, { "tank.*", ruleValue("t", "", "", "") } }));
    // Makes new readings on each call, so the hints found come from that pass alone and not from
    // an earlier one. The filter is captured by reference and keeps whatever it remembers between
    // calls.
    auto tagsOf = [&](const std::vector<std::string>& assets) {
        std::vector<Reading*> readings;
        for (const std::string& asset : assets)
            readings.push_back(makeReading(asset));
        ReadingSet* sent = filter.ingest(readings);
        std::vector<std::vector<std::string>> result;
        for (Reading* reading : sent->getAllReadings())
            result.push_back(tolvanes(*reading));
        return result;
    };
    using Tags = std::vector<std::vector<std::string>>;
    std::vector<std::string> assets { "pump1", "tank9", "valve" };
    EXPECT_EQ(tagsOf(assets), (Tags { { hintText("first", "", "", "") }, { hintText("t", "", "", "") }, {} }));
    EXPECT_EQ(tagsOf(assets), (Tags { { hintText("first", "", "", "") }, { hintText("t", "", "", "") }, {} }));

    // The steps build on one another, as a single filter goes through them all, so their order
    // matters. A category without the hints item keeps the rules of the step before it, whereas an
    // empty kvlist removes them: "pump1" still gets "second" in the one case and nothing in the
    // other.
    const struct {
        const char* name;
        std::string category;
        Tags expected;
    } steps[] = {
        { "same key, new values",
            categoryText({ { "pump1", ruleValue("second", "", "", "") }, { "valve", ruleValue("v", "", "", "") } }),
            { { hintText("second", "", "", "") }, {}, { hintText("v", "", "", "") } } },
        { "no hints item keeps the rules", harness::categoryWithoutHints(),
            { { hintText("second", "", "", "") }, {}, { hintText("v", "", "", "") } } },
        { "a pattern now covers every name", categoryText({ { ".*", ruleValue("all", "", "", "") } }),
            { { hintText("all", "", "", "") }, { hintText("all", "", "", "") }, { hintText("all", "", "", "") } } },
        { "empty kvlist", categoryText({}), { {}, {}, {} } },
        { "rules come back", categoryText({ { "tank9", ruleValue("t9", "", "", "") } }),
            { {}, { hintText("t9", "", "", "") }, {} } },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        filter.reconfigure(step.category);
        // The first pass after the change meets names the filter answered under the old rules; in
        // the first step "tank9" must lose its hint and "valve" must gain one.
        EXPECT_EQ(tagsOf(assets), step.expected);
        EXPECT_EQ(tagsOf(assets), step.expected) << "the second pass gives the same";
    }
}

// Which of several matching keys applies depends on the configuration
// alone: a filter that reaches it through reconfigurations of other sizes
// (whose tables grew to other bucket counts) tries its keys in the order a
// fresh filter does.
TEST(ReadingPass, OneConfigurationGivesTheSameAnswersFreshOrReachedThroughOthers)
{
    Rules target;
    // The keys overlap heavily, so the order in which they are tried shows in the answers: "pump1"
    // is matched by all of them except "x|pump2". The group carries the key's index, which tells
    // from a hint which key won.
    const std::vector<std::string> keys
        = { "pump\\d", "(pu)mp\\d", "pump1|x", "p.*", "pump[0-4]", ".*1", "x|pump2", "(p|q)ump\\d+" };
    for (size_t k = 0; k < keys.size(); ++k)
        target.push_back({ keys[k], ruleValue("g" + std::to_string(k), "", "", "") });
    // Gives keys such as "pump3|k3", each different, so the table really reaches the size asked
    // for. They match some of the tested names too, so a rule left over from an earlier
    // configuration would show as group "s".
    auto sized = [](size_t count) {
        Rules rules;
        for (size_t k = 0; k < count; ++k)
            rules.push_back({ "pump" + std::to_string(k) + "|k" + std::to_string(k), ruleValue("s", "", "", "") });
        return rules;
    };
    // "x" is matched by two of the target keys, "pq" only by "p.*", and "qump7" only by the last
    // key.
    std::vector<std::string> names = { "x", "pq", "qump7" };
    for (int digit = 0; digit < 10; ++digit)
        names.push_back("pump" + std::to_string(digit));
    auto answers = [&](FilterInstance& filter) {
        std::vector<Reading*> readings;
        for (const std::string& name : names)
            readings.push_back(makeReading(name));
        ReadingSet* sent = filter.ingest(readings);
        std::vector<std::vector<std::string>> tags;
        for (Reading* reading : sent->getAllReadings())
            tags.push_back(tolvanes(*reading));
        return tags;
    };
    FilterInstance fresh(categoryText(target));
    // Taken from a fresh filter instead of being spelled out, because the winning key depends on
    // the library's hash order. The test asks for the same answers, not for particular ones.
    const auto expected = answers(fresh);

    const struct {
        const char* name;
        std::vector<size_t> sizesBefore; // the rule counts loaded before the target, in turn
    } paths[] = {
        { "after 33 rules", { 33 } },
        { "after 1000 rules, then none", { 1000, 0 } },
        { "after 2, 33 and 500 rules", { 2, 33, 500 } },
        { "after 8 rules, as many as its own, then 200", { 8, 200 } },
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        // The first size is loaded by the constructor, so the loop starts at index 1 and the
        // target comes last. For 2, 33 and 500 the filter is created with 2 rules and then
        // reconfigured three times.
        FilterInstance reached(categoryText(sized(path.sizesBefore.front())));
        for (size_t at = 1; at < path.sizesBefore.size(); ++at)
            reached.reconfigure(categoryText(sized(path.sizesBefore[at])));
        reached.reconfigure(categoryText(target));
        EXPECT_EQ(answers(reached), expected);
    }
}

TEST(ReadingPass, ReconfigurationSwitchesTheFilterOnAndOff)
{
    // The same rules are used in every step, so the switch alone explains a difference between
    // them.
    Rules rules { { "pump", ruleValue("g", "", "", "") } };
    FilterInstance filter(categoryText(rules, false));
    std::vector<Reading*> first { makeReading("pump") };
    EXPECT_TRUE(filter.ingest(first)->getAllReadings()[0]->getReadingData().empty());

    filter.reconfigure(categoryText(rules, true));
    std::vector<Reading*> second { makeReading("pump") };
    EXPECT_EQ(tolvanes(*filter.ingest(second)->getAllReadings()[0]).size(), 1u);

    filter.reconfigure(categoryText(rules, false));
    // A new reading again: the second one already carries a hint, which would make the check for
    // no datapoints fail.
    std::vector<Reading*> third { makeReading("pump") };
    EXPECT_TRUE(filter.ingest(third)->getAllReadings()[0]->getReadingData().empty());
}

} // namespace
