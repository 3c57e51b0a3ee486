// The RE2 form of rule keys against the library itself: a table of keys with
// the pattern each becomes or its refusal, every byte through the classes
// and word boundaries, and generated keys and names (every byte, line ends,
// 0x85, 0xA0) on which RE2's full match, alone and in a set anchored at both
// ends, and the lazy DFA of the key's tree must give std::regex_match's
// ECMAScript answer; and where the translation says that leftmost-first
// groups are the grammar's, each group that RE2, and the one-pass machine of
// a key's NFA where it is one, find must be what std::regex_match's results
// hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <re2/re2.h>
#include <re2/set.h>
#include <regex>
#include <string>
#include <vector>

#include "dfa_of.h"
#include "engine/lazy_dfa.h"
#include "engine/nfa.h"
#include "engine/one_pass.h"
#include "engine/re2_translation.h"
#include "key_generator.h"
#include "step_counter.h"

namespace {

using re2_translation::translate;

// Makes a key or name readable in a failure message: bytes outside printable ASCII, and the
// backslash itself, become \x and two hex digits. Since a real backslash shows as \x5c, an escape
// in the output cannot be mistaken for text of the key.
std::string visible(const std::string& text)
{
    std::string shown;
    // The byte is taken as unsigned char; where char is signed, 0xe9 would otherwise be negative
    // and print as more than two digits.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        }
    }
    return shown;
}

// The answer the others are measured against: the key must match the whole name, not a part of it.
bool libraryMatches(const std::regex& key, const std::string& name) { return std::regex_match(name, key); }

using harness::dfaOf;

// The pattern expected for depth empty groups inside each other: nested(2) is (?:(?:)).
std::string nested(size_t depth)
{
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += "(?:";
    return text + std::string(depth, ')');
}

// One row of the table: the key, the exact pattern text expected, and the reason shown on failure.
// The key is a std::string because one of them holds a NUL byte.
struct Translation {
    std::string key;
    std::optional<std::string> pattern; // nullopt: refused
    const char* why;
};

TEST(Re2Translation, WritesEachConstructAsRe2ReadsIt)
{
    // An empty optional under a name, so that a refusal reads as such in the table.
    const std::optional<std::string> refused;
    // Some rows rest on arithmetic. As signed char 0xe9 is -23, so the range from \xe9 to 'a' (97)
    // holds 0xe9 to 0xff and 0x00 to 0x61, and its complement is 'b' to 0xe8. By the same order
    // \x7f is 127 and \x80 is -128, a range backward. In \x001 RE2 takes two hex digits, which
    // leaves NUL and then the letter 1.
    const std::vector<Translation> cases {
        { "abc", "abc", "letters stand for themselves" },
        { "a.b", "a[^\\x0a\\x0d]b", "'.' refuses '\\n' and '\\r' only" },
        { "\\s", "[\\x09-\\x0d\\x20]", "\\s is the C locale's space, \\v and \\f included" },
        { "\\S", "[^\\x09-\\x0d\\x20]", "\\S is its complement" },
        { "\\w", "[0-9A-Z\\x5fa-z]", "\\w is ASCII letters, digits and '_'" },
        { "\\D", "[^0-9]", "\\D is all but the digits" },
        { "[^]", "[\\x00-\\xff]", "a negated empty bracket is every byte" },
        { "[]", "[^\\x00-\\xff]", "an empty bracket is no byte" },
        { "\\cA", "A", "the library reads \\cX as X" },
        { "\\0", "\\x00", "\\0 is NUL" },
        { "\\01", "\\x001", "\\0 takes no more digits" },
        { "\\xE9\\u00e9", "\\xe9\\xe9", "hex escapes up to 0xFF are that byte" },
        { "\\u0141", refused, "the library keeps the low byte of \\u above 0xFF" },
        { "\\A\\z\\Q\\C\\p", "AzQCp", "identity escapes of letters RE2 gives a meaning" },
        { "\\.\\*\\\\\\-", "\\x2e\\x2a\\x5c\\x2d", "escaped punctuation is its byte" },
        { std::string("a\0b\xe9", 4), "a\\x00b\\xe9", "NUL and bytes above 0x7F, raw" },
        { "]}", "\\x5d\\x7d", "']' and '}' outside a bracket are literal" },
        { "^a$", "\\Aa\\z", "'^' and '$' hold at the ends of the name only" },
        { "a^b|c$d", "a\\Ab|c\\zd", "anchors inside a key" },
        { "\\bx\\B", "\\bx\\B", "word boundaries are ASCII-word based on both sides" },
        { "[\\b]", "\\x08", "\\b in a bracket is backspace" },
        { "[a-c-e]", "[\\x2da-ce]", "a '-' right after a range is literal" },
        { "[--/]", "[\\x2d-\\x2f]", "a range may start with the first '-'" },
        { "[+--]", "[\\x2b-\\x2d]", "a range may end with a '-'" },
        { "[\\w-]", "[\\x2d0-9A-Z\\x5fa-z]", "a '-' before ']' is literal" },
        { "[\\d-a]", refused, "a range from a class does not compile" },
        { "[\\xe9-a]", "[^b-\\xe8]", "ranges compare bytes as signed char" },
        { "[\\x7f-\\x80]", refused, "a range backward as signed char does not compile" },
        { "[^\\d\\s]", "[^\\x09-\\x0d\\x200-9]", "classes inside a negated bracket" },
        { "[[:alpha:]]", "[A-Za-z]", "named classes" },
        { "[[:nope:]]", refused, "an unknown class name does not compile" },
        { "[[.a.]]", refused, "collating elements are not translated" },
        { "[[=a=]]", refused, "equivalence classes are not translated" },
        { "[\\B]", refused, "a word boundary inside a bracket does not compile" },
        { "a**", "(?:a*)*", "the library takes a quantifier after a quantifier" },
        { "a{2}?+", "(?:a{2})+", "a lazy count then '+'" },
        { "a*?b+?c??", "a*b+c?", "laziness does not change a full match" },
        { "a{2,}b{003}c{0,1000}", "a{2,}b{3}c{0,1000}", "counts" },
        { "a{1001}", refused, "RE2 refuses counts above 1000" },
        { "a{99999999999999999999}", refused, "a count too large for any engine" },
        { "(a{1000}){2}", refused, "RE2 refuses nested counts above 1000 in all" },
        { "a{,3}", refused, "a count needs its lowest" },
        { "a{2,1}", refused, "a count backward does not compile" },
        { "a{", refused, "'{' always opens a count" },
        { "{1}", refused, "a count with nothing to repeat" },
        { "^*", refused, "an assertion takes no quantifier" },
        { "(a|b)c", "(?:a|b)c", "groups do not capture" },
        { "a||(?:)()", "a||(?:)(?:)", "empty alternatives and groups" },
        { "(?=a)a", refused, "a lookahead before the name's end is refused" },
        { "(?!a).", refused, "and so is a negative one" },
        { "motor(?=1)", "motor[^\\x00-\\xff]", "at the end, a lookahead that needs a byte never holds" },
        { "pump(?!x)", "pump", "at the end, a negative lookahead of a byte always holds" },
        { "a(?=b*)$|c(?!$)", "a\\z|c[^\\x00-\\xff]", "what may match nothing holds there; '$' holds there" },
        { "a(?=b)c", refused, "a lookahead followed by more of the key" },
        { "(?:a(?=b))", refused, "a lookahead inside a group" },
        { "a(?=(b))", refused, "a lookahead holding a group" },
        { "a(?=^)", refused, "a lookahead holding '^'" },
        { "(a)\\1", refused, "back-references are refused" },
        { "a)", refused, "an unmatched ')' does not compile" },
        { "(a", refused, "an unclosed group does not compile" },
        { "[a", refused, "an unclosed bracket does not compile" },
        { "a\\", refused, "a trailing backslash does not compile" },
        { std::string(100, '(') + std::string(100, ')'), nested(100), "nesting up to the limit" },
        { std::string(101, '(') + std::string(101, ')'), refused, "nesting beyond the limit" },
        { "a*+*", "(?:(?:a*)+)*", "three quantifiers on one atom" },
        { "a*+**", refused, "four quantifiers on one atom" },
        { std::string(re2_translation::maxKeyLength, 'a'), std::string(re2_translation::maxKeyLength, 'a'),
            "a key of the longest length" },
        { std::string(re2_translation::maxKeyLength + 1, 'a'), refused, "a key past the longest length" },
    };
    for (const Translation& row : cases) {
        // Equal means the same pattern text, or a refusal on both sides. The message cuts the key
        // to 80 bytes and gives its size, because the rows at the length limit are too long to
        // print.
        EXPECT_EQ(translate(row.key), row.pattern)
            << row.why << ": key '" << visible(row.key.substr(0, 80)) << "' (" << row.key.size() << " bytes)";
    }
}

// Keys each read one byte: the translation must accept exactly the bytes the
// library accepts, for every byte.
TEST(Re2Translation, ClassesAgreeWithTheLibraryOnEveryByte)
{
    // The list must hold only keys that translate and have a DFA, since both are asserted below
    // and a failed assertion ends the whole test.
    const std::vector<std::string> keys { ".", "\\s", "\\S", "\\w", "\\W", "\\d", "\\D", "[^]", "[]", "[\\s\\S]",
        "[^\\s]", "[^\\d\\W]", "[\\b]", "[\\w-]", "[--/]", "[a-c-e]", "[\\x80-\\xff]", "[\\xe9-a]", "[\\0-\\x1f]",
        "[^\\x00-\\x7f]", "[\\cA-\\cZ]", "[[:space:]]", "[[:punct:]]", "[[:print:]]", "[[:graph:]]", "[[:cntrl:]]",
        "[[:xdigit:]]", "[[:blank:]]", "[[:lower:][:upper:]]", "[^[:alnum:]_]", "[[:w:]]", "[[:d:]]", "[[:s:]]",
        "\\x85", "\\xa0", "\\u00ff", "\\v", "\\f", "\\0", "\\cj", "[^\\n\\r]", "[\\]\\\\^]", "[[]" };
    // Single bytes, ranges and class escapes mixed in one bracket, each
    // before and after the others: every member must stay in the set.
    const struct {
        const char* key;
        const char* what;
    } mixed[] = {
        { "[x\\d]", "a byte, then a class escape" },
        { "[\\dx]", "a class escape, then a byte" },
        { "[a-c\\s]", "a range, then a class escape" },
        { "[\\sa-c]", "a class escape, then a range" },
        { "[^x\\w]", "negated: a byte, then a class escape" },
        { "[^\\Wx]", "negated: a negated class escape, then a byte" },
        { "[x\\d-]", "a byte, a class escape and a final '-'" },
        { "[-\\sx]", "a first '-', a class escape and a byte" },
        { "[x[:digit:]y]", "a named class between two bytes" },
        { "[a-c[:space:]x-z]", "a named class between two ranges" },
        { "[\\d\\sx-z_]", "two class escapes, a range and a byte" },
    };
    // Both lists are joined so that one loop checks them; a plain key has no description, and a
    // mixed one carries its own into the trace.
    std::vector<std::pair<std::string, std::string>> rows;
    for (const std::string& key : keys)
        rows.emplace_back(key, "");
    for (const auto& row : mixed)
        rows.emplace_back(row.key, row.what);
    for (const auto& [key, what] : rows) {
        SCOPED_TRACE(what);
        std::optional<std::string> pattern = translate(key);
        ASSERT_TRUE(pattern) << key;
        // The options have to make RE2 read single bytes. Read as UTF-8, a name such as the lone
        // byte 0x85 would not be a character at all, and the comparison could not hold for the
        // upper half of the bytes.
        RE2 re2(*pattern, re2_translation::options());
        std::regex library(key, std::regex::ECMAScript);
        std::optional<harness::LoneDfa> dfa = dfaOf(key);
        ASSERT_TRUE(dfa) << key;
        // The counter is wider than a byte on purpose: an unsigned char would wrap from 255 to 0
        // and the loop would not end.
        for (unsigned byte = 0; byte < 256; ++byte) {
            // Built from a count and a character, so that byte 0 gives a name of length 1 and not
            // an empty one.
            const std::string name(1, static_cast<char>(byte));
            EXPECT_EQ(RE2::FullMatch(name, re2), libraryMatches(library, name))
                << "key '" << key << "' as " << *pattern << " on byte " << byte;
            EXPECT_EQ(dfa->fullMatch(name), libraryMatches(library, name))
                << "the DFA of key '" << key << "' on byte " << byte;
        }
    }
}

// Word boundaries between every pair of bytes, and at either end.
TEST(Re2Translation, WordBoundariesAgreeWithTheLibraryOnEveryPairOfBytes)
{
    for (const std::string key : { ".\\b.", ".\\B.", "\\b.", ".\\b", "\\B.", ".\\B", "\\b", "\\B" }) {
        std::optional<std::string> pattern = translate(key);
        ASSERT_TRUE(pattern) << key;
        RE2 re2(*pattern, re2_translation::options());
        std::regex library(key, std::regex::ECMAScript);
        // Having no DFA is the expected result here, so only RE2 is compared with the library
        // below.
        EXPECT_FALSE(dfaOf(key)) << "word boundaries are RE2's alone: " << key;
        std::vector<std::string> names { "" };
        for (unsigned first = 0; first < 256; ++first) {
            names.push_back(std::string(1, static_cast<char>(first)));
            // Only the keys with a '.' on both sides are four characters long, and only they can
            // match two bytes. They get 1 + 256 + 65536 = 65793 names; the shorter keys get the
            // empty name and the 256 single bytes.
            if (key.size() == 4) {
                for (unsigned second = 0; second < 256; ++second)
                    names.push_back({ static_cast<char>(first), static_cast<char>(second) });
            }
        }
        size_t disagreements = 0;
        for (const std::string& name : names) {
            // The count goes up only on a disagreement, and just the first five are written out,
            // so a broken translation does not print tens of thousands of lines. Each written one
            // already fails the test.
            if (RE2::FullMatch(name, re2) != libraryMatches(library, name) && ++disagreements <= 5)
                ADD_FAILURE() << "key '" << key << "' on '" << visible(name) << "'";
        }
    }
}

// The tests' key generator, its atoms and quantifiers widened by the
// grammar's edge cases.
class EdgeKeyGenerator : public harness::KeyGenerator {
public:
    using KeyGenerator::KeyGenerator;

    // Names of the bytes the keys speak of, now and then any byte.
    std::string name()
    {
        // The NUL is built by count because the literal would be an empty string. The two-byte
        // piece is é in UTF-8, which keys and names treat as two separate bytes.
        static const std::vector<std::string> pieces { "a", "b", "1", "_", "A", " ", "-", ".", "/", "e", "z", "Q", "C",
            "\n", "\r", "\v", "\f", "\t", "\b", std::string(1, '\0'), "\x85", "\xa0", "\xe9", "\xff", "\x7f", "\x80",
            "\xc3\xa9", "[", "]", "}", "^" };
        std::string text;
        // Takes up to eight pieces, possibly none. About one in ten is replaced by a random byte,
        // so bytes missing from the list turn up too.
        for (size_t length = below(9); length > 0; --length)
            text += chance(0.1) ? std::string(1, static_cast<char>(below(256))) : pick(pieces);
        return text;
    }

protected:
    // One time in five an atom gets a quantifier from the edge list. The atom comes from the
    // override below, so an unusual atom can meet an unusual quantifier; otherwise the base class
    // decides.
    std::string quantified(int depth) override
    {
        if (chance(0.2))
            return atom(depth) + pick(harness::edgeQuantifiers());
        return KeyGenerator::quantified(depth);
    }

    // Three times in ten an edge atom stands in for an ordinary one. As the method is virtual, the
    // base class's own calls to atom() come here as well.
    std::string atom(int depth) override
    {
        if (chance(0.3))
            return pick(harness::edgeAtoms());
        return KeyGenerator::atom(depth);
    }
};

// Totals over several calls of compareOnNames, which adds to them and does not reset them; the
// tests judge them at the end.
struct Tally {
    // Key and name pairs really compared; those given up on are counted apart and are not
    // included.
    size_t pairs = 0;
    size_t matches = 0;
    // Counts them all, though only the first ten are written out.
    size_t disagreements = 0;
    size_t givenUp = 0;
    size_t dfas = 0; // translated keys with a lazy DFA
};

// Generated keys may nest repetitions that the library's backtracking takes
// exponential time over; a pair that needs more steps than this is not
// compared.
constexpr size_t stepLimit = 200000;

// Compares every translated key with the library on every name, through
// RE2::FullMatch, through one RE2::Set anchored at both ends holding them
// all, the way a matcher would run them together, and through the key's lazy
// DFA where it has one. Keys the library refuses are skipped, and so are
// pairs it takes more than stepLimit steps over.
void compareOnNames(const std::vector<std::string>& keys, const std::vector<std::string>& names, Tally& tally)
{
    // Anchoring at both ends makes a hit in the set a full match, the same question
    // std::regex_match answers.
    RE2::Set set(re2_translation::options(), RE2::ANCHOR_BOTH);
    // These four vectors run in parallel with the set: entry i of each belongs to the pattern with
    // index i in the set. A key must be added to all of them or to none.
    std::vector<std::string> translated;
    std::vector<std::regex> library;
    std::vector<std::unique_ptr<RE2>> re2;
    std::vector<std::optional<harness::LoneDfa>> dfas;
    for (const std::string& key : keys) {
        std::optional<std::regex> compiled;
        // The library compiles first, because a key it refuses gives no answer to compare with,
        // whatever the translation makes of it.
        try {
            compiled.emplace(key, std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            continue;
        }
        std::optional<std::string> pattern = translate(key);
        if (!pattern)
            continue;
        std::string error;
        // Add returns the new pattern's index, or -1 with the reason in error. It has to equal the
        // number of keys kept so far, or the indices from Match would point at the wrong keys.
        ASSERT_EQ(set.Add(*pattern, &error), static_cast<int>(translated.size())) << *pattern << ": " << error;
        // RE2 objects can be neither copied nor moved, so the vector holds pointers to them.
        re2.push_back(std::make_unique<RE2>(*pattern, re2_translation::options()));
        ASSERT_TRUE(re2.back()->ok()) << *pattern;
        translated.push_back(key);
        library.push_back(std::move(*compiled));
        // May be empty, as for a key with a word boundary; such a key is still compared through
        // RE2 and the set.
        dfas.push_back(dfaOf(key));
        tally.dfas += dfas.back().has_value();
    }
    if (translated.empty())
        return;
    // The set must be compiled once, after the last Add and before the first Match.
    ASSERT_TRUE(set.Compile());
    for (const std::string& name : names) {
        std::vector<int> inSet;
        set.Match(name, &inSet);
        // Match lists only the indices that matched; turned into one flag per key, a missing index
        // becomes a plain no.
        std::vector<bool> setMatched(translated.size());
        for (int index : inSet)
            setMatched[index] = true;
        for (size_t i = 0; i < translated.size(); ++i) {
            // No value means the library passed stepLimit. The pair is then left out altogether,
            // and does not count in pairs.
            std::optional<bool> answer = step_counter::matchWithin(library[i], name, stepLimit);
            if (!answer) {
                ++tally.givenUp;
                continue;
            }
            bool expected = *answer;
            bool alone = RE2::FullMatch(name, *re2[i]);
            // Three states in an int: -1 for no DFA or no answer from it, 0 for no match, 1 for a
            // match.
            int dfa = -1; // none, or its answer
            if (dfas[i]) {
                // The condition asks whether there is an answer, not what it is, so an answer of
                // no match still sets dfa to 0.
                if (std::optional<bool> answer = dfas[i]->fullMatch(name))
                    dfa = *answer;
            }
            ++tally.pairs;
            tally.matches += expected;
            // RE2 alone and the set must both equal the library's answer; the DFA is held to it
            // only when it gave one. As tally outlives this call, the limit of ten messages covers
            // all batches together.
            if ((alone != expected || setMatched[i] != expected || (dfa >= 0 && dfa != static_cast<int>(expected)))
                && ++tally.disagreements <= 10) {
                ADD_FAILURE() << "key '" << visible(translated[i]) << "' as '" << visible(re2[i]->pattern()) << "' on '"
                              << visible(name) << "': the library says " << expected << ", RE2 " << alone
                              << ", the set " << setMatched[i] << ", the DFA "
                              << (dfa < 0 ? "none" : std::to_string(dfa));
            }
        }
    }
}

TEST(Re2Translation, AgreesWithTheLibraryOnGeneratedKeysAndNames)
{
    // Fixed seeds make a failure repeatable, and the seed in the trace tells which sequence to run
    // again.
    for (uint32_t seed : { 1u, 2u, 20261219u }) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EdgeKeyGenerator random(seed);
        Tally tally;
        size_t keys = 0;
        size_t translated = 0;
        // Twelve batches of 100 keys, each with 51 names of its own, make at most 1200 * 51 =
        // 61200 pairs a seed. Batches also keep each RE2::Set to 100 patterns at most.
        for (int batch = 0; batch < 12; ++batch) {
            std::vector<std::string> batchKeys;
            // One key in ten comes from backReference(), the others from pattern().
            for (int i = 0; i < 100; ++i)
                batchKeys.push_back(i % 10 == 0 ? random.backReference() : random.pattern());
            // Counted here over all keys, including those the library refuses, which
            // compareOnNames skips.
            for (const std::string& key : batchKeys) {
                keys += 1;
                translated += translate(key).has_value();
            }
            std::vector<std::string> names { "" };
            for (int i = 0; i < 40; ++i)
                names.push_back(random.name());
            for (int i = 0; i < 10; ++i)
                names.push_back(random.nameText(6));
            compareOnNames(batchKeys, names, tally);
        }
        EXPECT_EQ(tally.disagreements, 0u);
        // The keys must mostly translate and the names often match, or the
        // comparison says little.
        EXPECT_GT(translated, keys / 2);
        EXPECT_GT(tally.matches, tally.pairs / 100);
        EXPECT_LT(tally.givenUp, tally.pairs / 100);
        // The bound is strict in a second way: translated includes keys the library refuses, while
        // dfas counts only those that both accept. With 1000 translated keys, more than 900 must
        // have a DFA.
        EXPECT_GT(tally.dfas, translated * 9 / 10) << "nearly every translated key has a DFA";
    }
}

// Short strings of the grammar's own characters, most of them not keys at
// all: translating never throws, and wherever the library compiles one and
// it translates, both agree on names of those characters.
TEST(Re2Translation, AgreesWithTheLibraryOnStringsOfItsSyntax)
{
    // Mostly characters with a meaning in the grammar, plus the letters and digits that follow a
    // backslash or fill a count, so that random strings come close to real constructs.
    static const std::string alphabet = "\\^$.*+?()[]{}|-,:=!019abdswDSWBcxueAfn";
    harness::RandomChoice random(7);
    std::vector<std::string> keys;
    for (int i = 0; i < 20000; ++i) {
        std::string key;
        // Keys have up to 12 characters, and the empty key is among them.
        for (size_t length = random.below(13); length > 0; --length)
            key += alphabet[random.below(alphabet.size())];
        keys.push_back(key);
    }
    std::vector<std::string> names { "" };
    for (int i = 0; i < 40; ++i) {
        std::string name;
        // Names have up to six characters. The literal holds exactly eight, line feed and
        // backspace included, so below(8) cannot reach its terminating NUL.
        for (size_t length = random.below(7); length > 0; --length)
            name += "ab1A-_\n\x08"[random.below(8)];
        names.push_back(name);
    }
    Tally tally;
    // Sets of 500 strings at most; the min keeps the last slice inside the vector if the number of
    // keys is not a multiple of 500.
    for (size_t from = 0; from < keys.size(); from += 500) {
        std::vector<std::string> batch(keys.begin() + from, keys.begin() + std::min(keys.size(), from + 500));
        // This covers the strings the library refuses too. compareOnNames leaves those out before
        // it translates, so only this loop puts them through translate.
        for (const std::string& key : batch)
            EXPECT_NO_THROW(translate(key)) << visible(key);
        compareOnNames(batch, names, tally);
    }
    EXPECT_EQ(tally.disagreements, 0u);
    // Random strings are mostly refused, and without this check a run that compared nothing at all
    // would pass.
    EXPECT_GT(tally.pairs, 0u);
    EXPECT_LT(tally.givenUp, tally.pairs / 100);
}

// Keys whose groups decide what a hint holds: alternatives, greedy and lazy
// repetitions around and beside groups, nested groups.
const std::vector<std::string>& captureKeys()
{
    // On abcd the first key takes a, bcd and an empty third group, because the first alternative
    // that leads to a full match wins; a longest-first rule would take ab, c and d. On aa the
    // greedy pair takes aa and nothing, while the pair that starts lazily takes nothing and then
    // aa. So laziness, which does not change whether a key matches, does change its groups.
    static const std::vector<std::string> keys { "(a|ab)(c|bcd)(d*)", "(a*)(a*)", "(a*?)(a*)", "(a+?)(a*?)b?",
        "((a)(b)?)c?", "(x)?y(z)?", "([^/]+)/(.+)", "([a-z0-9]+)\\.(line[0-9]+)\\.(.+)", "(.*)-(.*)", "(.*?)-(.*)",
        "(a|b)?(ab|b)?(b*)", "x(?:a|ab)(b?)c", "((a|b)(b|a))(a?)", "(a{1,2})(a{0,2}?)(a*)", "(\\d+)(\\.\\d*)?",
        "(^a|b)(a|$)?", "(a)|(b)", "((a)|(b))c", "(a(b(c)?)?)d?" };
    return keys;
}

TEST(Re2Translation, GroupsAgreeWithTheLibrarysWhereTheTranslationSaysSo)
{
    EdgeKeyGenerator random(20270104);
    std::vector<std::string> keys = captureKeys();
    for (int i = 0; i < 3000; ++i)
        keys.push_back(random.pattern());
    // 181 names in all: the empty one, 60 of the generator's edge names, and 120 made of the
    // letters and separators in the capture keys, without which those keys would rarely match.
    std::vector<std::string> names { "" };
    for (int i = 0; i < 60; ++i)
        names.push_back(random.name());
    static const std::vector<std::string> pieces { "a", "b", "c", "d", "-", "/", ".", "1", "x", "y", "z" };
    for (int i = 0; i < 120; ++i) {
        std::string name;
        for (size_t length = random.below(8); length > 0; --length)
            name += random.pick(pieces);
        names.push_back(name);
    }
    size_t agreeing = 0; // keys with groups whose groups RE2 gives
    size_t onePasses = 0; // of those, the keys whose NFA is one-pass
    size_t compared = 0; // matches whose groups were compared
    size_t disagreements = 0;
    for (const std::string& key : keys) {
        std::optional<std::regex> library;
        try {
            library.emplace(key, std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            continue;
        }
        std::optional<byte_regex::Node> tree = re2_translation::read(key);
        // Nothing is claimed for a key where groupsAgree says no, so it is skipped, as is a key
        // without groups.
        if (!tree || library->mark_count() == 0 || !re2_translation::groupsAgree(*tree))
            continue;
        // groupsPattern keeps the groups capturing, whereas translate writes them as (?: and could
        // not report them.
        RE2 groups(re2_translation::groupsPattern(*tree), re2_translation::options());
        ASSERT_TRUE(groups.ok()) << visible(key) << " as " << visible(groups.pattern());
        const size_t groupCount = library->mark_count();
        // Groups are compared by number, so RE2 has to count as many as the library.
        ASSERT_EQ(groups.NumberOfCapturingGroups(), static_cast<int>(groupCount)) << visible(key);
        std::optional<nfa::Nfa> withGroups = nfa::Nfa::build(*tree, 0, nfa::Nfa::Groups::Kept);
        // A key whose NFA cannot be built, or is not one-pass, has no machine; its groups are then
        // compared through RE2 alone.
        std::optional<one_pass::OnePass> onePass
            = withGroups ? one_pass::OnePass::build(*withGroups, groupCount) : std::nullopt;
        ++agreeing;
        onePasses += onePass.has_value();
        // One more than the groups, since entry 0 receives the whole match.
        std::vector<re2::StringPiece> found(groupCount + 1);
        // What a search took of the name: a span per group, none where a
        // group took no part; no spans at all for no match.
        using Spans = std::vector<std::optional<std::pair<size_t, size_t>>>;
        for (const std::string& name : names) {
            std::smatch expected;
            // An empty optional means no match, which is different from a match in which no group
            // took part.
            std::optional<Spans> taken;
            if (std::regex_match(name, expected, *library)) {
                taken.emplace(groupCount);
                for (size_t group = 1; group <= groupCount; ++group) {
                    // A group that matched an empty text gets a span of length 0, and one that
                    // took no part stays empty; the comparison tells them apart. With (x)?y(z)? on
                    // y, both groups stay empty.
                    if (expected[group].matched)
                        (*taken)[group - 1]
                            = std::make_pair(size_t(expected.position(group)), size_t(expected.length(group)));
                }
            }
            std::vector<std::pair<const char*, std::optional<Spans>>> answers;
            std::optional<Spans> byRe2;
            if (groups.Match(name, 0, name.size(), RE2::ANCHOR_BOTH, found.data(), static_cast<int>(found.size()))) {
                byRe2.emplace(groupCount);
                for (size_t group = 1; group <= groupCount; ++group) {
                    // RE2 leaves a null pointer in a group that took no part, while an empty match
                    // points into the name. That is why data() is tested here and not the size.
                    if (found[group].data())
                        (*byRe2)[group - 1]
                            = std::make_pair(size_t(found[group].data() - name.data()), found[group].size());
                }
            }
            answers.emplace_back("RE2", byRe2);
            if (onePass) {
                // Each search gets a fresh budget, so the steps of earlier names cannot make it
                // give up.
                regex_engine::WorkBudget work;
                one_pass::OnePass::Slots slots;
                std::optional<Spans> byOnePass;
                // Giving up counts as no match here, so it shows as a disagreement wherever the
                // library does match.
                if (onePass->search(name, work, slots) == one_pass::OnePass::Outcome::Match) {
                    byOnePass.emplace(groupCount);
                    // The slots start with the first group and leave out the whole match: start at
                    // 2 * group, end right after it. With ([^/]+)/(.+) on a/b they are 0, 1, 2, 3,
                    // which become the spans (0, 1) and (2, 1) of position and length.
                    for (size_t group = 0; group < groupCount; ++group) {
                        if (slots[2 * group] != one_pass::OnePass::npos
                            && slots[2 * group + 1] != one_pass::OnePass::npos)
                            (*byOnePass)[group]
                                = std::make_pair(slots[2 * group], slots[2 * group + 1] - slots[2 * group]);
                    }
                }
                answers.emplace_back("the one-pass machine", byOnePass);
            }
            // Counts a name once for each key the library matches it with, however many searches
            // are compared.
            compared += taken.has_value();
            // Used only for failure messages: a match shows the text of each group, or none for a
            // group that took no part.
            auto shown = [&](const std::optional<Spans>& spans) {
                if (!spans)
                    return std::string("no match");
                std::string text;
                for (const auto& span : *spans)
                    text += span ? "'" + visible(name.substr(span->first, span->second)) + "' " : "none ";
                return text;
            };
            for (const auto& [who, answer] : answers) {
                // The comparison covers whether there was a match and the position and length of
                // every group, so the same text taken from another place is a disagreement too.
                if (answer != taken && ++disagreements <= 10)
                    ADD_FAILURE() << "key '" << visible(key) << "' on '" << visible(name) << "': the library takes "
                                  << shown(taken) << ", " << who << " " << shown(answer);
            }
        }
    }
    EXPECT_EQ(disagreements, 0u);
    // Enough keys and matches for the comparison to say something.
    EXPECT_GT(agreeing, 300u);
    EXPECT_GT(compared, 1000u) << agreeing << " keys";
    // The one-pass comparison runs only for keys that have a machine, so without a lower bound it
    // could quietly shrink to nothing.
    EXPECT_GT(onePasses, agreeing / 10) << "too few one-pass keys for the comparison to say much of them";
}

} // namespace
