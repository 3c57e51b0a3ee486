/*
 * Builds one sentence of advice for a rule key that is probably not the pattern its writer meant.
 * globMistake first marks the repetitions that have nothing to repeat, then checks whether the
 * rest of the key is plain enough to be a glob, and gives up with an empty string when neither
 * finding applies. Otherwise it derives the replacement pattern and explains either the bare
 * repetition or, through GlobAtom and globMatches, the names the key matches as it stands.
 * spaceMistake is independent of that and looks only at the two ends of the key.
 */
#include "key_mistakes.h"

#include <algorithm>
#include <vector>

#include "wording.h"

namespace tolvane_run {

namespace {

// The names a glob-like key matches as a regular expression, from its atoms
// (a character, or "." for any) and what follows each: nothing, "*" or "?",
// either perhaps made lazy by a "?" after it (which changes no full match).
struct GlobAtom {
    char c;
    char mark; // '\0', '*' or '?'
    // Serves the wording of the message only; globMatches does not read it.
    bool lazy;
};

// '' shows as "the empty name".
std::string quotedName(const std::string& name) { return name.empty() ? "the empty name" : "'" + name + "'"; }

// What the atoms match: every choice of the optional ones when there are
// few and nothing repeats, else the shortest, each once and each starred
// one twice, "and so on".
std::string globMatches(const std::vector<GlobAtom>& atoms)
{
    size_t optional = 0;
    bool repeats = false;
    for (const GlobAtom& atom : atoms) {
        optional += atom.mark != '\0';
        repeats = repeats || atom.mark == '*';
    }
    std::vector<std::string> names;
    auto add = [&names](const std::string& name) {
        // Different choices can spell the same name: "a?a?" gives 'a' twice, and it must be listed
        // once.
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    };
    if (!repeats && optional <= 2) {
        // Each bit of `choice` keeps or drops one optional atom, in key order. `bit` advances only
        // at a marked atom, because the test below stops early at the others. Two optional atoms
        // give at most four names; "ab?" gives 'a' and 'ab'.
        for (unsigned choice = 0; choice < (1u << optional); ++choice) {
            std::string name;
            unsigned bit = 0;
            for (const GlobAtom& atom : atoms) {
                if (atom.mark == '\0' || (choice >> bit++) & 1u)
                    name += atom.c;
            }
            add(name);
        }
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
    } else {
        // One name per round: "pump*" gives 'pum', 'pump' and 'pumpp'. An optional atom stays at
        // one copy in the third round, while a starred one grows to two.
        for (int copies = 0; copies <= (repeats ? 2 : 1); ++copies) {
            std::string name;
            for (const GlobAtom& atom : atoms)
                name.append(atom.mark == '\0' ? 1 : atom.mark == '*' ? copies : std::min(copies, 1), atom.c);
            add(name);
        }
    }
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() && !repeats ? " and " : ", ") + quotedName(names[i]);
    return list + (repeats ? " and so on" : "");
}

} // namespace

std::string globMistake(const std::string& key)
{
    static const std::string grammar = "^$\\.*+?()[]{}|";
    std::vector<bool> bare(key.size()); // repetitions with nothing to repeat
    bool escaped = false; // the byte at i follows an unescaped backslash
    bool inClass = false;
    bool previousLiteral = true; // the byte before i is escaped, or there is none
    for (size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        bool literal = escaped;
        // A backslash that is itself escaped starts no new escape, so in two backslashes followed
        // by "*" the star is unescaped and repeats a literal backslash.
        escaped = !literal && c == '\\';
        if (!literal && inClass) {
            // Marks inside brackets are ordinary characters, so "[*]" sets nothing in `bare`; only
            // an unescaped ']' ends the class.
            inClass = c != ']';
        } else if (!literal) {
            char previous = i == 0 ? '\0' : key[i - 1];
            // A '?' right after '(' opens a special group such as "(?:", so it does not count as
            // bare, whereas the star in "(*a)" or "a|*b" does. An escaped '|' or '(' is a
            // character that can be repeated.
            bool afterNothing = i == 0 || (!previousLiteral && (previous == '|' || (previous == '(' && c != '?')));
            bare[i] = (c == '*' || c == '+' || c == '?') && afterNothing;
            inClass = c == '[';
        }
        previousLiteral = literal;
    }
    bool anyBare = std::find(bare.begin(), bare.end(), true) != bare.end();
    // Otherwise plain: no grammar but "*", "?", a "." that no mark follows and
    // the repetitions with nothing before them.
    bool otherwisePlain = true;
    size_t stars = 0;
    for (size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        stars += c == '*';
        bool markedDot = c == '.' && i + 1 < key.size() && (key[i + 1] == '*' || key[i + 1] == '?');
        // The test of `bare` matters here for '+' alone: a leading one, as in "+a", leaves the key
        // plain, while the one in "a+" is real grammar.
        if ((c != '*' && c != '?' && c != '.' && !bare[i] && grammar.find(c) != std::string::npos) || markedDot)
            otherwisePlain = false;
    }
    // Without a star, a '?' counts as a glob's only at the end of the key: "tank-?" is reported,
    // but "colou?r" is left alone as a likely regular expression.
    bool finalMark = !key.empty() && key.back() == '?' && key.size() > 1;
    if (!(otherwisePlain && (stars > 0 || finalMark)) && !anyBare)
        return "";

    std::string regex;
    for (size_t i = 0; i < key.size(); ++i) {
        // The plain cases come before the bare one, so the '?' of "?a" becomes "." (exactly one
        // character) and not ".?". In a key with other grammar only the bare marks gain a dot:
        // "(*a)" becomes "(.*a)". A leading '+' reaches the bare case either way and gives ".+".
        if (otherwisePlain && key[i] == '*')
            regex += ".*";
        else if (otherwisePlain && key[i] == '?')
            regex += '.';
        else if (otherwisePlain && key[i] == '.')
            regex += "\\.";
        else if (bare[i])
            regex += std::string(".") + key[i];
        else
            regex += key[i];
    }
    std::string meaning;
    if (anyBare) {
        size_t at = static_cast<size_t>(std::find(bare.begin(), bare.end(), true) - bare.begin());
        meaning = "in a regular expression '" + std::string(1, key[at])
            + "' repeats what stands before it, and nothing does, so the key does not compile (the library says "
              "the brackets do not match)";
    } else {
        std::vector<GlobAtom> atoms;
        for (char c : key) {
            bool mark = c == '*' || c == '?';
            if (mark && atoms.back().mark == '\0')
                atoms.back().mark = c;
            else if (c == '?' && mark) // after another mark: lazy, which changes no full match
                atoms.back().lazy = true;
            else if (mark) // "**" and "?*" repeat what one "*" does
                atoms.back().mark = '*';
            else
                atoms.push_back({ c, '\0', false });
        }
        size_t marks = 0;
        // Points to the last marked atom, and is read only when `marks` is 1, where that atom is
        // the sole one and can be named in the message.
        const GlobAtom* only = nullptr;
        bool questions = false;
        bool lazy = false;
        for (const GlobAtom& atom : atoms) {
            if (atom.mark != '\0') {
                ++marks;
                only = &atom;
            }
            questions = questions || atom.mark == '?';
            lazy = lazy || atom.lazy;
        }
        bool dots = key.find('.') != std::string::npos;
        std::string before = marks == 1 ? "the '" + std::string(1, only->c) + "' before it" : "the character before it";
        std::vector<std::string> parts;
        if (stars > 0)
            parts.push_back("'*' repeats " + before);
        if (questions)
            parts.push_back("'?' makes " + before + " optional");
        if (lazy)
            parts.push_back("a '?' right after another mark only makes it lazy (it matches no other name)");
        if (dots)
            parts.push_back("'.' stands for any character");
        meaning = "in a regular expression " + listed(parts) + ", so the key matches " + globMatches(atoms);
    }
    return "rule key '" + key + "' looks like a file glob, but " + meaning + "; to match what the glob would, write '"
        + regex + "'";
}

std::string spaceMistake(const std::string& key)
{
    static const char* const space = " \t\r\n\v\f";
    size_t first = key.find_first_not_of(space);
    if (key.empty() || (first == 0 && key.find_last_not_of(space) == key.size() - 1))
        return "";
    size_t last = first == std::string::npos ? 0 : key.find_last_not_of(space) + 1;
    std::string trimmed = first == std::string::npos ? "" : key.substr(first, last - first);
    // The white space of both ends is judged together: " pump " holds two spaces and reads
    // "spaces", while a tab in front and a space behind read "white space".
    std::string spaces = key.substr(0, first == std::string::npos ? key.size() : first) + key.substr(last);
    const char* what = spaces.find_first_not_of(' ') == std::string::npos ? (spaces.size() == 1 ? "a space" : "spaces")
        : spaces.find_first_not_of('\t') == std::string::npos             ? (spaces.size() == 1 ? "a tab" : "tabs")
                                                                          : "white space";
    // The case of nothing but white space must be tested first: npos is also greater than 0 and
    // would pass for a key that begins with white space.
    const char* where = first == std::string::npos ? "is nothing but"
        : first > 0 && last < key.size()           ? "begins and ends with"
        : first > 0                                ? "begins with"
                                                   : "ends with";
    // Empty keys have already returned, so this is a key of white space alone, and no trimmed name
    // is left to suggest.
    if (trimmed.empty())
        return "rule key '" + key + "' " + where + " " + what
            + ", which only an asset name of that very white space matches; write the asset name or pattern meant";
    return "rule key '" + key + "' " + where + " " + what + ", which an asset name must hold there too for the key "
        + "to match it; write '" + trimmed + "'";
}

} // namespace tolvane_run
