#include "compiled_rules.h"

#include "rule_loading.h"

bool CompiledRules::load(const ConfigCategory& config, const std::string& filterName, HintTable& table)
{
    CheckedPatterns checked;
    try {
        if (!loadRules(config, filterName, table, checked))
            return false;
    } catch (...) {
        // The exception is the caller's; what is derived from the table must
        // still describe exactly the entries stored before it.
        rebuild(table, nullptr);
        throw;
    }
    rebuild(table, &checked);
    return true;
}

void CompiledRules::rebuild(const HintTable& table, CheckedPatterns* checked)
{
    m_cache.clear();
    m_forms.clear();
    m_index.build(table, checked);
    m_forms.reserve(m_index.size());
    for (size_t position = 0; position < m_index.size(); ++position)
        m_forms.emplace_back(m_index.entry(static_cast<int32_t>(position)));
}
