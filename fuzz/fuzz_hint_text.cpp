// Hint text under arbitrary values: for four arbitrary texts and an arbitrary
// reading the text is one JSON object with exactly "Group", "MessageType",
// "EdgeNode" and "Device" in that order, each holding its value (macros
// expanded except in the message type) cut at the first NUL, written with the
// writer's escapes, 55 bytes plus the escaped lengths, and the tracker gets
// exactly one tuple for it.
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

namespace {

std::string cutAtNul(const std::string& text) { return std::string(text.c_str()); }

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
        if (data.ConsumeBool())
            datapoints.push_back(new Datapoint(name, DatapointValue(data.ConsumeRandomLengthString(32))));
        else
            datapoints.push_back(new Datapoint(name, DatapointValue(data.ConsumeIntegral<int64_t>())));
    }
    Reading reading(data.ConsumeRemainingBytesAsString(), std::move(datapoints));

    std::string text = filter().buildTolvane(hint, &reading);

    std::vector<AssetTrackingTuple> tuples = tracker.takeTuples();
    fuzzing::check(
        tuples.size() == 1 && tuples[0] == AssetTrackingTuple { "tolvane", reading.getAssetName(), "Filter" },
        "not exactly one tracking tuple for the reading");

    const std::pair<const char*, std::string> members[] = {
        { "Group", cutAtNul(reading.substitute(hint.group)) },
        { "MessageType", cutAtNul(hint.messageType) },
        { "EdgeNode", cutAtNul(reading.substitute(hint.edgeNode)) },
        { "Device", cutAtNul(reading.substitute(hint.device)) },
    };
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
