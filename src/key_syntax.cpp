#include "key_syntax.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

namespace key_syntax {

namespace {

// The library compiles a key by recursive descent, one level per term of a
// sequence and several per group; keys deeper than this are refused before
// they can exhaust the stack.
constexpr size_t compileDepthLimit = 4000;
// No expression holds more states than the library's limit of 100000, so no
// repetition count or back-reference number above it can compile.
constexpr size_t largestCount = 100000;

constexpr size_t npos = std::string::npos;

// "\c" makes the next character, whatever it is, a literal: it could hide a
// bracket or a parenthesis, so keys using it are not read.
bool escapeIsReadable(const std::string& key, size_t at) { return at + 1 < key.size() && key[at + 1] != 'c'; }

// The index just past the bracket expression opening at `at`, or npos.
size_t skipBracket(const std::string& key, size_t at)
{
    size_t i = at + 1;
    if (i < key.size() && key[i] == '^')
        ++i;
    while (i < key.size()) {
        char c = key[i];
        if (c == ']')
            return i + 1;
        if (c == '\\') {
            if (!escapeIsReadable(key, i))
                return npos;
            i += 2;
        } else if (c == '[' && i + 1 < key.size() && std::strchr(":.=", key[i + 1]) && key[i + 1] != '\0') {
            // "[:name:]", "[.name.]" and "[=name=]" end at their delimiter and ']'.
            size_t close = key.find(std::string { key[i + 1], ']' }, i + 2);
            if (close == npos)
                return npos;
            i = close + 2;
        } else {
            ++i;
        }
    }
    return npos;
}

// The index just past the group opening at `at`, or npos.
size_t skipGroup(const std::string& key, size_t at)
{
    int depth = 0;
    size_t i = at;
    while (i < key.size()) {
        char c = key[i];
        if (c == '\\') {
            if (!escapeIsReadable(key, i))
                return npos;
            i += 2;
        } else if (c == '[') {
            i = skipBracket(key, i);
            if (i == npos)
                return npos;
        } else {
            ++i;
            if (c == '(')
                ++depth;
            else if (c == ')' && --depth == 0)
                return i;
        }
    }
    return npos;
}

constexpr int other = -1;

// Reads the decimal number at `at`, saturating above the largest count any
// expression can hold, and leaves `at` on the first character after it.
size_t readCount(const std::string& key, size_t& at)
{
    size_t value = 0;
    while (at < key.size() && key[at] >= '0' && key[at] <= '9') {
        value = std::min<size_t>(value * 10 + static_cast<size_t>(key[at] - '0'), largestCount + 1);
        ++at;
    }
    return value;
}

} // namespace

bool isPlainName(const std::string& key) { return key.find_first_of("^$\\.*+?()[]{}|") == std::string::npos; }

bool RequiredLiterals::admits(std::string_view name) const
{
    if (!known)
        return true;
    if (exact)
        return name == prefix;
    size_t size = name.size();
    // Prefix and suffix come from different atoms, so they cannot overlap.
    if (prefix.size() + suffix.size() > size)
        return false;
    if (std::memcmp(name.data(), prefix.data(), prefix.size()) != 0
        || std::memcmp(name.data() + size - suffix.size(), suffix.data(), suffix.size()) != 0)
        return false;
    std::string_view between(name.data() + prefix.size(), size - prefix.size() - suffix.size());
    size_t from = 0;
    for (const std::string& run : inner) {
        size_t at = between.find(run, from);
        if (at == std::string_view::npos)
            return false;
        from = at + run.size();
    }
    return true;
}

const std::string* RequiredLiterals::longestRun() const
{
    if (!known || exact)
        return nullptr;
    const std::string* longest = &suffix;
    for (const std::string& run : inner) {
        if (run.size() > longest->size())
            longest = &run;
    }
    return longest;
}

// Only a top-level sequence read with certainty counts: a key with a top-level
// alternation, or with any construct this reading does not follow exactly,
// gives no literals.
RequiredLiterals requiredLiterals(const std::string& key)
{
    // The top-level atoms in order: a literal character, or `other` for
    // anything else (a group, a class, an assertion, a repeated atom).
    std::vector<int> atoms;
    auto repeated = [&atoms] {
        if (!atoms.empty() && atoms.back() != other)
            atoms.pop_back();
        atoms.push_back(other);
    };
    // A leading '^' and a final '$' hold wherever a full match starts and ends.
    size_t i = !key.empty() && key[0] == '^' ? 1 : 0;
    while (i < key.size()) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        switch (c) {
        case '|':
        case ')':
        case ']':
        case '}':
            return {};
        case '(':
        case '[':
            i = c == '(' ? skipGroup(key, i) : skipBracket(key, i);
            if (i == npos)
                return {};
            atoms.push_back(other);
            break;
        case '.':
        case '^':
            atoms.push_back(other);
            ++i;
            break;
        case '$':
            if (i + 1 < key.size())
                atoms.push_back(other);
            ++i;
            break;
        case '*':
        case '+':
        case '?':
            repeated();
            ++i;
            break;
        case '{': {
            size_t close = key.find_first_not_of("0123456789,", i + 1);
            if (close == npos || key[close] != '}')
                return {};
            repeated();
            i = close + 1;
            break;
        }
        case '\\': {
            if (i + 1 >= key.size())
                return {};
            unsigned char escaped = static_cast<unsigned char>(key[i + 1]);
            if (escaped != 0 && std::strchr("dDsSwWbB", escaped))
                atoms.push_back(other);
            else if (escaped >= 0x20 && escaped < 0x7f && !std::isalnum(escaped))
                atoms.push_back(escaped);
            else
                return {}; // control escapes, hex escapes, back-references...
            i += 2;
            break;
        }
        default:
            atoms.push_back(c);
            ++i;
        }
    }

    std::vector<std::string> runs;
    std::string run;
    bool interrupted = false;
    for (int atom : atoms) {
        if (atom != other) {
            run.push_back(static_cast<char>(atom));
            continue;
        }
        interrupted = true;
        if (!run.empty())
            runs.push_back(std::move(run));
        run.clear();
    }
    if (!run.empty())
        runs.push_back(std::move(run));
    if (runs.empty())
        return {};

    RequiredLiterals condition;
    condition.known = true;
    if (!interrupted) {
        condition.exact = true;
        condition.prefix = std::move(runs.front());
        return condition;
    }
    size_t first = 0;
    size_t last = runs.size();
    if (atoms.front() != other)
        condition.prefix = std::move(runs[first++]);
    if (atoms.back() != other && last > first)
        condition.suffix = std::move(runs[--last]);
    condition.inner.assign(std::make_move_iterator(runs.begin() + first), std::make_move_iterator(runs.begin() + last));
    return condition;
}

// Why the library's compiler cannot be trusted with a key, or null. It
// recurses once per term of a sequence (until the next '|' of its group) and
// several times per open group; and it reads repetition counts and
// back-reference numbers into a long with no bound check, so large ones wrap
// around or overflow.
const char* unsafeToCompile(const std::string& key)
{
    constexpr size_t groupCost = 7;
    std::vector<size_t> termsPerGroup { 0 };
    size_t depth = 0;
    size_t deepest = 0;
    for (size_t i = 0; i < key.size(); ++i) {
        switch (key[i]) {
        case '(':
            termsPerGroup.push_back(0);
            depth += groupCost;
            break;
        case ')':
            if (termsPerGroup.size() > 1) {
                depth -= termsPerGroup.back() + groupCost;
                termsPerGroup.pop_back();
            }
            ++termsPerGroup.back();
            ++depth;
            break;
        case '|':
            depth -= termsPerGroup.back();
            termsPerGroup.back() = 0;
            break;
        case '[': {
            size_t close = skipBracket(key, i);
            i = close == npos ? key.size() : close - 1;
            ++termsPerGroup.back();
            ++depth;
            break;
        }
        case '\\':
            if (i + 1 < key.size() && key[i + 1] >= '1' && key[i + 1] <= '9') {
                size_t at = i + 1;
                if (readCount(key, at) > largestCount)
                    return "A back-reference number is larger than any expression can hold.";
                i = at - 1;
            } else {
                ++i;
            }
            ++termsPerGroup.back();
            ++depth;
            break;
        case '{': {
            size_t at = i + 1;
            size_t lowest = readCount(key, at);
            size_t highest = 0;
            if (at < key.size() && key[at] == ',') {
                ++at;
                highest = readCount(key, at);
            }
            if (lowest > largestCount || highest > largestCount)
                return "A repetition count is larger than any expression can hold.";
            i = at - 1;
            break;
        }
        default:
            ++termsPerGroup.back();
            ++depth;
        }
        deepest = std::max(deepest, depth);
        if (deepest > compileDepthLimit)
            return "The expression chains or nests more terms than can be compiled safely.";
    }
    return nullptr;
}

} // namespace key_syntax
