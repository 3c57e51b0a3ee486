// The runner's own reading of the rules a tolvane instance holds, made with
// the modules the plugin is built from (the filter's compiled rules): loading the same category documents in the same
// sequence gives the same table, walked in the same order, with the same first matching key and the same hint for every
// name. The runner uses it to show what the filter does without reaching into the instance, which it only knows as an
// opaque handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiled_rules.h"
#include "log_router.h"
#include "pass.h"
#include "plugin_api.h"
#include "tolvane.h"

namespace tolvane_run {

// As an observer of the pass, the mirror takes every reconfiguration the
// plugin is handed; listed before those that read it.
class RuleMirror : public PassObserver {
public:
    // A quiet mirror keeps the matchers' warnings to itself: the plugin,
    // given the same names, gives its own.
    RuleMirror(LogRouter& log, bool quiet);

    // True when the plugin is this build's tolvane, whose rules a mirror
    // reads as the plugin does.
    static bool mirrors(const PluginDescriptor& descriptor);

    // Loads the rules as the instance's configure does, keeping the ones
    // before when the category has no "hints" item; the loading messages are
    // muted (the plugin logs its own). Each call starts a new generation,
    // even one that throws.
    void configure(const std::string& categoryText);
    // configure(), throwing nothing: what the plugin refused, the mirror
    // refuses the same way, and that was reported already.
    void reconfigured(const std::string& categoryText) override;

    // Counts the configure calls: what was read off the rules before a
    // change of this number may no longer hold.
    uint64_t generation() const { return m_generation; }

    // Whether the filter is enabled, read from the category as the filter
    // reads it ("enable" is "true" in any case); a disabled filter hints nothing.
    bool enabled() const { return m_enabled; }
    // The rules as the filter holds them.
    CompiledRules& rules() { return m_rules; }
    const CompiledRules& rules() const { return m_rules; }
    // The rules in the order the filter tries them.
    std::vector<const HintTable::value_type*> inTryOrder() const;

private:
    LogRouter& m_log;
    CompiledRules m_rules;
    bool m_enabled = false;
    uint64_t m_generation = 0;
};

} // namespace tolvane_run
