// Host logger: one process-wide instance, printf-style messages, a minimum
// level checked before anything is formatted, and a replaceable sink.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class Logger {
public:
    enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3 };
    using Sink = std::function<void(Level, const std::string&)>;

    static Logger* getLogger();

    void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void setMinLevel(Level level) { m_minLevel.store(level, std::memory_order_relaxed); }
    Level getMinLevel() const { return m_minLevel.load(std::memory_order_relaxed); }
    bool isEnabled(Level level) const { return level >= getMinLevel(); }

    // A sink gets each message as formatted. An empty sink restores the
    // default: "LEVEL: message" lines on stderr, each message one line with
    // its control bytes written as \u00XX (log_line.h).
    void setSink(Sink sink);

    static const char* levelName(Level level);
    // Accepts "debug", "info", "warn", "error"; returns false for anything else.
    static bool parseLevel(const std::string& text, Level& level);

private:
    Logger();
    void write(Level level, const char* format, va_list args);

    std::atomic<Level> m_minLevel;
    std::mutex m_sinkMutex;
    Sink m_sink;
};
