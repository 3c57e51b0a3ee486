// The refused-hint log on its own: how a warning quotes a text (control bytes
// and DEL escaped, cut past 200 bytes without splitting a UTF-8 character),
// and which refusals it logs (one per asset name and key, a hundred at most
// and then one notice, all again after clear()).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_support.h"
#include "refused_hints.h"

namespace {

using harness::LogCapture;
using harness::LogLine;
using Lines = std::vector<LogLine>;

// The parentheses matter: with braces the two arguments would be taken as a list of characters.
std::string bytes(size_t count, char c = 'x') { return std::string(count, c); }

TEST(RefusedHintLog, ShownTextsAreOneLineOfBoundedSize)
{
    // These three have two, three and four bytes, so a cut at byte 200 can be made to fall after
    // any number of a character's bytes.
    const std::string e = "\xC3\xA9"; // a two-byte character
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    const std::string clef = "\xF0\x9D\x84\x9E"; // four bytes
    // Each row gives the raw text and the exact quoted form. The cut rows follow one sum: 198
    // plain bytes and a three-byte character make 201, the limit falls after the character's
    // second byte, and so 198 are kept. With 190 plain bytes and 20 stray continuation bytes the
    // limit moves from 200 back to 197, which leaves 7 of the 20. The size named after the cut is
    // that of the raw text.
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        { "empty", "", "''" },
        { "plain bytes as they are", "pump 1/a+b#", "'pump 1/a+b#'" },
        { "NUL, CR, LF, TAB and 0x1F escaped", std::string("a\0b\r\n\t\x1F", 7),
            "'a\\u0000b\\u000D\\u000A\\u0009\\u001F'" },
        { "DEL escaped, space and '~' kept", " ~\x7F", "' ~\\u007F'" },
        { "bytes from 0x80 on kept", "\x80\xFF" + e, "'\x80\xFF" + e + "'" },
        { "exactly 200 bytes: whole, not marked", bytes(200), "'" + bytes(200) + "'" },
        { "201 bytes: the first 200, marked", bytes(201), "'" + bytes(200) + "' (cut, 201 bytes in all)" },
        { "5000 bytes", bytes(5000), "'" + bytes(200) + "' (cut, 5000 bytes in all)" },
        { "a character ending at byte 200 is kept", bytes(198) + e + "y",
            "'" + bytes(198) + e + "' (cut, 201 bytes in all)" },
        { "a two-byte character across the cut is left out", bytes(199) + e,
            "'" + bytes(199) + "' (cut, 201 bytes in all)" },
        { "a three-byte character across the cut", bytes(199) + euro, "'" + bytes(199) + "' (cut, 202 bytes in all)" },
        { "a three-byte character with two bytes before the cut", bytes(198) + euro,
            "'" + bytes(198) + "' (cut, 201 bytes in all)" },
        { "a four-byte character with three bytes before the cut", bytes(197) + clef,
            "'" + bytes(197) + "' (cut, 201 bytes in all)" },
        { "a four-byte character with one byte before the cut", bytes(199) + clef,
            "'" + bytes(199) + "' (cut, 203 bytes in all)" },
        { "stray continuation bytes: the cut moves back three at most", bytes(190) + bytes(20, '\x80'),
            "'" + bytes(190) + bytes(7, '\x80') + "' (cut, 210 bytes in all)" },
        { "control bytes are cut by their own count, not their escapes' length", bytes(201, '\n'),
            "'" +
                [] {
                    // 200 line feeds become 200 escapes of six characters, so the shown text is
                    // 1,200 characters long though only 200 bytes were taken.
                    std::string escaped;
                    for (int i = 0; i < 200; ++i)
                        escaped += "\\u000A";
                    return escaped;
                }()
                + "' (cut, 201 bytes in all)" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(RefusedHintLog::shown(row.text), row.shown);
    }
}

// The asset name and the value go through shown(), but the key is put in as it is, so the expected
// line would not escape control bytes in a key.
LogLine warning(const std::string& asset, const char* key, const char* field, const std::string& value)
{
    return { Logger::Level::Warn,
        "Hint for filter 'stage' not created for asset " + RefusedHintLog::shown(asset) + " (key '" + key
            + "'): " + field + " " + RefusedHintLog::shown(value) + " " + HintOutcome::refusal };
}

// Compared as a whole line, level included, so any change to the wording of the notice must be
// made here too.
const LogLine notice { Logger::Level::Warn,
    "Hints for filter 'stage' not created: 100 warnings logged, further ones are not logged until the filter is "
    "configured again" };

TEST(RefusedHintLog, OneWarningPerAssetAndKeyUntilCleared)
{
    // One log object lives through both replays; what it remembers from earlier steps decides what
    // later ones give.
    RefusedHintLog refusals;
    HintOutcome device { HintField::Device, "a/b" };
    // A different field and value from the first outcome, used to show that neither makes a
    // repeated asset and key count as new.
    HintOutcome group { HintField::Group, "c+d" };
    // The order of the rows matters, since each expectation depends on those above it. Position
    // and key text go together in this table: 0 is always "pump.*" and 3 is "p.*".
    const struct {
        const char* what;
        std::string asset;
        int32_t position;
        const char* key;
        const HintOutcome* refused;
        bool logged;
    } steps[] = {
        { "the first refusal", "pump1", 0, "pump.*", &device, true },
        { "the same asset and key again, even for another field", "pump1", 0, "pump.*", &group, false },
        { "the same asset under another key", "pump1", 3, "p.*", &device, true },
        { "another asset under the same key", "pump2", 0, "pump.*", &device, true },
        { "an asset of the same length and first bytes", "pump3", 0, "pump.*", &device, true },
        { "a longer asset holding the first", "pump1x", 0, "pump.*", &device, true },
        { "the empty asset", "", 0, "pump.*", &device, true },
        { "the first pair again", "pump1", 0, "pump.*", &device, false },
    };
    LogCapture log;
    // Captures by reference, so both calls work on the same refusals and the same captured lines.
    auto replay = [&] {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            // Emptied before each step so that the comparison sees only what this step logged.
            log.clear();
            refusals.report("stage", step.asset, step.position, step.key, *step.refused);
            if (step.logged) {
                EXPECT_EQ(log.lines(),
                    (Lines { warning(step.asset, step.key, fieldName(*step.refused->refusedField),
                        std::string(step.refused->refusedValue)) }));
            } else {
                EXPECT_EQ(log.lines(), Lines {});
            }
        }
    };
    replay();
    // The trace lasts until the end of the test, so it marks failures of the second replay only.
    SCOPED_TRACE("after clear()");
    refusals.clear();
    // The same table holds again only if clear() forgot every pair: the first step must be logged
    // anew although it was reported twice before.
    replay();
}

TEST(RefusedHintLog, AHundredWarningsThenOneNoticeThenNoneUntilCleared)
{
    RefusedHintLog refusals;
    HintOutcome edgeNode { HintField::EdgeNode, "#" };
    LogCapture log;
    for (int asset = 0; asset < 100; ++asset)
        refusals.report("stage", "a" + std::to_string(asset), 0, "a.*", edgeNode);
    // A repeat is not one of the hundred.
    refusals.report("stage", "a5", 0, "a.*", edgeNode);
    // The count is asserted, not just expected, because back() on an empty vector is undefined.
    ASSERT_EQ(log.lines().size(), 100u);
    EXPECT_EQ(log.lines().back(), warning("a99", "a.*", "EdgeNode", "#"));
    // The 101st asset and key get the notice; none after it, new or not.
    refusals.report("stage", "a100", 0, "a.*", edgeNode);
    // Three ways to go on after the notice, all silent: a new asset, the pair that brought the
    // notice, and an old asset under another key and position.
    refusals.report("stage", "a101", 0, "a.*", edgeNode);
    refusals.report("stage", "a100", 0, "a.*", edgeNode);
    refusals.report("stage", "a0", 1, "other", edgeNode);
    Lines lines = log.lines();
    ASSERT_EQ(lines.size(), 101u);
    EXPECT_EQ(lines.back(), notice);

    // Configured again: the first refusal, one already warned about before
    // among them, is logged, and the hundred start anew.
    log.clear();
    // Both clears are needed: the one above drops the captured lines, this one makes the log
    // forget its pairs and its count.
    refusals.clear();
    for (int asset = 0; asset < 100; ++asset)
        refusals.report("stage", "a" + std::to_string(asset), 0, "a.*", edgeNode);
    lines = log.lines();
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.front(), warning("a0", "a.*", "EdgeNode", "#"));
    // A hundred and first pair again, so the notice is due a second time; this shows that the
    // count and the notice both started over.
    refusals.report("stage", "b", 0, "a.*", edgeNode);
    EXPECT_EQ(log.lines().back(), notice);
}

} // namespace
