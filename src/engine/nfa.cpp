#include "nfa.h"

#include <algorithm>

namespace nfa {

using byte_regex::Node;
using Kind = Node::Kind;

namespace {

// Unwinds a build whose NFA would not be made.
struct NotMade { };

} // namespace

// Thompson's construction, back to front: each part is made with the state
// that follows it already known, so no list of loose ends is kept.
class Nfa::Builder {
public:
    Builder(Nfa& nfa, Groups groups)
        : m_nfa(nfa)
        , m_groups(groups == Groups::Kept)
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
        case Kind::Capture:
            if (!m_groups)
                return make(node.items[0], next);
            next = add({ Op::Save, static_cast<uint32_t>(2 * node.group - 1), next, 0 });
            next = make(node.items[0], next);
            return add({ Op::Save, static_cast<uint32_t>(2 * node.group - 2), next, 0 });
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
        throw NotMade {}; // word boundaries look at the byte before
    }

private:
    uint32_t repeat(const Node& node, uint32_t next)
    {
        const Node& body = node.items[0];
        uint32_t entry = next;
        // A lazy repetition tries its way out first.
        bool lazy = m_groups && node.lazy;
        if (node.highest == Node::unbounded) {
            // A loop: take the body again, or go on.
            entry = add({ Op::Split, 0, 0, 0 });
            uint32_t bodyEntry = make(body, entry);
            m_nfa.m_states[entry].out = lazy ? next : bodyEntry;
            m_nfa.m_states[entry].out1 = lazy ? bodyEntry : next;
        } else {
            // Each optional copy may be the last: body (body (body)?)? ...
            for (long i = node.lowest; i < node.highest; ++i) {
                uint32_t copy = make(body, entry);
                entry = lazy ? add({ Op::Split, 0, next, copy }) : add({ Op::Split, 0, copy, next });
            }
        }
        for (long i = 0; i < node.lowest; ++i)
            entry = make(body, entry);
        return entry;
    }

    uint32_t add(State state)
    {
        if (m_nfa.m_states.size() >= maxStates)
            throw NotMade {};
        m_nfa.m_states.push_back(state);
        return static_cast<uint32_t>(m_nfa.m_states.size() - 1);
    }

    // A key has a few distinct sets, each used by several states: the last
    // few are looked through, and beyond them a repeated set is stored again
    // (it costs memory, never a wrong class).
    uint32_t setIndex(const ByteSet& set)
    {
        std::vector<ByteSet>& sets = m_nfa.m_sets;
        for (size_t i = sets.size(), looked = 0; i-- > 0 && looked < setsLookedThrough; ++looked) {
            if (sets[i] == set)
                return static_cast<uint32_t>(i);
        }
        sets.push_back(set);
        return static_cast<uint32_t>(sets.size() - 1);
    }

    static constexpr size_t setsLookedThrough = 32;
    Nfa& m_nfa;
    bool m_groups;
};

std::optional<Nfa> Nfa::build(const Node& tree, int32_t id, Groups groups)
{
    Nfa nfa;
    nfa.m_states.push_back({ Op::Match, static_cast<uint32_t>(id), 0, 0 });
    try {
        nfa.m_start = Builder(nfa, groups).make(tree, 0);
    } catch (const NotMade&) {
        return std::nullopt;
    }
    // Kept for as long as the rules: no room beyond what they hold.
    nfa.m_states.shrink_to_fit();
    nfa.m_sets.shrink_to_fit();
    return nfa;
}

Nfa Nfa::unite(const std::vector<std::pair<const Nfa*, int32_t>>& members)
{
    Nfa nfa;
    size_t states = members.size();
    size_t sets = 0;
    for (const auto& member : members) {
        states += member.first->m_states.size();
        sets += member.first->m_sets.size();
    }
    nfa.m_states.reserve(states);
    nfa.m_sets.reserve(sets);
    std::vector<uint32_t> starts;
    starts.reserve(members.size());
    for (const auto& [member, id] : members) {
        auto offset = static_cast<uint32_t>(nfa.m_states.size());
        auto setOffset = static_cast<uint32_t>(nfa.m_sets.size());
        for (State state : member->m_states) {
            if (state.op == Op::Match)
                state.arg = static_cast<uint32_t>(id);
            else if (state.op == Op::Bytes)
                state.arg += setOffset;
            if (state.op != Op::Match)
                state.out += offset;
            if (state.op == Op::Split)
                state.out1 += offset;
            nfa.m_states.push_back(state);
        }
        nfa.m_sets.insert(nfa.m_sets.end(), member->m_sets.begin(), member->m_sets.end());
        starts.push_back(offset + member->m_start);
    }
    // A chain of choices leads to every member's start.
    if (starts.empty()) {
        nfa.m_states.push_back({ Op::Bytes, static_cast<uint32_t>(nfa.m_sets.size()), 0, 0 });
        nfa.m_sets.emplace_back(); // a set of no byte: no name is matched
        nfa.m_start = static_cast<uint32_t>(nfa.m_states.size() - 1);
        return nfa;
    }
    uint32_t entry = starts.back();
    for (size_t i = starts.size() - 1; i-- > 0;) {
        nfa.m_states.push_back({ Op::Split, 0, starts[i], entry });
        entry = static_cast<uint32_t>(nfa.m_states.size() - 1);
    }
    nfa.m_start = entry;
    return nfa;
}

Closure::Result Closure::run(
    const Nfa& nfa, const uint32_t* from, size_t count, bool atStart, bool atEnd, std::vector<uint32_t>* core)
{
    if (m_marks.size() < nfa.size())
        m_marks.assign(nfa.size(), 0);
    if (++m_generation == 0) {
        std::fill(m_marks.begin(), m_marks.end(), 0);
        m_generation = 1;
    }
    Result result;
    const State* states = nfa.states().data();
    m_stack.assign(from, from + count);
    while (!m_stack.empty()) {
        uint32_t at = m_stack.back();
        m_stack.pop_back();
        ++result.visited;
        if (m_marks[at] == m_generation)
            continue;
        m_marks[at] = m_generation;
        const State& state = states[at];
        switch (state.op) {
        case Op::Bytes:
            if (core)
                core->push_back(at);
            break;
        case Op::Match:
            if (result.match < 0 || static_cast<int32_t>(state.arg) < result.match)
                result.match = static_cast<int32_t>(state.arg);
            break;
        case Op::Split:
            m_stack.push_back(state.out1);
            m_stack.push_back(state.out);
            break;
        case Op::Save:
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
    return result;
}

} // namespace nfa
