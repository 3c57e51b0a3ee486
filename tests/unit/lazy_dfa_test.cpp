// The lazy DFA on its own: the constructs whose moves take no byte (anchors
// anywhere in a key, empty bodies under loops, counts of nothing) against
// the library's answer on every short name of their bytes; the keys it is
// not made for; a cache that fills and is cleared, alone and shared; the
// budget a match takes; and a union of keys.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "dfa_of.h"
#include "engine/lazy_dfa.h"
#include "engine/nfa.h"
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
        std::optional<harness::LoneDfa> dfa = dfaOf(row.key);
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
    const std::vector<Row> rows {
        { "a\\b", "a word boundary looks at the byte before" },
        { "\\Ba", "and so does its negation" },
        { "(?:[a-z]{1000}){70}", "70,000 states of counted bytes" },
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(re2_translation::read(row.key)) << row.why << ": the translation reads it";
        EXPECT_FALSE(dfaOf(row.key)) << row.why;
    }
    EXPECT_TRUE(dfaOf("(?:[a-z]{1000}){60}")) << "60,000 states are within the bound";
}

// Names that lead to a new state at almost every byte: the 16th byte from
// the end is an 'a', and a DFA needs a state for each of the 65,536 last 16
// bytes, far past what a small cache holds.
std::vector<std::string> namesOfNewStates(size_t count, size_t bytes)
{
    uint32_t bits = 12345;
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        std::string name;
        for (size_t j = 0; j < bytes; ++j) {
            bits = bits * 1103515245u + 12345u;
            name += (bits >> 16) & 1 ? 'a' : 'b';
        }
        names.push_back(std::move(name));
    }
    return names;
}

// Caches from roomy to a few states' worth, where a clear comes while a
// state is worked out and the states next to the start are made again.
TEST(LazyDfa, ACacheThatFillsIsClearedAndEveryAnswerStaysTheLibrarys)
{
    const std::string key = "(?:a|b)*a(?:a|b){15}";
    std::regex library(key, std::regex::ECMAScript);
    std::vector<size_t> sizes { size_t(256) << 10, size_t(4) << 10 };
    // Room for about one state besides the DFA's own part, in steps of a
    // pointer: somewhere among them a clear comes while a state is worked out
    // and the new state lands where the state it is reached from was.
    for (size_t bytes = 512; bytes <= 1536; bytes += 8)
        sizes.push_back(bytes);
    for (size_t cacheBytes : sizes) {
        SCOPED_TRACE(std::to_string(cacheBytes) + " bytes of cache");
        std::optional<harness::LoneDfa> dfa = dfaOf(key, cacheBytes);
        ASSERT_TRUE(dfa);
        size_t wrong = 0;
        for (const std::string& name : namesOfNewStates(cacheBytes < 4096 ? 100 : 3000, 40)) {
            std::optional<bool> answer = dfa->fullMatch(name);
            wrong += answer && *answer != std::regex_match(name, library);
        }
        EXPECT_EQ(wrong, 0u);
        if (dfa->states() == 0)
            continue; // too small for any state: every name was given up
        EXPECT_GT(dfa->cache().clears(), 0u) << "the DFA made " << dfa->states() << " states in all";
        EXPECT_LE(dfa->cache().blockBytes(), cacheBytes) << "the cache stays within its room";
        EXPECT_EQ(dfa->fullMatch("ab"), false) << "a cleared DFA makes its states again";
    }
}

// Two DFAs in one cache: one that fills it clears the other's states too,
// which finds them gone and makes them again.
TEST(LazyDfa, DfasSharingACacheEachFindTheirOwnStatesAfterItIsCleared)
{
    lazy_dfa::StateCache cache(128u << 10);
    auto dfaOfKey = [](const std::string& key) { return lazy_dfa::Dfa(*nfa::Nfa::build(*re2_translation::read(key))); };
    lazy_dfa::Dfa filler = dfaOfKey("(?:a|b)*a(?:a|b){15}");
    lazy_dfa::Dfa steady = dfaOfKey("(?:ab|ba)+c?");
    std::regex fillerLibrary("(?:a|b)*a(?:a|b){15}"), steadyLibrary("(?:ab|ba)+c?");
    const std::vector<std::string> steadyNames { "ab", "abba", "babac", "aab", "ababababc", "c", "" };
    uint64_t clears = 0;
    for (const std::string& name : namesOfNewStates(400, 40)) {
        regex_engine::WorkBudget work;
        bool expected = std::regex_match(name, fillerLibrary);
        EXPECT_EQ(filler.match(name, cache, work).outcome == lazy_dfa::Dfa::Outcome::Match, expected) << name;
        for (const std::string& other : steadyNames) {
            regex_engine::WorkBudget otherWork;
            EXPECT_EQ(steady.match(other, cache, otherWork).outcome == lazy_dfa::Dfa::Outcome::Match,
                std::regex_match(other, steadyLibrary))
                << other << " after " << cache.clears() << " clears";
        }
        clears = cache.clears();
    }
    EXPECT_GT(clears, 2u) << "the filler should have cleared the cache several times";
}

TEST(LazyDfa, AMatchTakesAStepPerByteAndIsGivenUpWhenTheBudgetCannotPay)
{
    std::optional<byte_regex::Node> tree = re2_translation::read("[a-z]+");
    lazy_dfa::StateCache cache;
    lazy_dfa::Dfa dfa(*nfa::Nfa::build(*tree));
    const std::string name(1000, 'q');
    regex_engine::WorkBudget warm;
    ASSERT_EQ(dfa.match(name, cache, warm).outcome, lazy_dfa::Dfa::Outcome::Match) << "makes the states";
    regex_engine::WorkBudget exact(name.size());
    EXPECT_EQ(dfa.match(name, cache, exact).outcome, lazy_dfa::Dfa::Outcome::Match)
        << "a byte a step, once its states are made";
    EXPECT_EQ(exact.left(), 0u);
    EXPECT_FALSE(exact.spent());
    regex_engine::WorkBudget short1(name.size() - 1);
    EXPECT_EQ(dfa.match(name, cache, short1).outcome, lazy_dfa::Dfa::Outcome::GivenUp) << "one step short";
    EXPECT_TRUE(short1.spent());
    regex_engine::WorkBudget warmDead;
    ASSERT_EQ(dfa.match("a1", cache, warmDead).outcome, lazy_dfa::Dfa::Outcome::NoMatch);
    regex_engine::WorkBudget stopsEarly(3);
    EXPECT_EQ(dfa.match("ab1" + name, cache, stopsEarly).outcome, lazy_dfa::Dfa::Outcome::NoMatch)
        << "a name no match can follow stops at its first such byte, within the budget";
}

TEST(LazyDfa, AUnionOfKeysAnswersTheLowestIdThatMatches)
{
    struct Key {
        const char* text;
        int32_t id;
    };
    const std::vector<Key> keys { { "pump[0-9]+", 7 }, { "p.*", 3 }, { "[a-z]+1", 5 }, { "x$y", 1 } };
    std::vector<nfa::Nfa> nfas;
    for (const Key& key : keys)
        nfas.push_back(*nfa::Nfa::build(*re2_translation::read(key.text)));
    std::vector<std::pair<const nfa::Nfa*, int32_t>> members;
    for (size_t i = 0; i < keys.size(); ++i)
        members.emplace_back(&nfas[i], keys[i].id);
    lazy_dfa::StateCache cache;
    lazy_dfa::Dfa dfa(nfa::Nfa::unite(members));
    struct Row {
        const char* name;
        int32_t id; // -1: none
    };
    const std::vector<Row> rows {
        { "pump1", 3 }, // all of the first three match; the lowest id wins
        { "lamp1", 5 },
        { "pump", 3 },
        { "tank", -1 },
        { "xy", -1 }, // "x$y" matches no name
        { "", -1 },
    };
    for (const Row& row : rows) {
        regex_engine::WorkBudget work;
        lazy_dfa::Dfa::Answer answer = dfa.match(row.name, cache, work);
        EXPECT_EQ(answer.outcome == lazy_dfa::Dfa::Outcome::Match ? answer.id : -1, row.id) << row.name;
    }
    lazy_dfa::Dfa none(nfa::Nfa::unite({}));
    regex_engine::WorkBudget work;
    EXPECT_EQ(none.match("", cache, work).outcome, lazy_dfa::Dfa::Outcome::NoMatch) << "an empty union matches nothing";
}

// A DFA made with the opening every match begins with compares it, then
// makes states only for what follows: its answers are the library's on names
// that share the opening, part of it, or none of it.
TEST(LazyDfa, ADfaThatKnowsTheOpeningAnswersAsTheLibraryDoes)
{
    const struct {
        const char* key;
        const char* opening;
    } cases[] = {
        { "site5_(pump|valve)[0-9]{2}_.*", "site5_" },
        { "ab(c)?", "ab" },
        { "^pump\\.1$", "pump.1" },
        { "x(?:y|z)*", "x" },
    };
    const std::vector<std::string> names { "", "s", "site5", "site5_", "site5_pump12_", "site5_valve9", "site6_pump12_",
        "a", "ab", "abc", "abd", "pump.1", "pump.12", "pump_1", "x", "xyzzy", "xa", "y" };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.key);
        lazy_dfa::StateCache cache;
        lazy_dfa::Dfa whole(*nfa::Nfa::build(*re2_translation::read(row.key)));
        lazy_dfa::Dfa opened(*nfa::Nfa::build(*re2_translation::read(row.key)), row.opening);
        std::regex library(row.key);
        for (const std::string& name : names) {
            regex_engine::WorkBudget work;
            bool expected = std::regex_match(name, library);
            EXPECT_EQ(opened.match(name, cache, work).outcome == lazy_dfa::Dfa::Outcome::Match, expected) << name;
            EXPECT_EQ(whole.match(name, cache, work).outcome == lazy_dfa::Dfa::Outcome::Match, expected) << name;
        }
        regex_engine::WorkBudget work;
        opened.match(std::string(row.opening) + "zzz", cache, work);
        whole.match(std::string(row.opening) + "zzz", cache, work);
        EXPECT_LT(opened.states(cache), whole.states(cache)) << "no state for the opening's bytes";
    }
}

} // namespace
