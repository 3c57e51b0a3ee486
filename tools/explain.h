// The --explain mode: the readings go to no plugin. For each distinct asset
// name, in first-seen order, one JSON line tells every key that matches the
// whole name in the order the filter tries them, the key that applies and
// the hint the filter would attach to that first reading, all as the rule
// mirror (the filter's own modules) finds them under the rules of the moment:
//   {"asset":"pump1","keys":["pump[0-9]+","pump.*"],"applies":"pump[0-9]+",
//    "hint":{"Group":"plant1","MessageType":"DDATA",...}}
// A disabled filter applies no key. After a reconfiguration, a name is
// explained again when the key that applies to it, or that key's values,
// changed. A name that more than one key matches
// gets a warning, and finish() then turns the run's status into exitFailure.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "files.h"
#include "hint_writer.h"
#include "pass.h"
#include "reading.h"
#include "rule_mirror.h"

namespace tolvane_run {

// The pass's sink instead of the plugin, which is still given every
// reconfiguration (its messages are the run's) through `plugin`.
class Explainer : public ReadingSink {
public:
    // Lines go to `output`; `mirror` follows the rules the plugin holds.
    Explainer(RuleMirror& mirror, LineFile& output, ReadingSink& plugin);

    // Explains the readings in order and frees them. The pass hands them on
    // one at a time (a batch of one), so that the warnings of one come
    // before the messages of the lines after it.
    void take(std::vector<Reading*>& readings, uint64_t firstLine, uint64_t lastLine) override;
    void reconfigure(const std::string& text) override { m_plugin.reconfigure(text); }
    void idle() override { m_plugin.idle(); }
    void finish() override { m_plugin.finish(); }
    void abandon() noexcept override { m_plugin.abandon(); }
    SinkCounts counts() const override { return m_plugin.counts(); }

    // The exit status of the run, given the one the pass found.
    int exitStatus(int status) const;

private:
    // The first reading of a name is explained, and the first after a
    // reconfiguration that changed what applies to it; others are dropped.
    void explain(Reading& reading);

    RuleMirror& m_mirror;
    LineFile& m_output;
    ReadingSink& m_plugin;
    HintWriter m_hintWriter;
    // What applied to a name when it was explained: a key and its four
    // values, each distinct one kept once; null when nothing applied.
    using Applied = std::array<std::string, 5>;
    struct Seen {
        uint64_t generation;
        const Applied* applied;
    };
    const Applied* applied(int32_t position);

    std::set<Applied> m_applied;
    std::unordered_map<std::string, Seen> m_seen;
    bool m_ambiguous = false;
};

} // namespace tolvane_run
