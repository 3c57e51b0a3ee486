// The plugin boundary as a host sees it through dlopen: the descriptor, the
// default configuration document, independent instances, null handles and
// exceptions out of plugin_init.
#include <gtest/gtest.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "plugin_harness.h"

namespace {

using harness::FilterInstance;
using harness::LogCapture;
using harness::makeReading;
using harness::plugin;
using harness::Rules;
using harness::ruleValue;
using harness::tolvanes;

// Renders a value as compact JSON so that a failed comparison can show the text of both sides
// instead of RapidJSON's internal types.
std::string describe(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Compares two JSON values with object members in order (RapidJSON's own
// equality ignores member order), reporting the path of every difference.
void expectSameInOrder(const rapidjson::Value& actual, const rapidjson::Value& expected, const std::string& path)
{
    // The traces nest with the recursion, so a failure deep in the document prints its own path
    // first and then those of its parents, for example "$.hints.properties.group" and then
    // "$.hints.properties".
    SCOPED_TRACE(path);
    // The type is checked first because the object and array accessors below are only valid on a
    // value of that kind. A failed ASSERT returns from this call alone, so the caller goes on to
    // the next sibling. RapidJSON gives true and false different types, so a flipped boolean
    // already fails here.
    ASSERT_EQ(actual.GetType(), expected.GetType()) << describe(actual) << " vs " << describe(expected);
    if (expected.IsObject()) {
        // Equal counts are what make the loop below valid: it tests only the expected iterator
        // against its end, and the actual one moves in step with it.
        ASSERT_EQ(actual.MemberCount(), expected.MemberCount()) << describe(actual);
        auto a = actual.MemberBegin();
        for (auto e = expected.MemberBegin(); e != expected.MemberEnd(); ++e, ++a) {
            // A differing name ends the comparison of this object, since from there on the two
            // iterators may stand on unrelated members and would report differences that mean
            // nothing.
            ASSERT_STREQ(a->name.GetString(), e->name.GetString()) << "member order at " << path;
            expectSameInOrder(a->value, e->value, path + "." + e->name.GetString());
        }
    } else if (expected.IsArray()) {
        ASSERT_EQ(actual.Size(), expected.Size()) << describe(actual);
        for (rapidjson::SizeType i = 0; i < expected.Size(); ++i)
            expectSameInOrder(actual[i], expected[i], path + "[" + std::to_string(i) + "]");
    } else {
        // Only scalars get here, so RapidJSON's own equality is enough. EXPECT lets the remaining
        // siblings be compared after a mismatch.
        EXPECT_TRUE(actual == expected) << describe(actual) << " vs " << describe(expected);
    }
}

// The document a host must see, written out from the plugin's requirements.
const char* const expectedDocument = R"({
  "plugin": {
    "description": "Tolvane filter plugin, add Tolvanes to readings",
    "type": "string", "default": "tolvane", "readonly": "true"
  },
  "hints": {
    "description": "The hints to apply to the various assets in the data pipeline",
    "type": "kvlist", "items": "object", "keyName": "Asset Name",
    "keyDescription": "Define the asset name to which the Tolvane should be applied. This can also be specified as a regular expression, enabling the plugin to dynamically match multiple assets",
    "properties": {
      "group": {"description": "The topic namespace group", "displayName": "Group ID",
                "type": "string", "default": ""},
      "messageType": {"description": "The topic namespace message type", "displayName": "Message Type",
                      "type": "enumeration", "options": ["NDATA", "DDATA", "NCMD", "DCMD", "DSTATE", ""],
                      "default": ""},
      "edgeNode": {"description": "The topic namespace edge node", "displayName": "Edge Node ID",
                   "type": "string", "default": ""},
      "device": {"description": "The topic namespace device", "displayName": "Device ID",
                 "type": "string", "default": ""}
    },
    "default": "{}", "displayName": "Hints", "order": "1"
  },
  "enable": {
    "description": "A switch that can be used to enable or disable execution of the filter.",
    "type": "boolean", "displayName": "Enabled", "default": "false", "order": "2"
  }
})";

// Holds one descriptor to the expected fields and document. It takes the record as a parameter so
// that the shared library and a freshly loaded copy go through the same checks.
void checkDescriptor(const PluginDescriptor* info)
{
    ASSERT_NE(info, nullptr);
    const struct {
        const char* field;
        const char* actual;
        const char* expected;
    } fields[] = {
        { "name", info->name, "tolvane" },
        { "version", info->version, TOLVANE_VERSION },
        { "type", info->type, "filter" },
        { "interface", info->interface, "1.0.0" },
    };
    for (const auto& row : fields) {
        SCOPED_TRACE(row.field);
        ASSERT_NE(row.actual, nullptr);
        EXPECT_STREQ(row.actual, row.expected);
    }
    EXPECT_EQ(info->options, 0u);
    ASSERT_NE(info->config, nullptr);

    rapidjson::Document actual;
    actual.Parse(info->config);
    // Member access on a document that failed to parse would trip RapidJSON's own assertions, so
    // the check stops here and reports the offset.
    ASSERT_FALSE(actual.HasParseError()) << "default document does not parse at offset " << actual.GetErrorOffset();
    rapidjson::Document expected;
    expected.Parse(expectedDocument);
    // Guards the literal above: a typing slip in it shows up as its own failure, not as a
    // difference in the plugin's document.
    ASSERT_FALSE(expected.HasParseError());
    expectSameInOrder(actual, expected, "$");

    // Every property is a JSON string except "properties" and its "options".
    for (auto item = actual.MemberBegin(); item != actual.MemberEnd(); ++item) {
        // The walk goes two levels deep, item and then property, as in "hints.order". The value of
        // "properties" is an object and is skipped whole, so nothing inside it, the "options"
        // array included, is looked at here.
        for (auto property = item->value.MemberBegin(); property != item->value.MemberEnd(); ++property) {
            SCOPED_TRACE(std::string(item->name.GetString()) + "." + property->name.GetString());
            if (std::strcmp(property->name.GetString(), "properties") != 0) {
                EXPECT_TRUE(property->value.IsString());
            }
        }
    }
    EXPECT_STREQ(actual["plugin"]["default"].GetString(), info->name);
}

TEST(Descriptor, FieldsAndDefaultDocument)
{
    PluginDescriptor* first = plugin().info();
    checkDescriptor(first);
    // Compares addresses, not contents: a second record with equal text would fail.
    EXPECT_EQ(plugin().info(), first) << "every call returns the same record";
}

// A private copy of the library is loaded afresh, so nothing can have run
// in it before plugin_info: the document must be complete from load on.
TEST(Descriptor, CompleteOnAFreshLoadBeforeAnyInit)
{
    // This has to be a writable array, because mkdtemp replaces the six X characters in place with
    // the name it created.
    char directory[] = "/tmp/tolvane-fresh-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::filesystem::path copy = std::filesystem::path(directory) / "libtolvane-copy.so";
    std::filesystem::copy_file(TOLVANE_PLUGIN_PATH, copy);
    {
        // The dynamic loader hands back the library already in memory when the same file is opened
        // again. A copy under another path is a different file, so it gets its own static data.
        // The enclosing block ends the copy's use before its directory is removed.
        harness::LoadedPlugin fresh(copy.c_str());
        ASSERT_NE(fresh.info, plugin().info) << "the copy was not loaded separately";
        checkDescriptor(fresh.info());
    }
    std::filesystem::remove_all(directory);
}

TEST(Descriptor, DefaultDocumentMakesADisabledFilterWithoutRules)
{
    // Capturing starts before the filter is built, so the log covers both loading and ingesting.
    // The same capture is compared twice: empty after construction, then holding just the disabled
    // line after one reading has passed.
    LogCapture log;
    FilterInstance filter(plugin().info()->config);
    EXPECT_EQ(log.lines(), std::vector<harness::LogLine> {}) << "the default \"{}\" kvlist loads silently";

    std::vector<Reading*> readings { makeReading("pump1") };
    ReadingSet* sent = filter.ingest(readings);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(log.lines(), std::vector<harness::LogLine> { harness::expect::disabled() });
}

TEST(Instances, TwoLiveInstancesKeepTheirOwnRulesAndOutlastEachOther)
{
    AssetTracker tracker;
    // Held by pointer so that the test can destroy this instance while the second one is still in
    // use.
    auto first = std::make_unique<FilterInstance>(harness::categoryText({ { "alpha", ruleValue("gA", "", "", "") } }));
    FilterInstance second(harness::categoryText({ { "beta", ruleValue("gB", "", "", "") } }));

    // Sends one reading for each instance's key through a filter and returns the hints per
    // reading, in order. A reading without a match gives an empty inner list, so a rule leaking
    // from the other instance would show up as an extra entry.
    auto run = [](FilterInstance& filter) {
        std::vector<Reading*> readings { makeReading("alpha"), makeReading("beta") };
        ReadingSet* sent = filter.ingest(readings);
        std::vector<std::vector<std::string>> result;
        for (Reading* reading : sent->getAllReadings())
            result.push_back(tolvanes(*reading));
        return result;
    };
    using Tags = std::vector<std::vector<std::string>>;
    EXPECT_EQ(run(*first), (Tags { { harness::hintText("gA", "", "", "") }, {} }));
    EXPECT_EQ(run(second), (Tags { {}, { harness::hintText("gB", "", "", "") } }));

    // Shutting down and destroying the first instance are separate steps; the second is run in
    // between, when state shared by the two would already have been torn down.
    first->shutdown();
    EXPECT_EQ(run(second), (Tags { {}, { harness::hintText("gB", "", "", "") } }));
    first.reset();

    // Both instances carry the registered name.
    std::vector<AssetTrackingTuple> expected { { "tolvane", "alpha", "Filter" }, { "tolvane", "beta", "Filter" },
        { "tolvane", "beta", "Filter" } };
    // Three runs had one match each: "alpha" once through the first filter and "beta" twice
    // through the second. The repeat must appear again, and the unmatched reading of each run must
    // leave no tuple.
    EXPECT_EQ(tracker.getTuples(), expected);
}

TEST(Instances, NullHandlesDoNothingAndLogNothing)
{
    LogCapture log;
    harness::OutputCollector output;
    std::unique_ptr<ReadingSet> set;
    {
        std::vector<Reading*> readings { makeReading("pump1") };
        set = std::make_unique<ReadingSet>(&readings);
    }
    // With no filter the set is neither sent on nor released; it stays ours.
    plugin().ingest(nullptr, set.get());
    EXPECT_EQ(set->getCount(), 1u);
    EXPECT_TRUE(set->getAllReadings()[0]->getReadingData().empty());

    // The text is not JSON, so this passes only if the null handle is dealt with before the text
    // is parsed.
    EXPECT_NO_THROW(plugin().reconfigure(nullptr, "this is not a category"));
    EXPECT_NO_THROW(plugin().shutdown(nullptr));
    EXPECT_TRUE(output.received.empty());
    EXPECT_EQ(log.lines(), std::vector<harness::LogLine> {});
}

TEST(Instances, ReconfigureLogsTheTextThenReloadsAndLetsBadTextThrough)
{
    FilterInstance filter(harness::categoryText({ { "pump", ruleValue("old", "", "", "") } }));
    // "[" opens a bracket expression that never closes, so it is not a valid pattern. Its rule is
    // dropped while "pump" still loads. The expected log has the bad key ahead of the loaded rule,
    // although "pump" comes first in the category.
    std::string category = harness::categoryText({ { "pump", ruleValue("new", "", "", "") }, { "[", "{}" } });
    LogCapture log;
    filter.reconfigure(category);
    EXPECT_EQ(log.lines(),
        (std::vector<harness::LogLine> { harness::expect::newConfiguration(category), harness::expect::badKey("["),
            harness::expect::loaded("pump", "new", "", "", ""),
            harness::expect::rulesInForce("now applies the 1 rule of the new configuration.") }));

    log.clear();
    EXPECT_THROW(filter.reconfigure("{\"hints\":"), ConfigCategoryError);
    // Unlike the text before it, this one parses as a category, and the failure comes only when
    // the hints turn out to be an array. That is the failure which leaves the filter without
    // rules; text that is not JSON leaves the old ones in place.
    EXPECT_THROW(filter.reconfigure(R"({"hints":{"value":"[1,2]"},"enable":{"value":"true"}})"), ConfigCategoryError);
    std::vector<Reading*> readings { makeReading("pump") };
    log.clear();
    ReadingSet* sent = filter.ingest(readings);
    ASSERT_NE(sent, nullptr) << "the last good configuration left the filter enabled";
    EXPECT_TRUE(sent->getAllReadings()[0]->getReadingData().empty()) << "the failed reload left no rules";
    EXPECT_EQ(log.lines(), std::vector<harness::LogLine> { harness::expect::unmatched("pump") });
}

// Bytes of heap in use, as the C library counts them.
size_t heapInUse() { return mallinfo2().uordblks; }

// After every reconfiguration, its last line says which rules apply, and
// the readings agree: the new ones, none, or the old ones kept.
TEST(Instances, AfterEachReconfigurationALineSaysWhichRulesApply)
{
    // Added to the hand-written documents so that a missing hint can be put down to the rules and
    // not to a filter that was switched off.
    const std::string enabled = R"("enable":{"value":"true"})";
    // The order of the steps matters, as each starts from the rules the one before left. Steps two
    // and three keep the two rules of step one, and the last says "still" because the step before
    // it ended with none.
    const struct {
        const char* name;
        std::string document;
        bool throws;
        std::string inForce; // what follows "Filter 'tolvane' "
        std::vector<bool> hinted; // pump1, tank1, valve1
    } steps[] = {
        { "new rules",
            harness::categoryText(
                { { "tank1", ruleValue("t", "", "", "") }, { "valve1", ruleValue("v", "", "", "") } }),
            false, "now applies the 2 rules of the new configuration.", { false, true, true } },
        { "no hints item", "{" + enabled + "}", false,
            "keeps the 2 rules it had: the new configuration has no 'hints' item.", { false, true, true } },
        { "a document that is not JSON", "{\"hints\":", true,
            "keeps the 2 rules it had: the new configuration was refused.", { false, true, true } },
        { "hints that is not a list of rules", R"({"hints":{"value":"[1]"},)" + enabled + "}", true,
            "now applies no rules: loading the rules of the new configuration failed.", { false, false, false } },
        { "one rule", harness::categoryText({ { "pump1", ruleValue("p", "", "", "") } }), false,
            "now applies the 1 rule of the new configuration.", { true, false, false } },
        { "every rule refused", harness::categoryText({ { "[", "{}" }, { "tank1", "not json" } }), false,
            "now applies no rules: the new configuration's 'hints' holds none that loaded.", { false, false, false } },
        { "no hints item, no rules before", "{" + enabled + "}", false,
            "still applies no rules: the new configuration has no 'hints' item.", { false, false, false } },
    };
    FilterInstance filter(harness::categoryText({ { "pump1", ruleValue("p", "", "", "") } }));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // A new capture for each step makes the last line read below belong to that step's
        // reconfiguration.
        LogCapture log(Logger::Level::Info);
        if (step.throws)
            EXPECT_THROW(filter.reconfigure(step.document), ConfigCategoryError);
        else
            EXPECT_NO_THROW(filter.reconfigure(step.document));
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back(), harness::expect::rulesInForce(step.inForce));
        ReadingSet* sent = filter.ingest({ makeReading("pump1"), makeReading("tank1"), makeReading("valve1") });
        ASSERT_NE(sent, nullptr);
        std::vector<bool> hinted;
        for (Reading* reading : sent->getAllReadings())
            hinted.push_back(!tolvanes(*reading).empty());
        EXPECT_EQ(hinted, step.hinted);
    }
}

TEST(Instances, InitThrowsWhenHintsIsNotAKvlistAndLeaksNothing)
{
    const struct {
        const char* name;
        const char* hintsItem;
    } cases[] = {
        { "array text", R"({"type":"kvlist","value":"[1,2]"})" },
        { "raw number", R"({"type":"kvlist","value":5})" },
        { "raw array", R"({"type":"kvlist","value":[{"a":"{}"}]})" },
        { "string text", R"({"type":"kvlist","value":"\"{}\""})" },
        { "not JSON", R"({"type":"kvlist","value":"{\"pump\": "})" },
        { "no value, default not JSON", R"({"type":"kvlist","default":"nope"})" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ConfigCategory config("stage", std::string(R"({"hints":)") + row.hintsItem + R"(,"enable":{"value":"true"}})");
        harness::OutputCollector output;
        LogCapture log;
        // Used both for the checked first attempt and for the heap loops, so each repetition
        // verifies the exception too. An exception of another type is not caught here and ends the
        // test.
        auto attempt = [&] {
            try {
                PLUGIN_HANDLE handle = plugin().init(&config, &output, harness::OutputCollector::receive);
                plugin().shutdown(handle);
                ADD_FAILURE() << "plugin_init returned a handle";
            } catch (const ConfigCategoryError& error) {
                EXPECT_NE(std::string(error.what()).find("'hints'"), std::string::npos) << error.what();
            }
        };
        attempt();
        EXPECT_EQ(log.lines(), std::vector<harness::LogLine> {});
        EXPECT_TRUE(output.received.empty());

        // A leak of the half-built instance would grow the heap by hundreds
        // of bytes per attempt; allocator caches stay far below the bound.
        for (int i = 0; i < 50; ++i)
            attempt();
        // The baseline is taken after 50 attempts, so that one-time allocations and filled caches
        // are not counted as growth.
        size_t before = heapInUse();
        for (int i = 0; i < 2000; ++i)
            attempt();
        size_t after = heapInUse();
        // 64 KiB over 2000 attempts is about 32 bytes each, so even one small block lost per
        // attempt exceeds the bound.
        EXPECT_LT(after, before + 64 * 1024) << "heap grew by " << (after - before) << " bytes over 2000 attempts";
    }
}

TEST(Instances, ShutdownReleasesWhatInitBuilt)
{
    std::string category = harness::categoryText(
        { { "pump[0-9]+", ruleValue("g", "DDATA", "e", "d") }, { "tank", ruleValue("g2", "", "", "") } });
    // The category and the collector are built once and shared by all cycles, which leaves init
    // and shutdown as the source of any growth measured.
    ConfigCategory config("stage", category);
    harness::OutputCollector output;
    // The logger is shared by the whole process. Raising its level keeps lower-level lines of 2050
    // loads out of the output, and the level must be put back before the test ends or later tests
    // would run with it.
    Logger::getLogger()->setMinLevel(Logger::Level::Error);
    auto cycle = [&] { plugin().shutdown(plugin().init(&config, &output, harness::OutputCollector::receive)); };
    for (int i = 0; i < 50; ++i)
        cycle();
    size_t before = heapInUse();
    for (int i = 0; i < 2000; ++i)
        cycle();
    size_t after = heapInUse();
    Logger::getLogger()->setMinLevel(Logger::Level::Info);
    EXPECT_LT(after, before + 64 * 1024) << "heap grew by " << (after - before) << " bytes over 2000 instances";
}

} // namespace
