// The --check mode: the instance has been made while the log router counted
// the warnings and errors that loading the rules logged. Prints the rules
// (key and the four values, one JSON line each, sorted by key) as the
// filter's own rule loading reads the same category, shuts the instance down
// and tells the status: exitOk when nothing was counted, exitFailure
// otherwise.
#pragma once

#include <string>

#include "log_router.h"
#include "plugin_api.h"
#include "plugin_library.h"

namespace tolvane_run {

// Ends the check of the instance that `handle` names, made by `plugin`
// whose checked descriptor is `descriptor` from the category `categoryText`.
// Returns the exit status.
int finishCheck(PluginLibrary& plugin, const PluginDescriptor& descriptor, PLUGIN_HANDLE handle,
    const std::string& categoryText, LogRouter& log);

} // namespace tolvane_run
