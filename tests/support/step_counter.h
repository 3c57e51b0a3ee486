// The steps a full match of the regular-expression library takes, counted as
// the key matcher counts them against its budgets: a read is each time the
// library reads a character of the name, a test each time it compares two
// positions, a store each position it assigns or makes afresh. Tests use it
// to build names that take exactly a budget's worth of steps, one fewer or
// one more, whatever the library's matcher does per step. matchWithin()
// gives a match up past a number of steps, for tests that run generated keys.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <regex>
#include <string>

namespace step_counter {

struct Steps {
    bool matched = false;
    size_t reads = 0;
    size_t tests = 0;
    size_t stores = 0;
    size_t limit = 0; // steps after which the match is given up; 0: none
};

struct OverLimit { };

namespace detail {

inline void checkLimit(const Steps& steps)
{
    if (steps.limit && steps.reads + steps.tests + steps.stores > steps.limit)
        throw OverLimit {};
}

inline Steps*& current()
{
    thread_local Steps* steps = nullptr;
    return steps;
}

class CountingIterator {
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator()
    {
        if (Steps* steps = current()) {
            ++steps->stores;
            checkLimit(*steps);
        }
    }
    CountingIterator(const char* at, Steps* steps)
        : m_at(at)
        , m_steps(steps)
    {
    }
    CountingIterator(const CountingIterator&) = default;
    CountingIterator& operator=(const CountingIterator& other)
    {
        if (Steps* steps = other.m_steps ? other.m_steps : m_steps) {
            ++steps->stores;
            checkLimit(*steps);
        }
        m_at = other.m_at;
        m_steps = other.m_steps;
        return *this;
    }
    reference operator*() const
    {
        ++m_steps->reads;
        checkLimit(*m_steps);
        return *m_at;
    }
    CountingIterator& operator++()
    {
        ++m_at;
        return *this;
    }
    CountingIterator operator++(int)
    {
        CountingIterator before = *this;
        ++m_at;
        return before;
    }
    CountingIterator& operator--()
    {
        --m_at;
        return *this;
    }
    CountingIterator operator--(int)
    {
        CountingIterator before = *this;
        --m_at;
        return before;
    }
    bool operator==(const CountingIterator& other) const
    {
        count(other);
        return m_at == other.m_at;
    }
    bool operator!=(const CountingIterator& other) const
    {
        count(other);
        return m_at != other.m_at;
    }

private:
    void count(const CountingIterator& other) const
    {
        if (Steps* steps = m_steps ? m_steps : other.m_steps) {
            ++steps->tests;
            checkLimit(*steps);
        }
    }

    const char* m_at = nullptr;
    Steps* m_steps = nullptr;
};

} // namespace detail

// The steps of std::regex_match(name, pattern), and its answer. Throws
// OverLimit past `limit` steps, when one is given.
inline Steps count(const std::regex& pattern, const std::string& name, size_t limit = 0)
{
    Steps steps;
    steps.limit = limit;
    Steps* was = detail::current();
    detail::current() = &steps;
    try {
        steps.matched = std::regex_match(detail::CountingIterator(name.data(), &steps),
            detail::CountingIterator(name.data() + name.size(), &steps), pattern);
    } catch (...) {
        detail::current() = was;
        throw;
    }
    detail::current() = was;
    return steps;
}

// std::regex_match's answer, or nullopt when it takes more than `limit` steps.
inline std::optional<bool> matchWithin(const std::regex& pattern, const std::string& name, size_t limit)
{
    try {
        return count(pattern, name, limit).matched;
    } catch (const OverLimit&) {
        return std::nullopt;
    }
}

} // namespace step_counter
