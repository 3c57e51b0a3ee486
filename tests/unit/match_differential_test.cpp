// The fast reading pass against a plain walk: random keys (plain names,
// patterns sharing text with them, back-references) and random asset names.
// Every reading must get exactly the datapoint of the first key, in the
// table's own iteration order, that an ordinary ECMAScript full match
// accepts, its values taking that match's groups where they name them (none
// when an expanded field would break the topic: names hold "/" and NUL, and
// names cut inside an "é" are not UTF-8), with the same messages, and this
// must hold again after
// every reconfiguration replaces the rules (remembered outcomes included).
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <set>
#include <unordered_map>

#include "host_support.h"
#include "key_generator.h"
#include "reference_matcher.h"
#include "tolvane.h"
#include "utf8_reference.h"

namespace {

using harness::LogCapture;
using harness::LogLine;
using harness::Rules;
namespace expect = harness::expect;

using Generator = harness::KeyGenerator;

struct Rule {
    std::string key;
    std::string edgeNode;
    std::string device;
};

// Keys for one configuration: plain names, patterns, patterns made from the
// plain names (so that a plain key and a pattern often match the same name,
// in either order), and back-references.
std::vector<std::string> makeKeys(Generator& random, std::vector<std::string>& plain)
{
    plain.clear();
    for (int i = 0; i < 16; ++i)
        plain.push_back(random.plainKey());
    std::vector<std::string> keys = plain;
    for (int i = 0; i < 10; ++i)
        keys.push_back(random.pattern());
    for (int i = 0; i < 8; ++i) {
        const std::string& name = random.pick(plain);
        // Cases 4 to 6 begin with no known byte but hold a run of the name
        // inside or at the end, which the walk may file them under.
        size_t from = random.below(name.size());
        std::string run = name.substr(from, 1 + random.below(name.size() - from));
        switch (random.below(7)) {
        case 0:
            keys.push_back(name + ".*");
            break;
        case 1:
            keys.push_back(name.substr(0, 1 + random.below(name.size())) + "[a-b1_]*");
            break;
        case 2:
            keys.push_back("(" + name + ")");
            break;
        case 3:
            keys.push_back("^" + name + "$");
            break;
        case 4:
            keys.push_back(".*" + name.substr(random.below(name.size())));
            break;
        case 5:
            keys.push_back(".*" + run + ".*");
            break;
        default:
            keys.push_back("[a-b1_]*" + run + (random.chance(0.5) ? "(a|b)?" : ""));
        }
    }
    for (int i = 0; i < 3; ++i)
        keys.push_back(random.backReference());
    return keys;
}

// Names for one configuration: random texts, the plain keys themselves and
// near misses of them. All short, so that the ordinary matcher of the plain
// walk stays quick on any key.
std::vector<std::string> makeNames(Generator& random, const std::vector<std::string>& plainKeys)
{
    std::vector<std::string> names { "" };
    for (int i = 0; i < 160; ++i)
        names.push_back(random.nameText(8));
    for (int i = 0; i < 60; ++i) {
        std::string name = random.pick(plainKeys);
        if (random.chance(0.5))
            name += random.nameText(2);
        else if (random.chance(0.5))
            name.pop_back();
        names.push_back(name);
    }
    return names;
}

// A field expanded the straightforward way: the text between references
// to the key's groups through the reading's macros, each reference ("$nn"
// where the key has that group, else "$n") replaced by what the library's
// own match results give for that group. Tells whether anything expanded.
std::string expandField(const std::string& text, const Reading& reading, const std::smatch& groups, bool& expanded)
{
    size_t count = groups.empty() ? 0 : groups.size() - 1;
    std::string result;
    std::string between;
    expanded = text.find("${") != std::string::npos;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text.compare(at, 2, "${") == 0 && text.find('}', at) != std::string::npos) {
            size_t close = text.find('}', at);
            between += text.substr(at, close + 1 - at);
            at = close;
            continue;
        }
        auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
        size_t group = 0, length = 0;
        if (text[at] == '$' && digit(at + 1)) {
            size_t one = size_t(text[at + 1] - '0');
            size_t two = digit(at + 2) ? one * 10 + size_t(text[at + 2] - '0') : 0;
            if (two >= 1 && two <= count)
                group = two, length = 3;
            else if (one >= 1 && one <= count)
                group = one, length = 2;
        }
        if (group == 0) {
            between += text[at];
            continue;
        }
        result += reading.substitute(between) + groups.str(group);
        between.clear();
        expanded = true;
        at += length - 1;
    }
    return result + reading.substitute(between);
}

// The hint the straightforward way: each field but "MessageType" expanded
// against the reading and the key's groups, and the whole object written by
// one RapidJSON writer, unless a field holding a macro or a reference
// expands to a value with "/", "+", "#" or NUL, or one that is not UTF-8:
// then no text, and that field (the first in the hint) is named with why.
// Names here are too short to make a topic too long.
struct PlainHint {
    std::string text; // empty when refused
    std::string refusedField;
    std::string refusedValue;
    std::string why;
};

PlainHint plainHint(const std::string& key, const HintValues& values, const Reading& reading)
{
    PlainHint hint;
    std::smatch groups;
    bool plainName = key.find_first_of("^$\\.*+?()[]{}|") == std::string::npos;
    if (!plainName)
        std::regex_match(reading.getAssetName(), groups, std::regex(key, std::regex::ECMAScript));
    const std::pair<const char*, const std::string*> fields[]
        = { { "Group", &values.group }, { "EdgeNode", &values.edgeNode }, { "Device", &values.device } };
    std::string expanded[3];
    for (size_t i = 0; i < 3; ++i) {
        bool hasMacro = false;
        expanded[i] = expandField(*fields[i].second, reading, groups, hasMacro);
        size_t breaking = expanded[i].find_first_of(std::string("/+#\0", 4));
        bool utf8 = reference::isUtf8(expanded[i]);
        if (hasMacro && (breaking != std::string::npos || !utf8)) {
            hint.refusedField = fields[i].first;
            hint.refusedValue = expanded[i];
            // The first fault in the value is the one named.
            hint.why = utf8 || (breaking != std::string::npos && reference::isUtf8(expanded[i].substr(0, breaking)))
                ? harness::expect::breaksTopic
                : harness::expect::notUtf8;
            return hint;
        }
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    auto value = [&writer](const std::string& text) {
        writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    };
    writer.StartObject();
    writer.Key("Group");
    value(expanded[0]);
    writer.Key("MessageType");
    writer.String(values.messageType.c_str());
    writer.Key("EdgeNode");
    value(expanded[1]);
    writer.Key("Device");
    value(expanded[2]);
    writer.EndObject();
    hint.text.assign(buffer.GetString(), buffer.GetSize());
    return hint;
}

std::string plainHintText(const std::string& key, const HintValues& values, const Reading& reading)
{
    return plainHint(key, values, reading).text;
}

// No emitted hint may name a topic part that holds "/", "+", "#" or NUL, or
// that is not UTF-8.
bool topicPartsAreSound(const std::string& text)
{
    rapidjson::Document parsed;
    parsed.Parse(text.data(), text.size());
    if (parsed.HasParseError() || !parsed.IsObject())
        return false;
    for (const char* name : { "Group", "EdgeNode", "Device" }) {
        auto found = parsed.FindMember(name);
        if (found == parsed.MemberEnd() || !found->value.IsString())
            return false;
        std::string part(found->value.GetString(), found->value.GetStringLength());
        if (part.find_first_of(std::string("/+#\0", 4)) != std::string::npos || !reference::isUtf8(part))
            return false;
    }
    return true;
}

std::string categoryFor(const std::vector<Rule>& rules)
{
    Rules hints;
    for (size_t i = 0; i < rules.size(); ++i)
        hints.push_back(
            { rules[i].key, harness::ruleValue("r" + std::to_string(i), "m", rules[i].edgeNode, rules[i].device) });
    return harness::categoryText(hints);
}

// The plain walk: each key of the table, in its iteration order, compiled
// with the ordinary ECMAScript grammar and fully matched.
// The reference matcher, with each name walked once: names come several times.
class PlainWalk {
public:
    explicit PlainWalk(const HintTable& table)
        : m_reference(table)
    {
    }

    const HintTable::value_type* winner(const std::string& asset)
    {
        auto known = m_winners.find(asset);
        if (known != m_winners.end())
            return known->second;
        return m_winners.emplace(asset, m_reference.winner(asset)).first->second;
    }

private:
    reference::ReferenceMatcher m_reference;
    std::unordered_map<std::string, const HintTable::value_type*> m_winners;
};

// Runs the names through the reading-level pass (each one twice, the second
// time right after itself, then again later in the batch) and compares every
// datapoint and message with the plain walk. The batch starts with `carried`,
// the name the previous batch ended with, and ends with a name that matched
// some key, handed back in `carried`: a pass after a reconfiguration must not
// reuse what it knew about that name. Returns the number of readings that
// disagreed.
size_t compareWithPlainWalk(TolvaneFilter& filter, const std::vector<std::string>& names, std::string& carried)
{
    PlainWalk walk(filter.getHintTable());
    std::vector<std::string> assets { carried };
    for (const std::string& name : names) {
        assets.push_back(name);
        assets.push_back(name);
    }
    for (size_t i = 0; i < names.size(); i += 3)
        assets.push_back(names[i]);
    for (const std::string& name : names) {
        if (walk.winner(name)) {
            assets.push_back(name);
            break;
        }
    }
    carried = assets.back();

    std::vector<Reading*> in;
    for (const std::string& asset : assets)
        in.push_back(harness::makeReading(asset));
    std::vector<Reading*> out;
    LogCapture log(Logger::Level::Debug);
    filter.ingest(&in, out);
    ReadingSet owner(&out);

    size_t disagreements = 0;
    std::vector<LogLine> expected;
    // The filter was configured just before: no refusal was warned of yet.
    std::set<std::pair<std::string, std::string>> warned;
    bool silenced = false;
    for (size_t i = 0; i < assets.size() && i < out.size(); ++i) {
        const std::string& asset = assets[i];
        // Messages carry the name as a C string.
        const std::string logged = asset.c_str();
        const HintTable::value_type* winner = walk.winner(asset);
        std::vector<std::string> texts;
        if (winner) {
            const HintValues& values = winner->second;
            PlainHint hint = plainHint(winner->first, values, Reading(asset));
            expected.push_back(expect::matched(winner->first, logged, values.group, values.edgeNode, values.device));
            if (!hint.text.empty()) {
                texts.push_back(hint.text);
                expected.push_back(expect::tagged(hint.text));
            } else if (!silenced && warned.emplace(asset, winner->first).second) {
                if (warned.size() <= 100) {
                    expected.push_back(
                        expect::refusedFor(hint.why, asset, winner->first, hint.refusedField, hint.refusedValue));
                } else {
                    expected.push_back(expect::refusalsSilenced());
                    silenced = true;
                }
            }
        } else {
            expected.push_back(expect::unmatched(logged));
        }
        for (const std::string& emitted : harness::tolvanes(*out[i]))
            EXPECT_TRUE(topicPartsAreSound(emitted)) << emitted;
        if (harness::tolvanes(*out[i]) != texts && ++disagreements <= 5) {
            ADD_FAILURE() << "asset '" << asset.substr(0, 40) << "' (" << asset.size() << " bytes): expected "
                          << (winner ? "key '" + winner->first + "'" : std::string("no key")) << ", got "
                          << (harness::tolvanes(*out[i]).empty() ? std::string("none")
                                                                 : harness::tolvanes(*out[i]).front());
        }
    }
    EXPECT_EQ(out.size(), assets.size());
    if (disagreements == 0) {
        EXPECT_EQ(log.lines(), expected);
    }
    return disagreements;
}

TEST(MatchDifferential, FastPassAgreesWithAPlainWalkAcrossReconfigurations)
{
    for (uint32_t seed : { 1u, 2u, 20240611u }) {
        Generator random(seed);
        ConfigCategory config("stage", harness::categoryText({}));
        TolvaneFilter filter("tolvane", config, nullptr, nullptr);
        std::string carried;
        for (int configuration = 0; configuration < 4; ++configuration) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", configuration " + std::to_string(configuration));
            std::vector<std::string> plain;
            std::vector<std::string> keys = makeKeys(random, plain);
            std::vector<Rule> rules;
            for (const std::string& key : keys) {
                static const std::vector<std::string> devices { "d", "${ASSET}", "d-${ASSET}-${ASSET}", "$1",
                    "<$2>${ASSET}$1", "${$1:-x}$$1$0" };
                rules.push_back({ key, random.chance(0.2) ? "e${ASSET}" : "e", random.pick(devices) });
            }
            {
                LogCapture quiet(Logger::Level::Error);
                filter.reconfigure(categoryFor(rules));
            }
            ASSERT_GT(filter.getHintTable().size(), keys.size() / 2) << "most keys must load";
            ASSERT_EQ(compareWithPlainWalk(filter, makeNames(random, plain), carried), 0u);
        }
    }
}

// Keys whose literal text is easy to misread: escapes, brackets holding
// brackets and parentheses, anchors in the middle, repetition right after a
// literal, alternation behind a group. Each is tried against names around
// the texts it seems to require.
TEST(MatchDifferential, KeysWhoseLiteralTextIsEasyToMisread)
{
    const std::vector<std::string> keys {
        "ab*c",
        "ab+c",
        "ab?c",
        "ab{0}c",
        "ab{2}c",
        "a\\.b",
        "a\\\\.b",
        "a\\$",
        "a$",
        "a$b",
        "^a^b",
        "a\\bb",
        "a\\Bb",
        "a[]]b",
        "a[\\]]b",
        "a[[:alpha:]]b",
        "a[[.a.]]b",
        "a[(]b\\)",
        "(a[)]b)c",
        "(a\\)b)c",
        "a(b|c)d",
        "a(?:b)|c",
        "(a|b)c|d",
        "a(?=b)bc",
        "a(?!c)bc",
        "a\\x41b",
        "a\\u0041b",
        "a\\cAb",
        "a\\0b",
        "a\\nb",
        "a\\tb",
        "(a)\\1b",
        "a\\/b",
        "a\\-b.*c",
        ".*ab.*ab",
        "ab.*ba",
        "a.*a",
        "\xc3\xa9.\xc3\xa9",
        "a\\ b",
    };
    const std::vector<std::string> names { "", "a", "b", "ab", "ac", "abc", "abbc", "ac", "abd", "acd", "d", "c", "a.b",
        "a\\.b", "a\\xb", "a$", "a$b", "ab$", "a]b", "a\\]b", "azb", "a1b", "aab", "a(b)", "a(b", "abd", "bc", "a)bc",
        "a)b)c", "a(b\\)", "a(b)", "a]]b", "abc", "aAb", "a\nb", "a\tb", "a\x01b", std::string("a\0b", 3), "aab", "a/b",
        "a-bxc", "a-bc", "abab", "xabyab", "abba", "aba", "aa", "a", "\xc3\xa9x\xc3\xa9", "\xc3\xa9\xc3\xa9", "a b",
        "abcabc",
        // Longer than any remembered name.
        std::string(1100, 'a'), "ab" + std::string(1100, 'c'), std::string(1100, 'a') + "ba" };
    // The device is the name, so that names holding "/" or NUL go unhinted.
    std::vector<Rule> rules;
    for (const std::string& key : keys)
        rules.push_back({ key, "e", "${ASSET}" });
    // One key per configuration, so that every key is tried on every name.
    ConfigCategory config("stage", harness::categoryText({}));
    TolvaneFilter filter("tolvane", config, nullptr, nullptr);
    std::string carried;
    for (const Rule& rule : rules) {
        SCOPED_TRACE("key '" + rule.key + "'");
        {
            LogCapture quiet(Logger::Level::Error);
            filter.reconfigure(categoryFor({ rule }));
        }
        ASSERT_EQ(filter.getHintTable().size(), 1u) << "the key must load";
        EXPECT_EQ(compareWithPlainWalk(filter, names, carried), 0u);
    }
}

// Keys with no known first byte that need the same four bytes, so that they
// are filed together: each name matches one of them only, and a long name
// is tried against all of them.
TEST(MatchDifferential, KeysNeedingTheSameRunAreAllTried)
{
    std::vector<Rule> rules { { ".*abcd.*z", "e", "d" }, { "[xy]*abcd", "e", "d" }, { "(p|q)abcd[0-9]", "e", "d" },
        { ".*bcd.*", "e", "d" }, { "[xy]*wxyz", "e", "d" } };
    const std::vector<std::string> names { "abcdz", "xabcd", "pabcd7", "qabcd", "abcd", "bcd", "xbcdz", "wxyz", "ywxyz",
        "wxy", std::string(300, 'x') + "abcd", std::string(300, 'y') + "wxyz" };
    ConfigCategory config("stage", harness::categoryText({}));
    TolvaneFilter filter("tolvane", config, nullptr, nullptr);
    std::string carried;
    // Every pair in both orders, so that each key of a pair is the later one
    // in some table.
    for (size_t first = 0; first < rules.size(); ++first) {
        for (size_t second = 0; second < rules.size(); ++second) {
            if (first == second)
                continue;
            SCOPED_TRACE("keys '" + rules[first].key + "' and '" + rules[second].key + "'");
            filter.reconfigure(categoryFor({ rules[first], rules[second] }));
            ASSERT_EQ(filter.getHintTable().size(), 2u) << "both keys must load";
            EXPECT_EQ(compareWithPlainWalk(filter, names, carried), 0u);
        }
    }
    filter.reconfigure(categoryFor(rules));
    EXPECT_EQ(compareWithPlainWalk(filter, names, carried), 0u);
}

// More distinct names than are remembered, and then names long enough to
// fill the memory's bytes first: answers stay right while it is emptied and
// refilled, and names seen before the emptying are matched afresh.
TEST(MatchDifferential, AnswersStayRightWhenRememberedNamesOverflow)
{
    std::vector<Rule> rules { { "s1", "e", "d" }, { "s[0-9]*7", "e", "d" }, { "(s|t)12.*", "e", "${ASSET}" },
        { "x[a-z]*y", "e", "d" } };
    ConfigCategory config("stage", harness::categoryText({}));
    TolvaneFilter filter("tolvane", config, nullptr, nullptr);
    {
        LogCapture quiet(Logger::Level::Error);
        filter.reconfigure(categoryFor(rules));
    }
    PlainWalk walk(filter.getHintTable());
    std::vector<std::string> names;
    for (int i = 0; i < 70000; ++i)
        names.push_back((i % 2 ? "s" : "t") + std::to_string(i));
    for (int i = 0; i < 4400; ++i)
        names.push_back(
            (i % 50 ? "w" : "x") + std::string(900 + i % 100, static_cast<char>('a' + i % 26)) + (i % 3 ? "y" : "z"));
    std::vector<std::string> expected;
    for (const std::string& name : names) {
        const HintTable::value_type* winner = walk.winner(name);
        expected.push_back(winner ? plainHintText(winner->first, winner->second, Reading(name)) : std::string());
    }
    // All names in batches of a thousand, then every seventh again, long
    // after the memory was emptied.
    size_t disagreements = 0;
    for (size_t step : { 1, 7 }) {
        std::vector<size_t> order;
        for (size_t i = 0; i < names.size(); i += step)
            order.push_back(i);
        for (size_t start = 0; start < order.size(); start += 1000) {
            std::vector<Reading*> in;
            for (size_t i = start; i < order.size() && i < start + 1000; ++i)
                in.push_back(harness::makeReading(names[order[i]]));
            std::vector<Reading*> out;
            filter.ingest(&in, out);
            ReadingSet owner(&out);
            for (size_t i = 0; i < out.size(); ++i) {
                size_t index = order[start + i];
                std::vector<std::string> texts = harness::tolvanes(*out[i]);
                bool agrees = expected[index].empty() ? texts.empty() : texts == std::vector { expected[index] };
                if (!agrees && ++disagreements <= 5)
                    ADD_FAILURE() << "every " << step << ", asset '" << names[index].substr(0, 40) << "'";
            }
        }
    }
    EXPECT_EQ(disagreements, 0u);
}

} // namespace
