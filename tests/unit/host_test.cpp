// The host stand-in that the filter relies on: macro expansion, datapoint
// values, configuration categories, the enabled switch, the logger's level
// and the asset tracker.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host_support.h"

namespace {

using harness::LogCapture;
using harness::LogLine;
using harness::makeReading;

// One reading serves all the rows, so a row differs from the others by its template only.
TEST(Host, SubstituteExpandsMacrosFromTheReading)
{
    // The names are chosen for their edge cases. "site" occurs twice and the first one must win,
    // and the empty name is what "${}" looks up.
    std::unique_ptr<Reading> reading(makeReading("pump7",
        { { "site", std::string("north") }, { "count", int64_t { -12 } }, { "temp", 21.25 },
            { "site", std::string("ignored") }, { "", std::string("nameless") },
            // ${ASSET} is the built-in alone: a datapoint of that name is never read.
            { "ASSET", std::string("datapoint") } }));
    // A macro ends at the first "}" after its "${". In "${none:-a}b}" the fallback is therefore
    // "a", and "b}" follows as plain text, which gives "ab}". In "${${ASSET}}" the name looked up
    // is "${ASSET", which no datapoint has, so the text stays as written. A macro without a value
    // or a fallback, or without its closing brace, is kept whole. Only ":-" starts a fallback, so
    // "${none:x}" has none.
    const struct {
        const char* text;
        const char* expanded;
    } cases[] = {
        { "", "" },
        { "plain", "plain" },
        { "${ASSET}", "pump7" },
        { "${site}", "north" },
        { "${count}", "-12" },
        { "${temp}", "21.25" },
        { "${ASSET:-x}", "pump7" },
        { "${site:-x}", "north" },
        { "${none:-fallback text}", "fallback text" },
        { "${none:-}", "" },
        // The fallback starts after the first ":-"; later ones are its text.
        { "${none:-a:-b}", "a:-b" },
        { "${none:-:-}", ":-" },
        { "${site:-a:-b}", "north" },
        { "${none}", "${none}" },
        { "${none:x}", "${none:x}" },
        { "${}", "nameless" },
        { "$ASSET {ASSET}", "$ASSET {ASSET}" },
        { "a${ASSET", "a${ASSET" },
        { "${site}${ASSET", "north${ASSET" },
        { "${ASSET}-${site}-${count}", "pump7-north--12" },
        { "${none:-a}b}", "ab}" },
        { "${${ASSET}}", "${${ASSET}}" },
        { "${none:-}${ASSET}", "pump7" },
        { "${ASSET}x", "pump7x" },
        { "x${site}", "xnorth" },
        // Adjacent macros: a macro that ends the template after another is
        // appended to what came before, whatever that expanded to.
        { "${site}${ASSET}", "northpump7" },
        { "${none}${ASSET}", "${none}pump7" },
        { "${none:-x}${ASSET}", "xpump7" },
        { "${ASSET}${site}", "pump7north" },
        { "${site}${count}", "north-12" },
        { "${none}${temp}", "${none}21.25" },
        { "${none}${none}", "${none}${none}" },
        { "${ASSET}${none}", "pump7${none}" },
        { "${none:-}${site}", "north" },
        { "-${ASSET}", "-pump7" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(reading->substitute(row.text), row.expanded);
    }
}

// Covers who owns the text after a copy, an assignment and a move, then the text that each kind of
// value turns into.
TEST(Host, DatapointValuesCopyIndependentlyAndWriteShortText)
{
    DatapointValue text(std::string("abc"));
    DatapointValue copy(text);
    // Starts as an integer, so the assignment after it has to change the type that is held and not
    // just the content.
    DatapointValue assigned(int64_t { 5 });
    assigned = text;
    // The source changes type after both copies were made. If either shared its string with the
    // source, the checks below would show it.
    text = DatapointValue(1.5);
    EXPECT_EQ(copy.getType(), DatapointValue::T_STRING);
    EXPECT_EQ(copy.getString(), "abc");
    EXPECT_EQ(assigned.getString(), "abc");
    EXPECT_EQ(text.toText(), "1.5");
    // Assigning a value to itself must keep its text. An assignment that freed the old string
    // before copying would lose it here.
    assigned = assigned;
    EXPECT_EQ(assigned.getString(), "abc");

    // Texts too long to sit inside the string object, copied and moved.
    const std::string longText(100, 'x');
    DatapointValue original(longText);
    DatapointValue duplicate(original);
    DatapointValue taken(std::move(original));
    EXPECT_EQ(duplicate.getString(), longText);
    EXPECT_EQ(taken.getString(), longText);
    // Different addresses show that the copy has a buffer of its own. With a shared one, two
    // values would free the same memory.
    EXPECT_NE(duplicate.getString().data(), taken.getString().data());
    // Reading a moved-from value is deliberate here: this class promises a definite state, which
    // C++ does not do for moved-from objects in general.
    EXPECT_EQ(original.getType(), DatapointValue::T_INTEGER) << "a moved-from value holds the integer 0";
    EXPECT_EQ(original.getInteger(), 0);
    // The value is a temporary, so the datapoint takes it from an rvalue. The long text has to
    // arrive whole on that path too.
    Datapoint named(std::string("n"), DatapointValue(std::string(longText)));
    EXPECT_EQ(named.getData().getString(), longText);

    // The smallest int64_t is there because its magnitude is one more than the largest, so code
    // that negated it first would overflow. The doubles show that the text is neither padded nor
    // cut to six digits: 0.1 stays "0.1", a third has sixteen threes, and negative zero keeps its
    // sign.
    const struct {
        DatapointValue value;
        const char* text;
    } cases[] = {
        { DatapointValue(int64_t { 0 }), "0" },
        { DatapointValue(int64_t { -42 }), "-42" },
        { DatapointValue(std::numeric_limits<int64_t>::max()), "9223372036854775807" },
        { DatapointValue(std::numeric_limits<int64_t>::min()), "-9223372036854775808" },
        { DatapointValue(7), "7" },
        { DatapointValue(0.1), "0.1" },
        { DatapointValue(21.5), "21.5" },
        { DatapointValue(-0.0), "-0" },
        { DatapointValue(1e300), "1e+300" },
        { DatapointValue(1.0 / 3.0), "0.3333333333333333" },
        { DatapointValue(std::string("as it is ${x}")), "as it is ${x}" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.value.toText(), row.text);
    }
    // A plain int must become an integer value, and not a floating one, although it converts to
    // either.
    EXPECT_EQ(DatapointValue(7).getType(), DatapointValue::T_INTEGER);
    EXPECT_EQ(DatapointValue(0.5).getType(), DatapointValue::T_FLOAT);
}

TEST(Host, CategoryValuesAndKvlists)
{
    // "plain" occurs twice among the items and "a" twice within "object", so the checks below also
    // settle which duplicate counts: the first, in both places.
    ConfigCategory category("stage", R"({
        "plain": {"value": "v", "default": "d"},
        "defaulted": {"default": "d"},
        "neither": {"type": "string"},
        "number": {"value": 12.5},
        "object": {"value": {"b": "x", "a": {"n": [1, true, null]}, "c": 3, "a": "second"}},
        "text": {"value": "{\"k\": \"v\", \"n\": 1}"},
        "spaced": {"value": "  {\"k\": \"v\"}  "},
        "plain": {"value": "duplicate"}
    })");
    EXPECT_EQ(category.getName(), "stage");
    EXPECT_TRUE(category.itemExists("plain"));
    // Item names are matched with their case.
    EXPECT_FALSE(category.itemExists("Plain"));
    // "v" shows two rules at once: the value goes before the default, and the first "plain" before
    // the second.
    EXPECT_EQ(category.getValue("plain"), "v");
    EXPECT_EQ(category.getValue("defaulted"), "d");
    // An item with neither a value nor a default gives empty text and no exception.
    EXPECT_EQ(category.getValue("neither"), "");
    EXPECT_EQ(category.getValue("number"), "12.5");

    using Map = std::map<std::string, std::string>;
    // String members come out bare and the others as compact JSON text, so the nested object keeps
    // its braces and 3 becomes "3". The map sorts its keys, so the order in the document is not
    // tested here.
    EXPECT_EQ(
        category.getValueKVList("object"), (Map { { "a", R"({"n":[1,true,null]})" }, { "b", "x" }, { "c", "3" } }));
    // A value that is itself a string is parsed as JSON once more, and gives the same kind of map
    // as a value written as an object. White space around that text is allowed.
    EXPECT_EQ(category.getValueKVList("text"), (Map { { "k", "v" }, { "n", "1" } }));
    EXPECT_EQ(category.getValueKVList("spaced"), (Map { { "k", "v" } }));
}

TEST(Host, CategoryErrorsNameTheItemAndTheOffset)
{
    // Offsets count from 0. The object {"a":{"value":"x"}} has 19 characters, so a NUL right after
    // it is at 19, and an "x" after a space at 20. For a kvlist the offset counts within the
    // decoded value and not within the document: {"k": has five characters, so the missing value
    // is reported at 5.
    const struct {
        const char* name;
        std::string document;
        const char* item; // null: the error is the document's
        std::vector<std::string> mentions;
    } cases[] = {
        { "not JSON", "nope", nullptr, { "'stage'", "offset 1" } },
        { "empty", "", nullptr, { "'stage'", "offset 0" } },
        { "not an object", "[1]", nullptr, { "'stage'", "not a JSON object" } },
        { "trailing text", R"({"a":{"value":"x"}} x)", nullptr, { "'stage'", "offset 20" } },
        { "text after a NUL", std::string(R"({"a":{"value":"x"}})") + '\0' + "x", nullptr, { "'stage'", "offset 19" } },
        { "item not an object", R"({"a":{"value":"x"},"b":5})", nullptr, { "'b'", "not a JSON object" } },
        { "missing item", R"({"a":{"value":"{}"}})", "absent", { "'absent'", "does not exist" } },
        { "kvlist not JSON", R"({"a":{"value":"{\"k\":"}})", "a", { "'a'", "offset 5" } },
        { "kvlist not an object", R"({"a":{"value":"[1,2]"}})", "a", { "'a'", "not a JSON object" } },
        { "kvlist number", R"({"a":{"value":5}})", "a", { "'a'", "not a JSON object" } },
        { "kvlist trailing text", R"({"a":{"value":"{} {}"}})", "a", { "'a'", "offset 3" } },
        { "kvlist text after a NUL", R"({"a":{"value":"{\"k\":\"v\"}\u0000{}"}})", "a", { "'a'", "offset 9" } },
        // Writing such values back out would recurse once per level.
        { "nested 200,000 levels", R"({"a":{"value":)" + std::string(200000, '[') + std::string(200000, ']') + "}}",
            nullptr, { "'stage'", "nested deeper than 512 levels", "at offset " } },
        { "kvlist nested 200,000 levels",
            R"({"a":{"value":")" + std::string(200000, '[') + std::string(200000, ']') + "\"}}", "a",
            { "'a'", "nested deeper than 512 levels", "at offset " } },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Declared outside the try block so that the text outlives the exception it comes from.
        std::string message;
        try {
            ConfigCategory category("stage", row.document);
            // Rows without an item expect the constructor alone to throw. The others need a
            // document that loads, and the error comes from reading the item.
            if (row.item)
                category.getValueKVList(row.item);
            // Reached only if nothing was thrown. It records the failure and goes on to the next
            // row.
            ADD_FAILURE() << "no exception";
        } catch (const ConfigCategoryError& error) {
            message = error.what();
        }
        // Just these pieces must occur in the message, so the rest of its wording is free to
        // change.
        for (const std::string& mention : row.mentions)
            EXPECT_NE(message.find(mention), std::string::npos) << message;
    }
}

// Each row is tried on two paths, the constructor and setConfig, which must agree on what counts
// as enabled.
TEST(Host, EnabledOnlyByTrueInAnyCase)
{
    const struct {
        const char* enableItem;
        bool enabled;
    } cases[] = {
        { R"({"value":"true"})", true },
        { R"({"value":"TRUE"})", true },
        { R"({"value":"True"})", true },
        { R"({"default":"true"})", true },
        { R"({"value":"false","default":"true"})", false },
        { R"({"value":"false"})", false },
        { R"({"value":"yes"})", false },
        { R"({"value":"1"})", false },
        { R"({"value":" true"})", false },
        { R"({"value":"truex"})", false },
        { R"({"value":""})", false },
        { nullptr, false },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.enableItem ? row.enableItem : "no enable item");
        // The "plugin" item is in each of these documents but not in the short text given to
        // setConfig below. The last check uses it to tell the two configurations apart.
        std::string document = std::string(R"({"plugin":{"value":"x"})")
            + (row.enableItem ? std::string(R"(,"enable":)") + row.enableItem : "") + "}";
        ConfigCategory category("stage", document);
        BriskenFilter filter("f", category, nullptr, nullptr);
        EXPECT_EQ(filter.isEnabled(), row.enabled);

        // setConfig keeps the switch in step, and keeps the old one on bad text.
        filter.setConfig(R"({"enable":{"value":"true"}})");
        EXPECT_TRUE(filter.isEnabled());
        // Going back to the row's document must undo the switch that was just turned on. That
        // includes the row without an enable item, where a switch that kept its last state would
        // stay true.
        filter.setConfig(document);
        EXPECT_EQ(filter.isEnabled(), row.enabled);
        EXPECT_THROW(filter.setConfig("{"), ConfigCategoryError);
        EXPECT_EQ(filter.isEnabled(), row.enabled);
        // After the refused text the filter still has the row's document, "plugin" included. An
        // emptied configuration or the short one would fail here.
        EXPECT_EQ(filter.getConfig().itemExists("plugin"), true);
    }
}

TEST(Host, LoggerDropsMessagesBelowItsMinimumLevel)
{
    LogCapture log(Logger::Level::Warn);
    Logger* logger = Logger::getLogger();
    logger->debug("d %s", "1");
    logger->info("i %d", 2);
    logger->warn("w %s", "3");
    logger->error("e %zu", size_t { 4 });
    EXPECT_EQ(log.lines(), (std::vector<LogLine> { { Logger::Level::Warn, "w 3" }, { Logger::Level::Error, "e 4" } }));

    // Messages are formatted into a buffer of 512 bytes first: each is
    // logged whole at its edge and beyond, from a format of several
    // arguments (formatted twice when it does not fit).
    const struct {
        const char* what;
        // The length of the finished message, without the NUL that ends a C string. With that NUL,
        // 511 bytes fill a buffer of 512 exactly and 512 no longer fit.
        size_t bytes;
    } lengths[] = {
        { "one byte short of the buffer", 511 },
        { "as long as the buffer", 512 },
        { "one byte longer than the buffer", 513 },
        { "far longer", 2000 },
    };
    for (const auto& row : lengths) {
        // Drops the lines of the row before, so the comparison below sees one message.
        log.clear();
        // The message ends "-1234-end", nine bytes after the text.
        std::string text;
        // The letters run through the alphabet and are not all the same, so a piece that is lost,
        // repeated or shifted changes the text and not just its length. For the first row this
        // makes 502 letters, and 511 bytes with the ending.
        for (size_t i = 0; text.size() < row.bytes - 9; ++i)
            text += static_cast<char>('a' + i % 26);
        logger->error("%s-%d-%s", text.c_str(), 1234, "end");
        std::string expected = text + "-1234-end";
        // Checks the test's own arithmetic. A message of another length would miss the edge that
        // the row is there for.
        ASSERT_EQ(expected.size(), row.bytes);
        EXPECT_EQ(log.lines(), (std::vector<LogLine> { { Logger::Level::Error, expected } })) << row.what;
    }

    Logger::Level level;
    EXPECT_TRUE(Logger::parseLevel("debug", level));
    EXPECT_EQ(level, Logger::Level::Debug);
    // Level names are read in lower case only, while levelName gives upper case, so the name
    // "DEBUG" can't be passed back to parseLevel.
    EXPECT_FALSE(Logger::parseLevel("DEBUG", level));
    EXPECT_STREQ(Logger::levelName(Logger::Level::Warn), "WARN");
}

TEST(Host, AssetTrackerKeepsEveryTupleInOrder)
{
    // The pointer is null while no tracker exists. The test depends on no other tracker being
    // alive when it starts.
    EXPECT_EQ(AssetTracker::getAssetTracker(), nullptr);
    {
        // The constructor makes this tracker the current one, and the end of the block destroys
        // it, after which the pointer must be null again and not dangle.
        AssetTracker tracker;
        EXPECT_EQ(AssetTracker::getAssetTracker(), &tracker);
        tracker.addAssetTrackingTuple("f", "b", "Filter");
        tracker.addAssetTrackingTuple("f", "a", "Filter");
        // The same tuple a second time. It is kept as a third entry, since the tracker neither
        // merges nor sorts.
        tracker.addAssetTrackingTuple("f", "b", "Filter");
        std::vector<AssetTrackingTuple> expected { { "f", "b", "Filter" }, { "f", "a", "Filter" },
            { "f", "b", "Filter" } };
        EXPECT_EQ(tracker.getTuples(), expected);
        // Reading the tuples before left them in place, but taking them empties the tracker.
        EXPECT_EQ(tracker.takeTuples(), expected);
        EXPECT_TRUE(tracker.getTuples().empty());

        // Draining into the caller's vector replaces what it held; the
        // tuples it held are never seen again, though their storage is reused.
        std::vector<AssetTrackingTuple> drained { { "stale", "stale", "stale" } };
        tracker.addAssetTrackingTuple("f", "c", "Filter");
        tracker.addAssetTrackingTuple("f", "e", "Filter");
        tracker.takeTuples(drained);
        EXPECT_EQ(drained, (std::vector<AssetTrackingTuple> { { "f", "c", "Filter" }, { "f", "e", "Filter" } }));
        // With nothing to take, the vector must come back empty and not keep the two tuples of the
        // call before.
        tracker.takeTuples(drained);
        EXPECT_TRUE(drained.empty());
        // A tracker that has been drained goes on working, and the new tuple is the only one it
        // reports.
        tracker.addAssetTrackingTuple("f", "d", "Filter");
        EXPECT_EQ(tracker.getTuples(), (std::vector<AssetTrackingTuple> { { "f", "d", "Filter" } }));
        tracker.takeTuples(drained);
        EXPECT_EQ(drained, (std::vector<AssetTrackingTuple> { { "f", "d", "Filter" } }));
    }
    EXPECT_EQ(AssetTracker::getAssetTracker(), nullptr);
}

TEST(Host, ReadingHeldDatapointsComeFirstAndAddedOnesFollow)
{
    std::vector<Datapoint> held;
    held.emplace_back(std::string("t"), DatapointValue(20.5));
    held.emplace_back(std::string("s"), DatapointValue(std::string("a string past the short ones")));
    // The vector is moved into the reading, so the test doesn't use it after this.
    Reading reading("pump", std::move(held));
    // As the filter adds its hint: the reading owns and frees it with the rest.
    reading.addDatapoint(new Datapoint("hint", DatapointValue(std::string("h"))));
    reading.addDatapoint(new Datapoint("more", DatapointValue(int64_t { 2 })));
    std::vector<std::string> names;
    for (const Datapoint* datapoint : reading.getReadingData())
        names.push_back(datapoint->getName());
    EXPECT_EQ(names, (std::vector<std::string> { "t", "s", "hint", "more" }));
    // Macros find the datapoints that were added later as well as the held ones, so "${hint}"
    // expands to "h".
    EXPECT_EQ(reading.substitute("${t}/${s}/${hint}"), "20.5/a string past the short ones/h");
}

TEST(Host, ReadingSetTakesOverItsReadings)
{
    // Nothing in this test deletes the two readings. The set takes them over, so deleting them
    // here as well would free them twice.
    std::vector<Reading*> readings { makeReading("a"), makeReading("b") };
    ReadingSet set(&readings);
    EXPECT_EQ(set.getCount(), 2u);
    // The set gives back the same pointers in the same order, not copies of the readings.
    EXPECT_EQ(set.getAllReadings(), readings);
    EXPECT_EQ(readings.size(), 2u) << "the vector stays the caller's";
}

} // namespace
