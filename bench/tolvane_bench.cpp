// Throughput of the reading pass: the floor of hinting one reading, many
// rules with asset names already seen and with ever-new ones, the naive pass
// (every key compiled for every reading) as the baseline, the disabled
// filter, and the peak memory a stream of distinct asset names costs; and
// the time one rule takes to load, for the keys that cost the most, and one
// configuration of many pattern keys takes.
//
// Filters, rules and readings are built outside the timed loop: readings
// are made a few batches ahead while the clock is paused (the disabled
// filter passes sets on untouched, so its case hands the same sets in again
// instead). The output stage keeps the sets it receives; they are destroyed,
// and a live asset tracker is drained, while the clock is paused, so the
// figures are the pass's own and memory stays flat.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "asset_tracker.h"
#include "category_document.h"
#include "config_category.h"
#include "key_matcher.h"
#include "logger.h"
#include "lone_matcher.h"
#include "reading.h"
#include "reading_set.h"
#include "reference_matcher.h"
#include "tolvane.h"
#include "workload.h"

namespace {

constexpr size_t batchSize = 100;
// Batches built per pause of the clock: few enough to be still in cache when
// the pass gets them, as fresh readings from a device are; enough that
// pausing the clock (a few system calls) costs next to nothing per reading.
constexpr size_t batchesAhead = 4;

// ---------------------------------------------------------------- workload

using namespace workload;

// ----------------------------------------------------------------- drivers

// The downstream stage: keeps each set until destroyHeld(), so that freeing
// the readings, which is no part of the pass, can be left out of the timing;
// counts hinted readings only when asked to, outside the timed loop.
struct Downstream {
    bool counting = false;
    size_t readings = 0;
    size_t hinted = 0;
    std::vector<std::unique_ptr<ReadingSet>> held;

    static void receive(OUTPUT_HANDLE* handle, ReadingSet* set)
    {
        auto* self = static_cast<Downstream*>(handle);
        self->held.emplace_back(set);
        if (self->counting) {
            for (const Reading* reading : set->getAllReadings()) {
                ++self->readings;
                const auto& datapoints = reading->getReadingData();
                self->hinted += !datapoints.empty() && datapoints.back()->getName() == "Tolvane";
            }
        }
    }

    void destroyHeld() { held.clear(); }
};

// A filter over the given rules with a live tracker, as the plugin builds it.
struct Stage {
    Stage(const std::vector<Rule>& rules, bool enabled)
        : config("tolvane-bench", categoryText(rules, enabled))
        , filter("tolvane-bench", config, &downstream, Downstream::receive)
    {
    }

    // The share of `names` that the filter hints, found by running them once.
    double hintedShare(const std::vector<std::string>& names)
    {
        downstream.counting = true;
        std::vector<Reading*> readings;
        for (size_t i = 0; i < names.size(); ++i)
            readings.push_back(makeReading(names[i], static_cast<unsigned>(i)));
        filter.ingest(new ReadingSet(&readings));
        tracker.takeTuples();
        double share = downstream.readings ? static_cast<double>(downstream.hinted) / downstream.readings : 0;
        downstream = Downstream();
        return share;
    }

    AssetTracker tracker;
    std::vector<AssetTrackingTuple> drained; // swapped with the tracker's storage
    Downstream downstream;
    ConfigCategory config;
    TolvaneFilter filter;
};

// Reading sets built ahead of the timed loop, handed out one per iteration.
class Batches {
public:
    explicit Batches(std::function<std::string()> nextName, size_t ahead = batchesAhead)
        : m_nextName(std::move(nextName))
        , m_ahead(ahead)
    {
    }
    ~Batches()
    {
        for (size_t i = m_taken; i < m_sets.size(); ++i)
            delete m_sets[i];
    }

    bool empty() const { return m_taken == m_sets.size(); }
    void refill()
    {
        m_sets.clear();
        m_taken = 0;
        for (size_t b = 0; b < m_ahead; ++b) {
            std::vector<Reading*> readings;
            readings.reserve(batchSize);
            for (size_t i = 0; i < batchSize; ++i)
                readings.push_back(makeReading(m_nextName(), m_serial++));
            m_sets.push_back(new ReadingSet(&readings));
        }
    }
    ReadingSet* take() { return m_sets[m_taken++]; }
    // Hands out again the sets a pass passed on unchanged, instead of
    // building new ones.
    void takeBack(Downstream& downstream)
    {
        m_sets.clear();
        m_taken = 0;
        for (auto& set : downstream.held)
            m_sets.push_back(set.release());
        downstream.held.clear();
    }

private:
    std::function<std::string()> m_nextName;
    size_t m_ahead;
    std::vector<ReadingSet*> m_sets;
    size_t m_taken = 0;
    unsigned m_serial = 0;
};

void quietLogger()
{
    Logger::getLogger()->setMinLevel(Logger::Level::Info);
    Logger::getLogger()->setSink([](Logger::Level, const std::string&) {});
}

// The timed work of the plugin's cases, kept out of line so a profiler can
// count exactly it (valgrind --toggle-collect='*ingestBatch*').
[[gnu::noinline]] void ingestBatch(TolvaneFilter& filter, ReadingSet* set) { filter.ingest(set); }

// Runs `pass` on one prebuilt batch per iteration; the sets passed on are
// destroyed, the tracker is drained and the next batches are built while the
// clock is paused.
template <typename Pass> void runBatches(benchmark::State& state, Stage& stage, Batches& batches, Pass pass)
{
    for (auto _ : state) {
        if (batches.empty()) {
            state.PauseTiming();
            stage.downstream.destroyHeld();
            stage.tracker.takeTuples(stage.drained);
            batches.refill();
            state.ResumeTiming();
        }
        pass(batches.take());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batchSize));
}

// -------------------------------------------------------------- benchmarks

void BM_OneRule(benchmark::State& state)
{
    quietLogger();
    Stage stage({ { "meter-00000", ruleValue("plant0") } }, true);
    Batches batches([] { return std::string("meter-00000"); });
    runBatches(state, stage, batches, [&](ReadingSet* set) { ingestBatch(stage.filter, set); });
}
BENCHMARK(BM_OneRule);

// Names cycling through range(1) distinct ones: 10,000, which the match
// cache holds, or 60,000 and 200,000, past its bound, where the names it
// holds give way one at a time to those it stores.
void BM_ManyRules(benchmark::State& state)
{
    quietLogger();
    int ruleCount = static_cast<int>(state.range(0));
    std::vector<std::string> names = makeNames(ruleCount, static_cast<int>(state.range(1)));
    Stage stage(makeRules(ruleCount), true);
    state.counters["hinted_share"] = stage.hintedShare(names);
    size_t next = 0;
    Batches batches([&] { return names[next++ % names.size()]; });
    runBatches(state, stage, batches, [&](ReadingSet* set) { ingestBatch(stage.filter, set); });
}
BENCHMARK(BM_ManyRules)->Args({ 1000, 10000 })->Args({ 1000, 60000 })->Args({ 1000, 200000 });

// Keys with no known first byte and no run of four known bytes, which no
// filing can narrow: `range` of them, tried on names never seen before, a
// quarter of which match one of them.
void BM_UnfiledKeys(benchmark::State& state)
{
    quietLogger();
    int count = static_cast<int>(state.range(0));
    std::vector<Rule> rules;
    for (int k = 0; k < count; ++k)
        rules.push_back({ "[a-z]{1,3}" + std::to_string(k) + "[x-z]?", ruleValue("plant" + std::to_string(k % 7)) });
    Stage stage(rules, true);
    uint64_t serial = 0;
    Batches batches([&] {
        uint64_t n = serial++;
        return std::string(n % 4 ? "meter" : "ab") + std::to_string(n % count)
            + (n % 4 ? "w" + std::to_string(n) : "y");
    });
    runBatches(state, stage, batches, [&](ReadingSet* set) { ingestBatch(stage.filter, set); });
}
BENCHMARK(BM_UnfiledKeys)->Arg(1000);

// One key with three groups, its values taking them (range 0 = 1) or not
// (0: the same cut fields, from a macro), on names repeated from a thousand
// (range 1 = 1) or never seen before (0).
void BM_Captures(benchmark::State& state)
{
    quietLogger();
    bool capturing = state.range(0) == 1;
    bool repeated = state.range(1) == 1;
    const std::string key = "([a-z0-9]+)\\.(line[0-9]+)\\.(.+)";
    std::string rule = capturing
        ? R"({"group": "$1", "messageType": "DDATA", "edgeNode": "$2", "device": "$3"})"
        : R"({"group": "${ASSET}", "messageType": "DDATA", "edgeNode": "${ASSET}", "device": "${ASSET}"})";
    Stage stage({ { key, rule } }, true);
    uint64_t serial = 0;
    Batches batches([&] {
        uint64_t n = repeated ? serial++ % 1000 : serial++;
        return "plant" + std::to_string(n % 7) + ".line" + std::to_string(n % 13) + ".pump" + std::to_string(n);
    });
    state.SetLabel(std::string(capturing ? "captures" : "macros") + (repeated ? ", repeated names" : ", unseen names"));
    runBatches(state, stage, batches, [&](ReadingSet* set) { ingestBatch(stage.filter, set); });
}
BENCHMARK(BM_Captures)->ArgsProduct({ { 0, 1 }, { 0, 1 } });

void BM_ManyRulesUnique(benchmark::State& state)
{
    quietLogger();
    int ruleCount = static_cast<int>(state.range(0));
    Stage stage(makeRules(ruleCount), true);
    uint64_t serial = 0;
    std::vector<std::string> sample;
    for (int i = 0; i < 4000; ++i)
        sample.push_back(uniqueName(ruleCount, serial++));
    state.counters["hinted_share"] = stage.hintedShare(sample);
    Batches batches([&] { return uniqueName(ruleCount, serial++); });
    runBatches(state, stage, batches, [&](ReadingSet* set) { ingestBatch(stage.filter, set); });
}
BENCHMARK(BM_ManyRulesUnique)->Arg(1000)->Arg(100000);

// Names never seen before, of `range` bytes: the workload's names, each with
// a device's long serial in front. Past 256 bytes a name is tried against
// every key filed under a run, where most are turned away by their
// literals.
void BM_LongUnseenNames(benchmark::State& state)
{
    quietLogger();
    const int ruleCount = 1000;
    Stage stage(makeRules(ruleCount), true);
    uint64_t serial = 0;
    const size_t length = static_cast<size_t>(state.range(0));
    auto name = [&] {
        std::string text = uniqueName(ruleCount, serial++);
        return std::string(length > text.size() ? length - text.size() : 0, 's') + text;
    };
    Batches batches(name);
    runBatches(state, stage, batches, [&](ReadingSet* set) { ingestBatch(stage.filter, set); });
}
BENCHMARK(BM_LongUnseenNames)->Arg(1024);

// Two long asset names in turn, one hinted and one not, under a key the
// index runs its matcher for: each reading after the first two is answered
// by the match cache, at the cost of hashing and comparing its name.
void BM_LongNames(benchmark::State& state)
{
    quietLogger();
    size_t length = static_cast<size_t>(state.range(0));
    const std::string names[] = { std::string(length - 5, 'm') + "-temp", std::string(length - 5, 'm') + "-tamp" };
    Stage stage(
        { { "m+-temp", R"({"group":"plant0","messageType":"DDATA","edgeNode":"gateway1","device":"d"})" } }, true);
    size_t next = 0;
    Batches batches([&] { return names[next++ % 2]; });
    runBatches(state, stage, batches, [&](ReadingSet* set) { ingestBatch(stage.filter, set); });
}
BENCHMARK(BM_LongNames)->Arg(4096)->Arg(65536);

// The straightforward pass: every key compiled and tried for every reading,
// in the table's order, until the first match.
[[gnu::noinline]] void referencePass(TolvaneFilter& filter, Downstream& downstream, ReadingSet* set)
{
    std::vector<Reading*> out;
    for (Reading* reading : *set->getAllReadingsPtr()) {
        // A matcher of its own per reading: the keys up to the winner are
        // compiled again for each one.
        reference::ReferenceMatcher walk(filter.getHintTable());
        if (const HintTable::value_type* winner = walk.winner(reading->getAssetName())) {
            std::string text = filter.buildTolvane(winner->second, reading);
            reading->addDatapoint(new Datapoint("Tolvane", DatapointValue(text)));
        }
        out.push_back(reading);
    }
    set->getAllReadingsPtr()->clear();
    delete set;
    Downstream::receive(&downstream, new ReadingSet(&out));
}

void BM_Reference(benchmark::State& state)
{
    quietLogger();
    int ruleCount = static_cast<int>(state.range(0));
    std::vector<std::string> names = makeNames(ruleCount, ruleCount * 10);
    Stage stage(makeRules(ruleCount), true);
    state.counters["hinted_share"] = stage.hintedShare(names);
    size_t next = 0;
    Batches batches([&] { return names[next++ % names.size()]; });
    runBatches(state, stage, batches, [&](ReadingSet* set) { referencePass(stage.filter, stage.downstream, set); });
}
BENCHMARK(BM_Reference)->Arg(100);

// Sets handed in between two pauses of the clock when the sets passed on are
// handed in again: a pause costs about a hundred disabled passes over a set,
// so a thousand keep it below a tenth of the figure. The disabled pass reads
// none of their readings, so they need not fit in cache.
constexpr size_t recycledBatches = 1000;

// The disabled filter passes each set on as it came, so the sets it passed
// on are handed in again: building fresh readings for a pass that does not
// look at them cost several hundred times the timed work.
void BM_Disabled(benchmark::State& state)
{
    quietLogger();
    Stage stage(makeRules(1000), false);
    std::vector<std::string> names = makeNames(1000, 10000);
    size_t next = 0;
    Batches batches([&] { return names[next++ % names.size()]; }, recycledBatches);
    batches.refill();
    for (auto _ : state) {
        if (batches.empty()) {
            state.PauseTiming();
            batches.takeBack(stage.downstream);
            state.ResumeTiming();
        }
        ingestBatch(stage.filter, batches.take());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batchSize));
}
BENCHMARK(BM_Disabled);

// ------------------------------------------------------------------ memory

size_t peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::stoul(line.substr(6));
    }
    return 0;
}

// Starts a fresh peak: memory freed by earlier cases goes back to the system
// first, so this case cannot reuse it unseen.
// Returns false when the kernel refuses the reset.
bool resetPeakResidentKiB(size_t& now)
{
    malloc_trim(0);
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.close();
    now = peakResidentKiB();
    return static_cast<bool>(reset) && now != 0;
}

// Streams `count` distinct asset names through the 1,000-rule filter and
// reports how far the process's peak resident memory rose meanwhile.
void BM_NameMemory(benchmark::State& state)
{
    quietLogger();
    const int ruleCount = 1000;
    const uint64_t count = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        Stage stage(makeRules(ruleCount), true);
        size_t before = 0;
        if (!resetPeakResidentKiB(before)) {
            state.SkipWithError("the peak resident size cannot be reset (/proc/self/clear_refs)");
            break;
        }
        uint64_t serial = 0;
        std::vector<Reading*> readings;
        while (serial < count) {
            readings.clear();
            for (size_t i = 0; i < batchSize && serial < count; ++i, ++serial)
                readings.push_back(makeReading(uniqueName(ruleCount, serial), static_cast<unsigned>(serial)));
            stage.filter.ingest(new ReadingSet(&readings));
            stage.downstream.destroyHeld();
            stage.tracker.takeTuples(stage.drained);
        }
        state.counters["peak_growth_KiB"] = static_cast<double>(peakResidentKiB() - before);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_NameMemory)->Arg(10000)->Arg(1000000)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ key shapes

// One key's matcher on one name, per key shape: what each matcher and its
// budget cost. The name is all 'a' but a final 'b', so no key's literals
// turn it away at once. Keys that loop through empty matches, or run a
// lookahead under a repetition, are given up within their budget: their
// figure is the price of that bound.
const char* const keyShapes[] = {
    "pump1", // plain: equality
    "a*b", // polynomial, answered by the first try on short names
    "(?:|){40}a*b", // empty loop: the first try gives up, the polynomial matcher answers
    "(a*)*b", "(|a)+$",
    "(?=.*b).*", // a lookahead, linear
    "(?:(?!.*x).)*", // a lookahead under a repetition: quadratic, given up
    "(a)\\1*b", // back-reference
    "()(?:\\1?){40}", // back-reference to an empty group: given up
};

void BM_KeyShape(benchmark::State& state)
{
    quietLogger();
    const std::string key = keyShapes[state.range(0)];
    std::string name(static_cast<size_t>(state.range(1)) - 1, 'a');
    name += 'b';
    KeyMatcher matcher = KeyMatcher::create(key);
    for (auto _ : state)
        benchmark::DoNotOptimize(harness::matches(matcher, name));
    state.SetLabel(key);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_KeyShape)
    ->ArgsProduct({ benchmark::CreateDenseRange(0, std::size(keyShapes) - 1, 1), { 64, 4096 } })
    ->Unit(benchmark::kMicrosecond);

// ------------------------------------------------------- the work ceiling

// One match that runs into the matcher's ceiling on the work of a match: the
// longest any reading waits for one key. The keys are a hundred lookaheads on
// a mebibyte of name, and a repetition per character on two.
const std::pair<const char*, size_t> ceilingCases[] = {
    { "(?=.*a)x100 .* on 1 MiB", 1u << 20 },
    { "(a|b)* on 2 MiB", 2u << 20 },
};

void BM_WorkCeiling(benchmark::State& state)
{
    quietLogger();
    const auto& [what, bytes] = ceilingCases[state.range(0)];
    std::string key = "(a|b)*";
    if (state.range(0) == 0) {
        key.clear();
        for (int i = 0; i < 100; ++i)
            key += "(?=.*a)";
        key += ".*";
    }
    const std::string name(bytes, 'a');
    KeyMatcher matcher = KeyMatcher::create(key);
    for (auto _ : state)
        benchmark::DoNotOptimize(harness::matches(matcher, name));
    state.SetLabel(what);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_WorkCeiling)->DenseRange(0, std::size(ceilingCases) - 1, 1)->Iterations(3)->Unit(benchmark::kMillisecond);

// -------------------------------------------------------- hostile readings

// Key sets an operator could write to hold a stage up, each over ever-new
// names, one reading per set through the filter: what one reading may cost
// at worst (the work budget stops it), beside the median, and what the
// filter's memory for its automata holds at the end.
struct HostileShape {
    const char* what;
    std::vector<std::string> keys;
    std::function<std::string(std::mt19937&, size_t)> name; // the n-th name
    size_t readings;
};

std::string randomText(std::mt19937& random, const std::string& alphabet, size_t bytes)
{
    std::string text(bytes, ' ');
    for (char& c : text)
        c = alphabet[random() % alphabet.size()];
    return text;
}

std::vector<std::string> numberedKeys(const char* format, size_t count)
{
    std::vector<std::string> keys;
    for (size_t i = 0; i < count; ++i) {
        char key[64];
        std::snprintf(key, sizeof key, format, i);
        keys.push_back(key);
    }
    return keys;
}

std::string lookaheadKey(size_t i)
{
    std::string key;
    for (int j = 0; j < 100; ++j)
        key += "(?=.*a)";
    return key + ".*" + std::string(i, 'a') + "a*";
}

const std::vector<HostileShape>& hostileShapes()
{
    static const std::vector<HostileShape> shapes {
        { "[ab]*a[ab]{999}, 64 KiB names of a and b", { "[ab]*a[ab]{999}" },
            [](std::mt19937& random, size_t) { return randomText(random, "ab", 65536); }, 3 },
        { "(a|b)*a(a|b){20}, 64-byte names", { "(a|b)*a(a|b){20}" },
            [](std::mt19937& random, size_t) { return randomText(random, "ab", 64); }, 20000 },
        { "1,000 keys [a-z]*x[a-z]{N} without an opening, 1 KiB names",
            [] {
                std::vector<std::string> keys;
                for (size_t i = 0; i < 1000; ++i)
                    keys.push_back("[a-z]*x[a-z]{" + std::to_string(20 + i) + "}");
                return keys;
            }(),
            [](std::mt19937& random, size_t) { return randomText(random, "abcdefghijklmnopqrstuvwxyz", 1024); }, 100 },
        { "ten keys of 100 lookaheads, a 64 KiB name",
            [] {
                std::vector<std::string> keys;
                for (size_t i = 0; i < 10; ++i)
                    keys.push_back(lookaheadKey(i));
                return keys;
            }(),
            [](std::mt19937&, size_t n) { return std::string(65536, 'a') + std::to_string(n); }, 3 },
        { "300 filed keys kNNNN:[a-z]*x[a-z]{20}, 64 KiB names", numberedKeys("k%04zu:[a-z]*x[a-z]{20}", 300),
            [](std::mt19937& random, size_t n) {
                char opening[16];
                std::snprintf(opening, sizeof opening, "k%04zu:", n % 300);
                return opening + randomText(random, "abcdefghijklmnopqrstuvwxyz", 65536 - 6);
            },
            900 },
    };
    return shapes;
}

void BM_HostileReadings(benchmark::State& state)
{
    quietLogger();
    const HostileShape& shape = hostileShapes()[static_cast<size_t>(state.range(0))];
    std::vector<Rule> rules;
    for (const std::string& key : shape.keys)
        rules.push_back({ key, ruleValue("g") });
    std::vector<double> seconds;
    size_t hinted = 0;
    for (auto _ : state) {
        Stage stage(rules, true);
        std::mt19937 random(7);
        seconds.clear();
        for (size_t n = 0; n < shape.readings; ++n) {
            std::vector<Reading*> readings { makeReading(shape.name(random, n), static_cast<unsigned>(n)) };
            auto* set = new ReadingSet(&readings);
            auto start = std::chrono::steady_clock::now();
            stage.filter.ingest(set);
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            stage.tracker.takeTuples();
            for (const auto& held : stage.downstream.held)
                hinted += held->getAllReadings().front()->getReadingData().back()->getName() == "Tolvane";
            stage.downstream.destroyHeld();
        }
    }
    std::sort(seconds.begin(), seconds.end());
    state.counters["median_ms"] = 1000 * seconds[seconds.size() / 2];
    state.counters["worst_ms"] = 1000 * seconds.back();
    state.counters["hinted"] = static_cast<double>(hinted);
    state.SetLabel(shape.what);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * shape.readings));
}
BENCHMARK(BM_HostileReadings)->DenseRange(0, 4, 1)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ key loading

// Loading one rule, per key: a usual pattern, and the keys at the bound on
// chains of empty matches, whose compile costs the square of the chain. The
// figure is a whole configure: the key's analysis, its compiles and the
// rule's value.
std::string listOfNames(size_t count)
{
    std::string key = "n0";
    for (size_t i = 1; i < count; ++i)
        key += "|n" + std::to_string(i);
    return key;
}

const std::pair<const char*, std::string> loadedKeys[] = {
    { "usual pattern", "(pump|valve)_[0-9]+" },
    { "empty groups at the bound", "(?:){4094}" },
    { "list of names at the bound", listOfNames(4095) },
    { "zero repetitions at the bound", "(?:a{0}){2047}" },
};

void BM_LoadKey(benchmark::State& state)
{
    quietLogger();
    const auto& [what, key] = loadedKeys[state.range(0)];
    ConfigCategory config("tolvane-bench", categoryText({ { key, ruleValue("g") } }, true));
    Downstream downstream;
    for (auto _ : state) {
        TolvaneFilter filter("tolvane-bench", config, &downstream, Downstream::receive);
        benchmark::DoNotOptimize(filter.getHintTable().size());
    }
    state.SetLabel(what);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LoadKey)->DenseRange(0, std::size(loadedKeys) - 1, 1)->Unit(benchmark::kMillisecond);

// A whole configure of `range` rules whose keys `key` makes, each key
// analysed and, unless a plain name, compiled.
void loadRules(benchmark::State& state, std::string (*key)(int))
{
    quietLogger();
    std::vector<Rule> rules;
    for (int k = 0; k < state.range(0); ++k)
        rules.push_back({ key(k), ruleValue("area" + std::to_string(k % 5)) });
    ConfigCategory config("tolvane-bench", categoryText(rules, true));
    Downstream downstream;
    for (auto _ : state) {
        TolvaneFilter filter("tolvane-bench", config, &downstream, Downstream::receive);
        benchmark::DoNotOptimize(filter.getHintTable().size());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rules.size()));
}

// Pattern keys of the workload's four shapes.
void BM_LoadRules(benchmark::State& state) { loadRules(state, patternKey); }
BENCHMARK(BM_LoadRules)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Plain names, which are compared by equality and never compiled.
void BM_LoadPlainRules(benchmark::State& state) { loadRules(state, plainKey); }
BENCHMARK(BM_LoadPlainRules)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The rules' configuration in a file of its own while it lives, for the
// runner's rows.
class ConfigFile {
public:
    explicit ConfigFile(const std::vector<Rule>& rules)
    {
        int fd = mkstemp(path);
        if (fd < 0)
            return;
        close(fd);
        std::ofstream(path) << categoryText(rules, true);
        m_made = true;
    }
    ~ConfigFile()
    {
        if (m_made)
            unlink(path);
    }
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;
    bool made() const { return m_made; }

    char path[33] = "/tmp/tolvane-bench-config-XXXXXX";

private:
    bool m_made = false;
};

// What a shell command writes, and its exit status (-1 when it did not run).
std::string whatItSays(const std::string& command, int& status)
{
    FILE* run = popen(command.c_str(), "r");
    std::string said;
    char chunk[4096];
    for (size_t got; run && (got = fread(chunk, 1, sizeof chunk, run)) > 0;)
        said.append(chunk, got);
    status = run ? pclose(run) : -1;
    return said;
}

// The runner's start on the configuration of BM_LoadRules, as a normal run
// starts (no input): from its start to the first line read, as its summary
// gives it, which covers the plugin's load of the same rules, the
// configuration's building and its check. Its ratio to BM_LoadRules of the
// same size, in the same run, is the runner's cost beside the plugin's.
void BM_RunnerStart(benchmark::State& state)
{
    std::vector<Rule> rules;
    for (int k = 0; k < state.range(0); ++k)
        rules.push_back({ patternKey(k), ruleValue("area" + std::to_string(k % 5)) });
    ConfigFile config(rules);
    if (!config.made()) {
        state.SkipWithError("cannot make the configuration file");
        return;
    }
    const std::string command = std::string(TOLVANE_RUN_PATH) + " --log-level warn --config " + config.path
        + " --input /dev/null --output /dev/null 2>&1 >/dev/null";
    for (auto _ : state) {
        int status;
        std::string said = whatItSays(command, status);
        std::smatch start;
        if (status != 0 || !std::regex_search(said, start, std::regex("start ([0-9.]+) s"))) {
            state.SkipWithError(("the runner failed: " + said.substr(0, 500)).c_str());
            break;
        }
        state.SetIterationTime(std::stod(start[1]));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rules.size()));
}
BENCHMARK(BM_RunnerStart)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The runner's --check over `range` keys of an operator's kind: three pattern
// shapes that their openings set apart (two of them open with an
// alternation), plain names, and ten keys that overlap others on purpose.
// The whole run is timed; its counters are how the check decided each pair.
void BM_Check(benchmark::State& state)
{
    std::vector<Rule> rules;
    int count = static_cast<int>(state.range(0));
    for (int k = 0; static_cast<int>(rules.size()) < count - 10; ++k) {
        std::string n = std::to_string(k / 4);
        const char* shapes[] = { "site%s_(pump|valve|fan)[0-9]{2}_.*", "line%s\\.(temp|pres)[A-Z][0-9]*.*",
            "(north|south)-zone%s-[a-z]+.*", "meter-%s" };
        char key[96];
        std::snprintf(key, sizeof key, shapes[k % 4], n.c_str());
        rules.push_back({ key, ruleValue("area" + std::to_string(k % 5)) });
    }
    for (int k = 0; k < 10; ++k)
        rules.push_back({ "site" + std::to_string(k) + "_pump.*", ruleValue("overlap") });
    ConfigFile config(rules);
    if (!config.made()) {
        state.SkipWithError("cannot make the configuration file");
        return;
    }
    const std::string command
        = std::string(TOLVANE_RUN_PATH) + " --log-level info --check --config " + config.path + " 2>&1 >/dev/null";
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        int status;
        std::string said = whatItSays(command, status);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        std::smatch counts;
        if (!std::regex_search(said, counts,
                std::regex("([0-9]+) pairs set apart by their openings, ([0-9]+) proved to share no name, ([0-9]+) "
                           "sharing a name, ([0-9]+) not proved"))) {
            state.SkipWithError(
                ("no counts from the check: " + said.substr(said.size() > 500 ? said.size() - 500 : 0)).c_str());
            break;
        }
        state.counters["apart"] = std::stod(counts[1]);
        state.counters["disjoint"] = std::stod(counts[2]);
        state.counters["sharing"] = std::stod(counts[3]);
        state.counters["not_proved"] = std::stod(counts[4]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rules.size()));
}
BENCHMARK(BM_Check)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
