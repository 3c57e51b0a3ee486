// The process-wide logger. Formatting happens only for messages at or above
// the minimum level; the sink is called under a lock so lines never interleave.
// The sink gets the message as formatted; the default output writes it as
// one line (log_line.h), so that a value holding a newline forges no line.
#include "logger.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "log_line.h"

Logger::Logger()
    : m_minLevel(Level::Info)
{
}

Logger* Logger::getLogger()
{
    // Constructed on the first call; the language makes that happen once even when several threads
    // arrive together.
    static Logger instance;
    return &instance;
}

const char* Logger::levelName(Level level)
{
    switch (level) {
    case Level::Debug:
        return "DEBUG";
    case Level::Info:
        return "INFO";
    case Level::Warn:
        return "WARN";
    case Level::Error:
        return "ERROR";
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer.
    return "UNKNOWN";
}

// The comparison is case-sensitive, so "INFO" is refused. On false, level keeps what the caller
// had in it.
bool Logger::parseLevel(const std::string& text, Level& level)
{
    static const struct {
        const char* name;
        Level level;
    } names[]
        = { { "debug", Level::Debug }, { "info", Level::Info }, { "warn", Level::Warn }, { "error", Level::Error } };
    for (const auto& entry : names) {
        if (text == entry.name) {
            level = entry.level;
            return true;
        }
    }
    return false;
}

// An empty sink brings back the output to stderr. The lock makes the change wait until a message
// being delivered is done.
void Logger::setSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    m_sink = std::move(sink);
}

void Logger::write(Level level, const char* format, va_list args)
{
    char small[512];
    // The first formatting pass uses up the list it is given, and a long message needs a second
    // pass, so the first one works on a copy.
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    // A negative result is a formatting error; the message is dropped.
    if (length < 0)
        return;
    std::string message;
    // The length excludes the closing NUL. A message of 511 characters fits; one of 512 was cut
    // short, so it is formatted again into 513 bytes.
    if (static_cast<size_t>(length) < sizeof small) {
        message.assign(small, static_cast<size_t>(length));
    } else {
        std::vector<char> large(static_cast<size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, args);
        message.assign(large.data(), static_cast<size_t>(length));
    }
    // Taken after formatting, so threads wait for each other only during output. The sink runs
    // with the lock held and must not log or call setSink() itself, because std::mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    if (m_sink) {
        m_sink(level, message);
    } else {
        std::fprintf(stderr, "%s: %s\n", levelName(level), log_line::escaped(message).c_str());
    }
}

// A macro, because one variadic function cannot pass its "..." on to another; each method has to
// open its own va_list and hand that to write(). The level test comes first so that a disabled
// message costs no more than the check.
#define LOGGER_LEVEL_METHOD(method, level)                                                                             \
    void Logger::method(const char* format, ...)                                                                       \
    {                                                                                                                  \
        if (!isEnabled(level))                                                                                         \
            return;                                                                                                    \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        write(level, format, args);                                                                                    \
        va_end(args);                                                                                                  \
    }

LOGGER_LEVEL_METHOD(debug, Level::Debug)
LOGGER_LEVEL_METHOD(info, Level::Info)
LOGGER_LEVEL_METHOD(warn, Level::Warn)
LOGGER_LEVEL_METHOD(error, Level::Error)
