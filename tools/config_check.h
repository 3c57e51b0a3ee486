// Mistakes that a configuration loads with, without any message from the
// plugin, and that leave the filter doing less than the operator meant: an
// item or member name the plugin does not read (a typo), an "enable" value
// that is neither true nor false, a rule member the rule format does not
// have, a messageType outside the options the default configuration lists.
// Each mistake is one sentence that names the item, member or key, says
// what is wrong and, where a known name is close, the likely fix.
#pragma once

#include <string>
#include <vector>

namespace tolvane_run {

// `defaults` is the plugin's default configuration, `category` the
// document handed to the plugin (the defaults with the configuration file
// merged in); both are JSON objects of items.
std::vector<std::string> configurationMistakes(const std::string& defaults, const std::string& category);

// The known name closest to `name` (by edits, ignoring case first), or
// empty when none is within two edits.
std::string closestName(const std::string& name, const std::vector<std::string>& known);

} // namespace tolvane_run
