#include "rule_mirror.h"

#include <cstring>

#include "filter.h"
#include "rule_loading.h"

namespace tolvane_run {

RuleMirror::RuleMirror(LogRouter& log)
    : m_log(log)
{
}

void RuleMirror::configure(const std::string& categoryText)
{
    LogRouter::Muted muted(m_log);
    ConfigCategory category("tolvane", categoryText);
    m_enabled = BriskenFilter::enabledIn(category);
    CheckedPatterns checked;
    try {
        if (!loadRules(category, "tolvane", m_table, checked))
            return;
    } catch (...) {
        rulesChanged(nullptr);
        throw;
    }
    rulesChanged(&checked);
}

bool RuleMirror::mirrors(const PluginDescriptor& descriptor)
{
    return std::strcmp(descriptor.name, "tolvane") == 0 && descriptor.version
        && std::strcmp(descriptor.version, TOLVANE_VERSION) == 0;
}

int32_t RuleMirror::firstMatch(const std::string& name)
{
    if (name.size() > MatchCache::maxNameBytes) {
        LogRouter::Muted muted(m_log);
        return m_index.firstMatch(name);
    }
    size_t hash = MatchCache::hashOf(name);
    int32_t position;
    if (m_cache.findLast(name, position) || m_cache.find(name, hash, position))
        return position;
    LogRouter::Muted muted(m_log);
    position = m_index.firstMatch(name);
    m_cache.insert(name, hash, position);
    return position;
}

void RuleMirror::rulesChanged(CheckedPatterns* checked)
{
    m_cache.clear();
    m_index.build(m_table, checked);
    m_forms.clear();
    m_forms.reserve(m_index.size());
    for (size_t position = 0; position < m_index.size(); ++position)
        m_forms.emplace_back(m_index.entry(static_cast<int32_t>(position)));
}

std::vector<const HintTable::value_type*> RuleMirror::inTryOrder() const
{
    std::vector<const HintTable::value_type*> rules;
    rules.reserve(m_index.size());
    for (size_t position = 0; position < m_index.size(); ++position)
        rules.push_back(&m_index.entry(static_cast<int32_t>(position)));
    return rules;
}

} // namespace tolvane_run
