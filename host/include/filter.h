// Host filter base: keeps what every filter instance needs from the host
// (output handle and function, name, its own configuration, enabled flag).
#pragma once

#include <string>

#include "config_category.h"
#include "reading_set.h"

typedef void OUTPUT_HANDLE;
typedef void (*OUTPUT_STREAM)(OUTPUT_HANDLE* outHandle, ReadingSet* readings);

class BriskenFilter {
public:
    BriskenFilter(
        const std::string& filterName, ConfigCategory& config, OUTPUT_HANDLE* outHandle, OUTPUT_STREAM output);

    const std::string& getName() const { return m_name; }
    const ConfigCategory& getConfig() const { return m_config; }
    bool isEnabled() const { return m_enabled; }
    // Replaces the configuration with one built from the text and refreshes
    // the enabled flag; throws ConfigCategoryError and keeps the old one on bad text.
    void setConfig(const std::string& json);
    // Whether a category switches the filter on: its "enable" is "true", in any case.
    static bool enabledIn(const ConfigCategory& config);

protected:
    OUTPUT_HANDLE* m_data;
    OUTPUT_STREAM m_func;
    std::string m_name;
    ConfigCategory m_config;
    bool m_enabled;
};
