// Runs the runner's session. The filter instance is made the same way for
// --check and for streaming, so that a check sees what a run would load.
#include "session.h"

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "asset_tracker.h"
#include "category.h"
#include "check_mode.h"
#include "config_category.h"
#include "config_check.h"
#include "errors.h"
#include "explain.h"
#include "files.h"
#include "interrupt.h"
#include "log_router.h"
#include "logger.h"
#include "plugin_library.h"
#include "plugin_sink.h"
#include "progress.h"
#include "rule_mirror.h"
#include "run_stats.h"
#include "streaming.h"
#include "tolvane_names.h"

namespace tolvane_run {

int runSession(const Options& options)
{
    const auto started = std::chrono::steady_clock::now();
    Logger* logger = Logger::getLogger();

    // From here on, a signal stops a run cleanly instead of killing it.
    if (!options.check)
        catchInterrupts();
    // A file written may be no other file of the run, so that no run
    // truncates its own input; this is checked before anything is opened.
    if (!options.check) {
        std::vector<NamedFile> named { { "--input", options.input, false }, { "--output", options.output, true } };
        if (!options.config.empty())
            named.push_back({ "--config", options.config, false });
        if (!options.plugin.empty())
            named.push_back({ "--plugin", options.plugin, false });
        if (!options.tracking.empty())
            named.push_back({ "--tracking", options.tracking, true });
        if (!options.stats.empty())
            named.push_back({ "--stats", options.stats, true });
        refuseSameFiles(named);
    }
    // Every file is opened before anything is loaded, so that a mistyped
    // name is a usage error and nothing has started yet. Outputs are opened
    // without a byte changed; they are emptied only once the run starts.
    std::string configText;
    if (!options.config.empty())
        configText = readWhole(openForReading(options.config, "configuration file"), options.config);
    File input;
    File outputFile;
    File trackingFile;
    WholeFile statsFile;
    if (!options.check) {
        input = openForReading(options.input, "input file");
        outputFile = openForWriting(options.output, "output file");
        if (!options.tracking.empty())
            trackingFile = openForWriting(options.tracking, "tracking file");
        if (!options.stats.empty())
            statsFile = WholeFile(options.stats, "statistics file");
    }
    int outputFd = outputFile.isOpen() ? outputFile.fd() : -1;
    LineFile output(std::move(outputFile), options.explain ? "lines" : "readings");
    LineFile tracking(std::move(trackingFile), "tuples");

    LogRouter log(options.logLevel, options.check);

    PluginLibrary plugin(options.plugin.empty() ? defaultPluginPath() : options.plugin);
    const PluginDescriptor& descriptor = plugin.descriptor();
    logger->debug("Loaded plugin '%s' %s from '%s'", descriptor.name, descriptor.version ? descriptor.version : "",
        plugin.path().c_str());

    std::string categoryText = buildCategory(descriptor.config, options.config, configText);
    logger->debug("Configuration category: %s", categoryText.c_str());
    std::unique_ptr<ConfigCategory> category;
    try {
        category = std::make_unique<ConfigCategory>(descriptor.name, categoryText);
    } catch (const std::exception& error) {
        throw Failure(std::string("the configuration is not a category: ") + error.what());
    }

    // The runner's one compiled copy of the rules, beside the plugin's own:
    // --check, --explain and --stats read the rules with it, and so does the
    // check of mistakes then. A plain run makes none, and reads the
    // configuration's text for its mistakes on a thread of its own while the
    // plugin loads, so that it starts in about the time that load takes.
    const bool mirrored
        = (options.check || options.explain || !options.stats.empty()) && RuleMirror::mirrors(descriptor);
    std::future<std::vector<std::string>> textMistakes;
    if (!mirrored && !options.check)
        textMistakes = std::async(std::launch::async,
            [&] { return configurationMistakes(descriptor.config, configText, categoryText, nullptr); });

    AssetTracker tracker;
    Downstream downstream { output };
    PLUGIN_HANDLE handle = nullptr;
    log.counting(options.check);
    try {
        handle = plugin.init(category.get(), &downstream, &Downstream::receive);
    } catch (...) {
        throw Failure("plugin_init failed: " + exceptionText());
    }
    log.counting(false);
    if (!handle)
        throw Failure("plugin_init returned no filter instance");

    // Explaining, the mirror is the only one to try the keys, and gives the
    // matchers' warnings.
    std::unique_ptr<RuleMirror> mirror;
    if (mirrored) {
        mirror = std::make_unique<RuleMirror>(log, !options.explain);
        mirror->configure(categoryText);
    }
    if (options.check)
        return finishCheck(plugin, descriptor, handle, configText, categoryText, mirror.get(), log);
    // A run warns once, as its rules load, of what --check would warn of
    // (config_check.h).
    if (textMistakes.valid())
        logMistakes(textMistakes.get());
    else
        warnOfMistakes(descriptor, configText, categoryText, mirror.get());

    // --explain and --stats read the rules beside the plugin, as it does;
    // the mirror is told of every reconfiguration before those who read it.
    PluginSink pluginSink(plugin, handle, downstream, tracker, tracking);
    ReadingSink* sink = &pluginSink;
    PassObservers observers;
    std::unique_ptr<Explainer> explainer;
    std::unique_ptr<RunStats> stats;
    if (options.explain || !options.stats.empty()) {
        if (!mirror) {
            plugin.shutdown(handle);
            throw Failure(std::string("--") + (options.explain ? "explain" : "stats") + " reads the rules of "
                + tolvane_names::plugin + " " + TOLVANE_VERSION + " only, not those of plugin '" + descriptor.name
                + "' " + (descriptor.version ? descriptor.version : ""));
        }
        observers.push_back(mirror.get());
        if (options.explain) {
            explainer = std::make_unique<Explainer>(*mirror, output, pluginSink);
            sink = explainer.get();
        } else {
            stats = std::make_unique<RunStats>(*mirror, downstream.hinted);
            observers.push_back(stats.get());
        }
    }
    // Loaded and started: from here on the run writes its outputs.
    if (int signal = interruption()) {
        plugin.shutdown(handle);
        log.result(std::string("Interrupted by ") + signalName(signal) + " before the first line was read");
        return interruptedStatus(signal);
    }
    try {
        output.startWriting();
        tracking.startWriting();
    } catch (...) {
        plugin.shutdown(handle);
        throw;
    }
    Progress progress(options.progress, input, outputFd, log);
    if (progress.active())
        observers.push_back(&progress);
    downstream.observers = &observers;
    // Readings written out take their numbers' texts as they came.
    NumberTexts numbers;
    if (!explainer)
        downstream.numbers = &numbers;

    // The explainer takes each reading as it is read, so that its warnings
    // and the messages of the lines around it come in the input's order.
    Pass pass { input, isStandardStream(options.input) ? "-" : options.input, explainer ? 1 : options.batch,
        options.summary, *sink, observers, log, started, downstream.numbers };
    int status = streamReadings(pass);
    if (stats) {
        statsFile.commit(stats->report());
    }
    if (int signal = interruption())
        return interruptedStatus(signal);
    return explainer ? explainer->exitStatus(status) : status;
}

} // namespace tolvane_run
