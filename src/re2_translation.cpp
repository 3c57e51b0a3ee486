#include "re2_translation.h"

#include <bitset>
#include <cstdio>
#include <regex>
#include <utility>

namespace re2_translation {

namespace {

using ByteSet = std::bitset<256>;

// RE2 refuses counts above this (its kMaxRepeat); refused here first so that
// a huge count never reaches its parser.
constexpr long maxCount = 1000;

// Unwinds the translation of a key that is not translated.
struct Refused { };

bool isAsciiWordByte(unsigned byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '_';
}

// A byte as RE2 reads it anywhere in a pattern: letters and digits as they
// are, all else as a hex escape, so no byte takes a meaning.
std::string byteText(unsigned byte)
{
    if (isAsciiWordByte(byte) && byte != '_')
        return std::string(1, static_cast<char>(byte));
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", byte);
    return text;
}

std::string rangesText(const ByteSet& set)
{
    std::string text;
    for (unsigned from = 0; from < 256; ++from) {
        if (!set[from])
            continue;
        unsigned to = from;
        while (to + 1 < 256 && set[to + 1])
            ++to;
        text += byteText(from);
        if (to > from)
            text += (to > from + 1 ? "-" : "") + byteText(to);
        from = to;
    }
    return text;
}

// A set of bytes as one RE2 atom: a single byte as itself, else a class, or
// its negation when that is shorter. No byte is outside [\x00-\xff], so its
// negation matches nothing in Latin-1.
std::string setText(const ByteSet& set)
{
    if (set.count() == 1) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            if (set[byte])
                return byteText(byte);
        }
    }
    if (set.none())
        return "[^\\x00-\\xff]";
    std::string direct = rangesText(set);
    std::string negated = rangesText(~set);
    if (!negated.empty() && negated.size() < direct.size())
        return "[^" + negated + "]";
    return "[" + direct + "]";
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A recursive-descent reader of the library's ECMAScript grammar (its
// scanner and compiler, including where they part from the standard), which
// writes the RE2 pattern as it reads and throws Refused at anything it does
// not translate or the library would not compile.
class Translator {
public:
    explicit Translator(const std::string& key)
        : m_key(key)
    {
    }

    std::string run()
    {
        std::string pattern = disjunction(0);
        if (!atEnd())
            throw Refused {}; // an unmatched ')' or a quantifier with nothing before it
        return pattern;
    }

private:
    bool atEnd() const { return m_at == m_key.size(); }
    char peek() const { return m_key[m_at]; }
    char next()
    {
        if (atEnd())
            throw Refused {};
        return m_key[m_at++];
    }
    bool take(char c)
    {
        if (atEnd() || peek() != c)
            return false;
        ++m_at;
        return true;
    }

    std::string disjunction(size_t depth)
    {
        std::string text = alternative(depth);
        while (take('|'))
            text += "|" + alternative(depth);
        return text;
    }

    std::string alternative(size_t depth)
    {
        std::string text;
        while (!atEnd() && peek() != '|' && peek() != ')')
            text += term(depth);
        return text;
    }

    // An assertion takes no quantifier in the library: "^*" does not compile.
    std::string term(size_t depth)
    {
        if (take('^'))
            return "\\A";
        if (take('$'))
            return "\\z";
        if (m_key.compare(m_at, 2, "\\b") == 0 || m_key.compare(m_at, 2, "\\B") == 0) {
            // RE2 tells word bytes apart by ASCII alone.
            if (wordSet() != asciiWordSet())
                throw Refused {};
            m_at += 2;
            return m_key[m_at - 1] == 'b' ? "\\b" : "\\B";
        }
        std::string piece = atom(depth);
        // The library takes quantifier after quantifier ("a**", "a{2}?+"),
        // each applying to all before it; RE2 takes one per atom.
        size_t quantifiers = 0;
        for (std::string count; quantifier(count); count.clear()) {
            if (++quantifiers > maxStackedQuantifiers)
                throw Refused {};
            if (quantifiers > 1)
                piece = "(?:" + piece + ")";
            piece += count;
        }
        return piece;
    }

    // Reads one quantifier into `text`, greedy: under a full match, laziness
    // changes which match is found, never whether there is one.
    bool quantifier(std::string& text)
    {
        if (atEnd())
            return false;
        char c = peek();
        if (c == '*' || c == '+' || c == '?') {
            ++m_at;
            text = c;
        } else if (c == '{') {
            ++m_at;
            long lowest = count();
            text = "{" + std::to_string(lowest);
            if (take(',')) {
                text += ",";
                if (!atEnd() && isDigit(peek())) {
                    long highest = count();
                    if (highest < lowest)
                        throw Refused {};
                    text += std::to_string(highest);
                }
            }
            if (!take('}'))
                throw Refused {};
            text += "}";
        } else {
            return false;
        }
        take('?');
        return true;
    }

    long count()
    {
        if (atEnd() || !isDigit(peek()))
            throw Refused {};
        long value = 0;
        while (!atEnd() && isDigit(peek())) {
            value = value * 10 + (next() - '0');
            if (value > maxCount)
                throw Refused {};
        }
        return value;
    }

    std::string atom(size_t depth)
    {
        char c = next();
        switch (c) {
        case '.':
            if (m_dot.empty())
                m_dot = setText(dotSet());
            return m_dot;
        case '(':
            return group(depth);
        case '[':
            return setText(bracket());
        case '\\':
            return escape();
        case '*':
        case '+':
        case '?':
        case '{':
            throw Refused {}; // nothing to repeat
        default:
            return byteText(static_cast<unsigned char>(c)); // ']' and '}' included
        }
    }

    std::string group(size_t depth)
    {
        if (depth >= maxGroupDepth)
            throw Refused {};
        if (take('?')) {
            if (!take(':'))
                throw Refused {}; // a lookahead, or no group the library knows
        }
        std::string inner = disjunction(depth + 1);
        if (!take(')'))
            throw Refused {};
        return "(?:" + inner + ")";
    }

    // What follows a backslash outside a bracket: a set of bytes.
    std::string escape()
    {
        ByteSet set;
        if (classEscape(set))
            return setText(set);
        return byteText(escapedByte());
    }

    // "\d", "\s", "\w" and their negations, as the library's traits classify
    // each byte.
    bool classEscape(ByteSet& set)
    {
        if (atEnd())
            return false;
        char c = peek();
        const ByteSet* named = nullptr;
        if (c == 'd' || c == 'D')
            named = &digitSet();
        else if (c == 's' || c == 'S')
            named = &spaceSet();
        else if (c == 'w' || c == 'W')
            named = &wordSet();
        if (!named)
            return false;
        ++m_at;
        set = (c == 'D' || c == 'S' || c == 'W') ? ~*named : *named;
        return true;
    }

    // The byte a character escape stands for, after the backslash; "\b"
    // (only met inside a bracket) is a backspace.
    unsigned escapedByte()
    {
        char c = next();
        switch (c) {
        case '0':
            return 0;
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        case 'c':
            // The library reads "\cX" as X itself, not as a control byte.
            return static_cast<unsigned char>(next());
        case 'x':
        case 'u': {
            unsigned value = 0;
            for (int digit = 0; digit < (c == 'x' ? 2 : 4); ++digit) {
                int v = hexValue(next());
                if (v < 0)
                    throw Refused {};
                value = value * 16 + static_cast<unsigned>(v);
            }
            // The library keeps only the low byte of a larger one.
            if (value > 0xff)
                throw Refused {};
            return value;
        }
        case 'B':
            throw Refused {}; // a word boundary inside a bracket does not compile
        default:
            if (isDigit(c))
                throw Refused {}; // a back-reference
            return static_cast<unsigned char>(c); // an identity escape
        }
    }

    // A bracket after its '[': the library's own reading, where a '-' right
    // after a range, or at either end, is a literal, a range may start with
    // the first '-', and ranges compare bytes as the platform's char.
    ByteSet bracket()
    {
        bool negated = take('^');
        ByteSet set;
        std::optional<char> last;
        bool lastIsClass = false;
        auto pushChar = [&](char c) {
            if (last)
                set.set(static_cast<unsigned char>(*last));
            last = c;
            lastIsClass = false;
        };
        auto pushClass = [&](const ByteSet& members) {
            if (last)
                set.set(static_cast<unsigned char>(*last));
            last.reset();
            lastIsClass = true;
            set |= members;
        };
        std::optional<char> first = bracketChar();
        if (first)
            last = first;
        else if (take('-'))
            last = '-';
        for (;;) {
            if (take(']'))
                break;
            if (m_key.compare(m_at, 2, "[.") == 0 || m_key.compare(m_at, 2, "[=") == 0)
                throw Refused {}; // collating elements and equivalence classes
            if (m_key.compare(m_at, 2, "[:") == 0) {
                pushClass(namedClass());
                continue;
            }
            if (std::optional<char> c = bracketChar()) {
                pushChar(*c);
                continue;
            }
            if (take('-')) {
                if (take(']')) {
                    pushChar('-');
                    break;
                }
                if (lastIsClass)
                    throw Refused {}; // "[\w-a]"
                if (last) {
                    char to;
                    if (std::optional<char> c = bracketChar())
                        to = *c;
                    else if (take('-'))
                        to = '-';
                    else
                        throw Refused {};
                    addRange(set, *last, to);
                    last.reset();
                    continue;
                }
                pushChar('-');
                continue;
            }
            ByteSet members;
            if (take('\\') && classEscape(members)) {
                pushClass(members);
                continue;
            }
            throw Refused {};
        }
        if (last)
            set.set(static_cast<unsigned char>(*last));
        return negated ? ~set : set;
    }

    // The next byte of a bracket when it stands for one byte (a plain byte,
    // '[' not opening a class name, a character escape), consumed; nothing
    // is consumed otherwise.
    std::optional<char> bracketChar()
    {
        if (atEnd())
            throw Refused {};
        char c = peek();
        if (c == ']' || c == '-')
            return std::nullopt;
        if (c == '[') {
            if (m_at + 1 == m_key.size())
                throw Refused {};
            char after = m_key[m_at + 1];
            if (after == '.' || after == ':' || after == '=')
                return std::nullopt;
            ++m_at;
            return c;
        }
        if (c != '\\') {
            ++m_at;
            return c;
        }
        if (m_at + 1 == m_key.size())
            throw Refused {};
        char escaped = m_key[m_at + 1];
        if (escaped == 'd' || escaped == 'D' || escaped == 's' || escaped == 'S' || escaped == 'w' || escaped == 'W')
            return std::nullopt;
        ++m_at;
        return static_cast<char>(escapedByte());
    }

    static void addRange(ByteSet& set, char from, char to)
    {
        if (from > to)
            throw Refused {}; // the library refuses a backward range
        for (unsigned byte = 0; byte < 256; ++byte) {
            char c = static_cast<char>(byte);
            if (from <= c && c <= to)
                set.set(byte);
        }
    }

    // "[:name:]" inside a bracket, through the library's traits.
    ByteSet namedClass()
    {
        m_at += 2;
        size_t end = m_key.find(":]", m_at);
        size_t colon = m_key.find(':', m_at);
        if (end == std::string::npos || colon != end)
            throw Refused {};
        std::string name = m_key.substr(m_at, end - m_at);
        m_at = end + 2;
        auto mask = m_traits.lookup_classname(name.begin(), name.end());
        if (mask == std::regex_traits<char>::char_class_type())
            throw Refused {};
        return classSet(mask);
    }

    ByteSet classSet(std::regex_traits<char>::char_class_type mask) const
    {
        ByteSet set;
        for (unsigned byte = 0; byte < 256; ++byte)
            set[byte] = m_traits.isctype(static_cast<char>(byte), mask);
        return set;
    }

    const ByteSet& named(std::optional<ByteSet>& cached, const char* name)
    {
        if (!cached) {
            const std::string text(name);
            cached = classSet(m_traits.lookup_classname(text.begin(), text.end()));
        }
        return *cached;
    }
    const ByteSet& digitSet() { return named(m_digit, "d"); }
    const ByteSet& spaceSet() { return named(m_space, "s"); }
    const ByteSet& wordSet() { return named(m_word, "w"); }

    // The library's '.' on a char refuses '\n' and '\r' and nothing else.
    static ByteSet dotSet()
    {
        ByteSet set;
        set.set();
        set.reset('\n');
        set.reset('\r');
        return set;
    }

    static ByteSet asciiWordSet()
    {
        ByteSet set;
        for (unsigned byte = 0; byte < 256; ++byte)
            set[byte] = isAsciiWordByte(byte);
        return set;
    }

    const std::string& m_key;
    size_t m_at = 0;
    std::regex_traits<char> m_traits;
    std::optional<ByteSet> m_digit;
    std::optional<ByteSet> m_space;
    std::optional<ByteSet> m_word;
    std::string m_dot;
};

} // namespace

RE2::Options options()
{
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_posix_syntax(false);
    options.set_longest_match(false);
    options.set_case_sensitive(true);
    options.set_log_errors(false);
    return options;
}

std::optional<std::string> translate(const std::string& ecmascriptKey)
{
    if (ecmascriptKey.size() > maxKeyLength)
        return std::nullopt;
    std::string pattern;
    try {
        pattern = Translator(ecmascriptKey).run();
    } catch (const Refused&) {
        return std::nullopt;
    }
    // RE2 has limits of its own (nested counts, program size).
    if (!RE2(pattern, options()).ok())
        return std::nullopt;
    return pattern;
}

} // namespace re2_translation
