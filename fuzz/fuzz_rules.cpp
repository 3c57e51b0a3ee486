// Rule loading under arbitrary input: the bytes become the keys and values
// of the "hints" list, loaded by the constructor and then again through
// reconfigure (sometimes with a document that is arbitrary text). Whatever
// is loaded, every stored key compiles and no stored group, edge node or
// device holds "/", "+" or "#"; a refused document leaves the table as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <regex>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "config_category.h"
#include "fuzz_support.h"
#include "tolvane.h"

namespace {

const char* const memberNames[] = { "group", "messageType", "edgeNode", "device" };

// A rule value: arbitrary text, or an object whose members may be missing,
// misnamed, of the wrong type or arbitrary strings.
std::string takeValue(FuzzedDataProvider& data)
{
    if (data.ConsumeBool())
        return data.ConsumeRandomLengthString(256);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (const char* name : memberNames) {
        switch (data.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
            continue;
        case 1:
            writer.Key(name);
            writer.Int(data.ConsumeIntegral<int>());
            continue;
        case 2: {
            std::string other = data.ConsumeRandomLengthString(16);
            writer.Key(other.data(), static_cast<rapidjson::SizeType>(other.size()));
            break;
        }
        default:
            writer.Key(name);
            break;
        }
        std::string text = data.ConsumeRandomLengthString(64);
        writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::vector<fuzzing::Rule> takeRules(FuzzedDataProvider& data)
{
    std::vector<fuzzing::Rule> rules(data.ConsumeIntegralInRange<size_t>(0, 12));
    for (auto& [key, value] : rules) {
        key = data.ConsumeRandomLengthString(4096);
        value = takeValue(data);
    }
    return rules;
}

bool hasTopicSeparator(const std::string& value) { return value.find_first_of("/+#") != std::string::npos; }

void checkTable(const HintTable& table)
{
    for (const auto& [key, hint] : table) {
        try {
            std::regex compiled(key, std::regex::ECMAScript);
        } catch (const std::regex_error& error) {
            fuzzing::fail("stored key does not compile: " + std::string(error.what()));
        }
        fuzzing::check(!hasTopicSeparator(hint.group), "stored group holds a topic separator");
        fuzzing::check(!hasTopicSeparator(hint.edgeNode), "stored edge node holds a topic separator");
        fuzzing::check(!hasTopicSeparator(hint.device), "stored device holds a topic separator");
    }
}

void discard(OUTPUT_HANDLE*, ReadingSet* set) { delete set; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::silenceLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    std::vector<fuzzing::Rule> first = takeRules(data);
    ConfigCategory config("tolvane", fuzzing::categoryDocument(&first, data.ConsumeBool()));
    TolvaneFilter filter("tolvane", config, nullptr, discard);
    checkTable(filter.getHintTable());

    std::string next;
    bool arbitraryText = data.ConsumeBool();
    if (arbitraryText) {
        next = data.ConsumeRemainingBytesAsString();
    } else {
        std::vector<fuzzing::Rule> second = takeRules(data);
        next = fuzzing::categoryDocument(data.ConsumeBool() ? &second : nullptr, data.ConsumeBool());
    }
    HintTable before = filter.getHintTable();
    try {
        filter.reconfigure(next);
    } catch (const ConfigCategoryError&) {
        // A refused document or "hints" value; which of the two it was decides
        // whether the earlier rules may have gone.
        const HintTable& after = filter.getHintTable();
        bool unchanged = after.size() == before.size();
        for (const auto& [key, hint] : before) {
            auto found = after.find(key);
            unchanged = unchanged && found != after.end() && found->second.group == hint.group
                && found->second.messageType == hint.messageType && found->second.edgeNode == hint.edgeNode
                && found->second.device == hint.device;
        }
        fuzzing::check(unchanged || after.empty(), "a refused configuration left part of the old rules");
    }
    checkTable(filter.getHintTable());
    return 0;
}
