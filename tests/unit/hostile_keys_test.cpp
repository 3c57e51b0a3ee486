// Keys that loop through empty matches, back-references to empty groups and
// lookaheads under a repetition: on short names and on names of 4 KiB and
// 1 MiB every match returns. A match that is not given up gives std::regex's
// own answer, where std::regex finishes; one that is given up counts as no
// match and says so once. A watchdog stops the program if a row hangs; no
// row is timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <utility>

#include "engine/key_syntax.h"
#include "host_support.h"
#include "key_matcher.h"
#include "lone_matcher.h"
#include "reference_matcher.h"
#include "step_counter.h"
#include "thread_with_stack.h"
#include "tolvane.h"
#include "watchdog.h"

namespace {

using harness::LogCapture;
using harness::onThreadWithStack;
using harness::stackTouchedBy;
using harness::Watchdog;

// Which form of std::regex gives the answer to compare with, and up to what
// name length it finishes.
enum class Reference { None, Backtracking, Polynomial };

struct Row {
    const char* key;
    Reference reference;
    size_t referenceUpTo;
};

constexpr size_t kibibytes4 = 4096;
constexpr size_t mebibyte = 1u << 20;

const Row rows[] = {
    { "(?:|){40}", Reference::Polynomial, mebibyte },
    { "()(?:\\1?){40}", Reference::None, 0 },
    { "(a?){40}", Reference::Polynomial, mebibyte },
    { "(a*)*b", Reference::Polynomial, mebibyte },
    { "((a*)*)*", Reference::Polynomial, mebibyte },
    { "(|a)+$", Reference::Polynomial, mebibyte },
    { "(?:(?:|){10}){10}", Reference::Polynomial, mebibyte },
    { "((?:|a){8})*", Reference::Polynomial, mebibyte },
    { "(?:(?!.*x).)*", Reference::Polynomial, kibibytes4 },
    { "(?:(?=(a*))a)*b", Reference::Polynomial, kibibytes4 },
    { "(?=.*b)(?:a|)*b", Reference::Polynomial, mebibyte },
    { "(a*)*\\1", Reference::Backtracking, 8 },
    { "()(?:\\1|a)*b", Reference::Backtracking, 8 },
    { "(()|a)+\\2b", Reference::Backtracking, 8 },
    { "(|a)(?:\\1){30}b", Reference::Backtracking, 8 },
    // Found by fuzzing: alternations between groups that match nothing, which
    // branch through stored positions alone, and a lookahead whose every run
    // makes a position per state.
    { "(){18}(?:[ab](|){39}(?:((|){18}){0}?|(|){18}){24}?\\3{4,}){4,}", Reference::None, 0 },
    { "(){18}(?:[ab](|){18}(?:(?:(a|){18}){0}?|(|){18}){24}?\\3|)??", Reference::None, 0 },
    { "(){18}(?:[ab](|){3,6}(?!(?:(?:(|){5,}?|\\3a||a{0}?a(|){18}){24}?|a){3}(?:)(?!))(?!))", Reference::None, 0 },
};

std::vector<std::string> names()
{
    return { "", "a", "b", "ab", "aab", "ba", std::string(kibibytes4, 'a'), std::string(kibibytes4 - 1, 'a') + "b",
        std::string(mebibyte - 1, 'a') + "b" };
}

bool reference(const Row& row, const std::string& name, bool& known)
{
    known = row.reference != Reference::None && name.size() <= row.referenceUpTo;
    if (!known)
        return false;
    auto flags = std::regex::ECMAScript;
    if (row.reference == Reference::Polynomial)
        flags = reference::polynomialFlags;
    return std::regex_match(name, std::regex(row.key, flags));
}

TEST(HostileKeys, EveryMatchReturnsWithTheLibrarysAnswerOrGivesUp)
{
    std::vector<std::string> assets = names();
    for (const Row& row : rows) {
        ASSERT_EQ(key_syntax::analyse(row.key).unsafe, nullptr) << row.key;
        for (const std::string& name : assets) {
            SCOPED_TRACE(std::string("key '") + row.key + "', name of " + std::to_string(name.size()) + " bytes");
            Watchdog watchdog(row.key);
            LogCapture log(Logger::Level::Warn);
            // A matcher per name, so that each give-up shows in its own
            // warning; it names its key, which must outlive it.
            const std::string key = row.key;
            KeyMatcher matcher = KeyMatcher::create(key);
            bool matched = harness::matches(matcher, name);
            bool givenUp = !log.lines().empty();
            EXPECT_LE(log.lines().size(), 1u);
            if (givenUp) {
                EXPECT_FALSE(matched);
                EXPECT_EQ(log.lines()[0].level, Logger::Level::Warn);
            }
            // The same key tried again answers the same and warns no more.
            if (name.size() <= kibibytes4) {
                EXPECT_EQ(harness::matches(matcher, name), matched);
                EXPECT_LE(log.lines().size(), 1u);
            }
            // Only a match that was not given up must agree; the library is
            // not run on the others, which it takes long over.
            bool known = false;
            if (!givenUp) {
                bool expected = reference(row, name, known);
                if (known) {
                    EXPECT_EQ(matched, expected);
                }
            }
        }
    }
}

// Where the library answers quickly, the matcher must not give up: these
// keys stalled or were refused before, and must now answer exactly.
TEST(HostileKeys, ShortNamesOfEmptyLoopsGetTheLibrarysAnswer)
{
    const struct {
        std::string key;
        std::string name;
        bool matches;
    } cases[] = {
        { "(?:|){40}", "", true },
        { "(?:|){40}", "a", false },
        { "(?:|){40}", "ab", false },
        { "(?:|){40}a", "a", true },
        { "(a?){40}", "aa", true },
        { "(a?){40}", "b", false },
        { "(?:(?!.*x).)*", "abc", true },
        { "(?:(?!.*x).)*", "abx", false },
        { "(?:(?!.*x).)*", std::string(200, 'a'), true },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE("key '" + row.key + "' on '" + row.name + "'");
        Watchdog watchdog(row.key.c_str());
        LogCapture log(Logger::Level::Warn);
        KeyMatcher matcher = KeyMatcher::create(row.key);
        EXPECT_EQ(harness::matches(matcher, row.name), row.matches);
        EXPECT_TRUE(log.lines().empty());
    }
}

// A back-reference to an empty group, repeated, has no polynomial form: its
// match is given up, counted as no match, and warned about once.
// A short name the first try turns down costs the first try alone: its "no"
// is the answer, and the full matcher is not run after it.
TEST(HostileKeys, AFirstTrysNoIsTheAnswer)
{
    const std::string key = "pump_[0-9]+x?";
    KeyMatcher matcher = KeyMatcher::create(key, regex_engine::Engines::StandardOnly);
    for (const std::string& name : { std::string("pump_1a"), std::string("pump_12y") }) {
        SCOPED_TRACE(name.size());
        regex_engine::WorkBudget alone;
        ASSERT_EQ(matcher.pattern()->firstTry(name, harness::loneMemory(), alone), regex_engine::Outcome::NoMatch);
        regex_engine::WorkBudget matched;
        EXPECT_FALSE(matcher.matches(name, harness::loneMemory(), matched));
        EXPECT_EQ(matched.left(), alone.left()) << "the steps of the first try alone";
    }
}

// The prefilter's scan of a name for a key's inner literals takes its share
// of the budget too: a name it would turn away is given up when the budget
// cannot pay for the scan.
TEST(HostileKeys, ThePrefiltersScanTakesItsShareOfTheBudget)
{
    KeyMatcher matcher = KeyMatcher::create(".*needle.*");
    matcher.setQuiet(true);
    const std::string name(1024, 'a');
    regex_engine::WorkBudget enough;
    EXPECT_FALSE(matcher.matches(name, harness::loneMemory(), enough));
    EXPECT_FALSE(enough.spent());
    EXPECT_LT(enough.left(), regex_engine::WorkBudget::readingSteps) << "the scan took steps";
    regex_engine::WorkBudget little(100);
    EXPECT_FALSE(matcher.matches(name, harness::loneMemory(), little));
    EXPECT_TRUE(little.spent()) << "a scan of 1 KiB takes more than 100 steps";
}

TEST(HostileKeys, RepeatedEmptyBackReferenceIsGivenUpWithOneWarning)
{
    Watchdog watchdog("()(?:\\1?){40}");
    LogCapture log(Logger::Level::Warn);
    const std::string key = "()(?:\\1?){40}";
    KeyMatcher matcher = KeyMatcher::create(key);
    EXPECT_FALSE(harness::matches(matcher, "a"));
    EXPECT_FALSE(harness::matches(matcher, "ab"));
    EXPECT_EQ(log.lines(),
        (std::vector<harness::LogLine> { { Logger::Level::Warn,
            "Matching an asset name of 1 bytes against the regular expression '" + key
                + "', which has a back-reference, was given up after too many steps or too deep a recursion; the "
                  "key is passed over for such names" } }));
}

// The budgets as promised: a match of a key with a back-reference may take
// 500,000 reads and 2,000,000 position tests; one with a lookahead 65,536
// reads, and as many tests, plus 2 per byte of the name (and one) per state
// of the key.
constexpr size_t backReferenceReads = 500000;
constexpr size_t backReferenceTests = 2000000;
constexpr size_t lookaheadBaseSteps = 65536;
constexpr size_t lookaheadStepsPerByteState = 2;

using Measure = size_t step_counter::Steps::*;

// One measure of the steps of matches against one pattern, each name counted
// once: the searches below ask for the same names again.
class StepsOf {
public:
    StepsOf(const std::regex& pattern, Measure measure)
        : m_pattern(pattern)
        , m_measure(measure)
    {
    }
    size_t operator()(const std::string& name)
    {
        auto found = m_counted.find(name);
        if (found == m_counted.end())
            found = m_counted.emplace(name, step_counter::count(m_pattern, name).*m_measure).first;
        return found->second;
    }

private:
    const std::regex& m_pattern;
    Measure m_measure;
    std::map<std::string, size_t> m_counted;
};

// A name of c's, then a run of a's with b's among it (at the given offsets
// into the run), whose match takes exactly `target` steps, or "" when none
// is found. In the keys used here the run's length sets the count from
// above, each b takes off a fixed amount per offset it has in the run, and
// each c adds a fixed amount.
std::string backReferenceNameTaking(StepsOf& steps, size_t target)
{
    auto name = [](size_t cs, size_t as, const std::vector<size_t>& marks) {
        std::string text = std::string(cs, 'c') + std::string(as, 'a');
        for (size_t mark : marks)
            text[cs + mark] = 'b';
        return text;
    };
    // The shortest run that reaches the target, from a quadratic estimate.
    size_t sample = steps(std::string(64, 'a'));
    auto shortest = static_cast<size_t>(std::sqrt(static_cast<double>(target) / static_cast<double>(sample)) * 64);
    while (steps(std::string(shortest, 'a')) < target)
        ++shortest;
    while (shortest > 1 && steps(std::string(shortest - 1, 'a')) >= target)
        --shortest;
    // What a b and a c change, measured once; the name found is counted itself.
    size_t reached = steps(std::string(shortest, 'a'));
    size_t perOffset = reached - steps(name(0, shortest, { 1 }));
    size_t perC = steps(name(1, shortest, {})) - reached;
    for (size_t as = shortest; as < shortest + 8; ++as) {
        size_t whole = as == shortest ? reached : steps(std::string(as, 'a'));
        for (size_t cs = 0; perOffset != 0 && cs < perOffset; ++cs) {
            size_t down = whole - target + cs * perC;
            if (down % perOffset != 0)
                continue;
            // Offsets that add up to what must come off, apart from each other.
            std::vector<size_t> marks;
            size_t rest = down / perOffset;
            for (size_t room = as - 2; rest > 0 && room > 0;) {
                size_t mark = std::min(rest, room);
                marks.push_back(mark);
                rest -= mark;
                room = mark > 2 ? mark - 2 : 0;
            }
            std::string text = name(cs, as, marks);
            if (rest == 0 && steps(text) == target)
                return text;
        }
    }
    return "";
}

// A name of `length` bytes: a run of a's, then c's with lone a's among them,
// whose match takes exactly `target` steps, or "" when none is found. The
// run sets the count from below; each lone a adds a fixed amount.
std::string lookaheadNameTaking(StepsOf& steps, size_t length, size_t target)
{
    auto name = [length](size_t run, size_t lone) {
        std::string text = std::string(run, 'a');
        for (size_t i = 0; i < lone; ++i)
            text += "ca";
        return text + std::string(length - text.size(), 'c');
    };
    size_t low = 0; // the longest run within the target
    size_t high = length + 1;
    while (high - low > 1) {
        size_t middle = low + (high - low) / 2;
        (steps(name(middle, 0)) <= target ? low : high) = middle;
    }
    size_t below = steps(name(low, 0));
    if (low + 3 > length)
        return "";
    size_t perLone = steps(name(low, 1)) - below;
    size_t lone = perLone ? (target - below) / perLone : 0;
    if (perLone == 0 || below + lone * perLone != target || low + 2 * lone > length)
        return "";
    std::string text = name(low, lone);
    return steps(text) == target ? text : "";
}

// Each budget is reached exactly: a match that takes the whole budget gets
// the library's answer without a word, one that takes a step more is given
// up, counts as no match and says so. The names are built to take those
// counts, as the library's matcher counts them.
TEST(HostileKeys, AMatchAnswersWithinItsBudgetAndIsGivenUpOneStepPast)
{
    struct Edge {
        const char* what;
        const char* key;
        Measure measure;
        size_t budget; // 0: the lookahead budget of the name's length
    };
    const Edge edges[] = {
        { "back-reference, reads", "c*(a).*.*\\1z|c*a[ab]*", &step_counter::Steps::reads, backReferenceReads },
        { "back-reference, position tests", "c*(a).*.*(?:^|^|^|^|^|^|^|^|)\\1z|c*a[ab]*", &step_counter::Steps::tests,
            backReferenceTests },
        { "lookahead under a repetition, position tests", "(?:(?!a*x)[ac])*", &step_counter::Steps::tests, 0 },
    };
    for (const Edge& edge : edges) {
        const std::string key = edge.key;
        // Counted in the form the matcher runs: the polynomial one, but for
        // back-references.
        auto flags = std::regex::ECMAScript;
        if (edge.budget == 0)
            flags = reference::polynomialFlags;
        const std::regex pattern(key, flags);
        StepsOf steps(pattern, edge.measure);
        const size_t states = key_syntax::analyse(key).states;
        for (size_t past : { 0, 1 }) {
            SCOPED_TRACE(std::string(edge.what) + (past ? ": a step past the budget" : ": the whole budget"));
            Watchdog watchdog(edge.key);
            std::string name;
            size_t budget = edge.budget;
            // Names longer than the first try's limit, of a few lengths: one
            // of them has a name of exactly the count.
            for (size_t length = 1000; edge.budget == 0 && name.empty() && length < 1010; ++length) {
                budget = lookaheadBaseSteps + lookaheadStepsPerByteState * states * (length + 1);
                name = lookaheadNameTaking(steps, length, budget + past);
            }
            if (edge.budget != 0)
                name = backReferenceNameTaking(steps, budget + past);
            ASSERT_FALSE(name.empty()) << "no name takes " << budget + past << " steps";
            ASSERT_EQ(steps(name), budget + past);
            LogCapture log(Logger::Level::Warn);
            KeyMatcher matcher = KeyMatcher::create(key);
            bool matched = harness::matches(matcher, name);
            if (past) {
                EXPECT_FALSE(matched);
                ASSERT_EQ(log.lines().size(), 1u);
                EXPECT_NE(log.lines()[0].message.find("given up after too many steps"), std::string::npos);
            } else {
                EXPECT_TRUE(std::regex_match(name, pattern))
                    << "the row's name should match, to tell an answer from a give-up";
                EXPECT_TRUE(matched);
                EXPECT_EQ(log.lines(), std::vector<harness::LogLine> {});
            }
        }
    }
}

// A name of c's, a's and perhaps one b whose match against "c*a*b*" takes
// exactly `target` reads, tests and stores together, or "" when none is
// found: each c, each a and a final b add a fixed count, measured on short
// names; the name found is counted itself.
std::string nameTakingWork(const std::regex& pattern, size_t target)
{
    auto work = [&](size_t cs, size_t as, bool b) {
        step_counter::Steps steps
            = step_counter::count(pattern, std::string(cs, 'c') + std::string(as, 'a') + (b ? "b" : ""));
        return steps.reads + steps.tests + steps.stores;
    };
    const size_t base = work(10, 10, false);
    const size_t perC = work(11, 10, false) - base;
    const size_t perA = work(10, 11, false) - base;
    const size_t perB = work(10, 10, true) - base;
    for (bool b : { false, true }) {
        for (size_t cs = 10; cs < 10 + perA; ++cs) {
            size_t fixed = base + (cs - 10) * perC + (b ? perB : 0);
            if (fixed > target || (target - fixed) % perA != 0)
                continue;
            size_t as = 10 + (target - fixed) / perA;
            if (work(cs, as, b) == target)
                return std::string(cs, 'c') + std::string(as, 'a') + (b ? "b" : "");
        }
    }
    return "";
}

// Whatever the key and the name, a match does at most what the reading's
// budget pays for: a key with no budget of its own answers on a name that
// takes the whole budget and is given up one step past it, with the budget
// spent; lookaheads on a long name, which once held a reading for half a
// minute, are stopped by it, while the same key still answers on a name of a
// few KiB.
TEST(HostileKeys, EveryMatchStopsAtTheWorkCeiling)
{
    constexpr size_t ceiling = size_t(1) << 25; // as promised: 33,554,432 of the library's steps
    static_assert(ceiling == regex_engine::matchWorkLimit);
    const std::string key = "c*a*b*";
    const std::regex pattern(key, reference::polynomialFlags);
    for (size_t past : { 0, 1 }) {
        SCOPED_TRACE(past ? "a step past the ceiling" : "the whole ceiling");
        Watchdog watchdog("a match at the work ceiling");
        std::string name = nameTakingWork(pattern, ceiling + past);
        ASSERT_FALSE(name.empty()) << "no name takes " << ceiling + past << " steps";
        LogCapture log(Logger::Level::Warn);
        KeyMatcher matcher = KeyMatcher::create(key, regex_engine::Engines::StandardOnly);
        EXPECT_EQ(harness::matches(matcher, name), !past);
        if (past) {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_NE(log.lines()[0].message.find("the reading had spent the 268435456 steps of work that one "
                                                  "reading may take"),
                std::string::npos)
                << log.lines()[0].message;
        } else {
            EXPECT_EQ(log.lines(), std::vector<harness::LogLine> {});
        }
    }

    // Two keys of one reading share its budget: what the first takes is not
    // there for the second.
    {
        std::string name = nameTakingWork(pattern, ceiling / 10 * 6);
        ASSERT_FALSE(name.empty());
        KeyMatcher first = KeyMatcher::create(key, regex_engine::Engines::StandardOnly);
        KeyMatcher second = KeyMatcher::create("c*a*b*c?", regex_engine::Engines::StandardOnly);
        LogCapture log(Logger::Level::Warn);
        regex_engine::WorkBudget work;
        EXPECT_TRUE(first.matches(name, harness::loneMemory(), work));
        EXPECT_FALSE(second.matches(name, harness::loneMemory(), work)) << "the second key has less than it needs";
        EXPECT_TRUE(work.spent());
        EXPECT_EQ(log.lines().size(), 1u);
    }

    std::string lookaheads;
    for (int i = 0; i < 100; ++i)
        lookaheads += "(?=.*a)";
    lookaheads += ".*";
    const struct {
        const char* what;
        size_t bytes;
        bool answers;
    } names[] = { { "a name of 4 KiB", 4096, true }, { "a name of 1 MiB", 1u << 20, false } };
    for (const auto& row : names) {
        SCOPED_TRACE(std::string("a hundred lookaheads on ") + row.what);
        Watchdog watchdog("a hundred lookaheads");
        LogCapture log(Logger::Level::Warn);
        KeyMatcher matcher = KeyMatcher::create(lookaheads);
        EXPECT_EQ(harness::matches(matcher, std::string(row.bytes, 'a')), row.answers);
        EXPECT_EQ(log.lines().size(), row.answers ? 0u : 1u);
    }
}

// Alternations and lazy repetitions recurse into what follows them without a
// read or a test, so thousands of them in a row are a deep recursion with no
// check in it: on a small stack the match is given up, where it crashed the
// process before; keys with a few get their answer there as anywhere. The
// main thread's stack is large enough for all of them.
TEST(HostileKeys, LongChainsOfAlternationsAndLazyRepetitionsFitTheStackOrAreGivenUp)
{
    const struct {
        const char* key;
        const char* name;
        bool matches;
        bool smallStackAnswers; // a small stack still holds the chain
    } cases[] = {
        { "(?:|a){1500}", "b", false, false },
        { "(?:|a){1500}", "aaa", true, false },
        { "(?:a?\?){1500}", "b", false, false },
        // Nested counts the automaton runs, on any stack.
        { "(?:(?:(?:|a){18}){18}){5}", "ab", false, true },
        { "(?:(?:(?:|a){18}){18}){5}b", "ab", true, true },
        { "(a)(?:|\\1){1500}", "aaa", true, false },
        { "(a)(?:|\\1){1500}", "ab", false, false },
        { "(?:pump|valve|tank)_[0-9]+", "valve_12", true, true },
        { "(?:a|b|c|d)*?x", "abcdx", true, true },
        { "(a|)\\1b", "aab", true, true },
    };
    constexpr size_t smallStack = 512u << 10;
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string("key '") + row.key + "' on '" + row.name + "'");
        Watchdog watchdog(row.key);
        const std::string key = row.key;
        {
            LogCapture log(Logger::Level::Warn);
            KeyMatcher matcher = KeyMatcher::create(key);
            EXPECT_EQ(harness::matches(matcher, row.name), row.matches);
            EXPECT_TRUE(log.lines().empty()) << "given up on the main thread";
        }
        bool matched = !row.matches;
        std::vector<harness::LogLine> warnings;
        onThreadWithStack(smallStack, [&] {
            LogCapture log(Logger::Level::Warn);
            KeyMatcher matcher = KeyMatcher::create(key);
            matched = harness::matches(matcher, row.name);
            warnings = log.lines();
        });
        if (row.smallStackAnswers) {
            EXPECT_EQ(matched, row.matches);
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_FALSE(matched);
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(
                warnings[0].message.find("given up after too many steps or too deep a recursion"), std::string::npos)
                << warnings[0].message;
        }
    }
}

// The stack the matcher counts per epsilon state covers what a chain of them
// really takes in it, with a fifth to spare for what its own measurement
// does not show: chains of alternations and of lazy repetitions, in the first
// try (short names) and the polynomial matcher (long ones), each as deep as
// the stack their matches touch shows.
TEST(HostileKeys, TheStackCountedPerEpsilonStateCoversWhatAChainTakes)
{
    const size_t counted = regex_engine::stackPerEpsilonState();
    constexpr size_t states = 300;
    size_t taken = 0;
    for (const char* form : { "(?:|a)", "(?:a?\?)" }) {
        for (size_t nameBytes : { size_t { 1 }, size_t { 300 } }) {
            auto touched = [&](size_t count) {
                const std::string key = std::string(form) + "{" + std::to_string(count) + "}";
                return stackTouchedBy(4u << 20, [&] {
                    LogCapture log(Logger::Level::Warn);
                    KeyMatcher matcher = KeyMatcher::create(key, regex_engine::Engines::StandardOnly);
                    EXPECT_FALSE(harness::matches(matcher, std::string(nameBytes, 'b'))) << key;
                    EXPECT_TRUE(log.lines().empty()) << key;
                });
            };
            size_t shorter = touched(states);
            size_t longer = touched(2 * states);
            ASSERT_GT(longer, shorter) << form;
            taken = std::max(taken, (longer - shorter + states - 1) / states);
        }
    }
    EXPECT_GE(counted, taken + taken / 5) << "a chain takes " << taken << " bytes per epsilon state";
}

// A list of names as one key is a chain of epsilon states from where a match
// starts, as long as the list: the thread's stack must hold it above the
// reserve (an eighth of the stack, from 32 to 256 KiB), counted at the stack
// per epsilon state the matcher
// measured. On a thread whose stack holds a chain of about 2,048 of them
// (so that every list below loads: a key holds at most 4,095 names), the
// longest list that fits (with room for the frames above the match)
// answers, one that just does not fit is given up, and so is one whose chain
// would run past the stack's end, where the match would crash the process.
// The names share their first bytes, so that a first try runs out of steps
// on the list and the room is checked.
TEST(HostileKeys, AListOfNamesAnswersWhereItsChainFitsTheStackAndIsGivenUpOtherwise)
{
    constexpr size_t framesAbove = 64u << 10; // the thread's start, this test, the matcher's own calls
    constexpr size_t stackUnit = 64u << 10;
    const size_t perState = regex_engine::stackPerEpsilonState();
    for (size_t stack : { perState * 2048 / stackUnit * stackUnit, size_t(2) << 20 }) {
        const size_t reserve = std::clamp(stack / 8, size_t(32) << 10, size_t(256) << 10);
        auto nameOf = [](size_t i) {
            char text[24];
            std::snprintf(text, sizeof text, "n%05zu", i);
            return std::string(text);
        };
        const struct {
            const char* what;
            size_t names;
            bool answers;
        } cases[] = {
            { "the longest list that fits", (stack - reserve - framesAbove) / perState, true },
            { "a list just too long", (stack - reserve) / perState + 1, false },
            { "a list whose chain would run past the stack's end", (stack + stack / 2) / perState * 5 / 4, false },
        };
        for (const auto& row : cases) {
            if (row.names > 4095)
                continue; // a key holds at most 4,095 names
            SCOPED_TRACE(std::string(row.what) + ": " + std::to_string(row.names) + " names, "
                + std::to_string(perState) + " bytes per epsilon state, " + std::to_string(stack >> 10)
                + " KiB of stack");
            ASSERT_GT(row.names, 1000u) << "too short a list for a first try to run out of steps";
            std::string key = nameOf(0);
            for (size_t i = 1; i < row.names; ++i)
                key += "|" + nameOf(i);
            ASSERT_EQ(key_syntax::analyse(key).epsilonStates, row.names - 1);
            Watchdog watchdog(row.what);
            onThreadWithStack(stack, [&] {
                SCOPED_TRACE(row.what);
                LogCapture log(Logger::Level::Warn);
                KeyMatcher matcher = KeyMatcher::create(key, regex_engine::Engines::StandardOnly);
                for (const std::string& name : { nameOf(row.names - 1), nameOf(row.names) }) {
                    bool listed = name != nameOf(row.names);
                    EXPECT_EQ(harness::matches(matcher, name), row.answers && listed) << name;
                }
                EXPECT_EQ(log.lines().size(), row.answers ? 0u : 1u);
            });
        }
    }
}

// Where the automaton can run a key, it answers what the standard library's
// matchers had to give up: a name that takes them past the work ceiling, and
// the longest list of names on a thread with too little stack for its chain.
TEST(HostileKeys, TheAutomatonAnswersWhereTheBoundedMatchersGiveUp)
{
    const std::string key = "c*a*b*";
    const std::string pastTheCeiling
        = nameTakingWork(std::regex(key, reference::polynomialFlags), regex_engine::matchWorkLimit + 1);
    ASSERT_FALSE(pastTheCeiling.empty());
    std::string list = "n0000";
    for (int i = 1; i < 4095; ++i)
        list += "|n" + std::to_string(10000 + i).substr(1);
    const struct {
        const char* what;
        std::string key;
        std::string name;
        size_t stack; // 0: this thread's
    } cases[] = {
        { "a name past the work ceiling", key, pastTheCeiling, 0 },
        { "the last of 4,095 names on a 256 KiB thread", list, "n4094", 256u << 10 },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        Watchdog watchdog(row.what);
        auto check = [&] {
            LogCapture log(Logger::Level::Warn);
            KeyMatcher bounded = KeyMatcher::create(row.key, regex_engine::Engines::StandardOnly);
            EXPECT_FALSE(harness::matches(bounded, row.name)) << "the bounded matchers give up";
            EXPECT_EQ(log.lines().size(), 1u);
            log.clear();
            KeyMatcher matcher = KeyMatcher::create(row.key);
            EXPECT_TRUE(harness::matches(matcher, row.name));
            EXPECT_EQ(log.lines(), std::vector<harness::LogLine> {});
        };
        if (row.stack)
            onThreadWithStack(row.stack, check);
        else
            check();
    }
}

// A small thread keeps most of its stack for the match: on one of 192 KiB,
// names of up to 256 bytes get the first try's answers, yes and no, and
// longer ones the full matcher's, without a warning; on a thread of a few
// dozen KiB, the first try stays above the stack's end.
TEST(HostileKeys, OnAThreadWithLittleStackNamesOfEveryLengthGetTheirAnswers)
{
    const std::string key = "pump_[0-9]+x?";
    const struct {
        std::string name;
        bool matches;
        bool givenUp;
    } cases[] = {
        { "pump_12", true, false },
        { "pump_1a", false, false },
        { "pump_12x", true, false },
        // Turned away at its sixth byte: the longest name a first try takes,
        // and one byte more.
        { "pump_" + std::string(251, 'a'), false, false },
        { "pump_" + std::string(252, 'a'), false, false },
        { "pump_" + std::string(300, '7'), true, false },
        { "pump_" + std::string(4000, '7') + "x", true, false },
    };
    for (const auto& row : cases) {
        onThreadWithStack(192u << 10, [&] {
            SCOPED_TRACE("a name of " + std::to_string(row.name.size()) + " bytes");
            LogCapture log(Logger::Level::Warn);
            KeyMatcher matcher = KeyMatcher::create(key, regex_engine::Engines::StandardOnly);
            EXPECT_EQ(harness::matches(matcher, row.name), row.matches);
            EXPECT_EQ(log.lines().size(), row.givenUp ? 1u : 0u);
        });
    }
    // A first try recurses per byte of a name of digits: on a thread whose
    // stack ends within the first try's room, it stops above the end (and
    // the full match is given up) rather than run past it.
    KeyMatcher matcher = KeyMatcher::create(key, regex_engine::Engines::StandardOnly);
    matcher.setQuiet(true);
    for (size_t stack : { size_t(32) << 10, size_t(48) << 10, size_t(64) << 10 }) {
        bool matched = true;
        onThreadWithStack(stack, [&] { matched = harness::matches(matcher, "pump_" + std::string(250, '7')); });
        SCOPED_TRACE(std::to_string(stack >> 10) + " KiB");
        EXPECT_TRUE(matched || stack < (size_t(64) << 10)) << "answered, or given up on the smallest threads";
    }
}

// A top-level alternation is one chain from where a match starts, and no
// chain starts below it: the longest list of names that loads as a rule
// (one more makes its compile too slow) answers on a default 8 MiB stack.
TEST(HostileKeys, TheLongestListOfNamesAnswersOnADefaultStack)
{
    constexpr int longest = 4095;
    std::string key = "n0";
    for (int i = 1; i < longest; ++i)
        key += "|n" + std::to_string(i);
    ASSERT_EQ(key_syntax::analyse(key).unsafe, nullptr);
    ASSERT_NE(key_syntax::analyse(key + "|n" + std::to_string(longest)).unsafe, nullptr);
    Watchdog watchdog("a list of names");
    const struct {
        const char* name;
        bool matches;
    } cases[] = { { "n0", true }, { "n4094", true }, { "n2000", true }, { "n4095", false }, { "zz", false } };
    onThreadWithStack(8u << 20, [&] {
        LogCapture log(Logger::Level::Warn);
        KeyMatcher matcher = KeyMatcher::create(key);
        for (const auto& row : cases)
            EXPECT_EQ(harness::matches(matcher, row.name), row.matches) << row.name;
        EXPECT_TRUE(log.lines().empty());
    });
}

// Keys that "\c" made look unsafe before: the byte after it is a literal.
TEST(HostileKeys, KeysWithControlEscapesLoadAndMatchTheirLiteral)
{
    std::string parentheses;
    std::string parenthesesName;
    for (int i = 0; i < 500; ++i) {
        parentheses += "\\c(";
        parenthesesName += "(";
    }
    const struct {
        std::string key;
        std::string name;
    } cases[] = {
        { "\\c{100001}", "{100001}" },
        { "a\\c{999999}b", "a{999999}b" },
        { parentheses, parenthesesName },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.key.substr(0, 20));
        LogCapture log(Logger::Level::Warn);
        ConfigCategory config("stage", harness::categoryText({ { row.key, harness::ruleValue("g", "m", "e", "d") } }));
        TolvaneFilter filter("tolvane", config, nullptr, nullptr);
        EXPECT_EQ(filter.getHintTable().count(row.key), 1u);
        EXPECT_TRUE(log.lines().empty());
        KeyMatcher matcher = KeyMatcher::create(row.key);
        EXPECT_TRUE(harness::matches(matcher, row.name));
        EXPECT_FALSE(harness::matches(matcher, row.name + "x"));
        EXPECT_EQ(std::regex_match(row.name, std::regex(row.key)), true);
    }
}

} // namespace
