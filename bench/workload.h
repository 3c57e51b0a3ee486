// The benchmarks' workload: rules of four pattern shapes among plain asset
// names, names that match them, share their openings or match nothing, names
// never produced before, and readings of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "category_document.h"
#include "reading.h"

namespace workload {

using harness::Rule;

inline std::string ruleValue(const std::string& group)
{
    return "{\"group\":\"" + group + "\",\"messageType\":\"DDATA\",\"edgeNode\":\"gateway1\",\"device\":\"${ASSET}\"}";
}

// A category whose "hints" kvlist holds the rules as a string value, the way
// a configuration editor stores it.
using harness::categoryText;

inline std::string plainKey(int index)
{
    char text[32];
    std::snprintf(text, sizeof text, "meter-%05d", index);
    return text;
}

inline std::string hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

inline std::string twoDigits(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02u", value % 100);
    return text;
}

// Four shapes of pattern, each with character classes, an alternation and
// ".*"; one starts with ".*" and one with an alternation. Names separate
// their parts with "_", not "/": the rules put the name into the device,
// where a "/" would leave the reading unhinted.
inline std::string patternKey(int k)
{
    std::string n = std::to_string(k);
    switch (k % 4) {
    case 0:
        return "site" + n + "_(pump|valve|fan)[0-9]{2}_.*";
    case 1:
        return "line" + n + "\\.(temp|pres)[A-Z][0-9]*.*";
    case 2:
        return ".*_cell" + n + "_(in|out)[0-9a-f]+";
    default:
        return "(north|south)-zone" + n + "-[a-z]+.*";
    }
}

// An asset name that pattern k matches; `serial` varies it.
inline std::string patternHit(int k, unsigned serial)
{
    static const char* const machines[] = { "pump", "valve", "fan" };
    static const char* const quantities[] = { "temp", "pres" };
    std::string n = std::to_string(k);
    std::string s = std::to_string(serial);
    switch (k % 4) {
    case 0:
        return "site" + n + "_" + machines[serial % 3] + twoDigits(serial) + "_flow" + s;
    case 1:
        return "line" + n + "." + quantities[serial % 2] + static_cast<char>('A' + serial % 26) + s;
    case 2:
        return "plant" + s + "_cell" + n + (serial % 2 ? "_in" : "_out") + hex(serial);
    default:
        return std::string(serial % 2 ? "north" : "south") + "-zone" + n + "-" + static_cast<char>('a' + serial % 26)
            + "x.v" + s;
    }
}

// An asset name that shares pattern k's opening but matches no rule.
inline std::string patternMiss(int k, unsigned serial)
{
    std::string n = std::to_string(k);
    std::string s = std::to_string(serial);
    switch (k % 4) {
    case 0:
        return "site" + n + "_motor" + twoDigits(serial) + "_flow" + s;
    case 1:
        return "line" + n + ".temp" + s;
    case 2:
        return "plant" + s + "_cell" + n + "_up" + hex(serial);
    default:
        return "east-zone" + n + "-x.v" + s;
    }
}

// `count` rules: nine in ten plain asset names, the rest patterns.
inline std::vector<Rule> makeRules(int count)
{
    int plain = count * 9 / 10;
    std::vector<Rule> rules;
    for (int i = 0; i < plain; ++i)
        rules.push_back({ plainKey(i), ruleValue("plant" + std::to_string(i % 7)) });
    for (int k = 0; k < count - plain; ++k)
        rules.push_back({ patternKey(k), ruleValue("area" + std::to_string(k % 5)) });
    return rules;
}

// `count` distinct asset names for the rules of makeRules(ruleCount), half of
// them matching some rule, in a shuffled but fixed order.
inline std::vector<std::string> makeNames(int ruleCount, int count)
{
    int plain = ruleCount * 9 / 10;
    int patterns = ruleCount - plain;
    std::vector<std::string> names;
    int matching = count / 2;
    for (int i = 0; i < plain && i < matching; ++i)
        names.push_back(plainKey(i));
    for (unsigned serial = 0; static_cast<int>(names.size()) < matching; ++serial)
        names.push_back(patternHit(static_cast<int>(serial % patterns), serial));
    for (unsigned serial = 0; static_cast<int>(names.size()) < count; ++serial) {
        if (serial % 2)
            names.push_back(plainKey(plain + static_cast<int>(serial)));
        else
            names.push_back(patternMiss(static_cast<int>(serial / 2 % patterns), serial));
    }
    std::mt19937 random(12345);
    std::shuffle(names.begin(), names.end(), random);
    return names;
}

// A name never produced before, from the same mix: half match a pattern, a
// quarter share a pattern's opening without matching, a quarter look like
// plain names that have no rule.
inline std::string uniqueName(int ruleCount, uint64_t serial)
{
    int patterns = ruleCount - ruleCount * 9 / 10;
    unsigned k = static_cast<unsigned>(serial / 4 % patterns);
    unsigned s = static_cast<unsigned>(serial);
    switch (serial % 4) {
    case 0:
    case 1:
        return patternHit(static_cast<int>(k), s);
    case 2:
        return patternMiss(static_cast<int>(k), s);
    default:
        return "meter-x" + std::to_string(serial);
    }
}

inline Reading* makeReading(const std::string& asset, unsigned serial)
{
    auto reading = std::make_unique<Reading>(asset);
    reading->addDatapoint(new Datapoint("temperature", DatapointValue(20.5 + serial % 10)));
    reading->addDatapoint(new Datapoint("pressure", DatapointValue(static_cast<int64_t>(1000 + serial % 50))));
    reading->addDatapoint(new Datapoint("status", DatapointValue(std::string("running normally"))));
    return reading.release();
}

} // namespace workload
