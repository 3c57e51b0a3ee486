// The warnings for hints that are not created because an expanded field
// would break the topic (HintWriter's refusal): one per asset name and key,
// at most maxWarnings per configuration, then one notice that further ones
// go unlogged. The owner calls clear() whenever it is configured.
//
// A warning names the filter, the asset, the key, the field, its whole
// expansion and why it is refused. So that it stays one line of bounded size, each of the texts it
// quotes is shown with control bytes (NUL, CR, LF and the rest below 0x20,
// and DEL) written as \u00XX, and cut to maxShownBytes, marked so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hint_writer.h"

class RefusedHintLog {
public:
    // A device that sends bad values all day logs this many lines at most.
    static constexpr size_t maxWarnings = 100;
    // Asset names and values can be mebibytes long; a log line should not.
    static constexpr size_t maxShownBytes = 200;

    // Forgets every warning logged: the rules are being configured again.
    void clear();
    // Logs the warning for a refused hint of `asset` under the key at
    // `position` (named `key`) unless this asset and key had one since
    // clear(), or maxWarnings were logged.
    void report(const std::string& filterName, const std::string& asset, int32_t position, const char* key,
        const HintOutcome& refused);

    // The text as a warning quotes it.
    static std::string shown(std::string_view text);

private:
    // Asset names are told apart by their length and a 64-bit hash, so that
    // the names remembered hold no memory however long they are; two that
    // collide would share one warning.
    struct Logged {
        int32_t position;
        size_t length;
        size_t hash;
        bool operator==(const Logged& other) const
        {
            return position == other.position && length == other.length && hash == other.hash;
        }
    };

    std::vector<Logged> m_logged; // at most maxWarnings, searched only on a refusal
    bool m_silenced = false; // the notice is logged
};
