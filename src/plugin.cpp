// The plugin boundary: the descriptor with its default configuration, and
// the five entry points the host looks up by name. Each entry point only
// translates between the host's calls and TolvaneFilter.
#include <string>

#include "plugin_api.h"
#include "tolvane.h"

#define TOLVANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char* const defaultConfiguration = R"JSON({
    "plugin": {
        "description": "Tolvane filter plugin, add Tolvanes to readings",
        "type": "string",
        "default": "tolvane",
        "readonly": "true"
    },
    "hints": {
        "description": "The hints to apply to the various assets in the data pipeline",
        "type": "kvlist",
        "items": "object",
        "keyName": "Asset Name",
        "keyDescription": "Define the asset name to which the Tolvane should be applied. This can also be specified as a regular expression, enabling the plugin to dynamically match multiple assets",
        "properties": {
            "group": {
                "description": "The topic namespace group",
                "displayName": "Group ID",
                "type": "string",
                "default": ""
            },
            "messageType": {
                "description": "The topic namespace message type",
                "displayName": "Message Type",
                "type": "enumeration",
                "options": ["NDATA", "DDATA", "NCMD", "DCMD", "DSTATE", ""],
                "default": ""
            },
            "edgeNode": {
                "description": "The topic namespace edge node",
                "displayName": "Edge Node ID",
                "type": "string",
                "default": ""
            },
            "device": {
                "description": "The topic namespace device",
                "displayName": "Device ID",
                "type": "string",
                "default": ""
            }
        },
        "default": "{}",
        "displayName": "Hints",
        "order": "1"
    },
    "enable": {
        "description": "A switch that can be used to enable or disable execution of the filter.",
        "type": "boolean",
        "displayName": "Enabled",
        "default": "false",
        "order": "2"
    }
})JSON";

PluginDescriptor info = {
    "tolvane",
    TOLVANE_VERSION,
    0,
    "filter",
    "1.0.0",
    defaultConfiguration,
};

} // namespace

TOLVANE_EXPORT PluginDescriptor* plugin_info() { return &info; }

TOLVANE_EXPORT PLUGIN_HANDLE plugin_init(ConfigCategory* config, OUTPUT_HANDLE* outHandle, OUTPUT_STREAM output)
{
    std::string name(info.name);
    return new TolvaneFilter(name, *config, outHandle, output);
}

TOLVANE_EXPORT void plugin_ingest(PLUGIN_HANDLE handle, ReadingSet* readingSet)
{
    if (!handle)
        return;
    static_cast<TolvaneFilter*>(handle)->ingest(readingSet);
}

TOLVANE_EXPORT void plugin_reconfigure(PLUGIN_HANDLE handle, const std::string& newConfig)
{
    if (!handle)
        return;
    static_cast<TolvaneFilter*>(handle)->reconfigure(newConfig);
}

TOLVANE_EXPORT void plugin_shutdown(PLUGIN_HANDLE handle)
{
    if (!handle)
        return;
    delete static_cast<TolvaneFilter*>(handle);
}
