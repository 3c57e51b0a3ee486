// The plugin's matching (the match cache and the key index, through
// CompiledRules::firstMatch) on names never seen before, beside a reference
// engine in the same run: the same keys in one RE2::Set anchored at both
// ends, their RE2 form the plugin's own translation, and the plain names in a
// hash table, giving the same first key in table order. Key sets: the
// bench's rules (1,000 and 100,000), and 1,000 and 20,000 keys that no
// opening files. bench.sh prints each plugin / reference ratio.
#include <benchmark/benchmark.h>

#include <climits>
#include <memory>
#include <re2/re2.h>
#include <re2/set.h>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiled_rules.h"
#include "config_category.h"
#include "engine/re2_translation.h"
#include "logger.h"
#include "workload.h"

namespace {

using workload::Rule;

// A key set and the names tried on it.
struct KeySet {
    const char* what;
    std::vector<Rule> rules;
    std::string (*name)(uint64_t serial);
};

std::vector<Rule> unfiledRules(int count)
{
    std::vector<Rule> rules;
    for (int k = 0; k < count; ++k)
        rules.push_back(
            { "[a-z]{1,3}" + std::to_string(k) + "[x-z]?", workload::ruleValue("plant" + std::to_string(k % 7)) });
    return rules;
}

// A quarter of them match one of the keys, as BM_UnfiledKeys's names do.
template <int count> std::string unfiledName(uint64_t n)
{
    return std::string(n % 4 ? "meter" : "ab") + std::to_string(n % count) + (n % 4 ? "w" + std::to_string(n) : "y");
}

template <int count> std::string benchName(uint64_t n) { return workload::uniqueName(count, n); }

const KeySet& keySet(int64_t which)
{
    static const KeySet sets[] = {
        { "the bench's 1,000 rules", workload::makeRules(1000), benchName<1000> },
        { "1,000 keys no opening files", unfiledRules(1000), unfiledName<1000> },
        { "20,000 keys no opening files", unfiledRules(20000), unfiledName<20000> },
        { "the bench's 100,000 rules", workload::makeRules(100000), benchName<100000> },
    };
    return sets[which];
}

// Names made before the clock starts: enough that none comes twice.
constexpr size_t namesMade = size_t(1) << 20;

std::vector<std::string> makeNames(const KeySet& set)
{
    std::vector<std::string> names;
    names.reserve(namesMade);
    for (uint64_t n = 0; n < namesMade; ++n)
        names.push_back(set.name(n));
    return names;
}

struct Loaded {
    explicit Loaded(const KeySet& set)
        : config("tolvane-bench", workload::categoryText(set.rules, true))
    {
        Logger::getLogger()->setMinLevel(Logger::Level::Error);
        rules.load(config, "tolvane-bench");
    }
    ConfigCategory config;
    CompiledRules rules;
};

// The reference: plain keys by their text, the others in one RE2::Set, each
// key known by its position in the plugin's try order.
class ReferenceEngine {
public:
    explicit ReferenceEngine(const CompiledRules& rules)
        : m_set(options(), RE2::ANCHOR_BOTH)
    {
        for (int32_t position = 0; position < static_cast<int32_t>(rules.size()); ++position) {
            const std::string& key = rules.key(position);
            if (rules.plainName(position)) {
                m_plain.emplace(key, position);
                continue;
            }
            std::optional<std::string> pattern = re2_translation::translate(key);
            if (!pattern || m_set.Add(*pattern, nullptr) < 0) {
                m_ok = false;
                return;
            }
            m_positions.push_back(position);
        }
        m_ok = m_set.Compile();
    }
    bool ok() const { return m_ok; }

    int32_t firstMatch(const std::string& name)
    {
        int32_t first = INT32_MAX;
        auto plain = m_plain.find(name);
        if (plain != m_plain.end())
            first = plain->second;
        if (m_set.Match(name, &m_hits)) {
            for (int hit : m_hits)
                first = std::min(first, m_positions[static_cast<size_t>(hit)]);
        }
        return first == INT32_MAX ? CompiledRules::noMatch : first;
    }

private:
    // Room enough for 20,000 keys in one set, as the plugin's own set once had.
    static RE2::Options options()
    {
        RE2::Options options = re2_translation::options();
        options.set_max_mem(int64_t(1) << 30);
        return options;
    }

    RE2::Set m_set;
    std::unordered_map<std::string, int32_t> m_plain;
    std::vector<int32_t> m_positions; // by the set's index
    std::vector<int> m_hits;
    bool m_ok = true;
};

// range(0): the key set; range(1): 0 the plugin, 1 the reference.
void BM_UnseenMatch(benchmark::State& state)
{
    const KeySet& set = keySet(state.range(0));
    bool reference = state.range(1) == 1;
    Loaded loaded(set);
    static std::vector<std::string> names;
    static int64_t namesFor = -1;
    if (namesFor != state.range(0)) {
        names = makeNames(set);
        namesFor = state.range(0);
    }
    std::unique_ptr<ReferenceEngine> engine;
    if (reference) {
        engine = std::make_unique<ReferenceEngine>(loaded.rules);
        if (!engine->ok()) {
            state.SkipWithError("RE2::Set cannot hold these keys");
            return;
        }
        // The reference gives the plugin's answers.
        Loaded check(set);
        for (size_t i = 0; i < 2000; ++i) {
            if (engine->firstMatch(names[i]) != check.rules.firstMatch(names[i])) {
                state.SkipWithError(("the reference disagrees on '" + names[i] + "'").c_str());
                return;
            }
        }
    }
    size_t at = 0;
    for (auto _ : state) {
        if (at == names.size()) {
            // Every name has been seen: start again on fresh rules.
            state.PauseTiming();
            loaded.rules.load(loaded.config, "tolvane-bench");
            at = 0;
            state.ResumeTiming();
        }
        const std::string& name = names[at++];
        benchmark::DoNotOptimize(reference ? engine->firstMatch(name) : loaded.rules.firstMatch(name));
    }
    if (!reference) {
        state.counters["state_clears"] = static_cast<double>(loaded.rules.memory().stateClears());
        state.counters["state_MiB"] = static_cast<double>(loaded.rules.memory().stateBytes()) / (1 << 20);
    }
    state.SetLabel(std::string(set.what) + (reference ? ", RE2::Set" : ", the plugin"));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_UnseenMatch)->ArgsProduct({ { 0, 1, 2 }, { 0, 1 } })->Args({ 3, 0 });

} // namespace
