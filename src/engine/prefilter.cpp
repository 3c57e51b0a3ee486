/*
 * Derives the literal text a matching name has to contain, and tests names against it.
 * LiteralReader holds a sequence of atoms, each a literal byte or `other`; result() cuts it at
 * every `other` into runs. admits() then turns away names that lack a run, or lets all through
 * when nothing is known.
 */
#include "prefilter.h"

#include <cstring>
#include <iterator>

namespace prefilter {

bool RequiredLiterals::admits(std::string_view name) const
{
    if (!known)
        return true;
    if (exact)
        return name == prefix;
    size_t size = name.size();
    // Prefix and suffix come from different atoms, so they cannot overlap.
    if (prefix.size() + suffix.size() > size)
        return false;
    if (std::memcmp(name.data(), prefix.data(), prefix.size()) != 0
        || std::memcmp(name.data() + size - suffix.size(), suffix.data(), suffix.size()) != 0)
        return false;
    std::string_view between(name.data() + prefix.size(), size - prefix.size() - suffix.size());
    size_t from = 0;
    // Taking each run at its earliest place leaves the most room for the later ones, so one failed
    // find settles it.
    for (const std::string& run : inner) {
        size_t at = between.find(run, from);
        if (at == std::string_view::npos)
            return false;
        from = at + run.size();
    }
    return true;
}

const std::string* RequiredLiterals::longestRun() const
{
    if (!known || exact)
        return nullptr;
    // The prefix is left out, and the result may be an empty suffix. The pointer is into this
    // object.
    const std::string* longest = &suffix;
    for (const std::string& run : inner) {
        if (run.size() > longest->size())
            longest = &run;
    }
    return longest;
}

void LiteralReader::repeated()
{
    // The last atom stops counting as literal: a, b, then repeated(), leaves a, other.
    if (!m_atoms.empty() && m_atoms.back() != other)
        m_atoms.pop_back();
    m_atoms.push_back(other);
}

RequiredLiterals LiteralReader::result() const
{
    if (!m_known)
        return {};
    std::vector<std::string> runs;
    std::string run;
    bool interrupted = false;
    for (int atom : m_atoms) {
        if (atom != other) {
            run.push_back(static_cast<char>(atom));
            continue;
        }
        interrupted = true;
        if (!run.empty())
            runs.push_back(std::move(run));
        // A moved-from string has unspecified contents.
        run.clear();
    }
    if (!run.empty())
        runs.push_back(std::move(run));
    if (runs.empty())
        return {};

    RequiredLiterals condition;
    condition.known = true;
    if (!interrupted) {
        condition.exact = true;
        condition.prefix = std::move(runs.front());
        return condition;
    }
    // Runs touching neither end stay inner: other, a, other, b gives inner "a" and suffix "b".
    size_t first = 0;
    size_t last = runs.size();
    if (m_atoms.front() != other)
        condition.prefix = std::move(runs[first++]);
    if (m_atoms.back() != other && last > first)
        condition.suffix = std::move(runs[--last]);
    condition.inner.assign(std::make_move_iterator(runs.begin() + first), std::make_move_iterator(runs.begin() + last));
    return condition;
}

} // namespace prefilter
