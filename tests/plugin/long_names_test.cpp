// Asset names of up to a mebibyte and keys that make a backtracking matcher
// recurse deeply or run for exponential time: the pass must finish, must not
// crash, and must give the full-match answer wherever one can be had.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "plugin_harness.h"
#include "thread_with_stack.h"

namespace {

using harness::categoryText;
using harness::FilterInstance;
using harness::LogCapture;
using harness::LogLine;
using harness::makeReading;
using harness::ruleValue;
using harness::tolvanes;

constexpr size_t mebibyte = size_t { 1 } << 20;

std::string alternating(size_t length)
{
    std::string name(length, 'a');
    for (size_t i = 1; i < length; i += 2)
        name[i] = 'b';
    return name;
}

// Whether each reading came back tagged.
std::vector<bool> tagged(FilterInstance& filter, const std::vector<std::string>& assets)
{
    std::vector<Reading*> readings;
    for (const std::string& asset : assets)
        readings.push_back(makeReading(asset));
    ReadingSet* sent = filter.ingest(readings);
    std::vector<bool> result;
    for (Reading* reading : sent->getAllReadings())
        result.push_back(!tolvanes(*reading).empty());
    return result;
}

std::vector<LogLine> warnings(const LogCapture& log)
{
    std::vector<LogLine> found;
    for (const LogLine& line : log.lines()) {
        if (line.level == Logger::Level::Warn)
            found.push_back(line);
    }
    return found;
}

TEST(LongNames, MebibyteNamesAgainstPatternsThatRepeatPerCharacter)
{
    const struct {
        const char* key;
        std::string asset;
        bool matches;
    } cases[] = {
        { ".*", std::string(mebibyte, 'x'), true },
        { "(a|b)*", alternating(mebibyte), true },
        { "(a|b)*", alternating(mebibyte - 1) + "c", false },
        { "[^z]*y", std::string(mebibyte - 1, 'x') + "y", true },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.key) + " against " + std::to_string(row.asset.size()) + " bytes");
        FilterInstance filter(categoryText({ { row.key, ruleValue("g", "", "", "") } }));
        LogCapture log(Logger::Level::Warn);
        EXPECT_EQ(tagged(filter, { row.asset }), std::vector<bool> { row.matches });
        EXPECT_EQ(log.lines(), std::vector<LogLine> {});
    }
}

// A key the automaton runs takes its groups from RE2 where RE2's groups are
// the grammar's, else from the backtracking matcher, under the reading's
// budget, not the small one of a first try: on names of 4 KiB and more, past
// the length bound of back-reference keys, the "$1" hint is written with the
// group's text, and nothing is logged. A group inside a repetition needs the
// backtracking matcher, whose recursion per byte bounds the lengths it
// answers on: that key's names are tried on a thread of 64 MiB, which holds
// them in an instrumented build too, whose frames are several times larger.
TEST(LongNames, GroupsOfAnAutomatonKeyAreWrittenOnLongNames)
{
    constexpr size_t kibibyte = 1024;
    const struct {
        const char* what;
        size_t length;
    } lengths[] = {
        { "4 KiB, the bound of back-reference keys", 4 * kibibyte },
        { "one byte past that bound", 4 * kibibyte + 1 },
        { "8 KiB", 8 * kibibyte },
        { "64 KiB", 64 * kibibyte },
        { "a mebibyte", mebibyte },
    };
    const struct {
        const char* key;
        size_t longest; // the longest of the lengths above it is tried on
        std::string (*name)(size_t length);
        std::string group;
    } keys[] = {
        { "([a-z]+)-(.*)", mebibyte, [](size_t length) { return "abc-" + std::string(length - 4, 'x'); }, "abc" },
        { "(.*)-([0-9]+)", mebibyte, [](size_t length) { return "x-" + std::string(length - 2, '7'); }, "x" },
        { "([a-z]+)(-[a-z]+)*", 8 * kibibyte,
            [](size_t length) {
                std::string name = "abc";
                while (name.size() + 3 <= length)
                    name += "-ab";
                return name + std::string(length - name.size(), 'z');
            },
            "abc" },
    };
    for (const auto& key : keys) {
        for (const auto& row : lengths) {
            if (row.length > key.longest)
                continue;
            std::string name = key.name(row.length);
            SCOPED_TRACE(std::string(key.key) + " on a name of " + row.what);
            ASSERT_EQ(name.size(), row.length);
            std::vector<std::string> hints;
            std::vector<LogLine> lines;
            auto run = [&] {
                FilterInstance filter(categoryText({ { key.key, ruleValue("g", "DDATA", "e", "$1") } }));
                LogCapture log(Logger::Level::Warn);
                std::vector<Reading*> readings { makeReading(name) };
                filter.ingest(readings);
                hints = tolvanes(*readings[0]);
                lines = log.lines();
            };
            if (key.longest < mebibyte)
                harness::onThreadWithStack(size_t(64) << 20, run);
            else
                run();
            EXPECT_EQ(hints, std::vector<std::string> { harness::hintText("g", "DDATA", "e", key.group) });
            EXPECT_EQ(lines, std::vector<LogLine> {});
        }
    }
}

// These keys' counts are past what RE2 takes, so their groups are found by
// the backtracking matcher, which recurses per byte of the name: at its
// deepest point they still have thousands of alternations to pass, one
// nested call each with nothing that checks the stack, so the match must keep
// that much room from the stack's end. On a name of 1 KiB the hint is
// written; on longer ones it is written or, once the room runs out, refused
// with its warning, and the process never crashes.
TEST(LongNames, AlternationsAtTheDeepestPointOfAMatchStayWithinTheStack)
{
    // Names from 1 KiB to 12 KiB, half a KiB apart: wherever a build's
    // stack runs out for these keys, some of them come just short of it.
    // Instrumented frames are several times larger: there the chain of
    // alternations may not fit at all, and the shortest name too may be
    // refused.
#ifdef __SANITIZE_ADDRESS__
    constexpr size_t shortest = 256;
    constexpr bool shortestCertain = false;
#else
    constexpr size_t shortest = 1024;
    constexpr bool shortestCertain = true;
#endif
    std::vector<std::string> names;
    for (size_t length = shortest; length <= 12 * shortest; length += shortest / 2)
        names.push_back(std::string(length, 'a') + "-b");
    for (const char* key : { "(a*)-b(?:|c){3000}", "(a*)-b(?:(?:|c){60}){50}" }) {
        SCOPED_TRACE(key);
        FilterInstance filter(categoryText({ { key, ruleValue("g", "DDATA", "e", "$1") } }));
        LogCapture log(Logger::Level::Warn);
        std::vector<Reading*> readings;
        for (const std::string& name : names)
            readings.push_back(makeReading(name));
        filter.ingest(readings);
        size_t refused = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            std::vector<std::string> hints = tolvanes(*readings[i]);
            if (hints.empty() && (i > 0 || !shortestCertain)) {
                ++refused;
                continue;
            }
            EXPECT_EQ(hints,
                std::vector<std::string> {
                    harness::hintText("g", "DDATA", "e", names[i].substr(0, names[i].size() - 2)) })
                << "a name of " << names[i].size() << " bytes";
        }
        // The search given up, said once for the key, and each hint refused;
        // where the chain does not fit at all, the match itself is given up,
        // said once, and no hint is written to be refused.
        size_t said = warnings(log).size();
        bool everyMatchGivenUp = !shortestCertain && refused == names.size() && said == 1;
        EXPECT_TRUE(said == (refused > 0 ? refused + 1 : 0u) || everyMatchGivenUp)
            << refused << " names refused, " << said << " warnings";
    }
}

// Short names are tried on the backtracking matcher first, under a small
// budget; on these keys it runs out of it and the answer comes from the
// polynomial matcher, whether it is a match or not, with nothing logged.
TEST(LongNames, NestedQuantifiersFinishWithTheRightAnswer)
{
    std::string forty(40, 'a');
    const struct {
        const char* key;
        std::vector<std::string> assets;
        std::vector<bool> matches;
    } cases[] = {
        { "(a+)+b", { forty, forty + "b", forty + "cb" }, { false, true, false } },
        { "(a+)+b|a+c", { forty + "c", forty + "d" }, { true, false } },
        { "((a|aa)+)+x|.*y", { forty + "y", forty + "z" }, { true, false } },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.key);
        FilterInstance filter(categoryText({ { row.key, ruleValue("g", "", "", "") } }));
        LogCapture log(Logger::Level::Warn);
        EXPECT_EQ(tagged(filter, row.assets), row.matches);
        EXPECT_EQ(log.lines(), std::vector<LogLine> {});
    }
}

// Keys with a back-reference are tried only on names up to 4096 bytes;
// longer names do not match them, with one warning per key and configuration.
TEST(LongNames, BackReferenceKeysOnNamesBeyondTheirBound)
{
    const std::string key = "(a)\\1.*";
    std::string category
        = categoryText({ { key, ruleValue("g", "", "", "") }, { "other(x)\\1", ruleValue("o", "", "", "") } });
    FilterInstance filter(category);
    LogCapture log;

#ifdef __SANITIZE_ADDRESS__
    // Instrumented frames are several times larger: a name of 4096 bytes
    // would bring the backtracking matcher near the end of the stack, and the
    // filter gives such a match up. A shorter name still shows the answer.
    std::string within = "aa" + std::string(998, 'x');
#else
    std::string within = "aa" + std::string(4094, 'x');
#endif
    std::string beyond = "aa" + std::string(4095, 'x');
    std::string huge = "aa" + std::string(mebibyte - 2, 'x');
    EXPECT_EQ(tagged(filter, { "aab", within, "ab" }), (std::vector<bool> { true, true, false }));
    EXPECT_EQ(warnings(log), std::vector<LogLine> {});

    EXPECT_EQ(tagged(filter, { beyond, huge, huge }), (std::vector<bool> { false, false, false }));
    std::vector<LogLine> first = warnings(log);
    // One per key: each of the two back-reference keys was tried on a long name.
    ASSERT_EQ(first.size(), 2u);
    bool namedKey = false;
    for (const LogLine& line : first) {
        if (line.message.find("'" + key + "'") != std::string::npos) {
            namedKey = true;
            EXPECT_NE(line.message.find(std::to_string(beyond.size())), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(namedKey) << "no warning names " << key;

    log.clear();
    EXPECT_EQ(tagged(filter, { huge }), std::vector<bool> { false });
    EXPECT_EQ(warnings(log), std::vector<LogLine> {}) << "already warned in this configuration";

    filter.reconfigure(category);
    log.clear();
    EXPECT_EQ(tagged(filter, { huge, huge }), (std::vector<bool> { false, false }));
    ASSERT_EQ(warnings(log).size(), 2u) << "a new configuration warns afresh";
    EXPECT_NE(warnings(log)[0].message.find(std::to_string(huge.size())), std::string::npos);
    EXPECT_EQ(tagged(filter, { "aab" }), std::vector<bool> { true }) << "short names still match";
}

// Long names are remembered like short ones: asked again, in a run or
// between others, each gets its own answer, even beside a name of the same
// length that differs only in its last byte; and a new configuration
// answers by its own keys, not by what the old one remembered.
TEST(LongNames, RepeatedLongNamesKeepTheirOwnAnswers)
{
    const struct {
        const char* what;
        size_t length;
    } cases[] = {
        { "just over a kibibyte", 1025 },
        { "longer than a block of short names", 100000 },
        { "a mebibyte", mebibyte },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.what) + ", " + std::to_string(row.length) + " bytes");
        std::string hinted = std::string(row.length - 1, 'x') + "y";
        std::string other = std::string(row.length - 1, 'x') + "z";
        std::string category = categoryText({ { "x*y", ruleValue("g", "", "", "") } });
        FilterInstance filter(category);
        LogCapture log(Logger::Level::Warn);
        EXPECT_EQ(tagged(filter, { hinted, hinted, other, hinted, other, other, "xy", hinted }),
            (std::vector<bool> { true, true, false, true, false, false, true, true }));
        EXPECT_EQ(tagged(filter, { other, hinted }), (std::vector<bool> { false, true })) << "in the next set";

        filter.reconfigure(categoryText({ { "x*z", ruleValue("g", "", "", "") } }));
        EXPECT_EQ(tagged(filter, { hinted, other, hinted, other }), (std::vector<bool> { false, true, false, true }))
            << "after a new configuration";
        EXPECT_EQ(warnings(log), std::vector<LogLine> {});
    }
}

// Runs the check in a child process, so that a crash or a hang fails this
// test alone; the alarm bounds a hang. The answer must be the full-match one,
// or no match together with a warning naming the key (a name the filter
// declines to try against that key).
void expectFinishes(const std::string& key, const std::string& asset, bool expected, unsigned seconds)
{
    EXPECT_EXIT(
        {
            alarm(seconds);
            FilterInstance filter(categoryText({ { key, ruleValue("g", "", "", "") } }));
            LogCapture log(Logger::Level::Warn);
            bool matched = tagged(filter, { asset })[0];
            bool declined = false;
            for (const LogLine& line : warnings(log))
                declined = declined || line.message.find("'" + key + "'") != std::string::npos;
            std::_Exit(matched == expected || (!matched && declined) ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "")
        << "key '" << key << "' against a name of " << asset.size() << " bytes must finish, without a crash or a hang, "
        << (expected ? "matching" : "not matching");
}

// The backtracking matcher recurses once per state passed, not once per
// character: ten nested groups under a repetition would overflow an 8 MiB
// stack on a 4096-byte name. The match must finish, with the right answer or
// with a warning naming the key.
TEST(LongNames, BackReferenceKeyWithNestedGroupsAtTheBoundFinishes)
{
    std::string key = "(a)\\1((((((((((b))))))))))*";
    std::string asset = "aa" + std::string(4094, 'b');
    // Below the stack limit the answer is the full-match one.
    expectFinishes(key, "aa" + std::string(1000, 'b'), true, 20);
    expectFinishes(key, asset, true, 20);
}

// A back-reference key runs on the backtracking matcher, which takes
// exponential time on nested repetition: unbounded, this key against a name
// of 42 bytes would not finish in days.
TEST(LongNames, BackReferenceKeyWithNestedQuantifiersFinishes)
{
    expectFinishes("(a)\\1(a+)+b", "aa" + std::string(40, 'a'), false, 5);
}

} // namespace
