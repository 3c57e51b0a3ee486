// The plugin library loaded with dlopen as the pipeline host loads it: its
// five entry points, and its descriptor once checked to be a filter of the
// interface this runner drives. Loading and checking throw Failure (errors.h)
// with a message that names the library. Shared by the runner and the tests.
#pragma once

#include <string>

#include "plugin_api.h"

namespace tolvane_run {

class PluginLibrary {
public:
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const std::string& path() const { return m_path; }

    // The descriptor, once it has been checked to describe a filter this
    // runner can drive.
    const PluginDescriptor& descriptor() const;

    PluginInfoFn info;
    PluginInitFn init;
    PluginIngestFn ingest;
    PluginReconfigureFn reconfigure;
    PluginShutdownFn shutdown;

private:
    template <typename Fn> Fn symbol(const char* name);

    std::string m_path;
    void* m_library;
};

// The plugin beside the running program, in ../lib, or in the installed
// plugin directory, whichever is found first.
std::string defaultPluginPath();

} // namespace tolvane_run
