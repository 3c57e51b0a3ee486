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

// Chain costs are squares of capped lengths, summed short of overflow.
constexpr size_t costCap = size_t(1) << 62;
size_t square(size_t length) { return capped(length) * capped(length); }
size_t costPlus(size_t a, size_t b) { return std::min(a + b, costCap); }
size_t costTimes(size_t a, size_t b) { return b != 0 && a > costCap / b ? costCap : a * b; }

// A piece of the compiled expression seen as its chains of empty-match
// states: either only such states (`empty`, `states` of them), or a piece
// that begins with `lead` of them and ends with `trail`, with the cost of
// the chains inside it already counted. The library ends every alternative
// with one such state and puts one before the copies of a count ("{m,n}");
// an empty group is one; an alternation's end is one and chains with the
// ends of the alternations before it. Capturing groups, lookaheads,
// repetitions and everything that reads or tests a byte end a chain.
struct EmptyChains {
    bool empty = true;
    size_t states = 0;
    size_t lead = 0;
    size_t trail = 0;
    size_t cost = 0;

    static EmptyChains of(size_t count) { return { true, count, 0, 0, 0 }; }
    static EmptyChains other() { return { false, 0, 0, 0, 0 }; }

    // The cost of the chains at the ends once something else bounds them.
    size_t endsCost() const { return empty ? square(states) : costPlus(square(lead), square(trail)); }
    // This piece between two states that end chains: a capturing group.
    EmptyChains bounded() const { return { false, 0, 0, 0, costPlus(cost, endsCost()) }; }

    EmptyChains then(const EmptyChains& next) const
    {
        size_t both = costPlus(cost, next.cost);
        if (empty && next.empty)
            return { true, capped(states + next.states), 0, 0, both };
        if (empty)
            return { false, 0, capped(states + next.lead), next.trail, both };
        if (next.empty)
            return { false, 0, lead, capped(trail + next.states), both };
        return { false, 0, lead, next.trail, costPlus(both, square(trail + next.lead)) };
    }

    EmptyChains times(size_t copies) const
    {
        if (copies == 0)
            return of(0);
        if (empty)
            return { true, key_syntax::times(states, copies), 0, 0, costTimes(cost, copies) };
        return { false, 0, lead, trail,
            costPlus(costTimes(cost, copies), costTimes(square(trail + lead), copies - 1)) };
    }

    // The piece repeated as the quantifier says, in the library's layout.
    EmptyChains repeated(const Token& token) const
    {
        // A repetition without upper bound loops through a state of its own.
        EmptyChains loop = { false, 0, 0, 0, costPlus(cost, endsCost()) };
        if (!token.brace) {
            if (token.highest == 1) // '?': the piece, then an empty end state
                return { false, 0, 0, capped((empty ? states : trail) + 1), costPlus(cost, empty ? 0 : square(lead)) };
            if (token.lowest == 0) // '*'
                return loop;
            // '+': the piece once, then the loop back to it
            return { false, 0, empty ? states : lead, 0, costPlus(cost, empty ? 0 : square(trail)) };
        }
        EmptyChains counted = of(1).then(times(token.lowest));
        if (token.bounded && token.lowest == 0 && token.highest == 0) // "{0}": the piece stays, unreachable
            return { true, 1, 0, 0, costPlus(cost, endsCost()) };
        if (!token.bounded)
            return counted.then(loop);
        if (token.highest <= token.lowest)
            return counted;
        // Each optional copy begins with a state that branches; the last one's
        // end goes on through an empty end state.
        size_t optional = token.highest - token.lowest;
        EmptyChains copies
            = { false, 0, 0, capped((empty ? states : trail) + 1), costTimes(costPlus(cost, endsCost()), optional) };
        return counted.then(copies);
    }
};

// The alternatives of one group, as they are read.
struct Alternatives {
    EmptyChains current; // the alternative being read
    EmptyChains beforeAtom; // it, before its last atom
    EmptyChains lastAtom;
    size_t alternations = 0;
    size_t ended = 0; // the cost of the alternatives already ended
    size_t longestEnd = 0; // the longest chain that ends one of them

    void atom(const EmptyChains& atom)
    {
        beforeAtom = current;
        lastAtom = atom;
        current = current.then(atom);
    }

    void repeat(const Token& token)
    {
        lastAtom = lastAtom.repeated(token);
        current = beforeAtom.then(lastAtom);
    }

    void alternation()
    {
        end();
        ++alternations;
        current = beforeAtom = lastAtom = EmptyChains();
    }

    // What the group compiles to: a single alternative as it is; several
    // after a branching state, their ends chained through the alternations'
    // end states.
    EmptyChains result()
    {
        if (alternations == 0)
            return current.then(EmptyChains::of(1));
        end();
        return { false, 0, 0, capped(alternations + longestEnd), ended };
    }

private:
    void end()
    {
        EmptyChains alternative = current.then(EmptyChains::of(1));
        size_t endChain = alternative.empty ? alternative.states : alternative.trail;
        ended = costPlus(ended, costPlus(alternative.cost, alternative.empty ? 0 : square(alternative.lead)));
        ended = costPlus(ended, square(endChain));
        longestEnd = std::max(longestEnd, endChain);
    }
};

// The top-level atoms of a key, in order, turned into its required literals.
class LiteralReader {
public:
    static constexpr int other = -1;

    void literal(char c) { m_atoms.push_back(static_cast<unsigned char>(c)); }
    void atom() { m_atoms.push_back(other); }
    void repeated()
    {
        if (!m_atoms.empty() && m_atoms.back() != other)
            m_atoms.pop_back();
        m_atoms.push_back(other);
    }
    void unknown() { m_known = false; }
    bool known() const { return m_known; }

    RequiredLiterals result() const
    {
        if (!m_known)
            return {};
        std::vector<std::string> runs;
        std::string run;
        bool interrupted = false;
        for (int atom : m_atoms) {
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
        if (m_atoms.front() != other)
            condition.prefix = std::move(runs[first++]);
        if (m_atoms.back() != other && last > first)
            condition.suffix = std::move(runs[--last]);
        condition.inner.assign(
            std::make_move_iterator(runs.begin() + first), std::make_move_iterator(runs.begin() + last));
        return condition;
    }

private:
    std::vector<int> m_atoms;
    bool m_known = true;
};

} // namespace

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
KeySyntax analyse(const std::string& key)
{
    KeySyntax syntax;
    syntax.plain = key.find_first_of("^$\\.*+?()[]{}|") == std::string::npos;

    struct Group {
        size_t terms = 0; // since the group's last '|'
        size_t states = 0;
        size_t lastAtomStates = 0;
        size_t epsilon = 0;
        size_t lastAtomEpsilon = 0;
        Alternatives chains;
        bool ownStates = true; // a capturing group or a lookahead: states that mark it
    };
    std::vector<Group> groups(1);
    size_t depth = 0;
    LiteralReader literals;
    auto term = [&](size_t states, size_t epsilon = 0, EmptyChains chains = EmptyChains::other()) {
        groups.back().chains.atom(chains);
        ++groups.back().terms;
        ++depth;
        syntax.compileDepth = std::max(syntax.compileDepth, depth);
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
            syntax.compileDepth = std::max(syntax.compileDepth, depth);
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
                EmptyChains inner = closed.chains.result();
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
            group.chains.repeat(token);
            ++group.terms;
            ++depth;
            syntax.compileDepth = std::max(syntax.compileDepth, depth);
            if (topLevel)
                literals.repeated();
            break;
        }
        case Kind::End:
            break;
        }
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
        // The whole expression lies between the states of its own capture.
        chainCost = costPlus(chainCost, group.chains.result().bounded().cost);
    }
    syntax.states = std::max<size_t>(states, 1);
    if (chainCost > compileChainCostLimit && !syntax.unsafe && !syntax.plain)
        syntax.unsafe = "The expression has more empty groups, empty alternatives or alternations in a row than can "
                        "be compiled quickly.";
    return syntax;
}

} // namespace key_syntax
