// The configuration check of capture references ("$1" in a topic value,
// capture_references.h): a reference that no group of the rule's key
// answers stays as written, which is seldom what was meant. Read off the
// rules as the filter holds them, so that the groups counted are the key's.
#pragma once

#include <string>
#include <vector>

#include "rule_mirror.h"

namespace tolvane_run {

// Adds one sentence per value holding such a reference to `mistakes`.
void checkCaptureReferences(const RuleMirror& mirror, std::vector<std::string>& mistakes);

} // namespace tolvane_run
