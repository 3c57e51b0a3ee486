// Test harness: loads the built plugin with dlopen as a host would, captures
// log messages, and collects the reading sets the plugin sends on.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "asset_tracker.h"
#include "logger.h"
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
    template <typename Fn>
    Fn symbol(const char* name)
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

struct LogLine {
    Logger::Level level;
    std::string message;
    bool operator==(const LogLine& other) const { return level == other.level && message == other.message; }
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line)
{
    return out << Logger::levelName(line.level) << ": " << line.message;
}

// Captures every message at or above the given level while alive.
class LogCapture {
public:
    explicit LogCapture(Logger::Level level = Logger::Level::Debug)
    {
        Logger* logger = Logger::getLogger();
        m_previousLevel = logger->getMinLevel();
        logger->setMinLevel(level);
        logger->setSink([this](Logger::Level lineLevel, const std::string& message) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back({lineLevel, message});
        });
    }
    ~LogCapture()
    {
        Logger::getLogger()->setSink(nullptr);
        Logger::getLogger()->setMinLevel(m_previousLevel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
    Logger::Level m_previousLevel;
};

// Output handle for the plugin: owns every set it receives.
struct OutputCollector {
    std::vector<std::unique_ptr<ReadingSet>> sets;
    std::vector<ReadingSet*> received;  // the pointers as they arrived

    static void receive(OUTPUT_HANDLE* handle, ReadingSet* set)
    {
        auto* self = static_cast<OutputCollector*>(handle);
        self->received.push_back(set);
        self->sets.emplace_back(set);
    }
};

}  // namespace harness
