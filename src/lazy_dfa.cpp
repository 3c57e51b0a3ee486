#include "lazy_dfa.h"

#include <algorithm>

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

    uint32_t setIndex(const ByteSet& set)
    {
        auto found = m_setIndex.emplace(set, static_cast<uint32_t>(m_dfa.m_sets.size()));
        if (found.second)
            m_dfa.m_sets.push_back(set);
        return found.first->second;
    }

    Dfa& m_dfa;
    std::unordered_map<ByteSet, uint32_t> m_setIndex;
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
    return dfa;
}

// Made at the first match, so that a key no name reaches costs its NFA alone.
bool Dfa::start()
{
    // Classes are runs of bytes that every set of the key takes alike: a new
    // one starts at each byte some set takes differently from the byte
    // before. Runs, rather than the fewest classes, take a few shifts per set.
    ByteSet starts;
    for (const ByteSet& set : m_sets)
        starts |= set ^ (set << 1);
    starts.reset(0);
    m_representative.assign(1, 0);
    for (unsigned byte = 1; byte < 256; ++byte) {
        if (starts[byte])
            m_representative.push_back(static_cast<uint8_t>(byte));
        m_classOf[byte] = static_cast<uint8_t>(m_representative.size() - 1);
    }
    m_classes = m_representative.size();
    m_marks.assign(m_nfa.size(), 0);
    // State 0 is the dead state, its row all dead.
    m_table.assign(m_classes, dead);
    m_accepting.push_back(0);
    m_cores.emplace_back();
    m_start = stateOf({ m_nfaStart }, true);
    return m_start != unknown;
}

std::optional<bool> Dfa::fullMatch(std::string_view name)
{
    if (m_spent || (m_accepting.empty() && !start()))
        return std::nullopt;
    // States are named by where their row starts, so a byte costs a lookup
    // and an addition.
    const int32_t* table = m_table.data();
    uint32_t row = static_cast<uint32_t>(m_start);
    for (char c : name) {
        uint8_t byteClass = m_classOf[static_cast<unsigned char>(c)];
        int32_t next = table[row + byteClass];
        if (next <= dead) {
            if (next == dead)
                return false;
            next = transition(static_cast<int32_t>(row), byteClass);
            if (next == unknown)
                return std::nullopt;
            table = m_table.data();
        }
        row = static_cast<uint32_t>(next);
    }
    return m_accepting[row / m_classes] != 0;
}

int32_t Dfa::transition(int32_t row, uint8_t byteClass)
{
    unsigned byte = m_representative[byteClass];
    m_kernel.clear();
    for (uint32_t at : m_cores[static_cast<size_t>(row) / m_classes]) {
        const NfaState& nfaState = m_nfa[at];
        if (m_sets[nfaState.set][byte])
            m_kernel.push_back(nfaState.out);
    }
    // The kernel is copied: stateOf() reuses the closure's vectors.
    std::vector<uint32_t> kernel(m_kernel);
    int32_t next = stateOf(kernel, false);
    if (next != unknown)
        m_table[static_cast<size_t>(row) + byteClass] = next;
    return next;
}

int32_t Dfa::stateOf(const std::vector<uint32_t>& kernel, bool atStart)
{
    m_core.clear();
    closure(kernel, atStart, false, &m_core);
    bool accepting = closure(kernel, atStart, true, nullptr);
    if (m_core.empty() && !accepting)
        return dead;
    std::string id(reinterpret_cast<const char*>(m_core.data()), m_core.size() * sizeof(uint32_t));
    id += accepting ? '\1' : '\0';
    auto found = m_stateIds.find(id);
    if (found != m_stateIds.end())
        return found->second;
    size_t bytes = m_classes * sizeof(int32_t) + 2 * id.size() + sizeof(std::vector<uint32_t>) + 64;
    if (m_stateBytes + bytes > maxStateBytes) {
        m_spent = true;
        return unknown;
    }
    m_stateBytes += bytes;
    int32_t row = static_cast<int32_t>(m_table.size());
    m_accepting.push_back(accepting);
    m_cores.push_back(m_core);
    m_table.resize(m_table.size() + m_classes, unknown);
    m_stateIds.emplace(std::move(id), row);
    return row;
}

bool Dfa::closure(const std::vector<uint32_t>& from, bool atStart, bool atEnd, std::vector<uint32_t>* core)
{
    if (++m_generation == 0) {
        std::fill(m_marks.begin(), m_marks.end(), 0);
        m_generation = 1;
    }
    bool match = false;
    m_stack.assign(from.begin(), from.end());
    while (!m_stack.empty()) {
        uint32_t at = m_stack.back();
        m_stack.pop_back();
        if (m_marks[at] == m_generation)
            continue;
        m_marks[at] = m_generation;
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
            m_stack.push_back(state.out1);
            m_stack.push_back(state.out);
            break;
        case Op::TextStart:
            if (atStart)
                m_stack.push_back(state.out);
            break;
        case Op::TextEnd:
            if (atEnd)
                m_stack.push_back(state.out);
            break;
        }
    }
    if (core)
        std::sort(core->begin(), core->end());
    return match;
}

} // namespace lazy_dfa
