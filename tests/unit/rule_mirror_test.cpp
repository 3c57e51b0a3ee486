// The runner's rule mirror: fed the category documents a filter instance is
// fed, it holds the same table in the same order, with the same first
// matching key for every name and the filter's reading of "enable", without
// a message of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "category_document.h"
#include "config_category.h"
#include "host_support.h"
#include "log_router.h"
#include "reference_matcher.h"
#include "rule_mirror.h"
#include "tolvane.h"

namespace {

using harness::categoryText;
using harness::ruleValue;
using tolvane_run::LogRouter;
using tolvane_run::RuleMirror;

// The value is pasted between the quotes unescaped, so it must hold no quote, backslash or control
// character. Without rules the hints item is still present, with an empty list.
std::string withEnable(const std::string& value, const harness::Rules& rules = {})
{
    return R"({"enable":{"value":")" + value + R"("},"hints":{"value":)"
        + harness::jsonString(harness::kvlistText(rules)) + "}}";
}

// Each rule as its key and four values, in the table's order.
std::vector<std::vector<std::string>> rows(const HintTable& table)
{
    std::vector<std::vector<std::string>> found;
    for (const auto& [key, values] : table)
        found.push_back({ key, values.group, values.messageType, values.edgeNode, values.device });
    return found;
}

// Keys alone, so that a failed comparison shows a wrong order or a missing rule without the four
// values around it.
std::vector<std::string> keysInOrder(const HintTable& table)
{
    std::vector<std::string> keys;
    for (const auto& entry : table)
        keys.push_back(entry.first);
    return keys;
}

// Both sides get the same documents in the same order, and after each one the mirror is held
// against the filter's live table: first the rules, then the try order, then the winner for every
// name.
TEST(RuleMirror, FollowsTheFilterThroughEachReconfiguration)
{
    // Only the group differs from rule to rule, so the group of a match tells which rule it came
    // from.
    auto value = [](const std::string& group) { return ruleValue(group, "DDATA", "e", "${ASSET}"); };
    // Keys overlap so that order matters: "pump1" fits "pump[0-9]+", "pump.*" and ".*1". "boiler"
    // returns in the second document with another group, which would expose a value kept from the
    // first, and the last document has no rules, which would expose a table that is not replaced.
    std::vector<harness::Rules> documents = {
        { { "pump[0-9]+", value("a") }, { "pump.*", value("b") }, { "boiler", value("c") }, { ".*1", value("d") },
            { "bad[", value("x") }, { "[ab]+", value("e") } },
        { { "valve.*", value("f") }, { "boiler", value("g") }, { "v.*1", value("h") } },
        {},
    };
    // Some names fit several keys, and "x" and the empty name fit none, so both the match and the
    // no-match branch below are reached.
    const std::vector<std::string> names = { "pump1", "pump12", "pumpA", "boiler", "valve1", "v1", "ab", "x", "" };

    LogRouter log(Logger::Level::Error, false);
    RuleMirror mirror(log, true);
    harness::LogCapture quiet; // the filter's own messages
    ConfigCategory first("tolvane", categoryText(documents[0]));
    TolvaneFilter filter("tolvane", first, nullptr, nullptr);
    mirror.configure(categoryText(documents[0]));
    for (size_t step = 0; step < documents.size(); ++step) {
        // The filter took the first document in its constructor and the mirror got it just above,
        // so only later steps configure again.
        if (step > 0) {
            filter.reconfigure(categoryText(documents[step]));
            mirror.configure(categoryText(documents[step]));
        }
        SCOPED_TRACE("document " + std::to_string(step));
        EXPECT_EQ(rows(mirror.rules().table()), rows(filter.getHintTable()));
        std::vector<std::string> tried;
        for (const auto* entry : mirror.inTryOrder())
            tried.push_back(entry->first);
        EXPECT_EQ(tried, keysInOrder(filter.getHintTable())) << "the filter tries keys in its table's order";
        // Built anew in each step, as the table changes with every document. It reads the filter's
        // table and not the mirror's, so a mistake in the mirror cannot slip into the expected
        // answer.
        reference::ReferenceMatcher reference(filter.getHintTable());
        for (const std::string& name : names) {
            int32_t position = mirror.rules().firstMatch(name);
            const HintTable::value_type* expected = reference.winner(name);
            // A null winner means that no key matches. The mirror must then say noMatch, and the
            // loop goes on before the null pointer is read.
            if (!expected) {
                EXPECT_EQ(position, CompiledRules::noMatch) << name;
                continue;
            }
            // An assertion that ends the test, because noMatch must not reach key() and form() as
            // a position.
            ASSERT_NE(position, CompiledRules::noMatch) << name;
            EXPECT_EQ(mirror.rules().key(position), expected->first) << name;
            EXPECT_EQ(mirror.rules().form(position).group, expected->second.group) << name;
        }
    }
}

TEST(RuleMirror, KeepsItsRulesWithoutAHintsItemAndCountsEveryConfiguration)
{
    LogRouter log(Logger::Level::Error, false);
    RuleMirror mirror(log, true);
    EXPECT_EQ(mirror.generation(), 0u);
    mirror.configure(categoryText({ { "pump", ruleValue("g", "DDATA", "e", "d") } }));
    EXPECT_EQ(mirror.generation(), 1u);
    // A document without a hints item leaves the table alone, yet the generation still rises from
    // 1 to 2, so a new generation does not by itself mean new rules.
    mirror.configure(harness::categoryWithoutHints());
    EXPECT_EQ(mirror.generation(), 2u);
    EXPECT_EQ(keysInOrder(mirror.rules().table()), std::vector<std::string> { "pump" }) << "the rules before stay";
    // The hints text is valid JSON, but its one element is a number where a rule belongs. The
    // exception leaves configure after the "pump" rule has been dropped, so a caller that catches
    // it holds an empty table.
    EXPECT_THROW(mirror.configure(R"({"hints":{"value":"[1]"}})"), std::exception);
    EXPECT_EQ(mirror.generation(), 3u) << "a configuration refused midway counts too";
    EXPECT_TRUE(mirror.rules().table().empty()) << "as in the filter, the rules before are gone";
}

// Only the word "true" enables, in upper or lower case; blanks around it are not trimmed, and any
// other text tried here, the empty one included, disables.
TEST(RuleMirror, ReadsEnableAsTheFilterDoes)
{
    struct Case {
        const char* value;
        bool enabled;
    };
    const std::vector<Case> cases = {
        { "true", true },
        { "TRUE", true },
        { "True", true },
        { "false", false },
        { "yes", false },
        { "1", false },
        { "true ", false },
        { " true", false },
        { "", false },
    };
    LogRouter log(Logger::Level::Error, false);
    for (const Case& c : cases) {
        // A new mirror for each case, so that no result can be left over from the case before.
        RuleMirror mirror(log, true);
        mirror.configure(withEnable(c.value));
        ConfigCategory category("tolvane", withEnable(c.value));
        EXPECT_EQ(mirror.enabled(), c.enabled) << "'" << c.value << "'";
        EXPECT_EQ(BriskenFilter::enabledIn(category), c.enabled) << "'" << c.value << "'";
    }
    RuleMirror mirror(log, true);
    mirror.configure(R"({"hints":{"value":{}}})");
    EXPECT_FALSE(mirror.enabled()) << "without an enable item";
}

// Counting is on from before the mirror is built until after a lookup, so a warning or error from
// loading or from matching would show in problems().
TEST(RuleMirror, LogsNothingOfItsOwn)
{
    LogRouter log(Logger::Level::Debug, true);
    log.counting(true);
    RuleMirror mirror(log, true);
    // An invalid key, a value that is no JSON, a missing member: the plugin logs each of them once.
    mirror.configure(withEnable(
        "true", { { "bad[", ruleValue("g", "DDATA", "e", "d") }, { "x", "{" }, { "pump", R"({"group": "g"})" } }));
    mirror.rules().firstMatch("pump");
    log.counting(false);
    EXPECT_EQ(log.problems(), 0u);
    // The mirror did read the three rules: the invalid key and the broken value are dropped, while
    // "pump" stays although three of its members are missing.
    EXPECT_EQ(keysInOrder(mirror.rules().table()), std::vector<std::string> { "pump" });
}

// Name and version must both fit. The cases cover the right name with another version or none,
// another name, and a name that differs only in its capital letter.
TEST(RuleMirror, MirrorsOnlyThisBuildsTolvane)
{
    struct Case {
        const char* name;
        const char* version;
    };
    const std::vector<Case> others
        = { { "tolvane", "0.0.0-other" }, { "tolvane", nullptr }, { "reverse", "1.0.0" }, { "Tolvane", nullptr } };
    for (const Case& c : others) {
        // Zeroed first, so that the members not set here hold no random values.
        PluginDescriptor descriptor {};
        descriptor.name = c.name;
        descriptor.version = c.version;
        EXPECT_FALSE(RuleMirror::mirrors(descriptor)) << c.name << " " << (c.version ? c.version : "(none)");
    }
}

} // namespace
