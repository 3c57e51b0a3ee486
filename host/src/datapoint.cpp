// Datapoint values: the text kind owns a heap copy; copies are independent.
#include "datapoint.h"

#include <charconv>

DatapointValue::DatapointValue(const std::string& text) : m_type(T_STRING) { m_value.text = new std::string(text); }

DatapointValue::DatapointValue(int64_t value) : m_type(T_INTEGER) { m_value.integer = value; }

DatapointValue::DatapointValue(double value) : m_type(T_FLOAT) { m_value.floating = value; }

DatapointValue::DatapointValue(const DatapointValue& other) : m_type(other.m_type), m_value(other.m_value)
{
    if (m_type == T_STRING)
        m_value.text = new std::string(*other.m_value.text);
}

DatapointValue& DatapointValue::operator=(const DatapointValue& other)
{
    if (this != &other) {
        DatapointValue copy(other);
        release();
        m_type = copy.m_type;
        m_value = copy.m_value;
        copy.m_type = T_INTEGER;  // the copy no longer owns the text
    }
    return *this;
}

DatapointValue::~DatapointValue() { release(); }

void DatapointValue::release()
{
    if (m_type == T_STRING)
        delete m_value.text;
}

std::string DatapointValue::toText() const
{
    char buffer[32];
    switch (m_type) {
    case T_STRING:
        return *m_value.text;
    case T_INTEGER: {
        auto result = std::to_chars(buffer, buffer + sizeof buffer, m_value.integer);
        return std::string(buffer, result.ptr);
    }
    case T_FLOAT: {
        auto result = std::to_chars(buffer, buffer + sizeof buffer, m_value.floating);
        return std::string(buffer, result.ptr);
    }
    }
    return std::string();
}
