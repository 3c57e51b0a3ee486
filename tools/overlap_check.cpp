#include "overlap_check.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "engine/regex_engine.h"

namespace tolvane_run {

namespace {

using regex_engine::CommonName;
using Proof = CommonName::Proof;

// What the walk for one pair may take: a few milliseconds at most, far more
// than keys of the usual kind need, whose pairs share few states.
constexpr uint64_t stepsPerPair = 200000;
// Keys only the standard library runs are named in the counts up to this many.
constexpr size_t namedUnproved = 5;
// At most this many pairs are walked, a few seconds' worth: keys that share
// no opening at all (".*x", "[a-z]+y") may each be paired with every other,
// and past this the check counts the rest as not proved rather than hold the
// operator for minutes.
constexpr size_t maxPairsWalked = 50000;

struct Key {
    int32_t position;
    const regex_engine::Pattern* pattern; // null for a plain name
    std::optional<std::vector<std::string>> openings; // none: no DFA runs it
    std::string shortest; // the shortest name it matches, where known
};

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Why a key the DFA runs matches no name, from what its text holds.
std::string whyNoName(const std::string& key)
{
    size_t caret = key.find('^');
    size_t dollar = key.find('$');
    if (caret != std::string::npos && caret > 0 && key[caret - 1] != '|' && key[caret - 1] != '(')
        return "its '^' stands for the start of the name, and the key asks for bytes before it";
    if (dollar != std::string::npos && dollar + 1 < key.size() && key[dollar + 1] != '|' && key[dollar + 1] != ')')
        return "its '$' stands for the end of the name, and the key asks for bytes after it";
    if (key.find("(?=") != std::string::npos || key.find("(?!") != std::string::npos)
        return "its lookahead at the end looks past the end of the name, where there is nothing";
    if (key.find("[]") != std::string::npos)
        return "'[]' is a class of no character";
    return "no name holds all that it asks for";
}

std::string overlapText(CompiledRules& rules, const Key& a, const Key& b, const std::string& witness, bool proved)
{
    const std::string& first = rules.key(a.position);
    const std::string& second = rules.key(b.position);
    int32_t applies = rules.firstMatch(witness);
    std::string applied = applies == CompiledRules::noMatch ? std::string("no key to it")
        : applies == a.position || applies == b.position
        ? quoted(rules.key(applies)) + " to it, the first of the two it tries"
        : quoted(rules.key(applies)) + " to it, a key it tries before both";
    return "rule keys " + quoted(first) + " and " + quoted(second) + " both match the name " + quoted(witness)
        + (proved ? "" : " (found by trying names, one of them running on the standard library alone)")
        + ", and the filter applies " + applied
        + "; which of two keys applies to a name both match depends on the order the filter tries them in, "
          "so rewrite one of them to leave out the other's names (--check prints that order, --explain the keys "
          "that match a name)";
}

} // namespace

OverlapCounts checkOverlaps(CompiledRules& rules, std::vector<std::string>& mistakes)
{
    OverlapCounts counts;
    counts.keys = rules.size();
    std::vector<Key> automata;
    std::vector<Key> library;
    std::vector<std::string> names; // to try the library's keys on
    for (int32_t position = 0; position < static_cast<int32_t>(rules.size()); ++position) {
        const regex_engine::Pattern* pattern = rules.pattern(position);
        if (!pattern) {
            names.push_back(rules.key(position));
            continue;
        }
        Key key { position, pattern, regex_engine::openings(*pattern), {} };
        if (!key.openings) {
            library.push_back(std::move(key));
            continue;
        }
        CommonName itself = regex_engine::commonName(*pattern, *pattern, stepsPerPair);
        if (itself.proof == Proof::Disjoint) {
            mistakes.push_back("rule key " + quoted(rules.key(position)) + " matches no asset name: "
                + whyNoName(rules.key(position)) + "; write the name or pattern it was meant for");
            continue;
        }
        if (itself.proof == Proof::Witness) {
            key.shortest = itself.name;
            names.push_back(itself.name);
        }
        automata.push_back(std::move(key));
    }

    // Two keys may share a name only where an opening of one begins an
    // opening of the other.
    std::unordered_map<std::string, std::vector<size_t>> byOpening;
    for (size_t i = 0; i < automata.size(); ++i) {
        for (const std::string& opening : *automata[i].openings)
            byOpening[opening].push_back(i);
    }
    std::unordered_set<uint64_t> candidates;
    size_t unwalked = 0; // at least this many more pairs, past the bound
    for (size_t i = 0; i < automata.size(); ++i) {
        for (const std::string& opening : *automata[i].openings) {
            for (size_t length = 0; length <= opening.size(); ++length) {
                auto found = byOpening.find(opening.substr(0, length));
                if (found == byOpening.end())
                    continue;
                for (size_t j : found->second) {
                    uint64_t pair = uint64_t(std::min(i, j)) << 32 | std::max(i, j);
                    if (j == i || candidates.count(pair))
                        continue;
                    if (candidates.size() < maxPairsWalked)
                        candidates.insert(pair);
                    else
                        ++unwalked;
                }
            }
        }
    }
    size_t pairs = automata.size() * (automata.size() - (automata.empty() ? 0 : 1)) / 2;
    unwalked = std::min(unwalked, pairs - candidates.size());
    counts.pairsApart = pairs - candidates.size() - unwalked;
    counts.notProved += unwalked;
    if (unwalked > 0)
        mistakes.push_back("the keys were checked against one another for " + std::to_string(maxPairsWalked)
            + " pairs that their openings do not set apart, and at least " + std::to_string(unwalked)
            + " more were left unwalked: keys whose matches may begin with any of several bytes ('.*x', "
              "'[a-z]+y') each pair with every other; begin them with a text of their own where they can");
    std::vector<uint64_t> ordered(candidates.begin(), candidates.end());
    std::sort(ordered.begin(), ordered.end());
    size_t overlapsFound = 0;
    for (uint64_t pair : ordered) {
        const Key& a = automata[pair >> 32];
        const Key& b = automata[pair & 0xffffffffu];
        CommonName common = regex_engine::commonName(*a.pattern, *b.pattern, stepsPerPair);
        if (common.proof == Proof::Disjoint) {
            ++counts.provedDisjoint;
        } else if (common.proof == Proof::NotProved) {
            ++counts.notProved;
        } else {
            ++counts.overlapping;
            names.push_back(common.name);
            if (++overlapsFound <= listedOverlaps)
                mistakes.push_back(overlapText(rules, a, b, common.name, true));
        }
    }

    // The keys no DFA runs, tried on every name found.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<std::string> unproved;
    for (const Key& key : library) {
        size_t others = automata.size() + library.size() - 1;
        bool found = false;
        for (const std::string& name : names) {
            if (!rules.matches(key.position, name))
                continue;
            std::vector<int32_t> matching = rules.everyMatch(name);
            for (int32_t other : matching) {
                if (other == key.position || rules.plainName(other))
                    continue;
                // A name both match proves the pair's overlap; only their
                // other pairs stay unproved.
                found = true;
                ++counts.overlapping;
                --others;
                Key otherKey { other, rules.pattern(other), {}, {} };
                bool first = other < key.position;
                if (++overlapsFound <= listedOverlaps)
                    mistakes.push_back(overlapText(rules, first ? otherKey : key, first ? key : otherKey, name, false));
            }
            if (found)
                break;
        }
        counts.notProved += others;
        if (!found)
            unproved.push_back(rules.key(key.position));
    }
    if (overlapsFound > listedOverlaps)
        mistakes.push_back(std::to_string(overlapsFound - listedOverlaps)
            + " more pairs of rule keys share names, besides those named above");
    if (!unproved.empty()) {
        std::string names;
        for (size_t i = 0; i < unproved.size() && i < namedUnproved; ++i)
            names += (i ? ", " : "") + quoted(unproved[i]);
        if (unproved.size() > namedUnproved)
            names += " and " + std::to_string(unproved.size() - namedUnproved) + " more";
        counts.unprovedKeys = names;
    }
    return counts;
}

std::string describe(const OverlapCounts& counts)
{
    std::string text = "keys against one another: " + std::to_string(counts.keys) + " keys; "
        + std::to_string(counts.pairsApart) + " pairs set apart by their openings, "
        + std::to_string(counts.provedDisjoint) + " proved to share no name, " + std::to_string(counts.overlapping)
        + " sharing a name, " + std::to_string(counts.notProved) + " not proved";
    if (!counts.unprovedKeys.empty())
        text += " (the standard library alone runs " + counts.unprovedKeys
            + ", whose overlaps are tried on the names found, not proved)";
    return text;
}

} // namespace tolvane_run
