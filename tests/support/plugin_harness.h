// Test harness: loads the built plugin with dlopen as a host would and drives
// filter instances through its entry points; log capture, output collection
// and category builders come from host_support.h.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host_support.h"
#include "plugin_api.h"

namespace harness {

class LoadedPlugin {
public:
    explicit LoadedPlugin(const char* path = TOLVANE_PLUGIN_PATH)
    {
        m_library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!m_library)
            throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
        info = symbol<PluginInfoFn>("plugin_info");
        init = symbol<PluginInitFn>("plugin_init");
        ingest = symbol<PluginIngestFn>("plugin_ingest");
        reconfigure = symbol<PluginReconfigureFn>("plugin_reconfigure");
        shutdown = symbol<PluginShutdownFn>("plugin_shutdown");
    }
    ~LoadedPlugin() { dlclose(m_library); }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    void* library() const { return m_library; }

    PluginInfoFn info;
    PluginInitFn init;
    PluginIngestFn ingest;
    PluginReconfigureFn reconfigure;
    PluginShutdownFn shutdown;

private:
    template <typename Fn> Fn symbol(const char* name)
    {
        void* address = dlsym(m_library, name);
        if (!address)
            throw std::runtime_error(std::string("missing entry point ") + name);
        return reinterpret_cast<Fn>(address);
    }

    void* m_library;
};

// The one plugin load shared by a test program.
inline LoadedPlugin& plugin()
{
    static LoadedPlugin loaded;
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
