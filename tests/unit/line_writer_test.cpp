// The runner's output lines: string values come out byte for byte as
// RapidJSON's writer would write them, whatever bytes they hold and wherever
// in the value those bytes stand; floating values as std::to_chars writes
// their shortest form, with ".0" where that reads as an integer; a number
// passed through as written is the text converting its value writes, and
// a queued text is written only for its own value.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "json_string.h"
#include "line_writer.h"
#include "number_texts.h"
#include "reading.h"

namespace {

std::string writtenByRapidJson(const std::string& asset, const std::string& name, const std::string& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    auto string
        = [&](const std::string& text) { writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size())); };
    writer.StartObject();
    writer.Key("asset");
    string(asset);
    writer.Key("datapoints");
    writer.StartObject();
    string(name);
    string(value);
    writer.Key("count");
    writer.Int64(7);
    writer.EndObject();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

std::string writtenByRunner(const std::string& asset, const std::string& name, const std::string& value)
{
    Reading reading(asset);
    reading.addDatapoint(new Datapoint(name, DatapointValue(value)));
    reading.addDatapoint(new Datapoint("count", DatapointValue(int64_t { 7 })));
    tolvane_run::LineWriter writer;
    writer.appendReading(reading);
    return std::string(writer.data(), writer.size());
}

// Mostly bytes that need escaping, next to ones that do not.
const std::string escapeHeavyAlphabet = std::string("\"\\/\b\f\n\r\t\x01\x1F\x20\x7F\x80\xFF", 14) + "aZ09{}:,";

std::string randomText(std::mt19937& random, size_t longest)
{
    std::string text(random() % (longest + 1), ' ');
    for (char& c : text)
        c = escapeHeavyAlphabet[random() % escapeHeavyAlphabet.size()];
    return text;
}

// What every floating value must come out as, whichever way it is written.
std::string shortestFloating(double value)
{
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value);
    std::string written(text, result.ptr);
    if (written.find_first_of(".eE") == std::string::npos && std::isfinite(value))
        written += ".0";
    return std::isfinite(value) ? written : "null";
}

std::string formatted(double value)
{
    char text[tolvane_run::floatingTextSize];
    return std::string(text, tolvane_run::formatFloating(value, text));
}

void expectSameLine(const std::string& value, const std::string& why)
{
    EXPECT_EQ(writtenByRunner(value, "v" + value, value), writtenByRapidJson(value, "v" + value, value)) << why;
}

TEST(LineWriter, StringsAreEscapedAsRapidJsonEscapesThem)
{
    expectSameLine("", "empty value");
    expectSameLine(R"({"Group":"area3","MessageType":"DDATA","EdgeNode":"gateway1","Device":"plant/cell50"})",
        "a hint text: a quote every few bytes");
    expectSameLine(std::string(1000, 'x'), "a long run with nothing to escape");
    expectSameLine("caf\xC3\xA9 \x7F \xFF\xFE", "bytes from 0x7F up are written as they are");

    // Every byte value, alone and at each offset of a value of two sixteen-
    // byte chunks, an eight-byte word and a tail, so it falls in each of them
    // and at their edges.
    for (int byte = 0; byte < 256; ++byte) {
        std::string one(1, static_cast<char>(byte));
        expectSameLine(one, "byte " + std::to_string(byte) + " alone");
        for (size_t at = 0; at < 45; ++at) {
            std::string text(45, 'a');
            text[at] = static_cast<char>(byte);
            expectSameLine(text, "byte " + std::to_string(byte) + " at offset " + std::to_string(at));
        }
        if (HasFailure())
            return; // one byte value's report is enough
    }
}

TEST(LineWriter, RandomStringsMatchRapidJson)
{
    // Values of every length up to a few chunks.
    std::mt19937 random(20261218);
    for (int round = 0; round < 5000; ++round) {
        expectSameLine(randomText(random, 80), "random value of round " + std::to_string(round));
        if (HasFailure())
            return;
    }
}

std::string quotedByRapidJson(const std::string& text)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

struct Quoter {
    const char* name;
    char* (*write)(char*, const char*, size_t);
    bool runsHere;
};

// Every loop this processor can run, not only the one writeQuoted picks.
const Quoter quoters[] = {
    { "portable", json_string::writeQuotedPortable, true },
#if defined(__SSE2__)
    { "SSE2", json_string::writeQuotedSse2, true },
    { "SSSE3", json_string::writeQuotedSsse3, json_string::detail::hasSsse3() },
#endif
};

TEST(LineWriter, EachQuotingLoopMatchesRapidJsonWithinTheRoomItAsksFor)
{
    // The word stores reach past what they keep; the worst cases are values
    // that are all six-byte escapes, or escapes packed at the end of a word.
    const std::string fills[] = { std::string(1, '\x01'), "\"", "a\"", "aaaaaaa\x1F",
        "\\\x02"
        "aaaa",
        "abc" };
    std::mt19937 random(1218);
    constexpr size_t guard = 32;
    for (const Quoter& quoter : quoters) {
        if (!quoter.runsHere)
            continue;
        auto check = [&](const std::string& text, const std::string& what) {
            std::vector<char> out(json_string::quotedRoom(text.size()) + guard, '#');
            char* end = quoter.write(out.data(), text.data(), text.size());
            std::string why = std::string(quoter.name) + " loop, " + what;
            EXPECT_EQ(std::string(out.data(), end), quotedByRapidJson(text)) << why;
            EXPECT_EQ(std::string(out.end() - guard, out.end()), std::string(guard, '#'))
                << why << ": written past its room";
        };
        for (const std::string& fill : fills) {
            for (size_t length = 0; length <= 70; ++length) {
                std::string text;
                while (text.size() < length)
                    text += fill;
                text.resize(length);
                check(text, std::to_string(length) + " bytes of fill " + std::to_string(&fill - fills));
            }
        }
        for (int round = 0; round < 3000; ++round) {
            check(randomText(random, 60), "random value of round " + std::to_string(round));
            if (HasFailure())
                return;
        }
    }
}

TEST(LineWriter, FloatingValuesAreTheShortestTextThatReadsBack)
{
    const struct {
        double value;
        const char* text;
        const char* why;
    } cases[] = {
        { 20.5, "20.5", "a reading's usual value" },
        { -20.5, "-20.5", "negative" },
        { 3.0, "3.0", "integral, marked as floating" },
        { -0.0, "-0.0", "negative zero keeps its sign" },
        { 0.0, "0.0", "zero" },
        { 0.1, "0.1", "not exact in binary" },
        { 0.001, "0.001", "fixed and scientific equally long: fixed" },
        { 0.0001, "1e-04", "scientific is shorter" },
        { 100000.0, "1e+05", "trailing zeros: scientific is shorter" },
        { 12345.0, "12345.0", "integral, fixed is shorter" },
        { 123456789012345.0, "123456789012345.0", "fifteen digits" },
        { 1234567890123456.0, "1234567890123456.0", "sixteen digits" },
        { 1.2345e10, "1.2345e+10", "large with few digits: scientific is shorter" },
        { -1.2345e10, "-1.2345e+10", "negative, large with few digits" },
        { 2e10, "2e+10", "a single digit and ten zeros" },
        { 1234500000.0, "1234500000.0", "fixed and scientific equally long, integral: fixed" },
        { 12345600000.0, "12345600000.0", "integral, fixed is shorter" },
        { 9.87e13, "9.87e+13", "fourteen places, three digits" },
        { 1.5e15, "1.5e+15", "sixteen places, two digits" },
        { 1e15, "1e+15", "the largest power of ten below sixteen digits" },
        { 4.25e15, "4.25e+15", "sixteen places, three digits" },
        { 0.30000000000000004, "0.30000000000000004", "seventeen digits" },
        { 1e300, "1e+300", "large" },
        { 5e-324, "5e-324", "subnormal" },
        { std::numeric_limits<double>::max(), "1.7976931348623157e+308", "largest" },
        { std::nan(""), "null", "not a number" },
        { std::numeric_limits<double>::infinity(), "null", "infinite" },
    };
    for (const auto& row : cases) {
        EXPECT_EQ(formatted(row.value), row.text) << row.why;
        EXPECT_EQ(formatted(row.value), shortestFloating(row.value)) << row.why;
    }
}

TEST(LineWriter, RandomFloatingValuesMatchToChars)
{
    std::mt19937_64 random(20261219);
    auto expectShortest = [](double value) { ASSERT_EQ(formatted(value), shortestFloating(value)) << value; };
    // Decimals of every length and place of the point, their neighbours,
    // and doubles of any bits.
    for (int i = 0; i < 200000; ++i) {
        int digits = 1 + static_cast<int>(random() % 18);
        uint64_t mantissa = random() % static_cast<uint64_t>(std::pow(10.0, digits));
        double value = static_cast<double>(mantissa) / std::pow(10.0, static_cast<int>(random() % 20));
        // Now and then a few digits far left of the point.
        if (random() % 4 == 0)
            value = static_cast<double>(mantissa % 100000) * std::pow(10.0, static_cast<int>(random() % 17));
        if (random() % 2)
            value = -value;
        expectShortest(value);
        expectShortest(std::nextafter(value, 1e300));
        expectShortest(std::nextafter(value, -1e300));
        uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        expectShortest(any);
    }
}

// What the runner made of a number's text before any passed through as
// written: std::from_chars's value (strtod's where the result underflows,
// as the parser reads it), written by RapidJSON's writer or formatFloating.
struct Converted {
    bool read = false;
    DatapointValue::DatapointTag type = DatapointValue::T_INTEGER;
    uint64_t bits = 0;
    std::string text;
};

Converted converted(const std::string& text)
{
    Converted result;
    const char* end = text.data() + text.size();
    if (text.find_first_of(".eE") == std::string::npos) {
        int64_t integer = 0;
        auto parsed = std::from_chars(text.data(), end, integer);
        if (parsed.ec != std::errc() || parsed.ptr != end)
            return result;
        std::memcpy(&result.bits, &integer, sizeof integer);
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.Int64(integer);
        result.text = buffer.GetString();
    } else {
        double floating = 0;
        auto parsed = std::from_chars(text.data(), end, floating);
        if (parsed.ec == std::errc::result_out_of_range)
            floating = std::strtod(text.c_str(), nullptr);
        else if (parsed.ec != std::errc() || parsed.ptr != end)
            return result;
        if (std::isinf(floating))
            return result;
        result.type = DatapointValue::T_FLOAT;
        std::memcpy(&result.bits, &floating, sizeof floating);
        result.text = formatted(floating);
    }
    result.read = true;
    return result;
}

// A JSON number of random shape: sign, whole part, fraction and exponent,
// with zeros often at either end of the digits.
std::string randomNumberText(std::mt19937_64& random)
{
    auto digits = [&](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += static_cast<char>('0' + random() % 10);
        return text;
    };
    std::string text = random() % 2 ? "-" : "";
    if (random() % 3 == 0) {
        text += "0";
    } else {
        text += static_cast<char>('1' + random() % 9);
        text += digits(random() % 19);
        if (random() % 4 == 0)
            text += std::string(random() % 8, '0');
    }
    if (random() % 4 != 0) {
        text += ".";
        if (random() % 3 == 0)
            text += std::string(1 + random() % 5, '0');
        text += random() % 5 == 0 ? "0" : digits(1 + random() % 18);
        if (random() % 4 == 0)
            text += std::string(1 + random() % 3, '0');
    }
    if (random() % 8 == 0)
        text += std::string(random() % 2 ? "e" : "E")
            + (random() % 2        ? "-"
                    : random() % 2 ? "+"
                                   : "")
            + std::to_string(random() % 30);
    return text;
}

void expectPassedAsConverted(const std::string& text, bool mustPass)
{
    tolvane_run::NumberValue value {};
    bool passed = tolvane_run::readPassedNumber(text.data(), text.size(), value);
    EXPECT_TRUE(passed || !mustPass) << text << " is the text its value is written as, yet is converted";
    if (!passed)
        return;
    Converted before = converted(text);
    ASSERT_TRUE(before.read) << text << " passes through, but the conversion refuses it";
    uint64_t bits = 0;
    if (value.type == DatapointValue::T_INTEGER)
        std::memcpy(&bits, &value.integer, sizeof bits);
    else
        std::memcpy(&bits, &value.floating, sizeof bits);
    ASSERT_EQ(value.type, before.type) << text;
    ASSERT_EQ(bits, before.bits) << text << ": not the value the conversion reads";
    ASSERT_EQ(text, before.text) << text << " passes through, but converting its value writes " << before.text;
}

TEST(LineWriter, NumbersPassedThroughAreTheTextsTheirValuesAreWrittenAs)
{
    std::mt19937_64 random(20270104);
    // Number texts of every shape: whatever passes must read as the
    // conversion reads it and be the text the conversion writes.
    for (int i = 0; i < 400000; ++i) {
        expectPassedAsConverted(randomNumberText(random), false);
        if (HasFailure())
            return;
    }
    // The texts the writer writes itself: those in fixed notation of up to
    // 15 digits pass through, each reading back as its own value.
    for (int i = 0; i < 200000; ++i) {
        int digits = 1 + static_cast<int>(random() % 17);
        double value = static_cast<double>(random() % static_cast<uint64_t>(std::pow(10.0, digits)))
            / std::pow(10.0, static_cast<int>(random() % 20));
        if (random() % 2)
            value = -value;
        for (double near : { value, std::nextafter(value, 1e300) }) {
            std::string text = formatted(near);
            // Its digits from the first nonzero one on, without the ".0" of a whole value.
            std::string digits = text.substr(0, text.size() - (text.compare(text.size() - 2, 2, ".0") == 0 ? 2 : 0));
            digits.erase(std::remove_if(digits.begin(), digits.end(), [](char c) { return c == '-' || c == '.'; }),
                digits.end());
            digits.erase(0, digits.find_first_not_of('0'));
            expectPassedAsConverted(text, text.find('e') == std::string::npos && digits.size() <= 15);
        }
        if (HasFailure())
            return;
    }
    // Integers at the edges of the digits taken.
    for (const char* text : { "0", "-1", "999999999999999999", "-999999999999999999", "1000000000000000000" })
        expectPassedAsConverted(text, std::strlen(text) <= 18 + (text[0] == '-'));
}

TEST(LineWriter, AQueuedTextIsWrittenOnlyForItsOwnValue)
{
    tolvane_run::NumberTexts numbers;
    for (const char* text : { "0", "1.5", "7", "-0.0" }) {
        tolvane_run::NumberValue value {};
        ASSERT_TRUE(tolvane_run::readPassedNumber(text, std::strlen(text), value)) << text;
        numbers.add(value, text, std::strlen(text));
    }
    // Values out of step with the queue are converted; the queue waits.
    const struct {
        DatapointValue value;
        const char* written;
        const char* why;
    } cases[] = {
        { DatapointValue(0.0), "0.0", "floating zero where the integer 0, of the same bits, is queued" },
        { DatapointValue(int64_t { 0 }), "0", "the queued integer 0" },
        { DatapointValue(2.5), "2.5", "another floating value" },
        { DatapointValue(int64_t { 1 }), "1", "an integer where a floating value is queued" },
        { DatapointValue(1.5), "1.5", "the queued floating value" },
        { DatapointValue(7.0), "7.0", "a floating value where the same integer is queued" },
        { DatapointValue(int64_t { 7 }), "7", "the queued integer" },
        { DatapointValue(0.0), "0.0", "zero where negative zero is queued" },
    };
    for (const auto& row : cases) {
        Reading reading("a");
        reading.addDatapoint(new Datapoint("v", row.value));
        tolvane_run::LineWriter writer;
        writer.appendReading(reading, &numbers);
        EXPECT_EQ(std::string(writer.data(), writer.size()),
            std::string(R"({"asset":"a","datapoints":{"v":)") + row.written + "}}\n")
            << row.why;
    }
    EXPECT_EQ(numbers.waiting(), 1u) << "negative zero is still queued";
}

} // namespace
