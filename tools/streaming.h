// The streaming pass: reads the input's lines, hands the readings to the
// plugin in sets of at most --batch, passes a reconfiguration line on once
// the readings before it have gone, writes what the plugin sends on and the
// asset-tracking tuples, shuts the instance down and logs the summary.
// Returns exitRejected when any line was rejected, exitOk otherwise; a
// failure of the plugin or of writing throws Failure after what was written
// already is flushed and the instance is shut down.
#pragma once

#include <cstdint>

#include "asset_tracker.h"
#include "files.h"
#include "log_router.h"
#include "options.h"
#include "plugin_api.h"
#include "plugin_library.h"
#include "reading_set.h"

namespace tolvane_run {

// Output handle for the plugin: writes and frees every set it is given.
struct Downstream {
    LineFile& output;
    uint64_t readingsOut = 0;
    // Of the readings written: the filter adds one datapoint to each reading
    // it hints and nothing else, so this less the datapoints they came with
    // counts the hinted ones.
    uint64_t datapointsOut = 0;

    static void receive(OUTPUT_HANDLE* handle, ReadingSet* set);
};

// Streams `input` through the instance that `handle` names, made by `plugin`
// with `downstream` as its output and `tracker` as the host's asset tracker.
// The summary goes to `log` as the run's result.
int streamReadings(const Options& options, PluginLibrary& plugin, PLUGIN_HANDLE handle, File& input,
    Downstream& downstream, LineFile& tracking, AssetTracker& tracker, LogRouter& log);

} // namespace tolvane_run
