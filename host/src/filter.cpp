// The filter base: copies of what the host hands a new filter instance.
#include "filter.h"

#include <strings.h>

// m_enabled is computed from m_config, so the class must declare m_config before it.
BriskenFilter::BriskenFilter(
    const std::string& filterName, ConfigCategory& config, OUTPUT_HANDLE* outHandle, OUTPUT_STREAM output)
    : m_data(outHandle)
    , m_func(output)
    , m_name(filterName)
    , m_config(config)
    , m_enabled(enabledIn(m_config))
{
}

void BriskenFilter::setConfig(const std::string& json)
{
    // Invalid JSON throws here, before either member changes, so the previous configuration stays
    // in force.
    ConfigCategory replacement(m_config.getName(), json);
    m_enabled = enabledIn(replacement);
    m_config = std::move(replacement);
}

bool BriskenFilter::enabledIn(const ConfigCategory& config)
{
    if (!config.itemExists("enable"))
        return false;
    std::string value = config.getValue("enable");
    // Accepts "true" in any letter case and nothing longer, so "true " counts as disabled.
    return value.size() == 4 && strncasecmp(value.data(), "true", 4) == 0;
}
