#include "guarded_regex.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>

#include "thread_stack.h"

namespace guarded_regex {

using regex_engine::Captures;
using regex_engine::matchWorkLimit;
using regex_engine::Outcome;
using regex_engine::Span;
using regex_engine::stepsPerLibraryStep;
using regex_engine::WorkBudget;

namespace {

using thread_stack::roomBelow;
using thread_stack::stackFloor;

// Within the name limit the backtracking matcher can still recurse once per
// state per character and take exponential time on nested repetition: a
// match that would come closer than its reserve to the end of the thread's
// stack, or take more reads, is given up. The reserve is an eighth of the
// thread's stack, within these bounds: room for the frames below a check and
// a signal's, and a small thread keeps most of its stack for the match.
// Keys that loop through empty matches
// (an alternation or repetition of what may match nothing, a back-reference
// to an empty group) multiply paths that read nothing but test where they
// are: a match is also given up after this many tests, a few times what the
// reads allow, since most states test their position once besides reading.
constexpr size_t largestStackReserve = 256u << 10;
constexpr size_t smallestStackReserve = 32u << 10;
constexpr size_t backtrackingStepLimit = 500000;
constexpr size_t backtrackingTestLimit = 4 * backtrackingStepLimit;
// The polynomial matcher carries a copy of its state for every live
// position and costs several times what backtracking does on the keys
// operators write. The first try runs the backtracking form with a budget
// of steps that is ample for such keys on short names; a try that runs out
// of it, or of the stack it may take, is dropped for the polynomial matcher,
// so the time stays bounded and the answer is the same.
constexpr size_t firstTryStepsPerByte = 32;
constexpr size_t firstTryBaseSteps = 1024;
constexpr size_t firstTryStackBytes = 64u << 10;
// The polynomial matcher visits each state at most once per position, so
// its work is bounded by the key's states times the name's length, except
// for a lookahead: the library runs it anew, to wherever it reaches, from
// every position where it is met, which is quadratic under a repetition
// ("(?:(?!.*x).)*"). Keys with a lookahead are matched under a budget of
// this many reads and as many tests per byte of the name (and one more) per
// state of the key, over a base that lets short names take their quadratic
// course; a match beyond it is given up and counts as no match.
constexpr size_t polynomialStepsPerByteState = 2;
constexpr size_t polynomialBaseSteps = 1u << 16;
// The key's epsilon states (alternations, copies of lazy repetitions) hand on
// to what follows them with no read, test or store between, so a chain of
// them recurses on past the last stack check, one frame of the library's
// matcher per state: the stack must hold that chain below the reserve. The
// frame's size is the compiler's (416 bytes in an optimised build here,
// three times that under AddressSanitizer), so it is measured once, on probe
// keys of this many and twice as many epsilon states (small, since each
// probe that goes too deep is unwound by an exception); the stack of the
// first thread to need it must hold the probes' search range.
constexpr size_t probeEpsilonStates = 16;
constexpr size_t probeSearchBytes = 256u << 10;
// A probe's depth is found to within this, a byte per state of the shorter one.
constexpr size_t probePrecisionBytes = probeEpsilonStates;
// What a thread without that stack assumes instead, as does a build whose
// probes go deeper than the search: it gives up rather than guess low.
constexpr size_t unmeasuredStackPerEpsilonState = 4096;

struct MatchGivenUp { };

// Besides reads and tests, the library's matcher stores positions: where a
// group begins and ends (a chain of alternations between groups that match
// nothing branches through these alone), and a fresh one for each state of
// the key whenever it starts a run, as it does for every lookahead. A match
// may store this many times its budget of tests, and this many positions
// per state of its key besides.
constexpr size_t storesPerTest = 4;
constexpr size_t storesPerState = 4;
// Each counts against the work the reading pays for too, whatever the budget.

// Iterates over a name for the library's matchers and counts their work. A
// matcher reads a character, or tests its position against another (the
// name's end, a repetition's last start), in every state it visits but the
// branches of an alternation and the ends of a group, so these counts bound
// its work even on keys that loop through empty matches without reading.
// Each read and test, and each position a group's end stores, also checks
// the stack.
class GuardedIterator {
public:
    struct Budget {
        size_t reads;
        size_t tests;
        const char* stackLimit; // null: not checked
        size_t stores = SIZE_MAX; // positions made or stored
        size_t work = matchWorkLimit; // reads, tests and stores together: what the reading's budget pays for
    };

    // The budget of the match under way on this thread, which the positions
    // the library makes for itself (default-made, with no budget of their
    // own) count against.
    static thread_local Budget* current;

    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    GuardedIterator()
    {
        if (current && (current->stores-- == 0 || current->work-- == 0))
            throw MatchGivenUp {};
    }
    GuardedIterator(const char* at, Budget* budget)
        : m_at(at)
        , m_budget(budget)
    {
    }
    GuardedIterator(const GuardedIterator&) = default;
    // Entering and leaving a group stores the position without a read or a
    // test: chains of groups that match nothing recurse through these alone.
    GuardedIterator& operator=(const GuardedIterator& other)
    {
        Budget* budget = other.m_budget ? other.m_budget : m_budget;
        if (budget && (budget->stores-- == 0 || budget->work-- == 0 || belowStackLimit(budget)))
            throw MatchGivenUp {};
        m_at = other.m_at;
        m_budget = other.m_budget;
        return *this;
    }

    reference operator*() const
    {
        if (m_budget->reads-- == 0 || m_budget->work-- == 0 || belowStackLimit(m_budget))
            throw MatchGivenUp {};
        return *m_at;
    }
    GuardedIterator& operator++()
    {
        ++m_at;
        return *this;
    }
    GuardedIterator operator++(int)
    {
        GuardedIterator before = *this;
        ++m_at;
        return before;
    }
    GuardedIterator& operator--()
    {
        --m_at;
        return *this;
    }
    GuardedIterator operator--(int)
    {
        GuardedIterator before = *this;
        --m_at;
        return before;
    }
    bool operator==(const GuardedIterator& other) const
    {
        test(other);
        return m_at == other.m_at;
    }
    bool operator!=(const GuardedIterator& other) const
    {
        test(other);
        return m_at != other.m_at;
    }

    // Where in the name the iterator is, without counting as a read.
    const char* at() const { return m_at; }

private:
    static bool belowStackLimit(const Budget* budget)
    {
        return static_cast<const char*>(__builtin_frame_address(0)) < budget->stackLimit;
    }

    // The library also tests default-made positions (of groups not yet
    // matched); either side's budget counts.
    void test(const GuardedIterator& other) const
    {
        Budget* budget = m_budget ? m_budget : other.m_budget;
        if (budget && (budget->tests-- == 0 || budget->work-- == 0 || belowStackLimit(budget)))
            throw MatchGivenUp {};
    }

    const char* m_at = nullptr;
    Budget* m_budget = nullptr;
};

thread_local GuardedIterator::Budget* GuardedIterator::current = nullptr;

// The stack limit of a match that has not the stack to start: every check
// fails, and it is given up before the library is called, since a chain of
// epsilon states may come before its first check.
const char* const noStackLeft = reinterpret_cast<const char*>(UINTPTR_MAX);

size_t measuredStackPerEpsilonState();

// The stack that a key's longest chains of epsilon states take: one from
// where a match starts (through the top-level alternations, then any
// others), and one from any later check (through all but those).
struct ChainBytes {
    size_t fromStart = 0;
    size_t fromCheck = 0;
};

ChainBytes chainBytes(size_t epsilonStates, size_t topLevelAlternations)
{
    if (epsilonStates == 0)
        return {};
    size_t perState = measuredStackPerEpsilonState();
    return { epsilonStates * perState, (epsilonStates - std::min(topLevelAlternations, epsilonStates)) * perState };
}

// Up to the step limit, and to the reserve at the end of this thread's stack
// with room for a chain from any check beneath it; the chain from the start
// must fit above the reserve as well. A thread without that much stack
// gives the match up before it starts.
size_t backtrackingStackReserve()
{
    return std::clamp(thread_stack::stackSize() / 8, smallestStackReserve, largestStackReserve);
}

GuardedIterator::Budget backtrackingBudget(ChainBytes chains)
{
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    const size_t reserve = backtrackingStackReserve();
    size_t kept = reserve + chains.fromCheck;
    bool room = roomBelow(here, reserve + std::max(chains.fromStart, chains.fromCheck));
    return { backtrackingStepLimit, backtrackingTestLimit, room ? stackFloor() + kept : noStackLeft };
}

// A first try needs far less stack than most threads have: it is bounded
// from here, and above the end of a small thread's stack; the chains of a
// key's epsilon states must fit beneath as well.
GuardedIterator::Budget firstTryBudget(size_t nameLength, ChainBytes chains)
{
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    auto address = reinterpret_cast<uintptr_t>(here);
    size_t steps = firstTryBaseSteps + firstTryStepsPerByte * nameLength;
    const char* limit = address > firstTryStackBytes ? here - firstTryStackBytes : noStackLeft;
    // A small thread's stack may end above that limit: the first try stops
    // the smallest reserve above its end instead.
    if (const char* floor = stackFloor(); floor && limit != noStackLeft && limit < floor + smallestStackReserve)
        limit = here > floor + smallestStackReserve ? floor + smallestStackReserve : noStackLeft;
    if (chains.fromStart != 0
        && !(roomBelow(here, firstTryStackBytes + chains.fromStart)
            && roomBelow(limit, firstTryStackBytes + chains.fromCheck)))
        limit = noStackLeft;
    return { steps, 2 * steps, limit };
}

// The polynomial matcher does not recurse per character, but follows a
// chain of states that match nothing by recursion: it is kept from the end of
// the stack as backtracking is. Only keys with a lookahead (states != 0) have
// a budget of steps.
GuardedIterator::Budget polynomialBudget(size_t nameLength, size_t states, ChainBytes chains)
{
    GuardedIterator::Budget budget = backtrackingBudget(chains);
    budget.reads = budget.tests = SIZE_MAX;
    size_t perByte = polynomialStepsPerByteState * states;
    size_t bytes = nameLength + 1;
    if (perByte != 0 && bytes <= (SIZE_MAX - polynomialBaseSteps) / perByte)
        budget.reads = budget.tests = polynomialBaseSteps + perByte * bytes;
    return budget;
}

// A full match under the budget, or false when it had to be given up for
// want of steps or stack.
// Where given, `groups` receives what each capturing group took of the name.
template <typename Regex>
bool guardedMatch(const std::string& name, const Regex& pattern, GuardedIterator::Budget& budget, size_t keyStates,
    bool& givenUp, Captures* groups = nullptr)
{
    givenUp = budget.stackLimit == noStackLeft;
    if (givenUp)
        return false;
    size_t allowance = storesPerState * (keyStates + 1);
    budget.stores
        = budget.tests > (SIZE_MAX - allowance) / storesPerTest ? SIZE_MAX : storesPerTest * budget.tests + allowance;
    struct Current {
        GuardedIterator::Budget* was = GuardedIterator::current;
        explicit Current(GuardedIterator::Budget* budget) { GuardedIterator::current = budget; }
        ~Current() { GuardedIterator::current = was; }
    } current(&budget);
    try {
        GuardedIterator begin(name.data(), &budget);
        GuardedIterator end(name.data() + name.size(), &budget);
        if (!groups)
            return std::regex_match(begin, end, pattern);
        std::match_results<GuardedIterator> results;
        if (!std::regex_match(begin, end, results, pattern))
            return false;
        groups->assign(results.size() - 1, Span {});
        for (size_t group = 1; group < results.size(); ++group) {
            const auto& taken = results[group];
            if (taken.matched)
                (*groups)[group - 1] = { static_cast<size_t>(taken.first.at() - name.data()),
                    static_cast<size_t>(taken.second.at() - taken.first.at()) };
        }
        return true;
    } catch (const MatchGivenUp&) {
        givenUp = true;
        return false;
    }
}

// The least stack a match of the name against the probe takes, found by
// giving it ever lower limits: the depth of its deepest check below this frame.
size_t probeDepth(const std::regex& probe, const std::string& name = "b")
{
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    size_t low = 0;
    size_t high = probeSearchBytes;
    while (high - low > probePrecisionBytes) {
        size_t middle = low + (high - low) / 2;
        bool givenUp = false;
        GuardedIterator::Budget budget { SIZE_MAX, SIZE_MAX, here - middle };
        guardedMatch(name, probe, budget, 0, givenUp);
        if (givenUp)
            low = middle + 1;
        else
            high = middle;
    }
    return high;
}

// The stack one epsilon state takes at most, with a quarter more for what
// the probes do not show: the deeper of a chain of alternations and one of
// lazy repetitions, in either matcher, less the same chain of half the length.
size_t measuredStackPerEpsilonState()
{
    static std::atomic<size_t> measured { 0 };
    size_t bytes = measured.load(std::memory_order_relaxed);
    if (bytes != 0)
        return bytes;
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    if (!roomBelow(here, 2 * probeSearchBytes))
        return unmeasuredStackPerEpsilonState;
    size_t perState = 1;
    for (const char* form : { "(?:|a)", "(?:a?\?)" }) {
        for (auto flags : { std::regex::ECMAScript, polynomialFlags }) {
            std::string count = "{" + std::to_string(probeEpsilonStates) + "}";
            std::string twice = "{" + std::to_string(2 * probeEpsilonStates) + "}";
            size_t shorter = probeDepth(std::regex(form + count, flags));
            size_t longer = probeDepth(std::regex(form + twice, flags));
            if (longer >= probeSearchBytes) // deeper than the search could see
                perState = std::max(perState, unmeasuredStackPerEpsilonState);
            else if (longer > shorter)
                perState = std::max(perState, (longer - shorter + probeEpsilonStates - 1) / probeEpsilonStates);
        }
    }
    bytes = perState + perState / 4;
    measured.store(bytes, std::memory_order_relaxed);
    return bytes;
}

} // namespace

size_t stackPerEpsilonState() { return measuredStackPerEpsilonState(); }

// The stack the backtracking matcher takes per byte of a name that a loop
// of two alternatives runs over, with a quarter more: a key of the usual
// kind recurses about so deep per byte.
size_t stackPerNameByte()
{
    static std::atomic<size_t> measured { 0 };
    size_t bytes = measured.load(std::memory_order_relaxed);
    if (bytes != 0)
        return bytes;
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    constexpr size_t shortName = 16;
    constexpr size_t longName = 48;
    if (!roomBelow(here, 2 * probeSearchBytes))
        return unmeasuredStackPerEpsilonState;
    const std::regex loop("(?:a|b)*", std::regex::ECMAScript);
    size_t shorter = probeDepth(loop, std::string(shortName, 'a'));
    size_t longer = probeDepth(loop, std::string(longName, 'a'));
    size_t perByte = longer >= probeSearchBytes || longer <= shorter
        ? unmeasuredStackPerEpsilonState
        : (longer - shorter + (longName - shortName) - 1) / (longName - shortName);
    bytes = perByte + perByte / 4;
    measured.store(bytes, std::memory_order_relaxed);
    return bytes;
}

size_t longestNameHere(const Shape& shape)
{
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    const char* floor = stackFloor();
    if (!floor || here <= floor)
        return 0;
    ChainBytes chains = chainBytes(shape.epsilonStates, shape.topLevelAlternations);
    size_t needed = backtrackingStackReserve() + std::max(chains.fromStart, chains.fromCheck);
    size_t room = static_cast<size_t>(here - floor);
    return room > needed ? (room - needed) / stackPerNameByte() : 0;
}

template <typename Regex>
Outcome match(
    const std::string& name, const Regex& pattern, Mode mode, const Shape& shape, WorkBudget& work, Captures* groups)
{
    ChainBytes chains = chainBytes(shape.epsilonStates, shape.topLevelAlternations);
    GuardedIterator::Budget budget = mode == Mode::FirstTry ? firstTryBudget(name.size(), chains)
        : mode == Mode::Polynomial ? polynomialBudget(name.size(), shape.lookahead ? shape.states : 0, chains)
                                   : backtrackingBudget(chains);
    const size_t paid = static_cast<size_t>(std::min<uint64_t>(matchWorkLimit, work.left() / stepsPerLibraryStep));
    budget.work = paid;
    bool givenUp = false;
    bool matched = guardedMatch(name, pattern, budget, shape.states, givenUp, groups);
    // A counter that ran out has wrapped past zero: the reading's part did,
    // and has spent its budget.
    if (budget.work > paid)
        work.take(work.left() + 1);
    else
        work.take((paid - budget.work) * stepsPerLibraryStep);
    return givenUp ? Outcome::GivenUp : matched ? Outcome::Match : Outcome::NoMatch;
}

template Outcome match(const std::string&, const std::regex&, Mode, const Shape&, WorkBudget&, Captures*);
template Outcome match(const std::string&, const byte_traits::Regex&, Mode, const Shape&, WorkBudget&, Captures*);

} // namespace guarded_regex
