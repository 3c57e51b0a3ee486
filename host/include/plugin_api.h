// The layout the host's plugin loader reads, and the entry point signatures.
#pragma once

#include <string>

#include "config_category.h"
#include "filter.h"
#include "reading_set.h"

// A plugin is compiled apart from the host, so both must agree on the order and types of these
// fields; changing either breaks plugins already built.
struct PluginDescriptor {
    const char* name;
    const char* version;
    unsigned int options;
    const char* type;
    const char* interface;
    const char* config;
};

typedef void* PLUGIN_HANDLE;

extern "C" {
typedef PluginDescriptor* (*PluginInfoFn)();
// The handle returned here is what ingest, reconfigure and shutdown later receive.
typedef PLUGIN_HANDLE (*PluginInitFn)(ConfigCategory* config, OUTPUT_HANDLE* outHandle, OUTPUT_STREAM output);
typedef void (*PluginIngestFn)(PLUGIN_HANDLE handle, ReadingSet* readingSet);
typedef void (*PluginReconfigureFn)(PLUGIN_HANDLE handle, const std::string& newConfig);
typedef void (*PluginShutdownFn)(PLUGIN_HANDLE handle);
}
