// Rule loading: the "hints" kvlist of a configuration category into a hint
// table, with every loading message.
//
// Entries are taken in ascending byte order of their keys. A key that the
// regular-expression library cannot be trusted with, or that does not
// compile, is logged as an error and skipped; so is a value that is not a
// JSON object. Each member that is missing, not a string, not well-formed
// UTF-8, or (for group, edgeNode and device) holds "/", "+" or "#" is logged
// as a warning and left empty, and so is each value without a macro that
// makes the topic longer than MQTT allows; the rule is stored all the same,
// and an info line names its values.
//
// Only a key's refusal is caught; any other exception passes on, leaving the
// table with the entries stored before it.
#pragma once

#include <string>

#include "config_category.h"
#include "key_matcher.h"
#include "tolvane.h"

// True when the value holds none of the characters "/", "+" and "#", which
// would change the topic a value names (a level separator, two wildcards),
// and is well-formed UTF-8, as every MQTT topic is.
bool isValidTopicValue(const std::string& value);

// Returns false, logging so and leaving the table as it was, when the
// category has no "hints" item. Otherwise starts the table and `matchers`
// anew and loads them: each stored rule with its key's matcher, so that every
// key is read and compiled once. The table's order of keys then depends on
// the entries alone, not on the tables loaded before.
bool loadRules(const ConfigCategory& config, const std::string& filterName, HintTable& table, LoadedMatchers& matchers);
