// The runner's output lines: readings and asset-tracking tuples written as
// JSON Lines into one growing buffer, which the caller drains. No I/O and no
// global state, so any number of writers can run side by side.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "asset_tracker.h"
#include "number_texts.h"
#include "reading.h"

namespace tolvane_run {

// The text of a JSON number reads as an integer when it has no '.', 'e' or 'E'.
inline bool isIntegerText(const char* text, std::size_t length)
{
    return std::memchr(text, '.', length) == nullptr && std::memchr(text, 'e', length) == nullptr
        && std::memchr(text, 'E', length) == nullptr;
}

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
    // With `numbers`, a number whose text is queued there is written from it.
    void appendReading(const Reading& reading, NumberTexts* numbers = nullptr);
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
