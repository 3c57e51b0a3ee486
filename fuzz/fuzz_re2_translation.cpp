// The RE2 form of rule keys against the library: keys are either raw bytes
// or built from the grammar's edge cases (key_generator.h) under groups,
// alternations and quantifiers. The translation must never fail on any key;
// where it gives a pattern and the library compiles the key, RE2's full
// match, and the lazy DFA of the key's tree wherever one is made and
// answers, must give the library's answer on every name tried; where the
// translation says leftmost-first groups are the grammar's, each group that
// RE2, and the one-pass machine where the key is one-pass, find must be what
// the library's match results hold. Keys are at most
// maxKeyLength bytes and names maxNameLength, and the library's match is
// given up past stepLimit steps, so no case outlasts the run's timeout.
#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <re2/re2.h>
#include <regex>
#include <string>
#include <vector>

#include "dfa_of.h"
#include "engine/key_syntax.h"
#include "engine/nfa.h"
#include "engine/one_pass.h"
#include "engine/re2_translation.h"
#include "fuzz_support.h"
#include "key_generator.h"
#include "step_counter.h"

namespace {

constexpr size_t maxKeyLength = 64;
constexpr size_t maxNameLength = 12;
constexpr size_t stepLimit = 1000000;

std::string alternatives(FuzzedDataProvider& data, int depth);

std::string atom(FuzzedDataProvider& data, int depth)
{
    static const char* const openers[] = { "(", "(?:" };
    const auto& edges = harness::edgeAtoms();
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        if (depth < 4)
            return openers[data.ConsumeBool()] + alternatives(data, depth + 1) + ")";
        [[fallthrough]];
    case 1:
        return std::string(1, "ab1_A -"[data.ConsumeIntegralInRange<int>(0, 6)]);
    default:
        return edges[data.ConsumeIntegralInRange<size_t>(0, edges.size() - 1)];
    }
}

std::string sequence(FuzzedDataProvider& data, int depth)
{
    static const char* const plain[] = { "", "", "", "*", "+", "?", "*?" };
    const auto& edges = harness::edgeQuantifiers();
    std::string text;
    for (int count = data.ConsumeIntegralInRange<int>(0, 4); count > 0; --count) {
        text += atom(data, depth);
        if (data.ConsumeIntegralInRange<int>(0, 3) == 0)
            text += edges[data.ConsumeIntegralInRange<size_t>(0, edges.size() - 1)];
        else
            text += plain[data.ConsumeIntegralInRange<int>(0, 6)];
    }
    return text;
}

std::string alternatives(FuzzedDataProvider& data, int depth)
{
    std::string text = sequence(data, depth);
    for (int more = 0; more < 3 && data.ConsumeIntegralInRange<int>(0, 3) == 0; ++more)
        text += "|" + sequence(data, depth);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    std::string key = data.ConsumeBool() ? data.ConsumeRandomLengthString(maxKeyLength) : alternatives(data, 0);
    if (key.size() > maxKeyLength)
        return 0;
    std::optional<re2_translation::Translation> translation = re2_translation::compile(key);
    if (!translation)
        return 0;
    const std::string& pattern = translation->automaton->pattern();
    // The library's compile is trusted only where the filter trusts it.
    if (key_syntax::analyse(key).unsafe)
        return 0;
    std::optional<std::regex> library;
    try {
        library.emplace(key, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        return 0;
    }
    const RE2& re2 = *translation->automaton;
    std::optional<harness::LoneDfa> dfa = harness::dfaOf(key);
    std::optional<RE2> groups;
    std::optional<one_pass::OnePass> onePass;
    if (library->mark_count() > 0 && re2_translation::groupsAgree(translation->tree)) {
        groups.emplace(re2_translation::groupsPattern(translation->tree), re2_translation::options());
        if (std::optional<nfa::Nfa> withGroups = nfa::Nfa::build(translation->tree, 0, nfa::Nfa::Groups::Kept))
            onePass = one_pass::OnePass::build(*withGroups, library->mark_count());
    }
    std::vector<re2::StringPiece> found(library->mark_count() + 1);
    for (int tries = 0; tries < 4 && data.remaining_bytes() > 0; ++tries) {
        const std::string name = data.ConsumeRandomLengthString(maxNameLength);
        std::optional<bool> expected = step_counter::matchWithin(*library, name, stepLimit);
        if (!expected)
            continue;
        fuzzing::check(RE2::FullMatch(name, re2) == *expected,
            "key '" + key + "' as '" + pattern + "' on a name of " + std::to_string(name.size())
                + " bytes: RE2 and std::regex disagree");
        std::optional<bool> byDfa = dfa ? dfa->fullMatch(name) : std::nullopt;
        fuzzing::check(!byDfa || *byDfa == *expected,
            "key '" + key + "' on a name of " + std::to_string(name.size())
                + " bytes: its DFA and std::regex disagree");
        one_pass::OnePass::Slots slots;
        regex_engine::WorkBudget work;
        bool byOnePass = onePass && onePass->search(name, work, slots) == one_pass::OnePass::Outcome::Match;
        fuzzing::check(!onePass || byOnePass == *expected,
            "key '" + key + "' on a name of " + std::to_string(name.size())
                + " bytes: its one-pass machine and std::regex disagree");
        if (!groups || !*expected)
            continue;
        fuzzing::check(groups->ok(), "key '" + key + "': its pattern for groups does not compile");
        fuzzing::check(
            groups->Match(name, 0, name.size(), RE2::ANCHOR_BOTH, found.data(), static_cast<int>(found.size())),
            "key '" + key + "': RE2's pattern for groups does not match a name the key matches");
        std::smatch results;
        std::regex_match(name, results, *library);
        for (size_t group = 1; group < found.size(); ++group) {
            bool same = results[group].matched
                ? found[group].data() && found[group].data() - name.data() == results.position(group)
                    && found[group].size() == static_cast<size_t>(results.length(group))
                : !found[group].data();
            fuzzing::check(same,
                "key '" + key + "' on a name of " + std::to_string(name.size()) + " bytes: group "
                    + std::to_string(group) + " is not what std::regex captures");
            if (!onePass)
                continue;
            size_t start = slots[2 * group - 2], end = slots[2 * group - 1];
            bool took = start != one_pass::OnePass::npos && end != one_pass::OnePass::npos;
            same = results[group].matched ? took && start == static_cast<size_t>(results.position(group))
                    && end - start == static_cast<size_t>(results.length(group))
                                          : !took;
            fuzzing::check(same,
                "key '" + key + "' on a name of " + std::to_string(name.size())
                    + " bytes: the one-pass machine's group " + std::to_string(group)
                    + " is not what std::regex captures");
        }
    }
    return 0;
}
