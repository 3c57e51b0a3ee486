// Readings, reading sets and macro expansion against a reading.
#include "reading.h"

#include <cstring>

#include "reading_set.h"

Reading::Reading(const std::string& asset, std::vector<Datapoint*> datapoints)
    : m_asset(asset)
    , m_datapoints(std::move(datapoints))
{
}

Reading::~Reading()
{
    for (Datapoint* datapoint : m_datapoints)
        delete datapoint;
}

const Datapoint* Reading::findDatapoint(const char* name, size_t length) const
{
    for (const Datapoint* datapoint : m_datapoints) {
        const std::string& candidate = datapoint->getName();
        if (candidate.size() == length && std::memcmp(candidate.data(), name, length) == 0)
            return datapoint;
    }
    return nullptr;
}

std::string Reading::substitute(const std::string& text) const
{
    size_t open = text.find("${");
    if (open == std::string::npos)
        return text;

    // No room is reserved: most expansions are short enough to stay within
    // the string object itself.
    std::string result;
    size_t copied = 0;
    while (open != std::string::npos) {
        size_t close = text.find('}', open + 2);
        if (close == std::string::npos)
            break;
        result.append(text, copied, open - copied);

        const char* body = text.data() + open + 2;
        size_t bodyLength = close - open - 2;
        size_t nameLength = bodyLength;
        const char* fallback = nullptr;
        size_t fallbackLength = 0;
        for (size_t i = 0; i + 1 < bodyLength; ++i) {
            if (body[i] == ':' && body[i + 1] == '-') {
                nameLength = i;
                fallback = body + i + 2;
                fallbackLength = bodyLength - i - 2;
                break;
            }
        }

        if (nameLength == 5 && std::memcmp(body, "ASSET", 5) == 0) {
            result += m_asset;
        } else if (const Datapoint* datapoint = findDatapoint(body, nameLength)) {
            result += datapoint->getData().toText();
        } else if (fallback) {
            result.append(fallback, fallbackLength);
        } else {
            result.append(text, open, close + 1 - open);
        }
        copied = close + 1;
        open = text.find("${", copied);
    }
    result.append(text, copied, std::string::npos);
    return result;
}

ReadingSet::~ReadingSet()
{
    for (Reading* reading : m_readings)
        delete reading;
}
