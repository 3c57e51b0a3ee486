// A key matcher or pattern tried on its own, as the key index would try it
// for one reading: a fresh budget per call, and one memory for the automata
// of every matcher a test tries this way (as one filter's keys share theirs).
#pragma once

#include <string>

#include "engine/regex_engine.h"
#include "key_matcher.h"

namespace harness {

inline regex_engine::Memory& loneMemory()
{
    static regex_engine::Memory memory;
    return memory;
}

inline bool matches(KeyMatcher& matcher, const std::string& name)
{
    regex_engine::WorkBudget work;
    return matcher.matches(name, loneMemory(), work);
}

inline bool capture(KeyMatcher& matcher, const std::string& name, regex_engine::Captures& groups)
{
    regex_engine::WorkBudget work;
    return matcher.capture(name, groups, loneMemory(), work);
}

inline regex_engine::Outcome fullMatch(const regex_engine::Pattern& pattern, const std::string& name)
{
    regex_engine::WorkBudget work;
    return pattern.fullMatch(name, loneMemory(), work);
}

inline regex_engine::Outcome capture(
    const regex_engine::Pattern& pattern, const std::string& name, regex_engine::Captures& groups)
{
    regex_engine::WorkBudget work;
    return pattern.capture(name, groups, loneMemory(), work);
}

} // namespace harness
