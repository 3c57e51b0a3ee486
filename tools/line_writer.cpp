// Output lines go through one reused writer and buffer.
#include "line_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "json_string.h"

namespace tolvane_run {

std::size_t formatFloating(double value, char* buffer)
{
    if (!std::isfinite(value)) {
        // JSON has no such numbers.
        std::memcpy(buffer, "null", 4);
        return 4;
    }
    // The shortest round-trip form leaves room for ".0" within the buffer.
    auto result = std::to_chars(buffer, buffer + floatingTextSize - 2, value);
    std::size_t length = static_cast<std::size_t>(result.ptr - buffer);
    if (isIntegerText(buffer, length)) {
        buffer[length++] = '.';
        buffer[length++] = '0';
    }
    return length;
}

// String values and datapoint names are quoted by json_string, which writes
// the same bytes as RapidJSON's writer much faster. The writer still lays
// out the line: an empty raw value of string type puts down the separator
// and counts the value (to the writer a member name is a string value like
// any other), and the quoted text follows it straight into the writer's
// buffer (RawValue itself would copy it byte by byte).
struct LineWriter::State {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer;

    State()
        : writer(buffer)
    {
    }

    [[gnu::always_inline]] void string(const std::string& text)
    {
        writer.RawValue("", 0, rapidjson::kStringType);
        std::size_t room = json_string::quotedRoom(text.size());
        char* start = buffer.Push(room);
        char* end = json_string::writeQuoted(start, text.data(), text.size());
        buffer.Pop(room - static_cast<std::size_t>(end - start));
    }
};

LineWriter::LineWriter()
    : m_state(std::make_unique<State>())
{
}

LineWriter::~LineWriter() = default;

void LineWriter::appendReading(const Reading& reading)
{
    State& state = *m_state;
    auto& writer = state.writer;
    writer.Reset(state.buffer);
    writer.StartObject();
    writer.Key("asset", 5);
    state.string(reading.getAssetName());
    writer.Key("datapoints", 10);
    writer.StartObject();
    for (const Datapoint* datapoint : reading.getReadingData()) {
        state.string(datapoint->getName());
        const DatapointValue& value = datapoint->getData();
        switch (value.getType()) {
        case DatapointValue::T_STRING:
            state.string(value.getString());
            break;
        case DatapointValue::T_INTEGER:
            writer.Int64(value.getInteger());
            break;
        case DatapointValue::T_FLOAT: {
            char text[floatingTextSize];
            std::size_t length = formatFloating(value.getFloat(), text);
            writer.RawValue(text, length, rapidjson::kNumberType);
            break;
        }
        }
    }
    writer.EndObject();
    writer.EndObject();
    state.buffer.Put('\n');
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
