#include "lazy_dfa.h"

#include <algorithm>
#include <memory>

namespace lazy_dfa {

using byte_regex::ByteSet;
using byte_regex::Node;
using Kind = Node::Kind;

namespace {

// Unwinds a build whose NFA would not be made.
struct NotMade { };

} // namespace

// Thompson's construction, back to front: each part is made with the state
// that follows it already known, so no list of loose ends is kept.
class Dfa::Builder {
public:
    explicit Builder(Dfa& dfa)
        : m_dfa(dfa)
    {
    }

    uint32_t make(const Node& node, uint32_t next)
    {
        switch (node.kind) {
        case Kind::Bytes:
            return add({ Op::Bytes, setIndex(node.bytes), next, 0 });
        case Kind::Sequence:
            for (auto item = node.items.rbegin(); item != node.items.rend(); ++item)
                next = make(*item, next);
            return next;
        case Kind::Choice: {
            uint32_t entry = make(node.items.back(), next);
            for (size_t i = node.items.size() - 1; i-- > 0;)
                entry = add({ Op::Split, 0, make(node.items[i], next), entry });
            return entry;
        }
        case Kind::Group:
            return make(node.items[0], next);
        case Kind::Repeat:
            return repeat(node, next);
        case Kind::TextStart:
            return add({ Op::TextStart, 0, next, 0 });
        case Kind::TextEnd:
            return add({ Op::TextEnd, 0, next, 0 });
        case Kind::WordBoundary:
        case Kind::NotWordBoundary:
            break;
        }
        throw NotMade {}; // word boundaries look at the byte before: RE2 runs those keys
    }

private:
    uint32_t repeat(const Node& node, uint32_t next)
    {
        const Node& body = node.items[0];
        uint32_t entry = next;
        if (node.highest == Node::unbounded) {
            // A loop: take the body again, or go on.
            entry = add({ Op::Split, 0, 0, next });
            uint32_t bodyEntry = make(body, entry);
            m_dfa.m_nfa[entry].out = bodyEntry;
        } else {
            // Each optional copy may be the last: body (body (body)?)? ...
            for (long i = node.lowest; i < node.highest; ++i)
                entry = add({ Op::Split, 0, make(body, entry), next });
        }
        for (long i = 0; i < node.lowest; ++i)
            entry = make(body, entry);
        return entry;
    }

    uint32_t add(NfaState state)
    {
        if (m_dfa.m_nfa.size() >= maxNfaStates)
            throw NotMade {};
        m_dfa.m_nfa.push_back(state);
        return static_cast<uint32_t>(m_dfa.m_nfa.size() - 1);
    }

    // A key has a few distinct sets, each used by several states: the last
    // few are looked through, and beyond them a repeated set is stored again
    // (it costs memory, never a wrong class).
    uint32_t setIndex(const ByteSet& set)
    {
        std::vector<ByteSet>& sets = m_dfa.m_sets;
        for (size_t i = sets.size(), looked = 0; i-- > 0 && looked < setsLookedThrough; ++looked) {
            if (sets[i] == set)
                return static_cast<uint32_t>(i);
        }
        sets.push_back(set);
        return static_cast<uint32_t>(sets.size() - 1);
    }

    static constexpr size_t setsLookedThrough = 32;
    Dfa& m_dfa;
};

std::optional<Dfa> Dfa::build(const Node& tree)
{
    Dfa dfa;
    dfa.m_nfa.push_back({ Op::Match, 0, 0, 0 });
    try {
        dfa.m_nfaStart = Builder(dfa).make(tree, 0);
    } catch (const NotMade&) {
        return std::nullopt;
    }
    // Kept for as long as the rules: no room beyond what they hold.
    dfa.m_nfa.shrink_to_fit();
    dfa.m_sets.shrink_to_fit();
    return dfa;
}

// Made at the first match, so that a key no name reaches costs its NFA alone.
bool Dfa::start()
{
    m_states = std::make_unique<States>();
    States& s = *m_states;
    // Classes are runs of bytes that every set of the key takes alike: a new
    // one starts at each byte some set takes differently from the byte
    // before. Runs, rather than the fewest classes, take a few shifts per set.
    ByteSet starts;
    for (const ByteSet& set : m_sets)
        starts |= set ^ (set << 1);
    starts.reset(0);
    s.representative.assign(1, 0);
    for (unsigned byte = 1; byte < 256; ++byte) {
        if (starts[byte])
            s.representative.push_back(static_cast<uint8_t>(byte));
        s.classOf[byte] = static_cast<uint8_t>(s.representative.size() - 1);
    }
    s.classes = s.representative.size();
    s.marks.assign(m_nfa.size(), 0);
    // State 0 is the dead state, its row all dead.
    s.table.assign(s.classes, dead);
    s.accepting.push_back(0);
    s.cores.emplace_back();
    s.start = stateOf({ m_nfaStart }, true);
    return s.start != unknown;
}

std::optional<bool> Dfa::fullMatch(std::string_view name)
{
    if (m_spent || (!m_states && !start()))
        return std::nullopt;
    const States& s = *m_states;
    // States are named by where their row starts, so a byte costs a lookup
    // and an addition.
    const int32_t* table = s.table.data();
    uint32_t row = static_cast<uint32_t>(s.start);
    for (char c : name) {
        uint8_t byteClass = s.classOf[static_cast<unsigned char>(c)];
        int32_t next = table[row + byteClass];
        if (next <= dead) {
            if (next == dead)
                return false;
            next = transition(static_cast<int32_t>(row), byteClass);
            if (next == unknown)
                return std::nullopt;
            table = s.table.data();
        }
        row = static_cast<uint32_t>(next);
    }
    return s.accepting[row / s.classes] != 0;
}

int32_t Dfa::transition(int32_t row, uint8_t byteClass)
{
    States& s = *m_states;
    unsigned byte = s.representative[byteClass];
    s.kernel.clear();
    for (uint32_t at : s.cores[static_cast<size_t>(row) / s.classes]) {
        const NfaState& nfaState = m_nfa[at];
        if (m_sets[nfaState.set][byte])
            s.kernel.push_back(nfaState.out);
    }
    int32_t next = stateOf(s.kernel, false);
    if (next != unknown)
        s.table[static_cast<size_t>(row) + byteClass] = next;
    return next;
}

int32_t Dfa::stateOf(const std::vector<uint32_t>& kernel, bool atStart)
{
    States& s = *m_states;
    s.core.clear();
    closure(kernel, atStart, false, &s.core);
    bool accepting = closure(kernel, atStart, true, nullptr);
    if (s.core.empty() && !accepting)
        return dead;
    std::string id(reinterpret_cast<const char*>(s.core.data()), s.core.size() * sizeof(uint32_t));
    id += accepting ? '\1' : '\0';
    auto found = s.stateIds.find(id);
    if (found != s.stateIds.end())
        return found->second;
    size_t bytes = s.classes * sizeof(int32_t) + 2 * id.size() + sizeof(std::vector<uint32_t>) + 64;
    if (s.stateBytes + bytes > maxStateBytes) {
        m_spent = true;
        return unknown;
    }
    s.stateBytes += bytes;
    int32_t row = static_cast<int32_t>(s.table.size());
    s.accepting.push_back(accepting);
    s.cores.push_back(s.core);
    s.table.resize(s.table.size() + s.classes, unknown);
    s.stateIds.emplace(std::move(id), row);
    return row;
}

bool Dfa::closure(const std::vector<uint32_t>& from, bool atStart, bool atEnd, std::vector<uint32_t>* core)
{
    States& s = *m_states;
    if (++s.generation == 0) {
        std::fill(s.marks.begin(), s.marks.end(), 0);
        s.generation = 1;
    }
    bool match = false;
    s.stack.assign(from.begin(), from.end());
    while (!s.stack.empty()) {
        uint32_t at = s.stack.back();
        s.stack.pop_back();
        if (s.marks[at] == s.generation)
            continue;
        s.marks[at] = s.generation;
        const NfaState& state = m_nfa[at];
        switch (state.op) {
        case Op::Bytes:
            if (core)
                core->push_back(at);
            break;
        case Op::Match:
            match = true;
            break;
        case Op::Split:
            s.stack.push_back(state.out1);
            s.stack.push_back(state.out);
            break;
        case Op::TextStart:
            if (atStart)
                s.stack.push_back(state.out);
            break;
        case Op::TextEnd:
            if (atEnd)
                s.stack.push_back(state.out);
            break;
        }
    }
    if (core)
        std::sort(core->begin(), core->end());
    return match;
}

} // namespace lazy_dfa
