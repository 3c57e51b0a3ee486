// The work one reading's name may cost, all matchers together: the key
// index hands one budget to every key a name is tried against, and to the
// search for the groups of the key that applies. Each matcher takes steps
// from it as it goes (a byte of a DFA's scan, a state it makes, a read of the
// backtracking matcher, the bound of an RE2 search), each kind weighed by its
// cost, so that whatever the keys, a reading's matching stops once it has
// spent the budget: the keys not answered by then are given up, and the
// reading passes on without a hint.
#pragma once

#include <cstdint>

namespace regex_engine {

class WorkBudget {
public:
    // A fixed number of steps, the same on every machine. Keys of the usual
    // kind take about a step per byte of a name for the few keys it reaches,
    // so names of a few MiB stay far below it; the benchmark's hostile key
    // shapes show how long a reading takes to spend it.
    static constexpr uint64_t readingSteps = uint64_t(1) << 28;

    explicit WorkBudget(uint64_t steps = readingSteps)
        : m_left(steps)
    {
    }

    uint64_t left() const { return m_left; }
    bool spent() const { return m_spent; }

    // Takes `steps`; false, with the budget spent, when fewer were left.
    bool take(uint64_t steps)
    {
        if (steps > m_left) {
            m_left = 0;
            m_spent = true;
            return false;
        }
        m_left -= steps;
        return true;
    }

    // A new reading's budget.
    void renew(uint64_t steps = readingSteps)
    {
        m_left = steps;
        m_spent = false;
    }

private:
    uint64_t m_left;
    bool m_spent = false;
};

} // namespace regex_engine
