// The --check mode: counts the warnings and errors that loading the rules
// logs, prints the rules as the plugin holds them (key and the four values,
// one JSON line each, sorted by key), shuts the instance down and tells the
// status: exitOk when nothing was counted, exitFailure otherwise. The only
// part of the runner that knows the filter's own types.
#pragma once

#include <cstddef>

#include "logger.h"
#include "plugin_api.h"
#include "plugin_library.h"

namespace tolvane_run {

// Logs through the host logger while counting the warnings and errors, for
// --check. The logger passes on only messages at its minimum level or above,
// so warnings are always let through and filtered here by the chosen level.
class ProblemCounter {
public:
    explicit ProblemCounter(Logger::Level shown);
    ~ProblemCounter();
    ProblemCounter(const ProblemCounter&) = delete;
    ProblemCounter& operator=(const ProblemCounter&) = delete;

    // Only what is logged while counting is on counts.
    void counting(bool on) { m_counting = on; }
    std::size_t problems() const { return m_problems; }

private:
    Logger::Level m_shown;
    bool m_counting = false;
    std::size_t m_problems = 0;
};

// Ends the check of the instance that `handle` names, made by `plugin`
// whose checked descriptor is `descriptor`; `problems` counted while the
// instance was made. Returns the exit status.
int finishCheck(
    PluginLibrary& plugin, const PluginDescriptor& descriptor, PLUGIN_HANDLE handle, const ProblemCounter& problems);

} // namespace tolvane_run
