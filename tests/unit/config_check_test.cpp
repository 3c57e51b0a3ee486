// The configuration check: each mistake a configuration loads with is named
// once, with its item, member or key, what is wrong and the fix; what is
// right is not named. Typo suggestions stop at two edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "category.h"
#include "config_check.h"
#include "log_router.h"
#include "rule_mirror.h"

namespace {

using tolvane_run::closestName;
using tolvane_run::configurationMistakes;

// The items the filter reads, with the messageType options its rules may use.
const char* const defaults = R"({"plugin":{"default":"tolvane"},"hints":{"type":"kvlist","default":"{}",
    "properties":{"messageType":{"options":["NDATA","DDATA",""]}}},"enable":{"default":"false"}})";

// All four members have a value, the messageType is one of the options in the defaults, and the
// one macro is ${ASSET}, which the check accepts without a fallback. A rule with this value
// therefore adds no mistake of its own, so a case that uses it tests just its key, its place or
// the enable item.
const std::string good = R"({"group": "g", "messageType": "DDATA", "edgeNode": "e", "device": "${ASSET}"})";

// The same text serves twice, as the raw file and as the source of the category, so the two can't
// disagree within a case.
std::vector<std::string> mistakesOf(const std::string& file)
{
    std::string category = tolvane_run::buildCategory(defaults, "config.json", file);
    // The null stands where a mirror's try order would go. Without that order the check says
    // nothing of rules that another key hides, so these cases need not list such mistakes.
    return configurationMistakes(defaults, file, category, nullptr);
}

// A file with the filter enabled and these rules.
std::string withRules(const std::string& rules)
{
    // The rules are spliced in as the members of an open object, so they must be separated by
    // commas. An empty string gives a valid empty table. The three closing braces end the value,
    // the hints item and the file, in that order.
    return R"({"enable": {"value": "true"}, "hints": {"value": {)" + rules + "}}}";
}

// The key goes between the quotes unescaped, so callers write it as JSON text: "\\t" in a C++
// literal reaches the key as a tab. The value is raw JSON of any kind, which lets a case pass an
// object, an array or a quoted string that holds the rule's text.
std::string rule(const std::string& key, const std::string& value = good) { return "\"" + key + "\": " + value; }

// Whole lists are compared, so a mistake too many, one missing, a changed word or a changed order
// fails a case. Cases with an empty list guard against false alarms.
TEST(ConfigCheck, EachMistakeIsNamedOnceWithItsFix)
{
    struct Case {
        // The label that a failure prints, not the text of an expected mistake.
        const char* message;
        // Owned text and not a pointer, since many cases join their file from pieces at run time.
        std::string file;
        std::vector<std::string> mistakes; // exactly these, in this order
    };
    // The positions in the JSON errors count from 1 within the rule's decoded text. In the
    // two-line rule the second line is a space, "device" in quotes at columns 2 to 9, a space,
    // then the 1 at column 11, where a colon should be. In the unclosed rule the error lies just
    // past the 200000 brackets, at column 200001. For suggestions, "valeu" is two edits from
    // "value" and "NDAT" one from "NDATA", while "STATE" is three from "NDATA" and gets none.
    const std::vector<Case> cases = {
        { "clean", withRules(rule("pump[0-9]+") + ", " + rule("boiler")), {} },
        { "no file", "{}", {} },
        { "enable in capitals", R"({"enable": {"value": "TRUE"}, "hints": {"value": {"a": {}}}})",
            { "rule 'a' names no topic part at all: its group, messageType, edgeNode and device are all empty, so "
              "its hint says nothing; give them their values or remove the rule" } },
        { "enable neither true nor false", R"({"enable": {"value": "on"}, "hints": {"value": {}}})",
            { "item 'enable' has the value 'on', which leaves the filter disabled; write 'true' or 'false'" } },
        { "disabled with rules", R"({"enable": {"value": "FALSE"}, "hints": {"value": {)" + rule("a") + "}}}",
            { "item 'enable' is 'FALSE', so the filter hints no reading with its 1 rule until 'enable' is 'true'" } },
        { "disabled without rules", R"({"enable": {"value": "false"}})", {} },
        { "unknown items, near and far", R"({"Enable": {"value": "true"}, "colour": {"value": 1}})",
            { "unknown item 'Enable'; did you mean 'enable'?",
                "unknown item 'colour'; the filter reads the items plugin, hints and enable" } },
        { "unknown member of an item", R"({"enable": {"valeu": "true"}})",
            { "item 'enable' has an unknown member 'valeu'; did you mean 'value'? (its rules or value go in "
              "'value')" } },
        { "item and member given twice", R"({"enable": {"value": "true", "value": "true"}, "enable": {}})",
            { "item 'enable' is given twice in the configuration file, as its 1st and 2nd items; the last one "
              "applies, its members replacing those of the others",
                "item 'enable' has the member 'value' twice, as its 1st and 2nd members; the last one applies" } },
        { "rule given at places 1, 11-13 and 21-23",
            [] {
                // A lambda called on the spot builds the 23 rules, so the loop can stand inside
                // the table's initializer.
                std::string rules;
                // Places count from 1, as the ordinals in the expected message do.
                for (int place = 1; place <= 23; ++place) {
                    // These are the seven places 1, 11 to 13 and 21 to 23. They cover the ordinals
                    // that are easy to get wrong: 11, 12 and 13 end in "th", but 21, 22 and 23 in
                    // "st", "nd" and "rd".
                    bool repeated = place == 1 || (place >= 11 && place <= 13) || place >= 21;
                    // The other places get their number in the key, as in "b2", so "a" is the one
                    // key that repeats and the case expects one mistake.
                    rules += (place == 1 ? "" : ", ") + rule(repeated ? "a" : "b" + std::to_string(place));
                }
                return withRules(rules);
            }(),
            { "rule 'a' is given 7 times in 'hints', as its 1st, 11th, 12th, 13th, 21st, 22nd and 23rd rules; the "
              "first one applies and the others are ignored" } },
        { "unknown rule members",
            withRules(rule("a", R"({"group": "g", "messagetype": "DDATA", "device": "d", "zz": 1})")),
            { "rule 'a' has an unknown member 'messagetype'; did you mean 'messageType'?",
                "rule 'a' has an unknown member 'zz'; a rule has the members group, messageType, edgeNode and "
                "device" } },
        { "messageType outside the options", withRules(rule("a", R"({"messageType": "NDAT", "device": "d"})")),
            { "rule 'a' has the messageType 'NDAT', which is not one of NDATA, DDATA or empty; did you mean "
              "'NDATA'?" } },
        { "messageType far from every option", withRules(rule("a", R"({"messageType": "STATE", "device": "d"})")),
            { "rule 'a' has the messageType 'STATE', which is not one of NDATA, DDATA or empty; it is used as "
              "written" } },
        { "topic parts that break the topic",
            withRules(rule("a", R"({"group": "x/y", "messageType": "NDATA", "edgeNode": "+", "device": "${d:-#}"})")),
            { "rule 'a' has the group 'x/y', which the filter drops (the group is left empty) for its '/': '/' would "
              "add a level to the topic; write the group without '/', '+' and '#'",
                "rule 'a' has the edgeNode '+', which the filter drops (the edgeNode is left empty) for its '+': '+' "
                "and '#' are the MQTT wildcards, which no topic a client publishes to may hold; write the edgeNode "
                "without '/', '+' and '#'",
                "rule 'a' has the device '${d:-#}', which the filter drops (the device is left empty) for its '#': '+' "
                "and '#' are the MQTT wildcards, which no topic a client publishes to may hold; write the device "
                "without '/', '+' and '#'" } },
        { "a value dropped leaves the rule empty", withRules(rule("a", R"({"group": "x/y"})")),
            { "rule 'a' has the group 'x/y', which the filter drops (the group is left empty) for its '/': '/' would "
              "add a level to the topic; write the group without '/', '+' and '#'",
                "rule 'a' names no topic part at all: its group, messageType, edgeNode and device are all empty, so "
                "its hint says nothing; give them their values or remove the rule" } },
        { "non-string values count as empty", withRules(rule("a", R"({"group": 1, "device": null})")),
            { "rule 'a' names no topic part at all: its group, messageType, edgeNode and device are all empty, so "
              "its hint says nothing; give them their values or remove the rule" } },
        { "one value is enough", withRules(rule("a", R"({"edgeNode": "e"})")), {} },
        { "a value is read up to its NUL", withRules(rule("a", R"({"device": "d\u0000/x"})")), {} },
        { "rule text that is not JSON", withRules(rule("a", R"("{\"group\": \"g\",\n \"device\" 1}")")),
            { "rule 'a' is not valid JSON, at line 2, column 11 of its text: Missing a colon after a name of object "
              "member." } },
        { "rule that is no object: the plugin's to report", withRules(rule("a", "[1]")), {} },
        { "a member given twice in one rule",
            withRules(rule("a", R"({"group": "g", "device": "d", "group": "h", "zz": 1, "zz": 2})")),
            { "rule 'a' has an unknown member 'zz'; a rule has the members group, messageType, edgeNode and device",
                "rule 'a' has the member 'group' twice, as its 1st and 3rd members; the first one applies and the "
                "others are ignored" } },
        { "a macro without a fallback",
            withRules(rule("m", R"({"group": "${ASSET}", "edgeNode": "cell-${cell}", "device": "${u:-x}-${v}"})")),
            { "rule 'm' has '${cell}' in its edgeNode without a fallback: a reading without the datapoint 'cell' "
              "publishes the edgeNode 'cell-${cell}' with '${cell}' as written; give it a fallback, as in "
              "'${cell:-unknown}'",
                "rule 'm' has '${v}' in its device without a fallback: a reading without the datapoint 'v' publishes "
                "the device '${u:-x}-${v}' with '${v}' as written; give it a fallback, as in '${v:-unknown}'" } },
        { "macros with fallbacks, the asset and an unclosed one",
            withRules(rule("m", R"({"group": "${ASSET}", "edgeNode": "${a:-}", "device": "x-${y"})")), {} },
        { "white space at the end of a key", withRules(rule("pump1 ")),
            { "rule key 'pump1 ' ends with a space, which an asset name must hold there too for the key to match "
              "it; write 'pump1'" } },
        { "white space at both ends of a key", withRules(rule("\\t pump[0-9] ")),
            { "rule key '\t pump[0-9] ' begins and ends with white space, which an asset name must hold there too "
              "for the key to match it; write 'pump[0-9]'" } },
        { "a key of white space only", withRules(rule("  ")),
            { "rule key '  ' is nothing but spaces, which only an asset name of that very white space matches; "
              "write the asset name or pattern meant" } },
        { "white space inside a key is the key's own", withRules(rule("pump 1")), {} },
        { "enable missing with rules", R"({"hints": {"value": {)" + rule("a") + "}}}",
            { "item 'enable' is missing, so the filter keeps its default, disabled, and hints no reading with its 1 "
              "rule; add \"enable\": {\"value\": \"true\"}" } },
        { "a deep rule that is valid JSON but no object",
            withRules(rule("a", "\"" + std::string(200000, '[') + std::string(200000, ']') + "\"")), {} },
        { "rule nested far deeper than a recursive parser survives",
            withRules(rule("a", "\"" + std::string(200000, '[') + "\"")),
            { "rule 'a' is not valid JSON, at line 1, column 200001 of its text: Invalid value." } },
    };
    // EXPECT lets the loop go on after a failure, so one run shows each case that differs.
    for (const Case& c : cases)
        EXPECT_EQ(mistakesOf(c.file), c.mistakes) << c.message;
}

// Each key stands alone in an enabled file with a value that has nothing wrong, so a mistake can
// come from the key only. The table holds both sides: keys that read as globs, and regular
// expressions that use the same marks on purpose and must pass without a word.
TEST(ConfigCheck, KeysWrittenAsFileGlobsAreNamedWithTheRegex)
{
    struct Case {
        const char* key;
        const char* mistake; // null: no mistake
    };
    // The names in a message show the repeated characters zero, one and two times, with all the
    // "*" of a key counted together. For "plant*.line*" that gives "plan.lin", "plant.line" and
    // "plantt.linee". A key with only "?" has a finite list, as "boile" and "boiler". In the
    // rewritten key "*" becomes ".*", "?" becomes "." and a dot that the glob meant literally
    // becomes "\.".
    const std::vector<Case> cases = {
        { "pump*",
            "rule key 'pump*' looks like a file glob, but in a regular expression '*' repeats the 'p' before it, so "
            "the key matches 'pum', 'pump', 'pumpp' and so on; to match what the glob would, write 'pump.*'" },
        { "boiler?",
            "rule key 'boiler?' looks like a file glob, but in a regular expression '?' makes the 'r' before it "
            "optional, so the key matches 'boile' and 'boiler'; to match what the glob would, write 'boiler.'" },
        { "*pump",
            "rule key '*pump' looks like a file glob, but in a regular expression '*' repeats what stands before it, "
            "and nothing does, so the key does not compile (the library says the brackets do not match); to match "
            "what the glob would, write '.*pump'" },
        { "+a",
            "rule key '+a' looks like a file glob, but in a regular expression '+' repeats what stands before it, and "
            "nothing does, so the key does not compile (the library says the brackets do not match); to match what "
            "the glob would, write '.+a'" },
        { "?x",
            "rule key '?x' looks like a file glob, but in a regular expression '?' repeats what stands before "
            "it, and nothing does, so the key does not compile (the library says the brackets do not match); to "
            "match what the glob would, write '.x'" },
        { "pu*mp",
            "rule key 'pu*mp' looks like a file glob, but in a regular expression '*' repeats the 'u' before it, so "
            "the key matches 'pmp', 'pump', 'puump' and so on; to match what the glob would, write 'pu.*mp'" },
        { "a*b?",
            "rule key 'a*b?' looks like a file glob, but in a regular expression '*' repeats the character before it "
            "and '?' makes the character before it optional, so the key matches the empty name, 'ab', 'aab' and so "
            "on; to match what the glob would, write 'a.*b.'" },
        { "plant*.line*",
            "rule key 'plant*.line*' looks like a file glob, but in a regular expression '*' repeats the character "
            "before it and '.' stands for any character, so the key matches 'plan.lin', 'plant.line', "
            "'plantt.linee' and so on; to match what the glob would, write 'plant.*\\.line.*'" },
        { "tank-?\?",
            "rule key 'tank-?\?' looks like a file glob, but in a regular expression '?' makes the '-' before it "
            "optional and a '?' right after another mark only makes it lazy (it matches no other name), so the key "
            "matches 'tank' and 'tank-'; to match what the glob would, write 'tank-..'" },
        { "a?b?",
            "rule key 'a?b?' looks like a file glob, but in a regular expression '?' makes the character before it "
            "optional, so the key matches the empty name, 'a', 'b' and 'ab'; to match what the glob would, write "
            "'a.b.'" },
        { "x.y*",
            "rule key 'x.y*' looks like a file glob, but in a regular expression '*' repeats the 'y' before it and "
            "'.' stands for any character, so the key matches 'x.', 'x.y', 'x.yy' and so on; to match what the glob "
            "would, write 'x\\.y.*'" },
        { "pump**",
            "rule key 'pump**' looks like a file glob, but in a regular expression '*' repeats the 'p' before it, so "
            "the key matches 'pum', 'pump', 'pumpp' and so on; to match what the glob would, write 'pump.*.*'" },
        { "pump[0-9]|*x",
            "rule key 'pump[0-9]|*x' looks like a file glob, but in a regular expression '*' repeats what stands "
            "before it, and nothing does, so the key does not compile (the library says the brackets do not match); "
            "to match what the glob would, write 'pump[0-9]|.*x'" },
        { "(*x)",
            "rule key '(*x)' looks like a file glob, but in a regular expression '*' repeats what stands "
            "before it, and nothing does, so the key does not compile (the library says the brackets do not "
            "match); to match what the glob would, write '(.*x)'" },
        // Regular expressions that repeat something, and literal marks.
        { "colou?r", nullptr },
        { "pump+", nullptr },
        { "pump[0-9]*", nullptr },
        { "pump.*", nullptr },
        { "plant.*\\\\.line.*", nullptr },
        { "a.?b*", nullptr },
        { "tank.1", nullptr },
        { "(?:a|b)c", nullptr },
        { "(?=a)a*", nullptr },
        { "x\\\\*", nullptr },
        { "\\\\*x", nullptr },
        { "a\\\\|*", nullptr }, // the "*" repeats a literal "|"
        { "a\\\\\\\\|*",
            "rule key 'a\\\\|*' looks like a file glob, but in a regular expression '*' repeats what stands before it, "
            "and nothing does, so the key does not compile (the library says the brackets do not match); to match what "
            "the glob would, write 'a\\\\|.*'" }, // a literal backslash, then an alternation
        { "[*?+]", nullptr },
        { "[|*]", nullptr },
        { "a|b", nullptr },
        { "pump1", nullptr },
    };
    for (const Case& c : cases) {
        // One rule for each file keeps the keys apart, so no key can be reported as repeated or
        // hidden by another.
        std::vector<std::string> mistakes = mistakesOf(withRules(rule(c.key)));
        std::vector<std::string> expected;
        // A null must not reach the string constructor. The list stays empty instead, which is
        // what a key without a mistake has to give.
        if (c.mistake)
            expected.push_back(c.mistake);
        EXPECT_EQ(mistakes, expected) << c.key;
    }
}

// The expected mistakes are worked out from the order that the mirror reports and not written
// down, so the test holds for whatever order the table has.
TEST(ConfigCheck, APlainNameAKeyTriedBeforeItMatchesNeverApplies)
{
    // Which plain names the table puts after ".*" is its own affair: the mirror's order says.
    // Escaped names (tank\.1) are plain names too, standing for "tank.1".
    std::string rules = rule(".*") + ", " + rule("valve[0-9]");
    // Twenty names make it likely that some land on each side of ".*". The assertions after the
    // loop stop the test if they did not.
    for (int number = 0; number < 20; ++number)
        rules += ", " + rule("pump" + std::to_string(number));
    // The four backslashes become two in the JSON and one in the key, so these keys are tank\.0 to
    // tank\.4.
    for (int number = 0; number < 5; ++number)
        rules += ", " + rule("tank\\\\." + std::to_string(number));
    std::string file = withRules(rules);
    std::string category = tolvane_run::buildCategory(defaults, "config.json", file);
    tolvane_run::LogRouter log(Logger::Level::Error, false);
    tolvane_run::RuleMirror mirror(log, true);
    // The mirror has to be configured before its order is read. It gets the same category as the
    // check below, so the order belongs to the very rules being checked.
    mirror.configure(category);

    // Filled in try order, so the comparison at the end also requires the check to report the
    // rules in that order.
    std::vector<std::string> expected;
    // Turns true at ".*" and stays so: each later key is tried after it.
    bool after = false;
    size_t before = 0;
    size_t escaped = 0;
    // Three kinds of key add nothing to the expected list: ".*" itself, keys tried before it, and
    // "valve[0-9]", which is a pattern and not a plain name.
    for (const auto* entry : mirror.inTryOrder()) {
        const std::string& key = entry->first;
        if (key == ".*") {
            after = true;
        } else if (!after) {
            ++before;
        } else if (key != "valve[0-9]") {
            // The prefix tank\. has six characters, so substr(6) leaves the digit: tank\.3 stands
            // for the name "tank.3". A key without a backslash is its own name.
            std::string name = key.find('\\') == std::string::npos ? key : "tank." + key.substr(6);
            // The comparison counts as 0 or 1, and it is 1 just for the escaped keys, whose name
            // differs from their text.
            escaped += key != name;
            // The message gives the key as it is written but the name as an asset would have it,
            // so the two differ for an escaped key.
            expected.push_back("rule '" + key
                + "' never applies: the filter tries '.*' before it, and that key "
                  "matches the name '"
                + name + "' too; remove one of them, or rewrite '.*' so that it leaves '" + name
                + "' out (--explain shows the keys that match a name)");
        }
    }
    // These three stop the test where the order gives it nothing to prove. With no key before
    // ".*", or none after it, the comparison below would pass without telling the two sides apart.
    ASSERT_GT(before, 0u) << "some plain names come before '.*'";
    ASSERT_FALSE(expected.empty()) << "and some after it";
    ASSERT_GT(escaped, 0u) << "escaped ones among them";
    EXPECT_EQ(configurationMistakes(defaults, file, category, &mirror), expected);
    // The same file and category without the mirror give no mistake, so the list above comes from
    // the order alone.
    EXPECT_EQ(configurationMistakes(defaults, file, category, nullptr), std::vector<std::string>())
        << "without the order, nothing is said of it";
}

// A name is compared with each known one without regard to case, and the result has the known
// spelling, as "HINTS" gives "hints".
TEST(ConfigCheck, TyposAreSuggestedWithinTwoEdits)
{
    const std::vector<std::string> known = { "plugin", "hints", "enable" };
    struct Case {
        const char* name;
        const char* closest;
    };
    // A swap of two neighbours costs two edits, so "enalbe" still reaches "enable". Two extra
    // letters are within the limit, three are past it.
    const std::vector<Case> cases = {
        { "hints", "hints" },
        { "HINTS", "hints" }, // case alone is no edit, however many letters
        { "EnAbLe", "enable" },
        { "hint", "hints" },
        { "enalbe", "enable" }, // two edits
        { "hintsxx", "hints" },
        { "hintsxxx", "" }, // three
        { "h", "" }, // as many edits as letters is no typo
        { "", "" },
        { "plugins", "plugin" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(closestName(c.name, known), c.closest) << c.name;
    // Both candidates are one substitution away, so their place in the list decides.
    EXPECT_EQ(closestName("ab", { "ax", "ay" }), "ax") << "of two as close, the first";
    // "abxy" is two edits away and comes first, "abcx" is one edit away and comes second. A search
    // that stopped at the first name within the limit would return the wrong one.
    EXPECT_EQ(closestName("abcd", { "abxy", "abcx" }), "abcx") << "the closer one";
}

} // namespace
