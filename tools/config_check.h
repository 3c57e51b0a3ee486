// Mistakes that a configuration loads with, without any message from the
// plugin or with one that does not say what is wrong, and that leave the
// filter doing something else than the operator meant:
// - an item or member name the plugin does not read (a typo), an item or
//   member given twice in the configuration file (the last applies), a rule
//   key given twice in "hints" (the first applies);
// - an "enable" value that is neither true nor false, a filter that is not
//   enabled but has rules, or whose "enable" is missing;
// - a rule key written as a file glob ("pump*", "plant*.line*", "tank-??"),
//   with white space at either end, or a plain name that a key the filter
//   tries before it also matches (so it never applies);
// - a rule text that is not valid JSON (with the parser's position), a rule
//   member the rule format does not have or given twice, a messageType
//   outside the options the default configuration lists, a group, edgeNode
//   or device holding a character a topic part may not hold or a macro
//   without a fallback, a rule whose four values are empty.
// Each mistake is one sentence that names the item, member or key, says
// what is wrong and, where one is known, the likely fix. Both --check and a
// normal run warn of them, once, as the rules load.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "log_router.h"
#include "plugin_api.h"
#include "rule_mirror.h"

namespace tolvane_run {

// `defaults` is the plugin's default configuration, `fileText` the
// configuration file's text (empty without one), `category` the document
// handed to the plugin (the defaults with the file merged in); the two
// documents are JSON objects of items, the file's text has been checked by
// buildCategory. `mirror`, when given, holds the category's rules as the
// filter tries them; without it the mistakes that depend on that order are
// not looked for.
std::vector<std::string> configurationMistakes(
    const std::string& defaults, const std::string& fileText, const std::string& category, RuleMirror* mirror);

// Logs each mistake as a warning "Check: ..."; returns how many.
std::size_t logMistakes(const std::vector<std::string>& mistakes);

// Logs each mistake of the configuration as a warning "Check: ...", with
// the rules of `mirror`, configured from `category`, where the runner holds
// them (null: the mistakes that take the rules' order are not looked for).
// Returns how many were logged.
std::size_t warnOfMistakes(
    const PluginDescriptor& descriptor, const std::string& fileText, const std::string& category, RuleMirror* mirror);

// The known name closest to `name` (by edits, ignoring case first), or
// empty when none is within two edits.
std::string closestName(const std::string& name, const std::vector<std::string>& known);

} // namespace tolvane_run
