// The reading pass under arbitrary readings: asset names of any bytes (some
// of them up to 16 KiB long, past every length bound the filter has) and datapoints against fixed rules that
// include patterns which backtrack exponentially or recurse per character in
// a naive matcher. Every reading comes out once, in order, with its own
// datapoints untouched and at most one new "Tolvane" datapoint, which names
// the first key in table order that a full match accepts, with its fields'
// macros expanded in full; no hint when an expanded field holds "/", "+",
// "#" or NUL or is not UTF-8, or the topic would pass MQTT's 65,535 bytes,
// so that no hint ever names a topic part or a topic MQTT refuses.
#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "config_category.h"
#include "fuzz_support.h"
#include "reference_matcher.h"
#include "tolvane.h"
#include "utf8_reference.h"

namespace {

const char* const keys[] = {
    "pump",
    "pump[0-9]+",
    "pump.1",
    "temp(1)",
    "(a+)+b",
    "(a|b)*",
    "(x)\\1",
    "(a|aa)*c",
    "[^/]*sensor",
    "\\w+@\\w+",
    "",
    "(?:ab|a)*?b",
    "x{2,5}",
    "\\d+(\\.\\d+)?",
};
// The second filter also has a key that matches every name.
const char* const catchAll = ".*";

const char* const names[] = {
    "pump",
    "pump1",
    "Pump",
    "pump_1",
    "temp1",
    "temp(1)",
    "aaaab",
    "abab",
    "xx",
    "",
    "a@b",
    "aac",
    "1.5",
    "xxxxx",
};

struct Subject {
    std::unique_ptr<ConfigCategory> config;
    std::unique_ptr<TolvaneFilter> filter;
    std::unique_ptr<reference::ReferenceMatcher> reference;
};

ReadingSet* received = nullptr;

void receive(OUTPUT_HANDLE*, ReadingSet* set) { received = set; }

Subject makeSubject(bool withCatchAll, bool enabled)
{
    std::vector<fuzzing::Rule> rules;
    for (const char* key : keys)
        rules.push_back({ key, "" });
    if (withCatchAll)
        rules.push_back({ catchAll, "" });
    // Some edge nodes come from a datapoint, some devices from the asset name.
    for (size_t i = 0; i < rules.size(); ++i)
        rules[i].second = R"({"group":"g)" + std::to_string(i) + R"(","messageType":"DDATA","edgeNode":")"
            + (i % 3 == 1 ? "${v}" : "e") + R"(","device":")" + (i % 2 ? "${ASSET}" : "d") + "\"}";
    Subject subject;
    subject.config = std::make_unique<ConfigCategory>("tolvane", fuzzing::categoryDocument(&rules, true, enabled));
    subject.filter = std::make_unique<TolvaneFilter>("tolvane", *subject.config, nullptr, receive);
    // Names of many kilobytes come: the reference must not recurse per byte.
    subject.reference = std::make_unique<reference::ReferenceMatcher>(
        subject.filter->getHintTable(), reference::ReferenceMatcher::Engine::Polynomial);
    fuzzing::check(subject.reference->size() == rules.size(), "a fixed rule was not loaded");
    return subject;
}

// The rule of the first key accepting the whole name, or null.
const HintValues* expectedRule(Subject& subject, const std::string& asset)
{
    const HintTable::value_type* winner = subject.reference->winner(asset);
    return winner ? &winner->second : nullptr;
}

std::string takeAssetName(FuzzedDataProvider& data)
{
    std::string name;
    if (data.ConsumeBool())
        name = names[data.ConsumeIntegralInRange<size_t>(0, std::size(names) - 1)];
    else
        name = data.ConsumeRandomLengthString(64);
    // Long names come from repeating a short one, so the input stays small.
    if (data.ConsumeIntegralInRange<int>(0, 63) == 0) {
        size_t length = data.ConsumeIntegralInRange<size_t>(1, 16 * 1024);
        std::string unit = name.empty() ? std::string("a") : name;
        name.clear();
        while (name.size() < length)
            name += unit;
        if (data.ConsumeBool())
            name += data.ConsumeRandomLengthString(8);
    }
    return name;
}

Datapoint* takeDatapoint(FuzzedDataProvider& data)
{
    static const char* const known[] = { "Tolvane", "v" };
    std::string name = data.ConsumeBool() ? std::string(known[data.ConsumeBool()]) : data.ConsumeRandomLengthString(16);
    switch (data.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        return new Datapoint(name, DatapointValue(data.ConsumeRandomLengthString(32)));
    case 1:
        return new Datapoint(name, DatapointValue(data.ConsumeIntegral<int64_t>()));
    default:
        return new Datapoint(name, DatapointValue(data.ConsumeFloatingPoint<double>()));
    }
}

bool breaksTopic(const std::string& value)
{
    return value.find_first_of(std::string("/+#\0", 4)) != std::string::npos || !reference::isUtf8(value);
}

// The fields of the rule as the reading expands them; false when one holding
// a macro would break the topic, or the topic spBv1.0/group/type/edge[/device]
// (no device level for "N" types and STATE) would be too long.
bool expandedFields(const HintValues& rule, const Reading& reading, std::string (&fields)[3])
{
    const std::string* stored[] = { &rule.group, &rule.edgeNode, &rule.device };
    for (size_t i = 0; i < 3; ++i) {
        fields[i] = reading.substitute(*stored[i]);
        if (stored[i]->find("${") != std::string::npos && breaksTopic(fields[i]))
            return false;
    }
    const std::string& type = rule.messageType;
    bool deviceLevel = type.empty() || (type[0] != 'N' && type != "STATE");
    size_t topic
        = 8 + fields[0].size() + 1 + type.size() + 1 + fields[1].size() + (deviceLevel ? 1 + fields[2].size() : 0);
    return topic <= 65535;
}

void checkHint(const Datapoint* added, const std::string (&fields)[3])
{
    fuzzing::check(added->getName() == "Tolvane", "the new datapoint is not named Tolvane");
    fuzzing::check(added->getData().getType() == DatapointValue::T_STRING, "the hint is not a string");
    rapidjson::Document hint;
    const std::string& text = added->getData().getString();
    hint.Parse(text.data(), text.size());
    fuzzing::check(!hint.HasParseError() && hint.IsObject(), "the hint is not an object");
    const char* names[] = { "Group", "EdgeNode", "Device" };
    for (size_t i = 0; i < 3; ++i) {
        auto member = hint.FindMember(names[i]);
        fuzzing::check(member != hint.MemberEnd() && member->value.IsString(), std::string("no ") + names[i]);
        std::string part(member->value.GetString(), member->value.GetStringLength());
        fuzzing::check(!breaksTopic(part), std::string("the hint's ") + names[i] + " holds a topic-breaking byte");
        fuzzing::check(part == fields[i],
            std::string("the hint's ") + names[i] + " is not the rule's, expanded in full (another key, or cut short)");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::silenceLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // Built once, so remembered outcomes carry over from one input to the next.
    static Subject subjects[] = { makeSubject(false, true), makeSubject(true, true), makeSubject(false, false) };
    FuzzedDataProvider data(bytes, size);
    Subject& subject = subjects[data.ConsumeIntegralInRange<size_t>(0, std::size(subjects) - 1)];

    std::vector<Reading*> readings;
    std::vector<std::vector<Datapoint*>> before;
    for (size_t count = data.ConsumeIntegralInRange<size_t>(0, 8); count > 0; --count) {
        std::string asset = takeAssetName(data);
        std::vector<Datapoint*> datapoints;
        for (size_t n = data.ConsumeIntegralInRange<size_t>(0, 3); n > 0; --n)
            datapoints.push_back(takeDatapoint(data));
        before.push_back(datapoints);
        readings.push_back(new Reading(asset, datapoints));
    }
    auto* set = new ReadingSet(&readings);
    received = nullptr;
    subject.filter->ingest(set);

    fuzzing::check(received != nullptr, "nothing was passed on");
    std::unique_ptr<ReadingSet> out(received);
    if (!subject.filter->isEnabled()) {
        fuzzing::check(out.get() == set, "a disabled filter passed on another set");
    }
    const std::vector<Reading*>& passed = out->getAllReadings();
    fuzzing::check(passed == readings, "readings were lost, repeated or reordered");
    for (size_t i = 0; i < passed.size(); ++i) {
        const std::vector<Datapoint*>& now = passed[i]->getReadingData();
        fuzzing::check(now.size() >= before[i].size() && now.size() <= before[i].size() + 1,
            "datapoints were lost, or more than one was added");
        fuzzing::check(std::equal(before[i].begin(), before[i].end(), now.begin()), "earlier datapoints changed");
        const HintValues* rule
            = subject.filter->isEnabled() ? expectedRule(subject, passed[i]->getAssetName()) : nullptr;
        std::string fields[3];
        bool hinted = rule && expandedFields(*rule, *passed[i], fields);
        fuzzing::check(hinted == (now.size() == before[i].size() + 1),
            "a hint was added where no key matches or an expanded field would break the topic, or missing where "
            "one is due");
        if (hinted)
            checkHint(now.back(), fields);
    }
    return 0;
}
