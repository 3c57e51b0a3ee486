// One run of tolvane-run from parsed options to exit status: opens every file
// first (a name that cannot be used is a UsageError before anything loads),
// loads the plugin, builds its category, makes the filter instance and hands
// it to the --check mode or to the streaming pass. Failures throw.
#pragma once

#include "options.h"

namespace tolvane_run {

int runSession(const Options& options);

} // namespace tolvane_run
