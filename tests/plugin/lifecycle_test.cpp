// Long runs in one process: ten thousand instance lifetimes through the
// loaded plugin, each with readings, a reconfiguration (now and then a
// refused one) and shutdown. Every output is checked, and the heap must be
// where it was after warm-up; the AddressSanitizer build adds its leak check
// at exit.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <string>
#include <vector>

#include "plugin_harness.h"

#if defined(__SANITIZE_ADDRESS__)
#define TOLVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVANE_ASAN 1
#endif
#endif
#ifdef TOLVANE_ASAN
// Declared here because not every compiler ships the sanitizer headers.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using harness::categoryText;
using harness::hintText;
using harness::plugin;
using harness::ruleValue;
using harness::tolvanes;

// Bytes of heap in use: the sanitizer's own count where it replaces malloc,
// the C library's otherwise.
size_t heapInUse()
{
#ifdef TOLVANE_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Formats every message (so that path runs too) and keeps only a count, so
// the log itself does not grow the heap.
class CountingSink {
public:
    explicit CountingSink(Logger::Level level)
    {
        Logger::getLogger()->setMinLevel(level);
        Logger::getLogger()->setSink([this](Logger::Level, const std::string&) { ++lines; });
    }
    ~CountingSink()
    {
        Logger::getLogger()->setSink(nullptr);
        Logger::getLogger()->setMinLevel(Logger::Level::Info);
    }
    std::atomic<size_t> lines { 0 };
};

// Checks each set as it arrives and frees it at once.
struct CheckingOutput {
    std::vector<std::vector<std::string>> expected; // hints per reading of the next set
    size_t sets = 0;
    size_t mismatches = 0;

    static void receive(OUTPUT_HANDLE* handle, ReadingSet* set)
    {
        auto* self = static_cast<CheckingOutput*>(handle);
        ++self->sets;
        const std::vector<Reading*>& readings = set->getAllReadings();
        bool same = readings.size() == self->expected.size();
        for (size_t i = 0; same && i < readings.size(); ++i)
            same = tolvanes(*readings[i]) == self->expected[i];
        self->mismatches += !same;
        delete set;
    }
};

ReadingSet* threeReadings()
{
    std::vector<Reading*> readings { harness::makeReading("tank", { { "level", int64_t { 3 } } }),
        harness::makeReading("pump7"), harness::makeReading("valve") };
    return new ReadingSet(&readings);
}

TEST(Lifecycle, TenThousandCyclesLeaveTheHeapAsTheyFoundIt)
{
    // Keys without bracket expressions: those cost most of a compile, and
    // every cycle compiles its keys four times.
    const std::string first = categoryText({ { "tank", ruleValue("g1", "DDATA", "e1", "${ASSET}-${level}") },
        { "pump.+", ruleValue("g2", "NDATA", "e2", "d2") } });
    const std::string second = categoryText({ { "valve", ruleValue("g3", "DCMD", "e3", "d3") },
        { "(pump|tank).*", ruleValue("g4", "", "e4", "${missing:-x}") } });
    const std::vector<std::vector<std::string>> firstHints { { hintText("g1", "DDATA", "e1", "tank-3") },
        { hintText("g2", "NDATA", "e2", "d2") }, {} };
    const std::vector<std::vector<std::string>> secondHints { { hintText("g4", "", "e4", "x") },
        { hintText("g4", "", "e4", "x") }, { hintText("g3", "DCMD", "e3", "d3") } };

    ConfigCategory config("stage", first);
    CheckingOutput output;
    AssetTracker tracker;
    CountingSink log(Logger::Level::Info);
    size_t refused = 0;
    size_t tupleMismatches = 0;

    auto cycle = [&](int number) {
        PLUGIN_HANDLE handle = plugin().init(&config, &output, CheckingOutput::receive);
        output.expected = firstHints;
        plugin().ingest(handle, threeReadings());
        if (number % 10 == 0) {
            try {
                plugin().reconfigure(handle, "{\"hints\":");
            } catch (const ConfigCategoryError&) {
                ++refused;
            }
            plugin().ingest(handle, threeReadings());
        }
        plugin().reconfigure(handle, second);
        output.expected = secondHints;
        plugin().ingest(handle, threeReadings());
        plugin().shutdown(handle);
        // Two hinted readings before, three after; one more pass before a refused document.
        size_t tuples = tracker.takeTuples().size();
        tupleMismatches += tuples != (number % 10 == 0 ? 7u : 5u);
    };

    constexpr int warmUp = 500;
    constexpr int cycles = 10000;
    for (int i = 0; i < warmUp; ++i)
        cycle(i);
    size_t before = heapInUse();
    for (int i = warmUp; i < cycles; ++i)
        cycle(i);
    size_t after = heapInUse();

    EXPECT_EQ(output.sets, static_cast<size_t>(cycles * 2 + cycles / 10));
    EXPECT_EQ(output.mismatches, 0u);
    EXPECT_EQ(tupleMismatches, 0u);
    EXPECT_EQ(refused, static_cast<size_t>(cycles / 10));
    EXPECT_GT(log.lines.load(), 0u);
    // A leak of even one small block per cycle would pass this bound within
    // the run; allocator caches and arenas settle during warm-up.
    EXPECT_LT(after, before + 32 * 1024) << "heap grew by " << (after - before) << " bytes over " << (cycles - warmUp)
                                         << " cycles";
}

} // namespace
