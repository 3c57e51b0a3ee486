// Output lines go into one reused buffer.
#include "line_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <string_view>
#include <vector>

#include <rapidjson/internal/itoa.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "json_string.h"

namespace tolvane_run {

namespace {

// A double holds 10^k exactly for k <= 22; decimals of up to this many
// significant digits (DBL_DIG) each read back as a double of their own.
constexpr int shortDigits = 15;
constexpr double powersOfTen[]
    = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15 };

// The text std::to_chars gives `value`, found without it for the usual
// readings, which are decimals of a few digits in fixed notation. When
// m / 10^k reads back as `value` with m below 10^15, that decimal is the
// only one of at most 15 digits to do so, hence the shortest, and to_chars
// writes its digits. The divide is exact in its rounding as the reading back
// is (both operands are exact), so the check is too. Returns 0 where to_chars
// must decide: no such decimal, or scientific notation would be shorter.
std::size_t formatShortDecimal(double value, char* buffer)
{
    double magnitude = std::fabs(value);
    for (int k = 0; k <= shortDigits; ++k) {
        double m = std::nearbyint(magnitude * powersOfTen[k]);
        if (m >= powersOfTen[shortDigits])
            return 0;
        if (m == 0 || m / powersOfTen[k] != magnitude)
            continue;
        char digits[shortDigits + 1];
        auto written = std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(m));
        int length = static_cast<int>(written.ptr - digits);
        int significant = length;
        while (digits[significant - 1] == '0')
            --significant;
        int point = length - k; // digits before the decimal point; <= 0 for 0.0...
        int fixed = point >= significant ? point : point > 0 ? significant + 1 : 2 - point + significant;
        int exponent = std::abs(point - 1);
        int scientific = (significant == 1 ? 1 : significant + 1) + 2 + (exponent >= 100 ? 3 : 2);
        if (fixed > scientific)
            return 0; // to_chars prefers fixed notation only on a tie
        char* out = buffer;
        if (std::signbit(value))
            *out++ = '-';
        if (point >= significant) {
            out = std::copy(digits, digits + point, out);
        } else if (point > 0) {
            out = std::copy(digits, digits + point, out);
            *out++ = '.';
            out = std::copy(digits + point, digits + significant, out);
        } else {
            *out++ = '0';
            *out++ = '.';
            out = std::fill_n(out, -point, '0');
            out = std::copy(digits, digits + significant, out);
        }
        return static_cast<std::size_t>(out - buffer);
    }
    return 0;
}

} // namespace

std::size_t formatFloating(double value, char* buffer)
{
    if (!std::isfinite(value)) {
        // JSON has no such numbers.
        std::memcpy(buffer, "null", 4);
        return 4;
    }
    std::size_t length = formatShortDecimal(value, buffer);
    if (length == 0) {
        // The shortest round-trip form leaves room for ".0" within the buffer.
        auto result = std::to_chars(buffer, buffer + floatingTextSize - 2, value);
        length = static_cast<std::size_t>(result.ptr - buffer);
    }
    if (isIntegerText(buffer, length)) {
        buffer[length++] = '.';
        buffer[length++] = '0';
    }
    return length;
}

// String values and datapoint names are quoted by json_string, which writes
// the same bytes as RapidJSON's writer much faster. A tuple is laid out by the
// writer: an empty raw value of string type puts down the separator and
// counts the value, and the quoted text follows it straight into the
// writer's buffer (RawValue itself would copy it byte by byte). A reading,
// one per line read, lays out its own line in room taken once: the
// writer's separators and its count of values cost more than the quoting.
struct LineWriter::State {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer;

    State()
        : writer(buffer)
    {
    }

    void string(const std::string& text)
    {
        writer.RawValue("", 0, rapidjson::kStringType);
        std::size_t room = json_string::quotedRoom(text.size());
        char* start = buffer.Push(room);
        char* end = json_string::writeQuoted(start, text.data(), text.size());
        buffer.Pop(room - static_cast<std::size_t>(end - start));
    }
};

namespace {

// The most a number takes: a 64-bit integer's 20 characters, a floating
// value's text, or a text passed through as written.
constexpr std::size_t numberRoom = std::max({ std::size_t(20), floatingTextSize, longestPassedNumber });

char* put(char* cursor, std::string_view text)
{
    std::memcpy(cursor, text.data(), text.size());
    return cursor + text.size();
}

char* putQuoted(char* cursor, const std::string& text)
{
    return json_string::writeQuoted(cursor, text.data(), text.size());
}

// An integer or floating value: from its queued text when it has one, else
// converted as RapidJSON's writer and formatFloating write it.
char* putNumber(char* cursor, const DatapointValue& value, NumberTexts* numbers)
{
    std::size_t length;
    if (const char* text = numbers ? numbers->take(value, length) : nullptr)
        return put(cursor, std::string_view(text, length));
    if (value.getType() == DatapointValue::T_INTEGER)
        return rapidjson::internal::i64toa(value.getInteger(), cursor);
    return cursor + formatFloating(value.getFloat(), cursor);
}

} // namespace

LineWriter::LineWriter()
    : m_state(std::make_unique<State>())
{
}

LineWriter::~LineWriter() = default;

void LineWriter::appendReading(const Reading& reading, NumberTexts* numbers)
{
    static constexpr std::string_view opening = "{\"asset\":", middle = ",\"datapoints\":{", closing = "}}\n";
    const std::string& asset = reading.getAssetName();
    const std::vector<Datapoint*>& datapoints = reading.getReadingData();
    std::size_t room = opening.size() + json_string::quotedRoom(asset.size()) + middle.size() + closing.size();
    for (const Datapoint* datapoint : datapoints) {
        const DatapointValue& value = datapoint->getData();
        room += json_string::quotedRoom(datapoint->getName().size()) + 2 // ':' and ','
            + (value.getType() == DatapointValue::T_STRING ? json_string::quotedRoom(value.getString().size())
                                                           : numberRoom);
    }
    rapidjson::StringBuffer& buffer = m_state->buffer;
    char* start = buffer.Push(room);
    char* cursor = put(start, opening);
    cursor = putQuoted(cursor, asset);
    cursor = put(cursor, middle);
    bool first = true;
    for (const Datapoint* datapoint : datapoints) {
        if (!first)
            *cursor++ = ',';
        first = false;
        cursor = putQuoted(cursor, datapoint->getName());
        *cursor++ = ':';
        const DatapointValue& value = datapoint->getData();
        cursor = value.getType() == DatapointValue::T_STRING ? putQuoted(cursor, value.getString())
                                                             : putNumber(cursor, value, numbers);
    }
    cursor = put(cursor, closing);
    buffer.Pop(room - static_cast<std::size_t>(cursor - start));
}

void LineWriter::appendTuple(const AssetTrackingTuple& tuple)
{
    State& state = *m_state;
    state.writer.Reset(state.buffer);
    state.writer.StartArray();
    state.string(tuple.service);
    state.string(tuple.asset);
    state.string(tuple.event);
    state.writer.EndArray();
    state.buffer.Put('\n');
}

void LineWriter::appendText(std::string_view text)
{
    if (!text.empty())
        std::memcpy(m_state->buffer.Push(text.size()), text.data(), text.size());
}

const char* LineWriter::data() const { return m_state->buffer.GetString(); }

std::size_t LineWriter::size() const { return m_state->buffer.GetSize(); }

void LineWriter::clear() { m_state->buffer.Clear(); }

} // namespace tolvane_run
