// Seeded random choices for the tests' generators of keys and names: the
// same seed gives the same cases on every run, so a failure repeats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace harness {

class RandomChoice {
public:
    explicit RandomChoice(uint32_t seed)
        : m_random(seed)
    {
    }

    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_random); }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_random); }
    template <typename T> const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }
    std::mt19937& engine() { return m_random; }

private:
    std::mt19937 m_random;
};

} // namespace harness
