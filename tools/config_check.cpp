#include "config_check.h"

#include <strings.h>

#include <algorithm>
#include <map>

#include <rapidjson/document.h>

#include "config_category.h"

namespace tolvane_run {

namespace {

// Further than this, a name is not taken for a typo of another.
constexpr size_t typoEdits = 2;

const std::vector<std::string> ruleMembers { "group", "messageType", "edgeNode", "device" };

size_t editDistance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({ row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string text(const rapidjson::Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

std::vector<std::string> memberNames(const rapidjson::Value& object)
{
    std::vector<std::string> names;
    for (const auto& member : object.GetObject())
        names.push_back(text(member.name));
    return names;
}

std::string suggestion(const std::string& name, const std::vector<std::string>& known)
{
    std::string closest = closestName(name, known);
    return closest.empty() ? "" : "; did you mean '" + closest + "'?";
}

// "a, b and c"; an empty name shows as "empty".
std::string listed(const std::vector<std::string>& names, const char* last = " and ")
{
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + (names[i].empty() ? "empty" : names[i]);
    return list;
}

void checkRule(const std::string& key, const std::string& valueText, const std::vector<std::string>& messageTypes,
    std::vector<std::string>& mistakes)
{
    rapidjson::Document rule;
    rule.Parse(valueText.c_str());
    // A value that is not an object is the plugin's to report.
    if (rule.HasParseError() || !rule.IsObject())
        return;
    for (const auto& member : rule.GetObject()) {
        std::string name = text(member.name);
        if (std::find(ruleMembers.begin(), ruleMembers.end(), name) != ruleMembers.end())
            continue;
        std::string hint = suggestion(name, ruleMembers);
        mistakes.push_back("rule '" + key + "' has an unknown member '" + name + "'"
            + (hint.empty() ? "; a rule has the members " + listed(ruleMembers) : hint));
    }
    auto type = rule.FindMember("messageType");
    if (messageTypes.empty() || type == rule.MemberEnd() || !type->value.IsString())
        return;
    std::string value = type->value.GetString(); // up to its first NUL, as the plugin takes it
    if (std::find(messageTypes.begin(), messageTypes.end(), value) != messageTypes.end())
        return;
    std::string hint = suggestion(value, messageTypes);
    mistakes.push_back("rule '" + key + "' has the messageType '" + value + "', which is not one of "
        + listed(messageTypes, " or ") + (hint.empty() ? "; it is used as written" : hint));
}

} // namespace

std::string closestName(const std::string& name, const std::vector<std::string>& known)
{
    for (const std::string& candidate : known) {
        if (candidate.size() == name.size() && strncasecmp(candidate.data(), name.data(), name.size()) == 0)
            return candidate;
    }
    std::string best;
    size_t bestEdits = typoEdits + 1;
    for (const std::string& candidate : known) {
        size_t edits = editDistance(name, candidate);
        if (edits < bestEdits && edits < std::max(name.size(), candidate.size())) {
            best = candidate;
            bestEdits = edits;
        }
    }
    return best;
}

std::vector<std::string> configurationMistakes(const std::string& defaults, const std::string& category)
{
    std::vector<std::string> mistakes;
    rapidjson::Document known;
    rapidjson::Document given;
    known.Parse(defaults.c_str());
    given.Parse(category.c_str());
    if (!known.IsObject() || !given.IsObject())
        return mistakes;

    std::vector<std::string> itemNames = memberNames(known);
    for (const auto& item : given.GetObject()) {
        std::string name = text(item.name);
        auto defaultItem = known.FindMember(item.name);
        if (defaultItem == known.MemberEnd()) {
            std::string hint = suggestion(name, itemNames);
            mistakes.push_back("unknown item '" + name + "'"
                + (hint.empty() ? "; the filter reads the items " + listed(itemNames) : hint));
            continue;
        }
        if (!item.value.IsObject() || !defaultItem->value.IsObject())
            continue;
        std::vector<std::string> members = memberNames(defaultItem->value);
        members.insert(members.begin(), "value");
        for (const auto& member : item.value.GetObject()) {
            std::string memberName = text(member.name);
            if (std::find(members.begin(), members.end(), memberName) == members.end())
                mistakes.push_back("item '" + name + "' has an unknown member '" + memberName + "'"
                    + suggestion(memberName, members) + " (its rules or value go in 'value')");
        }
    }

    ConfigCategory parsed("tolvane", category);
    if (parsed.itemExists("enable")) {
        std::string value = parsed.getValue("enable");
        if (strcasecmp(value.c_str(), "true") != 0 && strcasecmp(value.c_str(), "false") != 0)
            mistakes.push_back("item 'enable' has the value '" + value
                + "', which leaves the filter disabled; write 'true' or 'false'");
    }

    std::vector<std::string> messageTypes;
    auto hints = known.FindMember("hints");
    if (hints != known.MemberEnd() && hints->value.IsObject()) {
        auto properties = hints->value.FindMember("properties");
        if (properties != hints->value.MemberEnd() && properties->value.IsObject()) {
            auto type = properties->value.FindMember("messageType");
            if (type != properties->value.MemberEnd() && type->value.IsObject()) {
                auto options = type->value.FindMember("options");
                if (options != type->value.MemberEnd() && options->value.IsArray()) {
                    for (const auto& option : options->value.GetArray()) {
                        if (option.IsString())
                            messageTypes.push_back(text(option));
                    }
                }
            }
        }
    }
    if (parsed.itemExists("hints")) {
        std::map<std::string, std::string> rules;
        try {
            rules = parsed.getValueKVList("hints");
        } catch (const std::exception&) {
            return mistakes; // the plugin reports a "hints" value that is not a list of rules
        }
        for (const auto& [key, value] : rules)
            checkRule(key, value, messageTypes, mistakes);
    }
    return mistakes;
}

} // namespace tolvane_run
