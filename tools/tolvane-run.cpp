// tolvane-run: loads the filter plugin with dlopen as the pipeline host does,
// builds its configuration, and streams JSON Lines readings through it in
// batches. Owns the command line, file handling, batching and the summary;
// the line forms live in jsonl.h.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "asset_tracker.h"
#include "category.h"
#include "check_mode.h"
#include "config_category.h"
#include "errors.h"
#include "files.h"
#include "jsonl.h"
#include "logger.h"
#include "options.h"
#include "plugin_api.h"
#include "plugin_library.h"
#include "reading_set.h"

using namespace tolvane_run;

namespace {

// Output handle for the plugin: writes and frees every set it is given.
// Each reading is freed as soon as it is written, while what it holds is
// still in cache; freed a whole set later, most of it had to be fetched again.
struct Downstream {
    LineFile& output;
    uint64_t readingsOut = 0;

    // Static, so that it can be given to plugin_init as a plain function pointer. The handle is
    // the Downstream address passed along with it, which is what makes the cast below valid.
    static void receive(OUTPUT_HANDLE* handle, ReadingSet* set)
    {
        if (!set)
            return;
        auto* self = static_cast<Downstream*>(handle);
        // Frees the set on every way out, also when writing a reading throws.
        std::unique_ptr<ReadingSet> owned(set);
        std::vector<Reading*>& readings = *set->getAllReadingsPtr();
        // Iterating by reference lets the slot itself be nulled after the delete, so the set,
        // destroyed on return, holds no pointer to a freed reading.
        for (Reading*& reading : readings) {
            if (!reading)
                continue;
            self->output.lines().appendReading(*reading);
            delete reading;
            reading = nullptr;
        }
        self->readingsOut += readings.size();
        self->output.flushIfFull();
    }
};

// Gathers readings into batches, gives them to the plugin and collects the tracking tuples after
// each call. It owns neither plugin nor files: run() shuts the instance down and then calls
// drainTracker() once more.
class Run {
public:
    Run(const Options& options, PluginLibrary& plugin, PLUGIN_HANDLE handle, Downstream& downstream, LineFile& tracking,
        AssetTracker& tracker)
        : m_options(options)
        , m_plugin(plugin)
        , m_handle(handle)
        , m_downstream(downstream)
        , m_tracking(tracking)
        , m_tracker(tracker)
    {
        // Limits only the memory reserved up front; a larger batch still fills up to its full
        // size.
        m_pending.reserve(std::min<std::size_t>(options.batch, 4096));
    }

    // Reads the whole input; returns the number of rejected lines.
    uint64_t process(File& input)
    {
        Logger* logger = Logger::getLogger();
        // The batch goes through the plugin first and the files are flushed after it, so that on a
        // slow live input the results of the latest readings are not left in the buffers.
        LineSource source(input.fd(), [this] {
            // Nothing more has arrived yet: pass on what is waiting.
            flushBatch();
            m_downstream.output.flush();
            m_tracking.flush();
        });
        LineParser parser;
        std::string_view line;
        uint64_t lineNumber = 0;
        for (;;) {
            LineSource::Result result = source.next(line);
            if (result == LineSource::Result::End)
                break;
            // Counted before any line is skipped, so that messages give the line's real place in
            // the input.
            ++lineNumber;
            if (result == LineSource::Result::TooLong) {
                // The shift turns bytes into MiB: 1048576 >> 20 is 1.
                reject(lineNumber, "longer than " + std::to_string(maxLineBytes >> 20) + " MiB; skipped unread");
                continue;
            }
            // A UTF-8 byte order mark would otherwise reach the parser as part of the first line.
            if (lineNumber == 1 && line.substr(0, 3) == "\xEF\xBB\xBF")
                line.remove_prefix(3);

            ParsedLine parsed = parser.parse(line);
            switch (parsed.kind) {
            case ParsedLine::Kind::Blank:
                break;
            case ParsedLine::Kind::Reading:
                if (m_pending.empty())
                    m_firstPendingLine = lineNumber;
                m_lastPendingLine = lineNumber;
                // From here the reading is held by a raw pointer only, until flushBatch puts it in
                // a set.
                m_pending.push_back(parsed.reading.release());
                ++m_readingsIn;
                if (m_pending.size() >= m_options.batch)
                    flushBatch();
                break;
            case ParsedLine::Kind::Reconfigure:
                // The waiting readings were read before the new configuration and must be filtered
                // under the old one.
                flushBatch();
                // Whatever the plugin throws here costs only this line, and the same instance goes
                // on with the next readings; a throw from ingest ends the run instead.
                try {
                    m_plugin.reconfigure(m_handle, parsed.text);
                } catch (...) {
                    reject(lineNumber, "the plugin refused the reconfiguration: " + exceptionText());
                }
                drainTracker();
                break;
            case ParsedLine::Kind::Rejected:
                reject(lineNumber, parsed.text);
                break;
            }
        }
        // Asked only after the loop, since a failed read ends it just as the end of the input
        // does.
        if (source.error() != 0)
            throw Failure("cannot read input " + input.name() + " after line " + std::to_string(lineNumber) + ": "
                + systemError(source.error()));
        // The rest that never filled a batch: 250 readings with a batch of 100 leave 50 for this
        // call.
        flushBatch();
        logger->debug("End of input after %" PRIu64 " lines", lineNumber);
        return m_rejected;
    }

    // Takes what the plugin has reported since the last call. Tuples are counted even without a
    // tracking file, because the summary's hinted figure comes from this count. The sum relies on
    // m_taken holding just the new tuples after takeTuples().
    void drainTracker()
    {
        m_tracker.takeTuples(m_taken);
        m_tuples += m_taken.size();
        if (!m_tracking.isOpen())
            return;
        for (const AssetTrackingTuple& tuple : m_taken)
            m_tracking.lines().appendTuple(tuple);
        m_tracking.flushIfFull();
        m_tracking.check();
    }

    uint64_t readingsIn() const { return m_readingsIn; }
    uint64_t tuples() const { return m_tuples; }

private:
    // Logs and counts without throwing, so reading goes on; a count above zero later makes the
    // exit status exitRejected.
    void reject(uint64_t lineNumber, const std::string& message)
    {
        ++m_rejected;
        Logger::getLogger()->error("line %" PRIu64 ": %s", lineNumber, message.c_str());
    }

    void flushBatch()
    {
        // The idle callback and the end of the input call this whether or not anything waits; the
        // plugin is never given an empty set from here.
        if (m_pending.empty())
            return;
        // The set takes over the pointers, so clear() only forgets them and deletes no reading. It
        // comes before the ingest call, so that m_pending holds nothing the plugin may free.
        auto* set = new ReadingSet(&m_pending);
        m_pending.clear();
        try {
            m_plugin.ingest(m_handle, set);
        } catch (...) {
            // The set is the plugin's from the call on; its state is unknown now.
            throw Failure("plugin_ingest failed on the readings of lines " + std::to_string(m_firstPendingLine) + " to "
                + std::to_string(m_lastPendingLine) + ": " + exceptionText());
        }
        // By now the plugin may have called Downstream::receive, so both the tuples and the state
        // of the output are looked at after each batch.
        drainTracker();
        m_downstream.output.check();
    }

    const Options& m_options;
    PluginLibrary& m_plugin;
    PLUGIN_HANDLE m_handle;
    Downstream& m_downstream;
    LineFile& m_tracking;
    AssetTracker& m_tracker;
    std::vector<Reading*> m_pending;
    // A member rather than a local, so that its storage can be reused from batch to batch.
    std::vector<AssetTrackingTuple> m_taken;
    // The line range named when ingest fails; blank or rejected lines may lie inside it.
    uint64_t m_firstPendingLine = 0;
    uint64_t m_lastPendingLine = 0;
    uint64_t m_readingsIn = 0;
    uint64_t m_rejected = 0;
    uint64_t m_tuples = 0;
};

// Locals are destroyed in reverse order, so the category, tracker and downstream given to or used
// with the plugin go before the library, and the output files last of all.
int run(const Options& options)
{
    Logger* logger = Logger::getLogger();
    logger->setMinLevel(options.logLevel);

    // Every file is opened before anything is loaded, so that a mistyped
    // name is a usage error and nothing has started yet.
    std::string configText;
    if (!options.config.empty())
        configText = readWhole(openForReading(options.config, "configuration file"), options.config);
    File input;
    File outputFile;
    File trackingFile;
    // A check reads no input and writes no output, so these files stay closed.
    if (!options.check) {
        input = openForReading(options.input, "input file");
        outputFile = openForWriting(options.output, "output file");
        if (!options.tracking.empty())
            trackingFile = openForWriting(options.tracking, "tracking file");
    }
    LineFile output(std::move(outputFile));
    LineFile tracking(std::move(trackingFile));

    // Stays null in a streaming run; the tests of this pointer below stand for "checking".
    std::unique_ptr<ProblemCounter> problems;
    if (options.check)
        problems = std::make_unique<ProblemCounter>(options.logLevel);

    PluginLibrary plugin(options.plugin.empty() ? defaultPluginPath() : options.plugin);
    const PluginDescriptor& descriptor = plugin.descriptor();
    logger->debug("Loaded plugin '%s' %s from '%s'", descriptor.name, descriptor.version ? descriptor.version : "",
        plugin.path().c_str());

    std::string categoryText = buildCategory(descriptor.config, options.config, configText);
    logger->debug("Configuration category: %s", categoryText.c_str());
    // Declared outside the try block because plugin_init is given its address further down.
    std::unique_ptr<ConfigCategory> category;
    try {
        category = std::make_unique<ConfigCategory>(descriptor.name, categoryText);
    } catch (const std::exception& error) {
        throw Failure(std::string("the configuration is not a category: ") + error.what());
    }

    AssetTracker tracker;
    Downstream downstream { output };
    PLUGIN_HANDLE handle = nullptr;
    // Counting is on just around plugin_init, so that messages logged while loading the library or
    // building the category are left out.
    if (problems)
        problems->counting(true);
    try {
        handle = plugin.init(category.get(), &downstream, &Downstream::receive);
    } catch (...) {
        throw Failure("plugin_init failed: " + exceptionText());
    }
    if (problems)
        problems->counting(false);
    if (!handle)
        throw Failure("plugin_init returned no filter instance");

    if (options.check)
        return finishCheck(plugin, descriptor, handle, *problems);

    auto started = std::chrono::steady_clock::now();
    Run pass(options, plugin, handle, downstream, tracking, tracker);
    uint64_t rejected = 0;
    try {
        rejected = pass.process(input);
    } catch (...) {
        // Whatever was written already stays written, and the instance is
        // still released; the first failure is the one reported.
        output.flush();
        tracking.flush();
        // A second failure is swallowed here; once this inner handler is done, the bare throw
        // below rethrows the first one.
        try {
            plugin.shutdown(handle);
        } catch (...) {
        }
        throw;
    }
    // The outputs stay open until this returns, since the plugin can still call
    // Downstream::receive while shutting down.
    try {
        plugin.shutdown(handle);
    } catch (...) {
        throw Failure("plugin_shutdown failed: " + exceptionText());
    }
    // Picks up tuples reported during shutdown, before the tracking file is closed and the count
    // goes into the summary.
    pass.drainTracker();
    output.close();
    tracking.close();

    // Covers reading, shutdown and closing the files. 5000 readings in 0.25 s give a rate of
    // 20000; a measured time of zero gives 0 instead of a division by zero.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double rate = seconds > 0 ? static_cast<double>(pass.readingsIn()) / seconds : 0.0;
    logger->info("Summary: %" PRIu64 " readings in, %" PRIu64 " readings out, %" PRIu64 " readings hinted, %" PRIu64
                 " lines rejected, %.3f s, %.0f readings per second",
        pass.readingsIn(), downstream.readingsOut, pass.tuples(), rejected, seconds, rate);
    return rejected > 0 ? exitRejected : exitOk;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    try {
        // False means the command line asked for nothing to be run, which counts as success.
        if (!parseOptions(argc, argv, options))
            return exitOk;
        return run(options);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "tolvane-run: %s\nTry 'tolvane-run --help' for more information.\n", error.what());
        return exitUsage;
    } catch (const Failure& error) {
        Logger::getLogger()->error("%s", error.what());
        return exitFailure;
    } catch (const std::exception& error) {
        Logger::getLogger()->error("%s", error.what());
        return exitFailure;
    }
}
