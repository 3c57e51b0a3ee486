// The streaming pass: reads the input's lines, hands the readings to the
// plugin in sets of at most --batch, passes a reconfiguration line on once
// the readings before it have gone, writes what the plugin sends on and the
// asset-tracking tuples, shuts the instance down and logs the summary.
// A signal (interrupt.h) ends the input early: the readings read still go
// on, everything is written and the summary says so. Returns exitRejected
// when any line was rejected, exitOk otherwise; a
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

class Explainer;
class Progress;
class RuleMirror;
class RunStats;

// What follows the pass besides the plugin; each is optional.
struct PassWatchers {
    RuleMirror* mirror = nullptr; // given every reconfiguration the plugin is given
    RunStats* stats = nullptr; // counts the readings handed to the plugin
    Explainer* explain = nullptr; // takes the readings instead of the plugin
    Progress* progress = nullptr; // told of every line read
};

// Output handle for the plugin: writes and frees every set it is given.
struct Downstream {
    LineFile& output;
    uint64_t readingsOut = 0;
    // Of the readings written: the filter adds one datapoint to each reading
    // it hints and nothing else, so this less the datapoints they came with
    // counts the hinted ones.
    uint64_t datapointsOut = 0;
    RunStats* stats = nullptr; // counts every reading that leaves the plugin

    static void receive(OUTPUT_HANDLE* handle, ReadingSet* set);
};

// Streams `input` through the instance that `handle` names, made by `plugin`
// with `downstream` as its output and `tracker` as the host's asset tracker.
// The summary goes to `log` as the run's result.
int streamReadings(const Options& options, PluginLibrary& plugin, PLUGIN_HANDLE handle, File& input,
    Downstream& downstream, LineFile& tracking, AssetTracker& tracker, const PassWatchers& watchers, LogRouter& log);

} // namespace tolvane_run
