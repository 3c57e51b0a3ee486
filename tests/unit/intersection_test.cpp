// Whether two keys share a name, proved on their automata: a table of pairs
// with the shortest witness or the proof that there is none, a key that
// matches no name, the step limit, and generated pairs whose every witness
// both keys match under the library, and whose disjoint pairs no generated
// name matches both.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/regex_engine.h"
#include "key_generator.h"

namespace {

using regex_engine::CommonName;
using regex_engine::Pattern;
using Proof = CommonName::Proof;

// The syntax passed to compile has to be the analysis of that same text, so both are made from the
// one argument.
Pattern compiled(const std::string& key) { return Pattern::compile(key, key_syntax::analyse(key)); }

constexpr uint64_t steps = 1000000;

TEST(Intersection, PairsOfKeysGetTheShortestWitnessOrAProof)
{
    const struct {
        const char* a;
        const char* b;
        Proof proof;
        // Empty both for the empty name and where there is no witness, so it means something only
        // together with the proof.
        const char* witness;
        const char* why;
    } cases[] = {
        { "plant7\\..*", "(plant[0-9]+)\\.(line[0-9]+)\\.(.+)", Proof::Witness, "plant7.line0.a",
            "a broad key and a structured one" },
        { "pump\\d", "(pu)mp\\d", Proof::Witness, "pump0", "the same names written two ways" },
        { "pump1|x", "pump\\d", Proof::Witness, "pump1", "an alternative that the other key covers" },
        { "tank[0-9]+", "pump.*", Proof::Disjoint, "", "different openings" },
        { "a*", "b*", Proof::Witness, "", "the empty name" },
        { "[a-z]+1", "[0-9]+[a-z]", Proof::Disjoint, "", "a letter cannot end one and a digit the other" },
        { "(?:ab)*", "a(?:ba)*b", Proof::Witness, "ab", "loops that meet after a turn" },
        { "x$y", "x.*", Proof::Disjoint, "", "a key that matches no name" },
        { "a\\b", "a", Proof::NotProved, "", "a word boundary, which no DFA runs" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.a) + " and " + row.b + ": " + row.why);
        CommonName common = regex_engine::commonName(compiled(row.a), compiled(row.b), steps);
        EXPECT_EQ(common.proof, row.proof);
        // Equality fixes more than the length: of pump0 to pump9, all equally short, the walk must
        // return pump0. Where no witness exists the name must be empty.
        EXPECT_EQ(common.name, row.witness);
    }
}

// The names a key shares with itself are just the names it matches, so Disjoint here proves that
// it matches none. In "never^match" the ^ asks for the beginning after five bytes are already
// read. In "(?:^)*a(?:$)+" both assertions hold around the single byte and take none themselves,
// which leaves "a".
TEST(Intersection, AKeyWithItselfTellsWhetherItMatchesAnyName)
{
    const struct {
        const char* key;
        bool matchesSome;
        const char* shortest;
    } cases[] = {
        { "never^match", false, "" },
        { "motor(?=1)", false, "" },
        { "[]", false, "" },
        { "a[]b|$c", false, "" },
        { "pump[0-9]+", true, "pump0" },
        { "", true, "" },
        { "(?:^)*a(?:$)+", true, "a" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.key);
        Pattern key = compiled(row.key);
        CommonName common = regex_engine::commonName(key, key, steps);
        EXPECT_EQ(common.proof, row.matchesSome ? Proof::Witness : Proof::Disjoint);
        EXPECT_EQ(common.name, row.shortest);
    }
}

// The list has to cover the beginning of any match. A list with the empty text says that a match
// may begin with anything, while the empty list, as for "x$y", says that there is no match.
// "ab|abc" needs only "ab", which covers the longer one; twenty a's are cut to 16 bytes, and nine
// one-byte alternatives give way to the empty opening.
TEST(Intersection, EveryMatchBeginsWithOneOfTheKeysOpenings)
{
    const struct {
        const char* key;
        std::vector<std::string> openings; // in any order
    } cases[] = {
        { "site5_(pump|valve)[0-9]{2}_.*", { "site5_pump", "site5_valve" } },
        { "(north|south)-zone5-[a-z]+.*", { "north-zone5-", "south-zone5-" } },
        { ".*_cell5_", { "" } },
        { "ab|abc", { "ab" } },
        { "x$y", {} },
        { "a{20}", { "aaaaaaaaaaaaaaaa" } },
        { "(?:a|b|c|d|e|f|g|h|i)z", { "" } },
        { "[ab]x", { "" } }, // a class of two bytes is no known byte
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.key);
        std::optional<std::vector<std::string>> found = regex_engine::openings(compiled(row.key));
        ASSERT_TRUE(found);
        std::vector<std::string> sorted = *found;
        std::vector<std::string> expected = row.openings;
        std::sort(sorted.begin(), sorted.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected);
    }
    // No value at all, unlike the empty list above: here nothing is known about the matches.
    EXPECT_FALSE(regex_engine::openings(compiled("(a)\\1"))) << "a key no DFA runs";
}

TEST(Intersection, AWalkPastItsStepsIsNotProved)
{
    // The 16th byte from the end is an 'a' in one and a 'b' in the other: no
    // name is both, which the walk proves only after a pair of states for
    // each of the last 16 bytes.
    Pattern a = compiled("(?:a|b)*a(?:a|b){15}");
    Pattern b = compiled("(?:a|b)*b(?:a|b){15}");
    // A DFA for either key has to tell apart which of the last 16 bytes were an 'a', up to 2^16 =
    // 65536 states, so 1000 steps end before the proof does.
    EXPECT_EQ(regex_engine::commonName(a, b, 1000).proof, Proof::NotProved);
    CommonName common = regex_engine::commonName(a, b, 100000000);
    EXPECT_EQ(common.proof, Proof::Disjoint);
    // Shows that the limit of 1000 was what stopped the first walk.
    EXPECT_GT(common.steps, 1000u);
}

TEST(Intersection, GeneratedPairsAgreeWithTheLibrary)
{
    harness::KeyGenerator random(20270105);
    size_t witnesses = 0;
    size_t disjoint = 0;
    std::vector<std::string> names { "" };
    for (int i = 0; i < 300; ++i)
        names.push_back(random.nameText(6));
    for (int pair = 0; pair < 1500; ++pair) {
        // Every other pair shares an alternative, so that many overlap.
        std::string first = random.pattern();
        const std::string keys[] = { first, pair % 2 ? random.pattern() + "|" + first : random.pattern() };
        std::optional<std::regex> library[2];
        std::optional<Pattern> patterns[2];
        bool usable = true;
        for (int i = 0; i < 2 && usable; ++i) {
            try {
                // The library's constructor throws on a key it refuses, and running it first keeps
                // such a key from the analysis below.
                library[i].emplace(keys[i], std::regex::ECMAScript);
                key_syntax::KeySyntax syntax = key_syntax::analyse(keys[i]);
                // A key marked unsafe or plain is not compiled. The loop then ends and the pair is
                // skipped, since a comparison needs both patterns.
                usable = !syntax.unsafe && !syntax.plain;
                if (usable)
                    patterns[i].emplace(Pattern::compile(keys[i], syntax));
            } catch (const std::exception&) {
                usable = false;
            }
        }
        if (!usable)
            continue;
        CommonName common = regex_engine::commonName(*patterns[0], *patterns[1], steps);
        SCOPED_TRACE("'" + keys[0] + "' and '" + keys[1] + "'");
        if (common.proof == Proof::Witness) {
            ++witnesses;
            EXPECT_TRUE(std::regex_match(common.name, *library[0]) && std::regex_match(common.name, *library[1]))
                << "the witness '" << common.name << "' must match both";
        } else if (common.proof == Proof::Disjoint) {
            ++disjoint;
            // One name matched by both refutes the proof; finding none only fails to refute it.
            for (const std::string& name : names) {
                EXPECT_FALSE(std::regex_match(name, *library[0]) && std::regex_match(name, *library[1]))
                    << "'" << name << "' matches both keys called disjoint";
            }
        }
    }
    // Skipped pairs and those not proved check nothing, so these floors keep the test from passing
    // on them alone.
    EXPECT_GT(witnesses, 100u);
    EXPECT_GT(disjoint, 100u);
}

} // namespace
