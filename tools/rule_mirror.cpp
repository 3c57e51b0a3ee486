#include "rule_mirror.h"

#include <cstring>

#include "filter.h"

namespace tolvane_run {

RuleMirror::RuleMirror(LogRouter& log)
    : m_log(log)
{
}

void RuleMirror::configure(const std::string& categoryText)
{
    LogRouter::Muted muted(m_log);
    ++m_generation;
    ConfigCategory category("tolvane", categoryText);
    m_enabled = BriskenFilter::enabledIn(category);
    m_rules.load(category, "tolvane", m_table);
}

bool RuleMirror::mirrors(const PluginDescriptor& descriptor)
{
    return std::strcmp(descriptor.name, "tolvane") == 0 && descriptor.version
        && std::strcmp(descriptor.version, TOLVANE_VERSION) == 0;
}

std::vector<const HintTable::value_type*> RuleMirror::inTryOrder() const
{
    std::vector<const HintTable::value_type*> rules;
    const KeyIndex& index = m_rules.index();
    rules.reserve(index.size());
    for (size_t position = 0; position < index.size(); ++position)
        rules.push_back(&index.entry(static_cast<int32_t>(position)));
    return rules;
}

} // namespace tolvane_run
