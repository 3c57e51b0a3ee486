// The regex engine on its own: which keys the automaton runs, the set of
// automaton keys answering the first key that matches a name in one pass,
// and what a key's groups take of a name, from whichever search finds them.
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

// The analysis has to be made from the same key that is compiled, which this helper ensures for
// all the tests.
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
        // Asked of every row, so that the keys the automaton could run show that StandardOnly
        // really keeps it out.
        EXPECT_FALSE(compiled(row.key, Engines::StandardOnly).automaton()) << "the bounded matchers alone";
    }
}

TEST(RegexEngine, ASetGivesTheLowestIdOfTheKeysThatMatchInOnePass)
{
    const std::vector<std::string> keys { "pump[0-9]+", "pump.*", "tank", "[a-z]+1", "(a)\\1" };
    std::vector<Pattern> patterns;
    for (const std::string& key : keys)
        patterns.push_back(compiled(key));
    PatternSet set;
    std::vector<int32_t> added;
    // Ids in another order than the keys': the lowest id wins, not the first added.
    const int32_t ids[] = { 30, 10, 20, 0, 40 };
    for (size_t i = 0; i < patterns.size(); ++i) {
        if (set.add(patterns[i], ids[i]))
            added.push_back(ids[i]);
    }
    EXPECT_EQ(added, (std::vector<int32_t> { 30, 10, 20, 0 })) << "a back-reference key stays out";
    regex_engine::Memory memory;
    regex_engine::WorkBudget work;
    int32_t id = 99;
    EXPECT_EQ(set.firstMatch("pump1", memory, work, id), Outcome::NoMatch) << "a set not yet built matches nothing";
    ASSERT_TRUE(set.compile());
    EXPECT_FALSE(set.add(patterns[0], 99)) << "nothing is added once built";

    const struct {
        const char* name;
        int32_t id; // -1: no key matches
    } names[] = {
        { "pump1", 0 },
        { "pumpA", 10 },
        { "tank", 20 },
        { "tank1", 0 },
        { "xpump1", 0 },
        { "xpumpA", -1 },
        { "", -1 },
    };
    for (const auto& row : names) {
        SCOPED_TRACE(row.name);
        Outcome outcome = set.firstMatch(row.name, memory, work, id);
        EXPECT_EQ(outcome == Outcome::Match ? id : -1, row.id);
    }
    regex_engine::WorkBudget spent(2);
    EXPECT_EQ(set.firstMatch("pump123", memory, spent, id), Outcome::GivenUp) << "a pass the budget cannot pay for";
    EXPECT_TRUE(spent.spent());
}

TEST(RegexEngine, AnEmptySetAnswersNothing)
{
    PatternSet set;
    EXPECT_FALSE(set.compile());
    regex_engine::Memory memory;
    regex_engine::WorkBudget work;
    int32_t id = 1;
    EXPECT_EQ(set.firstMatch("pump1", memory, work, id), Outcome::NoMatch);
    EXPECT_EQ(id, -1);
}

// The groups are the standard library's own, whichever search found them
// (RE2 where its submatches agree with the grammar's, else the backtracking
// matcher), and a group that took no part is unmatched.
TEST(RegexEngine, CapturesAreTheLibrarysOwnResults)
{
    const struct {
        const char* key;
        const char* name;
        bool linear; // RE2 finds the groups
    } cases[] = {
        { "(a|ab)(c|bcd)(d*)", "abcd", true },
        { "((a)|b)+", "ab", false }, // a group inside a repetition is reset at each pass
        { "(x)?y", "y", true }, { "(a*)*", "aa", false },
        { "(a*)?b", "b", false }, // an optional pass that may match nothing
        { "(a*?)(a*)", "aaa", true }, // a lazy repetition takes as little as it can
        { "(a+?)(a*)", "aaa", true }, { "x(?:a|ab)(b?)c", "xabc", true },
        { "(\\w)(\\w)?\\1", "aa", false }, // a back-reference
        { "(?=(a))ab", "ab", false }, // a lookahead
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.key) + " on " + row.name);
        std::smatch expected;
        const std::string name = row.name;
        ASSERT_TRUE(std::regex_match(name, expected, std::regex(row.key)));
        for (Engines engines : { Engines::Any, Engines::StandardOnly }) {
            Pattern pattern = compiled(row.key, engines);
            ASSERT_EQ(pattern.groups(), expected.size() - 1);
            EXPECT_EQ(pattern.linearGroups(), row.linear && engines == Engines::Any);
            regex_engine::Captures groups;
            regex_engine::Memory memory;
            regex_engine::WorkBudget work;
            ASSERT_EQ(pattern.capture(name, groups, memory, work), Outcome::Match);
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
    regex_engine::Memory memory;
    regex_engine::WorkBudget work;
    EXPECT_EQ(compiled("(a)b").capture("ac", groups, memory, work), Outcome::NoMatch);
    // A search the reading's budget cannot pay for is given up, with the
    // budget spent: the one-pass machine's (every byte leads one way),
    // RE2's (where a byte may end the first group or go on in it) and the
    // backtracking matcher's alike.
    for (const char* key : { "(a+)(b+)", "(a*)(a*)b", "((a)|b)+" }) {
        SCOPED_TRACE(key);
        regex_engine::WorkBudget little(40);
        EXPECT_EQ(compiled(key).capture(std::string(100, 'a') + "b", groups, memory, little), Outcome::GivenUp);
        EXPECT_TRUE(little.spent());
    }
}

} // namespace
