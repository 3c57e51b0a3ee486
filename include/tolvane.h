// The tolvane filter: hint rules keyed by asset name or regular expression,
// and the pass that tags matching readings with a "Tolvane" datapoint.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "filter.h"
#include "reading.h"
#include "reading_set.h"

struct HintValues {
    std::string group;
    std::string messageType;
    std::string edgeNode;
    std::string device;
};

using HintTable = std::unordered_map<std::string, HintValues>;

class TolvaneFilter : public BriskenFilter {
public:
    TolvaneFilter(
        const std::string& filterName, ConfigCategory& config, OUTPUT_HANDLE* outHandle, OUTPUT_STREAM output);
    ~TolvaneFilter();
    TolvaneFilter(const TolvaneFilter&) = delete;
    TolvaneFilter& operator=(const TolvaneFilter&) = delete;

    void configure();
    void reconfigure(const std::string& newConfig);

    // Takes ownership of the set: forwards it (disabled) or replaces it.
    void ingest(ReadingSet* readingSet);
    // Tags and moves every reading of `in` to the end of `out`, in order.
    void ingest(std::vector<Reading*>* in, std::vector<Reading*>& out);

    std::string buildTolvane(const HintValues& hint, Reading* reading) const;
    std::string applyMacros(const std::string& text, Reading* reading) const;

    const HintTable& getHintTable() const { return hintTable; }

private:
    struct CompiledKey;
    struct HintForm;
    struct HintWriter;
    struct ValidatedKeys;
    class OutcomeMemory;
    static constexpr int32_t noMatch = -1;
    // Beyond this many remembered asset names the memory is cleared and
    // refilled: three quarters of a table of 65,536 slots (1 MiB).
    static constexpr size_t outcomeLimit = 49152;
    // Longer names are matched afresh each time rather than remembered.
    static constexpr size_t outcomeNameLimit = 1024;

    static bool isValidTopicValue(const std::string& value);
    // Reports the tracking tuple and leaves the hint text in `out.text`.
    void writeHint(const HintForm& form, Reading* reading, HintWriter& out) const;
    // Takes the compiled form of keys from `validated` where it is there.
    void compileKeys(ValidatedKeys* validated = nullptr);
    // `hash` is the outcome memory's hash of the name.
    int32_t firstMatch(const std::string& asset, size_t hash);
    int32_t walkKeys(const std::string& asset);
    bool keyMatches(CompiledKey& key, const std::string& asset);
    static const std::string* longestRequiredRun(const CompiledKey& key);

    HintTable hintTable;
    // One per hintTable entry, in the table's iteration order.
    std::vector<CompiledKey> m_keys;
    // What writing each key's hint takes, in the same order.
    std::vector<HintForm> m_hintForms;
    // Plain-name keys by their text, to their position in m_keys.
    std::unordered_map<std::string, int32_t> m_plainKeys;
    // Positions in m_keys of the keys that are real patterns, ascending: by
    // the byte all their matches begin with, where that is known, and the
    // others.
    std::array<std::vector<int32_t>, 256> m_patternKeysByStart;
    std::vector<int32_t> m_patternKeysAnyStart;
    // Of the others, those whose every match holds a known run of at least
    // four bytes: by the last four bytes of that run, and all of them.
    std::unordered_map<uint32_t, std::vector<int32_t>> m_patternKeysByRun;
    std::vector<int32_t> m_patternKeysWithRun;
    std::vector<int32_t> m_runCandidates; // the walk's own, reused
    // Asset name to the position of its first matching key, or noMatch.
    std::unique_ptr<OutcomeMemory> m_outcomes;
    // Buffers the pass reuses for every hint text it writes.
    std::unique_ptr<HintWriter> m_hintWriter;
};
