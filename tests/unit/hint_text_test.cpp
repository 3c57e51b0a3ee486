// Hint construction on its own: the exact bytes of the hint text (layout,
// escapes, NUL cuts), macro expansion in every field but the message type,
// and the asset-tracking tuple of each call.
#include <gtest/gtest.h>

#include <cstdio>

#include "host_support.h"
#include "tolvane.h"

namespace {

using harness::LogCapture;
using harness::LogLine;
using harness::makeReading;

// Holds a filter together with the category it is built from, so that the two live equally long.
struct Filter {
    Filter()
        : config("stage", harness::categoryText({}))
        , filter("tolvane", config, nullptr, nullptr)
    {
    }
    // Must stay declared before the filter: members are constructed in declaration order, and the
    // filter's constructor is passed this category.
    ConfigCategory config;
    TolvaneFilter filter;
};

// Runs one hint through a single filter that is made on the first call and shared by the tests in
// this file. Because the filter outlives the asset trackers that tests create, the tests rely on
// the tracker being looked up at each call, not kept from construction.
std::string build(const HintValues& hint, const Reading& reading)
{
    static Filter made;
    // buildTolvane takes a non-const pointer; the readings passed in here are not const objects
    // themselves, so the cast is well defined.
    return made.filter.buildTolvane(hint, const_cast<Reading*>(&reading));
}

// How the hint text writes one byte of a value, from the escape table.
std::string escaped(unsigned char byte)
{
    switch (byte) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case 0x08:
        return "\\b";
    case 0x09:
        return "\\t";
    case 0x0A:
        return "\\n";
    case 0x0C:
        return "\\f";
    case 0x0D:
        return "\\r";
    default:
        break;
    }
    if (byte < 0x20) {
        char text[8];
        std::snprintf(text, sizeof text, "\\u00%02X", byte);
        return text;
    }
    // Bytes from 0x20 up go out unchanged, including 0x7F and single bytes above it that are not
    // valid UTF-8 on their own.
    return std::string(1, static_cast<char>(byte));
}

TEST(HintText, LayoutOfTheWorkedExampleAndOfEmptyValues)
{
    std::unique_ptr<Reading> reading(makeReading("pump1"));
    std::string worked = build({ "g1", "DDATA", "e1", "d1" }, *reading);
    EXPECT_EQ(worked, R"({"Group":"g1","MessageType":"DDATA","EdgeNode":"e1","Device":"d1"})");
    // The 55 bytes of the empty layout plus 11 of values: 2 for "g1", 5 for "DDATA" and 2 each for
    // "e1" and "d1".
    EXPECT_EQ(worked.size(), 66u);

    std::string empty = build({}, *reading);
    EXPECT_EQ(empty, R"({"Group":"","MessageType":"","EdgeNode":"","Device":""})");
    EXPECT_EQ(empty.size(), 55u);
}

// Every byte from 0x01 to 0xFF, in each of the four values.
TEST(HintText, EveryByteIsWrittenAsTheEscapeTableSays)
{
    std::unique_ptr<Reading> reading(makeReading("asset"));
    // Starts at 1 because a NUL ends the value instead of being escaped; that has its own test
    // below.
    for (int value = 1; value < 256; ++value) {
        unsigned char byte = static_cast<unsigned char>(value);
        char label[32];
        std::snprintf(label, sizeof label, "byte 0x%02X", value);
        SCOPED_TRACE(label);
        // The marks on both sides show that an escape neither swallows nor repeats its neighbours.
        // The value holds no macro, so '/', '+' and '#' are written here like other bytes.
        std::string raw = std::string("<") + static_cast<char>(byte) + ">";
        std::string written = "<" + escaped(byte) + ">";
        for (int field = 0; field < 4; ++field) {
            HintValues hint { "g", "m", "e", "d" };
            // Pointers to the four fields in the order hintText takes them, so one index picks
            // both the field to fill and the text to expect.
            std::string* target[] = { &hint.group, &hint.messageType, &hint.edgeNode, &hint.device };
            *target[field] = raw;
            std::string expected[] = { "g", "m", "e", "d" };
            expected[field] = written;
            // ASSERT ends the test at the first wrong byte, where EXPECT could report up to 1020
            // failures, 255 bytes in four fields.
            ASSERT_EQ(build(hint, *reading), harness::hintText(expected[0], expected[1], expected[2], expected[3]))
                << "field " << field;
        }
    }
}

TEST(HintText, ValuesAreCutAtTheirFirstNul)
{
    std::unique_ptr<Reading> reading(makeReading("asset"));
    // The explicit lengths keep the NULs inside the strings; built from the bare literals, they
    // would already end at the first one and the test would show nothing. The quote after the last
    // NUL would appear as an escape if the cut came too late.
    HintValues hint { std::string("g\0rest", 6), std::string("\0m", 2), std::string("e\0\0", 3),
        std::string("dev\0\"", 5) };
    EXPECT_EQ(build(hint, *reading), harness::hintText("g", "", "e", "dev"));
}

TEST(HintText, MacrosExpandInEveryFieldButTheMessageType)
{
    // Two datapoints are named "site", so the rows can show that the first one wins.
    std::unique_ptr<Reading> reading(makeReading("pump7",
        { { "site", std::string("north") }, { "count", int64_t { 42 } }, { "offset", int64_t { -7 } }, { "temp", 21.5 },
            { "ratio", 0.1 }, { "path", std::string("a/b+c#") }, { "quote", std::string("say \"hi\"\n") },
            { "site", std::string("second site") } }));
    const struct {
        const char* name;
        std::string field;
        std::string expanded;
    } cases[] = {
        { "asset name", "${ASSET}", "pump7" },
        { "string datapoint", "${site}", "north" },
        { "first of two same-named datapoints", "${site}-${site}", "north-north" },
        { "integer datapoint", "n${count}", "n42" },
        { "negative integer", "${offset}", "-7" },
        { "floating datapoint", "${temp}", "21.5" },
        { "shortest floating text", "${ratio}", "0.1" },
        { "fallback unused", "${site:-x}", "north" },
        { "fallback used", "${missing:-spare}", "spare" },
        { "empty fallback", "[${missing:-}]", "[]" },
        { "unknown macro kept", "${missing}", "${missing}" },
        { "unclosed macro kept", "pre${ASSET", "pre${ASSET" },
        { "closed, then unclosed", "${ASSET}-${site", "pump7-${site" },
        { "several in one value", "${site}.${ASSET}.${count}", "north.pump7.42" },
        { "name is case-sensitive", "${asset}", "${asset}" },
        { "expanded text is escaped", "${quote}", "say \\\"hi\\\"\\n" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The same text goes into all four fields, so one call shows three of them expanded and
        // the message type left alone.
        HintValues hint { row.field, row.field, row.field, row.field };
        // hintText takes values already escaped. The message type is expected as the unexpanded
        // text, so it is escaped here and the quotes that jsonString adds are taken off.
        std::string message = harness::jsonString(row.field);
        message = message.substr(1, message.size() - 2);
        EXPECT_EQ(build(hint, *reading), harness::hintText(row.expanded, message, row.expanded, row.expanded));
        // Once more with the macro in the device alone, so that the result does not depend on
        // expansions in earlier fields.
        EXPECT_EQ(build({ "", "", "", row.field }, *reading), harness::hintText("", "", "", row.expanded));
    }
}

// The pass leaves such a reading unhinted; the text it would have had is
// empty, whichever field refuses, and the tuple is reported all the same.
TEST(HintText, AnExpansionThatWouldBreakTheTopicGivesAnEmptyText)
{
    AssetTracker tracker;
    // The text of 1e16 has a '+' in its exponent, so a plain number can be refused too. The
    // explicit length keeps the NUL inside "x\0y".
    std::unique_ptr<Reading> reading(makeReading("pump/7",
        { { "path", std::string("a/b+c#") }, { "plus", std::string("+") }, { "nul", std::string("x\0y", 3) },
            { "big", 1e16 } }));
    const struct {
        const char* name;
        HintValues hint;
    } cases[] = {
        { "asset name in the device", { "g", "m", "e", "${ASSET}" } },
        { "datapoint in the group", { "${path}", "m", "e", "d" } },
        { "datapoint in the edge node", { "g", "m", "n${plus}", "d" } },
        { "NUL from a datapoint", { "g", "m", "e", "${nul}" } },
        { "floating value with an exponent", { "g", "m", "${big}", "d" } },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(build(row.hint, *reading), "");
    }
    // One tuple for each refused hint. This has to be counted before the next call, which adds
    // another.
    EXPECT_EQ(tracker.getTuples().size(), std::size(cases));
    // Without a macro a value is written as given, and the message type is
    // never expanded.
    EXPECT_EQ(build({ "a/b", "${path}", "+", "#" }, *reading), harness::hintText("a/b", "${path}", "+", "#"));
}

// Each refused byte at each place of expansions around the lengths at which
// they are read a word at a time, next to bytes a value may hold.
TEST(HintText, ARefusedByteIsFoundWhereverItIs)
{
    const char refused[] = { '/', '+', '#', '\0' };
    // Length 0 only checks that an empty name is accepted; it has no place for a refused byte. The
    // upper lengths reach past three eight-byte words.
    for (size_t length = 0; length <= 25; ++length) {
        std::string clean;
        // Several of the filler bytes sit right beside a refused one in value: '$' after '#', '*'
        // before '+', '.' before '/' and 0x01 after NUL. A search that is off by one would refuse
        // them.
        for (size_t i = 0; i < length; ++i)
            clean += "a.-*$_ \x01\x7f~"[i % 10];
        std::unique_ptr<Reading> fine(makeReading(clean));
        // The accepted name comes first; without it, a build that refused everything would pass
        // the loop below.
        ASSERT_NE(build({ "g", "", "", "${ASSET}" }, *fine), "") << "length " << length;
        for (size_t at = 0; at < length; ++at) {
            for (char byte : refused) {
                std::string name = clean;
                name[at] = byte;
                std::unique_ptr<Reading> reading(makeReading(name));
                ASSERT_EQ(build({ "g", "", "", "${ASSET}" }, *reading), "")
                    << "length " << length << ", byte " << int(byte) << " at " << at;
            }
        }
    }
}

TEST(HintText, AValueHoldingJsonIsWrittenAsAString)
{
    std::unique_ptr<Reading> reading(makeReading("asset"));
    // Values that look like an object, an array or null are still quoted and escaped, not embedded
    // as JSON.
    EXPECT_EQ(build({ R"({"a":1})", "[]", "null", "\"x\"" }, *reading),
        R"({"Group":"{\"a\":1}","MessageType":"[]","EdgeNode":"null","Device":"\"x\""})");
}

TEST(HintText, EveryCallReportsItsTupleFirst)
{
    AssetTracker tracker;
    std::unique_ptr<Reading> pump(makeReading("pump"));
    std::unique_ptr<Reading> tank(makeReading("tank"));
    build({ "g", "", "", "" }, *pump);
    build({ "g", "", "", "" }, *pump);
    build({ "${ASSET}", "", "", "" }, *tank);
    // The repeated "pump" stays in the list twice: tuples are not merged, and they keep the order
    // of the calls.
    std::vector<AssetTrackingTuple> expected { { "tolvane", "pump", "Filter" }, { "tolvane", "pump", "Filter" },
        { "tolvane", "tank", "Filter" } };
    EXPECT_EQ(tracker.getTuples(), expected);
}

TEST(HintText, WithoutATrackerTheTextIsTheSameAndNothingIsLogged)
{
    std::unique_ptr<Reading> reading(makeReading("pump", { { "n", int64_t { 3 } } }));
    HintValues hint { "${ASSET}", "DDATA", "e${n}", "d" };
    std::string tracked;
    {
        // The tracker lives only in this block, so the first text is built with one and the second
        // without.
        AssetTracker tracker;
        tracked = build(hint, *reading);
    }
    ASSERT_EQ(AssetTracker::getAssetTracker(), nullptr);
    // Created after the first build, so it captures only what the call without a tracker logs.
    LogCapture log;
    EXPECT_EQ(build(hint, *reading), tracked);
    EXPECT_EQ(tracked, harness::hintText("pump", "DDATA", "e3", "d"));
    EXPECT_EQ(log.lines(), std::vector<LogLine> {});
}

} // namespace
