// The streaming pass. Readings are batched as they arrive, but whatever is
// waiting goes on as soon as the input has nothing more for the moment.
#include "streaming.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "explain.h"
#include "interrupt.h"
#include "jsonl.h"
#include "logger.h"
#include "progress.h"
#include "rule_mirror.h"
#include "run_stats.h"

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
    for (Reading*& reading : readings) {
        if (!reading)
            continue;
        if (self->stats)
            self->stats->readingOut(*reading);
        self->output.lines().appendReading(*reading);
        self->datapointsOut += reading->getReadingData().size();
        delete reading;
        reading = nullptr;
    }
    self->readingsOut += readings.size();
    self->output.flushIfFull();
}

namespace {

// "1 reading in", "2 readings in".
std::string counted(uint64_t count, const char* noun, const char* what)
{
    return std::to_string(count) + " " + noun + (count == 1 ? " " : "s ") + what;
}

class Run {
public:
    Run(const Options& options, PluginLibrary& plugin, PLUGIN_HANDLE handle, Downstream& downstream, LineFile& tracking,
        AssetTracker& tracker, const PassWatchers& watchers)
        : m_options(options)
        , m_plugin(plugin)
        , m_handle(handle)
        , m_downstream(downstream)
        , m_tracking(tracking)
        , m_tracker(tracker)
        , m_watchers(watchers)
        , m_inputLabel(isStandardStream(options.input) ? "-" : options.input)
    {
        m_pending.reserve(std::min<std::size_t>(options.batch, 4096));
    }

    // Reads the whole input; returns the number of rejected lines.
    uint64_t process(File& input)
    {
        Logger* logger = Logger::getLogger();
        LineSource source(
            input.fd(),
            [this] {
                // Nothing more has arrived yet: pass on what is waiting.
                flushBatch();
                m_downstream.output.flush();
                m_tracking.flush();
            },
            [] { return interruption() != 0; });
        LineParser parser;
        std::string_view line;
        uint64_t lineNumber = 0;
        // A signal ends the input where it stands: what was read goes on.
        while (interruption() == 0) {
            LineSource::Result result = source.next(line);
            if (result == LineSource::Result::End)
                break;
            ++lineNumber;
            if (m_watchers.progress)
                m_watchers.progress->lineRead(m_readingsIn);
            if (result == LineSource::Result::TooLong) {
                reject(lineNumber, 1, "longer than " + std::to_string(maxLineBytes >> 20) + " MiB; skipped unread");
                continue;
            }
            if (lineNumber == 1 && line.substr(0, 3) == "\xEF\xBB\xBF")
                line.remove_prefix(3);

            ParsedLine parsed = parser.parse(line);
            switch (parsed.kind) {
            case ParsedLine::Kind::Blank:
                break;
            case ParsedLine::Kind::Reading:
                if (m_watchers.explain) {
                    ++m_readingsIn;
                    m_watchers.explain->reading(*parsed.reading);
                    break;
                }
                if (m_watchers.stats)
                    m_watchers.stats->readingIn(*parsed.reading);
                if (m_pending.empty())
                    m_firstPendingLine = lineNumber;
                m_lastPendingLine = lineNumber;
                m_datapointsIn += parsed.reading->getReadingData().size();
                m_pending.push_back(parsed.reading.release());
                ++m_readingsIn;
                if (m_pending.size() >= m_options.batch)
                    flushBatch();
                break;
            case ParsedLine::Kind::Reconfigure:
                flushBatch();
                if (m_watchers.stats)
                    m_watchers.stats->rulesChanging();
                try {
                    m_plugin.reconfigure(m_handle, parsed.text);
                } catch (...) {
                    reject(lineNumber, 1, "the plugin refused the reconfiguration: " + exceptionText());
                }
                followRules(parsed.text);
                drainTracker();
                break;
            case ParsedLine::Kind::Rejected:
                reject(lineNumber, parsed.column, parsed.text);
                break;
            }
        }
        if (source.error() != 0)
            throw Failure("cannot read input " + input.name() + " after line " + std::to_string(lineNumber) + ": "
                + systemError(source.error()));
        flushBatch();
        if (m_watchers.progress)
            m_watchers.progress->finish();
        logger->debug("End of input after %" PRIu64 " lines", lineNumber);
        return m_rejected;
    }

    void drainTracker()
    {
        m_tracker.takeTuples(m_taken);
        if (!m_tracking.isOpen())
            return;
        for (const AssetTrackingTuple& tuple : m_taken)
            m_tracking.lines().appendTuple(tuple);
        m_tracking.flushIfFull();
        m_tracking.check();
    }

    uint64_t readingsIn() const { return m_readingsIn; }
    // Readings that left the plugin with a datapoint more than they came with.
    uint64_t hinted() const
    {
        uint64_t out = m_downstream.datapointsOut;
        return out > m_datapointsIn ? out - m_datapointsIn : 0;
    }

private:
    // The mirror takes what the plugin took; what the plugin refused, it
    // refuses the same way, and that was reported already.
    void followRules(const std::string& text)
    {
        if (!m_watchers.mirror)
            return;
        try {
            m_watchers.mirror->configure(text);
        } catch (...) {
        }
        if (m_watchers.stats)
            m_watchers.stats->rulesChanged();
    }

    // FILE:LINE:COLUMN: as compilers write it, for editors to jump to.
    void reject(uint64_t lineNumber, std::size_t column, const std::string& message)
    {
        ++m_rejected;
        Logger::getLogger()->error("%s:%" PRIu64 ":%zu: %s", m_inputLabel.c_str(), lineNumber, column, message.c_str());
    }

    void flushBatch()
    {
        if (m_pending.empty())
            return;
        auto* set = new ReadingSet(&m_pending);
        m_pending.clear();
        try {
            m_plugin.ingest(m_handle, set);
        } catch (...) {
            // The set is the plugin's from the call on; its state is unknown now.
            throw Failure("plugin_ingest failed on the readings of lines " + std::to_string(m_firstPendingLine) + " to "
                + std::to_string(m_lastPendingLine) + ": " + exceptionText());
        }
        drainTracker();
        m_downstream.output.check();
    }

    const Options& m_options;
    PluginLibrary& m_plugin;
    PLUGIN_HANDLE m_handle;
    Downstream& m_downstream;
    LineFile& m_tracking;
    AssetTracker& m_tracker;
    const PassWatchers& m_watchers;
    const std::string m_inputLabel; // the input in messages: its path, or "-"
    std::vector<Reading*> m_pending;
    std::vector<AssetTrackingTuple> m_taken;
    uint64_t m_firstPendingLine = 0;
    uint64_t m_lastPendingLine = 0;
    uint64_t m_readingsIn = 0;
    uint64_t m_rejected = 0;
    uint64_t m_datapointsIn = 0;
};

} // namespace

int streamReadings(const Options& options, PluginLibrary& plugin, PLUGIN_HANDLE handle, File& input,
    Downstream& downstream, LineFile& tracking, AssetTracker& tracker, const PassWatchers& watchers, LogRouter& log)
{
    LineFile& output = downstream.output;
    auto started = std::chrono::steady_clock::now();
    Run pass(options, plugin, handle, downstream, tracking, tracker, watchers);
    uint64_t rejected = 0;
    try {
        rejected = pass.process(input);
    } catch (...) {
        // Whatever was written already stays written, and the instance is
        // still released; the first failure is the one reported.
        output.flush();
        tracking.flush();
        try {
            plugin.shutdown(handle);
        } catch (...) {
        }
        throw;
    }
    try {
        plugin.shutdown(handle);
    } catch (...) {
        throw Failure("plugin_shutdown failed: " + exceptionText());
    }
    pass.drainTracker();
    output.close();
    tracking.close();

    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double rate = seconds > 0 ? static_cast<double>(pass.readingsIn()) / seconds : 0.0;
    if (options.summary) {
        char timing[64];
        std::snprintf(timing, sizeof timing, "%.3f s, %.0f readings per second", seconds, rate);
        log.result("Summary: " + counted(pass.readingsIn(), "reading", "in") + ", "
            + counted(downstream.readingsOut, "reading", "out") + ", " + counted(pass.hinted(), "reading", "hinted")
            + ", " + counted(rejected, "line", "rejected") + ", " + timing
            + (interruption() != 0 ? std::string("; interrupted by ") + signalName(interruption()) : ""));
    }
    return rejected > 0 ? exitRejected : exitOk;
}

} // namespace tolvane_run
