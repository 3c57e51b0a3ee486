// Sets of bytes written as RE2 pattern text for Latin-1 mode (a byte is a
// character): byteText() gives one byte as an atom that stands for that byte
// alone, setText() a set of bytes as one atom matching exactly those bytes
// (the empty set included), with no byte taking a meaning of the syntax.
#pragma once

#include <bitset>
#include <string>

namespace re2_byte_set {

using ByteSet = std::bitset<256>;

// ASCII letters, digits and '_': RE2's word bytes, whatever the locale.
bool isAsciiWordByte(unsigned byte);

std::string byteText(unsigned byte);
std::string setText(const ByteSet& set);

} // namespace re2_byte_set
