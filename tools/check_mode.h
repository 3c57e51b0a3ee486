// The --check mode: the instance has been made while the log router counted
// the warnings and errors that loading the rules logged. Warns of the
// configuration's mistakes that the plugin loads silently or names unclearly
// (config_check.h),
// prints the rules (key and the four values, one JSON line each, in the
// order the filter tries them) as the filter's own rule loading reads the
// same category, says whether the filter is enabled and how many rules
// loaded, shuts the instance down and tells the status: exitOk when nothing
// was counted, exitFailure otherwise.
#pragma once

#include <string>

#include "log_router.h"
#include "plugin_api.h"
#include "plugin_library.h"
#include "rule_mirror.h"

namespace tolvane_run {

// Ends the check of the instance that `handle` names, made by `plugin`
// whose checked descriptor is `descriptor` from the category that `mirror`
// holds the rules of (null unless the plugin is this build's tolvane), built
// from the configuration file's text `fileText` (empty without one).
// Returns the exit status.
int finishCheck(PluginLibrary& plugin, const PluginDescriptor& descriptor, PLUGIN_HANDLE handle,
    const std::string& fileText, const std::string& categoryText, RuleMirror* mirror, LogRouter& log);

} // namespace tolvane_run
