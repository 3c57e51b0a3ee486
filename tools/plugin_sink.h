// The plugin as the pass's sink: sets of readings go to the filter instance
// through plugin_ingest, reconfigurations through plugin_reconfigure, and
// the end of the pass shuts the instance down. What the plugin sends on
// comes back through Downstream, its output handle, which writes it; the
// asset-tracking tuples the plugin reports are written after each call.
// A failure of the plugin or of writing throws Failure (errors.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "asset_tracker.h"
#include "files.h"
#include "hinted_readings.h"
#include "number_texts.h"
#include "pass.h"
#include "plugin_api.h"
#include "plugin_library.h"
#include "reading_set.h"

namespace tolvane_run {

// Output handle for the plugin: writes and frees every set it is given,
// after telling the observers of it.
struct Downstream {
    LineFile& output;
    const PassObservers* observers = nullptr; // told of every set, when given
    NumberTexts* numbers = nullptr; // the texts of numbers passed through as written, when given
    uint64_t readingsOut = 0;
    HintedReadings hinted {}; // of the readings handed to the plugin and written

    static void receive(OUTPUT_HANDLE* handle, ReadingSet* set);
};

class PluginSink : public ReadingSink {
public:
    // The instance `handle`, made by `plugin` with `downstream` as its
    // output and `tracker` as the host's asset tracker; the tuples go to
    // `tracking`.
    PluginSink(
        PluginLibrary& plugin, PLUGIN_HANDLE handle, Downstream& downstream, AssetTracker& tracker, LineFile& tracking);

    void take(std::vector<Reading*>& readings, uint64_t firstLine, uint64_t lastLine) override;
    void reconfigure(const std::string& text) override;
    void idle() override;
    void finish() override;
    void abandon() noexcept override;
    SinkCounts counts() const override;

private:
    void drainTracker();

    PluginLibrary& m_plugin;
    PLUGIN_HANDLE m_handle;
    Downstream& m_downstream;
    AssetTracker& m_tracker;
    LineFile& m_tracking;
    std::vector<AssetTrackingTuple> m_taken;
};

} // namespace tolvane_run
