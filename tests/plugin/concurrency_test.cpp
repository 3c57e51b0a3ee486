// Separate instances on separate threads at once, through the loaded plugin:
// eight threads, each with its own instance and rules, ingesting ten
// thousand readings and reconfiguring halfway, while all of them share the
// host's logger (with one capturing sink) and asset tracker. Every output is
// checked. The ThreadSanitizer build runs this test to find data races.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin_harness.h"

namespace {

using harness::categoryText;
using harness::hintText;
using harness::makeReading;
using harness::plugin;
using harness::ruleValue;
using harness::tolvanes;

constexpr int threads = 8;
constexpr int readingsPerThread = 10000;
constexpr int batch = 250;

// Messages of all threads, counted by level and by the hint text they name.
class SharedLog {
public:
    SharedLog()
    {
        Logger::getLogger()->setMinLevel(Logger::Level::Debug);
        Logger::getLogger()->setSink([this](Logger::Level level, const std::string& message) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_byLevel[level];
            static const std::string tagged = "Tolvane for plugin 'tolvane' is '";
            if (message.compare(0, tagged.size(), tagged) == 0)
                ++m_hints[message.substr(tagged.size(), message.size() - tagged.size() - 1)];
        });
    }
    ~SharedLog()
    {
        Logger::getLogger()->setSink(nullptr);
        Logger::getLogger()->setMinLevel(Logger::Level::Info);
    }
    size_t count(Logger::Level level)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_byLevel[level];
    }
    size_t hints(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_hints[text];
    }

private:
    std::mutex m_mutex;
    std::map<Logger::Level, size_t> m_byLevel;
    std::map<std::string, size_t> m_hints;
};

// What one thread saw go wrong; empty when all went right.
struct Worker {
    explicit Worker(int number)
        : id(number)
    {
    }

    int id;
    std::vector<std::string> faults;
    size_t matched = 0;
    size_t unmatched = 0;

    std::string asset(int reading) const
    {
        // Every third reading matches no rule of either configuration.
        if (reading % 3 == 2)
            return "idle" + std::to_string(id) + "-" + std::to_string(reading);
        return "t" + std::to_string(id) + (reading % 3 == 0 ? "-pump" : "-tank") + std::to_string(reading % 50);
    }
    std::string group(bool reconfigured) const { return (reconfigured ? "h" : "g") + std::to_string(id); }
    std::string expectedHint(int reading, bool reconfigured) const
    {
        if (reading % 3 == 2)
            return "";
        // Before: pumps and tanks share one pattern key; after: only pumps, and tanks have a plain-name key each.
        if (!reconfigured)
            return hintText(group(false), "DDATA", "e" + std::to_string(id), asset(reading));
        if (reading % 3 == 0)
            return hintText(group(true), "NDATA", "f" + std::to_string(id), "pump");
        return hintText(group(true), "DCMD", "f" + std::to_string(id), "tank");
    }

    std::string rules(bool reconfigured) const
    {
        std::string prefix = "t" + std::to_string(id);
        if (!reconfigured)
            return categoryText({ { prefix + "-(pump|tank)[0-9]+",
                ruleValue(group(false), "DDATA", "e" + std::to_string(id), "${ASSET}") } });
        harness::Rules next { { prefix + "-pump[0-9]+",
            ruleValue(group(true), "NDATA", "f" + std::to_string(id), "pump") } };
        for (int n = 0; n < 50; ++n)
            next.push_back({ prefix + "-tank" + std::to_string(n),
                ruleValue(group(true), "DCMD", "f" + std::to_string(id), "tank") });
        // Pattern keys no reading matches, enough of them that the
        // reconfiguration compiles its keys on threads of its own.
        for (int n = 0; n < 100; ++n)
            next.push_back({ prefix + "-valve" + std::to_string(n) + "[a-z]*",
                ruleValue(group(true), "DCMD", "f" + std::to_string(id), "valve") });
        return categoryText(next);
    }

    void run()
    {
        harness::OutputCollector output;
        ConfigCategory config("stage", rules(false));
        PLUGIN_HANDLE handle = plugin().init(&config, &output, harness::OutputCollector::receive);
        for (int start = 0; start < readingsPerThread; start += batch) {
            bool reconfigured = start >= readingsPerThread / 2;
            if (start == readingsPerThread / 2)
                plugin().reconfigure(handle, rules(true));
            std::vector<Reading*> readings;
            for (int i = start; i < start + batch; ++i)
                readings.push_back(makeReading(asset(i), { { "n", int64_t { i } } }));
            plugin().ingest(handle, new ReadingSet(&readings));
            if (output.received.size() != 1) {
                faults.push_back("batch at " + std::to_string(start) + ": " + std::to_string(output.received.size())
                    + " sets came out");
                break;
            }
            check(*output.received[0], readings, start, reconfigured);
            output.received.clear();
            output.sets.clear();
        }
        plugin().shutdown(handle);
    }

    void check(const ReadingSet& set, const std::vector<Reading*>& sent, int start, bool reconfigured)
    {
        if (set.getAllReadings() != sent) {
            faults.push_back("batch at " + std::to_string(start) + ": readings lost or reordered");
            return;
        }
        for (int i = 0; i < batch; ++i) {
            const Reading& reading = *sent[i];
            std::string expected = expectedHint(start + i, reconfigured);
            std::vector<std::string> hints = tolvanes(reading);
            bool right = expected.empty() ? hints.empty() : hints == std::vector<std::string> { expected };
            right = right && reading.getReadingData().size() == (expected.empty() ? 1u : 2u);
            if (!right)
                faults.push_back("reading " + std::to_string(start + i) + " (" + reading.getAssetName()
                    + "): expected hint '" + expected + "', got " + std::to_string(hints.size()));
            (expected.empty() ? unmatched : matched) += 1;
        }
    }
};

TEST(Concurrency, EightInstancesOnEightThreadsKeepTheirOwnRules)
{
    SharedLog log;
    AssetTracker tracker;
    plugin(); // loaded before the threads start, as a host does

    std::vector<Worker> workers;
    for (int id = 0; id < threads; ++id)
        workers.emplace_back(id);
    std::atomic<int> ready { 0 };
    std::vector<std::thread> running;
    for (Worker& worker : workers) {
        running.emplace_back([&worker, &ready] {
            // Start together, so the instances really overlap.
            ++ready;
            while (ready.load() < threads)
                std::this_thread::yield();
            worker.run();
        });
    }
    for (std::thread& thread : running)
        thread.join();

    size_t matched = 0;
    size_t unmatched = 0;
    for (const Worker& worker : workers) {
        SCOPED_TRACE("thread " + std::to_string(worker.id));
        EXPECT_EQ(worker.faults.size(), 0u);
        for (size_t i = 0; i < worker.faults.size() && i < 5; ++i)
            ADD_FAILURE() << worker.faults[i];
        matched += worker.matched;
        unmatched += worker.unmatched;
    }
    EXPECT_EQ(matched + unmatched, static_cast<size_t>(threads * readingsPerThread));

    // Each tagged reading reported its tuple to the one tracker, in its own thread's order.
    std::vector<AssetTrackingTuple> tuples = tracker.takeTuples();
    EXPECT_EQ(tuples.size(), matched);
    std::map<std::string, size_t> perAsset;
    for (const AssetTrackingTuple& tuple : tuples) {
        EXPECT_EQ(tuple.service, "tolvane");
        EXPECT_EQ(tuple.event, "Filter");
        ++perAsset[tuple.asset];
    }
    for (const Worker& worker : workers) {
        // t<id>-pump0 comes at readings 0, 150, 300, ...: 67 of the 10,000.
        EXPECT_EQ(perAsset[worker.asset(0)], 67u) << worker.asset(0);
    }

    // One debug line per reading and one more per tagged reading, whatever the interleaving.
    EXPECT_EQ(log.count(Logger::Level::Debug), matched * 2 + unmatched);
    EXPECT_EQ(log.count(Logger::Level::Error), static_cast<size_t>(threads)); // one reconfiguration each
    EXPECT_EQ(log.count(Logger::Level::Warn), 0u);
    // Every hint text was logged exactly as often as its thread's readings called for it.
    for (const Worker& worker : workers) {
        std::map<std::string, size_t> due;
        for (int i = 0; i < readingsPerThread; ++i) {
            std::string hint = worker.expectedHint(i, i >= readingsPerThread / 2);
            if (!hint.empty())
                ++due[hint];
        }
        for (const auto& [hint, times] : due)
            EXPECT_EQ(log.hints(hint), times) << hint;
    }
}

} // namespace
