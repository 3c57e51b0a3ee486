// The progress line. It is drawn over itself with a carriage return and
// erased with "erase to end of line", which every terminal in use knows;
// a dumb terminal, or NO_COLOR, gets no escape code: the line is drawn and
// erased with a carriage return and spaces.
#include "progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tolvane_run {

namespace {

// Redraws a few times a second: often enough to look alive, rarely enough
// to cost nothing and not to flicker.
constexpr auto redrawEvery = std::chrono::milliseconds(250);

const char clearLine[] = "\r\033[K";

void writeStderr(const char* text, std::size_t size) { writeAll(STDERR_FILENO, text, size); }

// TERM unset or "dumb", or NO_COLOR set to any text: plain text only.
bool plainTerminal()
{
    const char* term = std::getenv("TERM");
    const char* noColor = std::getenv("NO_COLOR");
    return !term || std::strcmp(term, "dumb") == 0 || (noColor && *noColor);
}

// 12.3 MiB, 950 KiB, 512 B.
void formatBytes(double bytes, char* buffer, std::size_t size)
{
    if (bytes >= 1024.0 * 1024.0 * 1024.0)
        std::snprintf(buffer, size, "%.1f GiB", bytes / (1024.0 * 1024.0 * 1024.0));
    else if (bytes >= 1024.0 * 1024.0)
        std::snprintf(buffer, size, "%.1f MiB", bytes / (1024.0 * 1024.0));
    else if (bytes >= 1024.0)
        std::snprintf(buffer, size, "%.0f KiB", bytes / 1024.0);
    else
        std::snprintf(buffer, size, "%.0f B", bytes);
}

// Set by SIGWINCH: the terminal's width is read again before the next drawing.
std::atomic<bool> resized { true };

void onResize(int) { resized.store(true, std::memory_order_relaxed); }

// The columns of the terminal on standard error; 80 when it does not say.
std::size_t terminalColumns()
{
    winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

} // namespace

Progress::Progress(bool wanted, const File& input, int outputFd, LogRouter& log)
    : m_log(log)
{
    struct stat status { };
    if (!wanted || !isatty(STDERR_FILENO) || (outputFd >= 0 && isatty(outputFd)) || !input.isOpen()
        || fstat(input.fd(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    m_active = true;
    m_plain = plainTerminal();
    m_fd = input.fd();
    m_size = static_cast<uint64_t>(status.st_size);
    m_started = m_lastDrawn = std::chrono::steady_clock::now();
    m_log.beforeWriting([this] { clear(); });
    struct sigaction action { };
    action.sa_handler = onResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, &m_previousResize);
    resized.store(true, std::memory_order_relaxed);
}

Progress::~Progress() { finish(); }

void Progress::finish()
{
    if (!m_active)
        return;
    clear();
    m_active = false;
    m_log.beforeWriting(nullptr);
    sigaction(SIGWINCH, &m_previousResize, nullptr);
}

void Progress::clear()
{
    if (!m_shown)
        return;
    if (m_plain) {
        std::string blank = "\r" + std::string(m_shownLength, ' ') + "\r";
        writeStderr(blank.data(), blank.size());
    } else {
        writeStderr(clearLine, sizeof clearLine - 1);
    }
    m_shown = false;
}

void Progress::look(uint64_t readingsIn)
{
    auto now = std::chrono::steady_clock::now();
    if (now - m_lastDrawn < redrawEvery)
        return;
    m_lastDrawn = now;
    // The offset runs ahead of the line being parsed by at most one read.
    off_t offset = lseek(m_fd, 0, SEEK_CUR);
    double done = offset > 0 ? static_cast<double>(offset) : 0.0;
    double seconds = std::chrono::duration<double>(now - m_started).count();
    double rate = seconds > 0 ? static_cast<double>(readingsIn) / seconds : 0.0;

    char read[32];
    char total[32];
    formatBytes(done, read, sizeof read);
    formatBytes(static_cast<double>(m_size), total, sizeof total);
    char left[32] = "--:--";
    if (done > 0 && seconds > 0 && m_size >= done) {
        auto remaining = static_cast<uint64_t>((static_cast<double>(m_size) - done) / (done / seconds));
        if (remaining >= 3600)
            std::snprintf(left, sizeof left, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, remaining / 3600,
                remaining / 60 % 60, remaining % 60);
        else
            std::snprintf(left, sizeof left, "%" PRIu64 ":%02" PRIu64, remaining / 60, remaining % 60);
    }
    unsigned percent = m_size > 0 ? static_cast<unsigned>(done * 100.0 / static_cast<double>(m_size)) : 100;
    percent = std::min(percent, 100u);
    if (resized.exchange(false, std::memory_order_relaxed))
        m_columns = terminalColumns();
    // The longest form that fits the line: a line as wide as the terminal
    // would wrap, and every redraw would leave a line behind. The last
    // column stays free, where some terminals wrap at once.
    char forms[3][160];
    std::snprintf(forms[0], sizeof forms[0], "read %s of %s (%u%%), %.0f readings per second, %s left", read, total,
        percent, rate, left);
    std::snprintf(forms[1], sizeof forms[1], "read %s of %s (%u%%), %s left", read, total, percent, left);
    std::snprintf(forms[2], sizeof forms[2], "%u%%, %s left", percent, left);
    std::size_t room = m_columns > 1 ? m_columns - 1 : 1;
    const char* text = forms[2];
    for (const char* form : { forms[0], forms[1] }) {
        if (std::strlen(form) <= room) {
            text = form;
            break;
        }
    }
    std::size_t size = std::min(std::strlen(text), room);
    // Plain, the new line is padded to cover the longer one it is drawn
    // over, within the line's room.
    m_shownLength = std::min(m_shownLength, room);
    std::string line = (m_plain ? "\r" : clearLine) + std::string(text, size);
    if (m_plain && size < m_shownLength)
        line.append(m_shownLength - size, ' ');
    m_shownLength = std::max(size, m_plain ? m_shownLength : 0);
    writeStderr(line.data(), line.size());
    m_shown = true;
}

} // namespace tolvane_run
