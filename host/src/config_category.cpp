// Configuration categories parsed from JSON text with RapidJSON. Parsing is
// iterative, and documents nested deeper than any configuration needs are
// refused, because writing values back out (Accept) recurses per level.
#include "config_category.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

constexpr unsigned parseFlags = rapidjson::kParseIterativeFlag;

// Writes a value back as JSON without white space: { "a": 1 } becomes {"a":1}, and a string would
// keep its quotes, which is why callers send strings through text() instead.
std::string compact(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Counts objects and arrays together; the outermost one is level 1.
constexpr unsigned maximumDepth = 512;

// Counts nesting while the reader walks the text; stops the walk past the limit.
struct DepthLimit : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DepthLimit> {
    unsigned depth = 0;
    bool exceeded = false;

    // Scalars and member names end up here through the base handler and leave the depth as it is.
    bool Default() { return true; }
    bool StartObject() { return enter(); }
    bool EndObject(rapidjson::SizeType) { return leave(); }
    bool StartArray() { return enter(); }
    bool EndArray(rapidjson::SizeType) { return leave(); }
    bool enter()
    {
        // Level 512 still passes; level 513 sets the flag, and returning false makes the reader
        // stop there.
        exceeded = ++depth > maximumDepth;
        return !exceeded;
    }
    bool leave()
    {
        --depth;
        return true;
    }
};

// Walks the text without building a document. Malformed JSON is not reported here: the reader
// stops, the flag stays false, and the parse that follows in parseWhole() raises the error.
void checkDepth(const std::string& json, const std::string& what)
{
    rapidjson::MemoryStream stream(json.data(), json.size());
    rapidjson::Reader reader;
    DepthLimit limit;
    reader.Parse<parseFlags | rapidjson::kParseStopWhenDoneFlag>(stream, limit);
    if (limit.exceeded) {
        throw ConfigCategoryError(what + " is nested deeper than " + std::to_string(maximumDepth) + " levels at offset "
            + std::to_string(reader.GetErrorOffset()));
    }
}

// The explicit length keeps a string that contains an escaped NUL from being cut short.
std::string text(const rapidjson::Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

// Parses one whole JSON text; anything but white space after the value is an
// error, a NUL byte included (the parser alone would take it for the end).
void parseWhole(rapidjson::Document& document, const std::string& json, const std::string& what)
{
    // Must come first, since the document parse below has no depth limit of its own.
    checkDepth(json, what);
    rapidjson::MemoryStream stream(json.data(), json.size());
    document.ParseStream<parseFlags | rapidjson::kParseStopWhenDoneFlag>(stream);
    if (document.HasParseError()) {
        throw ConfigCategoryError(what + " is not valid JSON at offset " + std::to_string(document.GetErrorOffset())
            + ": " + rapidjson::GetParseError_En(document.GetParseError()));
    }
    // The parser stopped right after the root value, so Tell() is the offset just past it. For "{}
    // x" that is 2, the search skips the space, and the error names offset 3.
    size_t rest = json.find_first_not_of(" \t\r\n", stream.Tell());
    if (rest != std::string::npos) {
        throw ConfigCategoryError(what + " is not valid JSON at offset " + std::to_string(rest) + ": "
            + rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular));
    }
}

} // namespace

// Any failure throws before the object exists, so a constructed category has been parsed
// completely.
ConfigCategory::ConfigCategory(const std::string& name, const std::string& json)
    : m_name(name)
{
    rapidjson::Document document;
    parseWhole(document, json, "configuration category '" + name + "'");
    if (!document.IsObject())
        throw ConfigCategoryError("configuration category '" + name + "' is not a JSON object (at offset 0)");

    for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
        Item item;
        item.name = text(member->name);
        const rapidjson::Value& body = member->value;
        if (!body.IsObject())
            throw ConfigCategoryError(
                "configuration item '" + item.name + "' of category '" + name + "' is not a JSON object");
        // "value" wins over "default" whenever it is present, even as a JSON null. An item with
        // neither member is still stored, with its value left as Item initialises it.
        const rapidjson::Value* value = nullptr;
        auto found = body.FindMember("value");
        if (found != body.MemberEnd()) {
            value = &found->value;
        } else {
            found = body.FindMember("default");
            if (found != body.MemberEnd())
                value = &found->value;
        }
        if (value && value->IsString()) {
            item.value = text(*value);
        } else if (value) {
            // Numbers, booleans, objects and arrays are kept as JSON text, so the value true reads
            // as the four letters true, and an object can be parsed again by getValueKVList().
            item.valueIsString = false;
            item.value = compact(*value);
        }
        m_items.push_back(std::move(item));
    }
    m_json = compact(document);
}

// Searches in document order, so the first of two same-named items answers. The pointer leads into
// m_items and lasts only as long as that vector is unchanged.
const ConfigCategory::Item* ConfigCategory::find(const std::string& item) const
{
    for (const Item& candidate : m_items) {
        if (candidate.name == item)
            return &candidate;
    }
    return nullptr;
}

bool ConfigCategory::itemExists(const std::string& item) const { return find(item) != nullptr; }

// Throws for an unknown item instead of returning an empty text; ask itemExists() first when the
// item is optional.
std::string ConfigCategory::getValue(const std::string& item) const
{
    const Item* found = find(item);
    if (!found)
        throw ConfigCategoryError("configuration item '" + item + "' does not exist");
    return found->value;
}

std::map<std::string, std::string> ConfigCategory::getValueKVList(const std::string& item) const
{
    const Item* found = find(item);
    if (!found)
        throw ConfigCategoryError("configuration item '" + item + "' does not exist");

    // The stored text is parsed anew, so an item given as an object and one given as a string
    // containing that object's JSON yield the same entries.
    rapidjson::Document document;
    parseWhole(document, found->value, "the value of configuration item '" + item + "'");
    if (!document.IsObject())
        throw ConfigCategoryError("the value of configuration item '" + item + "' is not a JSON object");

    std::map<std::string, std::string> entries;
    for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
        // Strings lose their quotes and everything else stays JSON: {"a":"x","b":[1, 2]} gives a
        // as x and b as [1,2].
        std::string value = member->value.IsString() ? text(member->value) : compact(member->value);
        // The first of two same-named members is the one kept.
        entries.emplace(text(member->name), std::move(value));
    }
    return entries;
}
