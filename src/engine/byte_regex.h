// A key's meaning as a regular expression over bytes, as the translation
// reads it (re2_translation): sets of bytes, sequences, choices, counted
// repetitions, capturing groups and the assertions the automata know. A full
// match of a name against the tree is what std::regex_match gives the key.
// The automata are made from it: the lazy DFA from the tree itself, RE2 (for
// groups) from its text.
#pragma once

#include <bitset>
#include <string>
#include <vector>

namespace byte_regex {

using ByteSet = std::bitset<256>;

struct Node {
    enum class Kind {
        Bytes, // one byte of `bytes` (none when it is empty)
        Sequence, // each of `items` in turn (nothing when there are none)
        Choice, // any one of `items`
        Group, // items[0], written as a non-capturing group
        Capture, // items[0] as capturing group number `group`
        Repeat, // items[0] from `lowest` to `highest` times, as `quantifier` writes it
        TextStart, // only before the name's first byte
        TextEnd, // only after its last byte
        WordBoundary, // between a word byte and a byte that is not one (ASCII words)
        NotWordBoundary,
    };
    // No count is unbounded here: a repetition without a highest count.
    static constexpr long unbounded = -1;

    Kind kind = Kind::Sequence;
    ByteSet bytes;
    std::vector<Node> items;
    long lowest = 0;
    long highest = unbounded;
    std::string quantifier; // "*", "+", "?", "{2}", "{2,}", "{2,5}"
    bool lazy = false; // a Repeat that takes as few as it can ("*?"): it changes groups, never a full match
    size_t group = 0; // a Capture's number, from 1 in the order of its '('
};

inline Node kindNode(Node::Kind kind)
{
    Node node;
    node.kind = kind;
    return node;
}

inline Node bytesNode(const ByteSet& set)
{
    Node node = kindNode(Node::Kind::Bytes);
    node.bytes = set;
    return node;
}

inline Node byteNode(unsigned byte)
{
    ByteSet set;
    set.set(byte);
    return bytesNode(set);
}

} // namespace byte_regex
