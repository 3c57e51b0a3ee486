// The tests' random rule keys and names, seeded (random_choice.h): plain
// names, patterns over a few literals, escapes, classes, assertions, groups
// and quantifiers that share text with the names, and back-references.
// Subclasses widen the atoms and quantifiers a pattern is made of; edgeAtoms()
// and edgeQuantifiers() are the corners of the grammar where a reading of a
// key most easily goes wrong, for generators and fuzz targets alike.
#pragma once

#include <string>
#include <vector>

#include "random_choice.h"

namespace harness {

class KeyGenerator : public RandomChoice {
public:
    using RandomChoice::RandomChoice;
    virtual ~KeyGenerator() = default;

    // Few distinct characters, so that keys and names share text often; "é"
    // brings in bytes above 0x7F.
    std::string nameText(size_t maxLength)
    {
        static const std::vector<std::string> pieces { "a", "b", "1", "_", ".", "/", "-", "A", " ", "\xc3\xa9" };
        std::string text;
        for (size_t length = below(maxLength + 1); length > 0; --length)
            text += pick(pieces);
        return text;
    }

    // A name that is also a plain key: no character with a regex meaning.
    std::string plainKey()
    {
        static const std::vector<std::string> pieces { "a", "b", "1", "_", "/", "-", "A", "\xc3\xa9" };
        std::string text;
        for (size_t length = 1 + below(5); length > 0; --length)
            text += pick(pieces);
        return text;
    }

    std::string pattern(int depth = 0)
    {
        std::string text = sequence(depth);
        if (depth == 0) {
            if (chance(0.15))
                text = "^" + text;
            if (chance(0.15))
                text += "$";
            if (chance(0.15))
                text += "|" + sequence(depth);
        }
        return text;
    }

    // A group, a second atom and a back-reference to the group.
    std::string backReference()
    {
        static const std::vector<std::string> groups { "(a|b)", "(a)", "([ab1])", "(a.)", "(\\d)" };
        return pick(groups) + atom(1) + "\\1" + (chance(0.5) ? ".*" : "");
    }

protected:
    std::string sequence(int depth)
    {
        std::string text;
        for (size_t count = 1 + below(5); count > 0; --count)
            text += quantified(depth);
        return text;
    }

    virtual std::string quantified(int depth)
    {
        static const std::vector<std::string> quantifiers { "*", "+", "?", "{1,2}", "{2}", "{0,1}", "*?", "+?" };
        std::string text = atom(depth);
        if (chance(0.3))
            text += pick(quantifiers);
        return text;
    }

    virtual std::string atom(int depth)
    {
        static const std::vector<std::string> literals { "a", "b", "1", "_", "/", "-", "A", " ", "\xc3\xa9" };
        static const std::vector<std::string> escaped { "\\.", "\\-", "\\/", "\\*", "\\(", "\\[", "\\]", "\\$", "\\^",
            "\\|", "\\{", "\\}", "\\ " };
        static const std::vector<std::string> classes { ".", "[ab]", "[^a]", "[a-b1]", "[.]", "[-a]", "[\\]a]",
            "[[:alpha:]]", "[[:digit:]_]", "[^[:space:]]", "\\d", "\\w", "\\s", "\\D", "\\W", "[)(|]" };
        static const std::vector<std::string> assertions { "\\b", "\\B", "(?=a)", "(?!b)", "(?=.*1)" };
        size_t kind = below(depth < 2 ? 10 : 8);
        if (kind < 4)
            return pick(literals);
        if (kind < 5)
            return pick(escaped);
        if (kind < 7)
            return pick(classes);
        if (kind < 8)
            return chance(0.3) ? pick(assertions) : pick(literals);
        if (kind < 9)
            return "(" + std::string(chance(0.3) ? "?:" : "") + sequence(depth + 1) + ")";
        return "(" + sequence(depth + 1) + "|" + sequence(depth + 1) + ")";
    }
};

// Atoms whose meaning is easy to get wrong: escapes that stand for a byte
// (identity escapes of letters that mean something elsewhere, "\cX", which
// the library reads as X, "\0", hex), classes and brackets (empty, full,
// ranges from a '-' or ending in one, ranges over bytes above 0x7F, named
// classes, escapes inside), assertions, and raw bytes a name may hold.
inline const std::vector<std::string>& edgeAtoms()
{
    static const std::vector<std::string> atoms { "\\v", "\\f", "\\t", "\\n", "\\r", "\\0", "\\x85", "\\xa0", "\\xE9",
        "\\xff", "\\x00", "\\u00a0", "\\u0085", "\\u0041", "\\cA", "\\ca", "\\c-", "\\A", "\\z", "\\Z", "\\Q", "\\E",
        "\\C", "\\p", "\\a", "\\_", "\\e", "\\k", ".", "\\s", "\\S", "\\w", "\\W", "\\d", "\\D", "[^]", "[]",
        "[\\s\\S]", "[^\\s]", "[^\\d\\W]", "[\\b]", "[\\w-]", "[-\\d]", "[a-]", "[-a]", "[--/]", "[a-c-e]", "[+--]",
        "[\\x80-\\xff]", "[\\xe9-a]", "[\\0-\\x1f]", "[\\cA-\\cZ]", "[[:space:]]", "[[:punct:]]", "[[:print:]\\n]",
        "[[:cntrl:]]", "[[:xdigit:]]", "[[:upper:][:digit:]]", "[[:blank:]]", "[^[:alnum:]]", "[[:w:]]", "[[]", "[\\]]",
        "[^\\n\\r]", "[\\-]", "[\\^a]", "[^^]", "[a^]", "[$]", "[|]", "[\\v\\f]", "[\\x85\\xa0]", "[\\u00e9]", "[\\c1]",
        "\\b", "\\B", "^", "$", "]", "}", "\\{", "\\}", "\x85", "\xa0", "\xe9", "\xff", "\n", "\r", "\v",
        std::string(1, '\0'), "()", "(?:)", "(|a)", "(a|)" };
    return atoms;
}

// Counts, open and bounded, lazy forms, and quantifier after quantifier
// ("a**", "a{2}{2}"), which the library takes.
inline const std::vector<std::string>& edgeQuantifiers()
{
    static const std::vector<std::string> quantifiers { "{0}", "{1}", "{3}", "{0,}", "{2,}", "{0,2}", "{1,3}", "{2,2}",
        "{0}?", "{1,}?", "{0,1}?", "??", "**", "+*", "?+", "*?*", "{2}{2}", "+{0,2}", "{003}" };
    return quantifiers;
}

} // namespace harness
