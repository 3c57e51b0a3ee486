// Input lines are read straight into host readings: no document per line,
// datapoints built in place in the block the reading takes over, numbers as
// their source text so that integers and floating values keep their kind and
// exact value; a number already in the form the writer would give it is read
// without a conversion library and its text queued for the writer
// (number_texts.h). A reading of the usual shape is read by
// usual_reading.h's reader; every other line, and every line that reader
// does not take, with RapidJSON's SAX reader, names and values taken where
// they stand in the line, which gives every message and column.
#include "jsonl.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "usual_reading.h"

namespace tolvane_run {

namespace {

using rapidjson::SizeType;

// Numbers arrive as text. The reader recurses once per level, which is safe
// because the handler refuses every level past the few a reading has and
// past maxDocumentDepth in a reconfiguration before the reader enters it.
constexpr unsigned lineParseFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseInsituFlag;

// Names quoted in messages are cut to this many bytes.
constexpr std::size_t quotedNameLimit = 120;

bool isBlank(std::string_view line)
{
    for (char c : line) {
        if (c != ' ' && c != '\t' && c != '\r')
            return false;
    }
    return true;
}

// A name in single quotes, like every name in the runner's messages, with
// control bytes, newlines and backslashes escaped as JSON escapes them and
// single quotes as \', so that nothing in it can break the message.
std::string quoted(const char* text, std::size_t length)
{
    bool cut = length > quotedNameLimit;
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text, static_cast<SizeType>(cut ? quotedNameLimit : length));
    std::string_view escaped(buffer.GetString() + 1, buffer.GetSize() - 2);
    std::string result = "'";
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\\' && i + 1 < escaped.size() && escaped[i + 1] == '"')
            continue; // a double quote needs no escape between single quotes
        if (escaped[i] == '\'')
            result += '\\';
        result += escaped[i];
        if (escaped[i] == '\\' && i + 1 < escaped.size())
            result += escaped[++i];
    }
    return result + (cut ? "...'" : "'");
}

std::string quoted(std::string_view text) { return quoted(text.data(), text.size()); }

// Parses the source text of one JSON number (already checked by the reader)
// into `value`. Returns an empty string on success, otherwise what is wrong.
std::string parseNumber(const char* text, std::size_t length, std::optional<DatapointValue>& value)
{
    const char* end = text + length;
    if (isIntegerText(text, length)) {
        int64_t integer = 0;
        auto result = std::from_chars(text, end, integer);
        if (result.ec == std::errc() && result.ptr == end) {
            value.emplace(integer);
            return std::string();
        }
        return "integer " + std::string(text, length) + " is outside the 64-bit range";
    }
    double floating = 0;
    auto result = std::from_chars(text, end, floating);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars refuses results that underflow; those read as zero or a
        // subnormal, as strtod gives them. Only overflow is an error.
        std::string copy(text, length);
        floating = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(floating))
            return "number " + copy + " is too large for a floating value";
    } else if (result.ec != std::errc() || result.ptr != end) {
        return "number " + std::string(text, length) + " cannot be read";
    }
    value.emplace(floating);
    return std::string();
}

// Datapoints a reading's block has room for before it grows: most readings
// have a handful.
constexpr std::size_t datapointsReserved = 8;

} // namespace

// SAX handler for one line. Top-level members are recognised as they come;
// the first thing found wrong stops the parse with its message.
struct LineParser::State {
    enum class Expect { Root, Member, Asset, Datapoints, DatapointName, DatapointValue, Reconfigure, Done };

    rapidjson::Reader reader;
    UsualReadingReader usualReader;
    bool simdjsonFirst = true;
    NumberTexts* numbers = nullptr; // where passed numbers' texts go, if anywhere
    std::string line; // the line being parsed, changed in place
    rapidjson::InsituStringStream* stream = nullptr; // over `line`
    std::size_t at = 0; // where the value or name being handled starts
    std::size_t objectAt = 0; // where the line's object starts
    rapidjson::StringBuffer documentText;
    rapidjson::Writer<rapidjson::StringBuffer> documentWriter;

    Expect expect = Expect::Root;
    std::size_t documentDepth = 0; // > 0 while inside the reconfiguration object
    bool seenAsset = false;
    bool seenDatapoints = false;
    bool seenReconfigure = false;
    // The asset and the current datapoint's name, where they stand in `line`
    // (text parsed in place stays put until the line is done).
    std::string_view asset;
    std::string_view datapointName;
    std::vector<Datapoint> datapoints; // moves into the reading, block and all
    std::string error;

    State()
        : documentWriter(documentText)
    {
    }

    void reset()
    {
        expect = Expect::Root;
        documentDepth = 0;
        seenAsset = seenDatapoints = seenReconfigure = false;
        datapoints.clear();
        error.clear();
        documentText.Clear();
        documentWriter.Reset(documentText);
    }

    bool fail(std::string message)
    {
        error = std::move(message);
        return false;
    }

    // A value of the wrong kind where `expect` says what belongs.
    bool unexpected(const char* kind)
    {
        switch (expect) {
        case Expect::Root:
            return fail(std::string("the line is ") + kind + ", not a JSON object");
        case Expect::Asset:
            return fail(std::string("'asset' is ") + kind + "; it must be a string");
        case Expect::Datapoints:
            return fail(std::string("'datapoints' is ") + kind + "; it must be an object");
        case Expect::DatapointValue:
            return fail("datapoint " + quoted(datapointName) + " is " + kind
                + "; datapoint values are strings, integers or floating numbers");
        case Expect::Reconfigure:
            return fail(std::string("'reconfigure' is ") + kind + "; it must be an object holding a category");
        default:
            return fail(std::string("unexpected ") + kind);
        }
    }

    bool inDocument() const { return documentDepth > 0; }

    bool enterDocument()
    {
        if (++documentDepth > maxDocumentDepth)
            return fail("the reconfiguration nests deeper than " + std::to_string(maxDocumentDepth) + " levels");
        return true;
    }

    void leaveDocument()
    {
        if (--documentDepth == 0)
            expect = Expect::Member;
    }

    // After a datapoint value or the asset, the next top-level member or name follows.
    void valueDone() { expect = expect == Expect::DatapointValue ? Expect::DatapointName : Expect::Member; }

    void addDatapoint(DatapointValue&& value)
    {
        if (datapoints.capacity() == 0)
            datapoints.reserve(datapointsReserved);
        datapoints.emplace_back(std::string(datapointName), std::move(value));
    }

    // Handler events.
    // The reader calls these with the stream past the literal or the
    // bracket, or with text inside `line`.
    void startsBefore(std::size_t length) { at = stream->Tell() - length; }
    void startsAt(const char* text, std::size_t before) { at = static_cast<std::size_t>(text - line.data()) - before; }

    bool Null()
    {
        if (inDocument())
            return documentWriter.Null();
        startsBefore(4);
        return unexpected("null");
    }
    bool Bool(bool b)
    {
        if (inDocument())
            return documentWriter.Bool(b);
        startsBefore(b ? 4 : 5);
        return unexpected(b ? "true" : "false");
    }
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }

    bool RawNumber(const char* text, SizeType length, bool)
    {
        if (inDocument())
            return documentWriter.RawValue(text, length, rapidjson::kNumberType);
        startsAt(text, 0);
        if (expect != Expect::DatapointValue)
            return unexpected("a number");
        if (!addNumber(text, length))
            return false;
        valueDone();
        return true;
    }

    // The number datapoint `datapointName` of source text `text`.
    bool addNumber(const char* text, std::size_t length)
    {
        NumberValue passed;
        if (readPassedNumber(text, length, passed)) {
            if (numbers)
                numbers->add(passed, text, length);
            addDatapoint(passed.type == DatapointValue::T_INTEGER ? DatapointValue(passed.integer)
                                                                  : DatapointValue(passed.floating));
            return true;
        }
        std::optional<DatapointValue> value;
        std::string problem = parseNumber(text, length, value);
        if (!problem.empty())
            return fail("datapoint " + quoted(datapointName) + ": " + problem);
        addDatapoint(std::move(*value));
        return true;
    }

    // What the reader of the usual shape hands on, where it stands in its
    // own buffer (valid, as `line` is, until the line is done).
    void takeAsset(std::string_view text) { asset = text; }
    void takeString(std::string_view name, std::string_view text)
    {
        datapointName = name;
        addDatapoint(DatapointValue(std::string(text)));
    }
    bool takeNumber(std::string_view name, std::string_view text)
    {
        datapointName = name;
        return addNumber(text.data(), text.size());
    }

    bool String(const char* text, SizeType length, bool)
    {
        if (inDocument())
            return documentWriter.String(text, length);
        startsAt(text, 1); // the opening quote
        if (expect == Expect::Asset) {
            asset = std::string_view(text, length);
            valueDone();
            return true;
        }
        if (expect == Expect::DatapointValue) {
            addDatapoint(DatapointValue(std::string(text, length)));
            valueDone();
            return true;
        }
        return unexpected("a string");
    }

    bool StartObject()
    {
        startsBefore(1);
        if (inDocument())
            return enterDocument() && documentWriter.StartObject();
        switch (expect) {
        case Expect::Root:
            objectAt = at;
            expect = Expect::Member;
            return true;
        case Expect::Datapoints:
            expect = Expect::DatapointName;
            return true;
        case Expect::Reconfigure:
            return enterDocument() && documentWriter.StartObject();
        default:
            return unexpected("an object");
        }
    }

    bool Key(const char* text, SizeType length, bool)
    {
        if (inDocument())
            return documentWriter.Key(text, length);
        startsAt(text, 1);
        if (expect == Expect::DatapointName) {
            datapointName = std::string_view(text, length);
            expect = Expect::DatapointValue;
            return true;
        }
        std::string_view name(text, length);
        bool* seen = nullptr;
        Expect next = Expect::Member;
        if (name == "asset") {
            seen = &seenAsset;
            next = Expect::Asset;
        } else if (name == "datapoints") {
            seen = &seenDatapoints;
            next = Expect::Datapoints;
        } else if (name == "reconfigure") {
            seen = &seenReconfigure;
            next = Expect::Reconfigure;
        } else {
            return fail("unknown member " + quoted(text, length)
                + "; a reading has 'asset' and 'datapoints', a reconfiguration only 'reconfigure'");
        }
        if (*seen)
            return fail("member '" + std::string(name) + "' appears twice");
        *seen = true;
        if (seenReconfigure && (seenAsset || seenDatapoints))
            return fail("a line is either a reading or a reconfiguration; 'reconfigure' cannot stand beside '"
                + std::string(seenAsset ? "asset" : "datapoints") + "'");
        expect = next;
        return true;
    }

    bool EndObject(SizeType)
    {
        if (inDocument()) {
            bool written = documentWriter.EndObject();
            leaveDocument();
            return written;
        }
        expect = expect == Expect::DatapointName ? Expect::Member : Expect::Done;
        return true;
    }

    bool StartArray()
    {
        startsBefore(1);
        return inDocument() ? enterDocument() && documentWriter.StartArray() : unexpected("an array");
    }

    bool EndArray(SizeType)
    {
        bool written = documentWriter.EndArray();
        --documentDepth; // an array never closes the document itself
        return written;
    }
};

LineParser::LineParser(NumberTexts* numbers, Readers readers)
    : m_state(std::make_unique<State>())
{
    m_state->numbers = numbers;
    m_state->simdjsonFirst = readers == Readers::SimdjsonFirst;
}

LineParser::~LineParser() = default;

ParsedLine LineParser::parse(std::string_view line)
{
    ParsedLine parsed;
    if (isBlank(line))
        return parsed;

    State& state = *m_state;
    state.reset();
    std::size_t queued = state.numbers ? state.numbers->count() : 0;
    parsed = parseContent(line);
    // A refused line's numbers go nowhere.
    if (state.numbers && parsed.kind != ParsedLine::Kind::Reading)
        state.numbers->truncate(queued);
    return parsed;
}

ParsedLine LineParser::parseContent(std::string_view line)
{
    ParsedLine parsed;
    State& state = *m_state;
    // Parsing in place on a private copy: strings and numbers are handed
    // over where they stand instead of being copied once more.
    // The zeros after it end the line for RapidJSON and pad it for simdjson.
    state.line.reserve(line.size() + UsualReadingReader::padding);
    state.line.assign(line.data(), line.size());
    state.line.append(UsualReadingReader::padding, '\0');
    if (state.simdjsonFirst && line.size() <= UsualReadingReader::maxLineBytes) {
        std::size_t queued = state.numbers ? state.numbers->count() : 0;
        if (state.usualReader.read(state.line, line.size(), state)) {
            parsed.kind = ParsedLine::Kind::Reading;
            parsed.reading = std::make_unique<Reading>(std::string(state.asset), std::move(state.datapoints));
            state.datapoints = std::vector<Datapoint>();
            return parsed;
        }
        if (state.numbers)
            state.numbers->truncate(queued);
        state.datapoints.clear();
        state.error.clear();
    }
    rapidjson::InsituStringStream stream(&state.line[0]);
    // What simdjson left is RapidJSON's to read, from the line as it came.
    state.stream = &stream;
    rapidjson::ParseResult result = state.reader.Parse<lineParseFlags>(stream, state);

    parsed.kind = ParsedLine::Kind::Rejected;
    if (!state.error.empty()) {
        parsed.text = std::move(state.error);
        parsed.column = state.at + 1;
        return parsed;
    }
    if (result.IsError()) {
        // The stream reads a NUL byte as its end, so an error at or after one is
        // the NUL's doing ("The document is empty" for a line that starts with it).
        const void* nul = std::memchr(line.data(), '\0', line.size());
        std::size_t nulAt
            = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - line.data()) : std::string::npos;
        if (result.Offset() >= nulAt) {
            parsed.text = "not valid JSON: a NUL byte";
            parsed.column = nulAt + 1;
            return parsed;
        }
        parsed.text = std::string("not valid JSON: ") + rapidjson::GetParseError_En(result.Code());
        parsed.column = result.Offset() + 1;
        return parsed;
    }
    // The stream reads a NUL byte as its end; anything from there on is junk.
    if (stream.Tell() != line.size()) {
        parsed.text = "not valid JSON: a NUL byte";
        parsed.column = stream.Tell() + 1;
        return parsed;
    }

    if (state.seenReconfigure) {
        parsed.kind = ParsedLine::Kind::Reconfigure;
        parsed.text.assign(state.documentText.GetString(), state.documentText.GetSize());
        return parsed;
    }
    if (!state.seenAsset) {
        parsed.text = "no 'asset' member; a reading needs a string 'asset'";
        parsed.column = state.objectAt + 1;
        return parsed;
    }
    parsed.kind = ParsedLine::Kind::Reading;
    parsed.reading = std::make_unique<Reading>(std::string(state.asset), std::move(state.datapoints));
    state.datapoints = std::vector<Datapoint>();
    return parsed;
}

} // namespace tolvane_run
