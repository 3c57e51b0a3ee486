// Shared pieces of the fuzz targets: a silenced logger, configuration
// documents written with RapidJSON, and a failure report that stops the run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "logger.h"

namespace fuzzing {

using Rule = std::pair<std::string, std::string>;

// Formats everything (so the format paths run) and keeps nothing.
inline void silenceLogger()
{
    Logger::getLogger()->setMinLevel(Logger::Level::Debug);
    Logger::getLogger()->setSink([](Logger::Level, const std::string&) {});
}

[[noreturn]] inline void fail(const std::string& what)
{
    std::fprintf(stderr, "property violated: %s\n", what.c_str());
    std::abort();
}

inline void check(bool holds, const std::string& what)
{
    if (!holds)
        fail(what);
}

// A whole category document with "enable" and, unless `hints` is null, a
// "hints" item holding the rules as an object or as a string carrying one.
inline std::string categoryDocument(const std::vector<Rule>* hints, bool hintsAsString, bool enabled = true)
{
    rapidjson::StringBuffer list;
    {
        rapidjson::Writer<rapidjson::StringBuffer> writer(list);
        writer.StartObject();
        if (hints) {
            for (const auto& [key, value] : *hints) {
                writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
                writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
            }
        }
        writer.EndObject();
    }
    rapidjson::StringBuffer document;
    rapidjson::Writer<rapidjson::StringBuffer> writer(document);
    writer.StartObject();
    if (hints) {
        writer.Key("hints");
        writer.StartObject();
        writer.Key("type");
        writer.String("kvlist");
        writer.Key("value");
        if (hintsAsString)
            writer.String(list.GetString(), static_cast<rapidjson::SizeType>(list.GetSize()));
        else
            writer.RawValue(list.GetString(), list.GetSize(), rapidjson::kObjectType);
        writer.EndObject();
    }
    writer.Key("enable");
    writer.StartObject();
    writer.Key("value");
    writer.String(enabled ? "true" : "false");
    writer.EndObject();
    writer.EndObject();
    return std::string(document.GetString(), document.GetSize());
}

} // namespace fuzzing
