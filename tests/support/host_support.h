// Test support that needs only the host stand-in: log capture, an output
// collector, readings with datapoints, and the expected texts of the
// filter's messages; configuration categories come from category_document.h.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "asset_tracker.h"
#include "category_document.h"
#include "config_category.h"
#include "filter.h"
#include "log_line.h"
#include "logger.h"
#include "reading.h"
#include "reading_set.h"

namespace harness {

// Gives tests both sides of a comparison: what the code under test logged and sent on, and what it
// was expected to. LogCapture hooks the process-wide logger and stores messages as LogLine values;
// the builders in expect return LogLine values too, so a test compares level and text exactly with
// operator==. On the data side, makeReading builds input readings, OutputCollector::receive takes
// the sets that come out, and tolvanes extracts the added texts for comparison with hintText.
struct LogLine {
    Logger::Level level;
    std::string message;
    bool operator==(const LogLine& other) const { return level == other.level && message == other.message; }
};

// Lets a failed comparison print the line readably, level name first; it sits in LogLine's
// namespace so that argument-dependent lookup finds it.
inline std::ostream& operator<<(std::ostream& out, const LogLine& line)
{
    return out << Logger::levelName(line.level) << ": " << line.message;
}

// Captures every message at or above the given level while alive.
class LogCapture {
public:
    // The old level is read before the new one is set, so that the destructor can put it back.
    // Captures must not overlap: the destructor sets the sink to null, not to an earlier capture's
    // sink.
    explicit LogCapture(Logger::Level level = Logger::Level::Debug)
    {
        Logger* logger = Logger::getLogger();
        m_previousLevel = logger->getMinLevel();
        logger->setMinLevel(level);
        // The sink holds `this`, so the capture must stay at its address while installed. The lock
        // covers messages logged from other threads while a test reads or clears the lines.
        logger->setSink([this](Logger::Level lineLevel, const std::string& message) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back({ lineLevel, message });
        });
    }
    ~LogCapture()
    {
        // The sink goes first, while the mutex and the lines it writes to still exist.
        Logger::getLogger()->setSink(nullptr);
        Logger::getLogger()->setMinLevel(m_previousLevel);
    }
    // A copy would not be the object the sink points to, and its destructor would end the
    // original's capture early. Deleting the copy operations also rules out moves.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy made under the lock, so a test can walk the result while logging goes on.
    std::vector<LogLine> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Drops what was captured so far; the sink and level stay, so a test can look at one step
    // alone.
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
    Logger::Level m_previousLevel;
};

// Output handle for the plugin: owns every set it receives.
struct OutputCollector {
    // Frees the sets when the collector goes; pointers in `received` are valid to follow only as
    // long as their set is still held here.
    std::vector<std::unique_ptr<ReadingSet>> sets;
    std::vector<ReadingSet*> received; // the pointers as they arrived

    // Static, so it can be passed as the plugin's plain output callback; the collector comes back
    // through the handle. The cast is unchecked: the handle given to plugin_init must be the
    // address of an OutputCollector.
    static void receive(OUTPUT_HANDLE* handle, ReadingSet* set)
    {
        auto* self = static_cast<OutputCollector*>(handle);
        self->received.push_back(set);
        self->sets.emplace_back(set);
    }
};

using DatapointInit = std::variant<std::string, int64_t, double>;

// The caller owns the returned reading until it hands it on, for instance in the vector given to
// FilterInstance::ingest. Datapoints are added in the order listed.
inline Reading* makeReading(
    const std::string& asset, const std::vector<std::pair<std::string, DatapointInit>>& datapoints = {})
{
    auto reading = std::make_unique<Reading>(asset);
    for (const auto& [name, init] : datapoints) {
        std::unique_ptr<Datapoint> datapoint;
        if (const auto* text = std::get_if<std::string>(&init))
            datapoint = std::make_unique<Datapoint>(name, DatapointValue(*text));
        else if (const auto* integer = std::get_if<int64_t>(&init))
            datapoint = std::make_unique<Datapoint>(name, DatapointValue(*integer));
        else
            datapoint = std::make_unique<Datapoint>(name, DatapointValue(std::get<double>(init)));
        // Ownership passes to the reading here; until then the unique_ptr frees the datapoint if
        // something throws.
        reading->addDatapoint(datapoint.release());
    }
    return reading.release();
}

// The string values of the reading's "Tolvane" datapoints, in order.
inline std::vector<std::string> tolvanes(const Reading& reading)
{
    // A "Tolvane" datapoint that is not a string is passed over, so an empty result means no
    // string one, and duplicates each give an entry.
    std::vector<std::string> values;
    for (const Datapoint* datapoint : reading.getReadingData()) {
        if (datapoint->getName() == "Tolvane" && datapoint->getData().getType() == DatapointValue::T_STRING)
            values.push_back(datapoint->getData().getString());
    }
    return values;
}

// The hint text as the plugin writes it, for values that need no escaping.
inline std::string hintText(
    const std::string& group, const std::string& messageType, const std::string& edgeNode, const std::string& device)
{
    // Member order counts, since the text is compared as a whole: Group, MessageType, EdgeNode,
    // Device. A quote or backslash in a value would go in unescaped and break the JSON.
    return "{\"Group\":\"" + group + "\",\"MessageType\":\"" + messageType + "\",\"EdgeNode\":\"" + edgeNode
        + "\",\"Device\":\"" + device + "\"}";
}

// The regular-expression library's own description of why a key fails.
inline std::string regexErrorText(const std::string& key)
{
    // The wording of what() differs between standard libraries, so it is obtained by compiling the
    // key here instead of being spelled out.
    try {
        std::regex compiled(key, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
        return error.what();
    }
    // Reached only when the key is valid, so a test that wrongly expects an error shows this text
    // in its mismatch.
    return "(compiles)";
}

// Expected messages of rule loading and of the reading pass.
namespace expect {

// Takes edgeNode before messageType, the reverse of hintText and ruleValue; all are strings, so a
// swap still compiles.
inline LogLine loaded(const std::string& key, const std::string& group, const std::string& edgeNode,
    const std::string& messageType, const std::string& device, const std::string& filter = "tolvane")
{
    return { Logger::Level::Info,
        "Hint for filter '" + filter + "' is configured on the asset '" + key + "' with the following values: Group = '"
            + group + "', EdgeNode = '" + edgeNode + "', MessageType = '" + messageType + "', Device = '" + device
            + "'." };
}

inline LogLine badMember(const std::string& member, const std::string& key)
{
    return { Logger::Level::Warn, "Missing or invalid '" + member + "' value for asset '" + key + "'." };
}

inline LogLine badKey(const std::string& key)
{
    return { Logger::Level::Error, "Invalid regular expression for asset name '" + key + "': " + regexErrorText(key) };
}

inline LogLine unparsable(const std::string& key)
{
    return { Logger::Level::Error, "Error parsing JSON for asset '" + key + "'" };
}

// For a value that parses but is another kind of JSON, such as a number; text that does not parse
// gives unparsable instead.
inline LogLine notObject(const std::string& key)
{
    return { Logger::Level::Error, "Hint value for asset '" + key + "' is not a JSON object" };
}

inline LogLine noHints(const std::string& filter = "tolvane")
{
    return { Logger::Level::Info,
        "No 'hints' configuration found for filter '" + filter + "'. Using default settings." };
}

inline LogLine newConfiguration(const std::string& text)
{
    return { Logger::Level::Error, "New configuration '" + text + "'." };
}

// The line after a reconfiguration that says which rules apply, from what
// follows the filter's name: "keeps the 2 rules it had: ...".
inline LogLine rulesInForce(const std::string& what, const std::string& filter = "tolvane")
{
    return { Logger::Level::Info, "Filter '" + filter + "' " + what };
}

inline LogLine disabled(const std::string& filter = "tolvane")
{
    return { Logger::Level::Debug,
        "Filter " + filter + " is not enabled, passing the readings set to the next filter or output" };
}

// Has no messageType parameter because this message leaves that value out.
inline LogLine matched(const std::string& key, const std::string& asset, const std::string& group,
    const std::string& edgeNode, const std::string& device, const std::string& filter = "tolvane")
{
    return { Logger::Level::Debug,
        "Hint for filter '" + filter + "' is configured for asset matching regex '" + key + "'. Matched asset: '"
            + asset + "'. Creating 'Tolvane' datapoint with the following values: Group = '" + group + "', EdgeNode = '"
            + edgeNode + "', Device = '" + device + "'" };
}

inline LogLine tagged(const std::string& text, const std::string& filter = "tolvane")
{
    return { Logger::Level::Debug, "Tolvane for plugin '" + filter + "' is '" + text + "'" };
}

// A key with a back-reference passed over for a name beyond its bound.
inline LogLine tooLongForBackReference(size_t nameBytes, const std::string& key)
{
    // The count is in bytes, not characters: "é" in UTF-8 adds two. By the stated bound, 4097 is
    // the smallest length that belongs here.
    return { Logger::Level::Warn,
        "Asset name of " + std::to_string(nameBytes) + " bytes is too long to match against the regular expression '"
            + key + "', which has a back-reference; names longer than 4096 bytes do not match it" };
}

inline LogLine unmatched(const std::string& asset)
{
    return { Logger::Level::Debug, "No matching hint found for asset '" + asset + "'. Skipping Tolvane creation." };
}

// A text as the refused-hint warning quotes it: log_line.h's quoting, cut
// past 200 bytes (its own cases are pinned in refused_hints_test).
inline std::string quoted(const std::string& text) { return log_line::quoted(text, 200); }

// Why a refused hint's field is refused, as the warning says it.
inline const std::string breaksTopic = "holds '/', '+', '#' or NUL once its macros are expanded";
inline const std::string notUtf8 = "is not well-formed UTF-8 once its macros are expanded, as every MQTT topic must be";
inline const std::string tooLong
    = "makes the topic longer than 65535 bytes, the most an MQTT topic may hold, once its macros are expanded";
inline const std::string deviceSessionTooLong = "makes the topics of its device's DBIRTH and DDEATH longer than 65535 "
                                                "bytes, the most an MQTT topic may hold, once its macros are expanded";
inline const std::string nodeSessionTooLong = "makes the topics of its edge node's NBIRTH and NDEATH longer than 65535 "
                                              "bytes, the most an MQTT topic may hold, once its macros are expanded";

// `field` is the hint's name for it: "Group", "EdgeNode" or "Device".
inline LogLine refusedFor(const std::string& why, const std::string& asset, const std::string& key,
    const std::string& field, const std::string& value, const std::string& filter = "tolvane")
{
    // Asset, key and value go through quoted(), so long ones appear cut; the filter and field
    // names go in as they are.
    return { Logger::Level::Warn,
        "Hint for filter '" + filter + "' not created for asset " + quoted(asset) + " (key " + quoted(key)
            + "): " + field + " " + quoted(value) + " " + why };
}

// Shorthand for the breaksTopic reason, as for a value "a/b"; the other reasons go through
// refusedFor directly.
inline LogLine refused(const std::string& asset, const std::string& key, const std::string& field,
    const std::string& value, const std::string& filter = "tolvane")
{
    return refusedFor(breaksTopic, asset, key, field, value, filter);
}

inline LogLine refusalsSilenced(const std::string& filter = "tolvane")
{
    // The 100 is part of the literal text, so it has to change together with the filter's limit.
    return { Logger::Level::Warn,
        "Hints for filter '" + filter
            + "' not created: 100 warnings logged, further ones are not logged until the filter is configured again" };
}

} // namespace expect

} // namespace harness
