// Host datapoint values (text, 64-bit integer, floating) and named datapoints.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <utility>

class DatapointValue {
public:
    enum DatapointTag : uint32_t { T_STRING = 0, T_INTEGER = 1, T_FLOAT = 2 };

    explicit DatapointValue(const std::string& text);
    // Takes the text over instead of copying it.
    explicit DatapointValue(std::string&& text);
    explicit DatapointValue(int64_t value);
    explicit DatapointValue(int value)
        : DatapointValue(static_cast<int64_t>(value))
    {
    }
    explicit DatapointValue(double value);
    DatapointValue(const DatapointValue& other);
    // Leaves the moved-from value holding the integer 0.
    DatapointValue(DatapointValue&& other) noexcept;
    DatapointValue& operator=(const DatapointValue& other);
    ~DatapointValue();

    DatapointTag getType() const { return m_type; }
    // Only meaningful for the matching tag.
    const std::string& getString() const { return m_text; }
    int64_t getInteger() const { return m_integer; }
    double getFloat() const { return m_floating; }

    // Text form used by macro expansion: strings as they are, integers in
    // decimal, floating values in the shortest text that reads back exactly.
    std::string toText() const;

private:
    void release();
    // The integer or floating value of a value of the same tag.
    void copyNumber(const DatapointValue& other);

    DatapointTag m_type;
    // The text is held in place: a value costs no allocation of its own,
    // only its text's (none for short texts).
    union {
        std::string m_text;
        int64_t m_integer;
        double m_floating;
    };
};

// Moving and destroying values are inline: readings move and free every
// value they hold.
inline void DatapointValue::copyNumber(const DatapointValue& other)
{
    if (m_type == T_INTEGER)
        m_integer = other.m_integer;
    else
        m_floating = other.m_floating;
}

inline DatapointValue::DatapointValue(DatapointValue&& other) noexcept
    : m_type(other.m_type)
{
    if (m_type != T_STRING) {
        copyNumber(other);
        return;
    }
    new (&m_text) std::string(std::move(other.m_text));
    other.release();
    other.m_type = T_INTEGER;
    other.m_integer = 0;
}

inline DatapointValue::~DatapointValue() { release(); }

inline void DatapointValue::release()
{
    if (m_type == T_STRING)
        m_text.~basic_string();
}

class Datapoint {
public:
    Datapoint(const std::string& name, const DatapointValue& value)
        : m_name(name)
        , m_value(value)
    {
    }
    // Takes the value over instead of copying it.
    Datapoint(const std::string& name, DatapointValue&& value)
        : m_name(name)
        , m_value(std::move(value))
    {
    }
    // Takes the name and the value over: a datapoint built in place.
    Datapoint(std::string&& name, DatapointValue&& value)
        : m_name(std::move(name))
        , m_value(std::move(value))
    {
    }

    const std::string& getName() const { return m_name; }
    const DatapointValue& getData() const { return m_value; }

private:
    std::string m_name;
    DatapointValue m_value;
};
