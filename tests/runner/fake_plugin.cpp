// A stand-in plugin for the runner's loading and failure paths, built in
// several variants: another plugin type, another interface version, a
// missing entry point, an init that throws or that a signal interrupts, an
// ingest that throws on a set holding the asset "fail". Its filter passes
// each set on in reverse order, which shows that output follows the plugin.
#include <signal.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "plugin_api.h"

#ifndef FAKE_TYPE
#define FAKE_TYPE "filter"
#endif
#ifndef FAKE_INTERFACE
#define FAKE_INTERFACE "1.0.0"
#endif

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

PluginDescriptor info = { "fake", "0.1.0", 0, FAKE_TYPE, FAKE_INTERFACE, R"({"enable": {"default": "true"}})" };

struct Instance {
    OUTPUT_HANDLE* handle;
    OUTPUT_STREAM output;
};

} // namespace

FAKE_EXPORT PluginDescriptor* plugin_info() { return &info; }

FAKE_EXPORT PLUGIN_HANDLE plugin_init(ConfigCategory*, OUTPUT_HANDLE* outHandle, OUTPUT_STREAM output)
{
#ifdef FAKE_INIT_THROWS
    throw std::runtime_error("fake init refuses to start");
#endif
#ifdef FAKE_INIT_RAISES
    // As if the user pressed Ctrl-C while the rules load.
    ::raise(FAKE_INIT_RAISES);
#endif
    return new Instance { outHandle, output };
}

#ifndef FAKE_NO_INGEST
FAKE_EXPORT void plugin_ingest(PLUGIN_HANDLE handle, ReadingSet* set)
{
    auto* instance = static_cast<Instance*>(handle);
    std::vector<Reading*>* readings = set->getAllReadingsPtr();
#ifdef FAKE_INGEST_THROWS
    for (const Reading* reading : *readings) {
        if (reading->getAssetName() == "fail") {
            delete set;
            throw std::runtime_error("fake ingest broke");
        }
    }
#endif
    std::reverse(readings->begin(), readings->end());
    instance->output(instance->handle, set);
}
#endif

FAKE_EXPORT void plugin_reconfigure(PLUGIN_HANDLE, const std::string&) { }

FAKE_EXPORT void plugin_shutdown(PLUGIN_HANDLE handle) { delete static_cast<Instance*>(handle); }
