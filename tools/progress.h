// The progress line of a long run: when standard error is a terminal, the
// input is a regular file and the output is not that terminal, one line on
// standard error shows the bytes read of the file's size, readings per
// second and the time left, redrawn a few times a second and cleared at the
// end and before any log line (through the log router). The line fits the
// terminal's width, read again whenever the window is resized (SIGWINCH),
// dropping the rate and then the sizes where the whole does not fit. Otherwise, or with
// --no-progress, it writes nothing at all. On a dumb terminal (TERM unset or
// "dumb") or with NO_COLOR set, it uses no escape code.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "files.h"
#include "log_router.h"
#include "pass.h"

namespace tolvane_run {

// Told of the lines read as an observer of the pass, which tells it every
// PassObserver::linesPerTell lines: it looks at the clock only then, since
// reading the clock on every line would cost more than the line's own
// parsing at a few hundred bytes.
class Progress : public PassObserver {
public:
    // `wanted` is false for --no-progress; `outputFd` is where readings go
    // (-1: nowhere). The line follows `input`'s file offset.
    Progress(bool wanted, const File& input, int outputFd, LogRouter& log);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool active() const { return m_active; }

    void linesRead(uint64_t readingsIn) override
    {
        if (m_active)
            look(readingsIn);
    }
    void inputEnded() override { finish(); }

private:
    // Clears the line, if it shows, and stops drawing it.
    void finish();
    void look(uint64_t readingsIn);
    void clear();

    bool m_active = false;
    bool m_shown = false;
    bool m_plain = false; // no escape codes
    std::size_t m_shownLength = 0; // of the longest text drawn, when plain
    std::size_t m_columns = 80; // the terminal's width, read again when it changes (SIGWINCH)
    struct sigaction m_previousResize { };
    int m_fd = -1;
    uint64_t m_size = 0;
    LogRouter& m_log;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_lastDrawn;
};

} // namespace tolvane_run
