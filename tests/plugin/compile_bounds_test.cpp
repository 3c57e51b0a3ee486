// Loading a key is bounded like matching one: the library's compile recurses
// without a check of its own and takes the square of a chain of empty
// matches in time, so a key the loading thread's stack cannot hold, or whose
// chains would hold the load for long, is refused as an invalid key, with
// the other rules loaded as usual.
#include <gtest/gtest.h>

#include <map>

#include "plugin_harness.h"
#include "thread_with_stack.h"

namespace {

using harness::FilterInstance;
using harness::LogCapture;
using harness::LogLine;
using harness::makeReading;
using harness::Rules;
using harness::ruleValue;
using harness::tolvanes;

const std::string tooDeepForTheStack = "The expression chains or nests more terms than the stack of the thread loading "
                                       "the rules can hold while it is compiled.";
const std::string tooSlowToCompile
    = "The expression has more empty groups, empty alternatives or alternations in a row than can be compiled quickly.";
const std::string refusedPrefix = "Invalid regular expression for asset name '";

std::string repeated(const std::string& text, size_t times)
{
    std::string all;
    for (size_t i = 0; i < times; ++i)
        all += text;
    return all;
}

std::string listOfNames(size_t count)
{
    std::string key = "n0";
    for (size_t i = 1; i < count; ++i)
        key += "|n" + std::to_string(i);
    return key;
}

// A group whose first alternative holds `count` empty groups, followed by as
// many more.
std::string longestFirst(size_t count)
{
    std::string copies = std::to_string(count);
    return "(?:(?:){" + copies + "}|a)(?:){" + copies + "}";
}

// Each refused key with the reason its error gives.
std::map<std::string, std::string> refusals(const std::vector<LogLine>& lines)
{
    std::map<std::string, std::string> found;
    for (const LogLine& line : lines) {
        if (line.level != Logger::Level::Error || line.message.compare(0, refusedPrefix.size(), refusedPrefix) != 0)
            continue;
        size_t end = line.message.find("': ", refusedPrefix.size());
        if (end != std::string::npos)
            found[line.message.substr(refusedPrefix.size(), end - refusedPrefix.size())] = line.message.substr(end + 3);
    }
    return found;
}

// A rule that must load beside the refused ones, and a reading it hints.
const std::string goodKey = "(pump|valve)_[0-9]+";
void expectTheGoodRuleHints(FilterInstance& filter)
{
    ReadingSet* out = filter.ingest({ makeReading("valve_12") });
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->getAllReadings().size(), 1u);
    EXPECT_EQ(tolvanes(*out->getAllReadings()[0]).size(), 1u);
}

// Keys whose chains of empty matches pass the bound are refused, counted by
// the longest chain wherever it stands; long keys without such chains load,
// hundreds of groups in a row among them.
TEST(CompileBounds, ChainsOfEmptyMatchesAreRefusedPastTheirBound)
{
    const struct {
        const char* what;
        std::string key;
        bool loads;
    } cases[] = {
        { "an empty group copied up to the bound", "(?:){4094}", true },
        { "one copy past it", "(?:){4095}", false },
        { "a list of names up to the bound", listOfNames(4095), true },
        { "one name more", listOfNames(4096), false },
        { "zero repetitions, each an empty match and its group's end, up to the bound", "(?:a{0}){2047}", true },
        { "one more of them", "(?:a{0}){2048}", false },
        { "counted empty groups inside a count, up to the bound", "(?:(?:){2}){1023}", true },
        { "one more of them", "(?:(?:){2}){1024}", false },
        { "the chain inside a lookahead, up to the bound", "x(?=(?:){4093})", true },
        { "one more in the lookahead", "x(?=(?:){4094})", false },
        { "a chain across two groups, up to the bound", "(?:a(?:){2046})(?:(?:){2046}b)", true },
        { "one more in the second group", "(?:a(?:){2046})(?:(?:){2047}b)", false },
        { "empty groups written out, up to the bound", "(?:" + repeated("(?:)", 2) + "){1364}", true },
        { "written out, one past it", "(?:" + repeated("(?:)", 2) + "){1365}", false },
        { "alternatives that match nothing, each chain two long", "(?:|){5000}", true },
        { "a repetition between each empty group", "(?:(?:)*){10000}", true },
        { "a capture around each empty group", "((?:)){9000}", true },
        { "alternations that each end in a group of their own", "(?:a|b){5000}", true },
        { "zero repetitions each followed by a byte", "(?:x{0}y){10000}", true },
        // A group's alternatives end in one state each, chained after it: the
        // longest of their chains counts, wherever it stands.
        { "the longest chain in a group's first alternative, up to the bound", longestFirst(1829), true },
        { "one more in that alternative", longestFirst(1830), false },
        { "the longest chain in a middle alternative, one past the bound", "(?:a|(?:){1829}|b)(?:){1829}", false },
        // Each group's depth ends with it.
        { "hundreds of capturing groups in a row", repeated("(a)", 900), true },
        { "hundreds of groups with an alternation each, in a row", repeated("(?:a|b)", 900), true },
    };
    Rules rules { { goodKey, ruleValue("g", "DDATA", "e", "d") } };
    for (const auto& row : cases)
        rules.push_back({ row.key, ruleValue("g", "DDATA", "e", "d") });
    LogCapture log(Logger::Level::Error);
    FilterInstance filter(harness::categoryText(rules));
    std::map<std::string, std::string> refused = refusals(log.lines());
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        auto found = refused.find(row.key);
        if (row.loads) {
            EXPECT_EQ(found, refused.end()) << found->second;
        } else {
            ASSERT_NE(found, refused.end());
            EXPECT_EQ(found->second, tooSlowToCompile);
        }
    }
    EXPECT_EQ(refused.count(goodKey), 0u);
    expectTheGoodRuleHints(filter);
}

// A host may load rules, and reconfigure them, on a worker thread with a
// small stack: keys as long or as deep as the main thread compiles are
// refused there, naming the stack, where they crashed the process before.
// With enough keys to be compiled on threads of the plugin's own, whose
// stacks are larger, it is still the loading thread's stack that decides.
TEST(CompileBounds, KeysTooDeepForTheLoadingThreadAreRefusedNotCrashing)
{
    // 200 keys are well past what loading compiles on its own thread alone.
    for (size_t padding : { 0, 200 }) {
        SCOPED_TRACE(std::to_string(padding) + " more pattern keys");
        // Past where their compile would reach the end of a 256 KiB thread's
        // stack, and just short of it in a release build: the guard must
        // refuse them all, not only those that would surely overflow.
        const struct {
            const char* what;
            std::string key;
        } deepKeys[] = {
            { "a chain of 3,000 terms", std::string(3000, '.') },
            { "groups nested 500 deep", std::string(500, '(') + "a" + std::string(500, ')') },
            { "a chain of 2,600 terms, near the end of the stack", std::string(2600, '.') },
            { "groups nested 470 deep, near the end of the stack",
                std::string(470, '(') + "a" + std::string(470, ')') },
        };
        const struct {
            const char* what;
            size_t stackBytes;
            bool deepKeysLoad; // false: refused; unset rows may go either way
            bool certain;
        } cases[] = {
            { "the usual 8 MiB of a main thread", 8u << 20, true, true },
            { "a 512 KiB worker", 512u << 10, false, false },
            { "a 256 KiB worker", 256u << 10, false, true },
        };
        // Far from the end of any of these stacks.
        // Far from the end of a 256 KiB stack even in an instrumented build,
        // whose frames are several times larger.
        const std::string shallowChain(100, '.');
        Rules rules { { goodKey, ruleValue("g", "DDATA", "e", "d") },
            { shallowChain, ruleValue("g", "DDATA", "e", "d") } };
        for (const auto& deep : deepKeys)
            rules.push_back({ deep.key, ruleValue("g", "DDATA", "e", "d") });
        for (size_t i = 0; i < padding; ++i)
            rules.push_back({ "pad" + std::to_string(i) + "[0-9]+.*", ruleValue("g", "DDATA", "e", "d") });
        for (const auto& row : cases) {
            SCOPED_TRACE(row.what);
            for (bool reconfiguring : { false, true }) {
                SCOPED_TRACE(reconfiguring ? "reconfigured" : "configured");
                std::map<std::string, std::string> refused;
                harness::onThreadWithStack(row.stackBytes, [&] {
                    LogCapture log(Logger::Level::Error);
                    FilterInstance filter(harness::categoryText(reconfiguring ? Rules {} : rules));
                    if (reconfiguring)
                        filter.reconfigure(harness::categoryText(rules));
                    refused = refusals(log.lines());
                    expectTheGoodRuleHints(filter);
                });
                EXPECT_EQ(refused.count(goodKey), 0u);
                EXPECT_EQ(refused.count(shallowChain), 0u) << "a chain of 100 terms";
                for (const auto& deep : deepKeys) {
                    auto found = refused.find(deep.key);
                    if (found != refused.end()) {
                        EXPECT_EQ(found->second, tooDeepForTheStack) << deep.what;
                    }
                    if (row.certain) {
                        EXPECT_EQ(found == refused.end(), row.deepKeysLoad) << deep.what;
                    }
                }
            }
        }
    }
}

} // namespace
