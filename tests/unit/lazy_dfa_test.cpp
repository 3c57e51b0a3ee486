// The lazy DFA on its own: the constructs whose moves take no byte (anchors
// anywhere in a key, empty bodies under loops, counts of nothing) against
// the library's answer on every short name of their bytes; the keys it is
// not made for; and a key whose states pass the memory bound, which spends
// the DFA while the key's pattern keeps the library's answers.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "dfa_of.h"
#include "engine/key_syntax.h"
#include "engine/lazy_dfa.h"
#include "engine/re2_translation.h"
#include "engine/regex_engine.h"

namespace {

using harness::dfaOf;

// Every name of up to `longest` bytes from `alphabet`.
std::vector<std::string> everyName(const std::string& alphabet, size_t longest)
{
    std::vector<std::string> names { "" };
    for (size_t from = 0; from < names.size(); ++from) {
        if (names[from].size() == longest)
            continue;
        for (char c : alphabet)
            names.push_back(names[from] + c);
    }
    return names;
}

TEST(LazyDfa, MovesThatTakeNoByteAgreeWithTheLibrary)
{
    struct Row {
        const char* key;
        const char* why;
    };
    const std::vector<Row> rows {
        { "", "the empty key matches the empty name only" },
        { "^$", "both anchors on the empty name" },
        { "a^b|c$d|^a|b$", "anchors inside alternatives, where only some can hold" },
        { "(?:^)*a(?:$)+", "a loop over an anchor" },
        { "(?:a*)*b", "a loop whose body can take nothing" },
        { "(|a)+b?", "an empty alternative under a loop" },
        { "a{0}b{2,3}(?:ab){1,}", "counts of nothing, a range, and at least one" },
        { "(?:a|b)*a(?:a|b){2}", "the third byte from the end" },
        { "[]", "a set of no byte: no name matches, the empty one included" },
        { "[]|a", "a set of no byte beside an alternative" },
        { "[^]*b", "any byte, then b" },
        { "(?:(?:a?){3}){2}b", "nested counts of an optional byte" },
    };
    const std::vector<std::string> names = everyName("ab", 6);
    for (const Row& row : rows) {
        std::optional<lazy_dfa::Dfa> dfa = dfaOf(row.key);
        ASSERT_TRUE(dfa) << row.why << ": " << row.key;
        std::regex library(row.key, std::regex::ECMAScript);
        for (const std::string& name : names) {
            EXPECT_EQ(dfa->fullMatch(name), std::regex_match(name, library))
                << row.why << ": key '" << row.key << "' on '" << name << "'";
        }
    }
}

TEST(LazyDfa, IsNotMadeForWordBoundariesOrTooLargeAnNfa)
{
    struct Row {
        std::string key;
        const char* why;
    };
    std::string huge;
    for (int i = 0; i < 5; ++i)
        huge += "[a-z]{1000}";
    const std::vector<Row> rows {
        { "a\\b", "a word boundary looks at the byte before" },
        { "\\Ba", "and so does its negation" },
        { huge, "5,000 states of counted bytes" },
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(re2_translation::compile(row.key)) << row.why << ": RE2 runs it";
        EXPECT_FALSE(dfaOf(row.key)) << row.why;
    }
    EXPECT_TRUE(dfaOf("[a-z]{1000}[0-9]{1000}")) << "2,000 states are within the bound";
}

// The 16th byte from the end is an 'a': a DFA needs a state for each of the
// 65,536 last 16 bytes, far past what a key's states may take.
TEST(LazyDfa, ADfaPastItsMemoryIsSpentAndThePatternKeepsItsAnswers)
{
    const std::string key = "(?:a|b)*a(?:a|b){15}";
    std::optional<lazy_dfa::Dfa> dfa = dfaOf(key);
    ASSERT_TRUE(dfa);
    key_syntax::KeySyntax syntax = key_syntax::analyse(key);
    regex_engine::Pattern pattern = regex_engine::Pattern::compile(key, syntax);
    ASSERT_TRUE(pattern.automaton());
    std::regex library(key, std::regex::ECMAScript);
    // Names that lead to a new state at almost every byte.
    uint32_t bits = 12345;
    bool spent = false;
    for (int i = 0; i < 3000; ++i) {
        std::string name;
        for (int j = 0; j < 40; ++j) {
            bits = bits * 1103515245u + 12345u;
            name += (bits >> 16) & 1 ? 'a' : 'b';
        }
        bool expected = std::regex_match(name, library);
        std::optional<bool> answer = dfa->fullMatch(name);
        if (spent) {
            EXPECT_FALSE(answer) << "a spent DFA answers no name";
        } else if (answer) {
            EXPECT_EQ(*answer, expected) << name;
        }
        spent = spent || !answer;
        EXPECT_EQ(pattern.fullMatch(name) == regex_engine::Outcome::Match, expected) << name;
    }
    EXPECT_TRUE(spent) << "the DFA made " << dfa->states() << " states and was not spent";
    EXPECT_FALSE(dfa->fullMatch("ab")) << "still spent on a name it knew";
}

} // namespace
