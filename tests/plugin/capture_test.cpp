// Topic values that take what the rule key's capturing groups took of the
// asset name ("$1" to "$99"), through the plugin's entry points: the groups
// the grammar's own match gives, "$" left as it is where no group answers,
// captured text never expanded as a macro nor macros as references, and a
// captured "/" refused as an expanded one is.
#include <gtest/gtest.h>

#include <regex>

#include "plugin_harness.h"
#include "thread_with_stack.h"

namespace {

using harness::categoryText;
using harness::FilterInstance;
using harness::hintText;
using harness::LogCapture;
using harness::makeReading;
using harness::ruleValue;
using harness::tolvanes;
using Datapoints = std::vector<std::pair<std::string, harness::DatapointInit>>;

// The one hint the filter attaches to a reading of `asset` under one rule, or
// "" when it attaches none.
std::string hintFor(
    const std::string& key, const std::string& rule, const std::string& asset, const Datapoints& datapoints = {})
{
    LogCapture quiet;
    FilterInstance filter(categoryText({ { key, rule } }));
    std::vector<Reading*> readings { makeReading(asset, datapoints) };
    filter.ingest(readings);
    std::vector<std::string> hints = tolvanes(*readings[0]);
    return hints.empty() ? "" : hints.front();
}

TEST(Captures, ValuesTakeTheGroupsOfTheKey)
{
    const struct {
        const char* what;
        std::string key;
        std::string group, edgeNode, device;
        std::string asset;
        std::string expected; // the hint's group, edge node and device, "|" between, or "" for no hint
    } cases[] = {
        { "three parts of a dotted name", "([a-z0-9]+)\\.(line[0-9]+)\\.(.+)", "$1", "$2", "$3", "plant1.line4.pump7",
            "plant1|line4|pump7" },
        { "a path-like name", "([^/]+)/(.+)", "$1", "$2", "d", "site-north/boiler-2", "site-north|boiler-2|d" },
        { "text around a reference", "pump([0-9]+)", "g-$1-x", "e", "dev$1$1", "pump12", "g-12-x|e|dev1212" },
        { "text after a reference alone", "pump([0-9]+)", "$1-x", "x$1", "$1$1", "pump12", "12-x|x12|1212" },
        { "a group that took no part is empty", "(a)|(b)", "[$1]", "[$2]", "d", "b", "[]|[b]|d" },
        { "a repeated group keeps its last turn", "(?:([a-z])-)+x", "$1", "e", "d", "a-b-c-x", "c|e|d" },
        { "the first alternative that matches wins", "(a|ab)(c|bcd)?(.*)", "$1", "$2", "$3", "abcd", "a|bcd|" },
        { "$0, $ alone and a number beyond the groups stay as written", "(x)", "$0$", "$2", "$$1", "x", "$0$|$2|$x" },
        { "two digits name a group where it exists", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", "$11", "$10", "$01",
            "abcdefghijk", "k|j|a" },
        { "two digits beyond the groups are one digit and a digit", "(a)(b)", "$12", "$21", "$3", "ab", "a2|b1|$3" },
        { "a plain name has no groups", "pump1", "$1", "e", "d", "pump1", "$1|e|d" },
        { "a non-capturing group is no group", "(?:pump)([0-9])", "$1", "$2", "d", "pump7", "7|$2|d" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        std::string hint = hintFor(row.key, ruleValue(row.group, "DDATA", row.edgeNode, row.device), row.asset);
        std::string expected;
        if (!row.expected.empty()) {
            std::string parts[3];
            size_t from = 0;
            for (int i = 0; i < 3; ++i) {
                size_t bar = row.expected.find('|', from);
                parts[i] = row.expected.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
                from = bar + 1;
            }
            expected = hintText(parts[0], "DDATA", parts[1], parts[2]);
        }
        EXPECT_EQ(hint, expected) << row.key << " on '" << row.asset << "'";
    }
}

// The captured text equals what the library's own full match with results
// gives, group by group, for keys whose alternatives and repetitions make
// the choice matter.
TEST(Captures, EqualTheLibrarysOwnMatchResults)
{
    const struct {
        std::string key;
        std::vector<std::string> names;
    } cases[] = {
        { "(a*)(a*)", { "", "a", "aaa" } },
        { "(a|aa)*(a*)", { "aaaa", "a" } },
        { "((a)|b)+", { "ab", "ba", "abab" } },
        { "(x)?(?:y(z)?)*", { "xyzy", "yyz", "" } },
        { "([0-9]+?)([0-9]*)", { "123", "1" } },
        { "(.*)-(.*)", { "a-b-c", "-", "--" } },
        { "(\\w+)\\s(\\1)", { "ab ab" } },
        { "((a)(b(c)?))+", { "abcab", "ab" } },
        { "(?=(a+))(a*)b?", { "aab", "a" } },
        { "(?!(x))(.)(.*)", { "ab" } },
    };
    for (const auto& row : cases) {
        const std::regex pattern(row.key, std::regex::ECMAScript);
        for (const std::string& name : row.names) {
            SCOPED_TRACE(row.key + " on '" + name + "'");
            std::smatch results;
            ASSERT_TRUE(std::regex_match(name, results, pattern));
            ASSERT_GE(results.size(), 3u);
            std::string hint = hintFor(row.key, ruleValue("<$1>", "DDATA", "<$2>", "d"), name);
            EXPECT_EQ(hint, hintText("<" + results.str(1) + ">", "DDATA", "<" + results.str(2) + ">", "d"));
        }
    }
}

// A macro's text is the host's, a capture's is the name's: neither is read
// again as the other.
TEST(Captures, MacrosAndCapturedTextNeverExpandOneAnother)
{
    const struct {
        const char* what;
        std::string key, device, asset;
        Datapoints datapoints;
        std::string expected;
    } cases[] = {
        { "a captured macro stays text", "(.*)", "$1", "${v}", { { "v", std::string("no") } }, "${v}" },
        { "a datapoint's \"$1\" stays text", "(a)", "${v}", "a", { { "v", std::string("$1") } }, "$1" },
        { "\"$1\" inside a macro is the macro's", "(a)", "${$1:-f}", "a", {}, "f" },
        { "macros and references side by side", "(a)(b)", "${v}$2${ASSET}$1", "ab", { { "v", std::string("V") } },
            "Vbaba" },
        { "an unclosed macro is text with a reference in it", "(a)", "${$1", "a", {}, "${a" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(hintFor(row.key, ruleValue("g", "DDATA", "e", row.device), row.asset, row.datapoints),
            hintText("g", "DDATA", "e", row.expected));
    }
}

// What a group took is checked as an expanded value is: a "/" or a wildcard
// in it refuses the hint, and the reading goes on unhinted.
TEST(Captures, ACapturedTopicBreakerRefusesTheHint)
{
    for (const std::string& asset :
        { std::string("a/b.c"), std::string("a+.c"), std::string("#.c"), std::string("a\0b.c", 5) }) {
        SCOPED_TRACE("asset of " + std::to_string(asset.size()) + " bytes");
        EXPECT_EQ(hintFor("(.*)\\.(c)", ruleValue("g", "DDATA", "$1", "$2"), asset), "");
    }
    EXPECT_EQ(hintFor("(.*)\\.(c)", ruleValue("g", "DDATA", "$2", "$1"), "ok.c"), hintText("g", "DDATA", "c", "ok"));
}

// A name the key matches but whose groups the bounded matcher cannot find
// (a group repeated once per byte of a name of mebibytes, which recurses per
// byte): the reading goes on unhinted, the refusal says why, and the key's
// once-per-key warning names the give-up.
TEST(Captures, GroupsThatCannotBeFoundRefuseTheHintAndSaySo)
{
    LogCapture log(Logger::Level::Warn);
    FilterInstance filter(categoryText({ { "([ab])*c", ruleValue("g", "DDATA", "e", "$1") } }));
    std::string name(2u << 20, 'a');
    name += 'c';
    std::vector<Reading*> readings { makeReading(name, {}), makeReading("abc", {}) };
    filter.ingest(readings);
    EXPECT_EQ(tolvanes(*readings[0]), std::vector<std::string> {});
    EXPECT_EQ(tolvanes(*readings[1]), std::vector<std::string> { hintText("g", "DDATA", "e", "b") });
    std::vector<std::string> messages;
    for (const auto& line : log.lines())
        messages.push_back(line.message);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("was given up after too many steps or too deep a recursion"), std::string::npos)
        << messages[0];
    EXPECT_NE(messages[1].find("takes a group of the asset name that its key's match could not find within its "
                               "bounds"),
        std::string::npos)
        << messages[1];
}

// A host may load the rules and pass readings on a worker thread with a
// small stack. Groups that RE2 gives take no stack per byte, so the
// capturing keys of the examples hint every reading there, and on the
// default stack a structured name of many KiB too; a back-reference still
// matches short names on the small thread, and its loading says once that
// the thread holds such a search only for short names.
TEST(Captures, GroupsAndBackReferencesOnASmallThreadAndLongNames)
{
    const struct {
        const char* key;
        const char* asset;
        std::string expected; // the hint's group, edge node and device (a reference no group answers stays)
    } cases[] = {
        { "([a-z0-9]+)\\.(line[0-9]+)\\.(.+)", "plant1.line4.pump7", "plant1|line4|pump7" },
        { "([^/]+)/(.+)", "site-north/boiler-2", "site-north|boiler-2|$3" },
        { "ns=2;s=([A-Za-z0-9]+)/([A-Za-z0-9]+)", "ns=2;s=Press7/Valve3", "Press7|Valve3|$3" },
        { "(br)\\1x", "brbrx", "br|$2|$3" },
    };
    auto split = [](const std::string& parts) {
        std::vector<std::string> three;
        size_t from = 0;
        for (int i = 0; i < 3; ++i) {
            size_t bar = parts.find('|', from);
            three.push_back(parts.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
            from = bar == std::string::npos ? parts.size() : bar + 1;
        }
        return three;
    };
    constexpr size_t smallStack = 256u << 10;
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.key) + " on '" + row.asset + "'");
        std::vector<std::string> parts = split(row.expected);
        std::vector<std::string> hints;
        std::vector<harness::LogLine> warnings;
        harness::onThreadWithStack(smallStack, [&] {
            LogCapture log(Logger::Level::Warn);
            FilterInstance filter(categoryText({ { row.key, ruleValue("$1", "DDATA", "$2", "$3") } }));
            std::vector<Reading*> readings { makeReading(row.asset, {}) };
            filter.ingest(readings);
            hints = tolvanes(*readings[0]);
            warnings = log.lines();
        });
        EXPECT_EQ(hints, std::vector<std::string> { hintText(parts[0], "DDATA", parts[1], parts[2]) });
        bool backReference = std::string(row.key).find("\\1") != std::string::npos;
        ASSERT_EQ(warnings.size(), backReference ? 1u : 0u);
        if (backReference) {
            EXPECT_NE(warnings[0].message.find("loads its rules on a thread whose stack of 256 KiB holds the "
                                               "backtracking search that 1 of its keys need"),
                std::string::npos)
                << warnings[0].message;
        }
    }
    // A structured name of 12 KB, on the default stack.
    std::string longName = "plant9.line12." + std::string(12000, 'p') + "7";
    EXPECT_EQ(hintFor("([a-z0-9]+)\\.(line[0-9]+)\\.(.+)", ruleValue("$1", "DDATA", "$2", "d"), longName),
        hintText("plant9", "DDATA", "line12", "d"));
}

// The same names again and again, under reconfigurations between: each
// reading gets its own name's groups, and new rules their own key's, the
// name looked up last before the change among them (first after it, where
// the capture cache's last-name shortcut answers unless it was let go).
TEST(Captures, RepeatedNamesAndNewRulesKeepTheirOwnGroups)
{
    const struct {
        const char* what;
        std::string key;
        std::vector<std::string> names;
    } steps[] = {
        { "the first rules, names in runs and between others", "([a-z]+)([0-9]+)",
            { "pump1", "pump1", "tank22", "pump1", "tank22", "tank22" } },
        { "a key whose groups split the same names elsewhere, the last name first", "([a-z]+?)([a-z]*[0-9]+)",
            { "tank22", "pump1", "pump1", "tank22", "pump1" } },
        { "groups that split them elsewhere again, the last name first", "(.*)(.)",
            { "pump1", "tank22", "pump1", "tank22" } },
        { "the first rules again, the last name first", "([a-z]+)([0-9]+)", { "tank22", "pump1" } },
    };
    LogCapture quiet;
    FilterInstance filter(categoryText({ { steps[0].key, ruleValue("$1", "DDATA", "$2", "d") } }));
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.what) + ", key '" + step.key + "'");
        filter.reconfigure(categoryText({ { step.key, ruleValue("$1", "DDATA", "$2", "d") } }));
        std::vector<Reading*> readings;
        for (const std::string& name : step.names)
            readings.push_back(makeReading(name, {}));
        filter.ingest(readings);
        for (size_t i = 0; i < step.names.size(); ++i) {
            std::smatch parts;
            ASSERT_TRUE(std::regex_match(step.names[i], parts, std::regex(step.key)));
            std::vector<std::string> expected { hintText(parts.str(1), "DDATA", parts.str(2), "d") };
            EXPECT_EQ(tolvanes(*readings[i]), expected) << "reading " << i << ", " << step.names[i];
        }
    }
}

} // namespace
