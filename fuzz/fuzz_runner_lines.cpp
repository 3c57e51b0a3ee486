// The runner's line parser under arbitrary lines: each line is blank, a
// reading, a reconfiguration or a rejection with a message, never a crash.
// Read with simdjson first or with RapidJSON alone, the line is the same. A
// reading written back as an output line parses to the same reading and is
// the line its values converted make, numbers passed through as written or
// not; a reconfiguration carries exactly one JSON object, and a rejection
// names a column within the line.
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "fuzz_support.h"
#include "jsonl.h"
#include "parsed_lines.h"

namespace {

using tolvane_run::ParsedLine;

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

bool sameValue(const DatapointValue& a, const DatapointValue& b)
{
    if (a.getType() != b.getType())
        return false;
    switch (a.getType()) {
    case DatapointValue::T_STRING:
        return a.getString() == b.getString();
    case DatapointValue::T_INTEGER:
        return a.getInteger() == b.getInteger();
    case DatapointValue::T_FLOAT:
        // Written in the shortest form that reads back exactly; NaN is no number.
        return a.getFloat() == b.getFloat() || (a.getFloat() != a.getFloat() && b.getFloat() != b.getFloat());
    }
    return false;
}

void checkRoundTrip(const Reading& reading, tolvane_run::NumberTexts& numbers)
{
    // One parser per purpose: the writer's line must not depend on parser state.
    static tolvane_run::LineWriter writer;
    static tolvane_run::LineWriter converting;
    static tolvane_run::LineParser reparser;
    writer.clear();
    writer.appendReading(reading, &numbers);
    converting.clear();
    converting.appendReading(reading);
    std::string_view line(writer.data(), writer.size());
    fuzzing::check(line == std::string_view(converting.data(), converting.size()),
        "a number passed through as written is not the text its value converted makes");
    fuzzing::check(numbers.waiting() == 0, "a number queued as written was converted");
    numbers.clear();
    fuzzing::check(!line.empty() && line.back() == '\n', "an output line does not end in a newline");
    line.remove_suffix(1);
    fuzzing::check(line.find('\n') == std::string_view::npos, "an output line holds a raw newline");
    ParsedLine again = reparser.parse(line);
    fuzzing::check(again.kind == ParsedLine::Kind::Reading, "a written reading does not read back: " + again.text);
    fuzzing::check(again.reading->getAssetName() == reading.getAssetName(), "the asset name changed on the way back");
    const auto& before = reading.getReadingData();
    const auto& after = again.reading->getReadingData();
    fuzzing::check(before.size() == after.size(), "the datapoint count changed on the way back");
    for (size_t i = 0; i < before.size(); ++i) {
        fuzzing::check(before[i]->getName() == after[i]->getName(), "a datapoint name changed on the way back");
        fuzzing::check(sameValue(before[i]->getData(), after[i]->getData()),
            "the value of datapoint '" + before[i]->getName() + "' changed on the way back");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::silenceLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // Reused across inputs, as the runner reuses one parser for a whole file.
    static tolvane_run::NumberTexts numbers;
    static tolvane_run::LineParser parser(&numbers);
    static tolvane_run::NumberTexts onlyNumbers;
    static tolvane_run::LineParser rapidJsonOnly(&onlyNumbers, tolvane_run::LineParser::Readers::RapidJsonOnly);
    std::string_view line(reinterpret_cast<const char*>(bytes), size);
    ParsedLine parsed = parser.parse(line);
    {
        // Compared on copies of the queues: the round trip below takes from `numbers`.
        tolvane_run::NumberTexts compared = numbers;
        ParsedLine only = rapidJsonOnly.parse(line);
        std::string difference = parsed_lines::difference(parsed, compared, only, onlyNumbers);
        fuzzing::check(difference.empty(), "simdjson and RapidJSON read the line differently: " + difference);
        onlyNumbers.clear();
    }
    switch (parsed.kind) {
    case ParsedLine::Kind::Blank:
        fuzzing::check(isBlank(line), "a line with content was taken as blank");
        break;
    case ParsedLine::Kind::Rejected:
        fuzzing::check(!parsed.text.empty(), "a rejected line has no message");
        fuzzing::check(!parsed.reading, "a rejected line carries a reading");
        fuzzing::check(numbers.count() == 0, "a rejected line left numbers queued");
        // A column names a byte of the line, or the place just past its end.
        fuzzing::check(parsed.column >= 1 && parsed.column <= line.size() + 1,
            "a rejection's column " + std::to_string(parsed.column) + " is outside the line");
        break;
    case ParsedLine::Kind::Reading:
        fuzzing::check(parsed.reading != nullptr, "a reading line carries no reading");
        checkRoundTrip(*parsed.reading, numbers);
        break;
    case ParsedLine::Kind::Reconfigure: {
        rapidjson::Document document;
        document.Parse<rapidjson::kParseIterativeFlag>(parsed.text.data(), parsed.text.size());
        fuzzing::check(
            !document.HasParseError() && document.IsObject(), "a reconfiguration does not carry one JSON object");
        break;
    }
    default:
        fuzzing::fail("a line of no known kind");
    }
    return 0;
}
