#include "key_matcher.h"

#include <pthread.h>

#include <cstdint>
#include <iterator>

#include "logger.h"

namespace {

// Within the name limit the backtracking matcher can still recurse once per
// state per character and take exponential time on nested repetition: a
// match that would come closer than this to the end of the thread's stack,
// or take more steps, is given up.
constexpr size_t backtrackingStackReserve = 256u << 10;
constexpr size_t backtrackingStepLimit = 500000;
// The polynomial matcher carries a copy of its state for every live
// position and costs several times what backtracking does on the keys
// operators write. Names up to this length are tried with backtracking
// first, with a budget of steps that is ample for such keys; a try that runs
// out of it, or of the stack it may take, is dropped for the polynomial
// matcher, so the time stays bounded and the answer is the same.
constexpr size_t firstTryNameLimit = 256;
constexpr size_t firstTryStepsPerByte = 32;
constexpr size_t firstTryBaseSteps = 1024;
constexpr size_t firstTryStackBytes = 64u << 10;

// The lowest address this thread's stack may grow to, found once per thread.
const char* stackFloor()
{
    thread_local const char* floor = [] {
        pthread_attr_t attributes;
        void* low = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstack(&attributes, &low, &size);
            pthread_attr_destroy(&attributes);
        }
        return static_cast<const char*>(low);
    }();
    return floor;
}

struct MatchGivenUp { };

// Iterates over a name for the backtracking matcher, which reads a character
// on every step: each read counts a step and checks the stack.
class GuardedIterator {
public:
    struct Budget {
        size_t steps;
        const char* stackLimit;
    };

    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    GuardedIterator() = default;
    GuardedIterator(const char* at, Budget* budget)
        : m_at(at)
        , m_budget(budget)
    {
    }

    reference operator*() const
    {
        if (m_budget->steps-- == 0 || static_cast<const char*>(__builtin_frame_address(0)) < m_budget->stackLimit)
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
    bool operator==(const GuardedIterator& other) const { return m_at == other.m_at; }
    bool operator!=(const GuardedIterator& other) const { return m_at != other.m_at; }

private:
    const char* m_at = nullptr;
    Budget* m_budget = nullptr;
};

// Up to the step limit, and to the reserve at the end of this thread's stack.
GuardedIterator::Budget backtrackingBudget()
{
    const char* floor = stackFloor();
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    return { backtrackingStepLimit,
        floor && here > floor + backtrackingStackReserve ? floor + backtrackingStackReserve : here };
}

// A first try needs far less stack than any thread has: it is bounded from
// here, with no need to know where the stack ends.
GuardedIterator::Budget firstTryBudget(size_t nameLength)
{
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    auto address = reinterpret_cast<uintptr_t>(here);
    return { firstTryBaseSteps + firstTryStepsPerByte * nameLength,
        address > firstTryStackBytes ? here - firstTryStackBytes : here };
}

// A full match on the backtracking matcher, or false when it had to be given
// up for want of steps or stack.
bool guardedMatch(const std::string& name, const std::regex& pattern, GuardedIterator::Budget budget, bool& givenUp)
{
    givenUp = false;
    try {
        return std::regex_match(
            GuardedIterator(name.data(), &budget), GuardedIterator(name.data() + name.size(), &budget), pattern);
    } catch (const MatchGivenUp&) {
        givenUp = true;
        return false;
    }
}

} // namespace

KeyMatcher KeyMatcher::create(const std::string& key, std::regex* checked)
{
    if (key_syntax::isPlainName(key))
        return KeyMatcher(key, Kind::Plain);
    std::regex backtracking = checked ? std::move(*checked) : std::regex(key, std::regex::ECMAScript);
    KeyMatcher matcher(key, Kind::Polynomial);
    try {
        matcher.m_pattern = std::regex(key, std::regex::ECMAScript | std::regex_constants::__polynomial);
        matcher.m_firstTry = std::move(backtracking);
    } catch (const std::regex_error&) {
        // Only back-references are refused by the polynomial mode.
        matcher.m_pattern = std::move(backtracking);
        matcher.m_kind = Kind::Backtracking;
    }
    matcher.m_literals = key_syntax::requiredLiterals(key);
    return matcher;
}

bool KeyMatcher::matches(const std::string& name)
{
    if (m_kind == Kind::Plain)
        return name == *m_key;
    if (m_kind == Kind::Backtracking && name.size() > backtrackingNameLimit) {
        if (!m_warnedTooLong) {
            m_warnedTooLong = true;
            Logger::getLogger()->warn("Asset name of %zu bytes is too long to match against the regular expression "
                                      "'%s', which has a back-reference; names longer than %zu bytes do not match it",
                name.size(), m_key->c_str(), backtrackingNameLimit);
        }
        return false;
    }
    if (!m_literals.admits(name))
        return false;
    bool givenUp = false;
    if (m_kind == Kind::Polynomial) {
        if (name.size() <= firstTryNameLimit) {
            bool matched = guardedMatch(name, m_firstTry, firstTryBudget(name.size()), givenUp);
            if (!givenUp)
                return matched;
        }
        return std::regex_match(name, m_pattern);
    }
    bool matched = guardedMatch(name, m_pattern, backtrackingBudget(), givenUp);
    if (givenUp && !m_warnedGivenUp) {
        m_warnedGivenUp = true;
        Logger::getLogger()->warn("Matching an asset name of %zu bytes against the regular expression '%s', which has "
                                  "a back-reference, was given up after too many steps or too deep a recursion; "
                                  "such names do not match it",
            name.size(), m_key->c_str());
    }
    return matched;
}
