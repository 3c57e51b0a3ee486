// A log message written as exactly one line: each control byte (NUL, CR, LF,
// tab and the rest below 0x20, and DEL) becomes \u00XX, with upper-case
// digits, and every other byte stays as it is. Text from devices (asset
// names, datapoint values) and from configurations can hold any byte; so
// written, it cannot start a line of its own that a reader would take for a
// message. Header only: the plugin, the host stand-in and the runner all
// write log lines this way.
#pragma once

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

} // namespace log_line
