// The plugin boundary: the descriptor with its default configuration, and
// the five entry points the host looks up by name. Each entry point only
// translates between the host's calls and TolvaneFilter.
#include <string>
#include <string_view>

#include "plugin_api.h"
#include "rule_members.h"
#include "tolvane.h"
#include "tolvane_names.h"

// C linkage keeps each name unmangled, so the host's lookup by name finds it, and default
// visibility exports it even when the build hides symbols.
#define TOLVANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A constant expression, so that the assertions below can search it while compiling.
constexpr char defaultConfiguration[] = R"JSON({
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

// Whether `text` holds `name` with `before` and `after` around it.
constexpr bool holds(std::string_view text, std::string_view before, std::string_view name, std::string_view after)
{
    // Every occurrence is tried until one fits, since the name may turn up in prose first: in the
    // text a group, "group": { the name is met at 2 after a space, then at 10 between the right
    // neighbours.
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        // The length test comes first because at - before.size() would otherwise wrap round to a
        // huge position, on which substr() throws. The second substr() starts at the text's end at
        // the latest, which is allowed and gives an empty view.
        if (at >= before.size() && text.substr(at - before.size(), before.size()) == before
            && text.substr(at + name.size(), after.size()) == after)
            return true;
    }
    return false;
}

// The text stays as written, for hosts to show; the names in it are the
// ones the plugin reads by.
constexpr bool listsEveryRuleMember(std::string_view text)
{
    for (const char* member : rule_members::all) {
        // The opening quote keeps a longer name that ends in this one from counting, and the brace
        // asks for an item of its own rather than a mention as a value.
        if (!holds(text, "\"", member, "\": {"))
            return false;
    }
    return true;
}
// A name added to rule_members::all without an item in the text stops the build here.
static_assert(listsEveryRuleMember(defaultConfiguration), "the default configuration lists every rule member");
static_assert(holds(defaultConfiguration, "\"default\": \"", tolvane_names::plugin, "\""),
    "the default configuration's \"plugin\" item names the plugin");

// Static, so the pointer plugin_info() hands out stays good while the library is loaded; the host
// must not free it.
PluginDescriptor info = {
    tolvane_names::plugin,
    TOLVANE_VERSION,
    0,
    "filter",
    "1.0.0",
    defaultConfiguration,
};

} // namespace

TOLVANE_EXPORT PluginDescriptor* plugin_info() { return &info; }

// The handle is a TolvaneFilter on the heap, which lives until plugin_shutdown(). config must not
// be null, as it is dereferenced here.
TOLVANE_EXPORT PLUGIN_HANDLE plugin_init(ConfigCategory* config, OUTPUT_HANDLE* outHandle, OUTPUT_STREAM output)
{
    std::string name(info.name);
    return new TolvaneFilter(name, *config, outHandle, output);
}

TOLVANE_EXPORT void plugin_ingest(PLUGIN_HANDLE handle, ReadingSet* readingSet)
{
    // With a null handle no filter runs and the reading set is not touched.
    if (!handle)
        return;
    static_cast<TolvaneFilter*>(handle)->ingest(readingSet);
}

TOLVANE_EXPORT void plugin_reconfigure(PLUGIN_HANDLE handle, const std::string& newConfig)
{
    if (!handle)
        return;
    // The cast names the type plugin_init() made and has to change along with it, as in the other
    // entry points.
    static_cast<TolvaneFilter*>(handle)->reconfigure(newConfig);
}

// Ends what plugin_init() began: the filter is destroyed, and the handle must not be passed to any
// entry point afterwards.
TOLVANE_EXPORT void plugin_shutdown(PLUGIN_HANDLE handle)
{
    if (!handle)
        return;
    delete static_cast<TolvaneFilter*>(handle);
}
