// Test harness: loads the built plugin with the runner's loader, through
// dlopen as a host would, and drives filter instances through its entry
// points; log capture, output collection and category builders come from
// host_support.h.
#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host_support.h"
#include "plugin_api.h"
#include "plugin_library.h"

namespace harness {

// The runner's own loader, so that the tests load the plugin as it does; a
// failed load throws a std::runtime_error that names the library.
using LoadedPlugin = tolvane_run::PluginLibrary;

// The one plugin load shared by a test program.
inline LoadedPlugin& plugin()
{
    static LoadedPlugin loaded(TOLVANE_PLUGIN_PATH);
    return loaded;
}

// A live filter instance made through plugin_init, shut down when it goes.
class FilterInstance {
public:
    explicit FilterInstance(const std::string& category, LoadedPlugin& loaded = plugin())
        : m_plugin(loaded)
        , m_config("tolvane-stage", category)
    {
        m_handle = m_plugin.init(&m_config, &output, OutputCollector::receive);
    }
    ~FilterInstance() { shutdown(); }
    FilterInstance(const FilterInstance&) = delete;
    FilterInstance& operator=(const FilterInstance&) = delete;

    PLUGIN_HANDLE handle() const { return m_handle; }

    // Hands a new set holding the readings to plugin_ingest; returns the set
    // the plugin sent on, or null when it sent nothing.
    ReadingSet* ingest(const std::vector<Reading*>& readings)
    {
        size_t before = output.received.size();
        m_plugin.ingest(m_handle, new ReadingSet(&readings));
        return output.received.size() > before ? output.received.back() : nullptr;
    }
    void reconfigure(const std::string& category) { m_plugin.reconfigure(m_handle, category); }
    void shutdown()
    {
        if (m_handle)
            m_plugin.shutdown(m_handle);
        m_handle = nullptr;
    }

    OutputCollector output;

private:
    LoadedPlugin& m_plugin;
    ConfigCategory m_config;
    PLUGIN_HANDLE m_handle = nullptr;
};

} // namespace harness
