// TolvaneFilter: the rules' lifecycle and the pass over readings. Keys are
// compiled and filed once per configuration, the first matching key of each
// asset name is kept until the rules change, and each rule's hint form is
// made once (compiled_rules); hints are written per hinted reading. A
// reading whose expanded hint would break its topic passes on unhinted, with
// a warning (refused_hints).
#include "tolvane.h"

#include <memory>

#include "asset_tracker.h"
#include "compiled_rules.h"
#include "hint_writer.h"
#include "logger.h"
#include "refused_hints.h"
#include "tolvane_names.h"

namespace {

// Made once: each hinted reading's datapoint is named with a copy of it.
const std::string tolvaneName = tolvane_names::datapoint;
// The event each hinted reading reports, made once rather than per reading.
const std::string trackedEvent = "Filter";

} // namespace

TolvaneFilter::TolvaneFilter(
    const std::string& filterName, ConfigCategory& config, OUTPUT_HANDLE* outHandle, OUTPUT_STREAM output)
    : BriskenFilter(filterName, config, outHandle, output)
    , m_rules(std::make_unique<CompiledRules>())
    , m_hintWriter(std::make_unique<HintWriter>())
    , m_refusals(std::make_unique<RefusedHintLog>())
{
    configure();
}

TolvaneFilter::~TolvaneFilter() = default;

void TolvaneFilter::configure() { loadRules(); }

bool TolvaneFilter::loadRules()
{
    m_refusals->clear();
    return m_rules->load(m_config, m_name);
}

const HintTable& TolvaneFilter::getHintTable() const { return m_rules->table(); }

namespace {

// "no rules", "1 rule", "3 rules".
std::string rulesCounted(size_t count)
{
    return count == 0 ? "no rules" : std::to_string(count) + (count == 1 ? " rule" : " rules");
}

// The rules before a reconfiguration stay, for `why`.
void logKept(const std::string& filter, size_t count, const char* why)
{
    if (count == 0)
        Logger::getLogger()->info("Filter '%s' still applies no rules: %s.", filter.c_str(), why);
    else
        Logger::getLogger()->info(
            "Filter '%s' keeps the %s it had: %s.", filter.c_str(), rulesCounted(count).c_str(), why);
}

} // namespace

// Whatever the new configuration did, one line then says which rules apply:
// the new ones, none, or the old ones kept. An exception still passes on as
// it came.
void TolvaneFilter::reconfigure(const std::string& newConfig)
{
    Logger* logger = Logger::getLogger();
    logger->error("New configuration '%s'.", newConfig.c_str());
    const size_t before = m_rules->size();
    try {
        setConfig(newConfig);
    } catch (...) {
        logKept(m_name, before, "the new configuration was refused");
        throw;
    }
    bool loaded;
    try {
        loaded = loadRules();
    } catch (...) {
        logger->info("Filter '%s' now applies %s: loading the rules of the new configuration failed.", m_name.c_str(),
            rulesCounted(m_rules->size()).c_str());
        throw;
    }
    if (!loaded)
        logKept(m_name, before, "the new configuration has no 'hints' item");
    else if (m_rules->size() == 0)
        logger->info("Filter '%s' now applies no rules: the new configuration's 'hints' holds none that loaded.",
            m_name.c_str());
    else
        logger->info("Filter '%s' now applies the %s of the new configuration.", m_name.c_str(),
            rulesCounted(m_rules->size()).c_str());
}

void TolvaneFilter::ingest(ReadingSet* readingSet)
{
    if (!m_enabled) {
        Logger::getLogger()->debug(
            "Filter %s is not enabled, passing the readings set to the next filter or output", m_name.c_str());
        (*m_func)(m_data, readingSet);
        return;
    }
    std::vector<Reading*> out;
    out.reserve(readingSet->getAllReadingsPtr()->size());
    ingest(readingSet->getAllReadingsPtr(), out);
    delete readingSet;
    ReadingSet* passedOn = new ReadingSet(&out);
    (*m_func)(m_data, passedOn);
}

void TolvaneFilter::ingest(std::vector<Reading*>* in, std::vector<Reading*>& out)
{
    Logger* logger = Logger::getLogger();
    // Each name's slots in the match cache and the key index are fetched
    // this many readings before its lookup: the readings between cover a
    // miss to memory, and a longer look-ahead gained nothing.
    constexpr size_t lookahead = 4;
    size_t hashes[lookahead] = {};
    bool repeats[lookahead];
    const size_t count = in->size();
    // Readings of one asset often come in runs: a name equal to the one
    // before it takes that one's answer, with no hash and no lookup.
    auto fetch = [&](size_t at) {
        const std::string& name = (*in)[at]->getAssetName();
        repeats[at % lookahead] = at > 0 && name == (*in)[at - 1]->getAssetName();
        if (!repeats[at % lookahead])
            hashes[at % lookahead] = m_rules->prefetch(name);
    };
    for (size_t i = 0; i < lookahead && i < count; ++i)
        fetch(i);
    int32_t position = CompiledRules::noMatch;
    for (size_t i = 0; i < count; ++i) {
        Reading* reading = (*in)[i];
        const std::string& asset = reading->getAssetName();
        bool repeat = repeats[i % lookahead];
        size_t hash = hashes[i % lookahead];
        if (i + lookahead < count)
            fetch(i + lookahead);
        if (!repeat)
            position = m_rules->firstMatch(asset, hash);
        if (position == CompiledRules::noMatch) {
            logger->debug("No matching hint found for asset '%s'. Skipping Tolvane creation.", asset.c_str());
        } else {
            const HintForm& form = m_rules->form(position);
            logger->debug("Hint for filter '%s' is configured for asset matching regex '%s'. Matched asset: "
                          "'%s'. Creating 'Tolvane' datapoint with the following values: Group = '%s', "
                          "EdgeNode = '%s', Device = '%s'",
                m_name.c_str(), form.key, asset.c_str(), form.group, form.edgeNode, form.device);
            reportAsset(reading);
            HintOutcome outcome = m_rules->writeHint(position, reading, *m_hintWriter);
            if (!outcome.written()) {
                m_refusals->report(m_name, asset, position, form.key, outcome);
                out.push_back(reading);
                continue;
            }
            // The writer's text is copied once, into the value the datapoint takes over.
            auto datapoint
                = std::make_unique<Datapoint>(tolvaneName, DatapointValue(std::string(m_hintWriter->text())));
            const std::string& text = datapoint->getData().getString();
            reading->addDatapoint(datapoint.get());
            datapoint.release();
            logger->debug("Tolvane for plugin '%s' is '%s'", m_name.c_str(), text.c_str());
        }
        out.push_back(reading);
    }
    in->clear();
}

std::string TolvaneFilter::applyMacros(const std::string& text, Reading* reading) const
{
    return reading->substitute(text);
}

std::string TolvaneFilter::buildTolvane(const HintValues& hint, Reading* reading) const
{
    HintForm form(hint);
    reportAsset(reading);
    HintWriter writer;
    // A refused expansion leaves the text empty.
    writer.write(form, reading);
    return std::string(writer.text());
}

// Every hinted reading reports its tuple, before any macro is expanded.
void TolvaneFilter::reportAsset(Reading* reading) const
{
    if (AssetTracker* tracker = AssetTracker::getAssetTracker())
        tracker->addAssetTrackingTuple(m_name, reading->getAssetName(), trackedEvent);
}
