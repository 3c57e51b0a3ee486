#include "compiled_rules.h"

#include "rule_loading.h"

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

const regex_engine::Captures* CompiledRules::captures(int32_t position, const std::string& name)
{
    const CaptureCache::Captured* captured = m_captured.find(name);
    if (!captured) {
        CaptureCache::Captured fresh;
        fresh.found = m_index.capture(position, name, fresh.groups, m_work);
        captured = &m_captured.insert(name, std::move(fresh));
    }
    return captured->found ? &captured->groups : nullptr;
}

void CompiledRules::setQuiet(bool quiet)
{
    m_quiet = quiet;
    m_index.setQuiet(quiet);
}

void CompiledRules::rebuild(LoadedMatchers&& matchers)
{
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
