// A Thompson NFA over bytes: made from a key's tree (byte_regex.h), or as
// the union of several keys' NFAs, each of whose match states names its key.
// The lazy DFA (lazy_dfa.h) runs it; so can anything that needs a key's
// automaton (an intersection of two keys, say).
//
// Contract: build() gives an NFA whose full matches are the tree's, or
// nullopt for a tree with a word boundary (whose moves look at the byte
// before) or one that would take more than maxStates states. unite() gives
// one NFA that reaches the match state of each of its members exactly where
// that member's own NFA does. With Groups::Kept, each capturing group's ends
// are Save states, and each Split tries first what the grammar tries first
// (a lazy repetition's way out, a greedy one's body): the order a search
// for groups follows; the DFA ignores both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "byte_regex.h"

namespace nfa {

using byte_regex::ByteSet;

enum class Op : uint8_t { Bytes, Split, TextStart, TextEnd, Match, Save };

struct State {
    Op op;
    uint32_t arg; // Bytes: the index of its set; Match: the id of its key; Save: its slot (2 per group)
    uint32_t out; // the next state (Split: the first choice)
    uint32_t out1; // Split: the second choice
};

class Nfa {
public:
    // Far above the few dozen states of the keys operators write, and about
    // what RE2 compiles a key to within its own default memory: a key past
    // it is refused, with this figure in the reason.
    static constexpr size_t maxStates = size_t(1) << 16;

    enum class Groups { Dropped, Kept };

    static std::optional<Nfa> build(const byte_regex::Node& tree, int32_t id = 0, Groups groups = Groups::Dropped);
    // The members with their ids; each member's own match ids are replaced.
    static Nfa unite(const std::vector<std::pair<const Nfa*, int32_t>>& members);

    const std::vector<State>& states() const { return m_states; }
    const std::vector<ByteSet>& sets() const { return m_sets; }
    uint32_t start() const { return m_start; }
    size_t size() const { return m_states.size(); }
    // What the NFA keeps, for a filter's count of what its keys take.
    size_t bytes() const { return m_states.capacity() * sizeof(State) + m_sets.capacity() * sizeof(ByteSet); }

private:
    class Builder;

    std::vector<State> m_states;
    std::vector<ByteSet> m_sets;
    uint32_t m_start = 0;
};

// The states reached from a set of states through moves that take no byte,
// with its own marks and stack, reused from call to call.
class Closure {
public:
    struct Result {
        // The lowest id among the match states reached, or -1.
        int32_t match = -1;
        // How many states it visited, for the work it cost.
        size_t visited = 0;
    };

    // The Bytes states reached from `from` (into `core`, ascending, when
    // given); `atStart`: before the name's first byte, `atEnd`: after its last.
    Result run(
        const Nfa& nfa, const uint32_t* from, size_t count, bool atStart, bool atEnd, std::vector<uint32_t>* core);

private:
    std::vector<uint32_t> m_marks;
    uint32_t m_generation = 0;
    std::vector<uint32_t> m_stack;
};

} // namespace nfa
