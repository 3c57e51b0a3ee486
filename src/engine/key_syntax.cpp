#include "key_syntax.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "empty_chains.h"

namespace key_syntax {

namespace {

// The library compiles a key by recursive descent, one level per term of a
// sequence and several per group; keys deeper than this are refused before
// they can exhaust the stack.
constexpr size_t compileDepthLimit = 4000;
// What one open group costs that descent, in terms.
constexpr size_t groupCost = 7;
// No expression holds more states than the library's limit of 100000, so no
// repetition count or back-reference number above it can compile.
constexpr size_t largestCount = 100000;
// The library's compile ends by making each state skip the empty-match states
// that follow it, walking every chain of them anew from each state that leads
// into it: a chain's cost is the square of its length. Keys whose chains cost
// more than one chain of 4096 are refused, so that no key holds a load for
// long (the benchmark times a key at the bound).
constexpr size_t compileChainCostLimit = size_t(4096) * 4096;

// The units of the grammar, as the library's own scanner reads them.
enum class Kind {
    Literal, // one byte that stands for itself: ordinary (a lone ']' or '}' too), escaped punctuation, or "\c" and the
             // byte after it
    Class, // ".", a bracket expression, "\d" and the like: one byte of a set
    Assertion, // "\b", "\B", or a '^' / '$' not at the key's ends
    LineBegin, // '^'
    LineEnd, // '$'
    BackReference,
    Unread, // a unit that matches something this reading does not pin down ("\x41", "\n")
    GroupOpen,
    GroupClose,
    Alternation,
    Quantifier,
    End,
};

struct Token {
    Kind kind = Kind::End;
    char literal = 0;
    bool broken = false; // an unclosed bracket or brace, a group kind the grammar lacks
    bool lookahead = false; // GroupOpen: "(?=" or "(?!"
    size_t lowest = 0; // Quantifier counts, and a BackReference's number
    size_t highest = 0; // Quantifier: 0 for no upper bound
    bool lazy = false; // Quantifier: followed by '?'
    bool brace = false; // Quantifier: "{m}", "{m,}" or "{m,n}"
    bool bounded = false; // Quantifier: an upper bound is given ("{m}", "{m,n}", '?')
    bool capturing = false; // GroupOpen: a '(' not followed by '?'
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Scanner {
public:
    explicit Scanner(const std::string& key)
        : m_key(key)
    {
    }

    size_t at() const { return m_at; }

    Token next()
    {
        Token token;
        if (m_at >= m_key.size())
            return token;
        char c = m_key[m_at++];
        switch (c) {
        case '(':
            token.kind = Kind::GroupOpen;
            token.capturing = m_at >= m_key.size() || m_key[m_at] != '?';
            if (!token.capturing) {
                char groupKind = m_at + 1 < m_key.size() ? m_key[m_at + 1] : '\0';
                token.lookahead = groupKind == '=' || groupKind == '!';
                token.broken = !token.lookahead && groupKind != ':';
                m_at = std::min(m_at + 2, m_key.size());
            }
            break;
        case ')':
            token.kind = Kind::GroupClose;
            break;
        case '|':
            token.kind = Kind::Alternation;
            break;
        case '.':
            token.kind = Kind::Class;
            break;
        case '[':
            token.kind = Kind::Class;
            token.broken = !skipBracket();
            break;
        case '^':
            token.kind = Kind::LineBegin;
            break;
        case '$':
            token.kind = Kind::LineEnd;
            break;
        case '*':
        case '+':
        case '?':
            token.kind = Kind::Quantifier;
            token.lowest = c == '+' ? 1 : 0;
            token.highest = c == '?' ? 1 : 0;
            token.bounded = c == '?';
            token.lazy = skipLazy();
            break;
        case '{':
            token.kind = Kind::Quantifier;
            token.brace = true;
            readBrace(token);
            token.lazy = skipLazy();
            break;
        case '\\':
            readEscape(token);
            break;
        default:
            token.kind = Kind::Literal;
            token.literal = c;
        }
        return token;
    }

private:
    // Reads the decimal number here, saturating above the largest count any
    // expression can hold.
    size_t readCount()
    {
        size_t value = 0;
        while (m_at < m_key.size() && isDigit(m_key[m_at])) {
            value = std::min<size_t>(value * 10 + static_cast<size_t>(m_key[m_at] - '0'), largestCount + 1);
            ++m_at;
        }
        return value;
    }

    bool skipLazy()
    {
        if (m_at >= m_key.size() || m_key[m_at] != '?')
            return false;
        ++m_at;
        return true;
    }

    // "{m}", "{m,}" or "{m,n}", the '{' already read.
    void readBrace(Token& token)
    {
        size_t start = m_at;
        token.lowest = readCount();
        token.highest = token.lowest;
        token.bounded = true;
        token.broken = m_at == start;
        if (m_at < m_key.size() && m_key[m_at] == ',') {
            ++m_at;
            size_t start = m_at;
            token.highest = readCount();
            token.bounded = m_at != start;
        }
        if (m_at < m_key.size() && m_key[m_at] == '}')
            ++m_at;
        else
            token.broken = true;
    }

    // The escape's own length after the '\', read as the library does: "\c"
    // takes the next byte, whatever it is, as a literal; "\x" and "\u" take
    // two and four hexadecimal digits; a back-reference all the digits.
    void readEscape(Token& token)
    {
        if (m_at >= m_key.size()) {
            token.kind = Kind::Unread;
            token.broken = true;
            return;
        }
        unsigned char escaped = static_cast<unsigned char>(m_key[m_at++]);
        if (escaped == 'c') {
            token.kind = m_at < m_key.size() ? Kind::Literal : Kind::Unread;
            token.broken = m_at >= m_key.size();
            if (!token.broken)
                token.literal = m_key[m_at++];
        } else if (escaped >= '1' && escaped <= '9') {
            --m_at;
            token.kind = Kind::BackReference;
            token.lowest = readCount();
        } else if (escaped == 'x' || escaped == 'u') {
            token.kind = Kind::Unread;
            for (size_t digits = escaped == 'x' ? 2 : 4; digits > 0 && m_at < m_key.size(); --digits)
                ++m_at;
        } else if (escaped == 'b' || escaped == 'B') {
            token.kind = Kind::Assertion;
        } else if (std::strchr("dDsSwW", escaped) && escaped != 0) {
            token.kind = Kind::Class;
        } else if (escaped >= 0x20 && escaped < 0x7f && !std::isalnum(escaped)) {
            token.kind = Kind::Literal;
            token.literal = static_cast<char>(escaped);
        } else {
            token.kind = Kind::Unread; // "\n", "\0" and the other control escapes
        }
    }

    // Moves past the bracket expression whose '[' was just read; false when
    // it does not close.
    bool skipBracket()
    {
        if (m_at < m_key.size() && m_key[m_at] == '^')
            ++m_at;
        while (m_at < m_key.size()) {
            char c = m_key[m_at];
            if (c == ']') {
                ++m_at;
                return true;
            }
            if (c == '\\') {
                Token ignored;
                ++m_at;
                readEscape(ignored);
            } else if (c == '[' && m_at + 1 < m_key.size() && m_key[m_at + 1] != '\0'
                && std::strchr(":.=", m_key[m_at + 1])) {
                // "[:name:]", "[.name.]" and "[=name=]" end at their delimiter and ']'.
                size_t close = m_key.find(std::string { m_key[m_at + 1], ']' }, m_at + 2);
                if (close == std::string::npos) {
                    m_at = m_key.size();
                    return false;
                }
                m_at = close + 2;
            } else {
                ++m_at;
            }
        }
        return false;
    }

    const std::string& m_key;
    size_t m_at = 0;
};

size_t capped(size_t value) { return std::min(value, KeySyntax::stateCap); }
size_t times(size_t a, size_t b) { return b != 0 && a > KeySyntax::stateCap / b ? KeySyntax::stateCap : capped(a * b); }

} // namespace

// One pass over the key's units feeds every reading of it:
// - the compile depth: the library recurses once per term of a sequence
//   (until the next '|' of its group) and several times per open group, and
//   reads repetition counts and back-reference numbers into a long with no
//   bound check, so large ones wrap around or overflow;
// - the literals: only a top-level sequence read with certainty counts, so a
//   key with a top-level alternation, or with any unit this reading does not
//   pin down, gives none; a leading '^' and a final '$' hold wherever a full
//   match starts and ends;
// - the states each group's content adds, repetitions multiplying the atom
//   they follow, and among them the epsilon states.
bool isPlainName(const std::string& key) { return key.find_first_of("^$\\.*+?()[]{}|") == std::string::npos; }

KeySyntax analyse(const std::string& key)
{
    KeySyntax syntax;
    syntax.plain = isPlainName(key);

    struct Group {
        size_t terms = 0; // since the group's last '|'
        size_t states = 0;
        size_t lastAtomStates = 0;
        size_t epsilon = 0;
        size_t lastAtomEpsilon = 0;
        empty_chains::Alternatives chains;
        bool ownStates = true; // a capturing group or a lookahead: states that mark it
    };
    std::vector<Group> groups(1);
    size_t depth = 0;
    prefilter::LiteralReader literals;
    auto term = [&](size_t states, size_t epsilon = 0, empty_chains::Piece chains = empty_chains::Piece::other()) {
        groups.back().chains.atom(chains);
        ++groups.back().terms;
        ++depth;
        groups.back().states = capped(groups.back().states + states);
        groups.back().lastAtomStates = states;
        groups.back().epsilon = capped(groups.back().epsilon + epsilon);
        groups.back().lastAtomEpsilon = epsilon;
    };

    Scanner scanner(key);
    for (;;) {
        size_t start = scanner.at();
        Token token = scanner.next();
        if (token.kind == Kind::End)
            break;
        bool topLevel = groups.size() == 1;
        bool last = scanner.at() == key.size();
        if (token.broken)
            literals.unknown();
        switch (token.kind) {
        case Kind::Literal:
            term(1);
            if (topLevel)
                literals.literal(token.literal);
            break;
        case Kind::Class:
        case Kind::Assertion:
            term(1);
            if (topLevel)
                literals.atom();
            break;
        case Kind::LineBegin:
        case Kind::LineEnd:
            term(1);
            if (topLevel && !(token.kind == Kind::LineBegin ? start == 0 : last))
                literals.atom();
            break;
        case Kind::BackReference:
            syntax.backReference = true;
            if (token.lowest > largestCount && !syntax.unsafe)
                syntax.unsafe = "A back-reference number is larger than any expression can hold.";
            term(1);
            if (topLevel)
                literals.unknown();
            break;
        case Kind::Unread:
            term(1);
            if (topLevel)
                literals.unknown();
            break;
        case Kind::GroupOpen:
            syntax.lookahead = syntax.lookahead || token.lookahead;
            groups.emplace_back();
            groups.back().ownStates = token.capturing || token.lookahead;
            depth += groupCost;
            break;
        case Kind::GroupClose:
            if (topLevel) {
                literals.unknown();
                term(1);
                break;
            }
            {
                Group closed = groups.back();
                groups.pop_back();
                depth -= closed.terms + groupCost;
                empty_chains::Piece inner = closed.chains.result();
                term(capped(closed.states + 2), closed.epsilon, closed.ownStates ? inner.bounded() : inner);
                if (groups.size() == 1)
                    literals.atom();
            }
            break;
        case Kind::Alternation:
            depth -= groups.back().terms;
            groups.back().terms = 0;
            groups.back().states = capped(groups.back().states + 1);
            groups.back().lastAtomStates = 0;
            groups.back().epsilon = capped(groups.back().epsilon + 1);
            groups.back().lastAtomEpsilon = 0;
            groups.back().chains.alternation();
            if (topLevel) {
                literals.unknown();
                ++syntax.topLevelAlternations;
            }
            break;
        case Kind::Quantifier: {
            if ((token.lowest > largestCount || token.highest > largestCount) && !syntax.unsafe)
                syntax.unsafe = "A repetition count is larger than any expression can hold.";
            // The library copies the atom once per count, and adds a loop for
            // an open upper bound.
            size_t copies = std::max<size_t>({ token.lowest, token.highest, 1 }) + (token.highest == 0 ? 1 : 0);
            Group& group = groups.back();
            size_t atom = group.lastAtomStates;
            // A further quantifier repeats the repeated atom.
            size_t repeatedStates = capped(times(atom, copies) + 2);
            group.states = capped(group.states - std::min(atom, group.states) + repeatedStates);
            group.lastAtomStates = repeatedStates;
            // A lazy repetition tries to leave before each further copy.
            size_t atomEpsilon = group.lastAtomEpsilon;
            size_t repeatedEpsilon = capped(times(atomEpsilon, copies) + (token.lazy ? copies : 0));
            group.epsilon = capped(group.epsilon - std::min(atomEpsilon, group.epsilon) + repeatedEpsilon);
            group.lastAtomEpsilon = repeatedEpsilon;
            group.chains.repeat({ token.lowest, token.highest, token.bounded, token.brace });
            ++group.terms;
            ++depth;
            if (topLevel)
                literals.repeated();
            break;
        }
        case Kind::End:
            break;
        }
        // No unit takes the depth above both where it found it and where it leaves it.
        syntax.compileDepth = std::max(syntax.compileDepth, depth);
        if (depth > compileDepthLimit && !syntax.unsafe)
            syntax.unsafe = "The expression chains or nests more terms than can be compiled safely.";
    }
    if (groups.size() > 1)
        literals.unknown();
    if (syntax.plain)
        syntax.unsafe = nullptr; // compared by equality, never compiled
    syntax.literals = literals.result();
    size_t states = 0;
    size_t chainCost = 0;
    for (Group& group : groups) {
        states = capped(states + group.states + 2);
        syntax.epsilonStates = capped(syntax.epsilonStates + group.epsilon);
        // The whole expression lies between the states of its own capture
        // (a group left open makes a key the library refuses anyway).
        chainCost = std::max(chainCost, group.chains.result().bounded().cost);
    }
    syntax.states = std::max<size_t>(states, 1);
    if (chainCost > compileChainCostLimit && !syntax.unsafe && !syntax.plain)
        syntax.unsafe = "The expression has more empty groups, empty alternatives or alternations in a row than can "
                        "be compiled quickly.";
    return syntax;
}

} // namespace key_syntax
