// The configuration's mistakes. Every text is parsed without recursion, so a
// rule nested a hundred thousand levels deep is reported, not a crash.
#include "config_check.h"

#include <strings.h>

#include <algorithm>
#include <map>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "category.h"
#include "config_category.h"
#include "engine/regex_engine.h"
#include "filter.h"
#include "key_mistakes.h"
#include "logger.h"
#include "reference_check.h"
#include "rule_members.h"
#include "tolvane_names.h"
#include "topic_part.h"
#include "wording.h"

namespace tolvane_run {

namespace {

// Further than this, a name is not taken for a typo of another.
constexpr size_t typoEdits = 2;

// Iterative parsing takes no stack per nesting level.
constexpr unsigned parseFlags = rapidjson::kParseIterativeFlag;

// Held as strings because suggestion, listed and the std::find calls below take them so; their
// order is also the order in which the messages name them.
const std::vector<std::string> ruleMembers(rule_members::all.begin(), rule_members::all.end());
// The members that name a topic part, which may not hold what breaks a topic.
const std::vector<std::string> topicMembers(rule_members::topicChecked.begin(), rule_members::topicChecked.end());

// Counts the insertions, deletions and replacements that turn `a` into `b`, keeping one row of the
// usual table instead of all of it. "grp" to "group" gives 2, for the two letters put in.
size_t editDistance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Before each pass row[j] is the distance from the first i - 1 characters of `a` to the
        // first j of `b`. `diagonal` keeps the old row[j - 1], which the pass overwrites before
        // the next column needs it.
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

// The length is passed along, so a NUL inside a JSON string does not cut the text short.
std::string text(const rapidjson::Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

// Names come in document order, with a repeated name listed each time it stands. The value must be
// an object, which the callers test first.
std::vector<std::string> memberNames(const rapidjson::Value& object)
{
    std::vector<std::string> names;
    for (const auto& member : object.GetObject())
        names.push_back(text(member.name));
    return names;
}

// An empty result means that no known name is close. Callers test for it to end their message
// another way, mostly with the list of what is allowed.
std::string suggestion(const std::string& name, const std::vector<std::string>& known)
{
    std::string closest = closestName(name, known);
    return closest.empty() ? "" : "; did you mean '" + closest + "'?";
}

std::string ordinal(size_t number)
{
    // The tens digit is tested first because 11, 12 and 13 take "th" in every hundred: 112 % 100 /
    // 10 is 1, so it gives "112th", while 22 gives 2 there and goes on to "22nd".
    const char* suffix = number % 100 / 10 == 1 ? "th"
        : number % 10 == 1                      ? "st"
        : number % 10 == 2                      ? "nd"
        : number % 10 == 3                      ? "rd"
                                                : "th";
    return std::to_string(number) + suffix;
}

// A member name an object holds more than once, with the places (counted
// from 1) where it stands.
struct Repeated {
    std::string name;
    // In rising order, and at least two of them once repeatedNames has returned.
    std::vector<size_t> places;

    // "twice in IN, as its 1st and 3rd WHATs"; no "in" part when `in` is empty.
    std::string where(const std::string& in, const std::string& what) const
    {
        std::vector<std::string> numbers;
        for (size_t place : places)
            numbers.push_back(ordinal(place));
        return (places.size() == 2 ? std::string("twice") : std::to_string(places.size()) + " times")
            + (in.empty() ? "" : " in " + in) + ", as its " + listed(numbers) + " " + what + "s";
    }
};

// Relies on the parsed document keeping every member of a repeated name. Members a, b, a give one
// entry, a with the places 1 and 3. The entries stand in the order in which their names first
// appear.
std::vector<Repeated> repeatedNames(const rapidjson::Value& object)
{
    std::vector<Repeated> names;
    std::map<std::string, size_t> seen;
    size_t place = 0;
    for (const auto& member : object.GetObject()) {
        ++place;
        // The map holds each name's index in `names`. For a new name names.size() is the index
        // that the push_back below is about to fill; for a known one emplace changes nothing and
        // `found` leads to the earlier entry.
        auto [found, fresh] = seen.emplace(text(member.name), names.size());
        if (fresh)
            names.push_back({ found->first, {} });
        names[found->second].places.push_back(place);
    }
    // Names that stand once go only now, after the loop, because erasing moves the entries and the
    // indexes in `seen` would no longer fit.
    names.erase(std::remove_if(names.begin(), names.end(), [](const Repeated& name) { return name.places.size() < 2; }),
        names.end());
    return names;
}

// Items and members given twice in the configuration file: merged into the
// defaults in their order, the last one's members replace the earlier ones'.
void checkFileRepeats(const std::string& fileText, std::vector<std::string>& mistakes)
{
    // The file's own text is parsed here because merging leaves one item per name, so the repeats
    // can no longer be seen in the category.
    rapidjson::Document file;
    file.Parse<parseFlags>(fileText.data(), fileText.size());
    if (file.HasParseError() || !file.IsObject())
        return;
    for (const Repeated& item : repeatedNames(file))
        mistakes.push_back("item '" + item.name + "' is given " + item.where("the configuration file", "item")
            + "; the last one applies, its members replacing those of the others");
    for (const auto& item : file.GetObject()) {
        if (!item.value.IsObject())
            continue;
        // Runs for each item as it stands, so when an item is given twice the members of both are
        // checked, each within its own object.
        for (const Repeated& member : repeatedNames(item.value))
            mistakes.push_back("item '" + text(item.name) + "' has the member '" + member.name + "' "
                + member.where("", "member") + "; the last one applies");
    }
}

// Rule keys given twice in "hints": the plugin keeps the first.
void checkRuleRepeats(const rapidjson::Document& category, std::vector<std::string>& mistakes)
{
    // Reads the category's JSON rather than the key and value map that configurationMistakes gets,
    // since a map holds each key once and would hide the repeats.
    auto item = category.FindMember("hints");
    if (item == category.MemberEnd() || !item->value.IsObject())
        return;
    auto value = item->value.FindMember("value");
    // "default" counts only where "value" is absent; a "value" that is present but unusable does
    // not fall back to it.
    if (value == item->value.MemberEnd())
        value = item->value.FindMember("default");
    if (value == item->value.MemberEnd())
        return;
    // The rules may be an object or a string that holds one as JSON text. `held` is declared
    // outside the branch because `rules` may point into it until the end of the function. When it
    // is not used it has no parse error, so the test below then depends on the object alone.
    rapidjson::Document held;
    const rapidjson::Value* rules = &value->value;
    if (rules->IsString()) {
        held.Parse<parseFlags>(rules->GetString(), rules->GetStringLength());
        rules = &held;
    }
    if (held.HasParseError() || !rules->IsObject())
        return; // the plugin refuses such a "hints" value
    for (const Repeated& rule : repeatedNames(*rules))
        mistakes.push_back("rule '" + rule.name + "' is given " + rule.where("'hints'", "rule")
            + "; the first one applies and the others are ignored");
}

// Why a topic part may not hold `c`.
const char* topicBreak(char c)
{
    // Expects a byte that breaksTopic has refused. The value it comes from was cut at its first
    // NUL, so NUL needs no wording of its own.
    return c == '/' ? "'/' would add a level to the topic"
                    : "'+' and '#' are the MQTT wildcards, which no topic a client publishes to may hold";
}

// Message types the options allow but a publisher of readings never sends.
void checkUnsentType(const std::string& key, const std::string& type, std::vector<std::string>& mistakes)
{
    // Compared exactly, with case: 'ncmd' is not reported from here, but checkRule's test against
    // the allowed types can still catch it.
    const std::pair<const char*, const char*> unsent[] = {
        // the type, why and the fix
        { "NCMD",
            "a command an edge node receives, which a publisher of readings does not send; write 'NDATA' for "
            "an edge node's readings" },
        { "DCMD",
            "a command a device receives, which a publisher of readings does not send; write 'DDATA' for a "
            "device's readings" },
        { "DSTATE",
            "which is not a Sparkplug B message type, so a publisher of readings does not send it; write "
            "'DDATA' for a device's readings" },
    };
    for (const auto& [name, why] : unsent) {
        if (type == name)
            mistakes.push_back("rule '" + key + "' has the messageType '" + type + "', " + why);
    }
}

// A macro naming a datapoint, with no fallback, is kept as written by a
// reading without that datapoint: the text "${NAME}" is then published in
// the topic. Macros are read as readings expand them: each ends at its
// first "}", ":-" starts its fallback, and an unclosed "${" is plain text.
void checkFallbacks(
    const std::string& key, const std::string& member, const std::string& value, std::vector<std::string>& mistakes)
{
    // In "${ASSET}-${line}" the first macro opens at 0 and closes at 7, and is passed over. The
    // search goes on from 8, finds the next at 9 and reports '${line}'.
    for (size_t open = value.find("${"); open != std::string::npos; open = value.find("${", open + 2)) {
        size_t close = value.find('}', open + 2);
        // With no "}" after this "${" there is none after a later one either, so the rest of the
        // value is plain text.
        if (close == std::string::npos)
            return;
        std::string name = value.substr(open + 2, close - open - 2);
        if (name == "ASSET" || name.find(":-") != std::string::npos) {
            // The loop's own step adds 2, so the search resumes at close + 1, just behind the
            // macro. A "${" inside a fallback, before that first "}", is thus never taken as a
            // macro of its own.
            open = close - 1;
            continue;
        }
        std::string macro = value.substr(open, close + 1 - open);
        mistakes.push_back("rule '" + key + "' has '" + macro + "' in its " + member
            + " without a fallback: a reading without the datapoint '" + name + "' publishes the " + member + " '"
            + value + "' with '" + macro + "' as written; give it a fallback, as in '${" + name + ":-unknown}'");
        // One message for each member is enough, as it already quotes the whole value.
        return;
    }
}

// Works in two stages: first the member names as written, then the values as the plugin would
// store them. The second stage changes those values as it goes, so the order of its checks
// matters.
void checkRule(const std::string& key, const std::string& valueText, const std::vector<std::string>& messageTypes,
    std::vector<std::string>& mistakes)
{
    // The plugin reads a rule's text up to its first NUL.
    std::string read = valueText.c_str();
    rapidjson::Document rule;
    rule.Parse<parseFlags>(read.c_str());
    if (rule.HasParseError()) {
        mistakes.push_back("rule '" + key + "' is not valid JSON, at " + textPosition(read, rule.GetErrorOffset())
            + " of its text: " + rapidjson::GetParseError_En(rule.GetParseError()));
        return;
    }
    // A value that is not an object is the plugin's to report.
    if (!rule.IsObject())
        return;
    std::vector<std::string> unknown;
    for (const auto& member : rule.GetObject()) {
        std::string name = text(member.name);
        // `unknown` also remembers what has been reported, so an unknown member that stands twice
        // gives one message.
        if (std::find(ruleMembers.begin(), ruleMembers.end(), name) != ruleMembers.end()
            || std::find(unknown.begin(), unknown.end(), name) != unknown.end())
            continue;
        unknown.push_back(name);
        std::string hint = suggestion(name, ruleMembers);
        mistakes.push_back("rule '" + key + "' has an unknown member '" + name + "'"
            + (hint.empty() ? "; a rule has the members " + listed(ruleMembers) : hint));
    }
    for (const Repeated& member : repeatedNames(rule)) {
        // Repeats of unknown members are left out, since those names have been reported above.
        if (std::find(ruleMembers.begin(), ruleMembers.end(), member.name) != ruleMembers.end())
            mistakes.push_back("rule '" + key + "' has the member '" + member.name + "' " + member.where("", "member")
                + "; the first one applies and the others are ignored");
    }

    // The four values as the plugin stores them, each up to its first NUL.
    std::map<std::string, std::string> stored;
    for (const std::string& name : ruleMembers) {
        // FindMember returns the first of repeated members, which agrees with the message above
        // that the first one applies. A member that is absent or not a string gets no entry here.
        auto found = rule.FindMember(name.c_str());
        if (found != rule.MemberEnd() && found->value.IsString())
            stored[name] = found->value.GetString();
    }
    auto type = stored.find(rule_members::messageType);
    // An empty `messageTypes` means the defaults list no options, so there is nothing to hold the
    // type against and the test is skipped.
    if (!messageTypes.empty() && type != stored.end()
        && std::find(messageTypes.begin(), messageTypes.end(), type->second) == messageTypes.end()) {
        std::string hint = suggestion(type->second, messageTypes);
        mistakes.push_back("rule '" + key + "' has the messageType '" + type->second + "', which is not one of "
            + listed(messageTypes, " or ") + (hint.empty() ? "; it is used as written" : hint));
    }
    if (type != stored.end())
        checkUnsentType(key, type->second, mistakes);
    for (const std::string& name : topicMembers) {
        // The index operator adds an empty text for a member the rule lacks. That does no harm to
        // the last check, where absent and empty count alike.
        std::string& value = stored[name];
        auto breaking = std::find_if(
            value.begin(), value.end(), [](char c) { return topic_part::breaksTopic(std::string_view(&c, 1)); });
        if (breaking == value.end())
            continue;
        mistakes.push_back("rule '" + key + "' has the " + name + " '" + value + "', which the filter drops (the "
            + name + " is left empty) for its '" + std::string(1, *breaking) + "': " + topicBreak(*breaking)
            + "; write the " + name + " without '/', '+' and '#'");
        // Emptied as the filter would do it, so the checks below judge what is left. A rule with
        // only the group 'a/b' is reported for its '/' and then again for naming no topic part.
        value.clear();
    }
    // A loop of its own, run after the one above, so that a dropped value does not also get a
    // message about text that will never be published.
    for (const std::string& name : topicMembers)
        checkFallbacks(key, name, stored[name], mistakes);
    if (std::all_of(stored.begin(), stored.end(), [](const auto& value) { return value.second.empty(); }))
        mistakes.push_back("rule '" + key + "' names no topic part at all: its " + listed(ruleMembers)
            + " are all empty, so its hint says nothing; give them their values or remove the rule");
}

// A plain name that a key the filter tries before it also matches: that key
// applies to the name, so the plain name's rule never does.
void checkShadowed(RuleMirror& mirror, std::vector<std::string>& mistakes)
{
    // Positions in these rules are taken as the order in which the filter tries them, so a lower
    // position wins.
    CompiledRules& rules = mirror.rules();
    for (size_t position = 0; position < rules.size(); ++position) {
        const std::string& key = rules.key(static_cast<int32_t>(position));
        key_syntax::KeySyntax syntax = key_syntax::analyse(key);
        // Only a key that stands for a single name can be checked this way. That name is the key
        // itself when it is plain, or the prefix when the key is a pattern known to match exactly
        // one text. Other keys leave `name` null and are skipped, as they may still apply to names
        // that the earlier key does not match.
        const std::string* name = syntax.plain               ? &key
            : syntax.literals.known && syntax.literals.exact ? &syntax.literals.prefix
                                                             : nullptr;
        if (!name)
            continue;
        int32_t first = rules.firstMatch(*name);
        // Normally the key is the first to match its own name, and `first` equals `position`. At
        // position 3, a first match of 1 is reported and one of 3 is not.
        if (first == CompiledRules::noMatch || static_cast<size_t>(first) >= position)
            continue;
        const std::string& before = rules.key(first);
        mistakes.push_back("rule '" + key + "' never applies: the filter tries '" + before
            + "' before it, and that key matches the name '" + *name + "' too; remove one of them, or rewrite '"
            + before + "' so that it leaves '" + *name + "' out (--explain shows the keys that match a name)");
    }
}

// Whether the category gives "enable" a value of its own, rather than
// leaving it to the item's default.
bool enableGiven(const rapidjson::Document& category)
{
    auto item = category.FindMember("enable");
    return item != category.MemberEnd() && item->value.IsObject() && item->value.HasMember("value");
}

// Walks hints, properties, messageType, options in the plugin's default document, so the allowed
// types follow the plugin being checked. Any step that is missing or of another kind gives an
// empty list, which turns the test in checkRule off.
std::vector<std::string> messageTypeOptions(const rapidjson::Document& known)
{
    std::vector<std::string> messageTypes;
    auto hints = known.FindMember("hints");
    if (hints == known.MemberEnd() || !hints->value.IsObject())
        return messageTypes;
    auto properties = hints->value.FindMember("properties");
    if (properties == hints->value.MemberEnd() || !properties->value.IsObject())
        return messageTypes;
    auto type = properties->value.FindMember(rule_members::messageType);
    if (type == properties->value.MemberEnd() || !type->value.IsObject())
        return messageTypes;
    auto options = type->value.FindMember("options");
    if (options == type->value.MemberEnd() || !options->value.IsArray())
        return messageTypes;
    for (const auto& option : options->value.GetArray()) {
        if (option.IsString())
            messageTypes.push_back(text(option));
    }
    return messageTypes;
}

} // namespace

// A name that differs only in case wins at once, however many edits it needs: 'GROUP' is 5 edits
// from 'group'. Otherwise the nearest name within typoEdits is taken, the earlier one on a tie,
// and an empty text says there is none.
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
        // The second condition refuses a match in which every character would change: 'ab' and
        // 'cd' are 2 edits apart, within the limit, but have nothing in common. bestEdits starts
        // one above typoEdits so that exactly 2 edits still pass.
        if (edits < bestEdits && edits < std::max(name.size(), candidate.size())) {
            best = candidate;
            bestEdits = edits;
        }
    }
    return best;
}

// Goes from the outside in: repeats in the file, then item and member names, the enable switch,
// each rule by itself, and last the rules against each other. A stage that cannot read its input
// is left out, and the mistakes found so far are still returned. `mirror` may be null.
std::vector<std::string> configurationMistakes(
    const std::string& defaults, const std::string& fileText, const std::string& category, RuleMirror* mirror)
{
    std::vector<std::string> mistakes;
    rapidjson::Document known;
    rapidjson::Document given;
    known.Parse<parseFlags>(defaults.c_str());
    given.Parse<parseFlags>(category.c_str());
    // A text that fails to parse leaves its document null, so this covers parse errors too.
    if (!known.IsObject() || !given.IsObject())
        return mistakes;

    if (!fileText.empty())
        checkFileRepeats(fileText, mistakes);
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
        // The members the default item has are the ones allowed, and "value" is added because a
        // configuration may set it even where the default item does not write it. Should the
        // default have it as well, the double entry does not matter to the search.
        std::vector<std::string> members = memberNames(defaultItem->value);
        members.insert(members.begin(), "value");
        for (const auto& member : item.value.GetObject()) {
            std::string memberName = text(member.name);
            if (std::find(members.begin(), members.end(), memberName) == members.end())
                mistakes.push_back("item '" + name + "' has an unknown member '" + memberName + "'"
                    + suggestion(memberName, members) + " (its rules or value go in 'value')");
        }
    }

    ConfigCategory parsed(tolvane_names::plugin, category);
    std::map<std::string, std::string> rules;
    // Tells an empty list of rules from one that could not be read; `rules` is empty in both
    // cases, but only the second ends the checks early.
    bool rulesRead = false;
    if (parsed.itemExists("hints")) {
        try {
            rules = parsed.getValueKVList("hints");
            rulesRead = true;
        } catch (const std::exception&) {
            // The plugin reports a "hints" value that is not a list of rules.
        }
    }
    if (parsed.itemExists("enable")) {
        std::string value = parsed.getValue("enable");
        // The filter's own reading decides whether it is enabled, so this check cannot disagree
        // with it. The branches then part a value that is neither true nor a plain 'false', a
        // 'false' that was set, and one left to the default. The last two are mistakes only when
        // there are rules that would go unused.
        bool enabled = BriskenFilter::enabledIn(parsed);
        if (!enabled && strcasecmp(value.c_str(), "false") != 0)
            mistakes.push_back("item 'enable' has the value '" + value
                + "', which leaves the filter disabled; write 'true' or 'false'");
        else if (!enabled && !rules.empty() && enableGiven(given))
            mistakes.push_back("item 'enable' is '" + value + "', so the filter hints no reading with its "
                + std::to_string(rules.size()) + (rules.size() == 1 ? " rule" : " rules")
                + " until 'enable' is 'true'");
        else if (!enabled && !rules.empty())
            mistakes.push_back("item 'enable' is missing, so the filter keeps its default, disabled, and hints no "
                               "reading with its "
                + std::to_string(rules.size()) + (rules.size() == 1 ? " rule" : " rules")
                + "; add \"enable\": {\"value\": \"true\"}");
    }
    if (!rulesRead)
        return mistakes;

    checkRuleRepeats(given, mistakes);
    std::vector<std::string> messageTypes = messageTypeOptions(known);
    // The map gives the rules in the order of their keys, not in the order the filter tries them,
    // so only checks that look at one rule alone belong in this loop.
    for (const auto& [key, value] : rules) {
        for (const std::string& mistake : { spaceMistake(key), globMistake(key) }) {
            if (!mistake.empty())
                mistakes.push_back(mistake);
        }
        checkRule(key, value, messageTypes, mistakes);
    }
    // These two need the rules as the filter compiled them, which exist only when the plugin is
    // this build's own.
    if (mirror) {
        checkShadowed(*mirror, mistakes);
        checkCaptureReferences(*mirror, mistakes);
    }
    return mistakes;
}

std::size_t warnOfMistakes(
    const PluginDescriptor& descriptor, const std::string& fileText, const std::string& category, RuleMirror* mirror)
{
    // The descriptor's default document serves as the list of known items, so it must be the
    // descriptor of the plugin that the category was built for.
    return logMistakes(configurationMistakes(descriptor.config, fileText, category, mirror));
}

std::size_t logMistakes(const std::vector<std::string>& mistakes)
{
    // finishCheck turns counting on before it calls here, so each of these warnings makes the
    // check fail. The text goes in as an argument and not as the format, because keys and values
    // from the configuration may hold '%'.
    for (const std::string& mistake : mistakes)
        Logger::getLogger()->warn("Check: %s", mistake.c_str());
    return mistakes.size();
}

} // namespace tolvane_run
