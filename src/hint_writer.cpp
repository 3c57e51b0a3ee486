#include "hint_writer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "capture_references.h"
#include "json_string.h"
#include "topic_part.h"

namespace {

// Reading::substitute expands this template, whatever datapoints the reading
// has, to the asset name alone.
constexpr std::string_view assetMacro = "${ASSET}";

} // namespace

// Written once, from the limit itself, so the text cannot drift from it.
const char* HintOutcome::tooLong()
{
    static const std::string text = "makes the topic longer than " + std::to_string(topic_part::maxTopicBytes)
        + " bytes, the most an MQTT topic may hold, once its macros are expanded";
    return text.c_str();
}

const char* HintOutcome::sessionTooLong(bool deviceLevel)
{
    auto text = [](const char* whose) {
        return "makes the topics of its " + std::string(whose) + " longer than "
            + std::to_string(topic_part::maxTopicBytes)
            + " bytes, the most an MQTT topic may hold, once its macros are expanded";
    };
    static const std::string ofNode = text("edge node's NBIRTH and NDEATH");
    static const std::string ofDevice = text("device's DBIRTH and DDEATH");
    return (deviceLevel ? ofDevice : ofNode).c_str();
}

// The pieces come from RapidJSON's writer, the values put between them from
// json_string, which writes a string value the same way.
HintForm::HintForm(const HintValues& hint, size_t groups)
    : group(hint.group.c_str())
    , edgeNode(hint.edgeNode.c_str())
    , device(hint.device.c_str())
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // Where each cut field's empty value "" begins in the written text.
    std::array<size_t, maxFields> cutAt {};
    // Values are written as C strings, so each one ends at its first NUL.
    auto value = [&](HintField field, const std::string& text) {
        writer.Key(fieldName(field));
        std::vector<capture_references::Reference> references;
        if (groups != 0 && text.find('$') != std::string::npos)
            references = capture_references::find(text, groups);
        auto resolved = [](const capture_references::Reference& reference) { return reference.group != 0; };
        bool takesGroups = std::any_of(references.begin(), references.end(), resolved);
        if (!takesGroups && text.find("${") == std::string::npos) {
            writer.String(text.c_str());
            return;
        }
        writer.String("");
        cutAt[fieldCount] = buffer.GetSize() - 2;
        fields[fieldCount] = field;
        if (takesGroups) {
            capturing = true;
            size_t from = 0;
            for (const auto& reference : references) {
                if (!resolved(reference))
                    continue;
                parts[fieldCount].push_back({ text.substr(from, reference.at - from), 0 });
                parts[fieldCount].push_back({ {}, reference.group });
                from = reference.at + reference.length;
            }
            parts[fieldCount].push_back({ text.substr(from), 0 });
        }
        wholeAsset[fieldCount] = !takesGroups && text == assetMacro;
        const std::vector<Part>& cut = parts[fieldCount];
        if (cut.size() == 3 && cut[0].text.empty() && cut[2].text.empty())
            wholeGroup[fieldCount] = cut[1].group;
        templates[fieldCount++] = text;
    };
    writer.StartObject();
    value(HintField::Group, hint.group);
    writer.Key("MessageType");
    writer.String(hint.messageType.c_str());
    value(HintField::EdgeNode, hint.edgeNode);
    value(HintField::Device, hint.device);
    writer.EndObject();
    // A cut field counts in the topic once it is expanded.
    auto fixedBytes = [&](HintField field, const std::string& text) {
        for (uint32_t i = 0; i < fieldCount; ++i) {
            if (fields[i] == field)
                return size_t(0);
        }
        return std::strlen(text.c_str());
    };
    topicBytes = topic_part::topicBytes(fixedBytes(HintField::Group, hint.group), hint.messageType,
        fixedBytes(HintField::EdgeNode, hint.edgeNode), fixedBytes(HintField::Device, hint.device));
    sessionExtraBytes = topic_part::sessionExtraBytes(hint.messageType);
    deviceLevel = topic_part::hasDeviceLevel(hint.messageType);
    for (uint32_t i = 0; i < fieldCount; ++i)
        inTopic[i] = fields[i] != HintField::Device || topic_part::hasDeviceLevel(hint.messageType);
    // The pieces are the text around the cut fields' quotes: each field is
    // written quoted in their place.
    std::string_view written(buffer.GetString(), buffer.GetSize());
    size_t start = 0;
    for (uint32_t i = 0; i < fieldCount; ++i) {
        fixed.append(written.substr(start, cutAt[i] - start));
        pieceEnds[i] = static_cast<uint32_t>(fixed.size());
        start = cutAt[i] + 2;
    }
    fixed.append(written.substr(start));
    pieceEnds[fieldCount] = static_cast<uint32_t>(fixed.size());
}

HintForm::HintForm(const HintTable::value_type& entry, size_t groups)
    : HintForm(entry.second, groups)
{
    key = entry.first.c_str();
}

HintOutcome HintWriter::write(const HintForm& form, const Reading* reading, const regex_engine::Captures* captures)
{
    m_length = 0;
    // The text is written in place: the buffer is grown to the most the
    // hint can take, and its storage, kept from reading to reading, is only
    // ever filled, never copied into.
    size_t room = form.fixed.size();
    size_t topicBytes = form.topicBytes;
    std::array<std::string_view, HintForm::maxFields> values;
    for (uint32_t i = 0; i < form.fieldCount; ++i) {
        std::string& expanded = m_expanded[i];
        if (!form.parts[i].empty() && !captures)
            return { form.fields[i], form.templates[i], HintOutcome::notCaptured };
        if (form.wholeAsset[i]) {
            values[i] = reading->getAssetName();
        } else if (size_t group = form.wholeGroup[i]) {
            const regex_engine::Span* span = group <= captures->size() ? &(*captures)[group - 1] : nullptr;
            values[i] = span && span->matched()
                ? std::string_view(reading->getAssetName()).substr(span->start, span->length)
                : std::string_view();
        } else if (form.parts[i].empty()) {
            expanded = reading->substitute(form.templates[i]);
            values[i] = expanded;
        } else {
            // Captured text goes in as it is, and no macro is looked for in it.
            const std::string& name = reading->getAssetName();
            expanded.clear();
            for (const HintForm::Part& part : form.parts[i]) {
                if (part.group == 0) {
                    expanded += part.text.find("${") == std::string::npos ? part.text : reading->substitute(part.text);
                    continue;
                }
                const regex_engine::Span* span
                    = captures && part.group <= captures->size() ? &(*captures)[part.group - 1] : nullptr;
                if (span && span->matched())
                    expanded.append(name, span->start, span->length);
            }
            values[i] = expanded;
        }
        topic_part::Fault fault = topic_part::firstFault(values[i]);
        if (fault != topic_part::Fault::none)
            return { form.fields[i], values[i],
                fault == topic_part::Fault::notUtf8 ? HintOutcome::notUtf8 : HintOutcome::refusal };
        if (form.inTopic[i] && (topicBytes += values[i].size()) + form.sessionExtraBytes > topic_part::maxTopicBytes) {
            bool own = topicBytes > topic_part::maxTopicBytes;
            return { form.fields[i], values[i],
                own ? HintOutcome::tooLong() : HintOutcome::sessionTooLong(form.deviceLevel) };
        }
        room += json_string::quotedRoom(values[i].size());
    }
    if (m_buffer.size() < room)
        m_buffer.resize(room);
    char* cursor = m_buffer.data();
    const char* fixed = form.fixed.data();
    auto put = [&cursor, fixed](uint32_t begin, uint32_t end) {
        std::memcpy(cursor, fixed + begin, end - begin);
        cursor += end - begin;
    };
    put(0, form.pieceEnds[0]);
    for (uint32_t i = 0; i < form.fieldCount; ++i) {
        cursor = json_string::writeQuoted(cursor, values[i].data(), values[i].size());
        put(form.pieceEnds[i], form.pieceEnds[i + 1]);
    }
    m_length = static_cast<size_t>(cursor - m_buffer.data());
    return {};
}
