// A key's groups in one pass over the name, for the keys whose NFA (with its
// groups kept, nfa.h) is one-pass: after every byte, at most one of its ways
// can still lead to a match, so the match is found without trying one way and
// then another, as RE2's one-pass matcher finds it. Each node (where the NFA
// is after a byte) has a row: for each byte class, the node after it and the
// group ends passed on the way (a bit per slot, two slots a group).
//
// Contract: build() gives the machine of an NFA in which no byte leads two
// ways from any node, with at most maxGroups groups and a table of at most
// maxBytes, else nullopt. search() then gives whether the NFA matches the
// whole name and, on a match, where each group starts and ends (npos where
// it took no part), as the first of the NFA's ways in its order of choices
// takes them; or that it was given up, once the WorkBudget could not pay for
// a byte a step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "nfa.h"
#include "work_budget.h"

namespace one_pass {

class OnePass {
public:
    // Two slots a group, a bit each in a node's actions.
    static constexpr size_t maxGroups = 16;
    // A few hundred nodes of a few dozen classes: far above the keys whose
    // groups operators take, and small beside a filter's memory.
    static constexpr size_t maxBytes = size_t(64) << 10;
    static constexpr size_t npos = static_cast<size_t>(-1);
    using Slots = std::array<size_t, 2 * maxGroups>;

    static std::optional<OnePass> build(const nfa::Nfa& nfa, size_t groups);

    enum class Outcome { Match, NoMatch, GivenUp };
    Outcome search(std::string_view name, regex_engine::WorkBudget& work, Slots& slots) const;

    size_t bytes() const { return m_table.capacity() * sizeof(Entry) + m_ends.capacity() * sizeof(End); }

private:
    static constexpr uint32_t dead = UINT32_MAX;
    struct Entry {
        uint32_t next; // a node, or dead
        uint32_t actions; // the slots set to where the byte is
    };
    struct End {
        bool matches; // the name may end here
        uint32_t actions; // the slots set to the name's length
    };

    std::array<uint8_t, 256> m_classOf {};
    uint32_t m_classes = 0;
    size_t m_groups = 0;
    std::vector<Entry> m_table; // a row per node, a column per class
    std::vector<End> m_ends; // per node
};

} // namespace one_pass
