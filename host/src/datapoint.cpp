// Datapoint values: the text kind owns its copy of the text; copies are
// independent.
#include "datapoint.h"

#include <charconv>
#include <new>
#include <utility>

DatapointValue::DatapointValue(const std::string& text)
    : m_type(T_STRING)
{
    new (&m_text) std::string(text);
}

DatapointValue::DatapointValue(std::string&& text)
    : m_type(T_STRING)
{
    new (&m_text) std::string(std::move(text));
}

DatapointValue::DatapointValue(int64_t value)
    : m_type(T_INTEGER)
    , m_integer(value)
{
}

DatapointValue::DatapointValue(double value)
    : m_type(T_FLOAT)
    , m_floating(value)
{
}

DatapointValue::DatapointValue(const DatapointValue& other)
    : m_type(other.m_type)
{
    if (m_type == T_STRING)
        new (&m_text) std::string(other.m_text);
    else
        copyNumber(other);
}

DatapointValue::DatapointValue(DatapointValue&& other) noexcept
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

void DatapointValue::copyNumber(const DatapointValue& other)
{
    if (m_type == T_INTEGER)
        m_integer = other.m_integer;
    else
        m_floating = other.m_floating;
}

DatapointValue& DatapointValue::operator=(const DatapointValue& other)
{
    if (this != &other) {
        DatapointValue copy(other);
        release();
        new (this) DatapointValue(std::move(copy));
    }
    return *this;
}

DatapointValue::~DatapointValue() { release(); }

void DatapointValue::release()
{
    if (m_type == T_STRING)
        m_text.~basic_string();
}

std::string DatapointValue::toText() const
{
    char buffer[32];
    switch (m_type) {
    case T_STRING:
        return m_text;
    case T_INTEGER: {
        auto result = std::to_chars(buffer, buffer + sizeof buffer, m_integer);
        return std::string(buffer, result.ptr);
    }
    case T_FLOAT: {
        auto result = std::to_chars(buffer, buffer + sizeof buffer, m_floating);
        return std::string(buffer, result.ptr);
    }
    }
    return std::string();
}
