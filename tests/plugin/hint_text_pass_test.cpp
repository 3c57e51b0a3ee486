// Hint texts as they come out of the loaded plugin: from the configured rule
// through loading, matching and construction to the "Tolvane" datapoint.
#include <gtest/gtest.h>

#include "plugin_harness.h"

namespace {

using harness::categoryText;
using harness::FilterInstance;
using harness::LogCapture;
using harness::LogLine;
using harness::makeReading;
using harness::ruleValue;
using harness::tolvanes;
namespace expect = harness::expect;

TEST(HintTextThroughThePass, ConfiguredValuesBecomeTheseBytes)
{
    const struct {
        const char* name;
        std::string rule; // the rule value text
        std::string hint; // the expected hint for the asset "pump7" with datapoint n = 3
    } cases[] = {
        { "worked example", ruleValue("g1", "DDATA", "e1", "d1"),
            R"({"Group":"g1","MessageType":"DDATA","EdgeNode":"e1","Device":"d1"})" },
        { "all empty", ruleValue("", "", "", ""), R"({"Group":"","MessageType":"","EdgeNode":"","Device":""})" },
        { "defaulted members", "{}", R"({"Group":"","MessageType":"","EdgeNode":"","Device":""})" },
        { "macros in all but the message type", ruleValue("${ASSET}", "${ASSET}", "n${n}", "${x:-none}"),
            R"({"Group":"pump7","MessageType":"${ASSET}","EdgeNode":"n3","Device":"none"})" },
        { "escapes", ruleValue("q\"b\\", "\t\n\r\b\f", "\x01\x1b\x1f", "\x7f\xc3\xa9\xf4\x8f\xbf\xbf"),
            "{\"Group\":\"q\\\"b\\\\\",\"MessageType\":\"\\t\\n\\r\\b\\f\",\"EdgeNode\":\"\\u0001\\u001B\\u001F\","
            "\"Device\":\"\x7f\xc3\xa9\xf4\x8f\xbf\xbf\"}" },
        { "NUL cuts at loading", R"({"group":"a\u0000b","messageType":"m\u0000","edgeNode":"","device":"d"})",
            R"({"Group":"a","MessageType":"m","EdgeNode":"","Device":"d"})" },
        { "JSON text in a value", ruleValue(R"({"a":[1]})", "", "", ""),
            R"({"Group":"{\"a\":[1]}","MessageType":"","EdgeNode":"","Device":""})" },
        { "a dropped member is empty", ruleValue("a/b", "DDATA", "e", "d"),
            R"({"Group":"","MessageType":"DDATA","EdgeNode":"e","Device":"d"})" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        FilterInstance filter(categoryText({ { "pump[0-9]", row.rule } }));
        // The macro rows depend on this reading: n = 3 turns "n${n}" into "n3", while x is absent,
        // so "${x:-none}" falls back to "none".
        std::vector<Reading*> readings { makeReading("pump7", { { "n", int64_t { 3 } } }) };
        ReadingSet* sent = filter.ingest(readings);
        // Comparing with a list of one also fails when the reading carries no hint or a second
        // one.
        EXPECT_EQ(tolvanes(*sent->getAllReadings()[0]), std::vector<std::string> { row.hint });
    }
}

TEST(HintTextThroughThePass, TrackerGetsOneTupleForEveryHintedReading)
{
    // The filter is built before the tracker exists and is used again after it is gone, so the
    // pass must find the current tracker each time and not keep one from its creation.
    FilterInstance filter(categoryText({ { "pump.*", ruleValue("g", "", "", "") } }));
    // "pump1" comes twice on purpose: two equal tuples are expected, so reports must not be merged
    // by asset. "tank" matches nothing and reports nothing.
    std::vector<std::string> assets { "pump1", "tank", "pump1", "pump2" };
    // Declared outside the block so that the hint texts outlive the tracker and can be compared
    // with the later pass.
    std::vector<std::string> withTracker;
    {
        AssetTracker tracker;
        std::vector<Reading*> readings;
        for (const std::string& asset : assets)
            readings.push_back(makeReading(asset));
        ReadingSet* sent = filter.ingest(readings);
        for (Reading* reading : sent->getAllReadings()) {
            std::vector<std::string> hints = tolvanes(*reading);
            withTracker.push_back(hints.empty() ? "" : hints[0]);
        }
        std::vector<AssetTrackingTuple> expected { { "tolvane", "pump1", "Filter" }, { "tolvane", "pump1", "Filter" },
            { "tolvane", "pump2", "Filter" } };
        EXPECT_EQ(tracker.getTuples(), expected);
    }

    // Without a tracker: the same hints, and only the pass's own messages.
    ASSERT_EQ(AssetTracker::getAssetTracker(), nullptr);
    LogCapture log;
    std::vector<Reading*> readings { makeReading("pump1"), makeReading("tank") };
    ReadingSet* sent = filter.ingest(readings);
    std::string text = harness::hintText("g", "", "", "");
    EXPECT_EQ(tolvanes(*sent->getAllReadings()[0]), std::vector<std::string> { withTracker[0] });
    // The list is exact: two lines for the matched reading and one for the other. An extra message
    // about the absent tracker would fail here.
    EXPECT_EQ(log.lines(),
        (std::vector<LogLine> {
            expect::matched("pump.*", "pump1", "g", "", ""), expect::tagged(text), expect::unmatched("tank") }));
}

} // namespace
