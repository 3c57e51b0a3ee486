// The runner's command line: parseOptions reads it into Options, answers
// --help and --version on standard output itself, and throws UsageError for
// anything it does not accept. Checks values, not files. An argument that is
// no option is the input file (one at most), and so is everything after
// "--"; an option's value given as the next argument may not itself look
// like an option (--option=VALUE may). Later options replace earlier ones.
#pragma once

#include <cstddef>
#include <string>

#include "logger.h"

namespace tolvane_run {

// Readings handed to the plugin in one set when --batch does not say.
constexpr std::size_t defaultBatch = 100;
// The largest --batch: a set's readings are all held at once, and a million
// readings already take hundreds of MiB, past any set a host hands a filter.
constexpr std::size_t maxBatch = 1000000;

struct Options {
    std::string plugin;
    std::string config;
    std::string input;
    std::string output;
    std::string tracking;
    std::size_t batch = defaultBatch;
    Logger::Level logLevel = Logger::Level::Info;
    std::string stats; // --stats FILE
    bool check = false;
    bool summary = true;
    bool explain = false;
    bool progress = true; // --no-progress turns it off
};

// Returns false when the command line asks only for --help or --version,
// which have then been answered.
bool parseOptions(int argc, char** argv, Options& options);

} // namespace tolvane_run
