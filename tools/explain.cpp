// The --explain lines. The hint member is written by one function, so that
// what it says of a hint the filter would not attach stays in one place.
#include "explain.h"

#include <memory>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "errors.h"
#include "logger.h"
#include "topic_part.h"

namespace tolvane_run {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void writeText(Writer& writer, const std::string& text)
{
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// What each group of the key that applies took of the name (null for one
// that took no part), or null when no key applies.
void writeCaptures(Writer& writer, CompiledRules& rules, int32_t applies, const std::string& name)
{
    if (applies == CompiledRules::noMatch) {
        writer.Null();
        return;
    }
    writer.StartArray();
    if (rules.groups(applies) != 0) {
        if (const regex_engine::Captures* groups = rules.captures(applies, name)) {
            for (const regex_engine::Span& span : *groups) {
                if (span.matched())
                    writer.String(name.data() + span.start, static_cast<rapidjson::SizeType>(span.length));
                else
                    writer.Null();
            }
        }
    }
    writer.EndArray();
}

// The topic a written hint is published on, read back from its text.
std::string topicOf(std::string_view hintText)
{
    rapidjson::Document hint;
    hint.Parse(hintText.data(), hintText.size());
    auto part = [&hint](const char* member) {
        const rapidjson::Value& value = hint[member];
        return std::string_view(value.GetString(), value.GetStringLength());
    };
    return topic_part::topic(part("Group"), part("MessageType"), part("EdgeNode"), part("Device"));
}

// The hint the filter attaches to the reading, or null; a hint refused for
// a topic-breaking expansion is null with a "refused" member beside it. Then
// the topic the hint is published on, or null.
void writeHint(Writer& writer, HintWriter& hints, CompiledRules& rules, int32_t applies, Reading& reading)
{
    if (applies == CompiledRules::noMatch) {
        writer.Null();
        writer.Key("topic");
        writer.Null();
        return;
    }
    HintOutcome outcome = rules.writeHint(applies, &reading, hints);
    if (outcome.written()) {
        std::string_view text = hints.text();
        writer.RawValue(text.data(), text.size(), rapidjson::kObjectType);
        writer.Key("topic");
        writeText(writer, topicOf(text));
        return;
    }
    writer.Null();
    writer.Key("refused");
    writer.StartObject();
    writer.Key("field");
    writer.String(fieldName(*outcome.refusedField));
    writer.Key("value");
    writer.String(outcome.refusedValue.data(), static_cast<rapidjson::SizeType>(outcome.refusedValue.size()));
    writer.Key("why");
    writer.String(outcome.why);
    writer.EndObject();
    writer.Key("topic");
    writer.Null();
}

} // namespace

Explainer::Explainer(RuleMirror& mirror, LineFile& output, ReadingSink& plugin)
    : m_mirror(mirror)
    , m_output(output)
    , m_plugin(plugin)
{
}

void Explainer::take(std::vector<Reading*>& readings, uint64_t, uint64_t)
{
    std::vector<std::unique_ptr<Reading>> owned(readings.begin(), readings.end());
    readings.clear();
    for (const auto& reading : owned)
        explain(*reading);
}

void Explainer::explain(Reading& reading)
{
    const std::string& name = reading.getAssetName();
    auto [seen, fresh] = m_seen.try_emplace(name, Seen { m_mirror.generation(), nullptr });
    if (!fresh && seen->second.generation == m_mirror.generation())
        return;

    CompiledRules& rules = m_mirror.rules();
    std::vector<int32_t> keys = rules.everyMatch(name);
    // What applies is the filter's own answer, within one reading's budget
    // for all its keys (where every key above had a budget of its own): the
    // first key that matches, unless the reading spent its budget before it.
    int32_t applies = m_mirror.enabled() && !keys.empty() ? rules.firstMatch(name) : CompiledRules::noMatch;
    const Applied* now = applied(applies);
    seen->second.generation = m_mirror.generation();
    if (!fresh && seen->second.applied == now)
        return;
    seen->second.applied = now;

    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("asset");
    writeText(writer, name);
    writer.Key("keys");
    writer.StartArray();
    for (int32_t position : keys)
        writeText(writer, rules.key(position));
    writer.EndArray();
    writer.Key("applies");
    if (applies != CompiledRules::noMatch)
        writeText(writer, rules.key(applies));
    else
        writer.Null();
    writer.Key("captures");
    writeCaptures(writer, rules, applies, name);
    writer.Key("hint");
    writeHint(writer, m_hintWriter, rules, applies, reading);
    writer.EndObject();
    buffer.Put('\n');
    m_output.lines().appendText({ buffer.GetString(), buffer.GetSize() });
    m_output.flushIfFull();

    if (keys.size() > 1) {
        m_ambiguous = true;
        std::string named;
        for (int32_t position : keys)
            named += (named.empty() ? "'" : ", '") + rules.key(position) + "'";
        Logger::getLogger()->warn("Asset '%s' is matched by %zu keys: %s; which of them applies depends on the "
                                  "order of the hint table, not on the order of the configuration",
            name.c_str(), keys.size(), named.c_str());
    }
}

const Explainer::Applied* Explainer::applied(int32_t position)
{
    if (position == CompiledRules::noMatch)
        return nullptr;
    const auto& [key, values] = m_mirror.rules().rule(position);
    return &*m_applied.insert({ key, values.group, values.messageType, values.edgeNode, values.device }).first;
}

int Explainer::exitStatus(int status) const { return m_ambiguous ? exitFailure : status; }

} // namespace tolvane_run
