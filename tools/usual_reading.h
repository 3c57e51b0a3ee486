// A reading of the usual shape, read with simdjson's on-demand parser: one
// object holding a string "asset" and, perhaps, a "datapoints" object of
// strings and numbers without an exponent, and nothing else. Its SIMD scan
// of the line costs far less than a byte-by-byte reader's.
//
// Contract: read() hands the asset and each datapoint to the sink, in line
// order, and says true only for such a reading; for anything else it says
// false, perhaps after handing on some of it, and the caller reads the line
// again with the reader that gives every message. What it takes, RapidJSON
// takes too, as the same reading: simdjson refuses what RapidJSON refuses
// (and more: bytes that are not UTF-8, a lone \uDC00), reads escapes to the
// same bytes, and numbers are checked against the JSON grammar here, since
// simdjson hands them on unread. The texts handed on stay valid until the
// next read().
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace tolvane_run {

class UsualReadingReader {
public:
    // Longer lines, rare in readings, are not for this reader: its parser's
    // buffers grow to several times the longest line it has read.
    static constexpr std::size_t maxLineBytes = 64 << 10;
    // What the line must be followed by within its string's storage.
    static constexpr std::size_t padding = simdjson::SIMDJSON_PADDING;

    // `line` holds the line's `length` bytes and at least `padding` more.
    // The sink has takeAsset(text), takeString(name, text) and
    // takeNumber(name, text), the last for a number without an exponent,
    // which may say false to refuse it and the line. Inline, so that the
    // sink's calls fold into the loop.
    template <typename Sink> bool read(const std::string& line, std::size_t length, Sink& sink);

private:
    // A number's token without its trailing white space, when that is a
    // number of the JSON grammar without an exponent, short enough for
    // RapidJSON to read it the same way; else empty.
    static std::string_view numberWithoutExponent(std::string_view token);

    simdjson::ondemand::parser m_parser;
};

template <typename Sink> bool UsualReadingReader::read(const std::string& line, std::size_t length, Sink& sink)
{
    using namespace simdjson;
    ondemand::document document;
    if (m_parser.iterate(padded_string_view(line.data(), length, line.size())).get(document) != SUCCESS)
        return false;
    ondemand::object root;
    if (document.get_object().get(root) != SUCCESS)
        return false;
    bool haveAsset = false, haveDatapoints = false;
    for (auto member : root) {
        ondemand::field field;
        std::string_view key;
        if (std::move(member).get(field) != SUCCESS || field.unescaped_key().get(key) != SUCCESS)
            return false;
        if (key == "asset" && !haveAsset) {
            haveAsset = true;
            std::string_view text;
            if (field.value().get_string().get(text) != SUCCESS)
                return false;
            sink.takeAsset(text);
        } else if (key == "datapoints" && !haveDatapoints) {
            haveDatapoints = true;
            ondemand::object values;
            if (field.value().get_object().get(values) != SUCCESS)
                return false;
            for (auto point : values) {
                ondemand::field datapoint;
                std::string_view name;
                if (std::move(point).get(datapoint) != SUCCESS || datapoint.unescaped_key().get(name) != SUCCESS)
                    return false;
                ondemand::value value = datapoint.value();
                ondemand::json_type type;
                if (value.type().get(type) != SUCCESS)
                    return false;
                if (type == ondemand::json_type::string) {
                    std::string_view text;
                    if (value.get_string().get(text) != SUCCESS)
                        return false;
                    sink.takeString(name, text);
                } else if (type == ondemand::json_type::number) {
                    std::string_view text = numberWithoutExponent(value.raw_json_token());
                    if (text.empty() || !sink.takeNumber(name, text))
                        return false;
                } else {
                    return false;
                }
            }
        } else {
            return false;
        }
    }
    // Nothing may follow the object.
    return haveAsset && document.current_location().error() == OUT_OF_BOUNDS;
}

} // namespace tolvane_run
