// The runner's input lines: a line nested far deeper than any reading or
// configuration is refused with its message, never by running out of
// stack, a reading's datapoints come out in their order and kind, and a
// number is written back as it came exactly where that is what converting it
// writes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jsonl.h"
#include "line_writer.h"
#include "number_texts.h"
#include "parsed_lines.h"

namespace {

using tolvane_run::LineParser;
using tolvane_run::LineWriter;
using tolvane_run::NumberTexts;
using tolvane_run::ParsedLine;

std::string repeated(const std::string& text, std::size_t count)
{
    // Reserving first means one allocation for results that reach a million bytes: 200000 times
    // the five bytes of {"v":
    std::string result;
    result.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        result += text;
    return result;
}

TEST(Jsonl, DeepLinesAreRefusedWithTheirMessage)
{
    constexpr std::size_t deep = 200000; // far beyond what the stack takes in recursive calls
    // Columns count from 1. The text {"asset":"a","datapoints":{"v": takes 31 bytes, so the value
    // stands at 32. In the reconfiguration with arrays the outer object is level 1 at column 16
    // and the first [ is level 2 at 21; 255 further on is level 257, the first one too many. With
    // objects each level takes five bytes, which puts level 257 at 16 + 5 * 256.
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
    // One parser serves all rows, so a line refused deep inside must not affect the next.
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
    // Here the datapoints come before the asset name, and 1e3 is floating because of its exponent,
    // though its value is whole.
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

// Serves as input and as expected output: it has no spaces and puts the asset first, as the writer
// does, so that only the number can differ between the two.
std::string readingLine(const std::string& value) { return R"({"asset":"a","datapoints":{"v":)" + value + "}}"; }

// The parser queues a number's text, and the writer takes it instead of converting the value. That
// is right only where the conversion would give the same bytes, and the table walks along that
// border. Leaving out the ".0", 10000 and 1e+04 both take five characters, and a tie goes to
// fixed; 100000 takes six against five for 1e+05, so it is written as scientific and its text is
// not queued.
TEST(Jsonl, NumbersAreWrittenAsTheyCameWhereThatIsWhatConvertingThemWrites)
{
    const struct {
        const char* text;
        const char* written;
        // A fraction or an exponent in the text makes the value floating, whatever its size:
        // 2.50e1 is floating 25.0. Hence -0 loses its sign, an integer zero having none, while
        // -0.0 keeps it.
        DatapointValue::DatapointTag type;
        // False does not mean that the written text differs. Any 18 digits fit into 64 bits, and
        // 15 significant digits survive a double; longer numbers are converted even where the
        // result is the same, as for int64 max.
        bool asWritten; // the text itself is queued for the writer
        const char* why;
    } cases[] = {
        { "0", "0", DatapointValue::T_INTEGER, true, "zero" },
        { "-0", "0", DatapointValue::T_INTEGER, false, "negative zero integer: written without its sign" },
        { "7", "7", DatapointValue::T_INTEGER, true, "one digit" },
        { "-7", "-7", DatapointValue::T_INTEGER, true, "negative" },
        { "1000", "1000", DatapointValue::T_INTEGER, true, "a reading's usual integer" },
        { "123456789012345678", "123456789012345678", DatapointValue::T_INTEGER, true, "18 digits" },
        { "1234567890123456789", "1234567890123456789", DatapointValue::T_INTEGER, false, "19 digits: converted" },
        { "9223372036854775807", "9223372036854775807", DatapointValue::T_INTEGER, false, "int64 max" },
        { "-9223372036854775808", "-9223372036854775808", DatapointValue::T_INTEGER, false, "int64 min" },
        { "0.0", "0.0", DatapointValue::T_FLOAT, true, "floating zero" },
        { "-0.0", "-0.0", DatapointValue::T_FLOAT, true, "negative zero keeps its sign" },
        { "0.00", "0.0", DatapointValue::T_FLOAT, false, "zero with a zero too many" },
        { "20.5", "20.5", DatapointValue::T_FLOAT, true, "a reading's usual value" },
        { "-20.5", "-20.5", DatapointValue::T_FLOAT, true, "negative" },
        { "1.50", "1.5", DatapointValue::T_FLOAT, false, "a trailing zero is not written" },
        { "3.0", "3.0", DatapointValue::T_FLOAT, true, "whole, with its '.0'" },
        { "30.0", "30.0", DatapointValue::T_FLOAT, true, "whole, ending in a zero" },
        { "10000.0", "10000.0", DatapointValue::T_FLOAT, true, "fixed as long as scientific: fixed" },
        { "100000.0", "1e+05", DatapointValue::T_FLOAT, false, "scientific is shorter" },
        { "1200000.0", "1200000.0", DatapointValue::T_FLOAT, true, "two digits, fixed as long as scientific" },
        { "12000000.0", "1.2e+07", DatapointValue::T_FLOAT, false, "two digits, scientific is shorter" },
        { "123456789012345.0", "123456789012345.0", DatapointValue::T_FLOAT, true, "15 digits, whole" },
        { "1234567890123456.0", "1234567890123456.0", DatapointValue::T_FLOAT, false, "16 digits: converted" },
        { "0.1", "0.1", DatapointValue::T_FLOAT, true, "not exact in binary" },
        { "0.001", "0.001", DatapointValue::T_FLOAT, true, "small, fixed as long as scientific" },
        { "0.0001", "1e-04", DatapointValue::T_FLOAT, false, "small, scientific is shorter" },
        { "0.000123", "0.000123", DatapointValue::T_FLOAT, true, "three digits after three zeros: a tie" },
        { "0.0000123", "1.23e-05", DatapointValue::T_FLOAT, false, "three digits after four zeros" },
        { "98765.4321", "98765.4321", DatapointValue::T_FLOAT, true, "digits on both sides" },
        { "0.123456789012345", "0.123456789012345", DatapointValue::T_FLOAT, true, "15 digits after the point" },
        { "0.30000000000000004", "0.30000000000000004", DatapointValue::T_FLOAT, false, "17 digits: converted" },
        { "1e5", "1e+05", DatapointValue::T_FLOAT, false, "an exponent" },
        { "1E-2", "0.01", DatapointValue::T_FLOAT, false, "a capital exponent" },
        { "2.50e1", "25.0", DatapointValue::T_FLOAT, false, "an exponent that makes a whole value" },
        { "1.7976931348623157e308", "1.7976931348623157e+308", DatapointValue::T_FLOAT, false, "largest" },
        { "5e-324", "5e-324", DatapointValue::T_FLOAT, false, "smallest subnormal" },
        { "1e-400", "0.0", DatapointValue::T_FLOAT, false, "underflow to zero" },
    };
    // The parser fills this queue and the writer takes from it, so both are handed the same
    // object, declared first to outlive the parser.
    NumberTexts numbers;
    LineParser parser(&numbers);
    LineWriter writer;
    for (const auto& row : cases) {
        ParsedLine parsed = parser.parse(readingLine(row.text));
        ASSERT_EQ(parsed.kind, ParsedLine::Kind::Reading) << row.why << ": " << parsed.text;
        EXPECT_EQ(parsed.reading->getReadingData()[0]->getData().getType(), row.type) << row.why;
        EXPECT_EQ(numbers.count(), row.asWritten ? 1u : 0u) << row.why;
        writer.clear();
        writer.appendReading(*parsed.reading, &numbers);
        EXPECT_EQ(std::string(writer.data(), writer.size()), readingLine(row.written) + "\n") << row.why;
        EXPECT_EQ(numbers.waiting(), 0u) << row.why << ": the queued text was not taken";
        // Without the queue, the same value converted: the same line.
        writer.clear();
        writer.appendReading(*parsed.reading);
        EXPECT_EQ(std::string(writer.data(), writer.size()), readingLine(row.written) + "\n") << row.why;
        numbers.clear();
    }
}

TEST(Jsonl, NumbersTheInputRefusesAreRefusedAsBeforeAndQueueNothing)
{
    const struct {
        const char* text;
        // The column in a line from readingLine, where the value stands at 32. The line parsed
        // here has "w":1.5, in front, eight bytes more, hence the + 8 below: 01 is refused at its
        // second digit, which is column 33 there and 41 here.
        std::size_t column;
        // The whole message, not just its beginning as for the deep lines. The two integers just
        // past the 64-bit limits are valid JSON, so their refusal names the datapoint instead.
        const char* message;
    } cases[] = {
        { "01", 33, "not valid JSON: Missing a comma or '}' after an object member." },
        { "-01", 34, "not valid JSON: Missing a comma or '}' after an object member." },
        { "00.5", 33, "not valid JSON: Missing a comma or '}' after an object member." },
        { "+1", 32, "not valid JSON: Invalid value." },
        { "NaN", 32, "not valid JSON: Invalid value." },
        { "Infinity", 32, "not valid JSON: Invalid value." },
        { "-Infinity", 33, "not valid JSON: Invalid value." },
        { ".5", 32, "not valid JSON: Invalid value." },
        { "1.", 34, "not valid JSON: Miss fraction part in number." },
        { "1e", 34, "not valid JSON: Miss exponent in number." },
        { "1e400", 32, "not valid JSON: Number too big to be stored in double." },
        { "9223372036854775808", 32, "datapoint 'v': integer 9223372036854775808 is outside the 64-bit range" },
        { "-9223372036854775809", 32, "datapoint 'v': integer -9223372036854775809 is outside the 64-bit range" },
    };
    NumberTexts numbers;
    LineParser parser(&numbers);
    for (const auto& row : cases) {
        // A number queued before the fault goes with its line.
        ParsedLine parsed = parser.parse(R"({"asset":"a","datapoints":{"w":1.5,"v":)" + std::string(row.text) + "}}");
        EXPECT_EQ(parsed.kind, ParsedLine::Kind::Rejected) << row.text;
        EXPECT_EQ(parsed.text, row.message) << row.text;
        EXPECT_EQ(parsed.column, row.column + 8) << row.text;
        EXPECT_EQ(numbers.count(), 0u) << row.text << ": a refused line left its numbers queued";
    }
    // The next reading's numbers are the first in the queue.
    ParsedLine next = parser.parse(readingLine("2.5"));
    ASSERT_EQ(next.kind, ParsedLine::Kind::Reading) << next.text;
    std::size_t length = 0;
    const char* text = numbers.take(next.reading->getReadingData()[0]->getData(), length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), "2.5");
}

// Lines near the usual reading's shape, each piece now and then of another
// kind: spacing, names, strings of any bytes, escapes, numbers of any form,
// literals, nesting, members out of place, and cuts and stray bytes.
class LineMaker {
public:
    explicit LineMaker(uint32_t seed)
        : m_random(seed)
    {
    }

    // Each fault is drawn rarely: the asset is left out of one line in ten, the datapoints out of
    // one in six. Were they frequent, lines would mostly be refused near their beginning and their
    // later parts would go untested.
    std::string line()
    {
        std::string text = space() + "{";
        std::vector<std::string> members;
        if (pick(10) != 0)
            members.push_back(member("asset", stringValue()));
        if (pick(6) != 0)
            members.push_back(member("datapoints", datapoints()));
        if (pick(12) == 0)
            members.push_back(member(pick(2) ? "reconfigure" : name(), pick(2) ? "{}" : value(1)));
        // A repeated member: one already there is copied, or an asset is added when there is none.
        // Both branches give a temporary, so push_back does not hold a reference into the vector
        // that it may be growing.
        if (pick(12) == 0)
            members.push_back(members.empty() ? member("asset", "\"a\"") : members[pick(members.size())]);
        // Puts the datapoints before the asset when these are the only two; a single member is
        // swapped with itself and stays.
        if (!members.empty() && pick(3) == 0)
            std::swap(members.front(), members.back());
        text += join(members) + space() + "}" + space();
        // Four of the 24 draws change the finished text, so five lines in six go through as built.
        switch (pick(24)) {
        case 0:
            text.resize(pick(text.size() + 1)); // cut short
            break;
        case 1:
            text.insert(pick(text.size() + 1), 1, anyByte());
            break;
        case 2:
            text += pick(2) ? "{}" : "x";
            break;
        case 3:
            if (!text.empty())
                text.erase(pick(text.size()), 1);
            break;
        default:
            break;
        }
        return text;
    }

private:
    // Gives 0 to count - 1, so pick(n) != 0 holds about n - 1 times in n. A count of 0 gives 0
    // instead of dividing by it, and draws nothing.
    std::size_t pick(std::size_t count) { return count == 0 ? 0 : m_random() % count; }

    char anyByte() { return static_cast<char>(pick(256)); }

    std::string space()
    {
        // The three empty entries leave three places in seven without spacing. The 7 below is the
        // table's length, and a new entry needs it raised.
        static const char* spaces[] = { "", "", "", " ", "\t", "  \r", " \t " };
        return spaces[pick(7)];
    }

    std::string join(const std::vector<std::string>& parts)
    {
        std::string text;
        for (std::size_t i = 0; i < parts.size(); ++i)
            text += (i ? space() + (pick(40) ? "," : ",,") + space() : space()) + parts[i];
        return text;
    }

    std::string member(const std::string& key, const std::string& value)
    {
        // The key goes in as JSON text with nothing escaped here, so its escapes must be written
        // already. One member in sixty lacks its colon.
        return "\"" + key + "\"" + space() + (pick(60) ? ":" : "") + space() + value;
    }

    std::string name()
    {
        // With so few names, datapoints of one reading can easily share one, and the empty name is
        // among them.
        static const char* names[] = { "temperature", "pressure", "status", "", "v", "caf\xC3\xA9", "Tolvane" };
        return pick(8) ? names[pick(7)] : bytes();
    }

    // Bytes of every kind: plain, UTF-8, broken UTF-8, control bytes, escapes.
    std::string bytes()
    {
        static const char* pieces[] = { "a", "pump_7", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF",
            "\xC3", "\xED\xA0\x80", "\x01", "\x1F", "\x7F", "\\\"", "\\n", "\\u00e9", "\\u0000", "\\uD83D\\uDE00",
            "\\uDC00", "\\x", "/", "{", "}" };
        std::string text;
        for (std::size_t i = pick(6); i > 0; --i)
            text += pick(3) ? pieces[pick(5)] : pieces[pick(22)];
        return text;
    }

    std::string stringValue() { return "\"" + bytes() + "\""; }

    std::string number()
    {
        static const char* forms[] = { "20.5", "1000", "-7", "0", "-0", "0.0", "-0.0", "21.50", "1e5", "1E-2", "2.5e+3",
            "01", "+1", "1.", ".5", "-", "1e", "1e400", "9223372036854775808", "123456789012345678901234567890",
            "0.0001", "100000.0", "3.0", "NaN", "Infinity", "0x1F", "1.5.5", "12a", "--1" };
        if (pick(3) == 0) {
            // The fraction is a number without leading zeros, so 7 gives .7 and 250 gives .250,
            // whose last zero keeps its text from being queued. There are at most 8 + 3 digits.
            std::string digits = std::to_string(m_random() % 100000000);
            return (pick(2) ? "-" : "") + digits + (pick(2) ? "." + std::to_string(m_random() % 1000) : "");
        }
        return forms[pick(29)];
    }

    // Callers outside begin at depth 1, and at 3 a container comes out empty, so brackets nest at
    // most three deep and the recursion ends.
    std::string value(int depth)
    {
        switch (pick(12)) {
        case 0:
            return pick(3) ? "true" : pick(2) ? "false" : "null";
        case 1:
            return depth < 3 ? "[" + value(depth + 1) + "]" : "[]";
        case 2:
            return depth < 3 ? "{" + member(name(), value(depth + 1)) + "}" : "{}";
        case 3:
        case 4:
        case 5:
        case 6:
            return number();
        default:
            return stringValue();
        }
    }

    std::string datapoints()
    {
        if (pick(20) == 0)
            return value(1);
        std::vector<std::string> members;
        for (std::size_t i = pick(6); i > 0; --i)
            members.push_back(member(name(), value(1)));
        return "{" + join(members) + space() + "}";
    }

    // Carries on from line to line, so a line in the middle can be had again only by making those
    // before it.
    std::mt19937 m_random;
};

TEST(Jsonl, SimdjsonReadsEveryLineAsRapidJsonReadsIt)
{
    // Each parser fills its own queue, so that the queued texts can be compared as well as the
    // readings.
    NumberTexts firstNumbers;
    NumberTexts onlyNumbers;
    LineParser simdjsonFirst(&firstNumbers);
    LineParser rapidJsonOnly(&onlyNumbers, LineParser::Readers::RapidJsonOnly);
    LineMaker maker(20270105);
    for (int i = 0; i < 100000; ++i) {
        std::string line = maker.line();
        ParsedLine first = simdjsonFirst.parse(line);
        ParsedLine only = rapidJsonOnly.parse(line);
        // The difference comes back as text, empty when the two agree; the assertion ends the run
        // at the first line where they do not.
        ASSERT_EQ(parsed_lines::difference(first, firstNumbers, only, onlyNumbers), "") << "line " << i << ": " << line;
        firstNumbers.clear();
        onlyNumbers.clear();
    }
}

} // namespace
