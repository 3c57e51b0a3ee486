// Numbers passed through as written. A number in an input line whose text is
// exactly what the output line would hold for its value (the shortest text
// that reads back, fixed notation, no "-0") is read without a conversion
// library and written back from that text: the reading still holds its
// value, of the same kind, and every output line stays what converting the
// value would write. The texts go from the line parser to the line writer in
// a queue, in the order the numbers came; the writer takes the oldest text
// when it is the text of the very value it writes (same kind, same bits), and
// writes any other value by converting it. So the queue may lag, skip or run
// dry (a plugin that drops, reorders or adds datapoints) at the cost of a
// conversion only. One queue per pass, cleared once each set of readings has
// gone on; parser and writer run on the same thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "datapoint.h"

namespace tolvane_run {

// The longest text taken: a sign, "0.", three zeros and 15 digits, with
// room to spare; longer texts are converted.
constexpr std::size_t longestPassedNumber = 22;

// A number's value as a reading holds it.
struct NumberValue {
    DatapointValue::DatapointTag type; // T_INTEGER or T_FLOAT
    union {
        int64_t integer;
        double floating;
    };
};

// The source text of one JSON number, as the reader checked it: whether it
// is exactly the text the line writer writes for its value, and then that
// value. Reads integers of up to 18 digits (and not "-0", written "0"), and
// decimals in fixed notation of at most 15 digits from the first nonzero one
// on (those of a whole value before its ".0") that are their value's
// shortest text, and at most longestPassedNumber bytes. Every other text
// is left to the conversion (false), which may still write it as it came.
bool readPassedNumber(const char* text, std::size_t length, NumberValue& value);

class NumberTexts {
public:
    // A number read from `text` (readPassedNumber said so) and now in a reading.
    void add(const NumberValue& value, const char* text, std::size_t length)
    {
        Entry& entry = m_entries.emplace_back();
        entry.bits = bitsOf(value);
        entry.type = value.type;
        entry.length = static_cast<uint8_t>(length);
        std::memcpy(entry.text, text, length);
    }

    // The text to write for `value`, of type T_INTEGER or T_FLOAT, when the
    // oldest text not yet written is its own; then the next one is oldest.
    // Null when it is not: `value` is converted and the queue stays.
    const char* take(const DatapointValue& value, std::size_t& length)
    {
        if (m_next == m_entries.size())
            return nullptr;
        const Entry& entry = m_entries[m_next];
        if (entry.type != value.getType() || entry.bits != bitsOf(value))
            return nullptr;
        ++m_next;
        length = entry.length;
        return entry.text;
    }

    // The texts added so far, and those past the first `count` dropped
    // again: a line that is refused after its first numbers.
    std::size_t count() const { return m_entries.size(); }
    // The texts added and not yet taken.
    std::size_t waiting() const { return m_entries.size() - m_next; }
    void truncate(std::size_t count) { m_entries.resize(count); }

    // The set of readings the texts were for has gone on.
    void clear()
    {
        m_entries.clear();
        m_next = 0;
    }

private:
    struct Entry {
        uint64_t bits;
        uint8_t type;
        uint8_t length;
        char text[longestPassedNumber];
    };

    static uint64_t bitsOf(const NumberValue& value)
    {
        uint64_t bits;
        if (value.type == DatapointValue::T_INTEGER)
            std::memcpy(&bits, &value.integer, sizeof bits);
        else
            std::memcpy(&bits, &value.floating, sizeof bits);
        return bits;
    }
    static uint64_t bitsOf(const DatapointValue& value)
    {
        uint64_t bits;
        if (value.getType() == DatapointValue::T_INTEGER) {
            int64_t integer = value.getInteger();
            std::memcpy(&bits, &integer, sizeof bits);
        } else {
            double floating = value.getFloat();
            std::memcpy(&bits, &floating, sizeof bits);
        }
        return bits;
    }

    std::vector<Entry> m_entries;
    std::size_t m_next = 0;
};

} // namespace tolvane_run
