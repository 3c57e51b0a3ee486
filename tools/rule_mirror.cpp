/*
 * Loads category texts with the filter's own code, and answers from the result which rules there
 * are and whether the filter is enabled.
 */
#include "rule_mirror.h"

#include <cstring>

#include "filter.h"
#include "tolvane_names.h"

namespace tolvane_run {

RuleMirror::RuleMirror(LogRouter& log, bool quiet)
    : m_log(log)
{
    m_rules.setQuiet(quiet);
}

void RuleMirror::configure(const std::string& categoryText)
{
    LogRouter::Muted muted(m_log);
    // Counted before anything that can throw, so that a load that fails halfway also tells readers
    // to look again.
    ++m_generation;
    ConfigCategory category(tolvane_names::plugin, categoryText);
    m_enabled = BriskenFilter::enabledIn(category);
    m_rules.load(category, tolvane_names::plugin);
}

void RuleMirror::reconfigured(const std::string& categoryText)
{
    try {
        configure(categoryText);
    } catch (...) {
    }
}

bool RuleMirror::mirrors(const PluginDescriptor& descriptor)
{
    // The name is compared unguarded because PluginLibrary::descriptor() refuses a null one; it
    // does not look at the version, which is therefore tested here.
    return std::strcmp(descriptor.name, tolvane_names::plugin) == 0 && descriptor.version
        && std::strcmp(descriptor.version, TOLVANE_VERSION) == 0;
}

std::vector<const HintTable::value_type*> RuleMirror::inTryOrder() const
{
    std::vector<const HintTable::value_type*> rules;
    rules.reserve(m_rules.size());
    for (size_t position = 0; position < m_rules.size(); ++position)
        rules.push_back(&m_rules.rule(static_cast<int32_t>(position)));
    return rules;
}

} // namespace tolvane_run
