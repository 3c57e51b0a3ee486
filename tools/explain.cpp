// The --explain lines. The hint member is written by one function, so that
// what it says of a hint the filter would not attach stays in one place.
#include "explain.h"

#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "errors.h"
#include "logger.h"

namespace tolvane_run {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void writeText(Writer& writer, const std::string& text)
{
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// The hint the filter attaches to the reading, or null; a hint refused for
// a topic-breaking expansion is null with a "refused" member beside it.
void writeHint(Writer& writer, HintWriter& hints, const HintForm* form, Reading& reading)
{
    if (!form) {
        writer.Null();
        return;
    }
    HintOutcome outcome = hints.write(*form, &reading);
    if (outcome.written()) {
        const std::string& text = hints.text();
        writer.RawValue(text.data(), text.size(), rapidjson::kObjectType);
        return;
    }
    writer.Null();
    writer.Key("refused");
    writer.StartObject();
    writer.Key("field");
    writer.String(outcome.refusedField);
    writer.Key("value");
    writer.String(outcome.refusedValue.data(), static_cast<rapidjson::SizeType>(outcome.refusedValue.size()));
    writer.Key("why");
    writer.String(outcome.why);
    writer.EndObject();
}

} // namespace

Explainer::Explainer(RuleMirror& mirror, LineFile& output)
    : m_mirror(mirror)
    , m_output(output)
{
}

void Explainer::reading(Reading& reading)
{
    const std::string& name = reading.getAssetName();
    auto [seen, fresh] = m_seen.try_emplace(name, Seen { m_mirror.generation(), nullptr });
    if (!fresh && seen->second.generation == m_mirror.generation())
        return;

    KeyIndex& index = m_mirror.index();
    int32_t applies = m_mirror.enabled() ? index.firstMatch(name) : KeyIndex::noMatch;
    const Applied* now = applied(applies);
    seen->second.generation = m_mirror.generation();
    if (!fresh && seen->second.applied == now)
        return;
    seen->second.applied = now;
    const HintForm* form = applies == KeyIndex::noMatch ? nullptr : &m_mirror.form(applies);

    std::vector<const std::string*> keys;
    for (size_t position = 0; position < index.size(); ++position) {
        if (index.matcher(static_cast<int32_t>(position)).matches(name))
            keys.push_back(&index.entry(static_cast<int32_t>(position)).first);
    }

    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("asset");
    writeText(writer, name);
    writer.Key("keys");
    writer.StartArray();
    for (const std::string* key : keys)
        writeText(writer, *key);
    writer.EndArray();
    writer.Key("applies");
    if (form)
        writeText(writer, index.entry(applies).first);
    else
        writer.Null();
    writer.Key("hint");
    writeHint(writer, m_hintWriter, form, reading);
    writer.EndObject();
    buffer.Put('\n');
    m_output.lines().appendText({ buffer.GetString(), buffer.GetSize() });
    m_output.flushIfFull();

    if (keys.size() > 1) {
        m_ambiguous = true;
        std::string named;
        for (const std::string* key : keys)
            named += (named.empty() ? "'" : ", '") + *key + "'";
        Logger::getLogger()->warn("Asset '%s' is matched by %zu keys: %s; which of them applies depends on the "
                                  "order of the hint table, not on the order of the configuration",
            name.c_str(), keys.size(), named.c_str());
    }
}

const Explainer::Applied* Explainer::applied(int32_t position)
{
    if (position == KeyIndex::noMatch)
        return nullptr;
    const auto& [key, values] = m_mirror.index().entry(position);
    return &*m_applied.insert({ key, values.group, values.messageType, values.edgeNode, values.device }).first;
}

int Explainer::finish(int status) const { return m_ambiguous ? exitFailure : status; }

} // namespace tolvane_run
