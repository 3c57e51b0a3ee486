// The regex engine on its own: which keys the automaton runs, the set of
// automaton keys answering every key that matches a name in one pass (and
// saying when it cannot answer), and what a key's groups take of a name.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "engine/key_syntax.h"
#include "engine/regex_engine.h"

namespace {

using regex_engine::Engines;
using regex_engine::Outcome;
using regex_engine::Pattern;
using regex_engine::PatternSet;

Pattern compiled(const std::string& key, Engines engines = Engines::Any)
{
    return Pattern::compile(key, key_syntax::analyse(key), engines);
}

TEST(RegexEngine, TheAutomatonRunsWhatItCanSayExactly)
{
    const struct {
        const char* key;
        bool automaton;
    } cases[] = {
        { "pump[0-9]+", true },
        { "(a|b)*c.", true },
        { "(a)\\1", false }, // a back-reference
        { "(?=a)a", false }, // a lookahead
        { "(?!x).*", false },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(compiled(row.key).automaton(), row.automaton);
        EXPECT_FALSE(compiled(row.key, Engines::StandardOnly).automaton()) << "the bounded matchers alone";
    }
}

TEST(RegexEngine, ASetGivesEveryKeyThatMatchesInOnePass)
{
    const std::vector<std::string> keys { "pump[0-9]+", "pump.*", "tank", "[a-z]+1", "(a)\\1" };
    std::vector<Pattern> patterns;
    for (const std::string& key : keys)
        patterns.push_back(compiled(key));
    PatternSet set;
    std::vector<int32_t> added;
    for (size_t i = 0; i < patterns.size(); ++i) {
        if (set.add(patterns[i], static_cast<int32_t>(10 * i)))
            added.push_back(static_cast<int32_t>(10 * i));
    }
    EXPECT_EQ(added, (std::vector<int32_t> { 0, 10, 20, 30 })) << "a back-reference key stays out";
    std::vector<int32_t> ids;
    EXPECT_FALSE(set.match("pump1", ids)) << "a set not yet built answers nothing";
    ASSERT_TRUE(set.compile());
    EXPECT_FALSE(set.add(patterns[0], 99)) << "nothing is added once built";

    const struct {
        const char* name;
        std::vector<int32_t> ids;
    } names[] = {
        { "pump1", { 0, 10, 30 } },
        { "pumpA", { 10 } },
        { "tank", { 20 } },
        { "tank1", { 30 } },
        { "xpump1", { 30 } },
        { "xpumpA", {} },
        { "", {} },
    };
    for (const auto& row : names) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(set.match(row.name, ids));
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, row.ids);
    }
}

TEST(RegexEngine, AnEmptySetAnswersNothing)
{
    PatternSet set;
    EXPECT_FALSE(set.compile());
    std::vector<int32_t> ids { 1 };
    EXPECT_FALSE(set.match("pump1", ids));
    EXPECT_TRUE(ids.empty());
}

// The groups are the standard library's own, whichever matcher decided the
// match, and a group that took no part is unmatched.
TEST(RegexEngine, CapturesAreTheLibrarysOwnResults)
{
    const struct {
        const char* key;
        const char* name;
    } cases[] = {
        { "(a|ab)(c|bcd)(d*)", "abcd" },
        { "((a)|b)+", "ab" },
        { "(x)?y", "y" },
        { "(a*)*", "aa" },
        { "(\\w)(\\w)?\\1", "aa" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.key) + " on " + row.name);
        std::smatch expected;
        const std::string name = row.name;
        ASSERT_TRUE(std::regex_match(name, expected, std::regex(row.key)));
        for (Engines engines : { Engines::Any, Engines::StandardOnly }) {
            Pattern pattern = compiled(row.key, engines);
            ASSERT_EQ(pattern.groups(), expected.size() - 1);
            regex_engine::Captures groups;
            ASSERT_EQ(pattern.capture(name, groups), Outcome::Match);
            ASSERT_EQ(groups.size(), expected.size() - 1);
            for (size_t group = 1; group < expected.size(); ++group) {
                SCOPED_TRACE("group " + std::to_string(group));
                ASSERT_EQ(groups[group - 1].matched(), expected[group].matched);
                if (expected[group].matched) {
                    EXPECT_EQ(groups[group - 1].start, static_cast<size_t>(expected.position(group)));
                    EXPECT_EQ(groups[group - 1].length, static_cast<size_t>(expected.length(group)));
                }
            }
        }
    }
    regex_engine::Captures groups;
    EXPECT_EQ(compiled("(a)b").capture("ac", groups), Outcome::NoMatch);
}

} // namespace
