// Datapoint values: the text kind owns its copy of the text; copies are
// independent.
#include "datapoint.h"

#include <charconv>
#include <new>
#include <utility>

DatapointValue::DatapointValue(const std::string& text)
    : m_type(T_STRING)
{
    // The string is constructed in place because only the text kind has a live one.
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
    // The kind decides which member may be read; the string of a number value must not be touched.
    if (m_type == T_STRING)
        new (&m_text) std::string(other.m_text);
    else
        copyNumber(other);
}

DatapointValue& DatapointValue::operator=(const DatapointValue& other)
{
    if (this != &other) {
        // The two kinds may differ, so the value is rebuilt instead of assigned. Copying before
        // release() means a failed string allocation leaves the old value intact.
        DatapointValue copy(other);
        release();
        new (this) DatapointValue(std::move(copy));
    }
    return *this;
}

std::string DatapointValue::toText() const
{
    // Large enough for both number kinds: the lowest int64_t takes 20 characters, the longest
    // shortest-form double 24.
    char buffer[32];
    switch (m_type) {
    case T_STRING:
        return m_text;
    case T_INTEGER: {
        auto result = std::to_chars(buffer, buffer + sizeof buffer, m_integer);
        return std::string(buffer, result.ptr);
    }
    case T_FLOAT: {
        // Without a precision this gives the shortest text that reads back as the same double,
        // whatever the locale: 0.1 stays 0.1 and 3.0 becomes 3.
        auto result = std::to_chars(buffer, buffer + sizeof buffer, m_floating);
        return std::string(buffer, result.ptr);
    }
    }
    return std::string();
}
