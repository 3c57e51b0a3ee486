#include "rule_mirror.h"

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

void RuleMirror::rulesChanged(CheckedPatterns* checked)
{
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
