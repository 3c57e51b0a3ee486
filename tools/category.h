// The configuration category the runner hands to plugin_init: the plugin's
// default document with the configuration file's items merged in, as compact
// JSON. A document that is not a JSON object, nests deeper than
// maxDocumentDepth, has anything but white space after it (behind a NUL
// byte too) or has an item that is not an object is a Failure whose message
// says where.
#pragma once

#include <cstddef>
#include <string>

namespace tolvane_run {

// Each configuration item's members replace the same-named members of the
// default item, and items the default lacks are added. An empty `configPath`
// means there is no configuration file, and the defaults stand.
std::string buildCategory(const char* defaults, const std::string& configPath, const std::string& configText);

// Where a byte offset lies in a text, as these errors say it: "line L, column C",
// both counted from 1.
std::string textPosition(const std::string& text, std::size_t offset);

} // namespace tolvane_run
