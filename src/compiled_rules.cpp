#include "compiled_rules.h"

#include "logger.h"
#include "rule_loading.h"

namespace {

// Asset names rarely pass a few hundred bytes: a loading thread whose stack
// cannot hold a backtracking search over one is worth a warning.
constexpr size_t ordinaryNameBytes = 256;

} // namespace

bool CompiledRules::load(const ConfigCategory& config, const std::string& filterName)
{
    LoadedMatchers matchers;
    try {
        if (!loadRules(config, filterName, m_table, matchers))
            return false;
    } catch (...) {
        // The exception is the caller's; what is derived from the table must
        // still describe exactly the entries stored before it.
        rebuild(std::move(matchers));
        throw;
    }
    rebuild(std::move(matchers));
    warnOfSmallStack(filterName);
    return true;
}

std::vector<int32_t> CompiledRules::everyMatch(const std::string& name)
{
    std::vector<int32_t> positions;
    for (int32_t position = 0; position < static_cast<int32_t>(m_index.size()); ++position) {
        regex_engine::WorkBudget work;
        if (m_index.matches(position, name, work))
            positions.push_back(position);
    }
    return positions;
}

// A name the match cache had not seen is seen for the first time: its groups
// are kept as the recent ones only, and remembered when it comes again.
const regex_engine::Captures* CompiledRules::captures(int32_t position, const std::string& name)
{
    const CaptureCache::Captured* captured = m_seenBefore ? m_captured.find(name) : m_captured.findRecent(name);
    if (!captured && m_seenBefore) {
        bool found = m_index.capture(position, name, m_groups, m_work);
        captured = &m_captured.insert(name, { found, m_groups });
    } else if (!captured) {
        CaptureCache::Captured& recent = m_captured.keepRecent(name);
        recent.found = m_index.capture(position, name, recent.groups, m_work);
        captured = &recent;
    }
    return captured->found ? &captured->groups : nullptr;
}

void CompiledRules::setQuiet(bool quiet)
{
    m_quiet = quiet;
    m_index.setQuiet(quiet);
}

// Keys that need the backtracking matcher (a back-reference, or groups that
// a rule takes and RE2 cannot give) recurse per byte of a name: said once per
// load when this thread's stack holds that only for short names.
void CompiledRules::warnOfSmallStack(const std::string& filterName) const
{
    if (m_quiet)
        return;
    size_t keys = 0;
    size_t longest = SIZE_MAX;
    const std::string* first = nullptr;
    for (int32_t position = 0; position < static_cast<int32_t>(m_index.size()); ++position) {
        const regex_engine::Pattern* pattern = m_index.matcher(position).pattern();
        if (!pattern || !(pattern->backReference() || (form(position).capturing && !pattern->linearGroups())))
            continue;
        size_t bytes = pattern->backtrackingNameBytesHere();
        if (bytes >= ordinaryNameBytes)
            continue;
        ++keys;
        if (bytes < longest || !first) {
            longest = bytes;
            first = &key(position);
        }
    }
    if (keys == 0)
        return;
    Logger::getLogger()->warn("Filter '%s' loads its rules on a thread whose stack of %zu KiB holds the backtracking "
                              "search that %zu of its keys need (for a back-reference, or for groups its values "
                              "take) only on asset names of up to about %zu bytes, for the key '%s'; readings of "
                              "longer names get no hint from such keys",
        filterName.c_str(), regex_engine::threadStackBytes() >> 10, keys, longest, first->c_str());
}

void CompiledRules::rebuild(LoadedMatchers&& matchers)
{
    // Cached answers belong to the old positions, so they go before the index changes.
    m_cache.clear();
    m_captured.clear();
    m_forms.clear();
    m_index.build(m_table, std::move(matchers));
    m_index.setQuiet(m_quiet);
    m_forms.reserve(m_index.size());
    for (size_t position = 0; position < m_index.size(); ++position)
        m_forms.emplace_back(
            m_index.entry(static_cast<int32_t>(position)), m_index.matcher(static_cast<int32_t>(position)).groups());
}
