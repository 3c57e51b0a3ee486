// Shared pieces of the fuzz targets: a silenced logger, configuration
// documents (the tests' builder, category_document.h), and a failure report
// that stops the run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "category_document.h"
#include "logger.h"

namespace fuzzing {

using Rule = std::pair<std::string, std::string>;

// Formats everything (so the format paths run) and keeps nothing.
inline void silenceLogger()
{
    Logger::getLogger()->setMinLevel(Logger::Level::Debug);
    Logger::getLogger()->setSink([](Logger::Level, const std::string&) {});
}

[[noreturn]] inline void fail(const std::string& what)
{
    std::fprintf(stderr, "property violated: %s\n", what.c_str());
    std::abort();
}

inline void check(bool holds, const std::string& what)
{
    if (!holds)
        fail(what);
}

// A whole category document, written by the tests' own builder, with
// "enable" and, unless `hints` is null, a "hints" item holding the rules as
// an object or as a string carrying one.
inline std::string categoryDocument(const std::vector<Rule>* hints, bool hintsAsString, bool enabled = true)
{
    harness::Rules rules;
    if (hints) {
        for (const auto& [key, value] : *hints)
            rules.push_back({ key, value });
    }
    harness::HintsItem form = !hints ? harness::HintsItem::Absent
        : hintsAsString              ? harness::HintsItem::String
                                     : harness::HintsItem::Object;
    return harness::categoryDocument(rules, form, enabled);
}

} // namespace fuzzing
