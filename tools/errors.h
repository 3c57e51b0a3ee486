// How a run of tolvane-run ends: its exit statuses, and the two exceptions
// that main maps to them. Any other exception ends the run as a Failure does.
// Header only, so that the plugin loader can throw Failure without the rest
// of the runner.
#pragma once

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace tolvane_run {

constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr int exitRejected = 3;

// A bad command line or a file that cannot be opened: status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Anything that ends the run with status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline std::string systemError(int error) { return std::strerror(error); }

// The message of the exception being handled; call it inside a catch block.
inline std::string exceptionText()
{
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

} // namespace tolvane_run
