// Well-formed UTF-8 the long way, for tests to hold the filter's check
// against: each sequence is decoded to its code point, which must need
// exactly that many bytes (no overlong form), lie outside the surrogates
// U+D800 to U+DFFF and not pass U+10FFFF.
#pragma once

#include <cstdint>
#include <string_view>

namespace reference {

inline bool isUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        auto byte = [&text](size_t at) { return static_cast<unsigned char>(text[at]); };
        unsigned char lead = byte(i);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                return false;
            point = point << 6 | (byte(i + k) & 0x3F);
        }
        const uint32_t fewest[] = { 0, 0, 0x80, 0x800, 0x10000 }; // the least code point of each length
        if (point < fewest[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

} // namespace reference
