#include "one_pass.h"

#include <utility>

namespace one_pass {

using byte_regex::ByteSet;
using nfa::Op;

namespace {

// A way through the moves that take no byte: the state reached, the slots
// passed, and whether it went through the name's end ('$'), after which only
// the match state may follow.
struct Way {
    uint32_t state;
    uint32_t actions;
    bool pastEnd;
};

} // namespace

std::optional<OnePass> OnePass::build(const nfa::Nfa& nfa, size_t groups)
{
    if (groups > maxGroups)
        return std::nullopt;
    OnePass machine;
    machine.m_groups = groups;
    // Byte classes: runs of bytes that every set of the NFA takes alike.
    ByteSet starts;
    for (const ByteSet& set : nfa.sets())
        starts |= set ^ (set << 1);
    starts.reset(0);
    std::vector<unsigned> representative { 0 };
    for (unsigned byte = 0; byte < 256; ++byte) {
        if (byte > 0 && starts[byte])
            representative.push_back(byte);
        machine.m_classOf[byte] = static_cast<uint8_t>(representative.size() - 1);
    }
    machine.m_classes = static_cast<uint32_t>(representative.size());

    const std::vector<nfa::State>& states = nfa.states();
    // Node 0 is the start, before the first byte, where '^' holds; the others
    // are the states the NFA is in after a byte.
    std::vector<uint32_t> roots { nfa.start() };
    std::vector<uint32_t> nodeOf(states.size(), dead);
    std::vector<uint32_t> marks(2 * states.size(), 0);
    std::vector<Way> stack;
    std::vector<std::pair<uint32_t, uint32_t>> bytesStates; // Bytes state, actions, in order of choice
    for (uint32_t node = 0; node < roots.size(); ++node) {
        const uint32_t mark = node + 1;
        End end { false, 0 };
        bytesStates.clear();
        stack.assign(1, { roots[node], 0, false });
        // Depth first, the first choice first: the first way to reach a
        // state is the one the grammar tries first.
        while (!stack.empty()) {
            Way way = stack.back();
            stack.pop_back();
            uint32_t& seen = marks[2 * way.state + way.pastEnd];
            if (seen == mark)
                continue;
            seen = mark;
            const nfa::State& state = states[way.state];
            switch (state.op) {
            case Op::Bytes:
                if (!way.pastEnd)
                    bytesStates.emplace_back(way.state, way.actions);
                break;
            case Op::Match:
                if (!end.matches)
                    end = { true, way.actions };
                break;
            case Op::Split:
                stack.push_back({ state.out1, way.actions, way.pastEnd });
                stack.push_back({ state.out, way.actions, way.pastEnd });
                break;
            case Op::Save:
                stack.push_back({ state.out, way.actions | (uint32_t(1) << state.arg), way.pastEnd });
                break;
            case Op::TextStart:
                if (node == 0)
                    stack.push_back({ state.out, way.actions, way.pastEnd });
                break;
            case Op::TextEnd:
                stack.push_back({ state.out, way.actions, true });
                break;
            }
        }
        machine.m_ends.push_back(end);
        size_t row = machine.m_table.size();
        machine.m_table.resize(row + machine.m_classes, { dead, 0 });
        if (machine.bytes() > maxBytes)
            return std::nullopt;
        for (uint32_t byteClass = 0; byteClass < machine.m_classes; ++byteClass) {
            unsigned byte = representative[byteClass];
            Entry& entry = machine.m_table[row + byteClass];
            for (const auto& [bytesState, actions] : bytesStates) {
                const nfa::State& state = states[bytesState];
                if (!nfa.sets()[state.arg][byte])
                    continue;
                // A second way on the same byte: which one leads to the match
                // depends on what follows, so the NFA is not one-pass.
                if (entry.next != dead)
                    return std::nullopt;
                uint32_t& next = nodeOf[state.out];
                if (next == dead) {
                    next = static_cast<uint32_t>(roots.size());
                    roots.push_back(state.out);
                }
                entry = { next, actions };
            }
        }
    }
    machine.m_table.shrink_to_fit();
    machine.m_ends.shrink_to_fit();
    return machine;
}

OnePass::Outcome OnePass::search(std::string_view name, regex_engine::WorkBudget& work, Slots& slots) const
{
    if (!work.take(name.size() + 1))
        return Outcome::GivenUp;
    slots.fill(npos);
    auto apply = [&slots](uint32_t actions, size_t at) {
        for (; actions != 0; actions &= actions - 1)
            slots[static_cast<size_t>(__builtin_ctz(actions))] = at;
    };
    const Entry* table = m_table.data();
    uint32_t node = 0;
    for (size_t at = 0; at < name.size(); ++at) {
        const Entry& entry = table[node * m_classes + m_classOf[static_cast<unsigned char>(name[at])]];
        if (entry.next == dead)
            return Outcome::NoMatch;
        if (entry.actions != 0)
            apply(entry.actions, at);
        node = entry.next;
    }
    const End& end = m_ends[node];
    if (!end.matches)
        return Outcome::NoMatch;
    apply(end.actions, name.size());
    return Outcome::Match;
}

} // namespace one_pass
