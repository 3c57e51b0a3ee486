// One run of tolvane-run from parsed options to exit status: refuses a file
// written that is another file of the run, opens every file first (a name
// that cannot be used is a UsageError before anything loads), loads the
// plugin, builds its category and makes the filter instance, and only then
// empties the outputs and hands the instance to the streaming pass (or to
// the --check mode). A failure before that changes no file. Failures throw.
#pragma once

#include "options.h"

namespace tolvane_run {

int runSession(const Options& options);

} // namespace tolvane_run
