// Where the runner's log lines go: the host logger's sink for the whole
// session, writing "LEVEL: message" lines to standard error for the levels
// chosen with --log-level, each message one line with its control bytes
// written as \u00XX (log_line.h). On request it counts the warnings and errors
// logged meanwhile (whether shown or not), and it can mute the log while the
// runner reads the rules with the filter's own modules, so that their
// loading messages show once, from the plugin. A status line on the
// terminal (progress.h) is cleared through it before any log line is written.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "logger.h"

namespace tolvane_run {

class LogRouter {
public:
    // With `countProblems`, warnings reach the sink at every shown level, so
    // that they can be counted; otherwise the logger drops what is not shown
    // before formatting it.
    LogRouter(Logger::Level shown, bool countProblems);
    ~LogRouter();
    LogRouter(const LogRouter&) = delete;
    LogRouter& operator=(const LogRouter&) = delete;

    // Only what is logged while counting is on counts.
    void counting(bool on) { m_counting = on; }
    std::size_t problems() const { return m_problems; }

    // A line that is the run's result, such as its summary: shown as an info
    // line at every --log-level.
    void result(const std::string& message);
    // Runs before each log line is written, until replaced (empty: nothing).
    void beforeWriting(std::function<void()> hook) { m_beforeWriting = std::move(hook); }

    // Nothing is shown or counted while a Muted lives.
    class Muted {
    public:
        explicit Muted(LogRouter& router)
            : m_router(router)
            , m_was(router.m_muted)
        {
            router.m_muted = true;
        }
        ~Muted() { m_router.m_muted = m_was; }
        Muted(const Muted&) = delete;
        Muted& operator=(const Muted&) = delete;

    private:
        LogRouter& m_router;
        bool m_was;
    };

private:
    void write(Logger::Level level, const std::string& message);

    Logger::Level m_shown;
    bool m_counting = false;
    bool m_muted = false;
    std::size_t m_problems = 0;
    std::function<void()> m_beforeWriting;
};

} // namespace tolvane_run
