// The plugin sink. Every call into the plugin is followed by writing the
// tuples it reported, so that the tracking file keeps pace with the output.
#include "plugin_sink.h"

#include <memory>
#include <string>

#include "errors.h"

namespace tolvane_run {

// Each reading is freed as soon as it is written, while what it holds is
// still in cache; freed a whole set later, most of it had to be fetched again.
void Downstream::receive(OUTPUT_HANDLE* handle, ReadingSet* set)
{
    if (!set)
        return;
    auto* self = static_cast<Downstream*>(handle);
    std::unique_ptr<ReadingSet> owned(set);
    std::vector<Reading*>& readings = *set->getAllReadingsPtr();
    if (self->observers) {
        for (PassObserver* observer : *self->observers)
            observer->readingsOut(readings);
    }
    for (Reading*& reading : readings) {
        if (!reading)
            continue;
        self->output.lines().appendReading(*reading, self->numbers);
        self->hinted.left(*reading);
        delete reading;
        reading = nullptr;
    }
    self->readingsOut += readings.size();
    self->output.flushIfFull();
}

PluginSink::PluginSink(
    PluginLibrary& plugin, PLUGIN_HANDLE handle, Downstream& downstream, AssetTracker& tracker, LineFile& tracking)
    : m_plugin(plugin)
    , m_handle(handle)
    , m_downstream(downstream)
    , m_tracker(tracker)
    , m_tracking(tracking)
{
}

void PluginSink::take(std::vector<Reading*>& readings, uint64_t firstLine, uint64_t lastLine)
{
    for (const Reading* reading : readings)
        m_downstream.hinted.handedIn(*reading);
    auto* set = new ReadingSet(&readings);
    readings.clear();
    try {
        m_plugin.ingest(m_handle, set);
    } catch (...) {
        // The set is the plugin's from the call on; its state is unknown now.
        throw Failure("plugin_ingest failed on the readings of lines " + std::to_string(firstLine) + " to "
            + std::to_string(lastLine) + ": " + exceptionText());
    }
    drainTracker();
    m_downstream.output.check();
}

void PluginSink::reconfigure(const std::string& text)
{
    std::string refusal;
    bool refused = false;
    try {
        m_plugin.reconfigure(m_handle, text);
    } catch (...) {
        refusal = exceptionText();
        refused = true;
    }
    drainTracker();
    if (refused)
        throw ReconfigurationRefused(refusal);
}

void PluginSink::idle()
{
    m_downstream.output.flush();
    m_tracking.flush();
}

void PluginSink::finish()
{
    try {
        m_plugin.shutdown(m_handle);
    } catch (...) {
        throw Failure("plugin_shutdown failed: " + exceptionText());
    }
    drainTracker();
    m_downstream.output.close();
    m_tracking.close();
}

void PluginSink::abandon() noexcept
{
    m_downstream.output.flush();
    m_tracking.flush();
    try {
        m_plugin.shutdown(m_handle);
    } catch (...) {
    }
}

SinkCounts PluginSink::counts() const { return { m_downstream.readingsOut, m_downstream.hinted.count() }; }

void PluginSink::drainTracker()
{
    m_tracker.takeTuples(m_taken);
    if (!m_tracking.isOpen())
        return;
    for (const AssetTrackingTuple& tuple : m_taken)
        m_tracking.lines().appendTuple(tuple);
    m_tracking.flushIfFull();
    m_tracking.check();
}

} // namespace tolvane_run
