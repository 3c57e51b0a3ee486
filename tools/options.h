// The runner's command line: parseOptions reads it into Options, answers
// --help and --version on standard output itself, and throws UsageError for
// anything it does not accept. Checks values, not files. An argument that is
// no option is the input file (one at most), and so is everything after
// "--"; an option's value given as the next argument may not itself look
// like an option (--option=VALUE may). Later options replace earlier ones.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

// One option of the command line, as the parser reads it and --help and
// the README show it.
struct OptionSpec {
    const char* name; // without the dashes: "plugin"
    const char* value; // what its value is called ("PATH"), or null for a flag
    // Its part of the synopsis; null for "[--name VALUE]", empty for none
    // (an option shown in another's part, as --explain in "[--check | --explain]").
    const char* synopsis;
    const char* help; // its description in --help, lines split by "\n"
    // Takes the value (empty for a flag) into the options; throws
    // UsageError for a bad one. Null for --help and --version, which the
    // parser answers itself.
    void (*set)(Options& options, const std::string& value);

    // "--plugin PATH", "--check".
    std::string shown() const;
};

// Every option, in the order --help lists them.
const std::vector<OptionSpec>& optionTable();
// The synopsis, a part per option ("[--plugin PATH]"), then "[--]" and "[FILE]".
std::vector<std::string> synopsisParts();
// What --help prints.
std::string helpText();

} // namespace tolvane_run
