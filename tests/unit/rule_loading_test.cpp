// Rule loading, row by row: each row is a "hints" kvlist, the table the
// filter must hold afterwards and every message it must log, with levels and
// in order. Also reconfiguration and exceptions out of it.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "host_support.h"
#include "tolvane.h"

namespace {

using harness::LogCapture;
using harness::LogLine;
using harness::Rule;
using harness::Rules;
using harness::ruleValue;
namespace expect = harness::expect;
using Lines = std::vector<LogLine>;
// group, messageType, edgeNode, device
using Values = std::array<std::string, 4>;
using Table = std::map<std::string, Values>;

// Turns the filter's table into an ordered map of plain arrays, so that one EXPECT_EQ compares
// every key and field at once. The array order is group, messageType, edgeNode, device, and the
// field indexes used in the tests below depend on it.
Table tableOf(const TolvaneFilter& filter)
{
    Table table;
    for (const auto& [key, hint] : filter.getHintTable())
        table[key] = { hint.group, hint.messageType, hint.edgeNode, hint.device };
    return table;
}

// The info line for a stored rule, from the values in field order.
LogLine stored(const std::string& key, const Values& v) { return expect::loaded(key, v[0], v[2], v[1], v[3]); }

// Gives one expected line per member, in the order passed. Logs are compared as whole vectors, so
// a caller must list the members in the order the filter checks them: group, messageType,
// edgeNode, device.
std::vector<LogLine> warned(const std::string& key, std::initializer_list<const char*> members)
{
    std::vector<LogLine> lines;
    for (const char* member : members)
        lines.push_back(expect::badMember(member, key));
    return lines;
}

// Each part is itself a list, which is why a single stored() line stands in braces of its own
// among the warned() lists.
Lines concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The table and the log are both compared whole, so a rule or message too many fails a row just as
// a missing one does.
struct Case {
    std::string name;
    Rules rules;
    Table table;
    Lines log;
};

// The kvlist as a JSON object inside the "hints" item rather than a string
// holding one: the host hands over the same entries either way.
std::string categoryWithObjectHints(const Rules& rules)
{
    return harness::categoryDocument(rules, harness::HintsItem::Object);
}

// Keeps a filter together with the two objects it is built from. The filter is handed the
// configuration and the collector's address, so both must exist before it and outlive it.
struct Built {
    explicit Built(const std::string& category)
        : config("stage", category)
        , filter("tolvane", config, &output, receive)
    {
    }
    // Static, so it has no Built to work on: the handle is its only way to the collector.
    static void receive(OUTPUT_HANDLE* handle, ReadingSet* set) { harness::OutputCollector::receive(handle, set); }
    // Members are constructed in the order declared here and destroyed in reverse. Moving the
    // filter above the other two would hand it objects not yet constructed.
    ConfigCategory config;
    harness::OutputCollector output;
    TolvaneFilter filter;
};

// Runs each row twice, once for each form of the kvlist, with a new filter each time. Both forms
// must give the same table and the same log, so no rule carries over from one run to the next.
void runCases(const std::vector<Case>& cases)
{
    for (const Case& row : cases) {
        for (bool objectHints : { false, true }) {
            SCOPED_TRACE(row.name + (objectHints ? " (kvlist as an object)" : " (kvlist as a string)"));
            std::string category = objectHints ? categoryWithObjectHints(row.rules) : harness::categoryText(row.rules);
            // The capture has to start before the filter is built, because the rules load, and
            // log, inside the filter's constructor.
            LogCapture log;
            Built built(category);
            EXPECT_EQ(tableOf(built.filter), row.table);
            EXPECT_EQ(log.lines(), row.log);
        }
    }
}

// "full" lists the same values, in the same order, as the arguments that make up fullValue, so a
// rule loaded from that text must compare equal to it. "blank" is what a stored rule holds when
// all four members are missing, refused or empty.
const Values full { "g", "DDATA", "e", "d" };
const Values blank { "", "", "", "" };
const std::string fullValue = ruleValue("g", "DDATA", "e", "d");

// These rows deal with faults that cost the whole rule: a key that does not compile, a value that
// does not parse, and a value that is no object. Each gives one message and no table entry. A
// quoted string that holds JSON (j9) counts as a string and is not parsed a second time.
TEST(RuleLoading, KeysAndWholeValues)
{
    // Expected lines follow the byte order of the keys, not the order of the row: "(" is 0x28, "*"
    // 0x2A, "[" 0x5B, "\" 0x5C and "a" 0x61, so "(" is reported first although "[" is written
    // first. In the NUL row the explicit length of 12 keeps the NUL and the text after it in the
    // string; without it the literal would end at "{}".
    runCases({
        { "a valid rule", { { "pump", fullValue } }, { { "pump", full } }, { stored("pump", full) } },
        { "empty kvlist", {}, {}, {} },
        { "keys that do not compile are skipped, their values never parsed",
            { { "[", "not json" }, { "(", "{}" }, { "a{2,1}", "[1]" }, { "*a", fullValue }, { "\\", fullValue },
                { "ok", fullValue } },
            { { "ok", full } },
            { expect::badKey("("), expect::badKey("*a"), expect::badKey("["), expect::badKey("\\"),
                expect::badKey("a{2,1}"), stored("ok", full) } },
        { "values that do not parse",
            { { "v1", "" }, { "v2", " \t\r\n " }, { "v3", "not json" }, { "v4", "{} x" }, { "v5", R"({"group":"g")" },
                { "v6", "{}{}" }, { "v7", R"({"group":"g",})" }, { "v8", "{'group':'g'}" }, { "v9", fullValue } },
            { { "v9", full } },
            { expect::unparsable("v1"), expect::unparsable("v2"), expect::unparsable("v3"), expect::unparsable("v4"),
                expect::unparsable("v5"), expect::unparsable("v6"), expect::unparsable("v7"), expect::unparsable("v8"),
                stored("v9", full) } },
        { "white space around the object", { { "w", " \n\t" + fullValue + "\r\n " } }, { { "w", full } },
            { stored("w", full) } },
        { "the value text ends at a NUL", { { "n", std::string("{}\0 trailing", 12) } }, { { "n", blank } },
            concat({ warned("n", { "group", "messageType", "edgeNode", "device" }), { stored("n", blank) } }) },
        { "values that parse but are not objects",
            { { "j1", "[]" }, { "j2", R"("text")" }, { "j3", "1" }, { "j4", "-2.5e3" }, { "j5", "true" },
                { "j6", "false" }, { "j7", "null" }, { "j8", R"([{"group":"g"}])" },
                { "j9", R"("{\"group\":\"g\"}")" } },
            {},
            { expect::notObject("j1"), expect::notObject("j2"), expect::notObject("j3"), expect::notObject("j4"),
                expect::notObject("j5"), expect::notObject("j6"), expect::notObject("j7"), expect::notObject("j8"),
                expect::notObject("j9") } },
        { "kvlist members that are JSON themselves",
            { { "r1", "[1]", true }, { "r2", "7", true }, { "r3", "true", true }, { "r4", "null", true },
                { "r5", R"({"group":"g","messageType":"DDATA","edgeNode":"e","device":"d"})", true } },
            { { "r5", full } },
            { expect::notObject("r1"), expect::notObject("r2"), expect::notObject("r3"), expect::notObject("r4"),
                stored("r5", full) } },
        { "an empty key compiles and is stored", { { "", fullValue } }, { { "", full } }, { stored("", full) } },
    });
}

// A bad member costs only itself: it is stored as an empty string with one warning, and the rule
// still loads. An empty string that was given draws no warning, while a missing member does,
// though both are stored alike.
TEST(RuleLoading, MemberChecks)
{
    // A refused first duplicate is not replaced by a later good one: device "a/b" followed by "ok"
    // ends up empty with a warning. The cut at a NUL comes before the check, so "ab", NUL, "/cd"
    // becomes "ab" and its slash draws no warning. The bytes that are not UTF-8 include a lone
    // lead byte, an encoded surrogate and an overlong form.
    std::vector<Case> cases {
        { "the empty object warns for every member, in order", { { "k", "{}" } }, { { "k", blank } },
            concat({ warned("k", { "group", "messageType", "edgeNode", "device" }), { stored("k", blank) } }) },
        { "empty strings pass without a warning", { { "k", ruleValue("", "", "", "") } }, { { "k", blank } },
            { stored("k", blank) } },
        { "the message type is stored as it is", { { "k", ruleValue("g", "a/b+c#d", "e", "d") } },
            { { "k", { "g", "a/b+c#d", "e", "d" } } }, { stored("k", { "g", "a/b+c#d", "e", "d" }) } },
        { "member names are case-sensitive",
            { { "k", R"({"Group":"g","MessageType":"m","EDGENODE":"e","Device":"d"})" },
                { "l", R"({"group":"g","messagetype":"m","edgenode":"e","device":"d"})" } },
            { { "k", blank }, { "l", { "g", "", "", "d" } } },
            concat({ warned("k", { "group", "messageType", "edgeNode", "device" }), { stored("k", blank) },
                warned("l", { "messageType", "edgeNode" }), { stored("l", { "g", "", "", "d" }) } }) },
        { "the first of two same-named members counts",
            { { "k", R"({"group":"first","group":"second","messageType":"m","edgeNode":"e","device":"d"})" },
                { "l",
                    R"({"group":1,"group":"second","messageType":"m","edgeNode":"e","device":"a/b","device":"ok"})" } },
            { { "k", { "first", "m", "e", "d" } }, { "l", { "", "m", "e", "" } } },
            concat({ { stored("k", { "first", "m", "e", "d" }) }, warned("l", { "group", "device" }),
                { stored("l", { "", "m", "e", "" }) } }) },
        { "a NUL inside a member cuts it, for the check too",
            { { "k",
                R"({"group":"ab\u0000/cd","messageType":"DD\u0000ATA","edgeNode":"\u0000#","device":"d\u0000"})" } },
            { { "k", { "ab", "DD", "", "d" } } }, { stored("k", { "ab", "DD", "", "d" }) } },
        { "other members are ignored",
            { { "k",
                R"({"extra":"x/y","group":"g","messageType":"DDATA","edgeNode":"e","device":"d","Tolvane":{}})" } },
            { { "k", full } }, { stored("k", full) } },
        { "UTF-8 passes unchanged", { { "k", ruleValue("caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x7f") } },
            { { "k", { "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x7f" } } },
            { stored("k", { "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x7f" }) } },
        { "bytes that are not UTF-8 are dropped from any member",
            { { "k", ruleValue("caf\xc3", "\xff", "\xed\xa0\x80", "\xc0\xaf") } }, { { "k", blank } },
            concat({ warned("k", { "group", "messageType", "edgeNode", "device" }), { stored("k", blank) } }) },
    };

    // "/", "+" and "#" in each checked member: only that member is dropped.
    const char* checked[] = { "group", "edgeNode", "device" };
    // Adds nine rows, three characters in three members. The messageType is left out because it is
    // stored with these characters in it, as a row above shows.
    for (char topicCharacter : std::string("/+#")) {
        for (int member = 0; member < 3; ++member) {
            Values values = full;
            // Turns an index into "checked" into an index into Values, stepping over messageType
            // at 1: group stays 0, edgeNode goes from 1 to 2 and device from 2 to 3.
            int field = member == 0 ? 0 : member + 1;
            values[field] = std::string("a") + topicCharacter + "b";
            Values kept = full;
            kept[field] = "";
            cases.push_back({ std::string(checked[member]) + " holding '" + topicCharacter + "'",
                { { "k", ruleValue(values[0], values[1], values[2], values[3]) } }, { { "k", kept } },
                concat({ warned("k", { checked[member] }), { stored("k", kept) } }) });
        }
    }

    // Every JSON type but a string counts as invalid, member by member.
    const char* wrongTypes[] = { "null", "0", "1.5", "true", "false", "[]", R"(["g"])", "{}", R"({"x":"y"})" };
    // Must keep the order of Values, since the same index picks the name here and the value in
    // "full".
    const char* members[] = { "group", "messageType", "edgeNode", "device" };
    // Adds 36 rows, nine wrong values in each of four members. The messageType is included: it may
    // hold any of the topic characters, but it must still be a string.
    for (const char* wrong : wrongTypes) {
        for (int field = 0; field < 4; ++field) {
            // The object is put together by hand so that one member can be raw JSON among three
            // proper strings. With field 1 and 1.5 it reads
            // {"group":"g","messageType":1.5,"edgeNode":"e","device":"d"}.
            std::string value = "{";
            for (int i = 0; i < 4; ++i) {
                value += std::string(i ? "," : "") + "\"" + members[i] + "\":";
                value += i == field ? std::string(wrong) : harness::jsonString(full[i]);
            }
            value += "}";
            Values kept = full;
            kept[field] = "";
            cases.push_back({ std::string(members[field]) + " given as " + wrong, { { "k", value } }, { { "k", kept } },
                concat({ warned("k", { members[field] }), { stored("k", kept) } }) });
        }
    }
    runCases(cases);
}

// Bytes are compared as unsigned: the key starting with 0xC3 comes after 0x7F, where a signed
// comparison would put it first. A shorter key precedes its extensions, and "a b" precedes "ab"
// because a space is 0x20 and "b" is 0x62.
TEST(RuleLoading, EntriesLoadInAscendingByteOrderOfTheirKeys)
{
    Rules rules { { "b", fullValue }, { "\xc3\xa9t\xc3\xa9", fullValue }, { "a", fullValue }, { "[x", fullValue },
        { "ab", "{}" }, { "Z", "nope" }, { "", "[]" }, { "a b", fullValue }, { "\x7f", fullValue } };
    // A map has no memory of insertion order, so this checks only which rules loaded; the log
    // below is what shows the order.
    Table table { { "b", full }, { "\xc3\xa9t\xc3\xa9", full }, { "a", full }, { "ab", blank }, { "a b", full },
        { "\x7f", full } };
    // Refused entries are reported at their own place in the key order, between the stored ones,
    // and not gathered before or after them.
    Lines log = concat({
        { expect::notObject(""), expect::unparsable("Z"), expect::badKey("[x"), stored("a", full),
            stored("a b", full) },
        warned("ab", { "group", "messageType", "edgeNode", "device" }),
        { stored("ab", blank), stored("b", full), stored("\x7f", full), stored("\xc3\xa9t\xc3\xa9", full) },
    });
    runCases({ { "mixed keys", rules, table, log } });
}

// At construction there are no earlier rules to keep, so a missing item leaves the table empty. On
// reconfiguration the same category keeps the rules already held, as the next test shows.
TEST(RuleLoading, WithoutAHintsItemTheTableStartsEmpty)
{
    LogCapture log;
    Built built(harness::categoryWithoutHints());
    EXPECT_TRUE(built.filter.getHintTable().empty());
    EXPECT_EQ(log.lines(), Lines { expect::noHints() });
}

// The steps share one filter, and each starts from the table the one before it left. The second
// step's "2 rules" are those loaded by the first, so steps cannot be reordered or removed on their
// own.
TEST(Reconfiguration, ReplacesKeepsOrEmptiesTheRules)
{
    // Built before any capture starts, so the lines of this first load appear in no step's
    // expected log.
    Built built(harness::categoryText({ { "old", fullValue }, { "kept", fullValue } }));
    // Repeats the values given to "kept" in the first step; the two must be changed together.
    const Values other { "g2", "NDATA", "e2", "d2" };
    const struct {
        const char* name;
        std::string category;
        Table table;
        Lines loading; // after the "New configuration" line
    } steps[] = {
        { "new rules replace the old ones",
            harness::categoryText({ { "kept", ruleValue("g2", "NDATA", "e2", "d2") }, { "new", "{}" } }),
            { { "kept", other }, { "new", blank } },
            concat({ { stored("kept", other) }, warned("new", { "group", "messageType", "edgeNode", "device" }),
                { stored("new", blank),
                    expect::rulesInForce("now applies the 2 rules of the new configuration.") } }) },
        { "no hints item keeps them", harness::categoryWithoutHints(), { { "kept", other }, { "new", blank } },
            { expect::noHints(),
                expect::rulesInForce("keeps the 2 rules it had: the new configuration has no 'hints' item.") } },
        { "the empty kvlist empties the table", harness::categoryText({}), {},
            { expect::rulesInForce("now applies no rules: the new configuration's 'hints' holds none that loaded.") } },
        { "rules again", harness::categoryText({ { "x", fullValue } }), { { "x", full } },
            { stored("x", full), expect::rulesInForce("now applies the 1 rule of the new configuration.") } },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // A new capture for each step, so that a step's log holds only its own reconfiguration.
        LogCapture log;
        built.filter.reconfigure(step.category);
        EXPECT_EQ(tableOf(built.filter), step.table);
        // The line announcing the new configuration comes first and carries the whole category
        // text, which is why it is built from the step and not written into each row.
        EXPECT_EQ(log.lines(), concat({ { expect::newConfiguration(step.category) }, step.loading }));
    }
}

// The state left behind depends on how far the reconfiguration got before it threw. The tests
// check it after each exception, as the filter goes on being used.
TEST(Reconfiguration, ExceptionsPassOut)
{
    Built built(harness::categoryText({ { "pump", fullValue } }));
    ASSERT_TRUE(built.filter.isEnabled());

    // Not a category at all: the old configuration, rules and switch stay.
    for (const char* text : { "not json", "[]", "{\"hints\":", "{\"hints\":\"flat\"}" }) {
        SCOPED_TRACE(text);
        LogCapture log;
        // Each refusal must leave the one rule in place, since the next text is tried on the same
        // filter and again expects "the 1 rule it had". The closing message is logged even though
        // the exception leaves the call.
        EXPECT_THROW(built.filter.reconfigure(text), ConfigCategoryError);
        EXPECT_EQ(log.lines(),
            (Lines { expect::newConfiguration(text),
                expect::rulesInForce("keeps the 1 rule it had: the new configuration was refused.") }));
        EXPECT_EQ(tableOf(built.filter), (Table { { "pump", full } }));
        EXPECT_TRUE(built.filter.isEnabled());
    }

    // A category whose "hints" is no kvlist: the table was cleared before the
    // entries were fetched, and the pass still works on what is left.
    std::string category = R"({"hints":{"value":"[1,2]"},"enable":{"value":"true"}})";
    // This text does parse as a category; only the value of "hints" has the wrong shape, an array
    // where key and value entries are needed.
    EXPECT_THROW(built.filter.reconfigure(category), ConfigCategoryError);
    EXPECT_TRUE(built.filter.getHintTable().empty());
    // The name is the key loaded at the start, so this reading would match if the old rule had
    // survived.
    std::vector<Reading*> in { harness::makeReading("pump") };
    std::vector<Reading*> out;
    built.filter.ingest(&in, out);
    // An ASSERT and not an EXPECT, because the lines below index out[0].
    ASSERT_EQ(out.size(), 1u);
    // With no rule left the reading is still passed on, but with no data in it.
    EXPECT_TRUE(out[0]->getReadingData().empty());
    // The test frees the reading once, through the output vector; the pointer in "in" is not
    // deleted as well.
    delete out[0];
}

} // namespace

namespace {

// Keys deep enough to exhaust the regex compiler's stack are refused up
// front; keys of ordinary depth, long alternations included, and plain names
// of any length still load.
TEST(RuleLoading, CompileDepthGuardRefusesOnlyVeryDeepKeys)
{
    // Builds "pump0|pump1|...|pump1999", a key that is long but whose alternatives are each short.
    std::string alternation;
    for (int i = 0; i < 2000; ++i)
        alternation += (i ? "|pump" : "pump") + std::to_string(i);
    // Length alone does not decide: 5,000 plain characters load because they are compared as text,
    // but one added dot makes the key an expression that must be compiled, and it is refused.
    const struct {
        const char* name;
        std::string key;
        bool loads;
    } cases[] = {
        { "3,000 plain characters", std::string(3000, 'k'), true },
        { "400 nested groups", std::string(400, '(') + "a" + std::string(400, ')'), true },
        { "2,000 alternatives of short names", alternation, true },
        { "5,000 plain characters, compared by equality and never compiled", std::string(5000, 'k'), true },
        { "5,000 characters and a dot", std::string(5000, 'k') + ".", false },
        { "50,000 nested groups", std::string(50000, '(') + "a" + std::string(50000, ')'), false },
        { "200,000 characters in one class each",
            [] {
                // Repeats "[a]" 200,000 times, giving a key of 600,000 characters with no nesting
                // at all, so a long chain of terms is tested apart from depth.
                std::string key;
                for (int i = 0; i < 200000; ++i)
                    key += "[a]";
                return key;
            }(),
            false },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Capturing from Warn upwards leaves out the info line for a stored rule, so a key that
        // loads is expected to log nothing.
        LogCapture log(Logger::Level::Warn);
        // The value is valid in every row, so only the key can decide whether the rule loads.
        Built built(harness::categoryText({ { row.key, ruleValue("g", "DDATA", "e", "d") } }));
        EXPECT_EQ(built.filter.getHintTable().count(row.key), row.loads ? 1u : 0u);
        if (row.loads) {
            EXPECT_EQ(log.lines(), Lines {});
        } else {
            // Stops the test here if the count is wrong, because the next check reads the first
            // line. Exactly one line also means that a refused key is reported once.
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0],
                (LogLine { Logger::Level::Error,
                    "Invalid regular expression for asset name '" + row.key
                        + "': The expression chains or nests more terms than can be compiled safely." }));
        }
    }
}

} // namespace
