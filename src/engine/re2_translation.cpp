#include "re2_translation.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <regex>

#include "byte_traits.h"
#include "re2_text.h"

namespace re2_translation {

namespace {

using byte_regex::byteNode;
using byte_regex::ByteSet;
using byte_regex::bytesNode;
using byte_regex::kindNode;
using byte_regex::Node;
using re2_text::isAsciiWordByte;
using Kind = Node::Kind;

// RE2 refuses counts above this (its kMaxRepeat); refused here first so that
// a huge count never reaches its parser.
constexpr long maxCount = 1000;

// Unwinds the translation of a key that is not translated.
struct Refused { };

int hexValue(char c)
{
    static const char digits[] = "0123456789abcdef";
    const char* at = c ? std::strchr(digits, std::tolower(static_cast<unsigned char>(c))) : nullptr;
    return at ? static_cast<int>(at - digits) : -1;
}

// The library's character escapes, each letter then its byte.
constexpr char characterEscapes[] = { '0', '\0', 'b', '\b', 'f', '\f', 'n', '\n', 'r', '\r', 't', '\t', 'v', '\v' };

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A recursive-descent reader of the library's ECMAScript grammar (its
// scanner and compiler, including where they part from the standard), which
// builds the key's tree as it reads and throws Refused at anything it does
// not translate or the library would not compile.
class Translator {
public:
    explicit Translator(const std::string& key)
        : m_key(key)
    {
    }

    Node run()
    {
        Node tree = disjunction(0);
        if (!atEnd())
            throw Refused {}; // an unmatched ')' or a quantifier with nothing before it
        return tree;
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

    Node disjunction(size_t depth)
    {
        Node first = alternative(depth);
        if (atEnd() || peek() != '|')
            return first;
        Node choice = kindNode(Kind::Choice);
        choice.items.push_back(std::move(first));
        while (take('|'))
            choice.items.push_back(alternative(depth));
        return choice;
    }

    Node alternative(size_t depth)
    {
        Node sequence = kindNode(Kind::Sequence);
        while (!atEnd() && peek() != '|' && peek() != ')')
            sequence.items.push_back(term(depth));
        return sequence;
    }

    // An assertion takes no quantifier in the library: "^*" does not compile.
    Node term(size_t depth)
    {
        if (take('^'))
            return kindNode(Kind::TextStart);
        if (take('$'))
            return kindNode(Kind::TextEnd);
        if (m_key.compare(m_at, 2, "\\b") == 0 || m_key.compare(m_at, 2, "\\B") == 0) {
            // RE2 tells word bytes apart by ASCII alone.
            if (named('w') != asciiWordSet())
                throw Refused {};
            m_at += 2;
            return kindNode(m_key[m_at - 1] == 'b' ? Kind::WordBoundary : Kind::NotWordBoundary);
        }
        Node piece = atom(depth);
        // The library takes quantifier after quantifier ("a**", "a{2}?+"),
        // each applying to all before it; RE2 takes one per atom.
        size_t quantifiers = 0;
        for (Node repeat = kindNode(Kind::Repeat); quantifier(repeat); repeat = kindNode(Kind::Repeat)) {
            if (++quantifiers > maxStackedQuantifiers)
                throw Refused {};
            repeat.items.push_back(std::move(piece));
            piece = std::move(repeat);
        }
        return piece;
    }

    // Reads one quantifier into `repeat`: under a full match, laziness
    // changes what groups take, never whether there is a match.
    bool quantifier(Node& repeat)
    {
        if (atEnd())
            return false;
        char c = peek();
        if (c == '*' || c == '+' || c == '?') {
            ++m_at;
            repeat.quantifier = c;
            repeat.lowest = c == '+' ? 1 : 0;
            repeat.highest = c == '?' ? 1 : Node::unbounded;
        } else if (c == '{') {
            ++m_at;
            repeat.lowest = count();
            repeat.highest = repeat.lowest;
            repeat.quantifier = "{" + std::to_string(repeat.lowest);
            if (take(',')) {
                repeat.quantifier += ",";
                repeat.highest = Node::unbounded;
                if (!atEnd() && isDigit(peek())) {
                    repeat.highest = count();
                    if (repeat.highest < repeat.lowest)
                        throw Refused {};
                    repeat.quantifier += std::to_string(repeat.highest);
                }
            }
            if (!take('}'))
                throw Refused {};
            repeat.quantifier += "}";
        } else {
            return false;
        }
        repeat.lazy = take('?');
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

    Node atom(size_t depth)
    {
        char c = next();
        switch (c) {
        case '.':
            return bytesNode(dotSet());
        case '(':
            return group(depth);
        case '[':
            return bytesNode(bracket());
        case '\\':
            return escape();
        case '*':
        case '+':
        case '?':
        case '{':
            throw Refused {}; // nothing to repeat
        default:
            return byteNode(static_cast<unsigned char>(c)); // ']' and '}' included
        }
    }

    Node group(size_t depth)
    {
        if (depth >= maxGroupDepth)
            throw Refused {};
        Node group = kindNode(Kind::Capture);
        if (take('?')) {
            if (!atEnd() && (peek() == '=' || peek() == '!'))
                return lookaheadAtTheEnd(depth);
            if (!take(':'))
                throw Refused {}; // no group the library knows
            group.kind = Kind::Group;
        } else {
            group.group = ++m_groups; // numbered by their '(', as both grammars do
        }
        group.items.push_back(disjunction(depth + 1));
        if (!take(')'))
            throw Refused {};
        return group;
    }

    // A lookahead after its "(?": translated only where it stands at the end
    // of the name (the last term of a top-level alternative, "$" aside), so
    // that what follows it is nothing: "(?=x)" holds there when x matches
    // nothing, "(?!x)" when it cannot. Elsewhere, or holding a group or an
    // assertion other than '$', it is refused.
    Node lookaheadAtTheEnd(size_t depth)
    {
        bool negative = next() == '!';
        size_t groupsBefore = m_groups;
        Node body = disjunction(depth + 1);
        if (!take(')') || depth != 0 || m_groups != groupsBefore)
            throw Refused {};
        size_t rest = m_at;
        if (rest < m_key.size() && m_key[rest] == '$')
            ++rest;
        if (rest < m_key.size() && m_key[rest] != '|')
            throw Refused {};
        bool holds = matchesNothingAtTheEnd(body) != negative;
        return holds ? kindNode(Kind::Sequence) : bytesNode(ByteSet());
    }

    // Whether the node matches the empty text at the end of the name.
    static bool matchesNothingAtTheEnd(const Node& node)
    {
        switch (node.kind) {
        case Kind::Bytes:
            return false;
        case Kind::Sequence:
            return std::all_of(node.items.begin(), node.items.end(), matchesNothingAtTheEnd);
        case Kind::Choice:
            return std::any_of(node.items.begin(), node.items.end(), matchesNothingAtTheEnd);
        case Kind::Group:
        case Kind::Capture:
            return matchesNothingAtTheEnd(node.items[0]);
        case Kind::Repeat:
            return node.lowest == 0 || matchesNothingAtTheEnd(node.items[0]);
        case Kind::TextEnd:
            return true;
        default:
            throw Refused {}; // '^' and word boundaries depend on the name
        }
    }

    // What follows a backslash outside a bracket: a set of bytes.
    Node escape()
    {
        ByteSet set;
        if (classEscape(set))
            return bytesNode(set);
        return byteNode(escapedByte());
    }

    // "\d", "\s", "\w" and their negations, as the library's traits classify
    // each byte.
    bool classEscape(ByteSet& set)
    {
        if (atEnd())
            return false;
        char c = peek();
        char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower != 'd' && lower != 's' && lower != 'w')
            return false;
        ++m_at;
        set = c != lower ? ~named(lower) : named(lower);
        return true;
    }

    // The byte a character escape stands for, after the backslash; "\b"
    // (only met inside a bracket) is a backspace.
    unsigned escapedByte()
    {
        char c = next();
        for (size_t i = 0; i < sizeof characterEscapes; i += 2) {
            if (characterEscapes[i] == c)
                return static_cast<unsigned char>(characterEscapes[i + 1]);
        }
        switch (c) {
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
        int last = -1; // the byte read last, not yet in the set; -1: none
        bool lastIsClass = false;
        auto pushChar = [&](char c) {
            if (last >= 0)
                set.set(last);
            last = static_cast<unsigned char>(c);
            lastIsClass = false;
        };
        auto pushClass = [&](const ByteSet& members) {
            if (last >= 0)
                set.set(last);
            last = -1;
            lastIsClass = true;
            set |= members;
        };
        std::optional<char> first = bracketChar();
        if (first)
            last = static_cast<unsigned char>(*first);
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
                if (last >= 0) {
                    char to;
                    if (std::optional<char> c = bracketChar())
                        to = *c;
                    else if (take('-'))
                        to = '-';
                    else
                        throw Refused {};
                    addRange(set, static_cast<char>(last), to);
                    last = -1;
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
        if (last >= 0)
            set.set(last);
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
        if (escaped && std::strchr("dDsSwW", escaped))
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
        if (mask == byte_traits::Traits::char_class_type())
            throw Refused {};
        return classSet(mask);
    }

    ByteSet classSet(byte_traits::Traits::char_class_type mask) const
    {
        ByteSet set;
        for (unsigned byte = 0; byte < 256; ++byte)
            set[byte] = m_traits.isctype(static_cast<char>(byte), mask);
        return set;
    }

    // The class of "\d", "\s" or "\w", worked out once per key.
    const ByteSet& named(char letter)
    {
        std::optional<ByteSet>& cached = m_named[letter == 'd' ? 0 : letter == 's' ? 1 : 2];
        if (!cached)
            cached = classSet(m_traits.lookup_classname(&letter, &letter + 1));
        return *cached;
    }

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
    size_t m_groups = 0;
    byte_traits::Traits m_traits;
    std::optional<ByteSet> m_named[3];
};

} // namespace

RE2::Options options()
{
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_posix_syntax(false);
    options.set_longest_match(false);
    options.set_case_sensitive(true);
    options.set_never_nl(false);
    options.set_log_errors(false);
    return options;
}

std::optional<Node> read(const std::string& ecmascriptKey)
{
    if (ecmascriptKey.size() > maxKeyLength)
        return std::nullopt;
    try {
        return Translator(ecmascriptKey).run();
    } catch (const Refused&) {
        return std::nullopt;
    }
}

std::optional<Translation> compile(const std::string& ecmascriptKey)
{
    std::optional<Node> tree = read(ecmascriptKey);
    if (!tree)
        return std::nullopt;
    Translation translation;
    translation.tree = std::move(*tree);
    translation.automaton = std::make_unique<RE2>(re2_text::treeText(translation.tree), options());
    // RE2 has limits of its own (nested counts, program size).
    if (!translation.automaton->ok())
        return std::nullopt;
    return translation;
}

namespace {

// Whether the node may match nothing.
bool nullable(const Node& node)
{
    switch (node.kind) {
    case Kind::Bytes:
        return false;
    case Kind::Sequence:
        return std::all_of(node.items.begin(), node.items.end(), nullable);
    case Kind::Choice:
        return std::any_of(node.items.begin(), node.items.end(), nullable);
    case Kind::Group:
    case Kind::Capture:
        return nullable(node.items[0]);
    case Kind::Repeat:
        return node.lowest == 0 || nullable(node.items[0]);
    default:
        return true; // assertions take no byte
    }
}

bool holdsCapture(const Node& node)
{
    return node.kind == Kind::Capture || std::any_of(node.items.begin(), node.items.end(), holdsCapture);
}

} // namespace

bool groupsAgree(const Node& tree)
{
    if (tree.kind == Kind::Repeat) {
        const Node& body = tree.items[0];
        bool passes = tree.highest == Node::unbounded || tree.highest > 1;
        // More than one pass: ECMAScript resets the groups of each pass, and
        // refuses an empty pass past the least count.
        if (passes && (holdsCapture(body) || nullable(body)))
            return false;
        // One optional pass that may match nothing: ECMAScript refuses it.
        if (tree.lowest == 0 && nullable(body) && holdsCapture(body))
            return false;
    }
    return std::all_of(tree.items.begin(), tree.items.end(), groupsAgree);
}

std::string groupsPattern(const Node& tree) { return re2_text::groupsText(tree); }

std::optional<std::string> translate(const std::string& ecmascriptKey)
{
    std::optional<Translation> translation = compile(ecmascriptKey);
    if (!translation)
        return std::nullopt;
    return translation->automaton->pattern();
}

} // namespace re2_translation
