// Builds the category document. Each document's depth is checked first, by a
// reader that does not recurse, so that a deep one is refused before code that
// walks it recursively sees it.
#include "category.h"

#include <algorithm>
#include <cstddef>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "errors.h"
#include "jsonl.h"

namespace tolvane_run {

namespace {

// Finds whether a JSON text nests deeper than the limit, without recursion.
struct DepthLimit : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DepthLimit> {
    // Objects and arrays open at this point, counted together: inside "[{" it is 2.
    std::size_t depth = 0;
    // Returning false makes the reader stop with kParseErrorTermination, which parseDocument takes
    // as the sign of too much depth. A document of exactly maxDocumentDepth levels still passes.
    bool StartObject() { return ++depth <= maxDocumentDepth; }
    bool EndObject(rapidjson::SizeType)
    {
        --depth;
        return true;
    }
    bool StartArray() { return StartObject(); }
    bool EndArray(rapidjson::SizeType count) { return EndObject(count); }
};

// Fills the document or throws a Failure that starts with `what`. The depth pass must come first,
// since the tree built afterwards is walked recursively.
void parseDocument(rapidjson::Document& document, const std::string& text, const std::string& what)
{
    // The whole text is read, a NUL byte included: the parser alone would take
    // a NUL for the end of the text and what follows it for nothing.
    constexpr unsigned flags
        = rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag | rapidjson::kParseStopWhenDoneFlag;
    rapidjson::Reader reader;
    rapidjson::MemoryStream depthStream(text.data(), text.size());
    DepthLimit limit;
    rapidjson::ParseResult depth = reader.Parse<flags>(depthStream, limit);
    // Other errors of this pass are left alone: the second parse meets the same fault and reports
    // it with its own message.
    if (depth.IsError() && depth.Code() == rapidjson::kParseErrorTermination)
        throw Failure(what + " nests deeper than " + std::to_string(maxDocumentDepth) + " levels, at "
            + textPosition(text, depth.Offset()));

    rapidjson::MemoryStream stream(text.data(), text.size());
    document.ParseStream<flags>(stream);
    if (document.HasParseError())
        throw Failure(what + " is not valid JSON at " + textPosition(text, document.GetErrorOffset()) + ": "
            + rapidjson::GetParseError_En(document.GetParseError()));
    std::size_t rest = text.find_first_not_of(" \t\r\n", stream.Tell());
    if (rest != std::string::npos)
        throw Failure(what + " is not valid JSON at " + textPosition(text, rest) + ": "
            + rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular));
    // An array or a bare number parses well and is refused only here; an empty text has already
    // failed as a parse error.
    if (!document.IsObject())
        throw Failure(what + " is not a JSON object of configuration items");
}

// Accept recurses into nested values. Merging keeps members at the level they had in their own
// document, so the merged one stays within the depth already checked.
std::string compact(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace

std::string textPosition(const std::string& text, std::size_t offset)
{
    // An error at the end of the text may lie one past the last byte; anything further is cut back
    // to there.
    offset = std::min(offset, text.size());
    std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
    std::size_t lineStart = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    std::size_t column = lineStart == std::string::npos || offset == 0 ? offset + 1 : offset - lineStart;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// `defaults` must not be null, as it becomes a std::string. With an empty `configPath`,
// `configText` is not looked at.
std::string buildCategory(const char* defaults, const std::string& configPath, const std::string& configText)
{
    rapidjson::Document category;
    parseDocument(category, defaults, "the plugin's default configuration");
    if (configPath.empty())
        return compact(category);

    rapidjson::Document overrides;
    parseDocument(overrides, configText, "configuration file '" + configPath + "'");
    // Names and values are copied with the category's own allocator, so that the merged document
    // does not point into memory owned by `overrides`.
    auto& allocator = category.GetAllocator();
    for (auto& item : overrides.GetObject()) {
        std::string name(item.name.GetString(), item.name.GetStringLength());
        if (!item.value.IsObject())
            throw Failure("item '" + name + "' of configuration file '" + configPath
                + "' is not a JSON object; write it as {\"" + name + "\": {\"value\": ...}}");
        // Looked up afresh for each item, because AddMember may move the category's members. An
        // item that the file names twice is found here the second time and merged, so its later
        // members win.
        auto target = category.FindMember(item.name);
        if (target == category.MemberEnd()) {
            category.AddMember(
                rapidjson::Value(item.name, allocator), rapidjson::Value(item.value, allocator), allocator);
            continue;
        }
        if (!target->value.IsObject())
            throw Failure("the plugin's default item '" + name + "' is not a JSON object");
        // The merge goes one level deep: {"value":"true"} over {"value":"false","type":"boolean"}
        // changes the value and keeps the type, while a member that is itself an object is
        // replaced whole.
        for (auto& member : item.value.GetObject()) {
            auto existing = target->value.FindMember(member.name);
            if (existing != target->value.MemberEnd())
                existing->value.CopyFrom(member.value, allocator);
            else
                target->value.AddMember(
                    rapidjson::Value(member.name, allocator), rapidjson::Value(member.value, allocator), allocator);
        }
    }
    return compact(category);
}

} // namespace tolvane_run
