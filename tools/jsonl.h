// The runner's JSON Lines forms: one input line in, a reading, a
// reconfiguration or a rejection out; readings and asset-tracking tuples
// written as output lines. No I/O and no global state, so any number of
// parsers and writers can run side by side.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "asset_tracker.h"
#include "reading.h"

namespace tolvane_run {

// Nesting allowed inside a reconfiguration document; deeper documents are
// refused before they reach code that walks them recursively.
constexpr std::size_t maxDocumentDepth = 256;

struct ParsedLine {
    enum class Kind { Blank, Reading, Reconfigure, Rejected };

    Kind kind = Kind::Blank;
    std::unique_ptr<Reading> reading; // Kind::Reading
    // Kind::Reconfigure: the compact text of the category document.
    // Kind::Rejected: what is wrong with the line, without its number.
    std::string text;
};

// Keeps the parser's buffers between lines; one instance per thread.
class LineParser {
public:
    LineParser();
    ~LineParser();
    LineParser(const LineParser&) = delete;
    LineParser& operator=(const LineParser&) = delete;

    // `line` is one line without its newline; any bytes are accepted.
    ParsedLine parse(std::string_view line);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Writes the shortest text that reads back as the same double and still
// reads as a floating value ("3.0", not "3"). Returns the length written;
// `buffer` must hold at least floatingTextSize characters.
constexpr std::size_t floatingTextSize = 32;
std::size_t formatFloating(double value, char* buffer);

// Collects output lines in one growing buffer; the caller drains it.
class LineWriter {
public:
    LineWriter();
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // {"asset":...,"datapoints":{...}} and a newline, datapoints in order.
    void appendReading(const Reading& reading);
    // ["service","asset","event"] and a newline.
    void appendTuple(const AssetTrackingTuple& tuple);
    // Text written as it is, e.g. a line made elsewhere.
    void appendText(std::string_view text);

    const char* data() const;
    std::size_t size() const;
    void clear();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace tolvane_run
