// Configuration category documents with hint rules, for tests, benchmarks
// and fuzz targets alike: rule values, the "hints" kvlist text, and whole
// documents with the kvlist as a string value (as a host's configuration
// editor stores it), as a JSON object, or without a "hints" item. Written
// with RapidJSON, so any key or value bytes come out as valid JSON.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

namespace harness {

// One "hints" entry: the key and the value. A rule value is normally the
// text of a JSON object held in a JSON string; `raw` puts the text into the
// kvlist as JSON itself (an object, a number...) instead.
struct Rule {
    std::string key;
    std::string value;
    bool raw = false;
};
using Rules = std::vector<Rule>;

namespace category_detail {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

inline void writeString(Writer& writer, const std::string& text)
{
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// An item of the category: its "type" and "default" when given, then its value.
inline void writeItem(Writer& writer, const char* name, const char* type, const char* fallback)
{
    writer.Key(name);
    writer.StartObject();
    if (type) {
        writer.Key("type");
        writer.String(type);
    }
    if (fallback) {
        writer.Key("default");
        writer.String(fallback);
    }
    writer.Key("value");
}

} // namespace category_detail

inline std::string ruleValue(
    const std::string& group, const std::string& messageType, const std::string& edgeNode, const std::string& device)
{
    rapidjson::StringBuffer buffer;
    category_detail::Writer writer(buffer);
    writer.StartObject();
    writer.Key("group");
    category_detail::writeString(writer, group);
    writer.Key("messageType");
    category_detail::writeString(writer, messageType);
    writer.Key("edgeNode");
    category_detail::writeString(writer, edgeNode);
    writer.Key("device");
    category_detail::writeString(writer, device);
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

inline std::string jsonString(const std::string& text)
{
    rapidjson::StringBuffer buffer;
    category_detail::Writer writer(buffer);
    category_detail::writeString(writer, text);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The kvlist object text, members in the given order.
inline std::string kvlistText(const Rules& rules)
{
    std::string text = "{";
    for (const Rule& rule : rules) {
        if (text.size() > 1)
            text += ',';
        text += jsonString(rule.key);
        text += ':';
        text += rule.raw ? rule.value : jsonString(rule.value);
    }
    return text + "}";
}

enum class HintsItem {
    String, // the kvlist text as a string value
    Object, // the kvlist as a JSON object
    Absent, // no "hints" item; the rules are not written
};

// A whole category document: a "plugin" item, then the "hints" item in the
// form asked for, then "enable".
inline std::string categoryDocument(const Rules& rules, HintsItem hints, bool enabled = true)
{
    rapidjson::StringBuffer buffer;
    category_detail::Writer writer(buffer);
    writer.StartObject();
    writer.Key("plugin");
    writer.StartObject();
    writer.Key("type");
    writer.String("string");
    writer.Key("default");
    writer.String("tolvane");
    writer.Key("readonly");
    writer.String("true");
    writer.EndObject();
    if (hints != HintsItem::Absent) {
        std::string list = kvlistText(rules);
        category_detail::writeItem(writer, "hints", "kvlist", "{}");
        if (hints == HintsItem::String)
            category_detail::writeString(writer, list);
        else
            writer.RawValue(list.data(), list.size(), rapidjson::kObjectType);
        writer.EndObject();
    }
    category_detail::writeItem(writer, "enable", "boolean", "false");
    writer.String(enabled ? "true" : "false");
    writer.EndObject();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The usual document: the rules as a string value.
inline std::string categoryText(const Rules& rules, bool enabled = true)
{
    return categoryDocument(rules, HintsItem::String, enabled);
}

// A category without a "hints" item.
inline std::string categoryWithoutHints(bool enabled = true)
{
    return categoryDocument({}, HintsItem::Absent, enabled);
}

} // namespace harness
