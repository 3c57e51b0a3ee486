/*
 * Installs one sink in the logger for the router's lifetime. Unless muted, each message is counted
 * while counting is on and it is a warning or worse, then written if its level is shown.
 */
#include "log_router.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "log_line.h"

namespace tolvane_run {

LogRouter::LogRouter(Logger::Level shown, bool countProblems)
    : m_shown(shown)
{
    Logger* logger = Logger::getLogger();
    // With shown at Error, the threshold drops to Warn so that warnings get counted; the sink's
    // own level check still hides them.
    logger->setMinLevel(countProblems ? std::min(shown, Logger::Level::Warn) : shown);
    logger->setSink([this](Logger::Level level, const std::string& message) {
        if (m_muted)
            return;
        if (m_counting && level >= Logger::Level::Warn)
            ++m_problems;
        if (level >= m_shown)
            write(level, message);
    });
}

void LogRouter::result(const std::string& message) { write(Logger::Level::Info, message); }

// Messages quote device and configuration text; one line each whatever it holds.
void LogRouter::write(Logger::Level level, const std::string& message)
{
    if (m_beforeWriting)
        m_beforeWriting();
    std::fprintf(stderr, "%s: %s\n", Logger::levelName(level), log_line::escaped(message).c_str());
}

LogRouter::~LogRouter()
{
    // The sink captured this, so it must not outlive the router.
    Logger::getLogger()->setSink(nullptr);
    Logger::getLogger()->setMinLevel(m_shown);
}

} // namespace tolvane_run
