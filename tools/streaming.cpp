// The streaming pass. Readings are batched as they arrive, but whatever is
// waiting goes on as soon as the input has nothing more for the moment.
#include "streaming.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "interrupt.h"
#include "jsonl.h"
#include "logger.h"

namespace tolvane_run {

namespace {

// "1 reading in", "2 readings in".
std::string counted(uint64_t count, const char* noun, const char* what)
{
    // Only a count of exactly 1 drops the plural, so zero gives "0 readings in".
    return std::to_string(count) + " " + noun + (count == 1 ? " " : "s ") + what;
}

// Holds the state of one pass: the readings waiting for the sink, the lines they came from and the
// totals for the summary. process() fills it line by line, and flushBatch() is the one way
// readings leave it.
class Run {
public:
    explicit Run(const Pass& pass)
        : m_pass(pass)
    {
        // The cap keeps a very large batch setting from claiming memory up front; beyond 4096 the
        // vector grows as needed.
        m_pending.reserve(std::min<std::size_t>(pass.batch, 4096));
    }

    // Reads the whole input; returns the number of rejected lines.
    uint64_t process()
    {
        Logger* logger = Logger::getLogger();
        LineSource source(
            m_pass.input.fd(),
            [this] {
                // Nothing more has arrived yet: pass on what is waiting.
                flushBatch();
                m_pass.sink.idle();
            },
            [] { return interruption() != 0; });
        LineParser parser(m_pass.numbers);
        std::string_view line;
        uint64_t lineNumber = 0;
        // A signal ends the input where it stands: what was read goes on.
        while (interruption() == 0) {
            LineSource::Result result = source.next(line);
            if (result == LineSource::Result::End)
                break;
            // Counted before the line is looked at, so blank, overlong and rejected lines keep
            // later messages on the right number.
            ++lineNumber;
            if (lineNumber % PassObserver::linesPerTell == 0) {
                for (PassObserver* observer : m_pass.observers)
                    observer->linesRead(m_readingsIn);
            }
            if (result == LineSource::Result::TooLong) {
                reject(lineNumber, 1, "longer than " + std::to_string(maxLineBytes >> 20) + " MiB; skipped unread");
                continue;
            }
            if (lineNumber == 1 && line.substr(0, 3) == "\xEF\xBB\xBF")
                line.remove_prefix(3);

            ParsedLine parsed = parser.parse(line);
            switch (parsed.kind) {
            case ParsedLine::Kind::Blank:
                break;
            case ParsedLine::Kind::Reading:
                if (m_pending.empty())
                    m_firstPendingLine = lineNumber;
                m_lastPendingLine = lineNumber;
                // release() gives up the parser result's ownership, so from here the raw pointer
                // in m_pending is what keeps the reading reachable.
                m_pending.push_back(parsed.reading.release());
                ++m_readingsIn;
                if (m_pending.size() >= m_pass.batch)
                    flushBatch();
                break;
            case ParsedLine::Kind::Reconfigure:
                // Readings that came before this line must meet the old configuration, even when
                // the batch is only part full.
                flushBatch();
                for (PassObserver* observer : m_pass.observers)
                    observer->reconfiguring();
                try {
                    // Only a refusal is survivable: it counts as a rejected line and the pass goes
                    // on. Any other exception leaves process() and ends the run.
                    m_pass.sink.reconfigure(parsed.text);
                } catch (const ReconfigurationRefused& refused) {
                    reject(lineNumber, 1, std::string("the plugin refused the reconfiguration: ") + refused.what());
                }
                for (PassObserver* observer : m_pass.observers)
                    observer->reconfigured(parsed.text);
                break;
            case ParsedLine::Kind::Rejected:
                reject(lineNumber, parsed.column, parsed.text);
                break;
            }
        }
        // The loop has no branch for a read failure, so this check is what tells one from an
        // ordinary end of input.
        if (source.error() != 0)
            throw Failure("cannot read input " + m_pass.input.name() + " after line " + std::to_string(lineNumber)
                + ": " + systemError(source.error()));
        // Hands on the last, partial set: with a batch of 100 and 250 readings that never paused,
        // these are the final 50. Observers hear of the end only after it.
        flushBatch();
        for (PassObserver* observer : m_pass.observers)
            observer->inputEnded();
        logger->debug("End of input after %" PRIu64 " lines", lineNumber);
        return m_rejected;
    }

    uint64_t readingsIn() const { return m_readingsIn; }

private:
    // FILE:LINE:COLUMN: as compilers write it, for editors to jump to.
    void reject(uint64_t lineNumber, std::size_t column, const std::string& message)
    {
        // Counts overlong lines, lines the parser rejects and refused reconfigurations alike; any
        // of them changes the exit status.
        ++m_rejected;
        Logger::getLogger()->error(
            "%s:%" PRIu64 ":%zu: %s", m_pass.inputName.c_str(), lineNumber, column, message.c_str());
    }

    void flushBatch()
    {
        if (m_pending.empty())
            return;
        for (PassObserver* observer : m_pass.observers)
            observer->readingsIn(m_pending);
        // Observers have looked at the readings by now, since the sink may do as it likes with
        // them. Nothing in this class clears m_pending, so take() has to leave it empty, or the
        // next flush would hand over the same pointers again.
        m_pass.sink.take(m_pending, m_firstPendingLine, m_lastPendingLine);
        // Must follow take(), as the sink's writer may still need these texts while it handles the
        // set.
        if (m_pass.numbers)
            m_pass.numbers->clear();
    }

    const Pass& m_pass;
    std::vector<Reading*> m_pending;
    uint64_t m_firstPendingLine = 0;
    uint64_t m_lastPendingLine = 0;
    uint64_t m_readingsIn = 0;
    uint64_t m_rejected = 0;
};

} // namespace

int streamReadings(const Pass& pass)
{
    auto started = std::chrono::steady_clock::now();
    double loading = std::chrono::duration<double>(started - pass.started).count();
    Run run(pass);
    uint64_t rejected = 0;
    try {
        rejected = run.process();
    } catch (...) {
        // Whatever was written already stays written, and what the sink
        // feeds is still released; the first failure is the one reported.
        pass.sink.abandon();
        throw;
    }
    pass.sink.finish();

    // Taken after finish(), so the time and the rate include the sink's closing work.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Guards against dividing by zero when the clock shows no time passed; 5000 readings in 2
    // seconds give 2500.
    double rate = seconds > 0 ? static_cast<double>(run.readingsIn()) / seconds : 0.0;
    if (pass.summary) {
        SinkCounts out = pass.sink.counts();
        char timing[128];
        std::snprintf(
            timing, sizeof timing, "start %.3f s, pass %.3f s, %.0f readings per second", loading, seconds, rate);
        pass.log.result("Summary: " + counted(run.readingsIn(), "reading", "in") + ", "
            + counted(out.readingsOut, "reading", "out") + ", " + counted(out.readingsHinted, "reading", "hinted")
            + ", " + counted(rejected, "line", "rejected") + ", " + timing
            + (interruption() != 0 ? std::string("; interrupted by ") + signalName(interruption()) : ""));
    }
    // An interruption alone does not change the status: it shows only in the summary.
    return rejected > 0 ? exitRejected : exitOk;
}

} // namespace tolvane_run
