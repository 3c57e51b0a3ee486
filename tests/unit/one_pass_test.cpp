// The one-pass machine of a key's NFA on its own: which keys are one-pass
// (every byte leads one way at most), the groups of those on names the
// examples hint, a name of many KiB at a step a byte, and a search the
// budget cannot pay for. That its groups are the library's on generated keys
// and names is the translation test's.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/nfa.h"
#include "engine/one_pass.h"
#include "engine/re2_translation.h"

namespace {

using one_pass::OnePass;

std::optional<OnePass> onePassOf(const std::string& key)
{
    std::optional<byte_regex::Node> tree = re2_translation::read(key);
    if (!tree)
        return std::nullopt;
    std::optional<nfa::Nfa> nfa = nfa::Nfa::build(*tree, 0, nfa::Nfa::Groups::Kept);
    return nfa ? OnePass::build(*nfa, std::regex(key).mark_count()) : std::nullopt;
}

// The groups the machine gives, as "text|text|" (a group that took no part
// is "-"), or "no match".
std::string groupsOf(const OnePass& machine, const std::string& name, size_t groups)
{
    regex_engine::WorkBudget work;
    OnePass::Slots slots;
    if (machine.search(name, work, slots) != OnePass::Outcome::Match)
        return "no match";
    std::string text;
    for (size_t group = 0; group < groups; ++group) {
        size_t start = slots[2 * group], end = slots[2 * group + 1];
        text += (start == OnePass::npos ? std::string("-") : name.substr(start, end - start)) + "|";
    }
    return text;
}

TEST(OnePass, KeysWhoseBytesLeadOneWayAreOnePass)
{
    const struct {
        const char* key;
        bool onePass;
        const char* why;
    } cases[] = {
        { "([a-z0-9]+)\\.(line[0-9]+)\\.(.+)", true, "a '.' ends each part" },
        { "([^/]+)/(.+)", true, "the first '/' ends the first group" },
        { "ns=2;s=([A-Za-z0-9]+)/([A-Za-z0-9]+)", true, "an opening, then two parts" },
        { "pump([0-9]+)(x)?", true, "an optional part that its byte begins" },
        { "^(a)$", true, "anchors at both ends" },
        { "(.*)-(.*)", false, "a '-' may be in the first group or end it" },
        { "(a|ab)(c|bcd)", false, "'a' begins both alternatives" },
        { "([a-z]*)([a-z]*)", false, "a letter may go to either group" },
    };
    for (const auto& row : cases)
        EXPECT_EQ(onePassOf(row.key).has_value(), row.onePass) << row.key << ": " << row.why;
    std::string many;
    for (int i = 0; i < 17; ++i)
        many += "(a)";
    EXPECT_FALSE(onePassOf(many)) << "more groups than a node's actions hold";
}

TEST(OnePass, GroupsAreTheLibrarysOnTheExamplesNames)
{
    const struct {
        const char* key;
        std::vector<std::string> names;
    } cases[] = {
        { "([a-z0-9]+)\\.(line[0-9]+)\\.(.+)", { "plant1.line4.pump7", "plant1.line4", "a.line1.b.c", "" } },
        { "([^/]+)/(.+)", { "site-north/boiler-2", "a/b/c", "/b", "a/" } },
        { "pump([0-9]+)(x)?", { "pump12", "pump12x", "pumpx", "pump1xx" } },
        { "(?:a(b)|c(d))e", { "abe", "cde", "ae" } },
        { "^(a)$", { "a", "aa" } },
        // Two ways to the same byte, each through another group: the first
        // alternative's is the one taken.
        { "(?:()|())c", { "c" } },
        { "x(?:(y?)|(z?))", { "x", "xy" } },
    };
    for (const auto& row : cases) {
        std::optional<OnePass> machine = onePassOf(row.key);
        ASSERT_TRUE(machine) << row.key;
        const std::regex library(row.key);
        for (const std::string& name : row.names) {
            std::smatch results;
            std::string expected = "no match";
            if (std::regex_match(name, results, library)) {
                expected.clear();
                for (size_t group = 1; group < results.size(); ++group)
                    expected += (results[group].matched ? results.str(group) : std::string("-")) + "|";
            }
            EXPECT_EQ(groupsOf(*machine, name, library.mark_count()), expected) << row.key << " on '" << name << "'";
        }
    }
}

TEST(OnePass, ANameOfManyKiBTakesAStepAByteAndABudgetTooSmallGivesItUp)
{
    std::optional<OnePass> machine = onePassOf("([a-z0-9]+)\\.(line[0-9]+)\\.(.+)");
    ASSERT_TRUE(machine);
    const std::string name = "plant9.line12." + std::string(12000, 'p') + "7";
    regex_engine::WorkBudget work;
    OnePass::Slots slots;
    ASSERT_EQ(machine->search(name, work, slots), OnePass::Outcome::Match);
    EXPECT_EQ(regex_engine::WorkBudget::readingSteps - work.left(), name.size() + 1) << "a step a byte, and one";
    EXPECT_EQ(slots[4], 14u);
    EXPECT_EQ(slots[5], name.size());
    regex_engine::WorkBudget little(name.size());
    EXPECT_EQ(machine->search(name, little, slots), OnePass::Outcome::GivenUp);
    EXPECT_TRUE(little.spent());
}

} // namespace
