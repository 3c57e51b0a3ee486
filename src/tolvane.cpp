// TolvaneFilter: loading hint rules, matching asset names against their keys,
// building the hint text and handing readings on.
//
// Keys are compiled once per configuration. Keys that are plain names (no
// character with a meaning in the ECMAScript grammar) are compared by
// equality; the rest run in the library's polynomial-time mode, which neither
// recurses per input character nor backtracks exponentially. Keys with a
// back-reference cannot run in that mode and are tried only on names short
// enough for the backtracking matcher. The first key in table order that
// matches an asset name is remembered per name until the rules change.
#include "tolvane.h"

#include <memory>
#include <regex>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "asset_tracker.h"
#include "logger.h"

namespace {

// The backtracking matcher recurses once per character; names up to this
// length stay far from the bottom of an ordinary thread stack.
constexpr size_t backtrackingNameLimit = 4096;
// Remembered outcomes are dropped once their names take this many bytes.
constexpr size_t outcomeBytesLimit = 4u << 20;

constexpr unsigned ruleParseFlags = rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag;

bool isPlainName(const std::string& key) { return key.find_first_of("^$\\.*+?()[]{}|") == std::string::npos; }

}  // namespace

struct TolvaneFilter::CompiledKey {
    enum class Kind { Plain, Polynomial, Backtracking };

    const HintTable::value_type* entry;
    Kind kind;
    std::regex pattern;
    bool warnedTooLong = false;
};

TolvaneFilter::TolvaneFilter(const std::string& filterName, ConfigCategory& config, OUTPUT_HANDLE* outHandle,
                             OUTPUT_STREAM output)
    : BriskenFilter(filterName, config, outHandle, output)
{
    configure();
}

TolvaneFilter::~TolvaneFilter() = default;

bool TolvaneFilter::isValidTopicValue(const std::string& value)
{
    return value.find_first_of("/+#") == std::string::npos;
}

namespace {

// The member's text (up to its first NUL) when it is a string that passes the
// check, nothing otherwise.
bool readMember(const rapidjson::Value& rule, const char* member, bool (*check)(const std::string&),
                std::string& target)
{
    auto found = rule.FindMember(member);
    if (found == rule.MemberEnd() || !found->value.IsString())
        return false;
    std::string text(found->value.GetString());
    if (check && !check(text))
        return false;
    target = std::move(text);
    return true;
}

}  // namespace

void TolvaneFilter::configure()
{
    Logger* logger = Logger::getLogger();
    if (!m_config.itemExists("hints")) {
        logger->info("No 'hints' configuration found for filter '%s'. Using default settings.", m_name.c_str());
        return;
    }

    hintTable.clear();
    try {
        compileKeys();
        std::map<std::string, std::string> entries = m_config.getValueKVList("hints");
        for (const auto& [key, valueText] : entries) {
            try {
                std::regex validation(key, std::regex::ECMAScript);
            } catch (const std::regex_error& error) {
                logger->error("Invalid regular expression for asset name '%s': %s", key.c_str(), error.what());
                continue;
            }

            rapidjson::Document rule;
            rule.Parse<ruleParseFlags>(valueText.c_str());
            if (rule.HasParseError()) {
                logger->error("Error parsing JSON for asset '%s'", key.c_str());
                continue;
            }
            if (!rule.IsObject()) {
                logger->error("Hint value for asset '%s' is not a JSON object", key.c_str());
                continue;
            }

            HintValues hint;
            if (!readMember(rule, "group", isValidTopicValue, hint.group))
                logger->warn("Missing or invalid 'group' value for asset '%s'.", key.c_str());
            if (!readMember(rule, "messageType", nullptr, hint.messageType))
                logger->warn("Missing or invalid 'messageType' value for asset '%s'.", key.c_str());
            if (!readMember(rule, "edgeNode", isValidTopicValue, hint.edgeNode))
                logger->warn("Missing or invalid 'edgeNode' value for asset '%s'.", key.c_str());
            if (!readMember(rule, "device", isValidTopicValue, hint.device))
                logger->warn("Missing or invalid 'device' value for asset '%s'.", key.c_str());

            const HintValues& stored = hintTable[key] = std::move(hint);
            logger->info("Hint for filter '%s' is configured on the asset '%s' with the following values: Group = "
                         "'%s', EdgeNode = '%s', MessageType = '%s', Device = '%s'.",
                         m_name.c_str(), key.c_str(), stored.group.c_str(), stored.edgeNode.c_str(),
                         stored.messageType.c_str(), stored.device.c_str());
        }
        compileKeys();
    } catch (...) {
        // The exception is the caller's; the compiled keys must still describe
        // exactly the entries stored before it.
        compileKeys();
        throw;
    }
}

void TolvaneFilter::compileKeys()
{
    m_keys.clear();
    m_plainKeys.clear();
    m_patternKeys.clear();
    m_outcomes.clear();
    m_outcomeBytes = 0;
    m_keys.reserve(hintTable.size());
    for (const auto& entry : hintTable) {
        const std::string& key = entry.first;
        int32_t position = static_cast<int32_t>(m_keys.size());
        if (isPlainName(key)) {
            m_keys.push_back({&entry, CompiledKey::Kind::Plain, std::regex()});
            m_plainKeys.emplace(key, position);
            continue;
        }
        try {
            m_keys.push_back({&entry, CompiledKey::Kind::Polynomial,
                              std::regex(key, std::regex::ECMAScript | std::regex_constants::__polynomial)});
        } catch (const std::regex_error&) {
            // Only back-references are refused by the polynomial mode.
            m_keys.push_back({&entry, CompiledKey::Kind::Backtracking, std::regex(key, std::regex::ECMAScript)});
        }
        m_patternKeys.push_back(position);
    }
}

void TolvaneFilter::reconfigure(const std::string& newConfig)
{
    Logger::getLogger()->error("New configuration '%s'.", newConfig.c_str());
    setConfig(newConfig);
    configure();
}

bool TolvaneFilter::keyMatches(CompiledKey& key, const std::string& asset)
{
    if (key.kind == CompiledKey::Kind::Backtracking && asset.size() > backtrackingNameLimit) {
        if (!key.warnedTooLong) {
            key.warnedTooLong = true;
            Logger::getLogger()->warn("Asset name of %zu bytes is too long to match against the regular expression "
                                      "'%s', which has a back-reference; names longer than %zu bytes do not match it",
                                      asset.size(), key.entry->first.c_str(), backtrackingNameLimit);
        }
        return false;
    }
    return std::regex_match(asset, key.pattern);
}

int32_t TolvaneFilter::walkKeys(const std::string& asset)
{
    // A plain key equal to the name bounds the walk: only pattern keys before
    // it in table order can still come first.
    int32_t bound = static_cast<int32_t>(m_keys.size());
    auto plain = m_plainKeys.find(asset);
    if (plain != m_plainKeys.end())
        bound = plain->second;
    for (int32_t position : m_patternKeys) {
        if (position >= bound)
            break;
        if (keyMatches(m_keys[position], asset))
            return position;
    }
    return bound < static_cast<int32_t>(m_keys.size()) ? bound : noMatch;
}

int32_t TolvaneFilter::firstMatch(const std::string& asset)
{
    auto known = m_outcomes.find(asset);
    if (known != m_outcomes.end())
        return known->second;
    int32_t position = walkKeys(asset);
    if (asset.size() <= outcomeNameLimit) {
        if (m_outcomes.size() >= outcomeLimit || m_outcomeBytes + asset.size() > outcomeBytesLimit) {
            m_outcomes.clear();
            m_outcomeBytes = 0;
        }
        m_outcomes.emplace(asset, position);
        m_outcomeBytes += asset.size();
    }
    return position;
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
    ingest(readingSet->getAllReadingsPtr(), out);
    delete readingSet;
    ReadingSet* passedOn = new ReadingSet(&out);
    (*m_func)(m_data, passedOn);
}

void TolvaneFilter::ingest(std::vector<Reading*>* in, std::vector<Reading*>& out)
{
    Logger* logger = Logger::getLogger();
    for (Reading* reading : *in) {
        const std::string& asset = reading->getAssetName();
        int32_t position = firstMatch(asset);
        if (position == noMatch) {
            logger->debug("No matching hint found for asset '%s'. Skipping Tolvane creation.", asset.c_str());
        } else {
            const auto& [key, hint] = *m_keys[position].entry;
            logger->debug("Hint for filter '%s' is configured for asset matching regex '%s'. Matched asset: '%s'. "
                          "Creating 'Tolvane' datapoint with the following values: Group = '%s', EdgeNode = '%s', "
                          "Device = '%s'",
                          m_name.c_str(), key.c_str(), asset.c_str(), hint.group.c_str(), hint.edgeNode.c_str(),
                          hint.device.c_str());
            std::string text = buildTolvane(hint, reading);
            DatapointValue value(text);
            auto datapoint = std::make_unique<Datapoint>("Tolvane", value);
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
    if (AssetTracker* tracker = AssetTracker::getAssetTracker())
        tracker->addAssetTrackingTuple(m_name, reading->getAssetName(), "Filter");

    // Values are written as C strings, so each one ends at its first NUL.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("Group");
    writer.String(applyMacros(hint.group, reading).c_str());
    writer.Key("MessageType");
    writer.String(hint.messageType.c_str());
    writer.Key("EdgeNode");
    writer.String(applyMacros(hint.edgeNode, reading).c_str());
    writer.Key("Device");
    writer.String(applyMacros(hint.device, reading).c_str());
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}
