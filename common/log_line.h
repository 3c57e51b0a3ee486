// A log message written as exactly one line: each control byte (NUL, CR, LF,
// tab and the rest below 0x20, and DEL) becomes \u00XX, with upper-case
// digits, and every other byte stays as it is. Text from devices (asset
// names, datapoint values) and from configurations can hold any byte; so
// written, it cannot start a line of its own that a reader would take for a
// message. quoted() shows a text in a message this way, in single quotes and
// cut to a bound. Header only: the plugin, the host stand-in and the runner
// all write log lines this way.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace log_line {

inline bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Appends `text` to `out` with its control bytes escaped.
inline void appendEscaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (!isControl(byte)) {
            out += c;
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04X", byte);
        out += escape;
    }
}

// `text` with its control bytes escaped.
inline std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

// `text` as a message quotes it: between single quotes, its control bytes
// escaped, and when it is longer than `maxBytes` cut to at most that many
// bytes and marked " (cut, N bytes in all)". The cut moves back to the start
// of a UTF-8 sequence, over up to three continuation bytes, so that it
// leaves no broken character; control bytes count as one byte, not as the
// length of their escapes.
inline std::string quoted(std::string_view text, size_t maxBytes)
{
    size_t kept = text.size();
    bool cut = kept > maxBytes;
    if (cut) {
        kept = maxBytes;
        for (size_t back = 0; back < 3 && kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80; ++back)
            --kept;
    }
    std::string out = "'";
    out.reserve(kept + 32);
    appendEscaped(out, text.substr(0, kept));
    out += '\'';
    if (cut)
        out += " (cut, " + std::to_string(text.size()) + " bytes in all)";
    return out;
}

} // namespace log_line
