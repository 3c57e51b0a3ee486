#include "rule_loading.h"

#include <array>
#include <map>
#include <optional>
#include <vector>

#include <rapidjson/document.h>

#include "compile_pool.h"
#include "logger.h"
#include "rule_members.h"
#include "topic_part.h"

namespace {

// Iterative parsing takes no stack per nesting level, whatever the value.
constexpr unsigned ruleParseFlags = rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag;

// The member's text (up to its first NUL) when it is a string that passes the
// check, nothing otherwise.
bool readMember(
    const rapidjson::Value& rule, const char* member, bool (*check)(const std::string&), std::string& target)
{
    auto found = rule.FindMember(member);
    if (found == rule.MemberEnd() || !found->value.IsString())
        return false;
    std::string text(found->value.GetString());
    if (check && !check(text))
        return false;
    target = std::move(text);
    return true;
}

bool isUtf8(const std::string& value) { return topic_part::isUtf8(value); }

// Values without a macro are written as stored, so when they alone make the
// topic too long, or the topics of the session's BIRTH and DEATH on the same
// parts, no reading's hint could be: each value that passes the bound is
// refused, the message type first (it decides whether the device counts),
// then the others in topic order.
void refuseOverlongValues(HintValues& hint, std::array<bool, 4>& valid)
{
    if (topic_part::sessionTopicBytes(0, hint.messageType, 0, 0) > topic_part::maxTopicBytes) {
        hint.messageType.clear();
        valid[1] = false;
    }
    std::string* values[] = { &hint.group, &hint.messageType, &hint.edgeNode, &hint.device };
    std::array<size_t, 4> counted {}; // a value with a macro counts once expanded
    for (size_t i : { 0, 2, 3 }) {
        counted[i] = values[i]->find("${") == std::string::npos ? values[i]->size() : 0;
        if (topic_part::sessionTopicBytes(counted[0], hint.messageType, counted[2], counted[3])
            > topic_part::maxTopicBytes) {
            values[i]->clear();
            valid[i] = false;
            counted[i] = 0;
        }
    }
}

} // namespace

// A stored value ends at its first NUL, so of the bytes a topic part may not
// hold only "/", "+" and "#" can be found here, besides bytes that are not
// UTF-8.
bool isValidTopicValue(const std::string& value) { return topic_part::firstFault(value) == topic_part::Fault::none; }

bool loadRules(const ConfigCategory& config, const std::string& filterName, HintTable& table, LoadedMatchers& matchers)
{
    Logger* logger = Logger::getLogger();
    if (!config.itemExists("hints")) {
        logger->info("No 'hints' configuration found for filter '%s'. Using default settings.", filterName.c_str());
        return false;
    }

    // A new table, not a cleared one: a cleared table keeps its buckets, and
    // with them an order of keys that the configurations before it made.
    table = HintTable();
    matchers.clear();
    std::map<std::string, std::string> entries = config.getValueKVList("hints");
    std::vector<const std::string*> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries)
        keys.push_back(&entry.first);
    // A plain name is compared by equality and never compiled, so its length
    // is no danger.
    std::vector<compile_pool::Created> created = compile_pool::createAll(keys);
    size_t at = 0;
    for (const auto& [key, valueText] : entries) {
        std::optional<KeyMatcher>& matcher = created[at].matcher;
        const std::string& refusal = created[at++].refusal;
        if (!matcher) {
            logger->error("Invalid regular expression for asset name '%s': %s", key.c_str(), refusal.c_str());
            continue;
        }

        rapidjson::Document rule;
        rule.Parse<ruleParseFlags>(valueText.c_str());
        if (rule.HasParseError()) {
            logger->error("Error parsing JSON for asset '%s'", key.c_str());
            continue;
        }
        if (!rule.IsObject()) {
            logger->error("Hint value for asset '%s' is not a JSON object", key.c_str());
            continue;
        }

        // The message type is used as written, but its topic must still be UTF-8.
        HintValues hint;
        std::array<bool, 4> valid { readMember(rule, rule_members::group, isValidTopicValue, hint.group),
            readMember(rule, rule_members::messageType, isUtf8, hint.messageType),
            readMember(rule, rule_members::edgeNode, isValidTopicValue, hint.edgeNode),
            readMember(rule, rule_members::device, isValidTopicValue, hint.device) };
        refuseOverlongValues(hint, valid);
        for (size_t i = 0; i < valid.size(); ++i) {
            if (!valid[i])
                logger->warn("Missing or invalid '%s' value for asset '%s'.", rule_members::all[i], key.c_str());
        }

        auto& stored = *table.emplace(key, std::move(hint)).first;
        matcher->rebind(stored.first);
        matchers.emplace(&stored, std::move(*matcher));
        logger->info("Hint for filter '%s' is configured on the asset '%s' with the following values: Group = "
                     "'%s', EdgeNode = '%s', MessageType = '%s', Device = '%s'.",
            filterName.c_str(), key.c_str(), stored.second.group.c_str(), stored.second.edgeNode.c_str(),
            stored.second.messageType.c_str(), stored.second.device.c_str());
    }
    return true;
}
