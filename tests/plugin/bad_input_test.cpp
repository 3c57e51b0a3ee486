// Bad input through the loaded plugin, as tables: configuration documents
// that are not JSON, a "hints" item that is no kvlist, very many or very odd
// rules, and readings with huge, malformed or empty names or very many
// datapoints. Each row shows one clear message (or none where none is due)
// and that everything else carries on: earlier rules, neighbouring readings,
// existing datapoints.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "plugin_harness.h"

namespace {

using harness::categoryText;
using harness::FilterInstance;
using harness::hintText;
using harness::LogCapture;
using harness::LogLine;
using harness::makeReading;
using harness::Rules;
using harness::ruleValue;
using harness::tolvanes;
namespace expect = harness::expect;
using Lines = std::vector<LogLine>;

constexpr size_t mebibyte = size_t { 1 } << 20;

std::vector<LogLine> atLeast(const LogCapture& log, Logger::Level level)
{
    std::vector<LogLine> found;
    for (const LogLine& line : log.lines()) {
        if (line.level >= level)
            found.push_back(line);
    }
    return found;
}

// The hint texts each reading of the set carries, one entry per reading.
std::vector<std::vector<std::string>> hintsOf(const ReadingSet& set)
{
    std::vector<std::vector<std::string>> result;
    for (const Reading* reading : set.getAllReadings())
        result.push_back(tolvanes(*reading));
    return result;
}

std::string g1Hint() { return hintText("g1", "DDATA", "e1", "d1"); }

// A filter whose one rule tags "pump1"; every row checks it still does.
Rules pumpRules() { return { { "pump[0-9]+", ruleValue("g1", "DDATA", "e1", "d1") } }; }

void expectPumpRuleWorks(FilterInstance& filter)
{
    ReadingSet* sent = filter.ingest({ makeReading("pump1"), makeReading("other") });
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(hintsOf(*sent), (std::vector<std::vector<std::string>> { { g1Hint() }, {} }));
}

// The pump rule beside one rule under the key under test.
Rules withPumpRule(const std::string& key)
{
    Rules rules = pumpRules();
    rules.push_back({ key, ruleValue("g", "m", "e", "d") });
    return rules;
}

// Loading logged exactly one problem: the invalid-key error for this key.
void expectOnlyKeyRefused(const LogCapture& log, const std::string& key)
{
    Lines problems = atLeast(log, Logger::Level::Warn);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].level, Logger::Level::Error);
    const std::string prefix = "Invalid regular expression for asset name '" + key + "': ";
    EXPECT_EQ(problems[0].message.compare(0, prefix.size(), prefix), 0);
}

std::string withNul(const char* before, const char* after) { return std::string(before) + '\0' + after; }

TEST(BadConfiguration, DocumentsThatAreNotJsonAreRefusedAndTheOldRulesStay)
{
    const std::string category = "configuration category 'tolvane-stage' ";
    const struct {
        const char* name;
        std::string document;
        std::string error; // the whole text of the exception
    } cases[] = {
        { "empty text", "", category + "is not valid JSON at offset 0: The document is empty." },
        { "white space only", " \n\t ", category + "is not valid JSON at offset 4: The document is empty." },
        { "plain words", "hints please", category + "is not valid JSON at offset 0: Invalid value." },
        { "cut off inside an item", R"({"hints":{"value":"{}")",
            category + "is not valid JSON at offset 22: Missing a comma or '}' after an object member." },
        { "cut off inside a string", R"({"hints":{"value":"{)",
            category + "is not valid JSON at offset 20: Missing a closing quotation mark in string." },
        { "trailing text", categoryText(pumpRules()) + " x",
            category + "is not valid JSON at offset " + std::to_string(categoryText(pumpRules()).size() + 1)
                + ": The document root must not be followed by other values." },
        { "two documents", "{}{}",
            category + "is not valid JSON at offset 2: The document root must not be followed by other values." },
        { "NUL byte inside", withNul(R"({"enable":)", R"({"value":"true"}})"),
            category + "is not valid JSON at offset 10: Invalid value." },
        { "raw control byte in a string", "{\"enable\":{\"value\":\"tr\x01ue\"}}",
            category + "is not valid JSON at offset 22: Invalid escape character in string." },
        { "invalid UTF-8 outside strings", "\xff{}", category + "is not valid JSON at offset 0: Invalid value." },
        { "single quotes", "{'enable':{}}",
            category + "is not valid JSON at offset 1: Missing a name for object member." },
        { "100,000 open brackets", std::string(100000, '['),
            category + "is nested deeper than 512 levels at offset 512" },
        { "an array", "[]", category + "is not a JSON object (at offset 0)" },
        { "a string", "\"{}\"", category + "is not a JSON object (at offset 0)" },
        { "an item that is not an object", R"({"hints":"{}"})",
            "configuration item 'hints' of category 'tolvane-stage' is not a JSON object" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        LogCapture log(Logger::Level::Info);
        FilterInstance filter(categoryText(pumpRules()));
        log.clear();
        try {
            filter.reconfigure(row.document);
            ADD_FAILURE() << "the document was accepted";
        } catch (const ConfigCategoryError& error) {
            EXPECT_EQ(error.what(), row.error);
        }
        // The new text is logged before it is looked at; then only that the rules stay.
        EXPECT_EQ(log.lines(),
            (Lines { expect::newConfiguration(row.document.c_str()),
                expect::rulesInForce("keeps the 1 rule it had: the new configuration was refused.") }));
        expectPumpRuleWorks(filter);
    }
}

// A refused "hints" value empties the table: it was cleared before the
// entries were fetched, and nothing is rolled back. The rest of the new
// document (the enabled switch) has been taken, and a good document later
// brings rules back.
TEST(BadConfiguration, HintsThatIsNotAKvlistIsRefusedWithItsPlaceNamed)
{
    const std::string value = "the value of configuration item 'hints' ";
    const struct {
        const char* name;
        std::string hintsItem;
        std::string error;
    } cases[] = {
        { "array text", R"({"value":"[1,2]"})", value + "is not a JSON object" },
        { "number", R"({"value":42})", value + "is not a JSON object" },
        { "boolean", R"({"value":true})", value + "is not a JSON object" },
        { "array", R"({"value":[{"pump":"{}"}]})", value + "is not a JSON object" },
        { "string holding a string", R"({"value":"\"{}\""})", value + "is not a JSON object" },
        { "empty text", R"({"value":""})", value + "is not valid JSON at offset 0: The document is empty." },
        { "cut-off object", R"({"value":"{\"pump\": "})", value + "is not valid JSON at offset 9: Invalid value." },
        { "object and more", R"({"value":"{} {}"})",
            value + "is not valid JSON at offset 3: The document root must not be followed by other values." },
        { "invalid UTF-8 before the object", "{\"value\":\"\xc3{}\"}",
            value + "is not valid JSON at offset 0: Invalid value." },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        LogCapture log(Logger::Level::Debug);
        FilterInstance filter(categoryText(pumpRules()));
        std::string document = R"({"hints":)" + row.hintsItem + R"(,"enable":{"value":"true"}})";
        log.clear();
        try {
            filter.reconfigure(document);
            ADD_FAILURE() << "the hints item was accepted";
        } catch (const ConfigCategoryError& error) {
            EXPECT_EQ(error.what(), row.error);
        }
        EXPECT_EQ(log.lines(),
            (Lines { expect::newConfiguration(document),
                expect::rulesInForce("now applies no rules: loading the rules of the new configuration failed.") }));

        log.clear();
        ReadingSet* sent = filter.ingest({ makeReading("pump1") });
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(hintsOf(*sent), (std::vector<std::vector<std::string>> { {} }));
        EXPECT_EQ(log.lines(), Lines { expect::unmatched("pump1") });

        filter.reconfigure(categoryText(pumpRules()));
        expectPumpRuleWorks(filter);
    }
}

TEST(BadConfiguration, HundredThousandRulesAllLoadAndMatch)
{
    constexpr int count = 100000;
    Rules rules;
    rules.reserve(count);
    char key[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(key, sizeof key, "asset-%06d", i);
        rules.push_back({ key, ruleValue("g" + std::to_string(i), "DDATA", "e", "d") });
    }
    LogCapture log(Logger::Level::Info);
    FilterInstance filter(categoryText(rules));
    size_t infos = 0;
    for (const LogLine& line : log.lines())
        infos += line.level == Logger::Level::Info;
    EXPECT_EQ(infos, static_cast<size_t>(count));
    EXPECT_EQ(atLeast(log, Logger::Level::Warn), Lines {});

    ReadingSet* sent = filter.ingest({ makeReading("asset-000000"), makeReading("asset-099999"),
        makeReading("asset-100000"), makeReading("asset-05000."), makeReading("asset-050000") });
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(hintsOf(*sent),
        (std::vector<std::vector<std::string>> { { hintText("g0", "DDATA", "e", "d") },
            { hintText("g99999", "DDATA", "e", "d") }, {}, {}, { hintText("g50000", "DDATA", "e", "d") } }));
}

// Keys and values made of bytes a configuration editor would never produce.
// Log arguments are C strings, so a key with a NUL shows only up to it.
TEST(BadConfiguration, KeysAndValuesWithNulInvalidUtf8AndControlBytes)
{
    const struct {
        const char* name;
        std::string key;
        std::string value;
        Lines messages; // warnings and errors of loading
        std::string asset; // a name the rule must tag, or empty
        std::string hint; // the hint it gets
        std::string notTagged; // a name it must not tag
    } cases[] = {
        { "NUL in the key", withNul("pu", "mp"), ruleValue("g", "DDATA", "e", "d"), {}, withNul("pu", "mp"),
            hintText("g", "DDATA", "e", "d"), "pu" },
        { "NUL escape in values", "pump", R"({"group":"g\u0000x","messageType":"\u0000","edgeNode":"e","device":"d"})",
            {}, "pump", hintText("g", "", "e", "d"), "" },
        { "raw NUL ends the value text", "pump",
            withNul(R"({"group":"g","messageType":"M","edgeNode":"e","device":"d"})", "junk"), {}, "pump",
            hintText("g", "M", "e", "d"), "" },
        { "NUL inside the object text", "pump", withNul(R"({"group":"g")", "}"), { expect::unparsable("pump") }, "", "",
            "pump" },
        { "invalid UTF-8 in key and values", "\xff\xfe", ruleValue("\xc3\x28", "\x80", "e\xff", "d"),
            { expect::badMember("group", "\xff\xfe"), expect::badMember("messageType", "\xff\xfe"),
                expect::badMember("edgeNode", "\xff\xfe") },
            "\xff\xfe", hintText("", "", "", "d"), "\xff" },
        { "invalid UTF-8 in a pattern key", "caf\xc3.", ruleValue("g", "DDATA", "e", "d"), {}, "caf\xc3\xa9",
            hintText("g", "DDATA", "e", "d"), "cafe" },
        { "control bytes in key and values", "a\x01\x1b\n", ruleValue("\x1b[31m", "\t", "\x7f", "\r\n"), {},
            "a\x01\x1b\n",
            R"({"Group":"\u001B[31m","MessageType":"\t","EdgeNode":")"
            "\x7f"
            R"(","Device":"\r\n"})",
            "a\x01\x1b" },
        { "topic separators after a NUL", "pump",
            R"({"group":"g\u0000/","messageType":"m","edgeNode":"e","device":"d"})", {}, "pump",
            hintText("g", "m", "e", "d"), "" },
        { "separator among invalid UTF-8", "pump", ruleValue("\xff/\xfe", "m", "e", "d"),
            { expect::badMember("group", "pump") }, "pump", hintText("", "m", "e", "d"), "" },
        { "two hundred unclosed groups", std::string(200, '('), ruleValue("g", "m", "e", "d"),
            { expect::badKey(std::string(200, '(')) }, "", "", "" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Rules rules = pumpRules();
        rules.push_back({ row.key, row.value });
        LogCapture log(Logger::Level::Info);
        FilterInstance filter(categoryText(rules));
        EXPECT_EQ(atLeast(log, Logger::Level::Warn), row.messages);

        std::vector<Reading*> readings { makeReading("pump1") };
        if (!row.asset.empty())
            readings.push_back(makeReading(row.asset));
        if (!row.notTagged.empty())
            readings.push_back(makeReading(row.notTagged));
        ReadingSet* sent = filter.ingest(readings);
        ASSERT_NE(sent, nullptr);
        std::vector<std::vector<std::string>> expected { { g1Hint() } };
        if (!row.asset.empty())
            expected.push_back({ row.hint });
        if (!row.notTagged.empty())
            expected.push_back({});
        EXPECT_EQ(hintsOf(*sent), expected);
    }
}

std::string repeated(const std::string& unit, size_t times)
{
    std::string text;
    text.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += unit;
    return text;
}

// A key this long or this deeply nested is refused with the invalid-key
// error and the other rules load. The library's compiler recurses once per
// term and more per group, so such keys must be refused before they reach it
// (measured with an 8 MiB stack: about 90,000 plain characters or 19,000
// nested groups in a release build, a fifth of that under AddressSanitizer).
// Disguises of nesting (a bracket that closes at once, escapes, lookaheads)
// must not get past that check.
TEST(BadConfiguration, KeysDeepEnoughToExhaustTheCompilersStackAreRefused)
{
    const struct {
        const char* name;
        std::string key;
    } cases[] = {
        { "1 MiB pattern key", std::string(mebibyte - 2, 'k') + ".*" },
        { "100,000 open groups", std::string(100000, '(') },
        { "100,000 open non-capturing groups", repeated("(?:", 100000) },
        { "30,000 balanced groups", std::string(30000, '(') + "a" + std::string(30000, ')') },
        { "groups after an empty bracket", "[]" + std::string(100000, '(') },
        { "groups after a negated empty bracket", "[^]" + std::string(30000, '(') + std::string(30000, ')') },
        { "groups after a class name", "[[:alpha:]]" + std::string(30000, '(') },
        { "100,000 escaped parentheses", repeated("\\(", 100000) },
        { "nested lookaheads", repeated("(?=", 30000) + "a" + std::string(30000, ')') },
        { "nested alternatives", repeated("(a|", 30000) + "b" + std::string(30000, ')') },
        { "a long sequence inside one group", "(" + std::string(200000, 'k') + ")" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        LogCapture log(Logger::Level::Info);
        FilterInstance filter(categoryText(withPumpRule(row.key)));
        expectOnlyKeyRefused(log, row.key);
        expectPumpRuleWorks(filter);
    }
}

// A plain name is compared by equality and never compiled: however long, it
// loads and tags its own name, and no other.
TEST(BadConfiguration, PlainKeysOfAnyLengthLoadAndMatchTheirOwnName)
{
    const std::string key(mebibyte, 'k');
    LogCapture log(Logger::Level::Info);
    FilterInstance filter(categoryText(withPumpRule(key)));
    EXPECT_EQ(atLeast(log, Logger::Level::Warn), Lines {});
    ReadingSet* sent = filter.ingest({ makeReading(key), makeReading(key + "k"), makeReading("pump1") });
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(
        hintsOf(*sent), (std::vector<std::vector<std::string>> { { hintText("g", "m", "e", "d") }, {}, { g1Hint() } }));
}

// The library reads a repetition count or back-reference number into a long
// with no bound check: ten digits are cut to an int ("a{4294967297}"
// compiles as "a{1}" and matches "a"), twenty overflow the long, which is
// undefined behaviour (the UndefinedBehaviorSanitizer build stops there).
// Numbers above the library's limit of 100000 states can never compile, so
// such keys must be refused before they reach it.
TEST(BadConfiguration, RepetitionCountsAndBackReferenceNumbersBeyondTheStateLimitAreRefused)
{
    const char* const keys[] = {
        "a{4294967297}",
        "a{18446744073709551617}",
        "a{99999999999999999999}",
        "a{0,6666666666666666666}",
        "a{100001}",
        "(a)\\4294967297",
        "(a)\\44444444444444444444444",
    };
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        LogCapture log(Logger::Level::Info);
        FilterInstance filter(categoryText(withPumpRule(key)));
        expectOnlyKeyRefused(log, key);
        ReadingSet* sent = filter.ingest({ makeReading("a"), makeReading("pump1") });
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(hintsOf(*sent), (std::vector<std::vector<std::string>> { {}, { g1Hint() } }));
    }
}

// Counts the library can take, and braces that are no repetition, still load.
TEST(BadConfiguration, ModestRepetitionsAndLiteralBracesStillLoad)
{
    const struct {
        const char* key;
        std::string tagged;
    } cases[] = {
        { "a{3}", "aaa" },
        { "a{0,2}b", "aab" },
        { "a{1,00000000000000000000000000000000000001}", "a" },
        { "(a)\\1", "aa" },
        { "(a)\\01", std::string("a\0", 2) + "1" },
        { "[{99999999999}]", "9" },
        { "\\{99999999999\\}", "{99999999999}" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.key);
        Rules rules = pumpRules();
        rules.push_back({ row.key, ruleValue("g", "m", "e", "d") });
        LogCapture log(Logger::Level::Info);
        FilterInstance filter(categoryText(rules));
        EXPECT_EQ(atLeast(log, Logger::Level::Warn), Lines {});
        ReadingSet* sent = filter.ingest({ makeReading(row.tagged), makeReading("pump1") });
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(
            hintsOf(*sent), (std::vector<std::vector<std::string>> { { hintText("g", "m", "e", "d") }, { g1Hint() } }));
    }
}

// Length alone is no reason to refuse: many short alternatives compile with
// little recursion and load like any key.
TEST(BadConfiguration, LongKeysOfManyAlternativesStillLoad)
{
    std::string alternatives;
    for (int i = 0; i < 1000; ++i)
        alternatives += (i ? "|" : "") + std::string("asset") + std::to_string(i);
    Rules rules = pumpRules();
    rules.push_back({ alternatives, ruleValue("g", "m", "e", "d") });
    LogCapture log(Logger::Level::Info);
    FilterInstance filter(categoryText(rules));
    EXPECT_EQ(atLeast(log, Logger::Level::Warn), Lines {});
    ReadingSet* sent = filter.ingest({ makeReading("asset999"), makeReading("asset1000"), makeReading("pump1") });
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(
        hintsOf(*sent), (std::vector<std::vector<std::string>> { { hintText("g", "m", "e", "d") }, {}, { g1Hint() } }));
}

// Rules for the reading rows: a pattern that repeats per character, a
// back-reference key and a prefix pattern. On the longest names every key
// either fails on the first byte or is skipped for length, so those rows
// show the size alone does no harm; the matching engine takes microseconds
// per byte under AddressSanitizer.
Rules readingRules()
{
    return {
        { "pump[0-9]+", ruleValue("g1", "DDATA", "e1", "${dp9999}") },
        { "(a|b)*", ruleValue("g2", "DDATA", "e2", "d2") },
        { "(x)\\1", ruleValue("g3", "DDATA", "e3", "d3") },
        { "sensor.*", ruleValue("g4", "DDATA", "e4", "d4") },
    };
}

// Each odd reading travels between two ordinary ones; all three leave in
// order with the hints they are due, and nothing but debug lines (and at most
// the back-reference key's one warning about long names) is logged.
TEST(BadReadings, HugeMalformedAndEmptyNamesPassWithTheirNeighbours)
{
    const std::string pumpHint = hintText("g1", "DDATA", "e1", "${dp9999}");
    const std::string g2 = hintText("g2", "DDATA", "e2", "d2");
    const std::string g4 = hintText("g4", "DDATA", "e4", "d4");
    const struct {
        const char* name;
        std::string asset;
        std::vector<std::string> hints;
    } cases[] = {
        { "10 MiB of z", std::string(10 * mebibyte, 'z'), {} },
        { "10 MiB of x", std::string(10 * mebibyte, 'x'), {} },
        { "512 KiB of a, then of b", std::string(mebibyte / 2, 'a') + std::string(mebibyte / 2, 'b'), { g2 } },
        { "sensor and 256 KiB more", "sensor" + std::string(256 * 1024, '-'), { g4 } },
        { "invalid UTF-8", "\xff\xfe\xc3", {} },
        { "invalid UTF-8 after sensor", "sensor\xc3\x28", { g4 } },
        { "empty name", "", { g2 } },
        { "NUL inside", withNul("pump1", "x"), {} },
        { "sensor, NUL and more", withNul("sensor", "pump1"), { g4 } },
        { "control bytes and a newline", "pump1\n", {} },
        { "back-reference key's name", "xx", { hintText("g3", "DDATA", "e3", "d3") } },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        LogCapture log(Logger::Level::Debug);
        FilterInstance filter(categoryText(readingRules()));
        log.clear();
        std::vector<Reading*> readings { makeReading("pump1"), makeReading(row.asset), makeReading("other") };
        auto started = std::chrono::steady_clock::now();
        ReadingSet* sent = filter.ingest(readings);
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(sent->getAllReadings(), readings);
        EXPECT_EQ(hintsOf(*sent), (std::vector<std::vector<std::string>> { { pumpHint }, row.hints, {} }));
        EXPECT_EQ(sent->getAllReadings()[1]->getAssetName(), row.asset);
        for (const LogLine& line : atLeast(log, Logger::Level::Info)) {
            EXPECT_EQ(line.level, Logger::Level::Warn) << line;
            EXPECT_EQ(line.message.rfind("Asset name of ", 0), 0u) << line;
        }
        // Not a speed target: only a guard against a pass that never ends.
        EXPECT_LT(seconds, 60.0);
    }
}

TEST(BadReadings, TenThousandDatapointsStayInOrderAndFeedMacros)
{
    LogCapture quiet(Logger::Level::Error);
    FilterInstance filter(categoryText(readingRules()));
    Reading* crowded = makeReading("pump2");
    for (int i = 0; i < 10000; ++i)
        crowded->addDatapoint(new Datapoint("dp" + std::to_string(i), DatapointValue("v" + std::to_string(i))));
    std::vector<Datapoint*> before = crowded->getReadingData();
    std::vector<Reading*> readings { makeReading("pump1"), crowded, makeReading("other") };

    ReadingSet* sent = filter.ingest(readings);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->getAllReadings(), readings);
    const std::vector<Datapoint*>& after = crowded->getReadingData();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_EQ(after.back()->getName(), "Tolvane");
    EXPECT_EQ(hintsOf(*sent),
        (std::vector<std::vector<std::string>> {
            { hintText("g1", "DDATA", "e1", "${dp9999}") }, { hintText("g1", "DDATA", "e1", "v9999") }, {} }));
}

} // namespace
