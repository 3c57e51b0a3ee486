// A lazy DFA for one key: a Thompson NFA of the key's tree (byte_regex.h),
// whose subsets become DFA states the first time a name reaches them, over
// the key's own byte classes. A full match then costs a table lookup per
// byte of the name, and stops at the first byte no match can follow.
//
// Contract: build() gives a DFA for a tree without word boundaries whose NFA
// fits in maxNfaStates, else nullopt. fullMatch(name) is whether the tree
// matches the whole name, or nullopt once the states made would take more
// than maxStateBytes (the DFA is then spent, and answers nullopt for every
// name: the key's other automaton decides). Matching changes the DFA: it is
// not for two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "byte_regex.h"

namespace lazy_dfa {

class Dfa {
public:
    // Far above the few dozen states of the keys operators write, and small
    // enough that a key's NFA costs at most a few tens of KiB.
    static constexpr size_t maxNfaStates = 4096;
    // The memory a key's DFA states may take: well under what RE2 allows a
    // key of its own (8 MiB), which takes over past it.
    static constexpr size_t maxStateBytes = size_t(1) << 20;

    static std::optional<Dfa> build(const byte_regex::Node& tree);

    std::optional<bool> fullMatch(std::string_view name);

    // The states made so far, for tests.
    size_t states() const { return m_states ? m_states->accepting.size() : 0; }

private:
    enum class Op : uint8_t { Bytes, Split, TextStart, TextEnd, Match };
    struct NfaState {
        Op op;
        uint32_t set; // Bytes: index into m_sets
        uint32_t out; // the next state (Split: the first choice)
        uint32_t out1; // Split: the second choice
    };
    // A state is named by the start of its row in States::table.
    static constexpr int32_t unknown = -1;
    static constexpr int32_t dead = 0; // no match can follow

    class Builder;

    // The byte classes and the start state; false when the start state
    // alone is past the memory (the DFA is then spent).
    bool start();

    // The state of the NFA states `kernel` leads to, made if new; unknown
    // once the states' memory is spent.
    int32_t stateOf(const std::vector<uint32_t>& kernel, bool atStart);
    int32_t transition(int32_t row, uint8_t byteClass);
    // The Bytes states reached from `from` through moves that take no byte
    // (into `core`, ascending, when given); whether the match state is among
    // those reached.
    bool closure(const std::vector<uint32_t>& from, bool atStart, bool atEnd, std::vector<uint32_t>* core);

    std::vector<NfaState> m_nfa;
    std::vector<byte_regex::ByteSet> m_sets;
    uint32_t m_nfaStart = 0;
    bool m_spent = false;

    // What matching makes, from the first match on: a key no name reaches
    // costs its NFA alone.
    struct States {
        uint8_t classOf[256] = {};
        std::vector<uint8_t> representative; // a byte of each class
        size_t classes = 1;
        std::vector<int32_t> table; // a row per state, a column per class: the next state, or unknown
        std::vector<uint8_t> accepting; // by the state's row over classes
        std::vector<std::vector<uint32_t>> cores; // each state's Bytes states, likewise
        std::unordered_map<std::string, int32_t> stateIds; // by core and acceptance
        int32_t start = dead;
        size_t stateBytes = 0;
        // The closure's own, reused.
        std::vector<uint32_t> marks;
        uint32_t generation = 0;
        std::vector<uint32_t> stack;
        std::vector<uint32_t> kernel;
        std::vector<uint32_t> core;
    };
    std::unique_ptr<States> m_states;
};

} // namespace lazy_dfa
