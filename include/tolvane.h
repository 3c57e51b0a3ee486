// The tolvane filter: hint rules keyed by asset name or regular expression,
// and the pass that tags each reading whose whole asset name matches a key
// with a "Tolvane" datapoint naming its Sparkplug B topic parts. A reading
// whose expanded group, edge node or device would hold "/", "+", "#" or NUL
// gets none and passes on unchanged, with a warning.
//
// The host drives one instance from one thread at a time: configure and
// reconfigure rebuild the rules in place, and no pass may run meanwhile.
#pragma once

#include <cstddef>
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

class CompiledRules;
class HintWriter;
class RefusedHintLog;

class TolvaneFilter : public BriskenFilter {
public:
    TolvaneFilter(
        const std::string& filterName, ConfigCategory& config, OUTPUT_HANDLE* outHandle, OUTPUT_STREAM output);
    ~TolvaneFilter();
    TolvaneFilter(const TolvaneFilter&) = delete;
    TolvaneFilter& operator=(const TolvaneFilter&) = delete;

    // Loads the rules of the "hints" item; keeps the old ones when there is none.
    void configure();
    // Logs the new category text, takes it over and loads its rules; then
    // logs which rules apply: the new ones, none, or the old ones kept.
    void reconfigure(const std::string& newConfig);

    // Takes ownership of the set: forwards it (disabled) or replaces it.
    void ingest(ReadingSet* readingSet);
    // Tags and moves every reading of `in` to the end of `out`, in order.
    void ingest(std::vector<Reading*>* in, std::vector<Reading*>& out);

    // Reports the asset to the tracker, then returns the hint text of the
    // rule for the reading, its macros expanded. When a field holding a
    // macro expands to a value with "/", "+", "#" or NUL, the text is empty,
    // never a hint: that is the reading the pass leaves unhinted (this logs
    // nothing; the pass's warning is the pass's). Fields without a macro are
    // written as given, each up to its first NUL.
    std::string buildTolvane(const HintValues& hint, Reading* reading) const;
    std::string applyMacros(const std::string& text, Reading* reading) const;

    const HintTable& getHintTable() const;

private:
    // configure(), telling whether the category had a "hints" item.
    bool loadRules();
    void reportAsset(Reading* reading) const;

    // The hint table with the key index, the match cache and the hint forms
    // made from it, rebuilt whenever the table changes.
    std::unique_ptr<CompiledRules> m_rules;
    std::unique_ptr<HintWriter> m_hintWriter;
    // The warnings for readings left unhinted, until the next configure.
    std::unique_ptr<RefusedHintLog> m_refusals;
};
