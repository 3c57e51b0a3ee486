// Stops the test program when a piece of work does not return: a lookup or a
// match that runs away fails its test instead of holding the suite until
// ctest's timeout. Nothing is timed; the limit only bounds a hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace harness {

class Watchdog {
public:
    // Long enough for a sanitizer build on a loaded machine; a stalled match
    // runs for hours.
    static constexpr std::chrono::seconds defaultLimit { 600 };

    explicit Watchdog(const char* what, std::chrono::seconds limit = defaultLimit)
        : m_thread([this, what, limit] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_done.wait_for(lock, limit, [this] { return m_stopped; })) {
                std::fprintf(stderr, "hang: %s did not return\n", what);
                std::abort();
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_done.notify_one();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_stopped = false;
    std::thread m_thread;
};

} // namespace harness
