// The streaming pass: reads the input's lines, hands the readings to the
// sink in sets of at most a batch, passes a reconfiguration line on once the
// readings before it have gone, tells the observers what passed (pass.h),
// finishes the sink and logs the summary. The pass knows no mode of the
// run: the session (session.h) picks the sink and the observers.
// A signal (interrupt.h) ends the input early: the readings read still go
// on, everything is written and the summary says so. Returns exitRejected
// when any line was rejected, exitOk otherwise; a failure of the sink
// throws after the sink is abandoned (what was written already is flushed).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "files.h"
#include "log_router.h"
#include "number_texts.h"
#include "pass.h"

namespace tolvane_run {

// What one pass needs.
struct Pass {
    File& input;
    std::string inputName; // the input as messages name it: its path, or "-"
    std::size_t batch; // the most readings handed to the sink in one set
    bool summary; // whether the summary is logged
    ReadingSink& sink;
    const PassObservers& observers; // told in this order
    LogRouter& log; // takes the summary as the run's result
    // When the run started, before the plugin and its rules were loaded:
    // the summary gives the start's time beside the pass's.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Where the texts of numbers passed through as written go, for the
    // sink's writer (number_texts.h); emptied after each set of readings.
    NumberTexts* numbers = nullptr;
};

int streamReadings(const Pass& pass);

} // namespace tolvane_run
