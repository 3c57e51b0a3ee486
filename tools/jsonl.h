// The runner's JSON Lines input: one line in, a reading, a reconfiguration
// or a rejection out (the output lines are line_writer.h's, included here).
// No I/O and no global state, so any number of parsers can run side by side.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "line_writer.h"
#include "number_texts.h"
#include "reading.h"

namespace tolvane_run {

// Nesting allowed inside a reconfiguration document; deeper documents are
// refused before the line's reader, which recurses per level, or any code
// that walks them recursively goes deeper.
constexpr std::size_t maxDocumentDepth = 256;

struct ParsedLine {
    enum class Kind { Blank, Reading, Reconfigure, Rejected };

    Kind kind = Kind::Blank;
    std::unique_ptr<Reading> reading; // Kind::Reading
    // Kind::Reconfigure: the compact text of the category document.
    // Kind::Rejected: what is wrong with the line, without its place.
    std::string text;
    // Kind::Rejected: the byte of the line, counted from 1, where the fault
    // stands: the start of the value or name refused, or where the JSON breaks.
    std::size_t column = 0;
};

// Keeps the parser's buffers between lines; one instance per thread.
class LineParser {
public:
    // Readings of the usual shape (strings and numbers without an exponent,
    // up to 64 KiB) are read with simdjson, every other line with RapidJSON;
    // both read a line the same way, and RapidJSON alone is there to
    // compare them.
    enum class Readers { SimdjsonFirst, RapidJsonOnly };

    // With `numbers`, the texts of the readings' numbers that pass through
    // as written are queued there (number_texts.h).
    explicit LineParser(NumberTexts* numbers = nullptr, Readers readers = Readers::SimdjsonFirst);
    ~LineParser();
    LineParser(const LineParser&) = delete;
    LineParser& operator=(const LineParser&) = delete;

    // `line` is one line without its newline; any bytes are accepted.
    ParsedLine parse(std::string_view line);

private:
    // A line that is not blank.
    ParsedLine parseContent(std::string_view line);

    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace tolvane_run
