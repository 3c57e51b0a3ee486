// Hint text under arbitrary values: for four arbitrary texts and an arbitrary
// reading the text is one JSON object with exactly "Group", "MessageType",
// "EdgeNode" and "Device" in that order, each holding its value (macros
// expanded except in the message type; a value without a macro cut at its
// first NUL), written with the writer's escapes, 55 bytes plus the escaped
// lengths; or, when a field holding a macro expands to a value with "/",
// "+", "#" or NUL, or to one that is not well-formed UTF-8, the text is
// empty. Either way the tracker gets exactly one
// tuple for it, and no field holding a macro is ever written holding one of
// those bytes or cut short.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "asset_tracker.h"
#include "config_category.h"
#include "fuzz_support.h"
#include "tolvane.h"
#include "utf8_reference.h"

namespace {

std::string cutAtNul(const std::string& text) { return std::string(text.c_str()); }

// A field holding a macro is its whole expansion; any other is written up to
// its first NUL.
std::string expanded(const std::string& field, const Reading& reading)
{
    return field.find("${") != std::string::npos ? reading.substitute(field) : cutAtNul(field);
}

// The escaped form of a value, built from the escape table, independent of
// the JSON writer the filter uses.
std::string escaped(const std::string& value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char byte : value) {
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            } else {
                out += static_cast<char>(byte);
            }
        }
    }
    return out;
}

void discard(OUTPUT_HANDLE*, ReadingSet* set) { delete set; }

TolvaneFilter& filter()
{
    static ConfigCategory config("tolvane", R"({"enable":{"value":"true"}})");
    static TolvaneFilter instance("tolvane", config, nullptr, discard);
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::silenceLogger();
    filter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static AssetTracker tracker;
    FuzzedDataProvider data(bytes, size);
    HintValues hint;
    hint.group = data.ConsumeRandomLengthString(128);
    hint.messageType = data.ConsumeRandomLengthString(128);
    hint.edgeNode = data.ConsumeRandomLengthString(128);
    hint.device = data.ConsumeRandomLengthString(128);
    std::vector<Datapoint*> datapoints;
    for (size_t count = data.ConsumeIntegralInRange<size_t>(0, 4); count > 0; --count) {
        std::string name = data.ConsumeRandomLengthString(16);
        switch (data.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            datapoints.push_back(new Datapoint(name, DatapointValue(data.ConsumeRandomLengthString(32))));
            break;
        case 1:
            datapoints.push_back(new Datapoint(name, DatapointValue(data.ConsumeIntegral<int64_t>())));
            break;
        default: // with an exponent, a floating value can hold a "+"
            datapoints.push_back(new Datapoint(name, DatapointValue(data.ConsumeFloatingPoint<double>())));
        }
    }
    Reading reading(data.ConsumeRemainingBytesAsString(), std::move(datapoints));

    std::string text = filter().buildTolvane(hint, &reading);

    std::vector<AssetTrackingTuple> tuples = tracker.takeTuples();
    fuzzing::check(
        tuples.size() == 1 && tuples[0] == AssetTrackingTuple { "tolvane", reading.getAssetName(), "Filter" },
        "not exactly one tracking tuple for the reading");

    const std::pair<const char*, std::string> members[] = {
        { "Group", expanded(hint.group, reading) },
        { "MessageType", cutAtNul(hint.messageType) },
        { "EdgeNode", expanded(hint.edgeNode, reading) },
        { "Device", expanded(hint.device, reading) },
    };
    bool refused = false;
    for (const std::string* field : { &hint.group, &hint.edgeNode, &hint.device }) {
        std::string value = reading.substitute(*field);
        refused = refused
            || (field->find("${") != std::string::npos
                && (value.find_first_of(std::string("/+#\0", 4)) != std::string::npos || !reference::isUtf8(value)));
    }
    if (refused) {
        fuzzing::check(text.empty(), "a hint was written although an expanded field would break the topic");
        return 0;
    }
    std::string expected = "{";
    size_t escapedLengths = 0;
    for (const auto& [name, value] : members) {
        std::string escapedValue = escaped(value);
        escapedLengths += escapedValue.size();
        expected += std::string(expected.size() > 1 ? "," : "") + "\"" + name + "\":\"" + escapedValue + "\"";
    }
    expected += "}";
    fuzzing::check(text.size() == 55 + escapedLengths, "length is not 55 plus the escaped lengths");
    fuzzing::check(text == expected, "bytes differ from the escape table");

    rapidjson::Document parsed;
    parsed.Parse(text.data(), text.size());
    fuzzing::check(!parsed.HasParseError() && parsed.IsObject(), "text does not parse back as an object");
    fuzzing::check(parsed.MemberCount() == 4, "object does not have exactly four members");
    auto member = parsed.MemberBegin();
    for (const auto& [name, value] : members) {
        fuzzing::check(std::strcmp(member->name.GetString(), name) == 0, std::string("member out of order: ") + name);
        fuzzing::check(member->value.IsString()
                && std::string(member->value.GetString(), member->value.GetStringLength()) == value,
            std::string("value differs: ") + name);
        ++member;
    }
    return 0;
}
