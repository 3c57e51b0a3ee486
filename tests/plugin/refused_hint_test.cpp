// Hints whose expanded group, edge node or device would break the topic
// (a byte a topic part may not hold, bytes that are not UTF-8, a topic
// longer than MQTT allows): the reading passes on unhinted, in its place,
// with one warning per asset and key and at most a hundred per
// configuration. Stored values that would break it are refused as the rules
// load.
#include <gtest/gtest.h>

#include <algorithm>

#include "plugin_harness.h"

namespace {

using harness::categoryText;
using harness::DatapointInit;
using harness::FilterInstance;
using harness::hintText;
using harness::LogCapture;
using harness::LogLine;
using harness::makeReading;
using harness::ruleValue;
using harness::tolvanes;
namespace expect = harness::expect;
using Lines = std::vector<LogLine>;

struct Field {
    const char* member; // in the rule
    const char* name; // in the hint and the warning
};
const Field fields[] = { { "group", "Group" }, { "edgeNode", "EdgeNode" }, { "device", "Device" } };

// The rule value with `text` in the given field and plain values elsewhere.
std::string ruleWith(const std::string& member, const std::string& text)
{
    return ruleValue(
        member == "group" ? text : "g", "DDATA", member == "edgeNode" ? text : "e", member == "device" ? text : "d");
}

// The names of the reading's datapoints, in order.
std::vector<std::string> datapointNames(const Reading& reading)
{
    std::vector<std::string> names;
    for (const Datapoint* datapoint : reading.getReadingData())
        names.push_back(datapoint->getName());
    return names;
}

TEST(RefusedHint, EachFieldAndEachCharacterFromTheAssetOrADatapoint)
{
    const std::string characters[] = { "/", "+", "#", std::string(1, '\0') };
    for (const Field& field : fields) {
        for (const std::string& character : characters) {
            for (bool fromAsset : { true, false }) {
                std::string asset = fromAsset ? "k1" + character + "x" : "k1";
                std::string value = fromAsset ? asset : "a" + character + "b";
                SCOPED_TRACE(std::string(field.member) + ", byte " + std::to_string(character[0]) + ", from "
                    + (fromAsset ? "${ASSET}" : "${v}"));
                FilterInstance filter(
                    categoryText({ { "k.*", ruleWith(field.member, fromAsset ? "${ASSET}" : "${v}") } }));
                AssetTracker tracker;
                LogCapture log;
                std::vector<Reading*> readings { makeReading(asset, { { "v", value }, { "n", int64_t { 1 } } }) };
                ReadingSet* sent = filter.ingest(readings);
                ASSERT_NE(sent, nullptr);
                ASSERT_EQ(sent->getAllReadings(), readings);
                EXPECT_EQ(datapointNames(*readings[0]), (std::vector<std::string> { "v", "n" }));
                // The debug message names the stored values, as for any match.
                std::string group = field.member == std::string("group") ? (fromAsset ? "${ASSET}" : "${v}") : "g";
                std::string edgeNode
                    = field.member == std::string("edgeNode") ? (fromAsset ? "${ASSET}" : "${v}") : "e";
                std::string device = field.member == std::string("device") ? (fromAsset ? "${ASSET}" : "${v}") : "d";
                EXPECT_EQ(log.lines(),
                    (Lines { expect::matched("k.*", asset.c_str(), group, edgeNode, device),
                        expect::refused(asset, "k.*", field.name, value) }));
                EXPECT_EQ(tracker.getTuples(), (std::vector<AssetTrackingTuple> { { "tolvane", asset, "Filter" } }));
            }
        }
    }
}

TEST(RefusedHint, WhatExpansionsAreRefusedAndWhatAreWritten)
{
    const struct {
        const char* name;
        std::string edgeNode; // the stored edgeNode
        DatapointInit v; // the reading's datapoint "v"
        std::string hint; // the expected hint; empty when refused
        std::string shown; // the expanded value the warning names
    } cases[] = {
        { "a floating value with an exponent holds a plus", "${v}", 1e16, "", "1e+16" },
        { "so does a round one whose shortest form has an exponent", "${v}", 100000.0, "", "1e+05" },
        { "a floating value without an exponent is fine", "${v}", 123456.0, hintText("g", "DDATA", "123456", "d"), "" },
        { "a negative exponent holds none", "${v}", 1e-7, hintText("g", "DDATA", "1e-07", "d"), "" },
        { "a negative integer is fine", "n${v}", int64_t { -5 }, hintText("g", "DDATA", "n-5", "d"), "" },
        { "an empty expansion is allowed", "${v}", std::string(), hintText("g", "DDATA", "", "d"), "" },
        { "other punctuation is allowed", "${v}", std::string("a-b.c:d_e"), hintText("g", "DDATA", "a-b.c:d_e", "d"),
            "" },
        { "text around the macro counts too", "x${v}", std::string("#"), "", "x#" },
        { "a fallback is not used when the datapoint is there", "${v:-ok}", std::string("a+b"), "", "a+b" },
        { "a fallback that is used", "${w:-ok}", std::string("a+b"), hintText("g", "DDATA", "ok", "d"), "" },
        { "an unknown macro is kept as written", "${w}", std::string("a+b"), hintText("g", "DDATA", "${w}", "d"), "" },
        { "control bytes are written as \\u00XX in the warning", "${v}", std::string("a\r\n/\x7f"), "", "a\r\n/\x7f" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        FilterInstance filter(categoryText({ { "pump", ruleWith("edgeNode", row.edgeNode) } }));
        LogCapture log(Logger::Level::Warn);
        std::vector<Reading*> readings { makeReading("pump", { { "v", row.v } }) };
        ReadingSet* sent = filter.ingest(readings);
        ASSERT_NE(sent, nullptr);
        std::vector<std::string> expected;
        if (!row.hint.empty())
            expected.push_back(row.hint);
        EXPECT_EQ(tolvanes(*sent->getAllReadings()[0]), expected);
        EXPECT_EQ(log.lines(),
            row.hint.empty() ? Lines { expect::refused("pump", "pump", "EdgeNode", row.shown) } : Lines {});
    }
}

// A fallback is stored text: the rule's value is checked, and refused, when
// the rules load; the hint is written with that field empty, as before.
TEST(RefusedHint, ATopicCharacterInAFallbackIsRefusedWhenTheRulesLoad)
{
    LogCapture log(Logger::Level::Warn);
    FilterInstance filter(categoryText({ { "pump", ruleWith("device", "${x:-a/b}") } }));
    EXPECT_EQ(log.lines(), (Lines { expect::badMember("device", "pump") }));
    std::vector<Reading*> readings { makeReading("pump") };
    ReadingSet* sent = filter.ingest(readings);
    EXPECT_EQ(tolvanes(*sent->getAllReadings()[0]), (std::vector<std::string> { hintText("g", "DDATA", "e", "") }));
}

// Each "${v}" in `text` replaced by `v`.
std::string expand(std::string text, const std::string& v)
{
    for (size_t at = text.find("${v}"); at != std::string::npos; at = text.find("${v}", at + v.size()))
        text.replace(at, 4, v);
    return text;
}

// A hint's namespace publishes the session's own messages on the same parts:
// its edge node's NBIRTH and NDEATH, its device's DBIRTH and DDEATH. The
// longest of these topics, or the hint's own where its type is longer, is at
// most the MQTT bound: the field that takes it past is named, with whether
// the hint's own topic or its session's would be too long.
TEST(RefusedHint, TheTopicIsAtMostTheMqttBound)
{
    const std::string thousand(1000, 's');
    enum Why { written, own, device, node };
    const struct {
        const char* what;
        const char* messageType;
        std::string group, edgeNode, device; // stored
        size_t vBytes; // the datapoint v
        const char* refused; // the field named
        Why why;
    } cases[] = {
        { "DDATA: the device fills its DBIRTH topic to the bound", "DDATA", "g", "e", "${v}", 65516, nullptr, written },
        { "DDATA: one byte more breaks the DBIRTH topic", "DDATA", "g", "e", "${v}", 65517, "Device", device },
        { "DDATA: and one more its own", "DDATA", "g", "e", "${v}", 65518, "Device", own },
        { "DBIRTH is as long as its session's types", "DBIRTH", "g", "e", "${v}", 65516, nullptr, written },
        { "DBIRTH, one byte more", "DBIRTH", "g", "e", "${v}", 65517, "Device", own },
        { "a longer type than the session's counts alone", "DCUSTOMTYPE", "g", "e", "${v}", 65511, nullptr, written },
        { "a longer type, one byte more", "DCUSTOMTYPE", "g", "e", "${v}", 65512, "Device", own },
        { "an empty message type has a device level", "", "g", "e", "${v}", 65516, nullptr, written },
        { "an empty message type, one byte more", "", "g", "e", "${v}", 65517, "Device", device },
        { "no device level: the device is not in the topic", "NDATA", "g", "e", "${v}", 70000, nullptr, written },
        { "STATE has no device level and no session", "STATE", "g", "e", "${v}", 70000, nullptr, written },
        { "STATE: the edge node fills its own topic", "STATE", "g", "${v}", "d", 65519, nullptr, written },
        { "NDATA: the edge node fills its NBIRTH topic", "NDATA", "g", "${v}", "d", 65518, nullptr, written },
        { "NDATA: one byte more breaks the NBIRTH topic", "NDATA", "g", "${v}", "d", 65519, "EdgeNode", node },
        { "NDATA: and one more its own", "NDATA", "g", "${v}", "d", 65520, "EdgeNode", own },
        { "NCMD: the edge node fills its NBIRTH topic", "NCMD", "g", "${v}", "${v}", 65518, nullptr, written },
        { "NCMD: one byte more", "NCMD", "g", "${v}", "${v}", 65519, "EdgeNode", node },
        { "the group at the bound", "NDATA", "${v}", "e", "d", 65518, nullptr, written },
        { "the group one byte more", "NDATA", "${v}", "e", "d", 65519, "Group", node },
        { "a stored value counts", "DDATA", "g", thousand, "${v}", 65516 - 999, nullptr, written },
        { "a stored value counts, one byte more", "DDATA", "g", thousand, "${v}", 65516 - 998, "Device", device },
        { "two fields at the bound together", "DDATA", "${v}", "e", "${v}", 32758, nullptr, written },
        { "two fields past it together: the second is named", "DDATA", "${v}", "e", "${v}", 32759, "Device", device },
        { "text around the macro counts", "DDATA", "g", "e", "ab${v}", 65515, "Device", device },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(
            std::string(row.what) + ", " + row.messageType + ", v of " + std::to_string(row.vBytes) + " bytes");
        FilterInstance filter(
            categoryText({ { "pump", ruleValue(row.group, row.messageType, row.edgeNode, row.device) } }));
        LogCapture log(Logger::Level::Warn);
        std::string v(row.vBytes, 'v');
        std::vector<Reading*> readings { makeReading("pump", { { "v", v } }) };
        ReadingSet* sent = filter.ingest(readings);
        ASSERT_NE(sent, nullptr);
        ASSERT_EQ(sent->getAllReadings(), readings);
        if (row.why == written) {
            EXPECT_EQ(tolvanes(*readings[0]),
                std::vector<std::string> {
                    hintText(expand(row.group, v), row.messageType, expand(row.edgeNode, v), expand(row.device, v)) });
            EXPECT_EQ(log.lines(), Lines {});
            continue;
        }
        EXPECT_EQ(tolvanes(*readings[0]), std::vector<std::string> {});
        const std::string& stored = row.refused == std::string("Group") ? row.group
            : row.refused == std::string("EdgeNode")                    ? row.edgeNode
                                                                        : row.device;
        const std::string& why = row.why == own ? expect::tooLong
            : row.why == device                 ? expect::deviceSessionTooLong
                                                : expect::nodeSessionTooLong;
        EXPECT_EQ(log.lines(), (Lines { expect::refusedFor(why, "pump", "pump", row.refused, expand(stored, v)) }));
    }
}

// A topic must be well-formed UTF-8: each way of breaking it, in an
// expanded value, refuses the hint; every length of sequence up to the
// highest code point passes. The bytes are put between "a" and "b", or at
// the end where a sequence is cut short there.
TEST(RefusedHint, ExpansionsMustBeWellFormedUtf8)
{
    const struct {
        const char* what;
        std::string value;
        bool refused;
    } cases[] = {
        { "a lone continuation byte",
            "a\x80"
            "b",
            true },
        { "a continuation byte after a whole sequence",
            "a\xc3\xa9\xa9"
            "b",
            true },
        { "the overlong two-byte form of '/'",
            "a\xc0\xaf"
            "b",
            true },
        { "an overlong two-byte form with the lead C1",
            "a\xc1\xbf"
            "b",
            true },
        { "an overlong three-byte form",
            "a\xe0\x9f\xbf"
            "b",
            true },
        { "an overlong four-byte form",
            "a\xf0\x8f\xbf\xbf"
            "b",
            true },
        { "the first surrogate, U+D800",
            "a\xed\xa0\x80"
            "b",
            true },
        { "the last surrogate, U+DFFF",
            "a\xed\xbf\xbf"
            "b",
            true },
        { "above U+10FFFF",
            "a\xf4\x90\x80\x80"
            "b",
            true },
        { "a lead byte past F4",
            "a\xf5\x80\x80\x80"
            "b",
            true },
        { "the bytes FE and FF",
            "a\xfe\xff"
            "b",
            true },
        { "a two-byte sequence cut short at the end", "a\xc3", true },
        { "a three-byte sequence cut short at the end", "a\xe2\x82", true },
        { "a four-byte sequence cut short at the end", "a\xf0\x9f\x98", true },
        { "a sequence cut short by an ASCII byte",
            "a\xe2\x82"
            "b",
            true },
        { "a continuation byte missing in the middle",
            "a\xf0\x9f\x98"
            "\xc3\xa9",
            true },
        { "U+0080 and U+07FF",
            "a\xc2\x80\xdf\xbf"
            "b",
            false },
        { "U+0800 and U+D7FF, around the surrogates' start",
            "a\xe0\xa0\x80\xed\x9f\xbf"
            "b",
            false },
        { "U+E000 and U+FFFF",
            "a\xee\x80\x80\xef\xbf\xbf"
            "b",
            false },
        { "U+10000 and U+10FFFF",
            "a\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"
            "b",
            false },
        { "letters, a sign and an emoji", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", false },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        FilterInstance filter(categoryText({ { "pump", ruleWith("edgeNode", "${v}") } }));
        LogCapture log(Logger::Level::Warn);
        std::vector<Reading*> readings { makeReading("pump", { { "v", row.value } }) };
        ReadingSet* sent = filter.ingest(readings);
        ASSERT_NE(sent, nullptr);
        ASSERT_EQ(sent->getAllReadings(), readings);
        EXPECT_EQ(tolvanes(*readings[0]),
            row.refused ? std::vector<std::string> {}
                        : std::vector<std::string> { hintText("g", "DDATA", row.value, "d") });
        EXPECT_EQ(log.lines(),
            row.refused ? Lines { expect::refusedFor(expect::notUtf8, "pump", "pump", "EdgeNode", row.value) }
                        : Lines {});
    }
}

// Asset names are bytes: one that is not UTF-8 is matched and passed on as
// it came; only a topic part made of it is refused.
TEST(RefusedHint, AnAssetNameThatIsNotUtf8PassesUnchanged)
{
    const std::string asset = "pump\xff\xc0\xaf";
    FilterInstance filter(categoryText(
        { { "pump.*", ruleValue("g", "DDATA", "e", "${ASSET}") }, { "p.{6}", ruleValue("x", "", "", "") } }));
    LogCapture log(Logger::Level::Warn);
    std::vector<Reading*> readings { makeReading(asset), makeReading("pumpé"), makeReading("pxxxxxx") };
    ReadingSet* sent = filter.ingest(readings);
    ASSERT_NE(sent, nullptr);
    ASSERT_EQ(sent->getAllReadings(), readings);
    EXPECT_EQ(readings[0]->getAssetName(), asset);
    EXPECT_EQ(tolvanes(*readings[0]), std::vector<std::string> {});
    EXPECT_EQ(tolvanes(*readings[1]), std::vector<std::string> { hintText("g", "DDATA", "e", "pumpé") });
    EXPECT_EQ(log.lines(), (Lines { expect::refusedFor(expect::notUtf8, asset, "pump.*", "Device", asset) }));

    // Under a rule that does not expand the name, the same name is hinted.
    FilterInstance plain(categoryText({ { "pump.*", ruleValue("g", "DDATA", "e", "d") } }));
    std::vector<Reading*> again { makeReading(asset) };
    ASSERT_NE(plain.ingest(again), nullptr);
    EXPECT_EQ(again[0]->getAssetName(), asset);
    EXPECT_EQ(tolvanes(*again[0]), std::vector<std::string> { hintText("g", "DDATA", "e", "d") });
}

// Stored values are checked as the rules load: a value that is not UTF-8
// (the message type's too: it is part of the topic) or a fallback holding
// such bytes is refused with the usual warning, and so is a value without a
// macro that makes the topic, or its session's BIRTH and DEATH topics, too
// long on its own; the rest of the rule still applies.
TEST(RefusedHint, StoredValuesThatWouldBreakTheTopicAreRefusedWhenTheRulesLoad)
{
    const std::string atBound(65518, 'n'); // fills an edge node's NBIRTH topic under "g" and NDATA
    const struct {
        const char* what;
        std::string rule;
        std::vector<const char*> refused; // members, in the order warned
        std::string hint; // of the reading "pump", without datapoints
    } cases[] = {
        { "a group that is not UTF-8", ruleValue("g\xff", "DDATA", "e", "d"), { "group" },
            hintText("", "DDATA", "e", "d") },
        { "a message type cut short", ruleValue("g", "DDATA\xc3", "e", "d"), { "messageType" },
            hintText("g", "", "e", "d") },
        { "a surrogate in the edge node", ruleValue("g", "DDATA", "\xed\xa0\x80", "d"), { "edgeNode" },
            hintText("g", "DDATA", "", "d") },
        { "an overlong form in a fallback", ruleValue("g", "DDATA", "e", "${x:-\xc0\xaf}"), { "device" },
            hintText("g", "DDATA", "e", "") },
        { "UTF-8 in every member", ruleValue("\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"), {},
            hintText("\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf") },
        { "a stored edge node at the bound", ruleValue("g", "NDATA", atBound, "d"), {},
            hintText("g", "NDATA", atBound, "d") },
        { "a stored edge node one byte over", ruleValue("g", "NDATA", atBound + "n", "d"), { "edgeNode" },
            hintText("g", "NDATA", "", "d") },
        { "a stored device one byte over its DBIRTH topic's bound",
            ruleValue("g", "DDATA", "e", std::string(65517, 'd')), { "device" }, hintText("g", "DDATA", "e", "") },
        { "a long device has no level under NDATA", ruleValue("g", "NDATA", "e", std::string(70000, 'd')), {},
            hintText("g", "NDATA", "e", std::string(70000, 'd')) },
        { "the first value past the bound is refused",
            ruleValue(std::string(40000, 'g'), "DDATA", std::string(40000, 'e'), "d"), { "edgeNode" },
            hintText(std::string(40000, 'g'), "DDATA", "", "d") },
        { "a message type alone too long", ruleValue("g", std::string(65530, 'D'), "e", "d"), { "messageType" },
            hintText("g", "", "e", "d") },
        { "a macro's stored text is not counted, its expansion is",
            ruleValue("g", "DDATA", "e", "${x:-d}" + std::string(65515, 'd')), {},
            hintText("g", "DDATA", "e", std::string(65516, 'd')) },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        LogCapture log(Logger::Level::Warn);
        FilterInstance filter(categoryText({ { "pump", row.rule } }));
        Lines expected;
        for (const char* member : row.refused)
            expected.push_back(expect::badMember(member, "pump"));
        EXPECT_EQ(log.lines(), expected);
        std::vector<Reading*> readings { makeReading("pump") };
        ReadingSet* sent = filter.ingest(readings);
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(tolvanes(*readings[0]), std::vector<std::string> { row.hint });
    }
}

TEST(RefusedHint, OrderIsKeptAndNothingIsLost)
{
    FilterInstance filter(categoryText(
        { { "dev.*", ruleValue("g", "DDATA", "${line:-0}", "${ASSET}") }, { "tank", ruleValue("t", "", "", "") } }));
    const struct {
        const char* asset;
        const char* line; // the datapoint "line", or null for none
        std::string hint;
    } cases[] = {
        { "dev1", nullptr, hintText("g", "DDATA", "0", "dev1") },
        { "dev/2", nullptr, "" },
        { "tank", "a/b", hintText("t", "", "", "") },
        { "dev3", "a+b", "" },
        { "other", nullptr, "" },
        { "dev4", "4", hintText("g", "DDATA", "4", "dev4") },
        { "dev#5", "5", "" },
    };
    std::vector<Reading*> readings;
    for (const auto& row : cases) {
        std::vector<std::pair<std::string, DatapointInit>> datapoints { { "temp", 21.5 } };
        if (row.line)
            datapoints.push_back({ "line", std::string(row.line) });
        readings.push_back(makeReading(row.asset, datapoints));
    }
    LogCapture log(Logger::Level::Warn);
    ReadingSet* sent = filter.ingest(readings);
    ASSERT_NE(sent, nullptr);
    ASSERT_EQ(sent->getAllReadings(), readings);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].asset);
        EXPECT_EQ(tolvanes(*readings[i]),
            cases[i].hint.empty() ? std::vector<std::string> {} : std::vector<std::string> { cases[i].hint });
        EXPECT_EQ(readings[i]->getReadingData().size(), (cases[i].line ? 2u : 1u) + (cases[i].hint.empty() ? 0u : 1u));
    }
    // The edge node comes before the device: it is the field named.
    EXPECT_EQ(log.lines(),
        (Lines { expect::refused("dev/2", "dev.*", "Device", "dev/2"),
            expect::refused("dev3", "dev.*", "EdgeNode", "a+b"),
            expect::refused("dev#5", "dev.*", "Device", "dev#5") }));
}

TEST(RefusedHint, OneWarningPerAssetAndKeyAHundredAtMostUntilReconfigured)
{
    std::string category = categoryText({ { "a.*", ruleValue("g", "", "", "${ASSET}") },
        { "b.*", ruleValue("g", "", "${v}", "d") }, { "c.*", ruleValue("g", "", "", "ok") } });
    FilterInstance filter(category);
    LogCapture log(Logger::Level::Warn);
    auto run = [&filter](const std::vector<std::string>& assets) {
        std::vector<Reading*> readings;
        for (const std::string& asset : assets)
            readings.push_back(makeReading(asset, { { "v", std::string("x/y") } }));
        ReadingSet* sent = filter.ingest(readings);
        ASSERT_NE(sent, nullptr);
        ASSERT_EQ(sent->getAllReadings(), readings);
        for (Reading* reading : readings)
            EXPECT_EQ(tolvanes(*reading).empty(), reading->getAssetName()[0] != 'c') << reading->getAssetName();
    };

    // Again and again, in one set and in the next: one warning each.
    run({ "a/1", "a/1", "b1", "c1", "a/1", "b1" });
    run({ "b1", "a/1", "a/2" });
    Lines expected { expect::refused("a/1", "a.*", "Device", "a/1"), expect::refused("b1", "b.*", "EdgeNode", "x/y"),
        expect::refused("a/2", "a.*", "Device", "a/2") };
    EXPECT_EQ(log.lines(), expected);

    // Up to a hundred, then the notice, then nothing; the readings all the same.
    std::vector<std::string> many;
    for (int i = 3; i <= 120; ++i)
        many.push_back("a/" + std::to_string(i));
    run(many);
    run({ "b2", "a/1" });
    // Three were logged above; a/3 to a/99 make a hundred, a/100 gets the notice.
    for (int i = 3; i <= 99; ++i)
        expected.push_back(expect::refused(many[i - 3], "a.*", "Device", many[i - 3]));
    expected.push_back(expect::refusalsSilenced());
    EXPECT_EQ(log.lines(), expected);

    // A new configuration, even of the same rules, starts afresh.
    log.clear();
    filter.reconfigure(category);
    log.clear();
    run({ "a/1", "a/1", "b1" });
    EXPECT_EQ(log.lines(),
        (Lines { expect::refused("a/1", "a.*", "Device", "a/1"), expect::refused("b1", "b.*", "EdgeNode", "x/y") }));
}

TEST(RefusedHint, LongTextsAreCutInTheWarning)
{
    // 300 bytes, "é" from the fourth on: cut after byte 200 it would split
    // one, so the cut comes a byte earlier.
    std::string asset = "k/x";
    while (asset.size() < 299)
        asset += "\xc3\xa9";
    asset += "x";
    std::string key = "k" + std::string(250, '.') + ".*";
    std::string value = std::string(250, 'v') + "#";
    FilterInstance filter(
        categoryText({ { key, ruleValue("${ASSET}", "", "", "") }, { "short", ruleValue("", "", "${v}", "") } }));
    LogCapture log(Logger::Level::Warn);
    std::vector<Reading*> readings { makeReading(asset), makeReading("short", { { "v", value } }) };
    filter.ingest(readings);
    std::string assetShown = "'" + asset.substr(0, 199) + "' (cut, 300 bytes in all)";
    std::string keyShown = "'" + key.substr(0, 200) + "' (cut, 253 bytes in all)";
    std::string valueShown = "'" + value.substr(0, 200) + "' (cut, 251 bytes in all)";
    EXPECT_EQ(log.lines(),
        (Lines { { Logger::Level::Warn,
                     "Hint for filter 'tolvane' not created for asset " + assetShown + " (key " + keyShown + "): Group "
                         + assetShown + " holds '/', '+', '#' or NUL once its macros are expanded" },
            { Logger::Level::Warn,
                "Hint for filter 'tolvane' not created for asset 'short' (key 'short'): EdgeNode " + valueShown
                    + " holds '/', '+', '#' or NUL once its macros are expanded" } }));
}

// The text of the example a new user would try, written out in full.
TEST(RefusedHint, TheWarningOfTheWorkedExample)
{
    FilterInstance filter(categoryText({ { "site/.*", ruleValue("g", "DDATA", "${line:-0}", "${ASSET}") } }));
    LogCapture log(Logger::Level::Warn);
    std::vector<Reading*> readings { makeReading("site/pump1"),
        makeReading("site/x", { { "line", std::string("a\0b", 3) } }) };
    filter.ingest(readings);
    EXPECT_EQ(log.lines(),
        (Lines { { Logger::Level::Warn,
                     "Hint for filter 'tolvane' not created for asset 'site/pump1' (key 'site/.*'): Device "
                     "'site/pump1' holds '/', '+', '#' or NUL once its macros are expanded" },
            { Logger::Level::Warn,
                "Hint for filter 'tolvane' not created for asset 'site/x' (key 'site/.*'): EdgeNode 'a\\u0000b' "
                "holds '/', '+', '#' or NUL once its macros are expanded" } }));
}

} // namespace
