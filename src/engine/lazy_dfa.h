// A lazy DFA over an NFA (nfa.h): subsets of NFA states become DFA states
// the first time a name reaches them, over the NFA's own byte classes. A
// full match then costs a table lookup per byte of the name, and stops at
// the first byte no match can follow.
//
// Contract: match(name) tells whether the NFA matches the whole name and,
// for a union of keys, the lowest id among those that do; or that it was
// given up, once the reading's WorkBudget could not pay for the next step
// (a byte scanned is a step, a state made costs the NFA states it visits).
// A DFA made with the opening that every match begins with compares a
// name's opening to it and makes states only for what follows, over the
// classes of the bytes that may follow.
//
// The states of every DFA of one filter live in one StateCache, a single
// memory budget: when it is full, every state of every DFA is dropped and
// made again as names reach it, as RE2 resets its DFA's cache. A state costs
// no allocation of its own. Matching changes the DFA and the cache: neither
// is for two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nfa.h"
#include "work_budget.h"

namespace lazy_dfa {

// What a match makes, for all the DFAs of one filter: an arena of at most
// `bytes`, taken in blocks as it fills, and the scratch space a new state is
// worked out in.
class StateCache {
public:
    // Tens of thousands of states of the keys operators write, far more than
    // a filter's names reach; a hostile key that makes a state per byte
    // fills it and has it cleared, at the cost of its own reading's budget.
    static constexpr size_t defaultBytes = size_t(32) << 20;

    explicit StateCache(size_t bytes = defaultBytes);
    StateCache(const StateCache&) = delete;
    StateCache& operator=(const StateCache&) = delete;
    ~StateCache();

    // Room for `bytes` (aligned for a pointer), or null when the cache holds
    // no more.
    void* allocate(size_t bytes);
    // Drops every state: each DFA finds its own gone by the generation.
    // Counted as a clear for want of room.
    void clear();
    uint64_t generation() const { return m_generation; }

    size_t capacity() const { return m_capacity; }
    // The memory its blocks take, which never passes the capacity.
    size_t blockBytes() const { return m_blockBytes; }
    // How many times it has been cleared for want of room.
    uint64_t clears() const { return m_clears; }

    // Scratch for working out a new state, shared by the DFAs.
    nfa::Closure closure;
    std::vector<uint32_t> kernel;
    std::vector<uint32_t> core;

private:
    struct Block {
        std::unique_ptr<std::byte[]> bytes;
        size_t size;
    };
    static constexpr size_t blockSize = size_t(1) << 20;

    size_t m_capacity;
    size_t m_blockBytes = 0;
    std::vector<Block> m_blocks;
    size_t m_block = 0; // the block in use
    size_t m_offset = 0; // within it
    uint64_t m_generation;
    uint64_t m_clears = 0;
};

class Dfa {
public:
    // A state made costs this many steps per NFA state its closure visits:
    // each visit takes several times what a byte of the scan does.
    static constexpr uint64_t stepsPerVisit = 4;

    explicit Dfa(nfa::Nfa nfa, std::string opening = {});
    Dfa(Dfa&&) noexcept;
    Dfa& operator=(Dfa&&) noexcept;
    ~Dfa();

    enum class Outcome { Match, NoMatch, GivenUp };
    struct Answer {
        Outcome outcome;
        int32_t id = -1; // on a match, the lowest id that matches
    };
    Answer match(std::string_view name, StateCache& cache, regex_engine::WorkBudget& work);

    const nfa::Nfa& nfa() const { return m_nfa; }
    // The states made since the cache was last cleared, for tests.
    size_t states(const StateCache& cache) const;

    // The layout of what the DFA keeps in the cache (lazy_dfa.cpp).
    struct State;
    struct Made;

private:
    Made* made(StateCache& cache, regex_engine::WorkBudget& work);
    Made* start(StateCache& cache);
    State* transition(State* from, uint8_t byteClass, Made*& made, StateCache& cache, regex_engine::WorkBudget& work);
    State* stateOf(const std::vector<uint32_t>& kernel, bool atStart, Made*& made, StateCache& cache,
        regex_engine::WorkBudget& work);
    State* intern(const std::vector<uint32_t>& core, int32_t accept, Made*& made, StateCache& cache);

    nfa::Nfa m_nfa;
    std::string m_opening;
    // Where the NFA is once the opening is read (its start, without one).
    std::vector<uint32_t> m_entry;
    // Where the byte classes begin: a new class at each byte that some set
    // the DFA may meet takes differently from the byte before.
    byte_regex::ByteSet m_classStarts;
    Made* m_made = nullptr; // in the cache, valid while its generation holds
    uint64_t m_generation = 0;
};

} // namespace lazy_dfa
