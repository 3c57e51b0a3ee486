// The key scanner's reading of a key: plain or not, refused or not (and
// why), the literals every match holds, and whether it has a lookahead. The
// literals are also held to the prefilter contract against std::regex: a
// name they turn away never matches the key.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/key_syntax.h"

namespace {

using key_syntax::analyse;

std::string repeated(const std::string& unit, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += unit;
    return text;
}

struct Row {
    const char* what;
    std::string key;
    bool plain;
    const char* refusal; // a word of the refusal's reason, or null when the key is safe
    bool known;
    bool exact;
    std::string prefix;
    std::string suffix;
    std::vector<std::string> inner;
    bool lookahead = false;
};

const Row rows[] = {
    { "a plain name", "pump1", true, nullptr, true, true, "pump1", "", {} },
    { "a plain name of 5,000 bytes is never compiled", std::string(5000, 'k'), true, nullptr, true, true,
        std::string(5000, 'k'), "", {} },
    { "the empty key", "", true, nullptr, false, false, "", "", {} },
    { "prefix and suffix around a class", "pump[0-9]+x", false, nullptr, true, false, "pump", "x", {} },
    { "anchors hold at the ends", "^ab.*cd$", false, nullptr, true, false, "ab", "cd", {} },
    { "inner runs in order", ".*ab.*cd.*", false, nullptr, true, false, "", "", { "ab", "cd" } },
    { "a repeated literal leaves its run", "abc*d", false, nullptr, true, false, "ab", "d", {} },
    { "a top-level alternation gives none", "ab|cd", false, nullptr, false, false, "", "", {} },
    { "a group is one atom", "a(b|c)d", false, nullptr, true, false, "a", "d", {} },
    { "escaped punctuation is literal", "a\\.b.", false, nullptr, true, false, "a.b", "", {} },
    { "\\c makes the next byte a literal", "a\\cAb", false, nullptr, true, true, "aAb", "", {} },
    { "\\c hides a repetition count", "\\c{100001}", false, nullptr, true, true, "{100001}", "", {} },
    { "\\c hides a count between literals", "a\\c{999999}b", false, nullptr, true, true, "a{999999}b", "", {} },
    { "a lone ']' or '}' is literal", "a]b}.", false, nullptr, true, false, "a]b}", "", {} },
    { "\\c hides a parenthesis", repeated("\\c(", 500), false, nullptr, true, true, std::string(500, '('), "", {} },
    { "\\c inside a bracket", "a[\\c]]b", false, nullptr, true, false, "a", "b", {} },
    { "\\c hides a bracket", "a\\c[b", false, nullptr, true, true, "a[b", "", {} },
    { "a hexadecimal escape is not read", "a\\x41b", false, nullptr, false, false, "", "", {} },
    { "a back-reference is not read", "(a)\\1b", false, nullptr, false, false, "", "", {} },
    { "a back-reference in a group", "x((a)\\2)y", false, nullptr, true, false, "x", "y", {} },
    { "a lookahead", "(?!tank).*x", false, nullptr, true, false, "", "x", {}, true },
    { "a lookahead under a repetition", "(?:(?!.*x).)*", false, nullptr, false, false, "", "", {}, true },
    { "an empty alternation repeated", "(?:|){40}", false, nullptr, false, false, "", "", {} },
    { "an empty back-reference repeated", "()(?:\\1?){40}", false, nullptr, false, false, "", "", {} },
    { "a repetition count above the state limit", "a{100001}", false, "repetition count", false, false, "", "", {} },
    { "an upper count above the state limit", "a{0,6666666666666666666}", false, "repetition count", false, false, "",
        "", {} },
    { "a back-reference number above the state limit", "(a)\\4294967297", false, "back-reference", false, false, "", "",
        {} },
    { "a long chain of terms", std::string(5000, 'k') + ".", false, "chains or nests", true, false,
        std::string(5000, 'k'), "", {} },
    { "deep nesting", std::string(2000, '(') + "a" + std::string(2000, ')'), false, "chains or nests", false, false, "",
        "", {} },
    { "a long alternation is shallow", repeated("pump|", 2000) + "pump", false, nullptr, false, false, "", "", {} },
    { "an escaped parenthesis is a term", repeated("\\(", 5000), false, "chains or nests", true, true,
        std::string(5000, '('), "", {} },
};

TEST(KeySyntax, AnalysisOfEachKey)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        key_syntax::KeySyntax syntax = analyse(row.key);
        EXPECT_EQ(syntax.plain, row.plain);
        if (row.refusal) {
            ASSERT_NE(syntax.unsafe, nullptr);
            EXPECT_NE(std::string(syntax.unsafe).find(row.refusal), std::string::npos) << syntax.unsafe;
        } else {
            EXPECT_EQ(syntax.unsafe, nullptr) << syntax.unsafe;
        }
        EXPECT_EQ(syntax.lookahead, row.lookahead);
        EXPECT_GE(syntax.states, 1u);
        const key_syntax::RequiredLiterals& literals = syntax.literals;
        EXPECT_EQ(literals.known, row.known);
        if (!row.known)
            continue;
        EXPECT_EQ(literals.exact, row.exact);
        EXPECT_EQ(literals.prefix, row.prefix);
        EXPECT_EQ(literals.suffix, row.suffix);
        EXPECT_EQ(literals.inner, row.inner);
    }
}

// The largest count or back-reference number is left to the library (which
// refuses what it cannot hold as it compiles); one more is refused here, since
// the library reads such numbers with no bound check.
TEST(KeySyntax, CountsAndBackReferenceNumbersAreRefusedJustAboveTheLargest)
{
    const struct {
        const char* key;
        const char* refusal; // a word of the refusal's reason, or null when the key is safe
    } cases[] = {
        { "a{100000}", nullptr },
        { "a{100001}", "repetition count" },
        { "a{0,100000}", nullptr },
        { "a{0,100001}", "repetition count" },
        { "a{100000,}", nullptr },
        { "a{100001,}", "repetition count" },
        { "(a)\\100000", nullptr },
        { "(a)\\100001", "back-reference" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.key);
        const char* unsafe = analyse(row.key).unsafe;
        if (row.refusal) {
            ASSERT_NE(unsafe, nullptr);
            EXPECT_NE(std::string(unsafe).find(row.refusal), std::string::npos) << unsafe;
        } else {
            EXPECT_EQ(unsafe, nullptr) << unsafe;
        }
    }
}

// A count multiplies the states of the atom it follows.
TEST(KeySyntax, StatesGrowWithRepetitionCounts)
{
    EXPECT_LT(analyse("a").states, analyse("a{50}").states);
    EXPECT_LT(analyse("(?:ab){50}").states, analyse("(?:ab){50}{20}").states);
    EXPECT_GE(analyse("(?:ab){50}{20}").states, 2000u);
    EXPECT_EQ(analyse("(?:(?:a{1000}){1000}){1000}").states, key_syntax::KeySyntax::stateCap);
}

// Alternations and lazy repetitions are counted per copy that counts make;
// greedy repetitions and plain atoms are not epsilon states. The count bounds
// the library's own (an alternation is one state, a lazy copy one more).
TEST(KeySyntax, EpsilonStatesAreAlternationsAndLazyCopies)
{
    const struct {
        const char* key;
        size_t atLeast;
        size_t atMost;
        size_t topLevel; // alternations
    } cases[] = {
        { "pump[0-9]+", 0, 0, 0 },
        { "[a-z]{5000}", 0, 0, 0 },
        { "(?:ab){40}", 0, 0, 0 },
        { "a|b", 1, 1, 1 },
        { "(mixer|press)_[a-z]+", 1, 1, 0 },
        { "a?\?", 1, 1, 0 },
        { "a*?b", 1, 2, 0 },
        { "a{0,40}?", 40, 40, 0 },
        { "(?:|a){3000}", 3000, 3000, 0 },
        { "(?:a?\?|b){10}", 20, 20, 0 },
        { "(?:(?:(?:|a){18}){18}){9}", 2916, 2916, 0 },
        { "(?:(?:|a){2000}){1000}", key_syntax::KeySyntax::stateCap, key_syntax::KeySyntax::stateCap, 0 },
        { "n0|n1|n2|(?:a|b)", 4, 4, 3 },
    };
    for (const auto& row : cases) {
        size_t epsilon = analyse(row.key).epsilonStates;
        EXPECT_GE(epsilon, row.atLeast) << row.key;
        EXPECT_LE(epsilon, row.atMost) << row.key;
        EXPECT_LE(epsilon, analyse(row.key).states) << row.key;
        EXPECT_EQ(analyse(row.key).topLevelAlternations, row.topLevel) << row.key;
    }
}

// Every safe row's literals turn away only names that std::regex does not
// match either.
TEST(KeySyntax, RequiredLiteralsNeverTurnAwayAMatch)
{
    const std::vector<std::string> names { "", "pump1", "pump12x", "abxcd", "ab", "abcd", "abd", "abccd", "cd", "a.b",
        "a.bc", "aAb", "abd", "{100001}", "a{999999}b", "a]b", "a[b", "xaay", "tank1", "pump", "kk",
        std::string(500, '('), "a", "aa" };
    for (const Row& row : rows) {
        key_syntax::KeySyntax syntax = analyse(row.key);
        if (syntax.unsafe || row.key.size() > 1000)
            continue;
        SCOPED_TRACE(row.what);
        std::regex pattern(row.key, std::regex::ECMAScript);
        for (const std::string& name : names) {
            if (!syntax.literals.admits(name)) {
                EXPECT_FALSE(std::regex_match(name, pattern)) << "turned away '" << name << "'";
            }
        }
    }
}

} // namespace
