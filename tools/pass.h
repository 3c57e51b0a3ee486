// The two faces of the streaming pass (streaming.h) that the run's modes
// take: a ReadingSink is where the readings read go (the plugin, or the
// --explain mode in its stead), and PassObservers are told what passed
// (--stats, the progress line, the rule mirror that follows the plugin's
// rules). Observers are told of whole sets of readings, never of one reading,
// so that a pass without them pays nothing per reading; they are told in the
// order they are listed.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "reading.h"

namespace tolvane_run {

// What left a sink, for the run's summary.
struct SinkCounts {
    uint64_t readingsOut = 0;
    uint64_t readingsHinted = 0;
};

// A reconfiguration the sink refused, with why; the pass rejects its line
// and goes on.
struct ReconfigurationRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ReadingSink {
public:
    virtual ~ReadingSink() = default;

    // Takes the readings, those of input lines `firstLine` to `lastLine`, and
    // leaves `readings` empty.
    virtual void take(std::vector<Reading*>& readings, uint64_t firstLine, uint64_t lastLine) = 0;
    // Hands on the text of a reconfiguration; throws ReconfigurationRefused
    // when it is refused, anything else when the pass cannot go on.
    virtual void reconfigure(const std::string& text) = 0;
    // The input has nothing more for the moment: what is written goes out.
    virtual void idle() = 0;
    // The pass is over: ends what the sink feeds and closes its outputs.
    virtual void finish() = 0;
    // The pass failed: what was written goes out and the rest is released,
    // without throwing, so that the first failure is the one reported.
    virtual void abandon() noexcept = 0;

    virtual SinkCounts counts() const = 0;
};

class PassObserver {
public:
    // Lines between two linesRead() calls: often enough for a progress line
    // redrawn a few times a second, rarely enough to cost nothing per line.
    static constexpr uint32_t linesPerTell = 4096;

    virtual ~PassObserver() = default;

    // A set of readings, about to be handed to the sink.
    virtual void readingsIn(const std::vector<Reading*>& readings) { (void)readings; }
    // A set of readings leaving the plugin, before they are written and
    // freed; an entry may be null.
    virtual void readingsOut(const std::vector<Reading*>& readings) { (void)readings; }
    // A reconfiguration is about to be handed on: every reading before it
    // has gone through.
    virtual void reconfiguring() { }
    // The reconfiguration `text` was handed on, taken or refused.
    virtual void reconfigured(const std::string& text) { (void)text; }
    // Every linesPerTell input lines, with the readings read before the last.
    virtual void linesRead(uint64_t readingsIn) { (void)readingsIn; }
    // The input is over, or cut short by a signal: nothing more passes.
    virtual void inputEnded() { }
};

using PassObservers = std::vector<PassObserver*>;

} // namespace tolvane_run
