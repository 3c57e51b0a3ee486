// Match budgets under keys built to loop through empty matches: nested and
// repeated groups that may match nothing, alternations with an empty side,
// back-references to such groups, lookaheads, under counts up to 40. Every
// match must return (the run's timeout catches one that does not). A match
// that was not given up must give std::regex's own answer: it is run only
// then, since the same work within the budget means it finishes too.
#include <fuzzer/FuzzedDataProvider.h>

#include <iterator>
#include <optional>
#include <regex>
#include <string>

#include "fuzz_support.h"
#include "key_matcher.h"
#include "lone_matcher.h"
#include "engine/key_syntax.h"
#include "logger.h"
#include "reference_matcher.h"

namespace {

bool warned = false;

std::string alternatives(FuzzedDataProvider& data, int depth);

std::string quantifier(FuzzedDataProvider& data)
{
    static const char* const fixed[] = { "", "", "?", "*", "+" };
    std::string text;
    switch (data.ConsumeIntegralInRange<int>(0, 7)) {
    case 5:
        text = "{" + std::to_string(data.ConsumeIntegralInRange<int>(0, 40)) + "}";
        break;
    case 6:
        text = "{" + std::to_string(data.ConsumeIntegralInRange<int>(0, 5)) + ",}";
        break;
    case 7: {
        int lowest = data.ConsumeIntegralInRange<int>(0, 20);
        text = "{" + std::to_string(lowest) + "," + std::to_string(lowest + data.ConsumeIntegralInRange<int>(0, 20))
            + "}";
        break;
    }
    default:
        text = fixed[data.ConsumeIntegralInRange<int>(0, 4)];
    }
    if (!text.empty() && data.ConsumeIntegralInRange<int>(0, 3) == 0)
        text += "?";
    return text;
}

std::string atom(FuzzedDataProvider& data, int depth)
{
    static const char* const leaves[] = { "a", "b", ".", "", "()", "(|)", "(?:|)", "(a|)", "(|a)", "\\1", "\\2", "\\3",
        "$", "^", "\\b", "[ab]", "\\c(" };
    static const char* const openers[] = { "(", "(?:", "(?=", "(?!" };
    if (depth < 4 && data.ConsumeBool())
        return openers[data.ConsumeIntegralInRange<int>(0, 3)] + alternatives(data, depth + 1) + ")";
    return leaves[data.ConsumeIntegralInRange<size_t>(0, std::size(leaves) - 1)];
}

std::string sequence(FuzzedDataProvider& data, int depth)
{
    std::string text;
    for (int count = data.ConsumeIntegralInRange<int>(0, 4); count > 0; --count)
        text += atom(data, depth) + quantifier(data);
    return text;
}

std::string alternatives(FuzzedDataProvider& data, int depth)
{
    std::string text = sequence(data, depth);
    for (int more = 0; more < 4 && data.remaining_bytes() > 0 && data.ConsumeIntegralInRange<int>(0, 3) == 0; ++more)
        text += "|" + sequence(data, depth);
    return text;
}

// Past this many states, a key is tried on short names only: the polynomial
// matcher's time grows with the states times the name's length (and a
// lookahead's with their square), which is bounded but would outlast the run's
// timeout under the sanitizers.
constexpr size_t longNameStateLimit = 256;
// The groups are compared on names up to this length: the plain matcher that
// gives std::regex's own groups recurses per character and backtracks.
constexpr size_t captureNameLimit = 64;

// Mostly short names of the keys' own letters; now and then a long one.
std::string takeName(FuzzedDataProvider& data, bool longNames)
{
    std::string name;
    switch (data.ConsumeIntegralInRange<int>(longNames ? 0 : 2, 7)) {
    case 0:
        name.assign(4096, 'a');
        break;
    case 1:
        name.assign(1024, 'a');
        break;
    default:
        for (int length = data.ConsumeIntegralInRange<int>(0, 16); length > 0; --length)
            name += "ab("[data.ConsumeIntegralInRange<int>(0, 2)];
    }
    if (data.ConsumeBool())
        name += 'b';
    return name;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Logger::getLogger()->setMinLevel(Logger::Level::Warn);
    Logger::getLogger()->setSink([](Logger::Level, const std::string&) { warned = true; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    const std::string key = alternatives(data, 0);
    key_syntax::KeySyntax syntax = key_syntax::analyse(key);
    if (syntax.unsafe)
        return 0;
    for (int tries = 0; tries < 3 && data.remaining_bytes() > 0; ++tries) {
        const std::string name = takeName(data, syntax.states <= longNameStateLimit);
        // A matcher per name: a key warns once, and each give-up must show.
        std::optional<KeyMatcher> compiled;
        try {
            compiled.emplace(KeyMatcher::create(key));
        } catch (const KeyMatcher::Refused&) {
            return 0; // refused when the rules load
        }
        KeyMatcher& matcher = *compiled;
        warned = false;
        bool matched = harness::matches(matcher, name);
        if (warned) {
            fuzzing::check(!matched, "a match given up counted as a match");
            continue;
        }
        // The bounded matchers alone, where they answer, answer as the
        // automaton does on every key it runs.
        if (matcher.pattern() && matcher.pattern()->automaton()) {
            KeyMatcher bounded = KeyMatcher::create(key, regex_engine::Engines::StandardOnly);
            bool boundedMatched = harness::matches(bounded, name);
            fuzzing::check(warned || boundedMatched == matched,
                "key '" + key + "' on a name of " + std::to_string(name.size())
                    + " bytes: the automaton and the bounded matchers disagree");
            warned = false;
        }
        // A name the required literals turn away never reaches the library,
        // so nothing says std::regex would finish on it: it is not run.
        if (!syntax.literals.admits(name)) {
            fuzzing::check(!matched, "a name the required literals turn away matched");
            continue;
        }
        // The polynomial form answers for every key but those with a
        // back-reference, whose backtracking finished within its budget.
        // A lookahead costs it the square of a long name: those are left out.
        bool polynomial = matcher.fileable();
        if (polynomial && syntax.lookahead && name.size() > 1024)
            continue;
        auto flags = std::regex::ECMAScript;
        if (polynomial)
            flags = reference::polynomialFlags;
        bool expected = std::regex_match(name, std::regex(key, flags));
        fuzzing::check(matched == expected,
            "key '" + key + "' on a name of " + std::to_string(name.size())
                + " bytes: the matcher and std::regex disagree");
        // What the groups took, on names the plain matcher takes quickly.
        if (!matched || name.size() > captureNameLimit)
            continue;
        regex_engine::Captures groups;
        warned = false;
        bool captured = harness::capture(matcher, name, groups);
        if (warned)
            continue;
        std::smatch results;
        fuzzing::check(captured && std::regex_match(name, results, std::regex(key, std::regex::ECMAScript)),
            "key '" + key + "': a name it matches has no groups");
        fuzzing::check(groups.size() + 1 == results.size(), "key '" + key + "': not as many groups as std::regex");
        for (size_t group = 1; group < results.size(); ++group) {
            regex_engine::Span span = groups[group - 1];
            bool same = span.matched() == results[group].matched
                && (!span.matched()
                    || (span.start == static_cast<size_t>(results.position(group))
                        && span.length == static_cast<size_t>(results.length(group))));
            fuzzing::check(same,
                "key '" + key + "' on '" + name + "': group " + std::to_string(group)
                    + " is not what std::regex captures");
        }
    }
    return 0;
}
