// What a Sparkplug B topic part may not hold: "/" (it would add a topic
// level), "+" and "#" (the MQTT wildcards, which no client may publish to)
// and NUL (which MQTT forbids in a topic). Rule loading refuses stored
// values that hold one, the hint writer expanded ones.
#pragma once

#include <array>
#include <string_view>

namespace topic_part {

namespace detail {

constexpr std::array<bool, 256> breakingBytes()
{
    std::array<bool, 256> table {};
    table['\0'] = table['/'] = table['+'] = table['#'] = true;
    return table;
}
inline constexpr std::array<bool, 256> breaking = breakingBytes();

} // namespace detail

// One load and test per byte: values are short. Measured on names of a
// dozen bytes, a bit mask or eight-byte words cost as much; this is simplest.
inline bool breaksTopic(std::string_view value)
{
    for (char c : value) {
        if (detail::breaking[static_cast<unsigned char>(c)])
            return true;
    }
    return false;
}

} // namespace topic_part
