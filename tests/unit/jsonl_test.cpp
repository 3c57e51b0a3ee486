// The runner's input lines: a line nested far deeper than any reading or
// configuration is refused with its message, never by running out of
// stack, and a reading's datapoints come out in their order and kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "jsonl.h"

namespace {

using tolvane_run::LineParser;
using tolvane_run::ParsedLine;

std::string repeated(const std::string& text, std::size_t count)
{
    std::string result;
    result.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        result += text;
    return result;
}

TEST(Jsonl, DeepLinesAreRefusedWithTheirMessage)
{
    constexpr std::size_t deep = 200000; // far beyond what the stack takes in recursive calls
    const struct {
        std::string line;
        std::size_t column;
        const char* message;
        const char* why;
    } cases[] = {
        { repeated("[", deep), 1, "the line is an array, not a JSON object", "arrays alone" },
        { repeated("{", deep), 2, "not valid JSON: Missing a name for object member", "objects alone" },
        { R"({"asset":"a","datapoints":{"v":)" + repeated("[", deep), 32, "datapoint 'v' is an array",
            "arrays as a datapoint" },
        { R"({"asset":"a","datapoints":{"v":)" + repeated(R"({"v":)", deep), 32, "datapoint 'v' is an object",
            "objects as a datapoint" },
        { R"({"reconfigure":{"x":)" + repeated("[", deep), 21 + 255, "the reconfiguration nests deeper than 256 levels",
            "arrays in a reconfiguration" },
        { R"({"reconfigure":)" + repeated(R"({"x":)", deep), 16 + 5 * 256,
            "the reconfiguration nests deeper than 256 levels", "objects in a reconfiguration" },
    };
    LineParser parser;
    for (const auto& row : cases) {
        ParsedLine parsed = parser.parse(row.line);
        EXPECT_EQ(parsed.kind, ParsedLine::Kind::Rejected) << row.why;
        EXPECT_EQ(parsed.text.substr(0, std::strlen(row.message)), row.message) << row.why;
        EXPECT_EQ(parsed.column, row.column) << row.why;
    }
}

TEST(Jsonl, ReadingKeepsItsDatapointsInOrderAcrossLines)
{
    LineParser parser;
    // The second line is parsed while the first reading is still alive: each
    // reading owns its datapoints, whatever the parser does next.
    ParsedLine first = parser.parse(
        R"({"asset":"a long asset name, past any short string","datapoints":{"t":20.5,"n":-7,"s":"running normally"}})");
    ParsedLine second = parser.parse(R"({"datapoints":{"only":1e3},"asset":"b"})");
    ASSERT_EQ(first.kind, ParsedLine::Kind::Reading) << first.text;
    ASSERT_EQ(second.kind, ParsedLine::Kind::Reading) << second.text;
    EXPECT_EQ(first.reading->getAssetName(), "a long asset name, past any short string");
    const auto& data = first.reading->getReadingData();
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0]->getName(), "t");
    EXPECT_EQ(data[0]->getData().getType(), DatapointValue::T_FLOAT);
    EXPECT_EQ(data[0]->getData().getFloat(), 20.5);
    EXPECT_EQ(data[1]->getName(), "n");
    EXPECT_EQ(data[1]->getData().getType(), DatapointValue::T_INTEGER);
    EXPECT_EQ(data[1]->getData().getInteger(), -7);
    EXPECT_EQ(data[2]->getName(), "s");
    EXPECT_EQ(data[2]->getData().getString(), "running normally");
    EXPECT_EQ(second.reading->getAssetName(), "b");
    ASSERT_EQ(second.reading->getReadingData().size(), 1u);
    EXPECT_EQ(second.reading->getReadingData()[0]->getData().getFloat(), 1000.0);
}

} // namespace
