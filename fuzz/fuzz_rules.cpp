// Rule loading under arbitrary input: the bytes become the keys and values
// of the "hints" list, loaded by the constructor and then again through
// reconfigure (sometimes with a document that is arbitrary text). Keys are
// arbitrary text or put together from pieces that the key index files by
// (runs of four bytes, known first bytes, back-references). Whatever is
// loaded, every stored key compiles and no stored group, edge node or device
// holds "/", "+" or "#"; a refused document leaves the table as it was; and
// for tables of keys put together from pieces, the key index gives, on
// names made from the keys, the first key in table order whose matcher
// accepts the name, as a walk over every key does.
#include <fuzzer/FuzzedDataProvider.h>

#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "config_category.h"
#include "fuzz_support.h"
#include "key_index.h"
#include "lone_matcher.h"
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

// What keys are put together from: runs of four bytes and more, bytes a key
// may begin with, patterns with no literal, back-references, and grammar.
// Quantifiers come only inside pieces, never after a group: nested
// repetition would make a back-reference key spend its whole step budget on
// one name, slower than a fuzzing run allows under instrumentation.
const char* const keyPieces[] = { "abcd", "wxyz", "bcdw", "pump", "a", "x", ".", ".*", "[a-z]*", "(a|b)", "(a)\\1",
    "((x)\\2)", "a+", "(ab)?", "x{2}", "^", "$", "|", "\\d", "(", ")", "[^/]" };

// Arbitrary text, or (when `composed` is set) pieces put together.
std::string takeKey(FuzzedDataProvider& data, bool& composed)
{
    composed = !data.ConsumeBool();
    if (!composed)
        return data.ConsumeRandomLengthString(4096);
    std::string key;
    for (size_t count = data.ConsumeIntegralInRange<size_t>(1, 8); count > 0; --count)
        key += keyPieces[data.ConsumeIntegralInRange<size_t>(0, std::size(keyPieces) - 1)];
    return key;
}

// `composed` tells whether every key was put together from pieces.
std::vector<fuzzing::Rule> takeRules(FuzzedDataProvider& data, bool& composed)
{
    std::vector<fuzzing::Rule> rules(data.ConsumeIntegralInRange<size_t>(0, 12));
    composed = true;
    for (auto& [key, value] : rules) {
        bool fromPieces = false;
        key = takeKey(data, fromPieces);
        composed = composed && fromPieces;
        value = takeValue(data);
    }
    return rules;
}

// The index against a walk over every key's matcher in table order, on names
// made from the keys: each key's own text (a plain key's one match), with a
// run before or after it, and a name beyond the back-reference bound.
void checkIndex(const HintTable& table)
{
    KeyIndex index;
    index.build(table);
    KeyIndex walk;
    walk.build(table);
    std::vector<std::string> names { "" };
    for (const auto& entry : table) {
        names.push_back(entry.first);
        names.push_back("abcd" + entry.first);
        names.push_back(entry.first + "wxyz");
    }
    for (const std::string& name : names) {
        int32_t expected = KeyIndex::noMatch;
        for (size_t position = 0; position < walk.size() && expected == KeyIndex::noMatch; ++position) {
            if (harness::matches(walk.matcher(static_cast<int32_t>(position)), name))
                expected = static_cast<int32_t>(position);
        }
        fuzzing::check(index.firstMatch(name) == expected,
            "the index and the walk over every key disagree on a name of " + std::to_string(name.size()) + " bytes");
    }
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
    bool composed = false;
    std::vector<fuzzing::Rule> first = takeRules(data, composed);
    ConfigCategory config("tolvane", fuzzing::categoryDocument(&first, data.ConsumeBool()));
    TolvaneFilter filter("tolvane", config, nullptr, discard);
    checkTable(filter.getHintTable());
    if (composed)
        checkIndex(filter.getHintTable());

    std::string next;
    bool arbitraryText = data.ConsumeBool();
    if (arbitraryText) {
        next = data.ConsumeRemainingBytesAsString();
    } else {
        std::vector<fuzzing::Rule> second = takeRules(data, composed);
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
