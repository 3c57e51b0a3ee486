#include "lazy_dfa.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace lazy_dfa {

using byte_regex::ByteSet;
using regex_engine::WorkBudget;

// ------------------------------------------------------------------ StateCache

namespace {

// Generations are unique across caches, so that a DFA matched against
// another cache than before never takes that one's states for its own.
uint64_t newGeneration()
{
    static std::atomic<uint64_t> last { 0 };
    return ++last;
}

} // namespace

StateCache::StateCache(size_t bytes)
    : m_capacity(bytes)
    , m_generation(newGeneration())
{
}

StateCache::~StateCache() = default;

void* StateCache::allocate(size_t bytes)
{
    constexpr size_t align = alignof(void*);
    bytes = (bytes + align - 1) & ~(align - 1);
    for (;;) {
        if (m_block < m_blocks.size()) {
            Block& block = m_blocks[m_block];
            if (block.size - m_offset >= bytes) {
                void* at = block.bytes.get() + m_offset;
                m_offset += bytes;
                return at;
            }
            // The rest of a block too small for this is left unused.
            ++m_block;
            m_offset = 0;
            continue;
        }
        size_t size = std::max(std::min(blockSize, m_capacity), bytes);
        if (m_blockBytes + size > m_capacity)
            return nullptr;
        std::unique_ptr<std::byte[]> block(new (std::nothrow) std::byte[size]);
        if (!block)
            return nullptr;
        m_blocks.push_back({ std::move(block), size });
        m_blockBytes += size;
    }
}

void StateCache::clear()
{
    // The blocks are kept and filled again from the first.
    m_block = 0;
    m_offset = 0;
    m_generation = newGeneration();
    ++m_clears;
}

// ------------------------------------------------------------------------ Dfa

// A state in the cache: this header, then its row (the next state for each
// byte class: null until worked out, or dead), then its core (the NFA's
// Bytes states it stands for, ascending).
struct Dfa::State {
    int32_t accept; // the lowest id that matches when the name ends here, or -1
    uint32_t coreSize;
    uint64_t hash;
};

// What one DFA keeps in the cache: its classes, its start and the index of
// its states by core.
struct Dfa::Made {
    uint8_t classOf[256];
    uint32_t classes;
    uint32_t count; // states made
    uint32_t slots; // the index's size, a power of two
    State* start; // null until the first match of this generation
    State** index;
};

namespace {

using State = Dfa::State;

// A row's entry for a state no match can go on from; null is a state not yet
// worked out, so that both leave the scan with one test.
constexpr uintptr_t deadTag = 1;
State* const dead = reinterpret_cast<State*>(deadTag);

State** row(State* state) { return reinterpret_cast<State**>(state + 1); }
uint32_t* coreOf(State* state, uint32_t classes) { return reinterpret_cast<uint32_t*>(row(state) + classes); }

uint64_t hashOf(const std::vector<uint32_t>& core, int32_t accept)
{
    uint64_t hash = 14695981039346656037ull ^ static_cast<uint32_t>(accept);
    for (uint32_t state : core)
        hash = (hash ^ state) * 1099511628211ull;
    return hash ^ (hash >> 29);
}

constexpr uint32_t firstSlots = 16;

} // namespace

Dfa::Dfa(nfa::Nfa nfa, std::string opening)
    : m_nfa(std::move(nfa))
    , m_opening(std::move(opening))
{
    // The NFA read along the opening, as its states' subsets would go.
    const std::vector<nfa::State>& states = m_nfa.states();
    nfa::Closure closure;
    std::vector<uint32_t> kernel { m_nfa.start() };
    std::vector<uint32_t> core;
    for (size_t i = 0; i < m_opening.size() && !kernel.empty(); ++i) {
        core.clear();
        closure.run(m_nfa, kernel.data(), kernel.size(), i == 0, false, &core);
        kernel.clear();
        for (uint32_t at : core) {
            if (m_nfa.sets()[states[at].arg][static_cast<unsigned char>(m_opening[i])])
                kernel.push_back(states[at].out);
        }
    }
    m_entry = std::move(kernel);
    // The sets of the states reachable from there.
    std::vector<bool> seen(states.size());
    std::vector<uint32_t> stack = m_entry;
    while (!stack.empty()) {
        uint32_t at = stack.back();
        stack.pop_back();
        if (seen[at])
            continue;
        seen[at] = true;
        const nfa::State& state = states[at];
        if (state.op == nfa::Op::Bytes) {
            const ByteSet& set = m_nfa.sets()[state.arg];
            m_classStarts |= set ^ (set << 1);
        }
        if (state.op != nfa::Op::Match)
            stack.push_back(state.out);
        if (state.op == nfa::Op::Split)
            stack.push_back(state.out1);
    }
    m_classStarts.reset(0);
}
Dfa::Dfa(Dfa&&) noexcept = default;
Dfa& Dfa::operator=(Dfa&&) noexcept = default;
Dfa::~Dfa() = default;

size_t Dfa::states(const StateCache& cache) const
{
    return m_made && m_generation == cache.generation() ? m_made->count : 0;
}

Dfa::Made* Dfa::made(StateCache& cache, WorkBudget& work)
{
    if (m_made && m_generation == cache.generation())
        return m_made;
    // The classes are laid out again.
    if (!work.take(256))
        return nullptr;
    return start(cache);
}

// The DFA's part of the cache, made afresh in this generation; null when even
// an empty cache has no room for it.
Dfa::Made* Dfa::start(StateCache& cache)
{
    size_t bytes = sizeof(Made) + firstSlots * sizeof(State*);
    void* room = cache.allocate(bytes);
    if (!room) {
        cache.clear();
        room = cache.allocate(bytes);
        if (!room)
            return nullptr;
    }
    auto* made = static_cast<Made*>(room);
    // Classes are runs of bytes that every set takes alike.
    uint32_t byteClass = 0;
    for (unsigned byte = 0; byte < 256; ++byte) {
        if (m_classStarts[byte])
            ++byteClass;
        made->classOf[byte] = static_cast<uint8_t>(byteClass);
    }
    made->classes = byteClass + 1;
    made->count = 0;
    made->slots = firstSlots;
    made->start = nullptr;
    made->index = reinterpret_cast<State**>(made + 1);
    std::fill(made->index, made->index + firstSlots, nullptr);
    m_made = made;
    m_generation = cache.generation();
    return made;
}

Dfa::Answer Dfa::match(std::string_view name, StateCache& cache, WorkBudget& work)
{
    Made* made = this->made(cache, work);
    if (!made)
        return { Outcome::GivenUp };
    if (!made->start) {
        cache.kernel = m_entry;
        State* start = stateOf(cache.kernel, m_opening.empty(), made, cache, work);
        if (!start)
            return { Outcome::GivenUp };
        made->start = start;
    }
    State* state = made->start;
    if (state == dead)
        return { Outcome::NoMatch };
    if (!m_opening.empty()) {
        // The opening, compared at a step a byte.
        if (!work.take(m_opening.size()))
            return { Outcome::GivenUp };
        if (name.compare(0, m_opening.size(), m_opening) != 0)
            return { Outcome::NoMatch };
    }
    const auto* at = reinterpret_cast<const uint8_t*>(name.data()) + m_opening.size();
    const auto* end = reinterpret_cast<const uint8_t*>(name.data()) + name.size();
    while (at != end) {
        // As many bytes as the budget still pays for, a step each.
        auto room = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(end - at), work.left()));
        if (room == 0) {
            work.take(1);
            return { Outcome::GivenUp };
        }
        const uint8_t* const from = at;
        const uint8_t* const stop = at + room;
        const uint8_t* const classOf = made->classOf;
        State* next = nullptr;
        for (; at != stop; ++at) {
            next = row(state)[classOf[*at]];
            if (reinterpret_cast<uintptr_t>(next) <= deadTag)
                break;
            state = next;
        }
        work.take(static_cast<uint64_t>(at - from));
        if (at == stop)
            continue;
        if (next == dead)
            return { Outcome::NoMatch };
        next = transition(state, classOf[*at], made, cache, work);
        if (!next)
            return { Outcome::GivenUp };
        if (next == dead)
            return { Outcome::NoMatch };
        state = next;
        ++at;
    }
    if (state->accept < 0)
        return { Outcome::NoMatch };
    return { Outcome::Match, state->accept };
}

State* Dfa::transition(State* from, uint8_t byteClass, Made*& made, StateCache& cache, WorkBudget& work)
{
    unsigned byte = 0;
    while (made->classOf[byte] != byteClass)
        ++byte;
    const std::vector<nfa::State>& states = m_nfa.states();
    const std::vector<ByteSet>& sets = m_nfa.sets();
    const uint32_t* core = coreOf(from, made->classes);
    std::vector<uint32_t>& kernel = cache.kernel;
    kernel.clear();
    for (uint32_t i = 0; i < from->coreSize; ++i) {
        const nfa::State& state = states[core[i]];
        if (sets[state.arg][byte])
            kernel.push_back(state.out);
    }
    uint64_t generation = cache.generation();
    State* next = stateOf(kernel, false, made, cache, work);
    // A cache cleared meanwhile has dropped `from` with the rest.
    if (next && cache.generation() == generation)
        row(from)[byteClass] = next;
    return next;
}

State* Dfa::stateOf(const std::vector<uint32_t>& kernel, bool atStart, Made*& made, StateCache& cache, WorkBudget& work)
{
    std::vector<uint32_t>& core = cache.core;
    core.clear();
    nfa::Closure::Result inner = cache.closure.run(m_nfa, kernel.data(), kernel.size(), atStart, false, &core);
    nfa::Closure::Result atEnd = cache.closure.run(m_nfa, kernel.data(), kernel.size(), atStart, true, nullptr);
    if (!work.take((inner.visited + atEnd.visited + 1) * stepsPerVisit))
        return nullptr;
    if (core.empty() && atEnd.match < 0)
        return dead;
    return intern(core, atEnd.match, made, cache);
}

State* Dfa::intern(const std::vector<uint32_t>& core, int32_t accept, Made*& made, StateCache& cache)
{
    uint64_t hash = hashOf(core, accept);
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint32_t mask = made->slots - 1;
        uint32_t slot = static_cast<uint32_t>(hash) & mask;
        for (State* state; (state = made->index[slot]) != nullptr; slot = (slot + 1) & mask) {
            if (state->hash == hash && state->accept == accept && state->coreSize == core.size()
                && std::equal(core.begin(), core.end(), coreOf(state, made->classes)))
                return state;
        }
        // The index stays at most half full: past that it moves to one twice
        // as large, the old one left to the next clear.
        bool grow = (made->count + 1) * 2 > made->slots;
        State** index = grow ? static_cast<State**>(cache.allocate(2 * made->slots * sizeof(State*))) : made->index;
        size_t bytes = sizeof(State) + made->classes * sizeof(State*) + core.size() * sizeof(uint32_t);
        void* room = index ? cache.allocate(bytes) : nullptr;
        if (!room) {
            // No room: every DFA's states go, and this one starts over.
            cache.clear();
            made = start(cache);
            if (!made)
                return nullptr;
            continue;
        }
        if (grow) {
            uint32_t slots = 2 * made->slots;
            std::fill(index, index + slots, nullptr);
            for (uint32_t i = 0; i < made->slots; ++i) {
                if (State* state = made->index[i]) {
                    uint32_t at = static_cast<uint32_t>(state->hash) & (slots - 1);
                    while (index[at])
                        at = (at + 1) & (slots - 1);
                    index[at] = state;
                }
            }
            made->index = index;
            made->slots = slots;
            mask = slots - 1;
            slot = static_cast<uint32_t>(hash) & mask;
            while (index[slot])
                slot = (slot + 1) & mask;
        }
        auto* state = static_cast<State*>(room);
        state->accept = accept;
        state->coreSize = static_cast<uint32_t>(core.size());
        state->hash = hash;
        std::fill(row(state), row(state) + made->classes, nullptr);
        std::copy(core.begin(), core.end(), coreOf(state, made->classes));
        made->index[slot] = state;
        ++made->count;
        return state;
    }
    return nullptr;
}

} // namespace lazy_dfa
